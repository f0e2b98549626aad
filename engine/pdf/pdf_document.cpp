// Documents: begin_document, end_document with its Catalog, Info and post-processing, and
// the reset that makes an engine ready for its next document.
#include "engine/pdf/pdf_engine.h"

#include "base/log_text.h"
#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_encryptor.h"
#include "engine/pdf/option_list.h"
#include "engine/pdf/output_file.h"
#include "engine/pdf/pdf_dates.h"
#include "engine/resources/font_resources.h"
#include "engine/resources/pdf_font.h"
#include "engine/resources/pdf_image.h"
#include "engine/structure/optimizer.h"
#include "engine/structure/struct_tree.h"

#include <QFile>

#include <optional>

namespace teskpdf {

namespace {

// Written to the Info dictionary as Producer by writeInfo.
const char *const producer = "TESK PDFEngine 12.0.0";

// A parsed compatibility option. extensionLevel stays 0 except for the "1.7extN" form, and
// writeCatalog adds an Extensions entry only for a level above 0.
struct Compatibility {
    QByteArray version;
    int extensionLevel = 0;
};

// "1.3" .. "1.7", "2.0" and "1.7extN" (N > 0), trimmed and in any case.
std::optional<Compatibility> parseCompatibility(const QString &value)
{
    // Trimming and lowering come first, so " 1.7Ext3 " is read like "1.7ext3".
    const QString v = value.trimmed().toLower();
    static const char *const plain[] = {"1.3", "1.4", "1.5", "1.6", "1.7", "2.0"};
    for (const char *version : plain) {
        if (v == QLatin1String(version))
            return Compatibility{QByteArray(version), 0};
    }
    if (v.startsWith(QLatin1String("1.7ext"))) {
        bool ok = false;
        // The prefix "1.7ext" is six characters long, so "1.7ext3" leaves "3" and gives version
        // 1.7 with level 3. "1.7ext", "1.7ext0" and "1.7extra" leave no positive number and fall
        // through to nullopt.
        const int level = v.mid(6).toInt(&ok, 10);
        if (ok && level > 0)
            return Compatibility{"1.7", level};
    }
    return std::nullopt;
}

// The PDF version a conformance level implies, empty when none.
QByteArray conformanceVersion(const QString &pdfa, const QString &pdfx)
{
    // A PDF/A level is looked at first and decides alone; the PDF/X level counts only when no
    // PDF/A level is given.
    if (!pdfa.isEmpty()) {
        if (pdfa.startsWith(QLatin1String("PDF/A-1")))
            return "1.4";
        if (pdfa.startsWith(QLatin1String("PDF/A-4")))
            return "2.0";
        // What remains here is neither PDF/A-1 nor PDF/A-4, so PDF/A-2b and PDF/A-3u, for example,
        // give 1.7.
        return "1.7";
    }
    // The order of the tests matters: PDF/X-4 and PDF/X-5 go by their prefix, then the year suffix
    // splits the older levels. PDF/X-3:2003 gives 1.4, PDF/X-1a:2001 gives 1.3.
    if (!pdfx.isEmpty()) {
        if (pdfx.startsWith(QLatin1String("PDF/X-4")) || pdfx.startsWith(QLatin1String("PDF/X-5")))
            return "1.6";
        if (pdfx.endsWith(QLatin1String(":2003")))
            return "1.4";
        return "1.3";
    }
    return {};
}

// Reads a conformance option so that "none" and a missing option both come back empty. Callers can
// then test a level with isEmpty() alone.
QString levelOption(OptionList &options, const char *key)
{
    const QString value = options.getString(QLatin1String(key), QString());
    return value == QLatin1String("none") ? QString() : value;
}

} // namespace

// Reads all options before it opens the output, because version, tagging and security have to be
// settled before the first object is written. Returns 1 on success and -1 only when the file
// cannot be created under errorpolicy=return; bad option values throw whatever the policy is.
int PdfEngine::begin_document(const QString &fileName, const QString &optionText)
{
    checkScope({ScopeObject}, "begin_document");
    OptionList options(optionText);
    // Cleared first, so a document without a compatibility option does not take over a level set
    // earlier.
    extensionLevel = 0;

    if (options.hasOption(QStringLiteral("compatibility"))) {
        const QString value = options.getString(QStringLiteral("compatibility"), QString());
        const auto compatibility = parseCompatibility(value);
        if (!compatibility) {
            throwPdfException(PdfErrOptionValue,
                              QStringLiteral("Unsupported compatibility '%1' (expected 1.3 \u2026 1.7, "
                                             "1.7extN or 2.0)")
                                  .arg(value));
        }
        output.setVersion(compatibility->version);
        extensionLevel = compatibility->extensionLevel;
    }

    // The present policy is the default, so a document that does not name one keeps the policy
    // already in force.
    errorPolicy = options.getKeyword(QStringLiteral("errorpolicy"), errorPolicy,
                                     {QStringLiteral("legacy"), QStringLiteral("return"), QStringLiteral("exception")});
    tagged = options.getBool(QStringLiteral("tagged"), false);
    lang = options.getString(QStringLiteral("lang"), QString());

    roleMap.clear();
    if (options.hasOption(QStringLiteral("rolemap"))) {
        const QStringList items = splitOptionList(options.getRawString(QStringLiteral("rolemap"), QString()), true);
        for (const QString &item : items) {
            const QStringList pair = splitWhitespace(item);
            // Each item must split into exactly two words, the custom type and the standard type
            // it maps to. A custom type listed twice keeps its last mapping, since insert replaces
            // the value.
            if (pair.size() != 2) {
                throwPdfException(PdfErrOptionValue,
                                  QStringLiteral("rolemap expects {custom standard} pairs (got '%1')").arg(item));
            }
            roleMap.insert(pair[0].toUtf8(), pair[1].toUtf8());
        }
    }

    pdfaLevel = levelOption(options, "pdfa");
    pdfxLevel = levelOption(options, "pdfx");
    pdfuaLevel = levelOption(options, "pdfua");
    pdfvtLevel = levelOption(options, "pdfvt");
    // PDF/VT builds on PDF/X, so the level is accepted only with a PDF/X-4 or PDF/X-5 level beside
    // it. That is why pdfxLevel has to be read before this test.
    if (!pdfvtLevel.isEmpty()) {
        if (pdfvtLevel != QLatin1String("PDF/VT-1") && pdfvtLevel != QLatin1String("PDF/VT-2")
            && pdfvtLevel != QLatin1String("PDF/VT-2s")) {
            throwPdfException(PdfErrOptionValue, QStringLiteral("Unknown PDF/VT version '%1'").arg(pdfvtLevel));
        }
        if (!pdfxLevel.startsWith(QLatin1String("PDF/X-4")) && !pdfxLevel.startsWith(QLatin1String("PDF/X-5"))) {
            throwPdfException(PdfErrOptionValue, QStringLiteral("%1 requires pdfx=PDF/X-4 or PDF/X-5").arg(pdfvtLevel));
        }
    }
    structureType = options.getKeyword(QStringLiteral("structuretype"), QStringLiteral("weak"),
                                       {QStringLiteral("weak"), QStringLiteral("strong")});

    // Conformance decides the version and overrides compatibility.
    QByteArray version = conformanceVersion(pdfaLevel, pdfxLevel);
    // PDF/UA-2 needs PDF 2.0. On its own it sets that version; with PDF/A-4 the versions agree;
    // with PDF/A-2b, which gives 1.7, the call throws. Other PDF/UA levels leave the version
    // alone.
    if (pdfuaLevel.startsWith(QLatin1String("PDF/UA-2"))) {
        if (version.isEmpty())
            version = "2.0";
        if (version != "2.0") {
            throwPdfException(PdfErrOptionValue, QStringLiteral("%1 requires PDF 2.0, %2 is PDF %3")
                                                     .arg(pdfuaLevel, pdfaLevel.isEmpty() ? pdfxLevel : pdfaLevel,
                                                          QString::fromLatin1(version)));
        }
    }
    if (!version.isEmpty()) {
        output.setVersion(version);
        // An extension level read from compatibility belongs to the version just replaced. Left in
        // place, it would put an Extensions entry with BaseVersion 1.7 into the Catalog.
        extensionLevel = 0;
    }

    // PDF/A levels ending in "a", such as PDF/A-1a, and every PDF/UA level call for a structure
    // tree, so they turn tagging on even against tagged=false.
    if ((pdfaLevel.startsWith(QLatin1String("PDF/A-")) && pdfaLevel.endsWith(QLatin1Char('a')))
        || !pdfuaLevel.isEmpty()) {
        tagged = true;
    }

    readViewerSettings(options);
    if (!pdfuaLevel.isEmpty()) {
        // Inserted after the viewer settings are read, so that PDF/UA wins over a DisplayDocTitle
        // given there.
        viewerPreferences.insert("DisplayDocTitle", CosObj(true));
        hasViewerPreferences = true;
    }

    optimize = options.getBool(QStringLiteral("optimize"), false);
    tempDirName = options.getString(QStringLiteral("tempdirname"), QString());
    readSecurityOptions(options);

    outputFileName = fileName;
    // Without a file name the document is built in memory, and end_document leaves its bytes in
    // resultBuffer.
    if (fileName.isEmpty()) {
        output.openMemory();
    } else if (!output.openFile(fileName)) {
        const QString message =
            QStringLiteral("Couldn't create output file '%1': %2").arg(fileName, output.openError());
        // Only this failure follows the error policy. The scope has not changed yet, so
        // begin_document can be called again, with another name for example.
        if (errorPolicy == QLatin1String("return")) {
            lastError = PdfLastError{PdfErrOutputFile, message, QStringLiteral("begin_document")};
            return -1;
        }
        throwPdfException(PdfErrOutputFile, message);
    }

    // The number of the Pages node is reserved now, while the node itself is written in
    // end_document, once all its kids are known. References to it are valid in the meantime.
    pagesObjNum = output.newObjNum();
    scopeStack = {ScopeDocument};
    pageCounter = 0;
    return 1;
}

// Writes what had to wait for the last page, then closes the file, runs the optional rewriting and
// resets the engine. The order is binding: the Catalog refers to objects written before it, the
// trailer needs the Catalog, Info and encryption numbers, and the reset discards what the earlier
// steps read.
void PdfEngine::end_document(const QString &optionText)
{
    checkScope({ScopeDocument}, "end_document");
    OptionList options(optionText);
    if (options.hasOption(QStringLiteral("lang")))
        lang = options.getString(QStringLiteral("lang"), QString());
    associatedFilesObj = associatedFiles(options, "end_document");

    if (pageObjNums.isEmpty())
        throwPdfException(PdfErrMissing, QStringLiteral("Document doesn't contain any pages"));

    // Slots can be empty, since resetDocument keeps the image slots of earlier documents without
    // their images; hence the null tests here and below.
    for (const auto &font : fonts) {
        if (font)
            writeFontResources(*font, output);
    }
    for (auto &image : images) {
        if (image)
            writeImage(*image);
    }
    writeDestinations();

    QList<CosObj> kids;
    kids.reserve(pageObjNums.size());
    // The page tree is flat: every page is a direct kid of the one Pages node, so Count equals the
    // length of Kids.
    for (int objNum : std::as_const(pageObjNums))
        kids.append(CosObj::makeRef(objNum));
    QMap<QByteArray, CosObj> pages;
    pages.insert("Type", CosObj::fromName("Pages"));
    pages.insert("Kids", CosObj(kids));
    pages.insert("Count", CosObj(qint64(pageObjNums.size())));
    output.writeObj(CosObj(pages), pagesObjNum);

    preflight();
    // Read once, so that CreationDate and ModDate are the same instant, and set before
    // writeCatalog, which also writes the metadata.
    documentDate = QDateTime::currentDateTime();
    const int catalogObjNum = writeCatalog();
    // PDF/A-4 does without the Info dictionary, so 0 is passed to the trailer in place of an
    // object number.
    const int infoObjNum = pdfaLevel.startsWith(QLatin1String("PDF/A-4")) ? 0 : writeInfo();
    const int encryptObjNum = writeEncryptDict();
    output.writeXrefTrailer(catalogObjNum, infoObjNum, encryptObjNum);
    resultBuffer = output.takeBuffer();

    // Has to run before resetDocument, which clears optimize, linearize and the encryptor it works
    // with.
    postProcess();
    resetDocument();
}

// Collects every breach of the PDF/A or PDF/X level and throws once with the whole list, so a
// caller sees all problems together. It changes nothing. Without either level it returns at once,
// even for PDF/UA.
void PdfEngine::preflight() const
{
    if (pdfaLevel.isEmpty() && pdfxLevel.isEmpty())
        return;
    const QString level = pdfaLevel.isEmpty() ? pdfxLevel : pdfaLevel;
    QStringList problems;
    for (const auto &font : fonts) {
        // Fonts without an object number are passed over. A font marked for embedding still counts
        // as a problem when its program is empty.
        if (font && font->objNum != 0 && (!font->embed || font->program.isEmpty()))
            problems.append(QStringLiteral("font '%1' is not embedded").arg(font->fontName));
    }
    if (outputIntents.kind == CosObj::Null) {
        problems.append(QStringLiteral("no output intent (use load_iccprofile with usage=outputintent "
                                       "or process_pdi copyoutputintent)"));
    }
    if (encryptor)
        problems.append(QStringLiteral("encryption is not allowed"));
    // Only PDF/A-1 is tied to PDF 1.4, so a 16-bit image that was written is reported here but
    // passes under PDF/A-2.
    if (pdfaLevel.startsWith(QLatin1String("PDF/A-1"))) {
        for (size_t handle = 0; handle < images.size(); ++handle) {
            const PdfImage *image = images[handle].get();
            if (image && image->written && image->bitsPerComponent > 8) {
                problems.append(QStringLiteral("image %1 has %2 bits per component (PDF 1.4 allows 8)")
                                    .arg(handle)
                                    .arg(image->bitsPerComponent));
            }
        }
    }
    if (!problems.isEmpty()) {
        throwPdfException(PdfErrConformance,
                          QStringLiteral("%1 preflight failed: %2").arg(level, problems.join(QStringLiteral("; "))));
    }
}

// Builds the Catalog in a map that the writers of forms, structure, parts and the rest receive and
// may add entries to. They must all run before the last line, which writes the map as it stands.
int PdfEngine::writeCatalog()
{
    QMap<QByteArray, CosObj> catalog;
    catalog.insert("Type", CosObj::fromName("Catalog"));
    catalog.insert("Pages", CosObj::makeRef(pagesObjNum));
    if (outputIntents.kind != CosObj::Null)
        catalog.insert("OutputIntents", outputIntents);
    if (associatedFilesObj.kind != CosObj::Null)
        catalog.insert("AF", associatedFilesObj);
    if (!lang.isEmpty())
        catalog.insert("Lang", CosObj(lang.toLatin1()));
    // Only "1.7extN" gives a level above 0, so BaseVersion can be fixed: "1.7ext3" yields
    // BaseVersion 1.7 and ExtensionLevel 3.
    if (extensionLevel > 0) {
        QMap<QByteArray, CosObj> adbe;
        adbe.insert("BaseVersion", CosObj::fromName("1.7"));
        adbe.insert("ExtensionLevel", CosObj(qint64(extensionLevel)));
        QMap<QByteArray, CosObj> extensions;
        extensions.insert("ADBE", CosObj(adbe));
        catalog.insert("Extensions", CosObj(extensions));
    }
    if (!pageMode.isEmpty())
        catalog.insert("PageMode", CosObj::fromName(pageMode));
    if (!pageLayout.isEmpty())
        catalog.insert("PageLayout", CosObj::fromName(pageLayout));
    if (hasViewerPreferences)
        catalog.insert("ViewerPreferences", CosObj(viewerPreferences));
    writeAcroForm(catalog);
    if (tagged) {
        const StructTreeParts parts{.items = structItems,
                                    .rootKids = rootKids,
                                    .structIds = structIds,
                                    .roleMap = roleMap,
                                    .pageObjNums = pageObjNums,
                                    .pageParentLists = pageParentLists,
                                    .structParentObjects = structParentObjects,
                                    .placedFormParents = placedFormParents,
                                    .pdf20 = isPdf20(),
                                    .documentRoot = pdfuaLevel.startsWith(QLatin1String("PDF/UA-2"))};
        writeStructTree(output, parts, catalog);
    }
    writeDocumentParts(catalog);
    writeEmbeddedFiles(catalog);
    if (!pdfaLevel.isEmpty() || !pdfxLevel.isEmpty() || !pdfuaLevel.isEmpty() || tagged)
        catalog.insert("Metadata", CosObj::makeRef(writeMetadata()));
    if (!outlineItems.isEmpty()) {
        const int outlinesObjNum = writeOutlines();
        // writeOutlines may report no object; a reference to number 0 would be invalid, so the
        // entry is then left out.
        if (outlinesObjNum > 0)
            catalog.insert("Outlines", CosObj::makeRef(outlinesObjNum));
    }
    writeNamedDestinations(catalog);
    writeOCProperties(catalog);
    return output.writeObj(CosObj(catalog), 0);
}

int PdfEngine::writeInfo()
{
    QMap<QByteArray, CosObj> info;
    info.insert("Producer", CosObj(QByteArray(producer)));
    const QByteArray date = pdfDate(documentDate);
    info.insert("CreationDate", CosObj(date));
    info.insert("ModDate", CosObj(date));
    if (!pdfxLevel.isEmpty()) {
        // The 2001 PDF/X-1 family splits its identity over two keys: PDF/X-1a:2001 has the version
        // PDF/X-1:2001 and its own name as conformance. Other levels, such as PDF/X-3:2003, stand
        // in the version key alone.
        if (pdfxLevel == QLatin1String("PDF/X-1a:2001")) {
            info.insert("GTS_PDFXVersion", CosObj(QByteArray("PDF/X-1:2001")));
            info.insert("GTS_PDFXConformance", CosObj(QByteArray("PDF/X-1a:2001")));
        } else if (pdfxLevel == QLatin1String("PDF/X-1:2001")) {
            info.insert("GTS_PDFXVersion", CosObj(QByteArray("PDF/X-1:2001")));
            info.insert("GTS_PDFXConformance", CosObj(QByteArray("PDF/X-1:2001")));
        } else {
            info.insert("GTS_PDFXVersion", textString(pdfxLevel));
        }
        // PDF/X requires both a Trapped value and a Title, so they are written for each of its
        // levels.
        info.insert("Trapped", CosObj::fromName("False"));
        info.insert("Title", textString(documentTitle()));
    }
    return output.writeObj(CosObj(info), 0);
}

// Optimizes first and linearizes the result, since linearizing fixes the final layout of the
// objects. Any step that yields nothing falls back to the bytes before it, so the document already
// written stays usable.
void PdfEngine::postProcess()
{
    if (!optimize && !linearize)
        return;
    QByteArray original = resultBuffer;
    // A document written to a file is read back from there; resultBuffer serves for memory output
    // and remains the fallback if the file cannot be opened.
    if (!outputFileName.isEmpty()) {
        QFile file(outputFileName);
        if (file.open(QIODevice::ReadOnly))
            original = file.readAll();
    }
    if (original.isEmpty())
        return;

    QByteArray working = original;
    if (optimize) {
        QByteArray optimized = optimizePdf(working, encryptor.get());
        // An optimized form that is empty or not smaller is dropped: 100 bytes turned into 104
        // keep the 100.
        if (!optimized.isEmpty() && optimized.size() < working.size())
            working = std::move(optimized);
    }
    QByteArray finalBytes;
    if (linearize)
        finalBytes = linearizePdf(working, encryptor.get());
    // When linearizing is off or gave nothing, the optimized bytes are still worth keeping.
    // Without optimize there is nothing new, and the method ends below.
    if (finalBytes.isEmpty() && optimize)
        finalBytes = std::move(working);
    if (finalBytes.isEmpty())
        return;

    if (outputFileName.isEmpty())
        resultBuffer = std::move(finalBytes);
    else if (finalBytes != original)
        rewriteOutputFile(finalBytes);
}

// The finished file is replaced through a new file beside it, so that a failure keeps the
// complete document written first instead of leaving a cut one.
void PdfEngine::rewriteOutputFile(const QByteArray &bytes)
{
    // replaceFileContents returns a description of the failure, empty on success. A failure is
    // only logged, because the caller already has a complete document.
    const QString failure = replaceFileContents(outputFileName, bytes);
    if (!failure.isEmpty()) {
        // The name comes from the caller: control characters must not forge log lines.
        const QString name = tesk::escapeLogText(outputFileName);
        qWarning("TeskPDF: couldn't replace '%s' with its optimized or linearized form, the file "
                 "keeps the document as first written (%s)",
                 qUtf8Printable(name), qUtf8Printable(failure));
    }
}

// Drops everything tied to the finished file, above all object numbers, which would point at wrong
// objects in the next one. Loaded fonts and imported pages survive, with only their per-document
// parts cleared.
void PdfEngine::resetDocument()
{
    encryptor.reset();
    // The output is told as well, so it does not carry the old encryptor into the next document.
    output.setEncryptor(nullptr);
    output.setFileId(QByteArray());
    linearize = false;
    optimize = false;

    pageMode.clear();
    pageLayout.clear();
    viewerPreferences.clear();
    hasViewerPreferences = false;
    extensionLevel = 0;
    pdfuaLevel.clear();
    outputIntentComponents = 0;
    // 0 stands for "not written yet in this document", as it does for formObjNum and
    // separationObjNum below.
    defaultRgbObjNum = 0;
    labColorSpaceObjNum = 0;
    outputIntents = CosObj();
    // Profile handles are object numbers of this document; the next one must not reuse them.
    profileCache.clear();
    profileComponents.clear();

    pageObjNums.clear();
    pageCounter = 0;
    // Back to the scope that begin_document demands.
    scopeStack = {ScopeObject};

    // Slots stay so that handles of the next document continue the numbering.
    for (auto &image : images)
        image.reset();
    for (auto &pattern : patternContents)
        pattern.reset();
    for (auto &font : fonts) {
        if (font)
            font->forgetDocument();
    }
    for (PdiPage &page : pdiPages)
        page.formObjNum = 0;
    pdiObjectMaps.clear();
    for (SpotColor &spot : spotColors)
        spot.separationObjNum = 0;
    // Unlike image slots, these lists are emptied, so gstate handles start again at 0:
    // create_gstate returns the index of the record it appends.
    gstates.clear();
    shadings.clear();
    shadingPatterns.clear();
    formObjNums.clear();

    roleMap.clear();
    currentItem = -1;
    markedContentOpen = false;
    pageParentLists.clear();
    structItems.clear();
    openItems.clear();
    rootKids.clear();
    structIds.clear();
    structParentObjects.clear();
    structImports.clear();
    placedFormParents.clear();
    warnedFormMarkedContent = false;
    warnedPlacedAgain = false;
    warnedAttributeClasses = false;
    userXmpPacket.clear();
    assets.clear();
    resetNavigation();
}

} // namespace teskpdf
