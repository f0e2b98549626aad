// The structure tree of a finished document, written from the items gathered while it was made.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/structure/struct_item.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>

namespace teskpdf {

class PdfOutput;

// What the tree is made from: the items (the writer gives them their object numbers and may
// add a Document element over the roots), the root kids in opening order, the element ids, the
// role map, and the page and object lists that the parent tree points into.
struct StructTreeParts {
    QList<StructItem> &items;
    const QList<int> &rootKids;
    const QHash<QByteArray, int> &structIds;
    const QMap<QByteArray, QByteArray> &roleMap;
    const QList<int> &pageObjNums;
    const QList<QList<int>> &pageParentLists;             // per page: item per MCID
    const QList<StructParentObject> &structParentObjects; // objects written as OBJR kids
    const QList<QList<int>> &placedFormParents;           // per placed form: item per MCID
    bool pdf20 = false;                                   // namespaces and Ref entries
    bool documentRoot = false;                            // one Document element at the root
};

// Writes the StructElems, the PDF 2.0 namespaces, the parent tree, the ID tree and the
// StructTreeRoot, and enters StructTreeRoot and MarkInfo in the catalog. Nothing when there is
// no item or every item is an artifact.
void writeStructTree(PdfOutput &output, const StructTreeParts &parts, QMap<QByteArray, CosObj> &catalog);

} // namespace teskpdf
