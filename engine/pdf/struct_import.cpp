// Structure import of placed pages opened with usetags: the source document's structure tree
// is copied once into the engine's items (marked-content references name the source page and
// MCID until the page is placed), and each placement links the references of its page to the
// output page and the page's form XObject.
//
// Hostile trees are cut, not refused: depth 256 for elements, 16 role-map steps and namespace
// levels, 9 levels of attribute objects, cycles through elementItems, and a work budget per
// source document (elements, marked-content references and copied attribute values) against
// shared sub-trees and shared K arrays that would otherwise be copied again and again.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/pdi_document.h"
#include "engine/structure/struct_types.h"

#include <QSet>
#include <QtGlobal>

#include <algorithm>

namespace teskpdf {

namespace {

constexpr int kMaxElementDepth = 256;
constexpr int kMaxRoleSteps = 16;
constexpr int kMaxAttributeLevel = 9;
constexpr quint64 kMaxImportedMcid = 1048576;
constexpr qint64 kMinImportBudget = qint64(1) << 20;

bool isString(const CosObj &value)
{
    return value.kind == CosObj::String || value.kind == CosObj::HexString;
}

const CosObj kNullValue;

// The entries of a StructElem or marked-content reference that the import reads, found in one
// pass over the dictionary instead of one lookup (and one key) per entry. Each points into the
// dictionary, which the caller keeps, or at a null value.
struct ElementEntries {
    const CosObj *type = &kNullValue;
    const CosObj *s = &kNullValue;
    const CosObj *pg = &kNullValue;
    const CosObj *k = &kNullValue;
    const CosObj *ns = &kNullValue;
    const CosObj *lang = &kNullValue;
    const CosObj *t = &kNullValue;
    const CosObj *alt = &kNullValue;
    const CosObj *actualText = &kNullValue;
    const CosObj *e = &kNullValue;
    const CosObj *a = &kNullValue;
    const CosObj *c = &kNullValue;
    const CosObj *id = &kNullValue;
    const CosObj *ref = &kNullValue;
    const CosObj *stm = &kNullValue;
    const CosObj *mcid = &kNullValue;

    explicit ElementEntries(const CosObj &dict)
    {
        if (dict.kind != CosObj::Dictionary || !dict.dictData)
            return;
        for (auto it = dict.dictData->cbegin(); it != dict.dictData->cend(); ++it) {
            if (const CosObj **entry = slot(it.key()))
                *entry = &it.value();
        }
    }

private:
    const CosObj **slot(const QByteArray &key)
    {
        const QByteArrayView name(key);
        switch (name.size()) {
        case 1:
            switch (name[0]) {
            case 'S': return &s;
            case 'K': return &k;
            case 'T': return &t;
            case 'E': return &e;
            case 'A': return &a;
            case 'C': return &c;
            default: return nullptr;
            }
        case 2: return name == "Pg" ? &pg : name == "NS" ? &ns : name == "ID" ? &id : nullptr;
        case 3: return name == "Alt" ? &alt : name == "Ref" ? &ref : name == "Stm" ? &stm : nullptr;
        case 4: return name == "Type" ? &type : name == "Lang" ? &lang : name == "MCID" ? &mcid : nullptr;
        case 10: return name == "ActualText" ? &actualText : nullptr;
        default: return nullptr;
        }
    }
};

// An element taken over, held compactly while the import runs: the engine's items are made
// once the count is known, so that their list is not grown (and copied) again and again.
// The kids, elements and marked-content sequences in order, form a list through `kids`.
struct ImportedElement {
    QByteArray structType;
    QMap<QByteArray, CosObj> entries;
    QByteArray elementId;
    int parent = -1;
    int firstKid = -1;
    int lastKid = -1;
    int mcrCount = 0;
};

// One kid of an imported element: an element (its item index) or, with item -1, marked
// content on a source page.
struct ImportedKid {
    int next = -1;
    int item = -1;
    int page = 0;
    int mcid = 0;
};

} // namespace

class StructImporter {
public:
    StructImporter(PdfEngine &engine, PdiDocument &document, PdiStructImport &record)
        : engine(engine), doc(document), record(record),
          budget(std::max(kMinImportBudget, qint64(document.fileData.size()) / 4))
    {
    }

