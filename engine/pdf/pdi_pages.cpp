// Imported PDF documents and pages: opening, page information, placing pages as form
// XObjects, and copying a source document's output intents.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/pdi_streams.h"
#include "engine/cos/stream_filters.h"
#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace teskpdf {

namespace {

// Resource key of a placed page in the XObject category (images use their handle + 65536).
constexpr int kPdiPageResourceBase = 262144;

// Ancestors followed for an inherited page attribute, as the reader does.
constexpr int kMaxInheritSteps = 63;

struct PageBoxName {
    const char *keyword;
    const char *key;
};

const PageBoxName pageBoxNames[] = {
    {"crop", "CropBox"}, {"media", "MediaBox"}, {"bleed", "BleedBox"}, {"trim", "TrimBox"}, {"art", "ArtBox"},
};

// The key's value in the page or its nearest ancestor, unresolved (so that a shared object
// keeps its reference); null when none has it.
CosObj inheritedEntry(PdiDocument &doc, const CosObj &node, const QByteArray &key)
{
    CosObj current = node;
    for (int i = 0; i < kMaxInheritSteps; ++i) {
        const CosObj dict = doc.resolve(current);
        if (dict.kind != CosObj::Dictionary)
            return CosObj();
        const auto it = dict.dictData->constFind(key);
        if (it != dict.dictData->constEnd())
            return *it;
        const auto parent = dict.dictData->constFind(QByteArray("Parent"));
        if (parent == dict.dictData->constEnd())
            return CosObj();
        current = *parent;
    }
    return CosObj();
}

// Coordinates beyond this cannot be written back as numbers other readers accept (integers
// past 64 bits), so a box holding one counts as no box.
constexpr double kMaxBoxCoordinate = 1e15;

// A box array of at least four entries, normalised to x1 <= x2 and y1 <= y2; nothing when the
// value is no such array or a coordinate is out of range.
std::optional<std::array<double, 4>> readBox(PdiDocument &doc, const CosObj &value)
{
    if (value.kind != CosObj::Array || value.arrayData->size() < 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = doc.resolve(value.arrayData->at(i)).toDouble();
        if (!(std::abs(v[i]) <= kMaxBoxCoordinate))
            return std::nullopt;
    }
    return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                 std::max(v[1], v[3])};
}

// The bytes of the page's one content stream as stored, when they are what an output written
// at `outputLevel` makes of the content: the stream carries FlateDecode alone and its document
// was declared deflated at that level. Nothing otherwise.
std::optional<QByteArray> storedDeflatedContent(PdiDocument &doc, const CosObj &contents, int declaredLevel,
                                                int outputLevel)
{
    if (declaredLevel <= 0 || declaredLevel != outputLevel || contents.kind != CosObj::Reference)
        return std::nullopt;
    const int objNum = int(contents.intValue);
    const CosObj dict = doc.object(objNum);
    if (dict.kind != CosObj::Dictionary || !doc.rawStreams.contains(objNum))
        return std::nullopt;
    for (auto it = dict.dictData->cbegin(); it != dict.dictData->cend(); ++it) {
        if (it.key() == "Length")
            continue;
        if (it.key() != "Filter" || it->kind != CosObj::Name || it->byteValue != "FlateDecode")
            return std::nullopt;
    }
    if (!dict.dictData->contains("Filter"))
        return std::nullopt;
    return doc.rawStreamData(objNum);
}

QString errorPolicyOption(const OptionList &options, const QString &engineDefault)
{
    return options.getKeyword(QStringLiteral("errorpolicy"), engineDefault, {});
}

} // namespace

// ---- Handles ----------------------------------------------------------------------------------

PdiDocument &PdfEngine::checkPdiDocument(int doc) const
{
    if (doc < 0 || size_t(doc) >= pdiDocuments.size() || !pdiDocuments[size_t(doc)])
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid PDI document handle %1").arg(doc));
    return *pdiDocuments[size_t(doc)];
}

PdiPage &PdfEngine::checkPdiPage(int page)
{
    if (page < 0 || page >= pdiPages.size() || !pdiPages[page].open)
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid PDI page handle %1").arg(page));
    return pdiPages[page];
}

