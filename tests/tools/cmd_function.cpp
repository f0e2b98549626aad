// teskprobe function FILE [--outputs N] X1 [X2 ...]: evaluates the PDF function that is the
// first object of FILE. FILE holds objects in "N 0 obj ... endobj" form (streams included);
// they are read as a document (with a one-page tree added) whose cross-reference data the
// reader rebuilds by its scan.
// Prints one output a line; by default as many outputs as half the length of the Range.
#include "probe.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <QFile>
#include <QRegularExpression>

using namespace teskpdf;

namespace {

int functionCommand(const QStringList &argsIn)
{
    QStringList args = argsIn;
    int outputs = -1;
    const qsizetype at = args.indexOf(QStringLiteral("--outputs"));
    if (at >= 0) {
        bool ok = false;
        outputs = at + 1 < args.size() ? args[at + 1].toInt(&ok) : -1;
        if (!ok || outputs < 0 || outputs > 1000) {
            teskprobe::err(QStringLiteral("--outputs takes a count from 0 to 1000\n"));
            return 2;
        }
        args.remove(at, 2);
    }
    if (args.size() < 2) {
        teskprobe::err(QStringLiteral("usage: teskprobe function FILE [--outputs N] X1 [X2 ...]\n"));
        return 2;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        teskprobe::err(QStringLiteral("cannot read '%1'\n").arg(args[0]));
        return 2;
    }
    const QByteArray objects = file.readAll();
    QList<double> inputs;
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = false;
        inputs.append(args[i].toDouble(&ok));
        if (!ok) {
            teskprobe::err(QStringLiteral("not a number: '%1'\n").arg(args[i]));
            return 2;
        }
    }

    // Object numbers of every "N G obj" in the file; the first one is the function.
    static const QRegularExpression objectHeader(QStringLiteral("(?:^|\\s)(\\d+)\\s+\\d+\\s+obj\\b"));
    int objNum = -1;
    qint64 highest = 0;
    QRegularExpressionMatchIterator it = objectHeader.globalMatch(QString::fromLatin1(objects));
    while (it.hasNext()) {
        const qint64 n = it.next().captured(1).toLongLong();
        if (objNum < 0)
            objNum = int(std::min<qint64>(n, 99999999));
        highest = std::max(highest, n);
    }
    if (objNum < 0 || highest > 99999999) {
        teskprobe::err(QStringLiteral("no usable \"N 0 obj\" in '%1'\n").arg(args[0]));
        return 1;
    }

    try {
        // A header and a one-page tree after the file's objects make a PDF file without
        // cross-reference data, which the reader rebuilds by scanning for the objects.
        const QByteArray catalog = QByteArray::number(highest + 1), pages = QByteArray::number(highest + 2),
                         page = QByteArray::number(highest + 3);
        const QByteArray pdf = "%PDF-1.7\n" + objects + "\n" + catalog + " 0 obj << /Type /Catalog /Pages " + pages
            + " 0 R >> endobj\n" + pages + " 0 obj << /Type /Pages /Kids [" + page + " 0 R] /Count 1 >> endobj\n"
            + page + " 0 obj << /Type /Page /Parent " + pages + " 0 R /MediaBox [0 0 1 1] >> endobj\n"
            + "trailer << /Root " + catalog + " 0 R >>\n%%EOF\n";
        const std::unique_ptr<PdiDocument> doc = PdiDocument::open(pdf, args[0], QString(), false);
        const std::unique_ptr<PsFunction> function = createFunction(doc.get(), CosObj::makeRef(objNum));
        if (!function) {
            teskprobe::err(QStringLiteral("object %1 is no usable function\n").arg(objNum));
            return 1;
        }
        if (outputs < 0)
            outputs = int(std::min<qsizetype>(function->range.size() / 2, 1000));
        QList<double> values(outputs, 0.0);
        function->evaluate(inputs.constData(), int(inputs.size()), values.data(), outputs);
        for (double v : values)
            teskprobe::out(QString::number(v, 'g', 10) + QLatin1Char('\n'));
    } catch (const PdfException &e) {
        teskprobe::err(QStringLiteral("error %1: %2\n").arg(e.code).arg(e.message));
        return 1;
    }
    return 0;
}

} // namespace

TESKPROBE_COMMAND("function", "FILE [--outputs N] X1 [X2 ...]  evaluate the function that is FILE's first object",
                  functionCommand);
