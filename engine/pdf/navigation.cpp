// Document-level navigation written by end_document: destinations and deferred objects, the
// outline, the Dests name tree, optional-content order, the AcroForm, document parts, embedded
// files and portfolio folders. No call of the engine fills their lists; with empty lists each
// writer writes nothing and leaves the Catalog unchanged.
//
// Object numbers of document-level objects are reserved before the objects are written, so
// that forward references can be written first. None of these writers raises an error of its
// own; failures of the output pass through.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/resources/pdf_font.h"
#include "engine/structure/optimizer.h"

#include <QSet>

#include <algorithm>
#include <functional>

namespace teskpdf {

namespace {

// Deepest nesting of child layers written into the layer panel order; deeper layers are left
// out (a parent chain as long as the layer list would otherwise recurse that deep).
constexpr int maxLayerDepth = 256;

// Enters `key` = reference to objNum into the Catalog's Names dictionary, keeping the entries
// it already has.
void addNameTree(QMap<QByteArray, CosObj> &catalog, const QByteArray &key, int objNum)
{
    // The dictionary is copied, extended and put back, so a second tree such as EmbeddedFiles
    // joins Dests instead of replacing it.
    CosDict names;
    const CosObj existing = catalog.value("Names");
    if (existing.kind == CosObj::Dictionary && existing.dictData)
        names = *existing.dictData;
    names.insert(key, CosObj::makeRef(objNum));
    catalog.insert("Names", CosObj(names));
}

// A name-tree leaf holding nothing but "Names".
CosObj nameTreeLeaf(const CosArray &pairs)
{
    CosDict leaf;
    leaf.insert("Names", CosObj(pairs));
    return CosObj(leaf);
}

// A copy of a dictionary value with one entry set; the value passed in is not changed.
CosObj withEntry(const CosObj &dict, const QByteArray &key, const CosObj &value)
{
    // The data pointer is dereferenced unchecked, so callers must first make sure that the value
    // is a dictionary with data.
    CosDict entries = *dict.dictData;
    entries.insert(key, value);
    return CosObj(entries);
}

} // namespace

// ---- Destinations -----------------------------------------------------------------------

int PdfEngine::findStructElemForPage(int pageIndex)
{
    // Takes a zero-based page index and returns an index into structItems, or -1 when nothing
    // suits. Marked content directly on the page is searched first; content in placed pages' forms
    // counts only when that search finds nothing. Artifacts are passed over in both.
    if (pageIndex < 0)
        return -1;
    const int itemCount = int(structItems.size());
    // The elements with marked content on the page: one that begins there wins, else the
    // first one met.
    if (pageIndex < pageParentLists.size()) {
        int first = -1;
        for (int index : pageParentLists.at(pageIndex)) {
            if (index < 0 || index >= itemCount || structItems.at(index).isArtifact)
                continue;
            const StructItem &item = structItems.at(index);
            if (!item.mcids.isEmpty() && item.mcids.first().pageIndex == pageIndex)
                return index;
            if (first < 0)
                first = index;
        }
        if (first >= 0)
            return first;
    }

    // Marked content inside placed pages' forms: the first element whose lowest such page is
    // this one, else the first with such content on it. The answers of all pages come from
    // one walk over the elements.
    if (!streamElems.built) {
        // Elements are visited in ascending order and an existing entry is never overwritten, so
        // the lowest index wins in both tables. If element 4 has such content on pages 2 and 3 and
        // element 5 on page 3 only, page 3 has 4 in "any" but 5 in "exact", and the lookup below
        // answers 5.
        for (int index = 0; index < itemCount; ++index) {
            const StructItem &item = structItems.at(index);
            if (item.isArtifact)
                continue;
            int lowest = -1;
            for (const McrEntry &mcr : item.streamMcrs) {
                if (mcr.pageIndex < 0 || mcr.streamObjNum < 1)
                    continue;
                if (!streamElems.any.contains(mcr.pageIndex))
                    streamElems.any.insert(mcr.pageIndex, index);
                if (lowest < 0 || mcr.pageIndex < lowest)
                    lowest = mcr.pageIndex;
            }
            if (lowest >= 0 && !streamElems.exact.contains(lowest))
                streamElems.exact.insert(lowest, index);
        }
        // From here on the tables answer for all pages without looking at the items again. They go
        // stale when items are added, which is why writeDestinations starts by emptying them.
        streamElems.built = true;
    }
    return streamElems.exact.value(pageIndex, streamElems.any.value(pageIndex, -1));
}

// Builds the structure counterpart of a page destination. The page number is one-based here,
// unlike in findStructElemForPage. A null result means that there is none, and callers then leave
// out the SD entry.
CosObj PdfEngine::writeDestination(const CosObj &destination, int page)
{
    const int element = findStructElemForPage(page - 1);
    if (element < 0 || destination.kind != CosObj::Array || !destination.arrayData
        || destination.arrayData->isEmpty()) {
        // One warning per document is enough, as an untagged document would otherwise repeat it
        // for each destination. The flag is cleared in resetNavigation.
        if (!noStructElemWarned) {
            qWarning("TeskPDF: page %d has no structure element, the destination gets no structure "
                     "destination",
                     page);
            noStructElemWarned = true;
        }
        return CosObj();
    }
    // The tree writer numbers only elements without a number, so the element is written
    // under this one.
    StructItem &item = structItems[element];
    if (item.objNum == 0)
        item.objNum = output.newObjNum();
    CosArray structDest;
    structDest.reserve(destination.arrayData->size());
    structDest.append(CosObj::makeRef(item.objNum));
    // Entry 0 is the page reference, which the element has just replaced; the rest, the view type
    // and its numbers, is kept. A destination [page /XYZ 0 700 null] becomes [element /XYZ 0 700
    // null].
    for (qsizetype i = 1; i < destination.arrayData->size(); ++i)
        structDest.append(destination.arrayData->at(i));
    return CosObj(structDest);
}

// Settles destinations that point at pages which were never created, then writes the deferred
// objects. It has to run before the outline and the named destinations are written, because it
// corrects the references stored in their lists. The page count must be final by then.
void PdfEngine::writeDestinations()
{
    // A document whose end failed earlier may have gained pages and items since.
    streamElems = {};
    const int pageCount = int(pageObjNums.size());
    QHash<int, int> renumber;
    QList<int> placeholders;
    if (!pendingPageObjects.isEmpty() && pageCount > 0) {
        // The keys are sorted so that the warnings come out in page order.
        QList<int> missing = pendingPageObjects.keys();
        std::sort(missing.begin(), missing.end());
        for (int page : std::as_const(missing)) {
            qWarning("TeskPDF: destination page %d does not exist (the document has %d pages), "
                     "using page %d",
                     page, pageCount, pageCount);
            const int reserved = pendingPageObjects.value(page);
            // References to the number reserved for the missing page are redirected to the last
            // page. With 5 pages and object 40 reserved for page 9, each reference to 40 in the
            // lists below becomes one to the object of page 5.
            renumber.insert(reserved, pageObjNums.last());
            placeholders.append(reserved);
        }
    }
    pendingPageObjects.clear();

    if (!renumber.isEmpty()) {
        for (OutlineItem &item : outlineItems) {
            if (item.destination.kind != CosObj::Null)
                item.destination = renumberRefs(item.destination, renumber);
        }
        for (NamedDestination &named : namedDestinations)
            named.destination = renumberRefs(named.destination, renumber);
    }

    for (const DeferredObject &deferred : std::as_const(deferredObjects)) {
        CosObj value = renumber.isEmpty() ? deferred.value : renumberRefs(deferred.value, renumber);
        const bool isDict = value.kind == CosObj::Dictionary && value.dictData;
        // The key is the page count plus the stored index, so it can't be known before the last
        // page exists. With 5 pages, index 2 gives StructParent 7.
        if (deferred.structParentIndex >= 0 && isDict)
            value = withEntry(value, "StructParent", CosObj(qint64(pageCount) + deferred.structParentIndex));
        // D is read after renumbering, and the page is limited to the last one in the same way, so
        // D and SD lead to the same page even if the one asked for is missing.
        if (deferred.destPage > 0 && isDict) {
            const CosObj sd = writeDestination(value.dictValue("D"), std::min(deferred.destPage, pageCount));
            if (sd.kind != CosObj::Null)
                value = withEntry(value, "SD", sd);
        }
        output.writeObj(value, deferred.objNum);
    }
    deferredObjects.clear();

    // A reference to a placeholder written before this point resolves to null.
    for (int reserved : std::as_const(placeholders))
        output.writeObj(CosObj(), reserved);
}

void PdfEngine::writeNamedDestinations(QMap<QByteArray, CosObj> &catalog)
{
    if (namedDestinations.isEmpty())
        return;
    const int pageCount = int(pageObjNums.size());
    // Keys in byte order; the first destination of a name wins.
    QMap<QByteArray, CosObj> entries;
    for (const NamedDestination &named : std::as_const(namedDestinations)) {
        // Names are compared in their encoded form, the bytes that end up in the file, because
        // that is what a reader searches for.
        const QByteArray key = textString(named.name).byteValue;
        if (entries.contains(key))
            continue;
        CosObj value = named.destination;
        if (named.page >= 1) {
            const CosObj sd = writeDestination(named.destination, std::min(named.page, pageCount));
            // A destination with a structure counterpart becomes a dictionary holding both;
            // without one the plain value is stored. A name tree allows either form.
            if (sd.kind != CosObj::Null) {
                CosDict withSd;
                withSd.insert("D", named.destination);
                withSd.insert("SD", sd);
                value = CosObj(withSd);
            }
        }
        entries.insert(key, value);
    }
    CosArray pairs;
    pairs.reserve(entries.size() * 2);
    // The map yields its keys in ascending order, which a name tree requires, as readers may
    // search it by bisection. The leaf is one flat array of alternating keys and values: two names
    // give [key1 value1 key2 value2].
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        pairs.append(CosObj(it.key()));
        pairs.append(it.value());
    }
    addNameTree(catalog, "Dests", output.writeObj(nameTreeLeaf(pairs), 0));
}