int PdfEngine::open_pdi_document(const QString &fileName, const QString &optionText,
                                 std::shared_ptr<const MappedFile> mapping)
{
    const OptionList options(optionText);
    const QString policy = errorPolicyOption(options, errorPolicy);
    options.hasOption(QStringLiteral("infomode"));
    options.hasOption(QStringLiteral("shrug"));
    try {
        const QByteArray bytes = readFile(fileName, "open_pdi_document");
        if (!looksLikePdf(bytes) && policy != QLatin1String("exception")) {
            lastError.code = PdfErrImportedPdf;
            lastError.message = QStringLiteral("File '%1' is not a PDF document").arg(fileName);
            lastError.apiName = QStringLiteral("open_pdi_document");
            return -1;
        }
        const QString password = options.getString(QStringLiteral("password"));
        const bool fromMapping = mapping && bytes.constData() == mapping->data() && bytes.size() == mapping->size();
        std::shared_ptr<PdiDocument> document = fromMapping
                                                    ? PdiDocument::open(std::move(mapping), fileName, password, false)
                                                    : PdiDocument::open(bytes, fileName, password, false);
        // A document opened here is walked whole at once, as the handle's users expect: its
        // page count known and a damaged page tree met under this call's error policy.
        document->pageCount();
        pdiDocuments.push_back(std::move(document));
        return int(pdiDocuments.size() - 1);
    } catch (const PdfException &error) {
        if (policy == QLatin1String("exception"))
            throw;
        setLastError("open_pdi_document", error);
        return -1;
    }
}

int PdfEngine::share_pdi_document(PdiDocument &document)
{
    // Owned by no one here: the handle only points at the caller's document.
    pdiDocuments.push_back(std::shared_ptr<PdiDocument>(std::shared_ptr<PdiDocument>(), &document));
    return int(pdiDocuments.size() - 1);
}

void PdfEngine::close_pdi_document(int doc)
{
    checkPdiDocument(doc);
    pdiDocuments[size_t(doc)].reset();
    pdiObjectMaps.remove(doc);
    pdiContentLevels.remove(doc);
}

void PdfEngine::setPdiContentLevel(int doc, int level)
{
    checkPdiDocument(doc);
    pdiContentLevels.insert(doc, level);
}

int PdfEngine::open_pdi_page(int doc, int pageNumber, const QString &optionText)
{
    const OptionList options(optionText);
    const QString policy = errorPolicyOption(options, errorPolicy);
    PdiDocument &document = checkPdiDocument(doc);
    options.hasOption(QStringLiteral("cloneboxes"));
    const bool useTags = options.getBool(QStringLiteral("usetags"), false);
    try {
        PdiPage record;
        record.documentHandle = doc;
        record.pageNumber = pageNumber;
        record.pageRef = document.page(pageNumber);
        record.open = true;
        record.useTags = useTags;

        QStringList keywords;
        for (const PageBoxName &entry : pageBoxNames)
            keywords.append(QLatin1String(entry.keyword));
        const QString useBox = options.getKeyword(QStringLiteral("pdiusebox"), QStringLiteral("crop"), keywords);
        QByteArray boxKey = "CropBox";
        for (const PageBoxName &entry : pageBoxNames) {
            if (useBox == QLatin1String(entry.keyword))
                boxKey = entry.key;
        }
        CosObj boxValue = document.inheritedAttr(record.pageRef, boxKey);
        if (boxValue.kind != CosObj::Array)
            boxValue = document.inheritedAttr(record.pageRef, "CropBox");
        if (boxValue.kind != CosObj::Array)
            boxValue = document.inheritedAttr(record.pageRef, "MediaBox");
        const auto box = readBox(document, boxValue);
        if (!box)
            throwPdfException(PdfErrImportedPdf, QStringLiteral("Page %1 has no valid page box").arg(pageNumber));
        std::copy(box->begin(), box->end(), record.box);

        // toInteger truncates a Real toward zero and clamps, so the remainder cannot overflow.
        const qint64 rotate = document.inheritedAttr(record.pageRef, "Rotate").toInteger();
        record.rotate = int(((rotate % 360) + 360) % 360);

        pdiPages.append(record);
        return int(pdiPages.size() - 1);
    } catch (const PdfException &error) {
        if (policy == QLatin1String("exception"))
            throw;
        setLastError("open_pdi_page", error);
        return -1;
    }
}

