// Test-only access to engine state that no API call reaches: the user XMP packet, template
// contents (no call opens a template yet) and the navigation lists. Built only into the tests.
#pragma once

#include "engine/cos/cos_format.h"
#include "engine/pdf/pdf_engine.h"

#include <memory>

namespace teskpdf {

class PdfEngineTestAccess {
public:
    static void setUserXmpPacket(PdfEngine &engine, const QByteArray &packet) { engine.userXmpPacket = packet; }

    // Opens a template content of the given size inside the current scope.
    static PdfContent &pushTemplate(PdfEngine &engine, double width, double height)
    {
        auto content = std::make_unique<PdfContent>();
        content->kind = 1;
        content->width = width;
        content->height = height;
        engine.openContents.push_back(std::move(content));
        engine.scopeStack.append(ScopeTemplate);
        return *engine.openContents.back();
    }

    // Closes the innermost template again (its content is dropped).
    static void popTemplate(PdfEngine &engine)
    {
        engine.openContents.pop_back();
        engine.scopeStack.removeLast();
    }

    static const QList<QList<int>> &placedFormParents(const PdfEngine &engine) { return engine.placedFormParents; }

    // ---- Navigation lists: no call fills them, so the tests do, first writing what a filling
    // call would have written (file specifications, field dictionaries, reserved numbers). The
    // lists are emptied by end_document: copy what is needed afterwards before it.
    static PdfOutput &output(PdfEngine &engine) { return engine.output; }
    static const QList<int> &pageObjNums(const PdfEngine &engine) { return engine.pageObjNums; }
    static CosObj pageRef(const PdfEngine &engine, int page)
    {
        return CosObj::makeRef(engine.pageObjNums.at(page - 1));
    }
    static QList<OutlineItem> &outlines(PdfEngine &engine) { return engine.outlineItems; }
    static QList<NamedDestination> &namedDestinations(PdfEngine &engine) { return engine.namedDestinations; }
    static QList<DeferredObject> &deferredObjects(PdfEngine &engine) { return engine.deferredObjects; }
    static QHash<int, int> &pendingPageObjects(PdfEngine &engine) { return engine.pendingPageObjects; }
    static QList<LayerEntry> &layers(PdfEngine &engine) { return engine.layers; }
    static QStringList &layerLabels(PdfEngine &engine) { return engine.layerLabels; }
    static QList<DocumentPart> &documentParts(PdfEngine &engine) { return engine.documentParts; }
    static QList<int> &openDocumentParts(PdfEngine &engine) { return engine.openDocumentParts; }
    static QList<PdfAsset> &assets(PdfEngine &engine) { return engine.assets; }
    static QList<PortfolioFolder> &folders(PdfEngine &engine) { return engine.portfolioFolders; }
    static bool &portfolioView(PdfEngine &engine) { return engine.portfolioView; }
    static QList<CosObj> &formFields(PdfEngine &engine) { return engine.formFields; }
    static QList<FormFieldParent> &formFieldParents(PdfEngine &engine) { return engine.formFieldParents; }
    static bool &needAppearances(PdfEngine &engine) { return engine.needAppearances; }
    static int &formFontHandle(PdfEngine &engine) { return engine.formFontHandle; }
    static int builtinHelveticaFont(PdfEngine &engine) { return engine.builtinHelveticaFont(); }
    static QList<StructItem> &structItems(PdfEngine &engine) { return engine.structItems; }
    static QList<QList<int>> &pageParentLists(PdfEngine &engine) { return engine.pageParentLists; }
    static int findStructElemForPage(PdfEngine &engine, int pageIndex)
    {
        return engine.findStructElemForPage(pageIndex);
    }
    static CosObj writeDestination(PdfEngine &engine, const CosObj &destination, int page)
    {
        return engine.writeDestination(destination, page);
    }

    // Writes an embedded file with its file specification and appends the asset; returns its
    // handle.
    static int addAsset(PdfEngine &engine, const QString &name, const QByteArray &data, bool listed)
    {
        CosDict streamDict;
        streamDict.insert("Type", CosObj::fromName("EmbeddedFile"));
        const int streamObjNum = engine.output.writeStreamObj(streamDict, data, true, 0, true);
        CosDict ef;
        ef.insert("F", CosObj::makeRef(streamObjNum));
        CosDict spec;
        spec.insert("Type", CosObj::fromName("Filespec"));
        spec.insert("F", textString(name));
        spec.insert("UF", textString(name));
        spec.insert("EF", CosObj(ef));
        PdfAsset asset;
        asset.name = name;
        asset.fileSpecObjNum = engine.output.writeObj(CosObj(spec), 0);
        asset.isPdf = name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
        asset.listed = listed;
        engine.assets.append(asset);
        return int(engine.assets.size()) - 1;
    }
};

} // namespace teskpdf
