// Drawing calls: the operators they write, what they leave out when a value is in force, the
// graphics-state stack, scopes and extended graphics states.
#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_engine.h"
#include "pdf_test_support.h"

#include <QJsonArray>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;

namespace {

// An engine with a memory document and one open page; take() returns what the content
// stream got since the last call.
class DrawingTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the engine, its handles and the offset
    // used by take() start afresh every time.
    void SetUp() override
    {
        engine.begin_document(QString(), QString());
        engine.begin_page_ext(200, 200, QString());
    }

    // The offset belongs to one content stream. While a form is open, or after a second page has
    // begun, currentContent() is another buffer and the offset no longer fits it, so tests call
    // this with the first page's content current.
    QByteArray take()
    {
        const QByteArray &data = engine.currentContent().data;
        const QByteArray added = data.mid(seen);
        seen = data.size();
        return added;
    }

    // The code and message of the PdfException fn raises; code 0 when it raises none.
    static PdfException failure(const std::function<void()> &fn)
    {
        try {
            fn();
        } catch (const PdfException &e) {
            return e;
        }
        return PdfException{0, QString()};
    }

    PdfEngine engine;
    qsizetype seen = 0;
};

} // namespace

// The steps run in order on one engine, and each expected text depends on the values the earlier
// steps left in force. A step that is moved or inserted can change what later ones write.
TEST_F(DrawingTest, OperatorsAndRepeatedValues)
{
    struct Step {
        const char *what;
        std::function<void(PdfEngine &)> call;
        const char *written;
    };
    // The first flatness=0 is written, as no earlier step has set a flatness. A dash array of {0}
    // becomes the solid line "[] 0 d", and the empty array writes that operator once more.
    // linewidth=0 is accepted as an option, although setlinewidth(0) is an error. Colours are
    // compared by value, so "red" after {rgb 1 0 0} writes nothing.
    const Step steps[] = {
        {"linecap", [](PdfEngine &e) { e.set_graphics_option("linecap=1"); }, "1 J\n"},
        {"linecap again", [](PdfEngine &e) { e.set_graphics_option("linecap=1"); }, ""},
        {"linejoin, miterlimit", [](PdfEngine &e) { e.set_graphics_option("linejoin=2 miterlimit=4"); }, "2 j\n4 M\n"},
        {"first flatness", [](PdfEngine &e) { e.set_graphics_option("flatness=0"); }, "0 i\n"},
        {"dash", [](PdfEngine &e) { e.set_graphics_option("dasharray={3 2} dashphase=1"); }, "[3 2] 1 d\n"},
        {"same dash", [](PdfEngine &e) { e.set_graphics_option("dasharray={3 2} dashphase=1"); }, ""},
        {"dash of zero", [](PdfEngine &e) { e.set_graphics_option("dasharray={0}"); }, "[] 0 d\n"},
        {"empty dash", [](PdfEngine &e) { e.set_graphics_option("dasharray={}"); }, "[] 0 d\n"},
        {"line width 0 by option", [](PdfEngine &e) { e.set_graphics_option("linewidth=0"); }, "0 w\n"},
        {"setlinewidth", [](PdfEngine &e) { e.setlinewidth(2.5); }, "2.5 w\n"},
        {"setlinewidth again", [](PdfEngine &e) { e.setlinewidth(2.5); }, ""},
        {"fill colour", [](PdfEngine &e) { e.set_graphics_option("fillcolor={rgb 1 0 0}"); }, "1 0 0 rg\n"},
        {"same colour by name", [](PdfEngine &e) { e.set_graphics_option("fillcolor=red"); }, ""},
        {"stroke colour", [](PdfEngine &e) { e.set_graphics_option("strokecolor={cmyk 0 0 0 1}"); }, "0 0 0 1 K\n"},
        {"fill rule writes nothing", [](PdfEngine &e) { e.set_graphics_option("fillrule=evenodd"); }, ""},
        {"path",
         [](PdfEngine &e) {
             // The path stays open at the end of this step; the next one fills it with f*, using
             // the even-odd rule set just before.
             e.moveto(10, 10);
             e.lineto(20, 10);
             e.curveto(1, 2, 3, 4, 5, 6);
         },
         "10 10 m\n20 10 l\n1 2 3 4 5 6 c\n"},
        {"even-odd fill", [](PdfEngine &e) { e.fill(); }, "f*\n"},
        {"winding clip",
         [](PdfEngine &e) {
             // Setting the rule back to winding is what makes clip write W and not W*. The rule
             // itself has no operator and shows only in the painting and clipping operators.
             e.set_graphics_option("fillrule=winding");
             e.moveto(0, 0);
             e.clip();
         },
         "0 0 m\nW n\n"},
        {"stroke",
         [](PdfEngine &e) {
             e.moveto(0, 0);
             e.moveto(1, 1);
             e.stroke();
         },
         "0 0 m\n1 1 m\nS\n"},
        {"two concats before save",
         [](PdfEngine &e) {
             // The two matrices are held back and multiplied into one. The later one acts inside
             // the earlier, so the shift of 5 5 is scaled by 2 and becomes 10 10. save() has to
             // write the result before its q, or the matrix would be lost at the matching Q.
             e.concat(2, 0, 0, 2, 0, 0);
             e.concat(1, 0, 0, 1, 5, 5);
             e.save();
         },
         "2 0 0 2 10 10 cm\nq\n"},
        // The same settings by value share the state with the options.
        {"line style by value, in force", [](PdfEngine &e) { e.setLineStyle(1, 2, 4); }, ""},
        {"line style by value", [](PdfEngine &e) { e.setLineStyle(0, 1, 10.5); }, "0 J\n1 j\n10.5 M\n"},
        {"miter limit that is no number",
         [](PdfEngine &e) { EXPECT_EQ(failure([&] { e.setLineStyle(2, 1, qQNaN()); }).code, 2102); }, "2 J\n"},
        {"dash by value",
         [](PdfEngine &e) {
             // The solid line is in force from the empty dash earlier, so the pattern is written
             // again. The option in the next step then finds the same pattern and writes nothing.
             e.setDash({3, 2}, 1);
         },
         "[3 2] 1 d\n"},
        {"same dash by option", [](PdfEngine &e) { e.set_graphics_option("dasharray={3 2} dashphase=1"); }, ""},
        {"dash with infinity", [](PdfEngine &e) { EXPECT_EQ(failure([&] {
                                                                // An infinite dash length is refused before anything
                                                                // is written. The miter limit step above differs:
                                                                // there the new cap "2 J" is already in the content
                                                                // when the limit is refused.
                                                                e.setDash({1, qInf()}, 0);
                                                            }).code,
                                                            2102); },
         ""},
        {"fill colour by value, in force", [](PdfEngine &e) { e.setDeviceColor(true, PdfColor::Rgb, 1, 0, 0, 0); }, ""},
        {"stroke gray by value", [](PdfEngine &e) { e.setDeviceColor(false, PdfColor::Gray, 0.5, 0, 0, 0); },
         "0.5 G\n"},
        {"fill rule by value",
         [](PdfEngine &e) {
             // Must give the same result as fillrule=evenodd, since the option and the call share
             // one state; the winding rule was in force until here.
             e.setFillRule(true);
             e.moveto(0, 0);
             e.fill();
         },
         "0 0 m\nf*\n"},
    };
    for (const Step &step : steps) {
        step.call(engine);
        EXPECT_EQ(take(), step.written) << step.what;
    }
    // Each path in the table was closed by a painting or clipping operator, so the scope must be
    // back at the page.
    EXPECT_EQ(engine.currentScope(), ScopePage);
}