void PdfEngine::close_pdi_page(int page)
{
    checkPdiPage(page).open = false;
}

double PdfEngine::info_pdi_page(int page, const QString &keyword, const QString &optionText)
{
    // No option is read, so every option given is reported as not evaluated.
    const OptionList options(optionText);
    const PdiPage &record = checkPdiPage(page);
    const bool turned = record.rotate == 90 || record.rotate == 270;
    const double width = record.box[2] - record.box[0];
    const double height = record.box[3] - record.box[1];
    if (keyword == QLatin1String("width"))
        return turned ? height : width;
    if (keyword == QLatin1String("height"))
        return turned ? width : height;
    if (keyword == QLatin1String("rotate"))
        return record.rotate;
    if (keyword == QLatin1String("pagenumber"))
        return record.pageNumber;
    if (keyword == QLatin1String("xid"))
        return record.formObjNum;
    throwPdfException(PdfErrUnknownKeyword, QStringLiteral("Unknown keyword '%1' in info_pdi_page()").arg(keyword));
}

// ---- Placing pages ----------------------------------------------------------------------------

void PdfEngine::fit_pdi_page(int page, double x, double y, const QString &optionText)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "fit_pdi_page");
    checkPdiPage(page);
    OptionList options(optionText);
    const TagScope tagScope(*this, options, true);

    // Structure of a page opened with usetags, placed on a page of a tagged document: taken
    // over at the first placement, tied to the form by its StructParents key.
    int structParents = -1;
    bool linkStructure = false;
    if (pdiPages[page].useTags && tagged && pageContentOpen()) {
        const PdiPage &source = pdiPages[page];
        const auto imported = structImports.constFind(source.documentHandle);
        const bool placedAlready = source.formObjNum != 0
                                   || (imported != structImports.constEnd()
                                       && imported->placedPages.contains(int(source.pageRef.intValue)));
        if (placedAlready) {
            if (!warnedPlacedAgain) {
                warnedPlacedAgain = true;
                qWarning("TeskPDF: fit_pdi_page with usetags: page %d is placed again, its structure is taken over "
                         "only once",
                         source.pageNumber);
            }
        } else if (importPdiStructure(source.documentHandle)
                   && structImports.value(source.documentHandle).pageMcrs.contains(int(source.pageRef.intValue))) {
            structParents = kPlacedStructKeyBase + int(placedFormParents.size());
            linkStructure = true;
        }
    }
    const int formObjNum = writePdiPageForm(pdiPages[page], structParents);
    // The key is taken once the form carries it, even if this placement fails later.
    if (linkStructure)
        placedFormParents.append(QList<int>());
    const PdiPage record = pdiPages[page];

    const double x1 = record.box[0];
    const double y1 = record.box[1];
    const double boxW = record.box[2] - x1;
    const double boxH = record.box[3] - y1;
    const bool turned = record.rotate == 90 || record.rotate == 270;
    const double w = turned ? boxH : boxW;
    const double h = turned ? boxW : boxH;

    const bool cloneBoxes = options.getBool(QStringLiteral("cloneboxes"), false);
    const bool adjustPage = !cloneBoxes && options.getBool(QStringLiteral("adjustpage"), false);
    PdiDocument &document = checkPdiDocument(record.documentHandle);

    double px = x;
    double py = y;
    double mx = x1;
    double my = y1;
    double mw = w;
    double mh = h;
    const bool cloneUnrotated = cloneBoxes && record.rotate == 0;
    if (cloneUnrotated) {
        const CosObj mediaValue = document.inheritedAttr(record.pageRef, "MediaBox");
        if (const auto media = readBox(document, mediaValue)) {
            mx = (*media)[0];
            my = (*media)[1];
            mw = (*media)[2] - mx;
            mh = (*media)[3] - my;
            px = x + x1 - mx;
            py = y + y1 - my;
        }
    }

    const FitResult placement = parseFitOptions(options, px, py, w, h);

    PdfContent &content = currentContent();
    if ((cloneBoxes || adjustPage) && currentScope() == ScopePage) {
        content.pageEntries.remove("MediaBox");
        if (cloneUnrotated) {
            content.width = x + mw;
            content.height = y + mh;
            for (const char *key : {"CropBox", "BleedBox", "TrimBox", "ArtBox"}) {
                const auto box = readBox(document, document.inheritedAttr(record.pageRef, key));
                if (box) {
                    content.pageEntries.insert(
                        key, rectObj((*box)[0] - mx + x, (*box)[1] - my + y, (*box)[2] - mx + x, (*box)[3] - my + y));
                } else {
                    content.pageEntries.remove(key);
                }
            }
        } else {
            content.width = placement.fittedWidth + x;
            content.height = placement.fittedHeight + y;
        }
    }

    const QByteArray name = content.resourceName("XObject", kPdiPageResourceBase + page, CosObj::makeRef(formObjNum),
                                                 "P");

    // The placed form stands outside every marked-content sequence of the page.
    const bool resumeSequence = linkStructure && markedContentOpen;
    if (resumeSequence)
        closeMarkedContent();
    content.writeOp("q");
    content.applyPlacement(placement);
    const double sx = w > 0 ? placement.fittedWidth / w : 1.0;
    const double sy = h > 0 ? placement.fittedHeight / h : 1.0;
    content.writeOp({sx, 0, 0, sy, 0, 0}, "cm");
    switch (record.rotate) {
    case 90: content.writeOp({0, -1, 1, 0, 0, boxW}, "cm"); break;
    case 180: content.writeOp({-1, 0, 0, -1, boxW, boxH}, "cm"); break;
    case 270: content.writeOp({0, 1, -1, 0, boxH, 0}, "cm"); break;
    default: break;
    }
    content.writeOp({1, 0, 0, 1, -x1, -y1}, "cm");
    content.writeOp("/" + name + " Do");
    content.writeOp("Q");
    if (resumeSequence && currentItem >= 0)
        beginMarkedContent(currentItem);
    if (linkStructure)
        linkPlacedStructure(record, formObjNum);
}