    // treeRoot is taken, so that its list of top elements goes once they are imported;
    // treeObjNum names the tree root's object when this import parsed it (else 0).
    void run(const CosObj &root, CosObj treeRoot, int treeObjNum)
    {
        const CosObj roles = doc.resolve(treeRoot.dictValue("RoleMap"));
        if (roles.kind == CosObj::Dictionary) {
            for (auto it = roles.dictData->cbegin(); it != roles.dictData->cend(); ++it) {
                const CosObj target = doc.resolve(it.value());
                if (target.kind == CosObj::Name)
                    sourceRoleMap.insert(it.key(), target.bytes());
            }
        }
        const CosObj rootLang = doc.resolve(root.dictValue("Lang"));
        const QByteArray lang = isString(rootLang) ? rootLang.bytes() : QByteArray();

        int parent = engine.currentItem;
        while (parent >= 0 && parent < engine.structItems.size() && engine.structItems[parent].isArtifact)
            parent = engine.structItems[parent].parentIndex;
        if (parent >= engine.structItems.size())
            parent = -1;

        firstImported = int(engine.structItems.size());
        try {
            for (const CosObj &kid : kidsList(treeRoot))
                importElement(kid, parent, 0, lang, true);
        } catch (...) {
            // A source object that cannot be read (nested too deep, not decryptable) ends the
            // import; what was taken over is linked from the engine's lists and becomes items.
            makeItems();
            throw;
        }
        treeRoot = CosObj();
        if (treeObjNum != 0)
            parsedHere.insert(treeObjNum);

        // The import reads the structure once: what it parsed is dropped from the document.
        for (int objNum : std::as_const(parsedHere))
            doc.releaseFileObject(objNum);
        parsedHere.clear();

        makeItems();

        // Ref targets are known only once every element has its item.
        for (const auto &[item, refArray] : std::as_const(pendingRefs)) {
            QList<int> &refItems = engine.structItems[item].refItems;
            QSet<int> seen(refItems.cbegin(), refItems.cend());
            for (const CosObj &target : std::as_const(*refArray.arrayData)) {
                if (target.kind != CosObj::Reference)
                    continue;
                const int index = record.elementItems.value(int(target.intValue), -1);
                if (index >= 0 && index != item && !seen.contains(index)) {
                    seen.insert(index);
                    refItems.append(index);
                }
            }
        }
        pendingRefs.clear();
    }

private:
    // The K entry: the elements of an array (also one held by reference), else the value.
    QList<CosObj> kidsList(const CosObj &dict) { return kidsOf(dict.dictValue("K")); }

    QList<CosObj> kidsOf(const CosObj &k)
    {
        if (k.kind == CosObj::Null)
            return {};
        const CosObj resolved = resolveElement(k);
        if (resolved.kind == CosObj::Array)
            return *resolved.arrayData;
        return {k};
    }

    bool spend()
    {
        if (work < budget) {
            ++work;
            return true;
        }
        if (!budgetWarned) {
            budgetWarned = true;
            qWarning("TeskPDF: usetags: the structure of the source is too large, the rest is not taken over");
        }
        return false;
    }

    QByteArray roleMapChain(QByteArray type) const
    {
        for (int i = 0; i < kMaxRoleSteps; ++i) {
            if (isStandardStructType17(type))
                break;
            const auto it = sourceRoleMap.constFind(type);
            if (it == sourceRoleMap.constEnd())
                break;
            type = it.value();
        }
        return type;
    }

    QByteArray namespaceUri(const CosObj &ns)
    {
        const CosObj dict = doc.resolve(ns);
        if (dict.kind != CosObj::Dictionary)
            return {};
        const CosObj uri = doc.resolve(dict.dictValue("NS"));
        return isString(uri) ? uri.bytes() : QByteArray();
    }