TEST_F(DrawingTest, SaveRestoreForgetsInnerValues)
{
    engine.set_graphics_option("linewidth=3 fillcolor=blue dasharray={4}");
    engine.save();
    // Each of these differs from the outer value. If restore() did not bring the remembered values
    // back, the outer settings made again below would be written and the comparison would fail.
    engine.set_graphics_option("linewidth=1 fillcolor=red dasharray={1 1} fillrule=evenodd");
    engine.restore();
    // Throws away everything written so far, so that the comparison below covers only what comes
    // after restore().
    take();
    // The outer values are in force again, so setting them writes nothing; the fill rule is back.
    engine.set_graphics_option("linewidth=3 fillcolor=blue dasharray={4}");
    engine.moveto(0, 0);
    engine.fill();
    EXPECT_EQ(take(), "0 0 m\nf\n");

    // The one save() has already been matched, so this second restore() finds the stack empty.
    const PdfException e = failure([&] { engine.restore(); });
    EXPECT_EQ(e.code, 1004);
    EXPECT_EQ(e.message, "restore() without matching save()");
}

TEST_F(DrawingTest, ScopeAndValueErrors)
{
    struct Case {
        const char *what;
        std::function<void(PdfEngine &)> call;
        int code;
        const char *message;
    };
    // Codes separate the kinds of error: 1002 for a call in the wrong scope, 1003 for an unknown
    // handle, 2102 for an option value that cannot be read and 2110 for a number out of range. The
    // messages are compared in full, so a change of wording must be made here too.
    const Case cases[] = {
        {"fill outside a path", [](PdfEngine &e) { e.fill(); }, 1002,
         "Function fill() must not be called in 'page' scope"},
        {"lineto outside a path", [](PdfEngine &e) { e.lineto(1, 1); }, 1002,
         "Function lineto() must not be called in 'page' scope"},
        {"save inside a path",
         [](PdfEngine &e) {
             e.moveto(0, 0);
             e.save();
         },
         1002, "Function save() must not be called in 'path' scope"},
        {"zero line width", [](PdfEngine &e) { e.setlinewidth(0); }, 2110, "Illegal line width 0"},
        {"negative line width", [](PdfEngine &e) { e.setlinewidth(-1.5); }, 2110, "Illegal line width -1.5"},
        {"gstate handle", [](PdfEngine &e) { e.set_gstate(7); }, 1003, "Invalid gstate handle 7"},
        {"bad fill rule", [](PdfEngine &e) { e.set_graphics_option("fillrule=nonzero"); }, 2102,
         "Illegal keyword 'nonzero' for option 'fillrule'"},
        {"unknown colour", [](PdfEngine &e) { e.set_graphics_option("fillcolor=chartreuse"); }, 2102,
         "Unknown color 'chartreuse'"},
        {"bad component", [](PdfEngine &e) { e.set_graphics_option("strokecolor={rgb 1 x 0}"); }, 2102,
         "Illegal color component 'x'"},
        {"softmask", [](PdfEngine &e) { e.create_gstate("softmask={template=3}"); }, 1003,
         "Invalid template handle 3 in softmask option"},
    };
    for (const Case &c : cases) {
        // The fixture's engine is not used, because a case may leave its engine in another scope.
        // "save inside a path", for one, ends with the path still open.
        PdfEngine fresh;
        fresh.begin_document(QString(), QString());
        fresh.begin_page_ext(0, 0, QString());
        const PdfException e = failure([&] { c.call(fresh); });
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.message.toStdString(), c.message) << c.what;
    }

    // Outside a page, the calls without a scope check find no content.
    PdfEngine noPage;
    noPage.begin_document(QString(), QString());
    // These calls report the missing content instead of naming a scope, but with the same code
    // 1002 as the scope errors above.
    for (const std::function<void()> &call : std::initializer_list<std::function<void()>>{
             [&] { noPage.concat(1, 0, 0, 1, 0, 0); }, [&] { noPage.setlinewidth(1); },
             [&] { noPage.set_graphics_option("linecap=1"); }, [&] { noPage.setcolor("fill", "gray", 0, 0, 0, 0); }}) {
        const PdfException e = failure(call);
        EXPECT_EQ(e.code, 1002);
        EXPECT_EQ(e.message, "No page, template or pattern open");
    }
}