int PdfEngine::writePdiPageForm(PdiPage &page, int structParents)
{
    if (page.formObjNum != 0)
        return page.formObjNum;
    PdiDocument &document = checkPdiDocument(page.documentHandle);
    const CosObj pageDict = document.resolve(page.pageRef);

    // Colour conversion of the content and the resources belongs to the converter's colour
    // code, installed in the target; without it the page keeps its colours and only the
    // conformance rules below apply.
    const bool conversionOn = colorTarget && colorTarget->hasConversion();

    // Content: the streams of a Contents array each followed by a line feed, or the one stream;
    // each stream decoded once and the joined size bounded. A stream already deflated as the
    // output would deflate it is taken as it is.
    const CosObj contents = pageDict.dictValue("Contents");
    std::optional<QByteArray> stored;
    if (!conversionOn)
        stored = storedDeflatedContent(document, contents, pdiContentLevels.value(page.documentHandle),
                                       output.compressionLevel());
    QByteArray content = stored ? std::move(*stored) : joinedPageContents(document, contents, page.pageNumber);

    PdiObjectMap &map = pdiObjectMaps[page.documentHandle];
    const CosObj resources = inheritedEntry(document, page.pageRef, "Resources");
    const bool transparencyForbidden = !conversionOn
                                       && (pdfaLevel.startsWith(QLatin1String("PDF/A-1"))
                                           || (pdfxLevel.startsWith(QLatin1String("PDF/X-"))
                                               && !pdfxLevel.startsWith(QLatin1String("PDF/X-4"))
                                               && !pdfxLevel.startsWith(QLatin1String("PDF/X-5"))));
    CosDict defaults;
    if (!pdfaLevel.isEmpty() && outputIntents.kind != CosObj::Null && outputIntentComponents != 3
        && defaultRgbObjNum > 0) {
        defaults.insert("DefaultRGB", CosObj::makeRef(defaultRgbObjNum));
    }
    const CosDict *additions = defaults.isEmpty() ? nullptr : &defaults;

    int droppedGroups = 0;
    CosObj formResources;
    if (conversionOn) {
        content = colorTarget->convertContentStream(document, resources, content, map, output, *colorTarget);
        const CosObj resolvedResources = document.resolve(resources);
        formResources = resolvedResources.kind == CosObj::Dictionary ? colorTarget->convertPdfObject(
                            document, resolvedResources, map, output, *colorTarget, resolvedResources)
                                                                     : CosObj(CosDict());
    } else if (document.resolve(resources).kind == CosObj::Dictionary) {
        // Resources of their own, met first here, are not kept parsed once written: the map
        // finds them if another page shares them.
        const bool firstMet = resources.kind == CosObj::Reference && !map.contains(int(resources.intValue));
        formResources = importResources(resources, document, map, output,
                                        transparencyForbidden ? &droppedGroups : nullptr, additions);
        if (firstMet)
            document.releaseFileObject(int(resources.intValue));
    } else if (additions) {
        formResources = importResources(CosObj(), document, map, output, nullptr, additions);
    } else {
        formResources = CosObj(CosDict());
    }

    CosDict form;
    form.insert("Type", CosObj::fromName("XObject"));
    form.insert("Subtype", CosObj::fromName("Form"));
    form.insert("BBox", rectObj(page.box[0], page.box[1], page.box[2], page.box[3]));
    form.insert("Resources", formResources);

    const CosObj group = pageDict.dictValue("Group");
    if (document.resolve(group).kind == CosObj::Dictionary) {
        if (conversionOn && colorTarget->dropTransparencyGroups)
            ++colorTarget->droppedGroups;
        else if (transparencyForbidden)
            ++droppedGroups;
        else
            form.insert("Group", importObject(group, document, map, output, nullptr, nullptr));
    }
    if (droppedGroups > 0 && colorTarget)
        colorTarget->droppedGroups += droppedGroups;
    if (structParents >= 0)
        form.insert("StructParents", CosObj(structParents));

    if (stored)
        form.insert("Filter", CosObj::fromName("FlateDecode"));
    page.formObjNum = output.writeStreamObj(std::move(form), std::move(content), !stored);
    // What the page's streams held is written now; a document imported page by page would
    // otherwise keep the bytes of every stream it met, and the objects of every page, until it
    // is closed.
    document.releasePageObjects();
    return page.formObjNum;
}