    bool isStandardInNamespace(const QByteArray &type, const QByteArray &uri) const
    {
        if (uri == kPdf20Namespace)
            return isStandardStructType20(type);
        if (uri.isEmpty() || uri == kPdf17Namespace)
            return isStandardStructType17(type);
        return false;
    }

    QByteArray mapRoleNS(const QByteArray &type, const CosObj &ns, int level)
    {
        if (level > kMaxRoleSteps || type.isEmpty())
            return {};
        const QByteArray uri = namespaceUri(ns);
        if (uri == kPdf20Namespace)
            return isStandardStructType20(type) ? type : QByteArray();
        if (uri.isEmpty() || uri == kPdf17Namespace) {
            const QByteArray t = roleMapChain(type);
            return isStandardStructType17(t) ? t : QByteArray();
        }
        const CosObj nsDict = doc.resolve(ns);
        const CosObj roles = doc.resolve(nsDict.dictValue("RoleMapNS"));
        if (roles.kind != CosObj::Dictionary)
            return {};
        const CosObj entry = doc.resolve(roles.dictValue(type));
        if (entry.kind == CosObj::Name)
            return mapRoleNS(entry.bytes(), CosObj(), level + 1);
        if (entry.kind == CosObj::Array && entry.arrayData->size() >= 2) {
            const CosObj name = doc.resolve(entry.arrayData->at(0));
            if (name.kind == CosObj::Name)
                return mapRoleNS(name.bytes(), entry.arrayData->at(1), level + 1);
        }
        return {};
    }

    CosObj prefixed(const QByteArray &id) const { return CosObj(record.idPrefix + id); }

    CosObj copyAttributeObject(const CosObj &value, int level)
    {
        if (level >= kMaxAttributeLevel || !spend())
            return CosObj();
        const CosObj resolved = doc.resolve(value);
        if (resolved.kind == CosObj::Array) {
            CosArray copy;
            copy.reserve(resolved.arrayData->size());
            for (const CosObj &element : std::as_const(*resolved.arrayData))
                copy.append(copyAttributeObject(element, level + 1));
            return CosObj(copy);
        }
        if (resolved.kind == CosObj::Dictionary) {
            CosDict copy;
            for (auto it = resolved.dictData->cbegin(); it != resolved.dictData->cend(); ++it) {
                copy.insert(it.key(), it.key() == "Headers" ? prefixHeaders(it.value(), level + 1)
                                                            : copyAttributeObject(it.value(), level + 1));
            }
            return CosObj(copy);
        }
        // A reference chain too long to resolve must not point into the output's numbers.
        return resolved.kind == CosObj::Reference ? CosObj() : resolved;
    }

    CosObj prefixHeaders(const CosObj &value, int level)
    {
        const CosObj resolved = doc.resolve(value);
        if (isString(resolved))
            return spend() ? prefixed(resolved.bytes()) : CosObj();
        if (resolved.kind == CosObj::Array) {
            if (!spend())
                return CosObj();
            CosArray copy;
            copy.reserve(resolved.arrayData->size());
            for (const CosObj &element : std::as_const(*resolved.arrayData)) {
                const CosObj item = doc.resolve(element);
                copy.append(isString(item) ? prefixed(item.bytes()) : copyAttributeObject(item, level + 1));
            }
            return CosObj(copy);
        }
        return copyAttributeObject(resolved, level);
    }

    // Appends a kid to an imported element's list.
    void appendKid(ImportedElement &element, const ImportedKid &kid)
    {
        const int node = int(kids.size());
        kids.append(kid);
        if (element.lastKid >= 0)
            kids[element.lastKid].next = node;
        else
            element.firstKid = node;
        element.lastKid = node;
    }

    void addStructKid(int item, int parent)
    {
        elements[item - firstImported].parent = parent;
        if (parent < 0) {
            engine.rootKids.append(item);
        } else if (parent < firstImported) {
            engine.structItems[parent].kidItems.append(item);
            engine.structItems[parent].kidOrder += 'K';
        } else {
            appendKid(elements[parent - firstImported], ImportedKid{-1, item, 0, 0});
        }
    }