// A whole path in one call writes what the element calls write, after a pending matrix, and
// opens the path scope the painting operator closes; a path without elements writes nothing.
TEST_F(DrawingTest, AppendPathWritesWhatTheElementCallsWrite)
{
    // The coordinates are exact in binary, so rounding cannot make the two ways of writing differ.
    // The path has a line, a curve, a closed part and a second part that stays open.
    QPainterPath path;
    path.moveTo(1, 2);
    path.lineTo(10.25, 2);
    path.cubicTo(12, 3, 14.5, 5, 10, 10);
    path.closeSubpath();
    path.moveTo(-3, 0.125);
    path.lineTo(0, 0);

    // The matrix is still pending when the path starts, so it has to come out ahead of the first m
    // operator.
    engine.concat(1, 0, 0, 1, 5, 5);
    engine.moveto(1, 2);
    engine.lineto(10.25, 2);
    engine.curveto(12, 3, 14.5, 5, 10, 10);
    // QPainterPath closes a subpath by adding a line back to its start. The matching element call
    // is therefore a lineto to 1 2 and not a close operator.
    engine.lineto(1, 2);
    engine.moveto(-3, 0.125);
    engine.lineto(0, 0);
    engine.fill();
    const QByteArray byElements = take();
    ASSERT_TRUE(byElements.startsWith("1 0 0 1 5 5 cm\n1 2 m\n")) << byElements.constData();

    // If an empty path opened the path scope, it would stay open with nothing to paint, so the
    // scope must still be the page.
    engine.appendPath(QPainterPath());
    EXPECT_EQ(engine.currentScope(), ScopePage);
    // The same relative matrix is applied a second time. It is written as given and not combined
    // with the one already in the content, so both outputs can be equal.
    engine.concat(1, 0, 0, 1, 5, 5);
    engine.appendPath(path);
    EXPECT_EQ(engine.currentScope(), ScopePath);
    engine.fill();
    EXPECT_EQ(take(), byElements);
}