// ---- Outlines ---------------------------------------------------------------------------

int PdfEngine::writeOutlines()
{
    // Returns the object number of the outline root, or 0 if there are no items. The Catalog is
    // not touched here, so linking the root is left to the caller.
    if (outlineItems.isEmpty())
        return 0;
    const int itemCount = int(outlineItems.size());
    // Item indices are one-based, with 0 as the parent of top-level items, hence the "- 1" at each
    // list access.
    const auto valid = [itemCount](int index) { return index >= 1 && index <= itemCount; };
    const int pageCount = int(pageObjNums.size());

    // All numbers are reserved before anything is written, since an item's Next, First and Last
    // refer to items that come later in the file.
    const int outlinesObjNum = output.newObjNum();
    for (OutlineItem &item : outlineItems)
        item.objNum = output.newObjNum();

    QList<int> topLevel;
    for (int i = 0; i < itemCount; ++i) {
        if (outlineItems.at(i).parent == 0)
            topLevel.append(i + 1);
    }

    // Visible descendants of an open item, each item counted once however deep the tree.
    std::vector<int> openCounts(size_t(itemCount) + 1, -1);
    // Each kid counts as one, and its own descendants are added only if it is open. If A has kids
    // B and C, and B has two leaf kids, A gets 2 + 2 = 4 with B open and 2 with B closed. The
    // value -1 marks an item not yet counted.
    std::function<int(int)> countOpenDescendants = [&](int index) -> int {
        int &cached = openCounts[size_t(index)];
        if (cached >= 0)
            return cached;
        int count = 0;
        for (int kid : outlineItems.at(index - 1).kids) {
            if (!valid(kid))
                continue;
            ++count;
            if (outlineItems.at(kid - 1).open)
                count += countOpenDescendants(kid);
        }
        cached = count;
        return count;
    };

    // Writes one level of siblings, descending into each item's kids right after the item itself.
    std::function<void(const QList<int> &, int)> writeOutlineLevel = [&](const QList<int> &siblingList,
                                                                         int parentObjNum) {
        // Invalid indices are dropped before linking, so Prev and Next join the remaining
        // neighbours and never refer to an item that doesn't exist.
        QList<int> siblings;
        for (int index : siblingList) {
            if (valid(index))
                siblings.append(index);
        }
        for (qsizetype i = 0; i < siblings.size(); ++i) {
            const OutlineItem &item = outlineItems.at(siblings.at(i) - 1);
            CosDict dict;
            dict.insert("Title", textString(item.title));
            dict.insert("Parent", CosObj::makeRef(parentObjNum));
            // The colour is packed as 0xRRGGBB and each byte is scaled to the range 0 to 1:
            // 0xFF8000 gives 1, 0.502 and 0. Zero is black, which is the default for outline text,
            // so the entry can be left out.
            if (item.color != 0) {
                dict.insert("C", CosObj(CosArray{CosObj(((item.color >> 16) & 0xFF) / 255.0),
                                                 CosObj(((item.color >> 8) & 0xFF) / 255.0),
                                                 CosObj((item.color & 0xFF) / 255.0)}));
            }
            // F is a bit field with 1 for italic and 2 for bold, so an item with both gets 3.
            if (item.italic || item.bold)
                dict.insert("F", CosObj((item.italic ? 1 : 0) + (item.bold ? 2 : 0)));
            if (i > 0)
                dict.insert("Prev", CosObj::makeRef(outlineItems.at(siblings.at(i - 1) - 1).objNum));
            if (i + 1 < siblings.size())
                dict.insert("Next", CosObj::makeRef(outlineItems.at(siblings.at(i + 1) - 1).objNum));
            QList<int> kids;
            for (int kid : item.kids) {
                if (valid(kid))
                    kids.append(kid);
            }
            if (!kids.isEmpty()) {
                dict.insert("First", CosObj::makeRef(outlineItems.at(kids.first() - 1).objNum));
                dict.insert("Last", CosObj::makeRef(outlineItems.at(kids.last() - 1).objNum));
                const int count = countOpenDescendants(siblings.at(i));
                // The sign carries the open state. An open item with 4 visible descendants gets 4,
                // a closed one gets -4, meaning that 4 would appear once it is opened.
                dict.insert("Count", CosObj(item.open ? count : -count));
            }
            // An explicit action takes precedence and the destination is then ignored, because an
            // outline item may not have both A and Dest.
            if (item.action.kind == CosObj::Null) {
                CosObj sd;
                // A structure destination is tried only in tagged PDF 2.0 documents. It needs a
                // GoTo action to hold it, since a Dest entry has no room for SD; otherwise the
                // plain destination is used.
                if (item.destination.kind != CosObj::Null && tagged && isPdf20() && item.page > 0)
                    sd = writeDestination(item.destination, std::min(item.page, pageCount));
                if (sd.kind != CosObj::Null) {
                    CosDict action;
                    action.insert("Type", CosObj::fromName("Action"));
                    action.insert("S", CosObj::fromName("GoTo"));
                    action.insert("D", item.destination);
                    action.insert("SD", sd);
                    dict.insert("A", CosObj::makeRef(output.writeObj(CosObj(action), 0)));
                } else if (item.destination.kind != CosObj::Null) {
                    dict.insert("Dest", item.destination);
                }
            } else {
                dict.insert("A", item.action);
            }
            output.writeObj(CosObj(dict), item.objNum);
            writeOutlineLevel(item.kids, item.objNum);
        }
    };
    writeOutlineLevel(topLevel, outlinesObjNum);

    CosDict outlines;
    outlines.insert("Type", CosObj::fromName("Outlines"));
    if (!topLevel.isEmpty()) {
        outlines.insert("First", CosObj::makeRef(outlineItems.at(topLevel.first() - 1).objNum));
        outlines.insert("Last", CosObj::makeRef(outlineItems.at(topLevel.last() - 1).objNum));
        // The root counts what is visible when the document opens: the top-level items plus the
        // descendants of the open ones. Three top-level items, one of them open with 4 visible
        // descendants, give 7.
        qint64 count = topLevel.size();
        for (int index : std::as_const(topLevel)) {
            if (outlineItems.at(index - 1).open)
                count += countOpenDescendants(index);
        }
        outlines.insert("Count", CosObj(count));
    }
    return output.writeObj(CosObj(outlines), outlinesObjNum);
}

