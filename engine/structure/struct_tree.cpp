// The structure tree writer: turns the engine's structure items into StructElem objects, the
// PDF 2.0 namespaces, the parent tree, the ID tree and the StructTreeRoot when the document
// ends. Imported elements without content are left out here.
#include "engine/structure/struct_tree.h"

#include "engine/cos/pdf_output.h"
#include "engine/structure/struct_types.h"

#include <QSet>
#include <QtGlobal>

#include <algorithm>

namespace teskpdf {

namespace {

// Bounds the recursion of the content test: items at depths 0 to 512 are examined, and one first
// reached at depth 513 counts as empty on that path.
constexpr int kContentDepthLimit = 512;
// Stops the walk along a role map chain, so a map that runs in a circle, such as A to B to A, ends
// after 16 steps.
constexpr int kRoleMapSteps = 16;

// The content test over the items, memoised per run.
class ContentTest {
public:
    // The state per item is 0 for not visited, 1 for content, 2 for no content and 3 for being
    // examined. The items are held by reference, so the list must outlive the test and keep its
    // size.
    explicit ContentTest(const QList<StructItem> &items) : items(items), state(items.size(), 0) {}

    // Needs an index inside the list; the loop over the kids checks theirs before it calls this
    // again.
    bool hasContent(int i, int depth)
    {
        if (state[i] == 1)
            return true;
        // State 3 means the item is on the current path, so a circle of kids ends here and adds no
        // content of its own. The depth cut stores no state, which lets a later call that starts
        // nearer to the item still examine it.
        if (state[i] != 0 || depth > kContentDepthLimit)
            return false;
        // Has to be set before the kids are visited, or a circle would recurse until the depth
        // limit.
        state[i] = 3;
        const StructItem &item = items[i];
        bool result = !item.mcids.isEmpty() || !item.objrs.isEmpty();
        for (const McrEntry &mcr : item.streamMcrs) {
            // A stream reference without a page or a stream object is skipped by structElemKids as
            // well, so it must not keep an element alive.
            if (mcr.pageIndex >= 0 && mcr.streamObjNum >= 1)
                result = true;
        }
        for (int k : item.kidItems) {
            if (k < 0 || k >= items.size())
                continue;
            // An engine item below an imported element is never dropped, so it is content.
            const bool kidContent = hasContent(k, depth + 1);
            result = result || kidContent || (!items[k].dropIfEmpty && !items[k].isArtifact);
        }
        // Replaces the 3 with a settled result, which findDroppedItems reuses when its loop
        // reaches this item.
        state[i] = result ? 1 : 2;
        return result;
    }

private:
    const QList<StructItem> &items;
    QList<char> state;
};

// Ordered lists without duplicates: Ref arrays of imported elements may be long.
struct RefList {
    // Keeps the order of first insertion, which becomes the order of the Ref array; the set beside
    // it makes the duplicate test cheap.
    QList<int> order;
    QSet<int> members;
    void add(int value)
    {
        if (!members.contains(value)) {
            members.insert(value);
            order.append(value);
        }
    }
};

// The items of the tree that are written as StructElems: elements that are not dropped.
struct WrittenTest {
    // Both lists are held by reference and are indexed alike, so the dropped list needs one entry
    // per item. An index outside the items gives false, which lets callers pass owners and kids
    // unchecked.
    const QList<StructItem> &items;
    const QList<bool> &dropped;
    bool operator()(int i) const { return i >= 0 && i < items.size() && !items[i].isArtifact && !dropped[i]; }
};

// The root kids: in index order, or in the order "index" asked when it holds the same items.
QList<int> orderedRootKids(const QList<StructItem> &items, const QList<int> &rootKids)
{
    // The asked order is taken only when it names exactly the same items. For roots 0 and 3, a
    // request of 3, 0 sorts to 0, 3 and is used; a request of 3, 0, 0 does not match, and index
    // order stays.
    QList<int> roots;
    for (int i = 0; i < items.size(); ++i) {
        if (!items[i].isArtifact && items[i].parentIndex < 0)
            roots.append(i);
    }
    QList<int> sorted = rootKids;
    std::sort(sorted.begin(), sorted.end());
    if (sorted == roots)
        roots = rootKids;
    return roots;
}

// Puts one new Document element over the root kids, as PDF/UA-2 asks.
void wrapRootsInDocument(QList<StructItem> &items, QList<int> &roots)
{
    StructItem document;
    document.structType = "Document";
    // The index the new element will have once it is appended, so it must be taken before the
    // append.
    const int d = int(items.size());
    for (int r : std::as_const(roots)) {
        items[r].parentIndex = d;
        document.kidItems.append(r);
        // One letter per kid keeps the order record as long as the kid list, which structElemKids
        // needs to accept it.
        document.kidOrder += 'K';
    }
    items.append(std::move(document));
    roots = {d};
}

// Per item: whether it is an element that may be dropped when empty and has no content.
QList<bool> findDroppedItems(const QList<StructItem> &items)
{
    // One test object serves all items, so results settled for one subtree are reused for the
    // next. Apart from circles and the depth limit, a dropped element has no written element among
    // its kids, because such a kid would have counted as content.
    const int count = int(items.size());
    QList<bool> dropped(count, false);
    ContentTest test(items);
    for (int i = 0; i < count; ++i) {
        if (items[i].dropIfEmpty && !items[i].isArtifact && !test.hasContent(i, 0))
            dropped[i] = true;
    }
    return dropped;
}

// The PDF 2.0 namespaces: every namespace used, each element's namespace and the object
// number of each Namespace dictionary.
struct NamespaceSet {
    // The list itemNamespace runs parallel to the items and stays empty for those that are not
    // written; objects is keyed by the namespace URI.
    QList<QByteArray> uris;
    QList<QByteArray> itemNamespace;
    QHash<QByteArray, int> objects;
};

// Gathers the namespace of each written element and the role map of each non-standard namespace,
// then writes the Namespace dictionaries.
NamespaceSet writeNamespaces(PdfOutput &output, const QList<StructItem> &items,
                             const QMap<QByteArray, QByteArray> &roleMap, const WrittenTest &written)
{
    const int count = int(items.size());
    NamespaceSet ns;
    ns.itemNamespace.resize(count);
    QHash<QByteArray, QMap<QByteArray, QByteArray>> namespaceRoleMaps;
    // Entered even when no element uses it, because namespacesArray puts its object first without
    // asking whether it exists.
    ns.uris.append(QByteArray(kPdf20Namespace));
    for (int i = 0; i < count; ++i) {
        if (!written(i))
            continue;
        const StructItem &item = items[i];
        // The element's own namespace wins, then the standard one of its type, and a custom type
        // without either falls into the program's own namespace.
        QByteArray u = item.namespaceUri;
        if (u.isEmpty())
            u = standardNamespaceOf(item.structType);
        if (u.isEmpty())
            u = kMakerStructureNamespace;
        ns.itemNamespace[i] = u;
        if (!ns.uris.contains(u))
            ns.uris.append(u);
        // Standard namespaces get no role map, and a type needs only one entry per namespace, so
        // the first element with that type makes it.
        if (u == kPdf20Namespace || u == kPdf17Namespace || namespaceRoleMaps.value(u).contains(item.structType))
            continue;
        // An element that has its own namespace but a standard type name, such as P, gets no
        // mapping unless the document's role map mentions that name.
        if (!item.namespaceUri.isEmpty() && !standardNamespaceOf(item.structType).isEmpty()
            && !roleMap.contains(item.structType)) {
            continue;
        }
        // Follows the role map until a standard type turns up. With Intro mapped to Lead and Lead
        // to P, two steps lead from Intro to P.
        QByteArray t = item.structType;
        for (int step = 0; step < kRoleMapSteps && standardNamespaceOf(t).isEmpty() && roleMap.contains(t); ++step)
            t = roleMap.value(t);
        // A chain that ends or runs out of steps before it reaches a standard type falls back to
        // Div, so the entry below has a standard target.
        if (standardNamespaceOf(t).isEmpty() || t == item.structType)
            t = "Div";
        namespaceRoleMaps[u].insert(item.structType, t);
        // The target's namespace needs a dictionary too, even if no element is in it: a custom
        // type mapped to BlockQuote brings in the PDF 1.7 namespace.
        const QByteArray target = standardNamespaceOf(t);
        if (!ns.uris.contains(target))
            ns.uris.append(target);
    }
    // All numbers are reserved before the first dictionary is written, because a RoleMapNS entry
    // may point to a namespace that comes later in the list.
    for (const QByteArray &u : std::as_const(ns.uris))
        ns.objects.insert(u, output.newObjNum());
    for (const QByteArray &u : std::as_const(ns.uris)) {
        CosDict dict;
        dict.insert("Type", CosObj::fromName("Namespace"));
        dict.insert("NS", CosObj(u));
        const QMap<QByteArray, QByteArray> map = namespaceRoleMaps.value(u);
        if (!map.isEmpty()) {
            CosDict roles;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                // Each role is a pair: the target type and a reference to the namespace which
                // defines that type.
                roles.insert(it.key(),
                             CosObj(CosArray{CosObj::fromName(it.value()),
                                             CosObj::makeRef(ns.objects.value(standardNamespaceOf(it.value())))}));
            }
            dict.insert("RoleMapNS", CosObj(roles));
        }
        output.writeObj(CosObj(dict), ns.objects.value(u));
    }
    return ns;
}

// The Ref targets of each element (PDF 2.0): named ids and imported targets; a note and the
// element referring to it refer to each other.
QList<RefList> collectReferences(const QList<StructItem> &items, const QHash<QByteArray, int> &structIds,
                                 const QMap<QByteArray, QByteArray> &roleMap, const QList<bool> &dropped,
                                 const WrittenTest &written)
{
    const int count = int(items.size());
    QList<RefList> refs(count);
    for (int i = 0; i < count; ++i) {
        if (!written(i))
            continue;
        const StructItem &item = items[i];
        for (const QByteArray &id : item.refIds) {
            const int p = structIds.value(id, -1);
            // An id whose element was dropped is reported like an unknown one, since there is no
            // object to refer to.
            if (p < 0 || p >= count || dropped[p]) {
                qWarning("TeskPDF: Ref of '%s' names id '%s', which no structure element has",
                         item.structType.constData(), id.constData());
            } else if (p != i) {
                refs[i].add(p);
            }
        }
        // Imported targets that are not written are passed over without a warning, unlike the ids
        // above.
        for (int p : item.refItems) {
            if (p != i && written(p))
                refs[i].add(p);
        }
    }
    // Adds the way back when either end maps to FENote. If paragraph 4 refers to note 7, the note
    // gains 4; when the loop reaches 7 it offers 7 to the paragraph again, and RefList ignores the
    // duplicate.
    for (int i = 0; i < count; ++i) {
        const QList<int> targets = refs[i].order;
        for (int p : targets) {
            if (mappedTypeIn(items[p].structType, roleMap, {"FENote"})
                || mappedTypeIn(items[i].structType, roleMap, {"FENote"})) {
                refs[p].add(i);
            }
        }
    }
    return refs;
}

// The K entries of one element: written kid elements, marked-content references (on a page or in
// a stream) and object references, in the order the item recorded them when that record is
// complete, else grouped by kind.
CosArray structElemKids(const StructItem &item, const QList<StructItem> &items, const WrittenTest &written,
                        const QList<int> &pageObjNums, const QList<StructParentObject> &structParentObjects)
{
    const int pageCount = int(pageObjNums.size());
    const auto pageRef = [&](int pageIndex) { return CosObj::makeRef(pageObjNums[pageIndex]); };
    CosArray kids;
    // One cursor per list. Each letter of the order record takes the next entry of its own list,
    // so entries of one kind keep their relative order.
    int k = 0;
    int m = 0;
    int s = 0;
    int o = 0;
    const auto addKid = [&] {
        // The cursor moves on even if the entry is then left out; otherwise the following letters
        // would pick the wrong entries. The same holds for the other three helpers.
        const int kid = item.kidItems[k++];
        if (written(kid))
            kids.append(CosObj::makeRef(items[kid].objNum));
    };
    const auto addMcid = [&] {
        const PageMcid &ref = item.mcids[m++];
        if (ref.pageIndex < 0 || ref.pageIndex >= pageCount)
            return;
        CosDict mcr;
        mcr.insert("Type", CosObj::fromName("MCR"));
        mcr.insert("Pg", pageRef(ref.pageIndex));
        mcr.insert("MCID", CosObj(ref.mcid));
        kids.append(CosObj(mcr));
    };
    const auto addStreamMcr = [&] {
        const McrEntry &ref = item.streamMcrs[s++];
        // The stream holds the marked content while Pg names the page it is shown on, so both must
        // be valid.
        if (ref.pageIndex < 0 || ref.pageIndex >= pageCount || ref.streamObjNum < 1)
            return;
        CosDict mcr;
        mcr.insert("Type", CosObj::fromName("MCR"));
        mcr.insert("Pg", pageRef(ref.pageIndex));
        mcr.insert("Stm", CosObj::makeRef(ref.streamObjNum));
        mcr.insert("MCID", CosObj(ref.mcid));
        kids.append(CosObj(mcr));
    };
    const auto addObjr = [&] {
        const int entry = item.objrs[o++];
        if (entry < 0 || entry >= structParentObjects.size())
            return;
        const StructParentObject &object = structParentObjects[entry];
        CosDict objr;
        objr.insert("Type", CosObj::fromName("OBJR"));
        objr.insert("Obj", CosObj::makeRef(object.objNum));
        objr.insert("Pg", CosObj::makeRef(object.pageObjNum));
        kids.append(CosObj(objr));
    };
    // With two kids, one page reference and the record KMK, the result is kid, reference, kid; a
    // record KM is too short (2 against 3), and both kids come first. Only the total is compared,
    // so whoever fills the record must add exactly one matching letter for each entry.
    if (item.kidItems.size() + item.mcids.size() + item.streamMcrs.size() + item.objrs.size() == item.kidOrder.size()) {
        for (char letter : item.kidOrder) {
            if (letter == 'K')
                addKid();
            else if (letter == 'M')
                addMcid();
            else if (letter == 'S')
                addStreamMcr();
            else
                addObjr();
        }
    } else {
        while (k < item.kidItems.size())
            addKid();
        while (m < item.mcids.size())
            addMcid();
        while (s < item.streamMcrs.size())
            addStreamMcr();
        while (o < item.objrs.size())
            addObjr();
    }
    return kids;
}

// The role map of the StructTreeRoot: the document's own map, and Div for every other
// non-standard type in use.
CosDict rootRoleMap(const QList<StructItem> &items, const QMap<QByteArray, QByteArray> &roleMap, bool pdf20)
{
    // The document's own entries go in first, so the Div fallback below never replaces one of
    // them.
    CosDict roles;
    for (auto it = roleMap.cbegin(); it != roleMap.cend(); ++it)
        roles.insert(it.key(), CosObj::fromName(it.value()));
    for (const StructItem &item : items) {
        // What counts as standard depends on the PDF version: Aside needs no entry in PDF 2.0, but
        // gets Div otherwise. Dropped elements are not filtered out here, so their types may have
        // an entry too.
        if (!item.isArtifact && !isStandardStructType(item.structType, pdf20) && !roles.contains(item.structType))
            roles.insert(item.structType, CosObj::fromName("Div"));
    }
    return roles;
}

// Writes the ID tree of the written elements, ids in ascending order; returns its object number.
int writeIdTree(PdfOutput &output, const QList<StructItem> &items, const QHash<QByteArray, int> &structIds,
                const WrittenTest &written)
{
    // The hash gives its keys in no fixed order, while a name tree must be sorted for readers to
    // search it. All pairs of id and reference go into one node.
    QList<QByteArray> ids = structIds.keys();
    std::sort(ids.begin(), ids.end());
    CosArray names;
    for (const QByteArray &id : std::as_const(ids)) {
        const int item = structIds.value(id);
        // An id of an artifact or a dropped element has no object to point to and is left out.
        if (!written(item))
            continue;
        names.append(CosObj(id));
        names.append(CosObj::makeRef(items[item].objNum));
    }
    CosDict idTree;
    idTree.insert("Names", CosObj(names));
    return output.writeObj(CosObj(idTree));
}

// Warns about Headers ids that name no element or an element that is not a TH.
void warnAboutHeaderIds(const QList<StructItem> &items, const QHash<QByteArray, int> &structIds,
                        const QMap<QByteArray, QByteArray> &roleMap)
{
    // Only warns and leaves the output as it is. The type is mapped one step through the role map,
    // so a custom type mapped to TH passes; the stored index must lie inside the items.
    for (const StructItem &item : items) {
        for (const QByteArray &id : item.headerIds) {
            const auto found = structIds.constFind(id);
            if (found == structIds.constEnd()) {
                qWarning("TeskPDF: Headers of '%s' names id '%s', which no structure element has",
                         item.structType.constData(), id.constData());
            } else if (!mappedTypeIn(items[found.value()].structType, roleMap, {"TH"})) {
                qWarning("TeskPDF: Headers of '%s' names id '%s', which is not a TH element",
                         item.structType.constData(), id.constData());
            }
        }
    }
}

// The Namespaces array of the root: the PDF 2.0 namespace first, the others sorted.
CosArray namespacesArray(const NamespaceSet &ns)
{
    // Sorting makes the array independent of the order in which the elements first used the
    // namespaces.
    QList<QByteArray> others;
    for (const QByteArray &u : std::as_const(ns.uris)) {
        if (u != kPdf20Namespace)
            others.append(u);
    }
    std::sort(others.begin(), others.end());
    CosArray list{CosObj::makeRef(ns.objects.value(QByteArray(kPdf20Namespace)))};
    for (const QByteArray &u : std::as_const(others))
        list.append(CosObj::makeRef(ns.objects.value(u)));
    return list;
}

} // namespace

