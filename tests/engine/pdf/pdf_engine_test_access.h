// Test-only access to engine state that no API call reaches: the user XMP packet and
// template contents (no call opens a template yet). Built only into the tests.
#pragma once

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
};

} // namespace teskpdf
