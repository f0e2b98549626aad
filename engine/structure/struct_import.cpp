// Structure import of placed pages opened with usetags: the source document's structure tree
// is copied once into the engine's items (marked-content references name the source page and
// MCID until the page is placed), and each placement links the references of its page to the
// output page and the page's form XObject.
//
// Hostile trees are cut, not refused: depth 256 for elements, 16 role-map steps and namespace
// levels, 9 levels of attribute objects, cycles through elementItems, and a work budget per
// source document (elements plus copied attribute values) against shared sub-trees that would
// otherwise be copied again and again.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/pdi_document.h"
#include "engine/structure/struct_types.h"

#include <QtGlobal>

#include <algorithm>

namespace teskpdf {

namespace {

// The top kids of the tree have depth 0, so elements down to depth 256 are taken and deeper ones
// are dropped.
constexpr int kMaxElementDepth = 256;
constexpr int kMaxRoleSteps = 16;
constexpr int kMaxAttributeLevel = 9;
// Also bounds memory: linkPlacedStructure sizes a list by the highest MCID of the page.
constexpr quint64 kMaxImportedMcid = 1048576;
constexpr int kPlacedParentKeyBase = 0x100000;
// The budget is a quarter of the source's size in bytes, but at least 1048576 units. A source of
// 8000000 bytes gets 2000000 units; one of 4 MiB or less gets the minimum.
constexpr qint64 kMinImportBudget = qint64(1) << 20;

bool isString(const CosObj &value)
{
    return value.kind == CosObj::String || value.kind == CosObj::HexString;
}

} // namespace

// Copies the structure tree of one source document into the engine's items. run collects the role
// map, walks the tree through importElement, then resolves Ref entries once the items exist. The
// engine, the document and the import record are held by reference and must outlive the importer;
// the work counter is never reset, so an instance serves one run.
class StructImporter {
public:
    StructImporter(PdfEngine &engine, PdiDocument &document, PdiStructImport &record)
        : engine(engine), doc(document), record(record),
          budget(std::max(kMinImportBudget, qint64(document.fileData.size()) / 4))
    {
    }

    void run(const CosObj &root, const CosObj &treeRoot)
    {
        const CosObj roles = doc.resolve(treeRoot.dictValue("RoleMap"));
        if (roles.kind == CosObj::Dictionary) {
            for (auto it = roles.dictData->cbegin(); it != roles.dictData->cend(); ++it) {
                const CosObj target = doc.resolve(it.value());
                // Targets that are not names are left out, so a type mapped to one counts as
                // unmapped.
                if (target.kind == CosObj::Name)
                    sourceRoleMap.insert(it.key(), target.bytes());
            }
        }
        const CosObj rootLang = doc.resolve(root.dictValue("Lang"));
        const QByteArray lang = isString(rootLang) ? rootLang.bytes() : QByteArray();

        // Imported elements cannot hang below an artifact, so the climb goes to the nearest
        // ancestor that is not one. If there is none, parent ends at -1 and the elements become
        // kids of the tree root.
        int parent = engine.currentItem;
        while (parent >= 0 && parent < engine.structItems.size() && engine.structItems[parent].isArtifact)
            parent = engine.structItems[parent].parentIndex;
        if (parent >= engine.structItems.size())
            parent = -1;

        // The last argument marks these elements as top ones: a Document among them can be
        // dissolved, and they may receive the Catalog's language.
        for (const CosObj &kid : kidsList(treeRoot))
            importElement(kid, parent, 0, lang, true);

        // Ref targets are known only once every element has its item.
        for (const auto &[item, refArray] : std::as_const(pendingRefs)) {
            for (const CosObj &target : std::as_const(*refArray.arrayData)) {
                if (target.kind != CosObj::Reference)
                    continue;
                // The result is -1 for targets that were not imported, and also for a Document
                // that was dissolved or an element the budget cut off. Those are dropped, as are
                // references to the item itself and repeated targets.
                const int index = record.elementItems.value(int(target.intValue), -1);
                QList<int> &refItems = engine.structItems[item].refItems;
                if (index >= 0 && index != item && !refItems.contains(index))
                    refItems.append(index);
            }
        }
    }

private:
    // The K entry: the elements of an array (also one held by reference), else the value.
    QList<CosObj> kidsList(const CosObj &dict)
    {
        const CosObj k = dict.dictValue("K");
        if (k.kind == CosObj::Null)
            return {};
        const CosObj resolved = doc.resolve(k);
        if (resolved.kind == CosObj::Array)
            return *resolved.arrayData;
        // The single kid is returned unresolved, because importElement needs its object number to
        // detect cycles and repeats.
        return {k};
    }