// ---- Optional content -------------------------------------------------------------------

CosObj PdfEngine::layerOrder() const
{
    // Builds the Order array of the layer panel, in which an array directly after a layer holds
    // that layer's children. Layers without a parent start the entries; the others are reached
    // only through their parents.
    const int layerCount = int(layers.size());
    // Children of each layer in list order; parents out of range reach no list.
    QList<QList<int>> children(layerCount);
    for (int k = 0; k < layerCount; ++k) {
        const int parent = layers.at(k).parent;
        if (parent >= 0 && parent < layerCount)
            children[parent].append(k);
    }

    std::function<void(CosArray &, int, int)> appendLayerChildren = [&](CosArray &array, int parent, int depth) {
        // The depth starts at 1 for direct children. Returning early also avoids an empty array
        // after a layer that has none.
        if (depth > maxLayerDepth || children.at(parent).isEmpty())
            return;
        // For a layer A with children B and C, the caller has already added A, so the result reads
        // [A [B C]].
        CosArray sub;
        for (int k : children.at(parent)) {
            sub.append(CosObj::makeRef(layers.at(k).objNum));
            appendLayerChildren(sub, k, depth + 1);
        }
        array.append(CosObj(sub));
    };

    CosArray order;
    QSet<int> placedLabels;
    for (int i = 0; i < layerCount; ++i) {
        const LayerEntry &layer = layers.at(i);
        if (layer.parent >= 0)
            continue;
        if (layer.label < 0) {
            order.append(CosObj::makeRef(layer.objNum));
            appendLayerChildren(order, i, 1);
            continue;
        }
        // Layers that share a label are gathered where the first of them stands, and the later
        // ones are skipped here. With layers 1 and 3 under one label and 2 without, the order is
        // [[label 1 3] 2].
        if (placedLabels.contains(layer.label))
            continue;
        placedLabels.insert(layer.label);
        CosArray group;
        group.append(textString(layerLabels.value(layer.label)));
        // Starting at i is enough, because an earlier parentless layer with this label would
        // already have placed the group.
        for (int j = i; j < layerCount; ++j) {
            if (layers.at(j).parent < 0 && layers.at(j).label == layer.label) {
                group.append(CosObj::makeRef(layers.at(j).objNum));
                appendLayerChildren(group, j, 1);
            }
        }
        order.append(CosObj(group));
    }
    return CosObj(order);
}

