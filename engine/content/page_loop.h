// Shared by the page loops of the outputs: one page rendered, every failure turned into an
// error text.
#pragma once

#include "engine/content/ps_content_interp.h"

#include <QString>

#include <new>

namespace teskpdf {

inline bool renderPageReportingErrors(PsContentInterp &interp, int page, QString *error)
{
    try {
        return interp.renderPage(page, error);
    } catch (const std::bad_alloc &) {
        *error = QStringLiteral("not enough memory for the page");
    } catch (...) {
        *error = QStringLiteral("internal interpreter error");
    }
    return false;
}

} // namespace teskpdf
