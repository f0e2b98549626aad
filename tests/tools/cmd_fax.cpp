// teskprobe fax DATA COLUMNS ROWS K ALIGN OUT.pbm: decodes CCITT fax data and writes the rows as a
// binary PBM (1 = black, no inversion) of the columns used (1728 below 1) and the rows produced.
// Prints "rows N".
#include "probe.h"

#include "pbm_out.h"

#include "engine/codecs/decode_ccitt.h"

#include <QFile>

namespace {

int faxCommand(const QStringList &args)
{
    bool ok[4] = {false, false, false, false};
    const int columns = args.size() == 6 ? args[1].toInt(&ok[0]) : 0;
    const int rows = args.size() == 6 ? args[2].toInt(&ok[1]) : 0;
    const int k = args.size() == 6 ? args[3].toInt(&ok[2]) : 0;
    const int align = args.size() == 6 ? args[4].toInt(&ok[3]) : -1;
    if (args.size() != 6 || !ok[0] || !ok[1] || !ok[2] || !ok[3] || (align != 0 && align != 1)) {
        teskprobe::err(QStringLiteral("usage: teskprobe fax DATA COLUMNS ROWS K ALIGN OUT.pbm\n"));
        return 64;
    }
    QFile in(args[0]);
    if (!in.open(QIODevice::ReadOnly)) {
        teskprobe::err(QStringLiteral("cannot read '%1'\n").arg(args[0]));
        return 2;
    }
    const QByteArray result = teskpdf::decodeCcittFax(in.readAll(), columns, rows, k, align == 1);
    const int width = columns < 1 ? 1728 : columns;
    const qsizetype rowBytes = (qsizetype(width) + 7) / 8;
    const qsizetype produced = result.size() / rowBytes;
    if (!teskprobe::writePbm(args[5], width, produced, result))
        return 2;
    teskprobe::out(QStringLiteral("rows %1\n").arg(produced));
    return 0;
}

} // namespace

TESKPROBE_COMMAND("fax", "DATA COLUMNS ROWS K ALIGN OUT.pbm", faxCommand);