// A form XObject takes the drawing between its begin and end, with resources of its own, is
// written once and drawn by each placement; a form with nothing drawn writes no object.
TEST_F(DrawingTest, FormXObjectsAreWrittenOnceAndPlacedUnderTheirMatrix)
{
    engine.beginFormXObject(0, 0, 10, 10);
    EXPECT_EQ(engine.currentScope(), ScopeTemplate);
    engine.setcolor("fill", "rgb", 0, 0, 1, 0);
    // The state is created and applied while the form is open, so its name GS0 belongs to the
    // form. The checks on the finished file look for it there and not on the page.
    engine.set_gstate(engine.create_gstate("opacityfill=0.5"));
    engine.moveto(0, 0);
    engine.lineto(10, 0);
    engine.lineto(0, 10);
    engine.fill();
    // Handles count from 0, so the first form that has content gets 0.
    const int form = engine.endFormXObject();
    EXPECT_EQ(form, 0);
    EXPECT_EQ(engine.currentScope(), ScopePage);
    EXPECT_EQ(take(), "") << "the form's drawing stays out of the page";

    engine.beginFormXObject(0, 0, 1, 1);
    // -1 stands for a form without content. It is not a handle: placing it raises the invalid
    // handle error tested below.
    EXPECT_EQ(engine.endFormXObject(), -1);

    // Placing wraps the form in q and Q, so its matrix does not reach later drawing.
    engine.placeFormXObject(form, PdfMatrix{1, 0, 0, 1, 10, -2.5});
    EXPECT_EQ(take(), "q\n1 0 0 1 10 -2.5 cm\n/Fm0 Do\nQ\n");
    engine.concat(2, 0, 0, 2, 0, 0);
    // With the identity matrix the cm line is left out but q and Q stay. The matrix 2 0 0 2 from
    // concat is written before the q and so stays in force afterwards.
    engine.placeFormXObject(form, PdfMatrix());
    EXPECT_EQ(take(), "2 0 0 2 0 0 cm\nq\n/Fm0 Do\nQ\n") << "a pending matrix goes first";
    engine.concat(1, 0, 0, 1, 5, 0);
    engine.drawFormXObject(form);
    EXPECT_EQ(take(), "1 0 0 1 5 0 cm\n/Fm0 Do\n") << "drawn under the matrix in force, no state saved";

    // The entries run in order on the open page. The one that begins a form inside a path must
    // stay last, because it leaves the path scope open and the others expect the page scope.
    const struct {
        const char *what;
        std::function<void()> call;
        int code;
        const char *message;
    } errors[] = {
        {"end without a form", [&] { engine.endFormXObject(); }, 1002,
         "Function endFormXObject() must not be called in 'page' scope"},
        {"a handle of no form", [&] { engine.placeFormXObject(1, PdfMatrix()); }, 1003, "Invalid form handle 1"},
        {"a negative handle", [&] { engine.placeFormXObject(-1, PdfMatrix()); }, 1003, "Invalid form handle -1"},
        {"a handle of no form, drawn", [&] { engine.drawFormXObject(1); }, 1003, "Invalid form handle 1"},
        {"a handle of no form, named", [&] { engine.formResourceName(-1); }, 1003, "Invalid form handle -1"},
        {"begin inside a path",
         [&] {
             engine.moveto(0, 0);
             engine.beginFormXObject(0, 0, 1, 1);
         },
         1002, "Function beginFormXObject() must not be called in 'path' scope"},
    };
    for (const auto &error : errors) {
        const PdfException e = failure(error.call);
        EXPECT_EQ(e.code, error.code) << error.what;
        EXPECT_EQ(e.message.toStdString(), error.message) << error.what;
    }
    // Paints the path that the last error entry opened, which brings the scope back to the page
    // before end_page_ext.
    engine.fill();
    engine.end_page_ext({});
    engine.end_document({});

    const auto dir = enginetest::makeTempDir();
    const QString path = dir->filePath("forms.pdf");
    enginetest::writeFile(path, engine.resultBuffer);
    const enginetest::PdfJson json = enginetest::readPdfJson(path);
    const QJsonObject resources = json.dict(json.pages().value(0).value("/Resources"));
    EXPECT_FALSE(resources.contains("/ExtGState")) << "the form's state is the form's resource";
    const QJsonValue ref = json.dict(resources.value("/XObject")).value("/Fm0");
    const QJsonObject form0 = json.dict(ref);
    EXPECT_EQ(form0.value("/Subtype").toString(), "/Form");
    EXPECT_EQ(form0.value("/BBox").toArray(), (QJsonArray{0, 0, 10, 10}));
    EXPECT_TRUE(json.dict(form0.value("/Resources")).contains("/ExtGState"));
    // The form's stream holds just what was drawn between begin and end, with no trace of the
    // page's matrices.
    EXPECT_EQ(enginetest::streamData(path, enginetest::refNum(ref)), "0 0 1 rg\n/GS0 gs\n0 0 m\n10 0 l\n0 10 l\nf\n");
}

