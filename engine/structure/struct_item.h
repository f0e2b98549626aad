// The engine's tagged items: one record per structure element or artifact opened with
// begin_item or taken over from a placed page's source, and the bookkeeping of structure
// imported from placed pages.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

namespace teskpdf {

// Parent-tree keys (StructParents) of placed page forms start here; the keys below belong to
// pages and to objects with a structure parent.
inline constexpr int kPlacedStructKeyBase = 0x100000;

// A marked-content sequence of an item on a page: 0-based index in the page list and MCID.
struct PageMcid {
    int pageIndex = 0;
    int mcid = 0;
};

// Marked content inside the form XObject of an imported page. placementKey is the source
// page's object number; pageIndex stays -1 and streamObjNum 0 until the page is placed.
struct McrEntry {
    int placementKey = 0;
    int mcid = 0;
    int pageIndex = -1;
    int streamObjNum = 0;
};

// One structure element or artifact. Item id = index in the engine's structItems + 1;
// records are never removed while the document lasts.
struct StructItem {
    QByteArray structType;            // type name as given (UTF-8)
    int parentIndex = -1;             // -1: the structure tree root
    QList<int> kidItems;              // kid item indexes in kid order
    QList<PageMcid> mcids;            // page sequences in opening order
    QMap<QByteArray, CosObj> entries; // further StructElem entries: T, Alt, ActualText, Lang, AF, ID, A, E
    QByteArray namespaceUri;          // empty: chosen when the tree is written
    int objNum = 0;                   // StructElem object number, 0 while none is reserved
    bool isArtifact = false;
    QByteArray artifactType;    // Pagination, Layout, Page, Background
    QByteArray artifactSubtype; // Header, Footer, Watermark
    QByteArray artifactBBox;    // "[llx lly urx ury]"
    int requestedParent = -1;   // the parent asked for (or current) before artifacts were skipped
    // One letter per kid in output order: K kidItems, M mcids, S streamMcrs, other objrs.
    QByteArray kidOrder;
    QList<int> objrs;            // indexes into the engine's structParentObjects
    QByteArray elementId;        // unique ID, UTF-8
    QList<QByteArray> headerIds; // ids named by Headers, checked when the tree is written
    bool noOwnContent = false;   // opened without a marked-content sequence of its own
    QList<McrEntry> streamMcrs;
    bool dropIfEmpty = false; // imported: left out of the tree when it has no content
    QList<QByteArray> refIds; // ids named by Ref (PDF 2.0)
    QList<int> refItems;      // Ref targets as item indexes (imported structure)
};

// An object with a structure parent (an OBJR kid): its object, its page and the owning item.
struct StructParentObject {
    int objNum = 0;
    int pageObjNum = 0;
    int item = -1;
};

// The structure of one source document taken over into the current output document.
struct PdiStructImport {
    QHash<int, int> elementItems; // source element object number -> item index (-1 while importing)
    // source page object number -> (item index, index into that item's streamMcrs)
    QHash<int, QList<QPair<int, int>>> pageMcrs;
    QSet<int> placedPages; // source page object numbers already linked
    QByteArray idPrefix;   // "pdiN-"
};

} // namespace teskpdf
