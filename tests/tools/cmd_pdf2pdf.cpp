// pdf2pdf [--cmyk PROFILE] [--usetags] IN OUT [PASSWORD]: copies a PDF page by page through the
// engine, as the converter does: each page opened with its media box, placed at 0 0 on an output
// page of its size. With --cmyk the import converts colours to the profile (transparency groups
// dropped, no flattening) and the counters are printed after writing:
// "counters V S I H G" (colour values, colour spaces, images, shadings, dropped groups).
// --usetags writes a tagged document and takes the source's structure over.
#include "probe.h"

#include "apps/pdfconv/colour_conversion.h"
#include "apps/pdfconv/pdf_conversion.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/pdf/pdi_farbziel.h"

using namespace teskpdf;

namespace {

int pdf2pdfCommand(const QStringList &arguments)
{
    QStringList args = arguments;
    std::shared_ptr<PdiFarbziel> target;
    bool useTags = false;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        if (args.first() == QLatin1String("--usetags")) {
            useTags = true;
            args.removeFirst();
        } else if (args.first() == QLatin1String("--cmyk") && args.size() >= 2 && !target) {
            target = std::make_shared<PdiFarbziel>();
            target->profile = cmykOutputProfileFile(args[1]);
            if (!target->profile) {
                teskprobe::err(QStringLiteral("pdf2pdf: %1 is no CMYK profile with an output table\n").arg(args[1]));
                return 64;
            }
            target->dropTransparencyGroups = true;
            installColourConversion(*target);
            args = args.mid(2);
        } else {
            args.clear();
        }
    }
    if (args.size() < 2 || args.size() > 3) {
        teskprobe::err(QStringLiteral("usage: teskprobe pdf2pdf [--cmyk PROFILE] [--usetags] IN OUT [PASSWORD]\n"));
        return 64;
    }
    try {
        PdfEngine engine;
        engine.begin_document(args[1], useTags ? QStringLiteral("tagged=true") : QString());
        if (target)
            engine.setColorTarget(target);
        QString documentOptions = QStringLiteral("errorpolicy=exception");
        if (args.size() == 3)
            documentOptions += QStringLiteral(" password=") + quoteOptionValue(args[2]);
        const int doc = engine.open_pdi_document(args[0], documentOptions);
        const int pageCount = engine.checkPdiDocument(doc).pageCount();
        for (int n = 1; n <= pageCount; ++n) {
            const int page = engine.open_pdi_page(
                doc, n,
                useTags ? QStringLiteral("pdiusebox=media errorpolicy=exception usetags=true")
                        : QStringLiteral("pdiusebox=media errorpolicy=exception"));
            const double width = engine.info_pdi_page(page, QStringLiteral("width"), QString());
            const double height = engine.info_pdi_page(page, QStringLiteral("height"), QString());
            engine.begin_page_ext(width, height, QString());
            engine.fit_pdi_page(page, 0, 0, QString());
            engine.end_page_ext(QString());
            engine.close_pdi_page(page);
        }
        engine.close_pdi_document(doc);
        engine.end_document(QString());
    } catch (const PdfException &e) {
        teskprobe::err(QStringLiteral("error %1 %2\n").arg(e.code).arg(e.message));
        return 1;
    }
    if (target) {
        teskprobe::out(QStringLiteral("counters %1 %2 %3 %4 %5\n")
                           .arg(target->colourValues)
                           .arg(target->colourSpaces)
                           .arg(target->images)
                           .arg(target->shadings)
                           .arg(target->droppedGroups));
    }
    return 0;
}

} // namespace

TESKPROBE_COMMAND("pdf2pdf",
                  "[--cmyk PROFILE] [--usetags] IN OUT [PASSWORD]  (copy a PDF page by page through the engine)",
                  pdf2pdfCommand);
