// Pages: begin_page_ext opens one, end_page_ext writes its content stream and dictionary.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"

#include <QLocale>

#include <cmath>

namespace teskpdf {

namespace {

// A named page size in points. The names are lower case because getPageDimension lowers the option
// text before comparing.
struct PageFormat {
    const char *name;
    double width;
    double height;
};

// The entries are upright except ledger, which is the 11x17 sheet lying on its side.
const PageFormat pageFormats[] = {
    {"a0", 2380, 3368},   {"a1", 1684, 2380},   {"a2", 1190, 1684},    {"a3", 842, 1190},
    {"a4", 595, 842},     {"a5", 421, 595},     {"a6", 297, 421},      {"b5", 501, 709},
    {"letter", 612, 792}, {"legal", 612, 1008}, {"ledger", 1224, 792}, {"11x17", 792, 1224},
};

// The tab order of begin_page_ext and end_page_ext as the page's Tabs name ("none" for none).
QByteArray readTabOrder(OptionList &options, const QString &pdfuaLevel)
{
    const QString value = options.getKeyword(
        QStringLiteral("taborder"), QStringLiteral("none"),
        {QStringLiteral("column"), QStringLiteral("row"), QStringLiteral("structure"), QStringLiteral("none")});
    // Under PDF/UA-1 a given taborder other than structure is an error, including an explicit
    // none. Both callers come here only when the option is present.
    if (pdfuaLevel.startsWith(QLatin1String("PDF/UA-1")) && value != QLatin1String("structure")) {
        throwPdfException(PdfErrConformance,
                          QStringLiteral("%1 requires taborder=structure (got '%2')").arg(pdfuaLevel, value));
    }
    if (value == QLatin1String("column"))
        return "C";
    if (value == QLatin1String("row"))
        return "R";
    if (value == QLatin1String("structure"))
        return "S";
    // Returned as a word and not as an empty name, so that none at end_page_ext can override an
    // order chosen at begin_page_ext. writePage treats it like an empty order and writes no Tabs
    // entry.
    return "none";
}

} // namespace

// Accepts a number or a format name with a side, in any letter case: "a4.width" gives 595 and
// "A4.Height" 842. The side belongs to the value and not to the key, so width=a4.height with
// height=a4.width makes a landscape page.
double getPageDimension(OptionList &options, const QString &key, double defaultValue)
{
    if (!options.hasOption(key))
        return defaultValue;
    const QString value = options.getRawString(key, QString()).trimmed().toLower();
    // A decimal number also has a dot: "595.5" splits into "595" and "5", matches no format and
    // goes on to getFloat. A text starting with the dot skips the table at once.
    const qsizetype dot = value.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString format = value.left(dot);
        const QString suffix = value.mid(dot + 1);
        for (const PageFormat &entry : pageFormats) {
            if (format == QLatin1String(entry.name)) {
                if (suffix == QLatin1String("width"))
                    return entry.width;
                if (suffix == QLatin1String("height"))
                    return entry.height;
            }
        }
    }
    return options.getFloat(key, defaultValue);
}