// Every content names the forms it draws in the order it first draws them, whatever other
// contents (the page before, a form drawn into) named them, whether the engine writes the Do
// line or the caller does.
TEST_F(DrawingTest, FormNamesBelongToTheContentThatDrawsThem)
{
    // Told apart by their boxes' widths: 10, 11 and 12.
    QList<int> forms;
    for (int k = 0; k < 3; ++k) {
        engine.beginFormXObject(0, 0, 10 + k, 10);
        engine.moveto(0, 0);
        engine.lineto(5, 5);
        engine.lineto(5, 0);
        engine.fill();
        forms.append(engine.endFormXObject());
    }
    // The last form is drawn first on purpose: it gets the name Fm0 although its handle is the
    // highest, so names follow the order of drawing and not of creation.
    engine.drawFormXObject(forms[2]);
    // Lines written by the caller with the names the content gives.
    const QByteArray first = engine.formResourceName(forms[0]);
    const QByteArray again = engine.formResourceName(forms[2]);
    // The text ends without a newline, and writeFormLines adds one, as the expected content shows.
    // Without it the next operator would run into the last Do.
    engine.writeFormLines("1 0 0 1 600 0 cm\n/" + first + " Do\n1 0 0 1 600 0 cm\n/" + again + " Do");
    EXPECT_EQ(take(), "/Fm0 Do\n1 0 0 1 600 0 cm\n/Fm1 Do\n1 0 0 1 600 0 cm\n/Fm0 Do\n");
    // Inside this form the numbering starts again: forms[1] is Fm0 and forms[2] is Fm1, whatever
    // the page calls them.
    engine.beginFormXObject(0, 0, 20, 20);
    engine.drawFormXObject(forms[1]);
    engine.drawFormXObject(forms[2]);
    const int outer = engine.endFormXObject();
    // The page goes on from its own two names: the outer form is Fm2, forms[1] is new to the page
    // and becomes Fm3, and forms[2] keeps Fm0.
    engine.drawFormXObject(outer);
    engine.drawFormXObject(forms[1]);
    engine.drawFormXObject(forms[2]);
    EXPECT_EQ(take(), "/Fm2 Do\n/Fm3 Do\n/Fm0 Do\n");
    engine.end_page_ext({});
    engine.begin_page_ext(200, 200, {});
    engine.drawFormXObject(forms[1]);
    engine.drawFormXObject(forms[0]);
    engine.writeFormLines("q\n/" + engine.formResourceName(forms[1]) + " Do");
    // The whole content is compared, because the offset kept by take() still belongs to the first
    // page.
    EXPECT_EQ(engine.currentContent().data, "/Fm0 Do\n/Fm1 Do\nq\n/Fm0 Do\n");
    engine.end_page_ext({});
    engine.end_document({});

    const auto dir = enginetest::makeTempDir();
    const QString path = dir->filePath("form-names.pdf");
    enginetest::writeFile(path, engine.resultBuffer);
    const enginetest::PdfJson json = enginetest::readPdfJson(path);
    // Maps each name in a resource dictionary to the third number of that form's box. All boxes
    // start at 0, so this number is the width and tells which form the name stands for.
    const auto widths = [&](const QJsonValue &resources) {
        QMap<QString, double> byName;
        const QJsonObject xobjects = json.dict(json.dict(resources).value("/XObject"));
        for (auto it = xobjects.begin(); it != xobjects.end(); ++it)
            byName.insert(it.key(), json.dict(it.value()).value("/BBox").toArray().at(2).toDouble());
        return byName;
    };
    const QJsonObject firstResources = json.dict(json.pages().value(0).value("/Resources"));
    // Width 12 is forms[2], 10 is forms[0], 20 the outer form and 11 forms[1], in the order in
    // which the page first named them.
    EXPECT_EQ(widths(firstResources), (QMap<QString, double>{{"/Fm0", 12}, {"/Fm1", 10}, {"/Fm2", 20}, {"/Fm3", 11}}));
    const QJsonObject outerForm = json.dict(json.dict(firstResources.value("/XObject")).value("/Fm2"));
    EXPECT_EQ(widths(outerForm.value("/Resources")), (QMap<QString, double>{{"/Fm0", 11}, {"/Fm1", 12}}));
    EXPECT_EQ(widths(json.pages().value(1).value("/Resources")), (QMap<QString, double>{{"/Fm0", 11}, {"/Fm1", 10}}));
}