// ---- process_pdi ------------------------------------------------------------------------------

int PdfEngine::process_pdi(int doc, int /*page*/, const QString &optionText)
{
    const OptionList options(optionText);
    PdiDocument &document = checkPdiDocument(doc);
    const QString action = options.getString(QStringLiteral("action"));
    if (action != QLatin1String("copyoutputintent")) {
        throwPdfException(PdfErrUnsupported, QStringLiteral("process_pdi(): action '%1' is not supported").arg(action));
    }
    const CosObj root = document.resolve(document.trailer.value("Root"));
    if (root.kind != CosObj::Dictionary)
        return -1;
    const CosObj intents = document.resolve(root.dictValue("OutputIntents"));
    if (intents.kind != CosObj::Array || intents.arrayData->isEmpty())
        return -1;

    // Outside a document the writer would refuse the copy only after the object map had
    // recorded numbers of no output, which the next document would hand out again.
    if (currentScope() == ScopeObject)
        throwPdfException(PdfErrMissing, QStringLiteral("No output target open"));
    outputIntents = importObject(intents, document, pdiObjectMaps[doc], output, nullptr, nullptr);

    // The component count only tunes the colour code; a profile that cannot be read leaves
    // the copy in place and the count as it was.
    try {
        int components = 0;
        const CosObj first = document.resolve(intents.arrayData->first());
        const CosObj profile = first.dictValue("DestOutputProfile");
        if (first.kind == CosObj::Dictionary && profile.kind == CosObj::Reference) {
            const QByteArray data = document.streamData(int(profile.intValue));
            if (data.size() >= 20) {
                const QByteArray signature = data.mid(16, 4);
                if (signature == "CMYK")
                    components = 4;
                else if (signature == "GRAY")
                    components = 1;
                else if (signature == "RGB ")
                    components = 3;
            }
        }
        setOutputIntentComponents(components);
    } catch (...) {
    }
    return 1;
}

} // namespace teskpdf