// Collects the page's settings in a PdfContent and makes it the current content; nothing of the
// page dictionary is written until end_page_ext. The engine's lists change only at the end, so a
// bad option leaves the document as it was.
void PdfEngine::begin_page_ext(double width, double height, const QString &optionText)
{
    checkScope({ScopeDocument}, "begin_page_ext");
    OptionList options(optionText);
    width = getPageDimension(options, QStringLiteral("width"), width);
    height = getPageDimension(options, QStringLiteral("height"), height);
    // Both sizes zero select a4. A single zero is an error, and the negated comparisons that
    // follow also catch NaN, which a plain width <= 0 would let through.
    if (width == 0 && height == 0) {
        width = 595;
        height = 842;
    } else if (!(width > 0) || !(height > 0) || std::isinf(width) || std::isinf(height)) {
        // An infinite size would be written as 0 (numbers that are not finite print as 0).
        throwPdfException(PdfErrOptionContext, QStringLiteral("Illegal page size %1 x %2")
                                                   .arg(QString::number(width, 'g', QLocale::FloatingPointShortest),
                                                        QString::number(height, 'g', QLocale::FloatingPointShortest)));
    }

    auto page = std::make_unique<PdfContent>();
    // A large page is deflated as it is written, at the level its content stream is written at,
    // on a thread of its own when the writer deflates its streams aside.
    page->deflateLevel = output.contentCompressionLevel();
    page->deflateAside = output.deflatedAside();
    page->kind = 0;
    page->width = width;
    page->height = height;
    if (options.hasOption(QStringLiteral("taborder")))
        page->tabOrder = readTabOrder(options, pdfuaLevel);

    // Everything that can fail is read before the object number is reserved.
    static const struct {
        const char *option;
        const char *entry;
    } boxes[] = {
        {"artbox", "ArtBox"},   {"bleedbox", "BleedBox"}, {"cropbox", "CropBox"},
        {"trimbox", "TrimBox"}, {"mediabox", "MediaBox"},
    };
    for (const auto &box : boxes) {
        if (!options.hasOption(QLatin1String(box.option)))
            continue;
        // Only a list of exactly four numbers sets the box. A MediaBox given here takes precedence
        // over width and height when writePage builds the dictionary.
        const QList<double> n = options.getNumberList(QLatin1String(box.option), {});
        if (n.size() == 4)
            page->pageEntries.insert(box.entry, rectObj(n[0], n[1], n[2], n[3]));
    }
    if (options.hasOption(QStringLiteral("rotate")))
        page->pageEntries.insert("Rotate", CosObj(qint64(options.getInt(QStringLiteral("rotate"), 0))));
    if (options.hasOption(QStringLiteral("transparencygroup"))) {
        OptionList group = options.getOptionList(QStringLiteral("transparencygroup"));
        const QString space = group.getString(QStringLiteral("colorspace"), QStringLiteral("none")).toLower();
        const bool isolated = group.getBool(QStringLiteral("isolated"), false);
        const bool knockout = group.getBool(QStringLiteral("knockout"), false);
        QMap<QByteArray, CosObj> dict;
        dict.insert("S", CosObj::fromName("Transparency"));
        // srgb is written as plain DeviceRGB. With none, or a name not listed here, the group gets
        // no CS entry.
        if (space == QLatin1String("devicergb") || space == QLatin1String("srgb"))
            dict.insert("CS", CosObj::fromName("DeviceRGB"));
        else if (space == QLatin1String("devicecmyk"))
            dict.insert("CS", CosObj::fromName("DeviceCMYK"));
        else if (space == QLatin1String("devicegray"))
            dict.insert("CS", CosObj::fromName("DeviceGray"));
        if (isolated)
            dict.insert("I", CosObj(true));
        if (knockout)
            dict.insert("K", CosObj(true));
        // PDF/A-1 forbids transparency groups, so the entry is left out there, though its options
        // have been read and checked like any others.
        if (!pdfaLevel.startsWith(QLatin1String("PDF/A-1")))
            page->pageEntries.insert("Group", CosObj(dict));
    }
    static const struct {
        const char *option;
        const char *name;
    } defaultSpaces[] = {
        {"defaultgray", "DefaultGray"},
        {"defaultrgb", "DefaultRGB"},
        {"defaultcmyk", "DefaultCMYK"},
    };
    for (const auto &space : defaultSpaces) {
        // The option value is used directly as an object number; -1 stands for an absent option.
        // Readers use these reserved names in place of the matching device colour spaces on the
        // page.
        const int objNum = options.getInt(QLatin1String(space.option), -1);
        if (objNum > 0)
            page->resources["ColorSpace"].insert(space.name, CosObj::makeRef(objNum));
    }
    const CosObj af = associatedFiles(options, "begin_page_ext");
    if (af.kind != CosObj::Null)
        page->pageEntries.insert("AF", af);

    // A number reserved earlier for this page (destinations written before it existed).
    const int pageNumber = int(pageObjNums.size()) + 1;
    // The reservation is looked up by the page number counted from 1. Using it makes earlier
    // references point to this page, and erasing it keeps the number from being handed out twice.
    const auto reserved = pendingPageObjects.constFind(pageNumber);
    if (reserved != pendingPageObjects.cend()) {
        page->pageObjNum = reserved.value();
        pendingPageObjects.erase(reserved);
    } else {
        page->pageObjNum = output.newObjNum();
    }
    // Document parts hold page indexes counted from 0, hence the subtraction: the first page is
    // stored as 0.
    if (!openDocumentParts.isEmpty())
        documentParts[openDocumentParts.last()].pages.append(pageNumber - 1);
    // The content and the scope are pushed together and end_page_ext removes both, so the two
    // stacks have to stay in step.
    openContents.push_back(std::move(page));
    scopeStack.append(ScopePage);
    ++pageCounter;
    // The number is read back from the stack because the local pointer is empty after the move.
    // The entry lands at index pageNumber - 1, the one just recorded in the document part.
    pageObjNums.append(openContents.back()->pageObjNum);
}

// Closes the page and leaves page scope before anything is written. If writing fails, the document
// is therefore back in document scope and another page can be begun; the error still reaches the
// caller.
void PdfEngine::end_page_ext(const QString &optionText)
{
    checkScope({ScopePage}, "end_page_ext");
    // Marked content left open is ended while the page is still on openContents, so its closing
    // operators are part of the stream written below.
    closeMarkedContent();
    std::unique_ptr<PdfContent> page = std::move(openContents.back());
    openContents.pop_back();
    scopeStack.removeLast();
    try {
        writePage(*page, optionText);
    } catch (const PdfException &) {
        // The page is dropped: the page tree must not refer to a dictionary that was never
        // written, and its reserved number gets a null object so the file stays consistent.
        // Its index will name the next page, so the structure and the open document part
        // forget what they recorded there.
        const qsizetype droppedIndex = pageObjNums.lastIndexOf(page->pageObjNum);
        forgetPageStructure(int(droppedIndex), page->mcidItems);
        if (!openDocumentParts.isEmpty())
            documentParts[openDocumentParts.last()].pages.removeAll(int(droppedIndex));
        pageObjNums.removeAt(droppedIndex);
        try {
            output.writeObj(CosObj(), page->pageObjNum);
        } catch (const PdfException &) {
            // The output itself failed; the first error is the one to report.
        }
        // The inner handler has finished by now, so this rethrows the error of writePage and not
        // one from writing the null object.
        throw;
    }
}