    // Takes one unit from the budget and returns false once it is used up. What was copied before
    // stays in the engine, and the warning appears once per import.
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

    // Follows the source's role map until a standard PDF 1.7 type or an unmapped type is reached.
    // With Chapter mapped to Section and Section to Sect, Chapter gives Sect. The step limit ends
    // circular maps, so the result may still be non-standard and callers have to test it.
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

    // Empty when the value is no namespace dictionary or its NS is no string; the callers treat an
    // empty URI as the PDF 1.7 default namespace.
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

    // Finds the standard type that a type of a namespace stands for, or returns empty when there
    // is none. For a custom namespace it follows RoleMapNS one entry at a time: if Box maps to the
    // array of Aside and the PDF 2.0 namespace, the next level finds Aside standard there and
    // returns it. The level limit ends namespaces that map to each other in a circle.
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
        // A bare name carries no namespace, so the next level looks it up in the default one,
        // where the source's RoleMap applies.
        if (entry.kind == CosObj::Name)
            return mapRoleNS(entry.bytes(), CosObj(), level + 1);
        // An array pairs the target type with its namespace, which stays unresolved until the next
        // level reads it.
        if (entry.kind == CosObj::Array && entry.arrayData->size() >= 2) {
            const CosObj name = doc.resolve(entry.arrayData->at(0));
            if (name.kind == CosObj::Name)
                return mapRoleNS(name.bytes(), entry.arrayData->at(1), level + 1);
        }
        return {};
    }

    CosObj prefixed(const QByteArray &id) const { return CosObj(record.idPrefix + id); }