    void addMarkedContentRef(int item, int pageObjNum, qint64 mcid)
    {
        if (item < 0 || pageObjNum <= 0 || quint64(mcid) > kMaxImportedMcid || !spend())
            return;
        ImportedElement &element = elements[item - firstImported];
        appendKid(element, ImportedKid{-1, -1, pageObjNum, int(mcid)});
        record.pageMcrs[pageObjNum].append({item, element.mcrCount++});
    }

    // The engine's items of the imported elements, in one step.
    void makeItems()
    {
        engine.structItems.reserve(firstImported + elements.size());
        for (ImportedElement &element : elements) {
            StructItem item;
            item.dropIfEmpty = true;
            item.structType = std::move(element.structType);
            item.entries = std::move(element.entries);
            item.elementId = std::move(element.elementId);
            item.parentIndex = element.parent;
            item.requestedParent = element.parent;
            item.streamMcrs.reserve(element.mcrCount);
            for (int k = element.firstKid; k >= 0; k = kids[k].next) {
                const ImportedKid &kid = kids[k];
                if (kid.item >= 0) {
                    item.kidItems.append(kid.item);
                    item.kidOrder += 'K';
                } else {
                    item.streamMcrs.append(McrEntry{kid.page, kid.mcid, -1, 0});
                    // Most imported elements hold one marked-content sequence: they share one "S".
                    if (item.kidOrder.isEmpty() && kid.next < 0)
                        item.kidOrder = oneStreamKid;
                    else
                        item.kidOrder += 'S';
                }
            }
            engine.structItems.append(std::move(item));
        }
        elements = QList<ImportedElement>();
        kids = QList<ImportedKid>();
    }

    // Resolves a reference met in the structure; an object this resolution parsed is noted, so
    // that it is dropped from the document's cache once taken over (an element at once, the
    // rest when the import ends).
    CosObj resolveElement(const CosObj &value)
    {
        if (value.kind != CosObj::Reference || doc.objectCache.contains(int(value.intValue)))
            return doc.resolve(value);
        const CosObj element = doc.resolve(value);
        if (doc.objectCache.contains(int(value.intValue)))
            parsedHere.insert(int(value.intValue));
        return element;
    }

    // Whether a kid reference names an element that is taken over already (or being taken
    // over): such a kid adds nothing, so it is not resolved again. Elements typed as marked
    // content references are also read as such a kid and stay resolvable.
    bool isImported(const CosObj &kidValue) const
    {
        if (kidValue.kind != CosObj::Reference)
            return false;
        const int objNum = int(kidValue.intValue);
        return record.elementItems.contains(objNum) && !mcrTypedElements.contains(objNum);
    }

    // One structure type name per spelling, shared by the items.
    QByteArray sharedTypeName(const QByteArray &type)
    {
        const auto found = typeNames.constFind(type);
        if (found != typeNames.constEnd())
            return *found;
        typeNames.insert(type);
        return type;
    }

    void importElement(const CosObj &value, int parent, int depth, const QByteArray &inheritedLang, bool top)
    {
        if (depth > kMaxElementDepth)
            return;
        const int objNum = value.kind == CosObj::Reference ? int(value.intValue) : 0;
        if (objNum != 0 && record.elementItems.contains(objNum))
            return;
        importResolved(objNum, resolveElement(value), parent, depth, inheritedLang, top);
    }

    // importElement for an element already resolved (objNum 0: a direct dictionary).
    void importResolved(int objNum, const CosObj &element, int parent, int depth, const QByteArray &inheritedLang,
                        bool top)
    {
        if (depth > kMaxElementDepth)
            return;
        if (objNum != 0 && record.elementItems.contains(objNum))
            return;
        if (element.kind != CosObj::Dictionary)
            return;
        if (objNum != 0)
            record.elementItems.insert(objNum, -1);
        const ElementEntries entries(element);
        if (objNum != 0 && doc.resolve(*entries.type).bytes() == "MCR")
            mcrTypedElements.insert(objNum);
        importEntries(objNum, entries, parent, depth, inheritedLang, top);
        // Nothing reads the element's dictionary again: isImported answers for it.
        if (objNum != 0 && parsedHere.remove(objNum) && !mcrTypedElements.contains(objNum))
            doc.releaseFileObject(objNum);
    }

