// Test-only access to the engine's navigation lists. No engine call fills them, so the tests
// fill them here, first writing what a filling call would have written (file specifications
// with their embedded-file streams, field dictionaries, reserved numbers).
#pragma once

#include "engine/cos/cos_format.h"
#include "engine/pdf/pdf_engine.h"

namespace teskpdf {

// Keeps only a reference to the engine, so the engine must outlive this object. The accessors that
// return a non-const reference hand out the engine's own member, and a change made through one,
// such as an append, takes effect in the engine at once.
class NavigationTestAccess {
public:
    explicit NavigationTestAccess(PdfEngine &engine) : e(engine) {}

    PdfOutput &output() { return e.output; }
    const QList<int> &pageObjNums() const { return e.pageObjNums; }
    // Pages count from 1 here while the list starts at 0: page 1 reads index 0. The page must
    // exist, because at() does not accept an index outside the list.
    CosObj pageRef(int page) const { return CosObj::makeRef(e.pageObjNums.at(page - 1)); }

    QList<OutlineItem> &outlines() { return e.outlineItems; }
    QList<NamedDestination> &namedDestinations() { return e.namedDestinations; }
    QList<DeferredObject> &deferredObjects() { return e.deferredObjects; }
    QHash<int, int> &pendingPageObjects() { return e.pendingPageObjects; }
    QList<LayerEntry> &layers() { return e.layers; }
    QStringList &layerLabels() { return e.layerLabels; }
    QList<DocumentPart> &documentParts() { return e.documentParts; }
    QList<int> &openDocumentParts() { return e.openDocumentParts; }
    QList<PdfAsset> &assets() { return e.assets; }
    QList<PortfolioFolder> &folders() { return e.portfolioFolders; }
    bool &portfolioView() { return e.portfolioView; }
    QList<CosObj> &formFields() { return e.formFields; }
    QList<FormFieldParent> &formFieldParents() { return e.formFieldParents; }
    bool &needAppearances() { return e.needAppearances; }
    int &formFontHandle() { return e.formFontHandle; }
    int builtinHelveticaFont() { return e.builtinHelveticaFont(); }
    CosObj layerOrder() const { return e.layerOrder(); }
    QList<StructItem> &structItems() { return e.structItems; }
    QList<QList<int>> &pageParentLists() { return e.pageParentLists; }
    int findStructElemForPage(int pageIndex) { return e.findStructElemForPage(pageIndex); }
    CosObj writeDestination(const CosObj &destination, int page) { return e.writeDestination(destination, page); }

    // Writes an embedded file with its file specification and appends the asset; returns its
    // handle.
    int addAsset(const QString &name, const QByteArray &data, bool listed)
    {
        // The order of the writes follows the references: the stream goes first, because EF needs
        // its object number, then the specification, whose number the asset stores.
        CosDict streamDict;
        streamDict.insert("Type", CosObj::fromName("EmbeddedFile"));
        const int streamObjNum = e.output.writeStreamObj(streamDict, data, true, 0, true);
        CosDict ef;
        ef.insert("F", CosObj::makeRef(streamObjNum));
        CosDict spec;
        spec.insert("Type", CosObj::fromName("Filespec"));
        spec.insert("F", textString(name));
        spec.insert("UF", textString(name));
        spec.insert("EF", CosObj(ef));
        PdfAsset asset;
        asset.name = name;
        asset.fileSpecObjNum = e.output.writeObj(CosObj(spec), 0);
        // Judged by the name alone, in upper or lower case: Report.PDF counts as a PDF whatever
        // its data holds.
        asset.isPdf = name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
        asset.listed = listed;
        e.assets.append(asset);
        // The handle is the asset's index in the list, so the first asset gets 0. It stays right
        // only while nothing in front of it is inserted or removed.
        return int(e.assets.size()) - 1;
    }

private:
    PdfEngine &e;
};

} // namespace teskpdf
