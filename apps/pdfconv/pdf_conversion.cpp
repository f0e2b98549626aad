// The PDF output: the document being converted written anew through a PdfEngine, page by
// page, with its standard, output intent, colour target and transparency handling.
#include "apps/pdfconv/pdf_conversion.h"

#include "apps/pdfconv/colour_conversion.h"
#include "apps/pdfconv/conversion_steps.h"
#include "apps/pdfconv/engine_entry.h"
#include "apps/pdfconv/font_stand_ins.h"
#include "apps/pdfconv/transparency.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/pdf/pdi_farbziel.h"
#include "engine/resources/icc_header.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <optional>
#include <utility>

namespace teskpdf {

namespace {

const QString kNoOptions;

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Whether a page is replaced by its flattened image under the output's transparency mode.
bool flattensPage(const PsEngineOptions &options, bool forbidsTransparency, PdiDocument &document, int page)
{
    switch (options.transmode) {
    case 1:
    case 3: return true;
    case 2: return pageUsesTransparency(document, page);
    default: return (!options.xpdfx.isEmpty() || forbidsTransparency) && pageUsesTransparency(document, page);
    }
}

// Opens for import the file that `document` was read from. The engine is handed the bytes
// already in memory under the file's own name, so that a large input is not read a second time;
// the engine's copy shares the document's mapping, if any, and gives back what its reading touches.
int openOpenedPdi(PdfEngine &engine, const PdiDocument &document, const QString &path, const QString &options)
{
    engine.create_pvf(path, document.fileData, QString());
    const int pdi = engine.open_pdi_document(path, options, document.mapping());
    engine.delete_pvf(path);
    return pdi;
}

void logStandIns(const std::optional<FontStandIns> &standIns)
{
    if (standIns && !standIns->replaced.isEmpty())
        logMessage(QStringLiteral("PSEngine: fonts not embedded in the input are embedded as installed stand-ins: %1")
                       .arg(standIns->replaced.join(QStringLiteral(", "))));
}

} // namespace

bool standardForbidsTransparency(const PdfEngine &engine)
{
    const QString &pdfa = engine.pdfaConformance();
    const QString &pdfx = engine.pdfxConformance();
    return pdfa.startsWith(QLatin1String("PDF/A-1"))
           || (pdfx.startsWith(QLatin1String("PDF/X-")) && !pdfx.startsWith(QLatin1String("PDF/X-4"))
               && !pdfx.startsWith(QLatin1String("PDF/X-5")));
}

// The profile option the output intent is taken from: the first of xiccprofile, cmykprofile,
// rgbprofile and grayprofile that is not empty.
QString outputIntentPath(const PsEngineOptions &options)
{
    for (const QString *candidate :
         {&options.xiccprofile, &options.cmykprofile, &options.rgbprofile, &options.grayprofile}) {
        if (!candidate->isEmpty())
            return *candidate;
    }
    return QString();
}

// Without a usable CMYK output profile nothing is converted, which a PDF/X level allows only
// when the colours may stay as they are: never for PDF/X-1a (CMYK, gray and spot colours only),
// and not for PDF/X-3 under a CMYK output intent (no RGB beside it). Such a file would carry a
// level it does not meet, so the job stops instead.
void refuseUnconvertedPdfX(const PdfEngine &engine, const PsEngineOptions &options)
{
    QFile intent(outputIntentPath(options));
    const bool cmykIntent = intent.open(QIODevice::ReadOnly) && iccHeaderInfo(intent.read(128)).components == 4;
    if (!engine.pdfxConformance().startsWith(QLatin1String("PDF/X-1")) && !cmykIntent)
        return;
    throwPdfException(PdfErrConformance,
                      QStringLiteral("%1 output needs a CMYK output profile with a B2A table, and no profile given or "
                                     "in the source can be used -- colours cannot be converted")
                          .arg(engine.pdfxConformance().section(QLatin1Char(':'), 0, 0)));
}

void setOutputIntent(PdfEngine &engine, const PsEngineOptions &options, int pdiDocument, bool requestsStandard)
{
    const QString path = outputIntentPath(options);
    if (isFile(path)) {
        engine.load_iccprofile(path, QStringLiteral("usage=outputintent"));
        return;
    }
    const int copied = engine.process_pdi(pdiDocument, -1, QStringLiteral("action=copyoutputintent"));
    // The message is the same for PDF/A requests.
    if (copied < 1 && requestsStandard)
        throwPdfException(PdfErrConformance,
                          QStringLiteral("PDF/X output requires an ICC profile (none given, none in source)"));
}

void importPage(PdfEngine &engine, PdiDocument &document, int pdiDocument, int pageNumber, bool keepBoxes)
{
    const int page = engine.open_pdi_page(pdiDocument, pageNumber,
                                          QStringLiteral("pdiusebox=media errorpolicy=exception"));
    const double width = engine.info_pdi_page(page, QStringLiteral("width"), kNoOptions);
    const double height = engine.info_pdi_page(page, QStringLiteral("height"), kNoOptions);
    const int rotate = int(engine.info_pdi_page(page, QStringLiteral("rotate"), kNoOptions));
    QString boxes;
    if (keepBoxes) {
        const CosObj pageRef = document.page(pageNumber);
        double x0 = 0, y0 = 0, w = width, h = height;
        if (const std::optional<PageBox> media = pageBox(document, pageRef, "MediaBox")) {
            x0 = media->x0;
            y0 = media->y0;
            w = media->x1 - media->x0;
            h = media->y1 - media->y0;
        } else if (rotate == 90 || rotate == 270) {
            std::swap(w, h);
        }
        boxes = pageBoxOptions(document, pageRef, x0, y0, w, h, rotate);
    }
    engine.begin_page_ext(width, height, boxes);
    engine.fit_pdi_page(page, 0, 0, kNoOptions);
    engine.end_page_ext(kNoOptions);
    engine.close_pdi_page(page);
}

int writePdfOutput(const PsEngineOptions &options, const QString &path, PdiDocument &document, int contentLevel)
{
    const DocumentOptions documentOptions = documentOptionText(options);
    PdfEngine engine;
    engine.begin_document(options.outputPath, documentOptions.text);
    // The engine imports the pages from the caller's document, read once, unless the output's
    // standard gives fonts stand-ins: those are embedded into the document the pages come from,
    // so the engine gets a copy of its own and the caller's (which flattened pages are drawn
    // from) stays as the file has it.
    const bool ownCopy = documentOptions.requestsStandard;
    const int pdi = ownCopy ? openOpenedPdi(engine, document, path, QStringLiteral("errorpolicy=exception"))
                            : engine.share_pdi_document(document);
    PdiDocument &imported = engine.checkPdiDocument(pdi);
    if (ownCopy) {
        // The pages are read from the engine's copy from here on: the caller's copy gives back
        // what its opening parsed and parses again only what a page's flattening or boxes ask for.
        document.releaseFileObjects();
        // The copy converts what it can as the caller's document does.
        imported.skipsUndecodableContent = document.skipsUndecodableContent;
        if (document.skipsUndecodableContent)
            imported.giveDefaultMediaBoxes();
    }
    // What the engine's copy notes joins the caller's notes (those of the opening only once).
    struct NotesBack {
        PdiDocument *from;
        PdiDocument &to;
        // Before the engine closes its copy; on an exception the copy lives until the engine goes.
        void take()
        {
            if (from)
                for (const QString &text : std::as_const(from->notes))
                    if (!to.notes.contains(text))
                        to.notes.append(text);
            from = nullptr;
        }
        ~NotesBack() { take(); }
    } notesBack{ownCopy ? &imported : nullptr, document};
    if (contentLevel > 0)
        engine.setPdiContentLevel(pdi, contentLevel);
    if (documentOptions.requestsStandard || !options.xiccprofile.isEmpty())
        setOutputIntent(engine, options, pdi, documentOptions.requestsStandard);

    const bool forbidsTransparency = standardForbidsTransparency(engine);
    std::shared_ptr<PdiFarbziel> target;
    if (!options.xpdfx.isEmpty() && !options.xpdfxversion.contains(QLatin1String("X-4"), Qt::CaseInsensitive)
        && !options.xpdfxversion.contains(QLatin1String("X-5"), Qt::CaseInsensitive)) {
        target = std::make_shared<PdiFarbziel>();
        target->profile = chooseCmykOutputProfile(options, document);
        installColourConversion(*target);
        if (!target->profile) {
            refuseUnconvertedPdfX(engine, options);
            logMessage(
                QStringLiteral("PSEngine WARNING: no CMYK output profile with B2A table -- colours are not converted"));
        }
    } else if (forbidsTransparency) {
        target = std::make_shared<PdiFarbziel>();
    }
    if (target) {
        target->dropTransparencyGroups = true;
        engine.setColorTarget(target);
    }

    // Standards that require every font embedded: fonts the document leaves out get their
    // installed stand-ins, page by page, in the engine's copy that the pages are imported from.
    std::optional<FontStandIns> standIns;
    if (documentOptions.requestsStandard) {
        const QString standard = engine.pdfaConformance().isEmpty() ? engine.pdfxConformance()
                                                                    : engine.pdfaConformance();
        standIns.emplace(imported, standard.section(QLatin1Char(':'), 0, 0));
    }

    // Only the pages up to the range's end are looked for in the page tree.
    const int pageCount = document.pageCountWithin(pageRangeBound(options));
    const int first = firstPageOfRange(options, pageCount);
    const int last = lastPageOfRange(options, pageCount);
    int flattened = 0;
    for (int page = first; page <= last; ++page) {
        if (reportProgress(double(page - first) * 100.0 / double(last - first + 1)))
            break;
        if (flattensPage(options, forbidsTransparency, document, page)) {
            flattenPage(engine, document, page, options.transdpi);
            ++flattened;
        } else {
            if (standIns)
                standIns->preparePage(page);
            importPage(engine, document, pdi, page, options.keeppdfboxes);
        }
    }
    notesBack.take();
    engine.close_pdi_document(pdi);
    engine.end_document(kNoOptions);
    logStandIns(standIns);

    if (target && target->profile) {
        logMessage(QStringLiteral("PSEngine: converted to the output profile: %1 colour values, %2 colour spaces, "
                                  "%3 images, %4 shadings; %5 transparency groups dropped")
                       .arg(target->colourValues)
                       .arg(target->colourSpaces)
                       .arg(target->images)
                       .arg(target->shadings)
                       .arg(target->droppedGroups));
    } else if (target) {
        logMessage(QStringLiteral("PSEngine: the target standard knows no transparency: %1 transparency groups "
                                  "dropped, %2 pages flattened at %3 dpi")
                       .arg(target->droppedGroups)
                       .arg(flattened)
                       .arg(options.transdpi));
    }
    reportProgress(100);
    return 0;
}

int convertToPdfX4(const QString &inputPath, const QString &outputPath, const QString &password,
                   const QString &iccProfilePath)
{
    const std::unique_ptr<PdiDocument> document = PdiDocument::open(readWholeFile(inputPath), inputPath, password,
                                                                    false);
    refuseOutputOverInput(outputPath, inputPath);
    const bool profileFile = isFile(iccProfilePath);
    bool sourceIntent = false;
    {
        const CosObj catalog = document->resolve(document->trailer.value("Root"));
        const CosObj intents = document->resolve(catalog.dictValue("OutputIntents"));
        sourceIntent = intents.kind == CosObj::Array && intents.arrayData && !intents.arrayData->isEmpty();
    }

    QString text = QStringLiteral("errorpolicy=exception ");
    if (profileFile || sourceIntent)
        text += QStringLiteral("pdfx=PDF/X-4 ");
    else
        logMessage(QStringLiteral("PSEngine WARNING: no ICC profile for PDF/X-4, writing plain PDF"));

    PdfEngine engine;
    engine.begin_document(outputPath, text);
    QString importOptions = QStringLiteral("errorpolicy=exception");
    if (!password.isEmpty())
        importOptions += QStringLiteral(" password=") + quoteOptionValue(password);
    const int pdi = openOpenedPdi(engine, *document, inputPath, importOptions);
    if (profileFile)
        engine.load_iccprofile(iccProfilePath, QStringLiteral("usage=outputintent"));
    else if (sourceIntent)
        engine.process_pdi(pdi, -1, QStringLiteral("action=copyoutputintent"));
    std::optional<FontStandIns> standIns;
    if (profileFile || sourceIntent)
        standIns.emplace(engine.checkPdiDocument(pdi), QStringLiteral("PDF/X-4"));
    for (int page = 1; page <= document->pageCount(); ++page) {
        if (standIns)
            standIns->preparePage(page);
        importPage(engine, *document, pdi, page, true);
    }
    engine.close_pdi_document(pdi);
    engine.end_document(kNoOptions);
    logStandIns(standIns);
    return 0;
}

} // namespace teskpdf