TEST_F(DrawingTest, GraphicsStatesAppliedOnlyWhenTheyChangeSomething)
{
    // Creating a state gives it no resource name. This empty one takes handle and order before the
    // others, yet the first name written is GS0 for the next state, because the empty one puts
    // nothing into the content.
    const int empty = engine.create_gstate(QString());
    const int a = engine.create_gstate("opacityfill=0.5 linewidth=4");
    const int b = engine.create_gstate("opacityfill=0.25 blendmode=colorDodge");
    engine.set_gstate(empty);
    EXPECT_EQ(take(), "");
    engine.set_gstate(a);
    // The repeated call is left out, since every value of the state is already in force.
    engine.set_gstate(a);
    EXPECT_EQ(take(), "/GS0 gs\n");
    engine.setlinewidth(4); // LW of the state is in force
    EXPECT_EQ(take(), "");
    engine.set_gstate(b);
    // This state has to be written again although it was used before, because the other one
    // changed the fill opacity from 0.5 to 0.25 in between.
    engine.set_gstate(a);
    EXPECT_EQ(take(), "/GS1 gs\n/GS0 gs\n");
    // The change lies between q and Q. After restore() the engine must again know that the first
    // state is in force, so selecting it by option writes nothing after the Q.
    engine.save();
    engine.set_gstate(b);
    engine.restore();
    engine.set_graphics_option("gstate=" + QString::number(a)); // the restored map names a already
    EXPECT_EQ(take(), "q\n/GS1 gs\nQ\n");
    engine.end_page_ext(QString());
    engine.end_document(QString());
    EXPECT_TRUE(engine.resultBuffer.contains("/BM /ColorDodge"));
    // The empty state is written to the file all the same, as a dictionary with nothing but its
    // type.
    EXPECT_TRUE(engine.resultBuffer.contains("<</Type /ExtGState\n>>"));
}

