// engine-script calls of imported PDF documents and pages.
#include "engine_script.h"

#include "engine/pdf/pdf_engine.h"

#include <QLocale>

using namespace teskpdf;

namespace teskprobe {

namespace {

// Forwards script calls about imported PDFs to the PdfEngine methods of the same name, taking the
// arguments by position. Values that come back go through numberResult, which writes the shortest
// text that reads back as the same double; closing and placing calls answer nullopt instead. A
// page is opened from a document number, then measured, placed and closed by its own number.
std::optional<QString> numberResult(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

ENGINE_SCRIPT_CALL("open_pdi_document", 2, [](PdfEngine &e, const ScriptArgs &a) {
    return numberResult(e.open_pdi_document(a.text(0), a.text(1)));
});
// The return type is spelled out because a bare nullopt would deduce std::nullopt_t.
ENGINE_SCRIPT_CALL("close_pdi_document", 1, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.close_pdi_document(a.integer(0));
    return std::nullopt;
});
ENGINE_SCRIPT_CALL("open_pdi_page", 3, [](PdfEngine &e, const ScriptArgs &a) {
    return numberResult(e.open_pdi_page(a.integer(0), a.integer(1), a.text(2)));
});
ENGINE_SCRIPT_CALL("close_pdi_page", 1, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.close_pdi_page(a.integer(0));
    return std::nullopt;
});
ENGINE_SCRIPT_CALL("info_pdi_page", 3, [](PdfEngine &e, const ScriptArgs &a) {
    return numberResult(e.info_pdi_page(a.integer(0), a.text(1), a.text(2)));
});
ENGINE_SCRIPT_CALL("fit_pdi_page", 4, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.fit_pdi_page(a.integer(0), a.number(1), a.number(2), a.text(3));
    return std::nullopt;
});
ENGINE_SCRIPT_CALL("process_pdi", 3, [](PdfEngine &e, const ScriptArgs &a) {
    return numberResult(e.process_pdi(a.integer(0), a.integer(1), a.text(2)));
});

} // namespace

} // namespace teskprobe