// The order of steps matters: the roots are settled first because a Document element may be added,
// then empty elements are found, then object numbers are given, and only then are dictionaries
// written, since they refer to each other in both directions.
void writeStructTree(PdfOutput &output, const StructTreeParts &parts, QMap<QByteArray, CosObj> &catalog)
{
    QList<StructItem> &structItems = parts.items;
    const QHash<QByteArray, int> &structIds = parts.structIds;
    const QMap<QByteArray, QByteArray> &roleMap = parts.roleMap;
    const QList<int> &pageObjNums = parts.pageObjNums;
    const QList<QList<int>> &pageParentLists = parts.pageParentLists;
    const QList<StructParentObject> &structParentObjects = parts.structParentObjects;
    const QList<QList<int>> &placedFormParents = parts.placedFormParents;
    if (structItems.isEmpty())
        return;
    // Returns before the catalog is touched, so such a document is not marked as tagged either.
    if (std::all_of(structItems.cbegin(), structItems.cend(), [](const StructItem &i) { return i.isArtifact; }))
        return;
    const bool pdf20 = parts.pdf20;
    const int pageCount = int(pageObjNums.size());

    QList<int> roots = orderedRootKids(structItems, parts.rootKids);
    // A single root whose type is literally Document is kept as it is; a custom type that is only
    // mapped to Document is still wrapped.
    if (parts.documentRoot && !(roots.size() == 1 && structItems[roots.first()].structType == "Document")) {
        wrapRootsInDocument(structItems, roots);
    }

    // Taken after the wrapping, so that the added Document element is counted.
    const int count = int(structItems.size());
    const QList<bool> dropped = findDroppedItems(structItems);
    roots.removeIf([&](int r) { return dropped[r]; });
    const WrittenTest written{structItems, dropped};

    // Reserved now because top elements name the root as their parent, although the root itself is
    // written last.
    const int rootNum = output.newObjNum();
    for (int i = 0; i < count; ++i) {
        // A number the item already has is kept. Every written element needs its number before the
        // loop over the StructElems, where kids, parents and Ref targets may lie further on in the
        // list.
        if (written(i) && structItems[i].objNum == 0)
            structItems[i].objNum = output.newObjNum();
    }

    // Without PDF 2.0 the set stays empty, which also keeps the Namespaces entry out of the root.
    const NamespaceSet namespaces = pdf20 ? writeNamespaces(output, structItems, roleMap, written) : NamespaceSet();
    const QList<RefList> refs = pdf20 ? collectReferences(structItems, structIds, roleMap, dropped, written)
                                      : QList<RefList>();

    // StructElems.
    for (int i = 0; i < count; ++i) {
        if (!written(i))
            continue;
        const StructItem &item = structItems[i];
        CosDict dict = item.entries;
        dict.insert("Type", CosObj::fromName("StructElem"));
        dict.insert("S", CosObj::fromName(item.structType));
        if (pdf20)
            dict.insert("NS", CosObj::makeRef(namespaces.objects.value(namespaces.itemNamespace[i])));
        if (pdf20 && !refs[i].order.isEmpty()) {
            CosArray array;
            for (int p : std::as_const(refs[i].order))
                array.append(CosObj::makeRef(structItems[p].objNum));
            dict.insert("Ref", CosObj(array));
        }
        const int parent = item.parentIndex;
        // A parent index outside the list, such as the negative one of a root kid, leads to the
        // StructTreeRoot.
        dict.insert("P", CosObj::makeRef(parent >= 0 && parent < count ? structItems[parent].objNum : rootNum));
        const CosArray kids = structElemKids(item, structItems, written, pageObjNums, structParentObjects);
        // One kid is entered directly, several as an array, and an element without kids gets no K
        // at all.
        if (kids.size() == 1)
            dict.insert("K", kids.first());
        else if (kids.size() > 1)
            dict.insert("K", CosObj(kids));
        output.writeObj(CosObj(dict), item.objNum);
    }

    // Parent tree: pages, objects with a structure parent, placed forms, ascending keys.
    CosArray nums;
    // The position in the array is the MCID, so an owner that is not written leaves an empty entry
    // instead of being skipped. Owners 4, -1, 6 give three entries, and MCID 2 still finds item 6.
    const auto ownerArray = [&](const QList<int> &owners) {
        CosArray array;
        array.reserve(owners.size());
        for (int owner : owners)
            array.append(written(owner) ? CosObj::makeRef(structItems[owner].objNum) : CosObj());
        return CosObj(array);
    };
    // The key is the page index; a page without marked content leaves a gap in the keys, which
    // keeps the later ones in place.
    for (int p = 0; p < pageParentLists.size(); ++p) {
        if (pageParentLists[p].isEmpty())
            continue;
        nums.append(CosObj(p));
        nums.append(CosObj::makeRef(output.writeObj(ownerArray(pageParentLists[p]))));
    }
    for (int k = 0; k < structParentObjects.size(); ++k) {
        const int owner = structParentObjects[k].item;
        // The keys of objects follow those of the pages: with 3 pages, object 0 has key 3. No
        // entry is skipped, so the key depends on the position alone.
        nums.append(CosObj(pageCount + k));
        nums.append(written(owner) ? CosObj::makeRef(structItems[owner].objNum) : CosObj());
    }
    // The keys of pages and objects must stay below those of placed forms, because Nums is one
    // ascending list with unique keys. The sum is made in 64 bits so that it cannot overflow.
    const qint64 objectKeys = qint64(pageCount) + structParentObjects.size();
    if (!placedFormParents.isEmpty() && objectKeys >= kPlacedStructKeyBase) {
        qWarning("TeskPDF: %lld pages and annotations reach the parent tree keys of placed pages (%d)", objectKeys,
                 kPlacedStructKeyBase);
    }
    for (int j = 0; j < placedFormParents.size(); ++j) {
        if (placedFormParents[j].isEmpty())
            continue;
        // Counts the empty forms skipped above as well, so a key stays tied to the position of its
        // form.
        nums.append(CosObj(kPlacedStructKeyBase + j));
        nums.append(CosObj::makeRef(output.writeObj(ownerArray(placedFormParents[j]))));
    }
    CosDict parentTree;
    parentTree.insert("Nums", CosObj(nums));
    const int parentTreeNum = output.writeObj(CosObj(parentTree));

    CosDict root;
    root.insert("Type", CosObj::fromName("StructTreeRoot"));
    const CosDict roles = rootRoleMap(structItems, roleMap, pdf20);
    if (!roles.isEmpty())
        root.insert("RoleMap", CosObj(roles));
    CosArray rootArray;
    rootArray.reserve(roots.size());
    for (int r : std::as_const(roots))
        rootArray.append(CosObj::makeRef(structItems[r].objNum));
    root.insert("K", CosObj(rootArray));
    root.insert("ParentTree", CosObj::makeRef(parentTreeNum));
    // Must lie above every key in use. With 3 pages and 2 objects it is 5; one placed form raises
    // it to the base plus 1.
    qint64 nextKey = pageParentLists.size();
    if (!structParentObjects.isEmpty())
        nextKey = std::max(nextKey, objectKeys);
    if (!placedFormParents.isEmpty())
        nextKey = std::max(nextKey, qint64(kPlacedStructKeyBase) + placedFormParents.size());
    root.insert("ParentTreeNextKey", CosObj(nextKey));
    if (!structIds.isEmpty())
        root.insert("IDTree", CosObj::makeRef(writeIdTree(output, structItems, structIds, written)));
    warnAboutHeaderIds(structItems, structIds, roleMap);
    if (!namespaces.objects.isEmpty())
        root.insert("Namespaces", CosObj(namespacesArray(namespaces)));
    // Written under the number reserved at the start, now that the parent tree, ID tree and
    // namespaces it points to have theirs.
    output.writeObj(CosObj(root), rootNum);

    // The catalog is changed only at the end, when the tree it points to is complete.
    catalog.insert("StructTreeRoot", CosObj::makeRef(rootNum));
    CosDict markInfo;
    markInfo.insert("Marked", CosObj(true));
    catalog.insert("MarkInfo", CosObj(markInfo));
}

} // namespace teskpdf