    // Makes a self-contained copy in which references are replaced by the values they lead to,
    // since source object numbers mean nothing in the output. Arrays and dictionaries both count
    // as a level: an array of attribute dictionaries is level 0, its dictionaries level 1, their
    // values level 2. Values at level 9 or beyond the budget become null.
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
                // Headers names table cells by ID, so its strings need the same prefix the
                // imported IDs get, or they would no longer match.
                copy.insert(it.key(), it.key() == "Headers" ? prefixHeaders(it.value(), level + 1)
                                                            : copyAttributeObject(it.value(), level + 1));
            }
            return CosObj(copy);
        }
        // A reference chain too long to resolve must not point into the output's numbers.
        return resolved.kind == CosObj::Reference ? CosObj() : resolved;
    }

    // Accepts a single ID or an array of them. With the prefix "pdi1-", the ID "h2" becomes
    // "pdi1-h2". Other values take the ordinary copy, which charges the budget itself.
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

    // Links an item that is already in structItems to its parent in both directions. The 'K' added
    // to kidOrder must accompany the entry in kidItems, because kidOrder decides how the kid lists
    // are interleaved on output. Kids of the tree root have no such string.
    void addStructKid(int item, int parent)
    {
        StructItem &record = engine.structItems[item];
        record.parentIndex = parent;
        record.requestedParent = parent;
        if (parent < 0) {
            engine.rootKids.append(item);
        } else {
            engine.structItems[parent].kidItems.append(item);
            engine.structItems[parent].kidOrder += 'K';
        }
    }

    void addMarkedContentRef(int item, int pageObjNum, qint64 mcid)
    {
        // The unsigned cast lets one comparison reject negative MCIDs too, as -1 turns into the
        // largest 64-bit value. References without a page are dropped because no placement could
        // ever find them.
        if (item < 0 || pageObjNum <= 0 || quint64(mcid) > kMaxImportedMcid)
            return;
        StructItem &record = engine.structItems[item];
        // Page index and stream number stay at -1 and 0 here; linkPlacedStructure fills them in.
        record.streamMcrs.append(McrEntry{pageObjNum, int(mcid), -1, 0});
        record.kidOrder += 'S';
        // The local name hides the member, hence this->. The pair stores indexes, not pointers, so
        // it stays valid while structItems and streamMcrs grow.
        this->record.pageMcrs[pageObjNum].append({item, int(record.streamMcrs.size()) - 1});
    }

    // Imports one element and, by recursion, its kids. Its item is appended before the kids are
    // visited, so their parent index already exists and items lie in document order. inheritedLang
    // is the language in force above the element; top is true as long as no imported element lies
    // above it in the source tree.
    void importElement(const CosObj &value, int parent, int depth, const QByteArray &inheritedLang, bool top)
    {
        if (depth > kMaxElementDepth)
            return;
        const int objNum = value.kind == CosObj::Reference ? int(value.intValue) : 0;
        // An element reached a second time, through a cycle or a shared kid, is skipped, so it
        // keeps its first parent. Direct dictionaries have no number to record; for them depth and
        // budget are the limits.
        if (objNum != 0 && record.elementItems.contains(objNum))
            return;
        const CosObj element = doc.resolve(value);
        if (element.kind != CosObj::Dictionary)
            return;
        // Entered before the kids are walked, so that a kid pointing back here is recognized. The
        // -1 is replaced once the item has its index.
        if (objNum != 0)
            record.elementItems.insert(objNum, -1);

        QByteArray type = doc.resolve(element.dictValue("S")).bytes();
        const CosObj pg = element.dictValue("Pg");
        const int page = pg.kind == CosObj::Reference ? int(pg.intValue) : 0;
        const CosObj ownLang = doc.resolve(element.dictValue("Lang"));
        const QByteArray lang = isString(ownLang) ? ownLang.bytes() : inheritedLang;
        const CosObj ns = element.dictValue("NS");
        const QByteArray uri = namespaceUri(ns);

        if (top) {
            const QByteArray mapped = uri.isEmpty() ? roleMapChain(type) : mapRoleNS(type, ns, 0);
            if (mapped == "Document") {
                const QList<CosObj> kids = kidsList(element);
                // Marked content or an object reference directly under the Document needs an item
                // to own it, so such a Document is kept. With no kids at all the test is true and
                // the Document simply disappears.
                const bool onlyElements = std::all_of(kids.cbegin(), kids.cend(), [this](const CosObj &kid) {
                    const CosObj dict = doc.resolve(kid);
                    if (dict.kind != CosObj::Dictionary)
                        return false;
                    const QByteArray kind = doc.resolve(dict.dictValue("Type")).bytes();
                    return kind != "MCR" && kind != "OBJR";
                });
                if (onlyElements) {
                    // The kids move up to the Document's parent and stay top elements, so a nested
                    // Document can be dissolved too and the Document's language reaches them
                    // through lang.
                    for (const CosObj &kid : kids)
                        importElement(kid, parent, depth + 1, lang, true);
                    return;
                }
            }
        }

        if (!spend())
            return;
        StructItem item;
        // The whole tree is imported although perhaps just some of its pages get placed; elements
        // that end up without content are left out this way.
        item.dropIfEmpty = true;
        item.structType = type.isEmpty() ? QByteArray("NonStruct") : type;
        const QByteArray &own = item.structType;
        QByteArray o;
        bool standard = false;
        // Determines o, the type the source maps this element's own type to; it stays empty when
        // no mapping is needed or found. In a namespace, standard is judged by the output's PDF
        // version.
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
            // The source's type name survives if the output's role map has no entry for it and o
            // is standard, in which case the mapping is added, or if the existing entry already
            // says o. Otherwise the item takes o itself: when the output maps Chapter to Part but
            // the source means Sect, the item becomes a Sect.
            const auto entry = engine.roleMap.constFind(own);
            if (entry == engine.roleMap.constEnd() && standard)
                engine.roleMap.insert(own, o);
            else if (entry == engine.roleMap.constEnd() || entry.value() != o)
                item.structType = o;
        }

        for (const char *key : {"T", "Alt", "ActualText", "E"}) {
            const CosObj text = doc.resolve(element.dictValue(key));
            if (isString(text))
                item.entries.insert(key, text);
        }
        if (isString(ownLang))
            item.entries.insert("Lang", ownLang);
        else if (top && !inheritedLang.isEmpty())
            item.entries.insert("Lang", CosObj(inheritedLang));
        if (element.dictValue("A").kind != CosObj::Null)
            item.entries.insert("A", copyAttributeObject(element.dictValue("A"), 0));
        if (element.dictValue("C").kind != CosObj::Null && !engine.warnedAttributeClasses) {
            engine.warnedAttributeClasses = true;
            qWarning("TeskPDF: usetags: attribute classes (/C) of the source are not taken over");
        }

        // The index the item will get when appended below. Nothing may append to structItems in
        // between, or structIds and elementItems would name the wrong item.
        const int index = int(engine.structItems.size());
        const CosObj idValue = doc.resolve(element.dictValue("ID"));
        if (isString(idValue)) {
            const QByteArray id = record.idPrefix + idValue.bytes();
            // If the prefixed ID is already taken, the element is imported without an ID and the
            // first owner keeps it.
            if (!engine.structIds.contains(id)) {
                item.elementId = id;
                item.entries.insert("ID", CosObj(id));
                engine.structIds.insert(id, index);
            }
        }
        engine.structItems.append(std::move(item));
        addStructKid(index, parent);
        if (objNum != 0)
            record.elementItems.insert(objNum, index);
        const CosObj refs = doc.resolve(element.dictValue("Ref"));
        // Targets may come later in the tree, so the array waits until run has imported
        // everything.
        if (refs.kind == CosObj::Array)
            pendingRefs.append({index, refs});

        for (const CosObj &kidValue : kidsList(element)) {
            const CosObj kid = doc.resolve(kidValue);
            if (kid.kind == CosObj::Integer) {
                // A bare integer is an MCID on the page of the element's own Pg; without a Pg,
                // page is 0 and the reference is dropped.
                addMarkedContentRef(index, page, kid.intValue);
            } else if (kid.kind == CosObj::Dictionary) {
                const QByteArray kind = doc.resolve(kid.dictValue("Type")).bytes();
                if (kind == "MCR") {
                    // With Stm the MCID counts within a form XObject's content, not the page's, so
                    // taking it over would tie the item to unrelated page content.
                    if (kid.dictValue("Stm").kind != CosObj::Null) {
                        if (!engine.warnedFormMarkedContent) {
                            engine.warnedFormMarkedContent = true;
                            qWarning("TeskPDF: usetags: marked content in a form XObject of the source (MCR with "
                                     "/Stm) is not taken over");
                        }
                        continue;
                    }
                    const CosObj mcid = doc.resolve(kid.dictValue("MCID"));
                    if (mcid.kind != CosObj::Integer && mcid.kind != CosObj::Real)
                        continue;
                    const CosObj ownPage = kid.dictValue("Pg");
                    // The Pg of the reference itself wins over the element's, which lets one
                    // element span several pages.
                    addMarkedContentRef(index, ownPage.kind == CosObj::Reference ? int(ownPage.intValue) : page,
                                        mcid.toInteger());
                } else if (kind != "OBJR") {
                    // The unresolved value is passed on so that its object number is still known.
                    // Object references (OBJR) are skipped silently.
                    importElement(kidValue, index, depth + 1, lang, false);
                }
            }
        }
    }

    PdfEngine &engine;
    PdiDocument &doc;
    PdiStructImport &record;
    QHash<QByteArray, QByteArray> sourceRoleMap;
    // Item index and resolved Ref array of the elements whose targets are still to be looked up.
    QList<std::pair<int, CosObj>> pendingRefs;
    const qint64 budget;
    qint64 work = 0;
    bool budgetWarned = false;
};

