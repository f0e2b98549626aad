// The structure tree writer: turns the engine's structure items into StructElem objects, the
// PDF 2.0 namespaces, the parent tree, the ID tree and the StructTreeRoot when the document
// ends. Imported elements without content are left out here.
#include "engine/pdf/pdf_engine.h"

#include "engine/structure/struct_types.h"

#include <QtGlobal>

#include <algorithm>

namespace teskpdf {

namespace {

constexpr int kContentDepthLimit = 512;
constexpr int kRoleMapSteps = 16;
constexpr int kPlacedParentKeyBase = 0x100000;

// The content test over the items, memoised per run.
class ContentTest {
public:
    explicit ContentTest(const QList<StructItem> &items) : items(items), state(items.size(), 0) {}

    bool hasContent(int i, int depth)
    {
        if (state[i] == 1)
            return true;
        if (state[i] != 0 || depth > kContentDepthLimit)
            return false;
        state[i] = 3;
        const StructItem &item = items[i];
        bool result = !item.mcids.isEmpty() || !item.objrs.isEmpty();
        for (const McrEntry &mcr : item.streamMcrs) {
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
        state[i] = result ? 1 : 2;
        return result;
    }

private:
    const QList<StructItem> &items;
    QList<char> state;
};

void appendUnique(QList<int> &list, int value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

void PdfEngine::writeStructTree(QMap<QByteArray, CosObj> &catalog)
{
    if (!tagged || structItems.isEmpty())
        return;
    if (std::all_of(structItems.cbegin(), structItems.cend(), [](const StructItem &i) { return i.isArtifact; }))
        return;
    const bool pdf20 = isPdf20();
    const int pageCount = int(pageObjNums.size());

    // Root kids: in index order, or in the order "index" asked when it holds the same items.
    QList<int> roots;
    for (int i = 0; i < structItems.size(); ++i) {
        if (!structItems[i].isArtifact && structItems[i].parentIndex < 0)
            roots.append(i);
    }
    {
        QList<int> sorted = rootKids;
        std::sort(sorted.begin(), sorted.end());
        if (sorted == roots)
            roots = rootKids;
    }

    // PDF/UA-2: one Document over the root kids.
    if (pdfuaLevel.startsWith(QLatin1String("PDF/UA-2"))
        && !(roots.size() == 1 && structItems[roots.first()].structType == "Document")) {
        StructItem document;
        document.structType = "Document";
        const int d = int(structItems.size());
        for (int r : std::as_const(roots)) {
            structItems[r].parentIndex = d;
            document.kidItems.append(r);
            document.kidOrder += 'K';
        }
        structItems.append(std::move(document));
        roots = {d};
    }

    const int count = int(structItems.size());
    QList<bool> dropped(count, false);
    {
        ContentTest test(structItems);
        for (int i = 0; i < count; ++i) {
            if (structItems[i].dropIfEmpty && !structItems[i].isArtifact && !test.hasContent(i, 0))
                dropped[i] = true;
        }
    }
    roots.removeIf([&](int r) { return dropped[r]; });
    const auto written = [&](int i) {
        return i >= 0 && i < count && !structItems[i].isArtifact && !dropped[i];
    };

    const int rootNum = output.newObjNum();
    for (int i = 0; i < count; ++i) {
        if (written(i) && structItems[i].objNum == 0)
            structItems[i].objNum = output.newObjNum();
    }

    // Namespaces (PDF 2.0).
    QList<QByteArray> namespaces;
    QList<QByteArray> itemNamespace(count);
    QHash<QByteArray, QMap<QByteArray, QByteArray>> namespaceRoleMaps;
    QHash<QByteArray, int> namespaceObjects;
    if (pdf20) {
        namespaces.append(QByteArray(kPdf20Namespace));
        for (int i = 0; i < count; ++i) {
            if (!written(i))
                continue;
            const StructItem &item = structItems[i];
            QByteArray u = item.namespaceUri;
            if (u.isEmpty())
                u = standardNamespaceOf(item.structType);
            if (u.isEmpty())
                u = kMakerStructureNamespace;
            itemNamespace[i] = u;
            if (!namespaces.contains(u))
                namespaces.append(u);
            if (u == kPdf20Namespace || u == kPdf17Namespace || namespaceRoleMaps.value(u).contains(item.structType))
                continue;
            if (!item.namespaceUri.isEmpty() && !standardNamespaceOf(item.structType).isEmpty()
                && !roleMap.contains(item.structType)) {
                continue;
            }
            QByteArray t = item.structType;
            for (int step = 0; step < kRoleMapSteps && standardNamespaceOf(t).isEmpty() && roleMap.contains(t); ++step)
                t = roleMap.value(t);
            if (standardNamespaceOf(t).isEmpty() || t == item.structType)
                t = "Div";
            namespaceRoleMaps[u].insert(item.structType, t);
            const QByteArray target = standardNamespaceOf(t);
            if (!namespaces.contains(target))
                namespaces.append(target);
        }
        for (const QByteArray &u : std::as_const(namespaces))
            namespaceObjects.insert(u, output.newObjNum());
        for (const QByteArray &u : std::as_const(namespaces)) {
            CosDict dict;
            dict.insert("Type", CosObj::fromName("Namespace"));
            dict.insert("NS", CosObj(u));
            const QMap<QByteArray, QByteArray> map = namespaceRoleMaps.value(u);
            if (!map.isEmpty()) {
                CosDict roles;
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    roles.insert(it.key(), CosObj(CosArray{CosObj::fromName(it.value()),
                                                           CosObj::makeRef(namespaceObjects.value(
                                                               standardNamespaceOf(it.value())))}));
                }
                dict.insert("RoleMapNS", CosObj(roles));
            }
            output.writeObj(CosObj(dict), namespaceObjects.value(u));
        }
    }

    // References (PDF 2.0): ids and imported targets, notes answered both ways.
    QList<QList<int>> refs(count);
    if (pdf20) {
        for (int i = 0; i < count; ++i) {
            if (!written(i))
                continue;
            const StructItem &item = structItems[i];
            for (const QByteArray &id : item.refIds) {
                const int p = structIds.value(id, -1);
                if (p < 0 || p >= count || dropped[p]) {
                    qWarning("TeskPDF: Ref of '%s' names id '%s', which no structure element has",
                             item.structType.constData(), id.constData());
                } else if (p != i) {
                    appendUnique(refs[i], p);
                }
            }
            for (int p : item.refItems) {
                if (p != i && written(p))
                    appendUnique(refs[i], p);
            }
        }
        for (int i = 0; i < count; ++i) {
            const QList<int> targets = refs[i];
            for (int p : targets) {
                if (mappedTypeIn(structItems[p].structType, roleMap, {"FENote"})
                    || mappedTypeIn(structItems[i].structType, roleMap, {"FENote"})) {
                    appendUnique(refs[p], i);
                }
            }
        }
    }

    // StructElems.
    const auto pageRef = [&](int pageIndex) { return CosObj::makeRef(pageObjNums[pageIndex]); };
    for (int i = 0; i < count; ++i) {
        if (!written(i))
            continue;
        const StructItem &item = structItems[i];
        CosDict dict = item.entries;
        dict.insert("Type", CosObj::fromName("StructElem"));
        dict.insert("S", CosObj::fromName(item.structType));
        if (pdf20)
            dict.insert("NS", CosObj::makeRef(namespaceObjects.value(itemNamespace[i])));
        if (!refs[i].isEmpty()) {
            CosArray array;
            for (int p : std::as_const(refs[i]))
                array.append(CosObj::makeRef(structItems[p].objNum));
            dict.insert("Ref", CosObj(array));
        }
        const int parent = item.parentIndex;
        dict.insert("P", CosObj::makeRef(parent >= 0 && parent < count ? structItems[parent].objNum : rootNum));

        CosArray kids;
        int k = 0;
        int m = 0;
        int s = 0;
        int o = 0;
        const auto addKid = [&] {
            const int kid = item.kidItems[k++];
            if (written(kid))
                kids.append(CosObj::makeRef(structItems[kid].objNum));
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
        if (item.kidItems.size() + item.mcids.size() + item.streamMcrs.size() + item.objrs.size()
            == item.kidOrder.size()) {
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
        if (kids.size() == 1)
            dict.insert("K", kids.first());
        else if (kids.size() > 1)
            dict.insert("K", CosObj(kids));
        output.writeObj(CosObj(dict), item.objNum);
    }

    // Parent tree: pages, objects with a structure parent, placed forms, ascending keys.
    CosArray nums;
    const auto ownerArray = [&](const QList<int> &owners) {
        CosArray array;
        array.reserve(owners.size());
        for (int owner : owners)
            array.append(written(owner) ? CosObj::makeRef(structItems[owner].objNum) : CosObj());
        return CosObj(array);
    };
    for (int p = 0; p < pageParentLists.size(); ++p) {
        if (pageParentLists[p].isEmpty())
            continue;
        nums.append(CosObj(p));
        nums.append(CosObj::makeRef(output.writeObj(ownerArray(pageParentLists[p]))));
    }
    for (int k = 0; k < structParentObjects.size(); ++k) {
        const int owner = structParentObjects[k].item;
        nums.append(CosObj(pageCount + k));
        nums.append(written(owner) ? CosObj::makeRef(structItems[owner].objNum) : CosObj());
    }
    const qint64 objectKeys = qint64(pageCount) + structParentObjects.size();
    if (!placedFormParents.isEmpty() && objectKeys >= kPlacedParentKeyBase) {
        qWarning("TeskPDF: %lld pages and annotations reach the parent tree keys of placed pages (%d)",
                 objectKeys, kPlacedParentKeyBase);
    }
    for (int j = 0; j < placedFormParents.size(); ++j) {
        if (placedFormParents[j].isEmpty())
            continue;
        nums.append(CosObj(kPlacedParentKeyBase + j));
        nums.append(CosObj::makeRef(output.writeObj(ownerArray(placedFormParents[j]))));
    }
    CosDict parentTree;
    parentTree.insert("Nums", CosObj(nums));
    const int parentTreeNum = output.writeObj(CosObj(parentTree));

    CosDict root;
    root.insert("Type", CosObj::fromName("StructTreeRoot"));
    CosDict roles;
    for (auto it = roleMap.cbegin(); it != roleMap.cend(); ++it)
        roles.insert(it.key(), CosObj::fromName(it.value()));
    for (const StructItem &item : std::as_const(structItems)) {
        if (!item.isArtifact && !isStandardStructType(item.structType, pdf20) && !roles.contains(item.structType))
            roles.insert(item.structType, CosObj::fromName("Div"));
    }
    if (!roles.isEmpty())
        root.insert("RoleMap", CosObj(roles));
    CosArray rootArray;
    for (int r : std::as_const(roots))
        rootArray.append(CosObj::makeRef(structItems[r].objNum));
    root.insert("K", CosObj(rootArray));
    root.insert("ParentTree", CosObj::makeRef(parentTreeNum));
    qint64 nextKey = pageParentLists.size();
    if (!structParentObjects.isEmpty())
        nextKey = std::max(nextKey, objectKeys);
    if (!placedFormParents.isEmpty())
        nextKey = std::max(nextKey, qint64(kPlacedParentKeyBase) + placedFormParents.size());
    root.insert("ParentTreeNextKey", CosObj(nextKey));
    if (!structIds.isEmpty()) {
        QList<QByteArray> ids = structIds.keys();
        std::sort(ids.begin(), ids.end());
        CosArray names;
        for (const QByteArray &id : std::as_const(ids)) {
            const int item = structIds.value(id);
            if (!written(item))
                continue;
            names.append(CosObj(id));
            names.append(CosObj::makeRef(structItems[item].objNum));
        }
        CosDict idTree;
        idTree.insert("Names", CosObj(names));
        root.insert("IDTree", CosObj::makeRef(output.writeObj(CosObj(idTree))));
    }
    for (const StructItem &item : std::as_const(structItems)) {
        for (const QByteArray &id : item.headerIds) {
            const auto found = structIds.constFind(id);
            if (found == structIds.constEnd()) {
                qWarning("TeskPDF: Headers of '%s' names id '%s', which no structure element has",
                         item.structType.constData(), id.constData());
            } else if (!mappedTypeIn(structItems[found.value()].structType, roleMap, {"TH"})) {
                qWarning("TeskPDF: Headers of '%s' names id '%s', which is not a TH element",
                         item.structType.constData(), id.constData());
            }
        }
    }
    if (!namespaceObjects.isEmpty()) {
        QList<QByteArray> others;
        for (const QByteArray &u : std::as_const(namespaces)) {
            if (u != kPdf20Namespace)
                others.append(u);
        }
        std::sort(others.begin(), others.end());
        CosArray list{CosObj::makeRef(namespaceObjects.value(QByteArray(kPdf20Namespace)))};
        for (const QByteArray &u : std::as_const(others))
            list.append(CosObj::makeRef(namespaceObjects.value(u)));
        root.insert("Namespaces", CosObj(list));
    }
    output.writeObj(CosObj(root), rootNum);

    catalog.insert("StructTreeRoot", CosObj::makeRef(rootNum));
    CosDict markInfo;
    markInfo.insert("Marked", CosObj(true));
    catalog.insert("MarkInfo", CosObj(markInfo));
}

} // namespace teskpdf