    void importEntries(int objNum, const ElementEntries &entries, int parent, int depth,
                       const QByteArray &inheritedLang, bool top)
    {
        const QByteArray type = doc.resolve(*entries.s).bytes();
        const CosObj &pg = *entries.pg;
        const int page = pg.kind == CosObj::Reference ? int(pg.intValue) : 0;
        const CosObj ownLang = doc.resolve(*entries.lang);
        const QByteArray lang = isString(ownLang) ? ownLang.bytes() : inheritedLang;
        const CosObj &ns = *entries.ns;
        const QByteArray uri = namespaceUri(ns);

        if (top) {
            const QByteArray mapped = uri.isEmpty() ? roleMapChain(type) : mapRoleNS(type, ns, 0);
            if (mapped == "Document") {
                const QList<CosObj> kids = kidsOf(*entries.k);
                const bool onlyElements = std::all_of(kids.cbegin(), kids.cend(), [this](const CosObj &kid) {
                    const CosObj dict = resolveElement(kid);
                    if (dict.kind != CosObj::Dictionary)
                        return false;
                    const QByteArray kind = doc.resolve(dict.dictValue("Type")).bytes();
                    return kind != "MCR" && kind != "OBJR";
                });
                if (onlyElements) {
                    for (const CosObj &kid : kids)
                        importElement(kid, parent, depth + 1, lang, true);
                    return;
                }
            }
        }

        if (!spend())
            return;
        ImportedElement item;
        item.structType = type.isEmpty() ? QByteArray("NonStruct") : sharedTypeName(type);
        const QByteArray &own = item.structType;
        QByteArray o;
        bool standard = false;
        if (uri.isEmpty()) {
            if (!isStandardStructType17(own) && sourceRoleMap.contains(own)) {
                o = roleMapChain(own);
                standard = isStandardStructType17(o);
            }
        } else if (!isStandardInNamespace(own, uri)) {
            o = mapRoleNS(own, ns, 0);
            standard = isStandardStructType(o, engine.isPdf20());
        }
        if (!o.isEmpty()) {
            const auto entry = engine.roleMap.constFind(own);
            if (entry == engine.roleMap.constEnd() && standard)
                engine.roleMap.insert(own, o);
            else if (entry == engine.roleMap.constEnd() || entry.value() != o)
                item.structType = o;
        }

        const std::pair<const char *, const CosObj *> texts[] = {
            {"T", entries.t}, {"Alt", entries.alt}, {"ActualText", entries.actualText}, {"E", entries.e}};
        for (const auto &[key, value] : texts) {
            if (value->kind == CosObj::Null)
                continue;
            const CosObj text = doc.resolve(*value);
            if (isString(text))
                item.entries.insert(key, text);
        }
        if (isString(ownLang))
            item.entries.insert("Lang", ownLang);
        else if (top && !inheritedLang.isEmpty())
            item.entries.insert("Lang", CosObj(inheritedLang));
        if (entries.a->kind != CosObj::Null)
            item.entries.insert("A", copyAttributeObject(*entries.a, 0));
        if (entries.c->kind != CosObj::Null && !engine.warnedAttributeClasses) {
            engine.warnedAttributeClasses = true;
            qWarning("TeskPDF: usetags: attribute classes (/C) of the source are not taken over");
        }

        const int index = firstImported + int(elements.size());
        const CosObj idValue = doc.resolve(*entries.id);
        if (isString(idValue)) {
            const QByteArray id = record.idPrefix + idValue.bytes();
            if (!engine.structIds.contains(id)) {
                item.elementId = id;
                item.entries.insert("ID", CosObj(id));
                engine.structIds.insert(id, index);
            }
        }
        elements.append(std::move(item));
        addStructKid(index, parent);
        if (objNum != 0)
            record.elementItems.insert(objNum, index);
        const CosObj refs = doc.resolve(*entries.ref);
        if (refs.kind == CosObj::Array)
            pendingRefs.append({index, refs});

        for (const CosObj &kidValue : kidsOf(*entries.k)) {
            if (isImported(kidValue))
                continue;
            const CosObj kid = resolveElement(kidValue);
            if (kid.kind == CosObj::Integer) {
                addMarkedContentRef(index, page, kid.intValue);
            } else if (kid.kind == CosObj::Dictionary) {
                const ElementEntries kidEntries(kid);
                const QByteArray kind = doc.resolve(*kidEntries.type).bytes();
                if (kind == "MCR") {
                    if (kidEntries.stm->kind != CosObj::Null) {
                        if (!engine.warnedFormMarkedContent) {
                            engine.warnedFormMarkedContent = true;
                            qWarning("TeskPDF: usetags: marked content in a form XObject of the source (MCR with "
                                     "/Stm) is not taken over");
                        }
                        continue;
                    }
                    const CosObj mcid = doc.resolve(*kidEntries.mcid);
                    if (mcid.kind != CosObj::Integer && mcid.kind != CosObj::Real)
                        continue;
                    const CosObj &ownPage = *kidEntries.pg;
                    addMarkedContentRef(index, ownPage.kind == CosObj::Reference ? int(ownPage.intValue) : page,
                                        mcid.toInteger());
                } else if (kind != "OBJR") {
                    importResolved(kidValue.kind == CosObj::Reference ? int(kidValue.intValue) : 0, kid, index,
                                   depth + 1, lang, false);
                }
            }
        }
    }