// Writes each layer under the number it already has, so that references made earlier resolve.
// Every layer must appear in OCGs, including those that layerOrder leaves out of the panel for
// their depth.
void PdfEngine::writeOCProperties(QMap<QByteArray, CosObj> &catalog)
{
    if (layers.isEmpty())
        return;
    CosArray ocgs;
    ocgs.reserve(layers.size());
    for (const LayerEntry &layer : std::as_const(layers)) {
        CosDict ocg;
        ocg.insert("Type", CosObj::fromName("OCG"));
        ocg.insert("Name", textString(layer.name));
        output.writeObj(CosObj(ocg), layer.objNum);
        ocgs.append(CosObj::makeRef(layer.objNum));
    }
    CosDict config;
    config.insert("Order", layerOrder());
    CosDict properties;
    properties.insert("OCGs", CosObj(ocgs));
    properties.insert("D", CosObj(config));
    catalog.insert("OCProperties", CosObj(properties));
}

// ---- Interactive form -------------------------------------------------------------------

int PdfEngine::builtinHelveticaFont()
{
    // The font is written on first use and its number is kept, so further calls share a single
    // object. Zero means not written yet.
    if (builtinHelveticaObjNum == 0) {
        CosDict font;
        font.insert("Type", CosObj::fromName("Font"));
        font.insert("Subtype", CosObj::fromName("Type1"));
        font.insert("BaseFont", CosObj::fromName("Helvetica"));
        font.insert("Encoding", CosObj::fromName("WinAnsiEncoding"));
        builtinHelveticaObjNum = output.writeObj(CosObj(font), 0);
    }
    return builtinHelveticaObjNum;
}