// Imports the structure of a source once; later calls return true right away. False means there is
// no structure tree, and since no record is made then, a later call looks again.
bool PdfEngine::importPdiStructure(int doc)
{
    if (structImports.contains(doc))
        return true;
    PdiDocument &document = checkPdiDocument(doc);
    const CosObj root = document.resolve(document.trailer.value("Root"));
    if (root.kind != CosObj::Dictionary)
        return false;
    const CosObj treeRoot = document.resolve(root.dictValue("StructTreeRoot"));
    if (treeRoot.kind != CosObj::Dictionary)
        return false;
    // The record is inserted before its prefix is built, so the size already counts it and the
    // first source gets "pdi1-". The reference stays valid during run, which adds nothing to
    // structImports.
    PdiStructImport &record = structImports[doc];
    record.idPrefix = "pdi" + QByteArray::number(structImports.size()) + "-";
    StructImporter(*this, document, record).run(root, treeRoot);
    return true;
}

// Turns the imported marked-content references of one source page into links to the output page
// and its form XObject. It relies on the output page being the last in pageObjNums and on the
// form's entry being the last in placedFormParents, so it has to run before another page or form
// is added.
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
        // The list is indexed by MCID, with -1 for MCIDs no item owns. If item 5 owns MCID 0 and
        // item 8 owns MCID 3, it reads 5, -1, -1, 8.
        if (owners.size() <= mcr.mcid)
            owners.resize(mcr.mcid + 1, -1);
        owners[mcr.mcid] = item;
    }
}

} // namespace teskpdf
