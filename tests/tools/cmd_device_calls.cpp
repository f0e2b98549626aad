// teskprobe device-calls FILE PAGE [--annotations] [--no-groups] [--no-outlines] [--no-shadings]
// [--refuse-shadings] [--no-softmasks] [--layer OBJ=on|off]...:
// runs one page of a PDF file on the trace device and prints one line per device call; a
// failed page ends with "error TEXT" and exit code 1. --no-groups makes the device answer
// false to compositesGroups, --no-outlines to wantsGlyphOutlines; --no-shadings,
// --refuse-shadings and --no-softmasks make it answer false to supportsShadings, fillShading
// and supportsSoftMasks; --layer overrides the visibility of an optional-content group.
#include "pdf_open.h"
#include "probe.h"

#include "engine/content/ps_content_interp.h"
#include "engine/content/trace_device.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QFile>
#include <QHash>

#include <cstdio>
#include <memory>

namespace {

using namespace teskpdf;

int usage()
{
    teskprobe::err(
        QStringLiteral("usage: device-calls FILE PAGE [--annotations] [--no-groups] [--no-outlines] [--no-shadings]\n"
                       "    [--refuse-shadings] [--no-softmasks] [--layer OBJ=on|off]...\n"));
    return 2;
}

int deviceCalls(const QStringList &args)
{
    if (args.size() < 2)
        return usage();
    bool pageOk = false;
    const int page = args.at(1).toInt(&pageOk);
    if (!pageOk)
        return usage();
    bool annotations = false;
    bool groups = true;
    bool shadings = true;
    bool acceptShadings = true;
    bool softMasks = true;
    bool outlines = true;
    auto layers = std::make_shared<QHash<int, bool>>();
    for (qsizetype i = 2; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--annotations")) {
            annotations = true;
        } else if (args[i] == QLatin1String("--no-groups")) {
            groups = false;
        } else if (args[i] == QLatin1String("--no-shadings")) {
            shadings = false;
        } else if (args[i] == QLatin1String("--refuse-shadings")) {
            acceptShadings = false;
        } else if (args[i] == QLatin1String("--no-softmasks")) {
            softMasks = false;
        } else if (args[i] == QLatin1String("--no-outlines")) {
            outlines = false;
        } else if (args[i] == QLatin1String("--layer") && i + 1 < args.size()) {
            const QStringList parts = args[++i].split(QLatin1Char('='));
            bool ok = false;
            const int obj = parts.value(0).toInt(&ok);
            if (parts.size() != 2 || !ok || (parts[1] != QLatin1String("on") && parts[1] != QLatin1String("off")))
                return usage();
            layers->insert(obj, parts[1] == QLatin1String("on"));
        } else {
            return usage();
        }
    }

    const std::unique_ptr<PdiDocument> document = teskprobe::openPdfOrReport(args.at(0));
    if (!document)
        return 1;
    TraceDevice device(
        [](const QByteArray &line) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
        },
        groups, outlines);
    device.setAnswers(shadings, acceptShadings, softMasks);
    PsContentInterp interp(document.get(), &device);
    interp.renderAnnotations = annotations;
    if (!layers->isEmpty())
        interp.setLayerStates(layers);
    QString error;
    if (!interp.renderPage(page, &error)) {
        std::fflush(stdout);
        teskprobe::out(QStringLiteral("error %1\n").arg(error));
        return 1;
    }
    return 0;
}

} // namespace

TESKPROBE_COMMAND("device-calls",
                  "device-calls FILE PAGE [--annotations] [--no-groups] [--no-outlines] [--no-shadings] "
                  "[--refuse-shadings] [--no-softmasks] [--layer OBJ=on|off]...",
                  deviceCalls);