void PdfEngine::writeAcroForm(QMap<QByteArray, CosObj> &catalog)
{
    // Fields or parent nodes alone are reason enough for a form. The parent nodes already have
    // object numbers, and their kids are added to a copy, so the stored entries stay as they were.
    if (formFields.isEmpty() && formFieldParents.isEmpty())
        return;
    for (const FormFieldParent &node : std::as_const(formFieldParents)) {
        CosDict dict = node.entries;
        if (!node.kids.isEmpty())
            dict.insert("Kids", CosObj(node.kids));
        output.writeObj(CosObj(dict), node.objNum);
    }

    CosDict form;
    form.insert("Fields", CosObj(formFields));
    // PDF/A does not allow a reader to be asked to regenerate appearances, so the request is
    // dropped when a level is set.
    if (needAppearances && pdfaLevel.isEmpty())
        form.insert("NeedAppearances", CosObj(true));
    // Size 0 lets the reader choose a font size that fits the field, and "0 g" sets black. The
    // name Helv has to match the key in the resources below.
    form.insert("DA", CosObj(QByteArray("/Helv 0 Tf 0 g")));

    // The handle is checked against the font list, so -1, its value after a reset, gives a null
    // pointer. Helv then falls back to the built-in font, as it also does when the chosen font has
    // no object number yet.
    const PdfFont *formFont = formFontHandle >= 0 && size_t(formFontHandle) < fonts.size()
                                  ? fonts[size_t(formFontHandle)].get()
                                  : nullptr;
    CosDict fontResources;
    fontResources.insert(
        "Helv", CosObj::makeRef(formFont && formFont->objNum != 0 ? formFont->objNum : builtinHelveticaFont()));
    // No Encoding is given, because ZapfDingbats is a symbolic font with an encoding of its own.
    CosDict zapf;
    zapf.insert("Type", CosObj::fromName("Font"));
    zapf.insert("Subtype", CosObj::fromName("Type1"));
    zapf.insert("BaseFont", CosObj::fromName("ZapfDingbats"));
    fontResources.insert("ZaDb", CosObj::makeRef(output.writeObj(CosObj(zapf), 0)));
    CosDict resources;
    resources.insert("Font", CosObj(fontResources));
    form.insert("DR", CosObj(resources));

    catalog.insert("AcroForm", CosObj::makeRef(output.writeObj(CosObj(form), 0)));
}

