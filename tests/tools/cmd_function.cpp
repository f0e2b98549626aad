// teskprobe function FILE [--outputs N] X1 [X2 ...]: evaluates the PDF function that is the
// first object of FILE. FILE holds objects in "N 0 obj ... endobj" form (streams included);
// they are read as a document (with a one-page tree added) whose cross-reference data the
// reader rebuilds by its scan.
// Prints one output a line; by default as many outputs as half the length of the Range.
#include "probe.h"

#include "object_file.h"

#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <algorithm>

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
    QList<double> inputs;
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = false;
        inputs.append(args[i].toDouble(&ok));
        if (!ok) {
            teskprobe::err(QStringLiteral("not a number: '%1'\n").arg(args[i]));
            return 2;
        }
    }

    return teskprobe::runOnObjectFile(args[0], [&](PdiDocument &doc, int objNum) {
        const std::unique_ptr<PsFunction> function = createFunction(&doc, CosObj::makeRef(objNum));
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
        return 0;
    });
}

} // namespace

TESKPROBE_COMMAND("function", "FILE [--outputs N] X1 [X2 ...]  evaluate the function that is FILE's first object",
                  functionCommand);
