// teskprobe cmap NAME HEX: NAME is a predefined or built-in CMap, or @FILE for CMap program
// text. Prints "cmap NAME ordering ORD wmode W identity 0|1 unicode 0|1", then for each code
// read from the bytes "code HEX cid N text T" (T the code points of the ordering's CID text as
// U+XXXX joined by ",", "-" when empty). An unknown name prints "none" and exits with 1.
#include "probe.h"

#include "engine/fonts/interp/ps_cmap.h"

#include <QFile>

namespace {

using namespace teskpdf;

int cmap(const QStringList &args)
{
    if (args.size() != 2) {
        teskprobe::err(QStringLiteral("usage: cmap NAME|@FILE HEX\n"));
        return 2;
    }
    PsCMapPtr map;
    QString shownName = args[0];
    if (args[0].startsWith(QLatin1Char('@'))) {
        QFile file(args[0].mid(1));
        if (!file.open(QIODevice::ReadOnly)) {
            teskprobe::out(QStringLiteral("none\n"));
            return 1;
        }
        map = parseCMapProgram(file.readAll(), nullptr);
        shownName = QStringLiteral("-");
    } else {
        map = cmapByName(args[0].toLatin1());
    }
    if (!map) {
        teskprobe::out(QStringLiteral("none\n"));
        return 1;
    }
    teskprobe::out(
        QStringLiteral("cmap %1 ordering %2 wmode %3 identity %4 unicode %5\n")
            .arg(shownName, map->ordering.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(map->ordering))
            .arg(map->wmode)
            .arg(map->identity ? 1 : 0)
            .arg(map->unicodeCodes ? 1 : 0));
    const QByteArray bytes = QByteArray::fromHex(args[1].toLatin1());
    qsizetype position = 0;
    for (;;) {
        quint32 code = 0;
        const int n = map->readCode(bytes, position, &code);
        if (n < 1)
            break;
        const qint32 cid = map->lookup(code, n);
        teskprobe::out(QStringLiteral("code %1 cid %2 text %3\n")
                           .arg(QString::fromLatin1(bytes.mid(position, n).toHex().toUpper()))
                           .arg(cid)
                           .arg(teskprobe::codePointList(cidToUnicode(map->ordering, cid))));
        position += n;
    }
    return 0;
}

} // namespace

TESKPROBE_COMMAND("cmap", "cmap NAME|@FILE HEX", cmap);