// ---- Document parts ---------------------------------------------------------------------

int PdfEngine::writeDocumentParts(QMap<QByteArray, CosObj> &catalog)
{
    // Returns the object number of the root, or 0 with the Catalog unchanged if the document has
    // no parts.
    if (documentParts.isEmpty())
        return 0;
    const int partCount = int(documentParts.size());
    const auto partRef = [&](int index) { return CosObj::makeRef(documentParts.at(index).objNum); };

    const int rootObjNum = output.newObjNum();
    CosArray topLevel;
    for (int index = 0; index < partCount; ++index) {
        const DocumentPart &part = documentParts.at(index);
        // The caller's entries are copied first, so the structural keys set below replace any of
        // the same name.
        CosDict dict = part.entries;
        dict.insert("Type", CosObj::fromName("DPart"));
        if (part.parent >= 0 && part.parent < partCount)
            dict.insert("Parent", partRef(part.parent));
        else if (part.parent < 0)
            dict.insert("Parent", CosObj::makeRef(rootObjNum));
        // One flat array: the kid parts, or for a leaf its pages' page objects.
        CosArray dparts;
        if (!part.kids.isEmpty()) {
            for (int kid : part.kids) {
                if (kid >= 0 && kid < partCount)
                    dparts.append(partRef(kid));
            }
        } else {
            for (int page : part.pages) {
                if (page >= 0 && page < pageObjNums.size())
                    dparts.append(CosObj::makeRef(pageObjNums.at(page)));
            }
        }
        dict.insert("DParts", CosObj(dparts));
        output.writeObj(CosObj(dict), part.objNum);
        if (part.parent < 0)
            topLevel.append(partRef(index));
    }

    CosDict node;
    node.insert("Type", CosObj::fromName("DPart"));
    node.insert("DParts", CosObj(topLevel));
    const int nodeObjNum = output.writeObj(CosObj(node), 0);

    CosDict root;
    root.insert("Type", CosObj::fromName("DPartRoot"));
    root.insert("DPartRootNode", CosObj::makeRef(nodeObjNum));
    root.insert("NodeNameList", CosObj(CosArray()));
    output.writeObj(CosObj(root), rootObjNum);
    catalog.insert("DPartRoot", CosObj::makeRef(rootObjNum));
    return rootObjNum;
}

// ---- Embedded files and portfolio folders -----------------------------------------------