// Writes the content stream and resources first and the page dictionary last, when all the
// references it needs are known. It may throw at any step, and end_page_ext then undoes the page's
// bookkeeping. Options given here replace the values from begin_page_ext.
void PdfEngine::writePage(PdfContent &page, const QString &optionText)
{
    OptionList options(optionText);
    const CosObj af = associatedFiles(options, "end_page_ext");
    if (af.kind != CosObj::Null)
        page.pageEntries.insert("AF", af);
    if (options.hasOption(QStringLiteral("taborder")))
        page.tabOrder = readTabOrder(options, pdfuaLevel);
    if (options.hasOption(QStringLiteral("rotate")))
        page.pageEntries.insert("Rotate", CosObj(qint64(options.getInt(QStringLiteral("rotate"), 0))));

    if (tagged) {
        // The page being written is the last one begun, so the search from the end is immediate.
        const int pageIndex = int(pageObjNums.lastIndexOf(page.pageObjNum));
        // pageParentLists runs parallel to pageObjNums. With three pages begun and two lists
        // present, one empty list is added so that index 2 exists.
        while (pageParentLists.size() < pageObjNums.size())
            pageParentLists.append(QList<int>());
        if (pageIndex >= 0) {
            // The page index serves as the StructParents key, so it must be the position of the
            // page's list here. A page without marked content gets an empty list and no key.
            pageParentLists[pageIndex] = page.mcidItems;
            if (!page.mcidItems.isEmpty())
                page.pageEntries.insert("StructParents", CosObj(qint64(pageIndex)));
        }
    }

    bool isDeflated = false;
    QByteArray content = page.takeContent(&isDeflated);
    int contentsObjNum = 0;
    // Content that was deflated while the page grew needs its filter named here; otherwise readers
    // would take the compressed bytes for operators.
    if (isDeflated) {
        CosDict streamDict;
        streamDict.insert("Filter", CosObj::fromName("FlateDecode"));
        contentsObjNum = output.writeStreamObj(std::move(streamDict), std::move(content), false);
    } else {
        contentsObjNum = output.writeContentStreamObj(std::move(content));
    }

    // Type and Parent are inserted over the copied entries, whereas a MediaBox from the options is
    // kept and the page size serves only as a fallback.
    QMap<QByteArray, CosObj> dict = page.pageEntries;
    dict.insert("Type", CosObj::fromName("Page"));
    dict.insert("Parent", CosObj::makeRef(pagesObjNum));
    if (!dict.contains("MediaBox"))
        dict.insert("MediaBox", rectObj(0, 0, page.width, page.height));
    // PDF/X requires a TrimBox or an ArtBox. The fallback is the CropBox, then the MediaBox, so
    // this has to come after the MediaBox is in place.
    if (!pdfxLevel.isEmpty() && !dict.contains("TrimBox") && !dict.contains("ArtBox"))
        dict.insert("TrimBox", dict.value("CropBox", dict.value("MediaBox")));
    dict.insert("Contents", CosObj::makeRef(contentsObjNum));

    CosObj resources = writePageResources(page);
    if (defaultRgbObjNum > 0) {
        // The existing colour spaces are copied and extended, so that the named ones used by the
        // content survive. A DefaultRGB set through the defaultrgb option is replaced by the
        // engine's own.
        QMap<QByteArray, CosObj> colorSpaces;
        const CosObj existing = resources.dictValue("ColorSpace");
        if (existing.kind == CosObj::Dictionary)
            colorSpaces = *existing.dictData;
        colorSpaces.insert("DefaultRGB", CosObj::makeRef(defaultRgbObjNum));
        QMap<QByteArray, CosObj> resourceDict = *resources.dictData;
        resourceDict.insert("ColorSpace", CosObj(colorSpaces));
        resources = CosObj(resourceDict);
    }
    // The separate object is written only after DefaultRGB has been added, as later changes would
    // no longer reach it.
    if (pageResourcesApart)
        resources = CosObj::makeRef(output.writeObj(resources));
    dict.insert("Resources", resources);

    // The Tabs entry came with PDF 1.5; for an older version the order is dropped with a warning
    // and the page is still written.
    if (!page.tabOrder.isEmpty() && page.tabOrder != "none") {
        if (output.version().toDouble() >= 1.5)
            dict.insert("Tabs", CosObj::fromName(page.tabOrder));
        else
            qWarning("TeskPDF: taborder requires PDF 1.5, ignored");
    }
    // Uses the number reserved in begin_page_ext, which the page tree and earlier destinations may
    // already refer to.
    output.writeObj(CosObj(dict), page.pageObjNum);
}

} // namespace teskpdf