// A page whose content passes the threshold is deflated as it is written: its content stream
// decodes to what the same calls write on a page held whole, and a small page is unchanged.
TEST(DrawingLargePage, ContentDeflatedAsWrittenReadsBackTheSame)
{
    const auto dir = enginetest::makeTempDir();
    // Index 0 holds the pages written with the content held whole, index 1 those deflated while
    // being written.
    QList<QByteArray> contents[2];
    for (const bool held : {true, false}) {
        PdfEngine engine;
        if (held)
            engine.setContentCompressionLevel(0);
        engine.begin_document(QString(), QString());
        engine.begin_page_ext(200, 200, QString());
        // Consecutive rounds differ in i % 7, so the colour is written each time. A round gives at
        // least 42 bytes, which makes more than 5 million bytes for the page, and the varying
        // coordinates keep the data from being one repeated block.
        for (int i = 0; i < 120000; ++i) {
            engine.setcolor("fill", "rgb", (i % 7) / 7.0, 0.5, 1, 0);
            engine.moveto(i % 199, i % 193);
            engine.lineto(10.5, i % 97);
            engine.curveto(1, 2, 3, 4, i % 89, 6);
            engine.fill();
        }
        engine.end_page_ext(QString());
        engine.begin_page_ext(100, 100, QString());
        engine.moveto(0, 0);
        engine.lineto(5, 5);
        engine.stroke();
        engine.end_page_ext(QString());
        engine.end_document(QString());

        const QString path = dir->filePath(held ? "held.pdf" : "streamed.pdf");
        enginetest::writeFile(path, engine.resultBuffer);
        const enginetest::PdfJson json = enginetest::readPdfJson(path);
        ASSERT_TRUE(json.isValid()) << "qpdf cannot read " << path.toStdString();
        ASSERT_EQ(json.pages().size(), 2);
        for (const QJsonObject &page : json.pages()) {
            const QJsonValue ref = page.value("/Contents");
            // The list is still empty for the first page only, so the filter is checked on the
            // large page and not on the small one.
            if (!held && contents[1].isEmpty()) {
                EXPECT_EQ(json.dict(ref).value("/Filter").toString(), "/FlateDecode");
            }
            contents[held ? 0 : 1].append(enginetest::streamData(path, enginetest::refNum(ref)));
        }
    }
    ASSERT_EQ(contents[0].size(), 2);
    // Guards the test itself: if the threshold were raised above the size of this page, the
    // comparison below would no longer cover deflating while writing.
    EXPECT_GT(contents[0][0].size(), PdfContent::kDeflateFromBytes);
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both streams of several
    // million bytes on a failure.
    EXPECT_TRUE(contents[0][0] == contents[1][0]);
    EXPECT_EQ(contents[1][1], "0 0 m\n5 5 l\nS\n");
    EXPECT_EQ(contents[0][1], contents[1][1]);
}

TEST(DrawingPdfA, TransparencyRefusedInPdfA1)
{
    struct Case {
        const char *options;
        bool refused;
    };
    // One transparent setting is enough for a refusal: Multiply is refused even with an opacity of
    // 1. The soft mask names a template that does not exist, and the expected code is 1005 and not
    // 1003, so the conformance check comes before the handle is looked up. Values that amount to
    // no transparency pass.
    const Case cases[] = {
        {"opacityfill=0.5", true},   {"opacityfill=1 blendmode=Multiply", true},
        {"opacitystroke=0.9", true}, {"softmask={template=1}", true},
        {"blendmode=normal", false}, {"softmask=None opacityfill=1", false},
    };
    for (const Case &c : cases) {
        PdfEngine engine;
        // No page and no output intent are needed, since create_gstate works in document scope and
        // the document is not finished.
        engine.begin_document(QString(), "pdfa=PDF/A-1b");
        try {
            engine.create_gstate(c.options);
            // Reached when nothing was raised, so it fails for a row that should have been
            // refused; the catch block covers the opposite case.
            EXPECT_FALSE(c.refused) << c.options;
        } catch (const PdfException &e) {
            EXPECT_TRUE(c.refused) << c.options;
            EXPECT_EQ(e.code, 1005) << c.options;
            EXPECT_EQ(e.message, "PDF/A-1b does not allow transparency (create_gstate)") << c.options;
        }
    }
}