void PdfEngine::writeEmbeddedFiles(QMap<QByteArray, CosObj> &catalog)
{
    // Folders alone are enough to continue, because a portfolio may have folders before it has any
    // files.
    if (assets.isEmpty() && portfolioFolders.isEmpty())
        return;
    const int assetCount = int(assets.size());
    // Turns asset handles into the flat name and file specification pairs of a name tree leaf. The
    // order of the handles is kept, so sorting is up to the caller, and handles out of range are
    // skipped.
    const auto filePairs = [&](const QList<int> &handles) {
        CosArray pairs;
        pairs.reserve(handles.size() * 2);
        for (int handle : handles) {
            if (handle < 0 || handle >= assetCount)
                continue;
            pairs.append(textString(assets.at(handle).name));
            pairs.append(CosObj::makeRef(assets.at(handle).fileSpecObjNum));
        }
        return pairs;
    };

    QList<int> listed;
    for (int handle = 0; handle < assetCount; ++handle) {
        if (assets.at(handle).listed)
            listed.append(handle);
    }
    // Names compared as UTF-16 code units, case significant.
    std::stable_sort(listed.begin(), listed.end(), [&](int a, int b) { return assets.at(a).name < assets.at(b).name; });
    // If there are assets but none is listed, no tree is written. If there are none at all, the
    // document has only folders and gets an empty tree.
    if (!listed.isEmpty() || assets.isEmpty())
        addNameTree(catalog, "EmbeddedFiles", output.writeObj(nameTreeLeaf(filePairs(listed)), 0));

    CosDict collection;
    collection.insert("Type", CosObj::fromName("Collection"));
    collection.insert("View", CosObj::fromName("D"));
    // Without folders the Collection entry depends on portfolioView; with folders it is written in
    // any case.
    if (portfolioFolders.isEmpty()) {
        if (portfolioView)
            catalog.insert("Collection", CosObj(collection));
        return;
    }

    const int folderCount = int(portfolioFolders.size());
    const auto validFolder = [folderCount](int index) { return index >= 0 && index < folderCount; };
    // Each folder's following sibling: the entry after its first place among its parent's
    // children, if any.
    QHash<int, int> nextSibling;
    QSet<int> placed;
    for (int q = 0; q < folderCount; ++q) {
        const QList<int> &siblings = portfolioFolders.at(q).children;
        for (qsizetype i = 0; i < siblings.size(); ++i) {
            const int f = siblings.at(i);
            // A folder is linked only through the parent it names itself, and only at its first
            // place there, so it gets at most one Next. Children 3, 5, 4 give the links 3 to 5 and
            // 5 to 4, while 4 ends the chain.
            if (!validFolder(f) || portfolioFolders.at(f).parent != q || placed.contains(f))
                continue;
            placed.insert(f);
            if (i + 1 < siblings.size() && validFolder(siblings.at(i + 1)))
                nextSibling.insert(f, siblings.at(i + 1));
        }
    }
    int rootFolder = -1;
    for (int f = 0; f < folderCount; ++f) {
        const PortfolioFolder &folder = portfolioFolders.at(f);
        CosDict dict;
        dict.insert("Type", CosObj::fromName("Folder"));
        dict.insert("ID", CosObj(qint64(f) + 1));
        dict.insert("Name", textString(folder.name));
        // Only the first child is named; the others are reached from it through Next.
        if (!folder.children.isEmpty() && validFolder(folder.children.first()))
            dict.insert("Child", CosObj::makeRef(portfolioFolders.at(folder.children.first()).objNum));
        if (nextSibling.contains(f))
            dict.insert("Next", CosObj::makeRef(portfolioFolders.at(nextSibling.value(f)).objNum));
        if (validFolder(folder.parent))
            dict.insert("Parent", CosObj::makeRef(portfolioFolders.at(folder.parent).objNum));
        if (!folder.files.isEmpty())
            dict.insert("CI", CosObj::makeRef(output.writeObj(nameTreeLeaf(filePairs(folder.files)), 0)));
        output.writeObj(CosObj(dict), folder.objNum);
        // The first folder without a parent becomes the entry point of the collection.
        if (rootFolder < 0 && folder.parent < 0)
            rootFolder = f;
    }
    if (rootFolder >= 0)
        collection.insert("Folders", CosObj::makeRef(portfolioFolders.at(rootFolder).objNum));
    catalog.insert("Collection", CosObj(collection));
}

// ---- Reset ------------------------------------------------------------------------------

void PdfEngine::resetNavigation()
{
    // Drops what belongs to the finished document. Object numbers are valid only within one
    // output: a Helvetica number left over, for instance, would make the next form refer to an
    // unrelated object.
    outlineItems.clear();
    namedDestinations.clear();
    deferredObjects.clear();
    pendingPageObjects.clear();
    layers.clear();
    layerLabels.clear();
    documentParts.clear();
    openDocumentParts.clear();
    portfolioFolders.clear();
    portfolioView = false;
    formFields.clear();
    formFieldParents.clear();
    needAppearances = false;
    formFontHandle = -1;
    builtinHelveticaObjNum = 0;
    noStructElemWarned = false;
    streamElems = {};
}

} // namespace teskpdf