    PdfEngine &engine;
    PdiDocument &doc;
    PdiStructImport &record;
    QHash<QByteArray, QByteArray> sourceRoleMap;
    QList<std::pair<int, CosObj>> pendingRefs;
    QSet<int> parsedHere;       // element objects this import parsed, dropped once taken over
    QSet<int> mcrTypedElements; // elements whose Type is MCR: their kid references are read
    QSet<QByteArray> typeNames;
    int firstImported = 0; // item index of the first imported element
    QList<ImportedElement> elements;
    QList<ImportedKid> kids;
    const QByteArray oneStreamKid{"S"};
    const qint64 budget;
    qint64 work = 0;
    bool budgetWarned = false;
};

bool PdfEngine::importPdiStructure(int doc)
{
    if (structImports.contains(doc))
        return true;
    PdiDocument &document = checkPdiDocument(doc);
    const CosObj root = document.resolve(document.trailer.value("Root"));
    if (root.kind != CosObj::Dictionary)
        return false;
    // The tree root lists the top elements, as many as the document has pages of them: when
    // this import parsed it, it is dropped again with the elements.
    const CosObj treeRef = root.dictValue("StructTreeRoot");
    const int treeObjNum = treeRef.kind == CosObj::Reference && !document.objectCache.contains(int(treeRef.intValue))
                               ? int(treeRef.intValue)
                               : 0;
    CosObj treeRoot = document.resolve(treeRef);
    if (treeRoot.kind != CosObj::Dictionary)
        return false;
    PdiStructImport &record = structImports[doc];
    record.idPrefix = "pdi" + QByteArray::number(structImports.size()) + "-";
    StructImporter(*this, document, record).run(root, std::move(treeRoot), treeObjNum);
    return true;
}

void PdfEngine::linkPlacedStructure(const PdiPage &page, int formObjNum)
{
    const auto found = structImports.find(page.documentHandle);
    if (found == structImports.end() || placedFormParents.isEmpty())
        return;
    const int sourcePage = int(page.pageRef.intValue);
    found->placedPages.insert(sourcePage);
    const int pageIndex = int(pageObjNums.size()) - 1;
    // The entry was appended when the form got its StructParents key.
    QList<int> &owners = placedFormParents.last();
    for (const auto &[item, k] : found->pageMcrs.value(sourcePage)) {
        McrEntry &mcr = structItems[item].streamMcrs[k];
        mcr.pageIndex = pageIndex;
        mcr.streamObjNum = formObjNum;
        if (owners.size() <= mcr.mcid)
            owners.resize(mcr.mcid + 1, -1);
        owners[mcr.mcid] = item;
    }
}

} // namespace teskpdf
