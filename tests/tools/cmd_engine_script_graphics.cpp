// engine-script calls of drawing, colours, shadings and images.
#include "engine_script.h"

#include "engine/pdf/pdf_engine.h"

using namespace teskpdf;

namespace teskprobe {

namespace {

// Makes the engine's drawing calls available to scripts: each entry ties a name and an exact
// argument count to a lambda that converts the arguments by position and calls one PdfEngine
// method. Calls without a result return none(), which the script runner prints as "ok". The others
// return an integer through number(), which a script can keep and pass on: create_gstate to
// set_gstate, shading to shfill, load_image to fit_image and close_image. No state is held here
// between calls; it all lives in the engine.
std::optional<QString> none()
{
    return std::nullopt;
}

std::optional<QString> number(int value)
{
    return QString::number(value);
}

ENGINE_SCRIPT_CALL("save", 0, [](PdfEngine &e, const ScriptArgs &) {
    e.save();
    return none();
});
ENGINE_SCRIPT_CALL("restore", 0, [](PdfEngine &e, const ScriptArgs &) {
    e.restore();
    return none();
});
ENGINE_SCRIPT_CALL("concat", 6, [](PdfEngine &e, const ScriptArgs &a) {
    // All conversions finish before the engine is entered, so a bad number leaves its state alone.
    // C++ does not fix their order, so with two bad arguments either may be the one reported.
    e.concat(a.number(0), a.number(1), a.number(2), a.number(3), a.number(4), a.number(5));
    return none();
});
ENGINE_SCRIPT_CALL("moveto", 2, [](PdfEngine &e, const ScriptArgs &a) {
    e.moveto(a.number(0), a.number(1));
    return none();
});
ENGINE_SCRIPT_CALL("lineto", 2, [](PdfEngine &e, const ScriptArgs &a) {
    e.lineto(a.number(0), a.number(1));
    return none();
});
ENGINE_SCRIPT_CALL("curveto", 6, [](PdfEngine &e, const ScriptArgs &a) {
    e.curveto(a.number(0), a.number(1), a.number(2), a.number(3), a.number(4), a.number(5));
    return none();
});
ENGINE_SCRIPT_CALL("fill", 0, [](PdfEngine &e, const ScriptArgs &) {
    e.fill();
    return none();
});
ENGINE_SCRIPT_CALL("stroke", 0, [](PdfEngine &e, const ScriptArgs &) {
    e.stroke();
    return none();
});
ENGINE_SCRIPT_CALL("clip", 0, [](PdfEngine &e, const ScriptArgs &) {
    e.clip();
    return none();
});
ENGINE_SCRIPT_CALL("setlinewidth", 1, [](PdfEngine &e, const ScriptArgs &a) {
    e.setlinewidth(a.number(0));
    return none();
});
ENGINE_SCRIPT_CALL("set_graphics_option", 1, [](PdfEngine &e, const ScriptArgs &a) {
    e.set_graphics_option(a.text(0));
    return none();
});
ENGINE_SCRIPT_CALL("create_gstate", 1,
                   [](PdfEngine &e, const ScriptArgs &a) { return number(e.create_gstate(a.text(0))); });
ENGINE_SCRIPT_CALL("set_gstate", 1, [](PdfEngine &e, const ScriptArgs &a) {
    e.set_gstate(a.integer(0));
    return none();
});
// All four numbers must be written, even where a colour needs fewer; "-" is empty text and fails
// as a number, so fill with 0.
ENGINE_SCRIPT_CALL("setcolor", 6, [](PdfEngine &e, const ScriptArgs &a) {
    e.setcolor(a.text(0), a.text(1), a.number(2), a.number(3), a.number(4), a.number(5));
    return none();
});
// Argument 0 is text, 1 to 8 are numbers and 9 is text again, where "-" is allowed.
ENGINE_SCRIPT_CALL("shading", 10, [](PdfEngine &e, const ScriptArgs &a) {
    return number(e.shading(a.text(0), a.number(1), a.number(2), a.number(3), a.number(4), a.number(5), a.number(6),
                            a.number(7), a.number(8), a.text(9)));
});
ENGINE_SCRIPT_CALL("shfill", 1, [](PdfEngine &e, const ScriptArgs &a) {
    e.shfill(a.integer(0));
    return none();
});
ENGINE_SCRIPT_CALL("load_image", 3, [](PdfEngine &e, const ScriptArgs &a) {
    return number(e.load_image(a.text(0), a.text(1), a.text(2)));
});
ENGINE_SCRIPT_CALL("fit_image", 4, [](PdfEngine &e, const ScriptArgs &a) {
    e.fit_image(a.integer(0), a.number(1), a.number(2), a.text(3));
    return none();
});
ENGINE_SCRIPT_CALL("close_image", 1, [](PdfEngine &e, const ScriptArgs &a) {
    e.close_image(a.integer(0));
    return none();
});

} // namespace

} // namespace teskprobe
