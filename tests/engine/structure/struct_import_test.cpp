// Structure import of placed pages (usetags): tagged files of an independent producer
// (python3-cairo) and of the engine itself go through teskprobe pdf2pdf --usetags; small
// hand-made files give the edge cases of the importer.
#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_engine.h"
#include "rewrite_fixture.h"
#include "tagged_test_support.h"
#include "tests/engine/pdf/pdf_engine_test_access.h"
#include "tests/support/warning_capture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;
using namespace taggedtest;
using rewritetest::arr;
using rewritetest::dict;
using rewritetest::FixtureDoc;
using rewritetest::name;
using rewritetest::num;
using rewritetest::ref;
using testsupport::WarningCapture;

namespace {

// A tagged PDF made by cairo: Document over H1, P, Table/TR/TH/TD and Figure on page 1, P on
// page 2 (cairo adds no Document of its own).
const char kCairoScript[] = R"(import cairo, sys
s = cairo.PDFSurface(sys.argv[1], 300, 300)
c = cairo.Context(s)
c.select_font_face("DejaVu Sans")
c.set_font_size(12)
def text(tag, t, x, y):
    c.tag_begin(tag, ""); c.move_to(x, y); c.show_text(t); c.tag_end(tag)
c.tag_begin("Document", "")
text("H1", "Title", 10, 20)
text("P", "First para", 10, 40)
c.tag_begin("Table", ""); c.tag_begin("TR", "")
text("TH", "Name", 10, 60)
text("TD", "Value", 100, 60)
c.tag_end("TR"); c.tag_end("Table")
c.tag_begin("Figure", ""); c.rectangle(10, 80, 50, 50); c.fill(); c.tag_end("Figure")
c.show_page()
text("P", "Second page", 10, 20)
c.tag_end("Document")
s.finish()
)";

QString makeCairoFile(QTemporaryDir &dir)
{
    const QString script = dir.filePath("make_tagged.py");
    writeFile(script, kCairoScript);
    const QString pdf = dir.filePath("cairo.pdf");
    const ToolResult run = runTool("/usr/bin/python3", {script, pdf});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return pdf;
}

// The structure text without a top-level "Document" line, the rest one level up.
std::string withoutDocument(const std::string &text)
{
    QString out;
    const QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line == QLatin1String("Document"))
            continue;
        out += (line.startsWith(QLatin1String("  ")) ? line.mid(2) : line) + QLatin1Char('\n');
    }
    return out.toStdString();
}

// basicDoc(pages) (pages are objects 10, 12, ...) with a StructTreeRoot (object 100) whose K is
// given; further objects are added by the caller.
FixtureDoc taggedFixture(int pages, const CosObj &rootK, const CosDict &rootExtra = {})
{
    FixtureDoc doc = rewritetest::basicDoc(pages);
    CosDict catalog = *doc.objects[1].value.dictData;
    catalog.insert("StructTreeRoot", ref(100));
    doc.add(1, dict(catalog));
    CosDict root = rootExtra;
    root.insert("Type", name("StructTreeRoot"));
    root.insert("K", rootK);
    doc.add(100, dict(root));
    return doc;
}

CosObj element(const char *type, const CosObj &k, int page = 10, const CosDict &extra = {})
{
    CosDict d = extra;
    d.insert("Type", name("StructElem"));
    d.insert("S", name(type));
    d.insert("P", ref(100));
    if (page > 0)
        d.insert("Pg", ref(page));
    if (k.kind != CosObj::Null)
        d.insert("K", k);
    return dict(d);
}

// Places the given pages of each source (in order) with usetags into one tagged memory
// document; `between` runs after each placement. Returns the engine (document ended when end).
struct Importer {
    explicit Importer(const QString &documentOptions = QStringLiteral("tagged"))
    {
        engine.begin_document({}, documentOptions);
    }
    int open(const QByteArray &pdf)
    {
        const QString file = QStringLiteral("/pvf/source%1.pdf").arg(sources++);
        engine.create_pvf(file, pdf, {});
        return engine.open_pdi_document(file, "errorpolicy=exception");
    }
    void place(int doc, int pageNumber, const QString &fitOptions = {})
    {
        const int page = engine.open_pdi_page(doc, pageNumber, "usetags errorpolicy=exception");
        engine.begin_page_ext(0, 0, {});
        engine.fit_pdi_page(page, 0, 0, fitOptions);
        engine.end_page_ext({});
    }
    QByteArray finish()
    {
        engine.end_document({});
        return engine.resultBuffer;
    }
    PdfEngine engine;
    int sources = 0;
};

} // namespace

TEST(StructImport, IndependentAndOwnTaggedFilesCarryTheirStructure)
{
    auto dir = makeTempDir();
    // The engine's own tagged file: ids prefixed, the empty item dropped on import.
    const QString own = dir->filePath("own.pdf");
    QString script = QStringLiteral("begin_document %1 tagged\nf = load_font %2 winansi -\nbegin_page_ext 0 0 -\n")
                         .arg(own, QLatin1String(kDejaVuSans));
    script += QStringLiteral("begin_item Table - 0\nbegin_item TH id=h1 1\n") + textLine("Head", 50, 700)
              + "closeItem 2\n";
    script += QStringLiteral("begin_item TD Headers={h1} 1\n") + textLine("Cell", 150, 700)
              + "closeItem 3\ncloseItem 1\n";
    script += QStringLiteral("begin_item Caption - 1\ncloseItem 4\nend_page_ext -\nend_document -\n");
    ASSERT_EQ(runScript(*dir, script).exitCode, 0);

    const QString cairo = makeCairoFile(*dir);
    const struct {
        QString input;
        std::string expected;
    } rows[] = {
        {cairo, withoutDocument(structText(cairo))},
        {own, "Table (block)\n  TH <pdi1-h1>\n    \"Head\"\n  TD:\n     /Headers [(pdi1-h1)]\n    \"Cell\"\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.input.toStdString());
        const QString out = row.input + ".out.pdf";
        const ToolResult run = runTool(TESKPROBE_PATH, {"pdf2pdf", "--usetags", row.input, out});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        expectQpdfCheck(out);
        EXPECT_EQ(structText(out), row.expected);
        // Every MCID is reached through the placed forms' StructParents (MCRs with Stm).
        QpdfObjects(out).expectMcidsReachTheirElements();
    }
    EXPECT_NE(structText(own).find("Caption"), std::string::npos); // the engine keeps its own empty item
}

TEST(StructImport, OnePagePlacedTwiceWarnsOnceAndLinksOnce)
{
    auto dir = makeTempDir();
    QFile file(makeCairoFile(*dir));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Importer importer;
    WarningCapture warnings;
    const int doc = importer.open(file.readAll());
    importer.place(doc, 2);
    const int items = int(importer.engine.structureItems().size());
    importer.place(doc, 2); // a new page handle of the same source page
    importer.place(doc, 2);
    EXPECT_EQ(importer.engine.structureItems().size(), items); // the tree came in once
    // Read once, the source's structure is not kept parsed in the document.
    for (const CosObj &value : std::as_const(importer.engine.checkPdiDocument(doc).objectCache)) {
        const QByteArray type = value.dictValue("Type").bytes();
        EXPECT_TRUE(type != "StructElem" && type != "StructTreeRoot") << type.constData();
    }
    EXPECT_EQ(
        warnings.count("fit_pdi_page with usetags: page 2 is placed again, its structure is taken over only once"), 1);
    EXPECT_EQ(PdfEngineTestAccess::placedFormParents(importer.engine).size(), 1);
    const QString out = dir->filePath("page2.pdf");
    writeFile(out, importer.finish());
    expectQpdfCheck(out);
    EXPECT_EQ(structText(out), "P (block)\n  \"Second page\"\n");
}

TEST(StructImport, HandMadeEdgeCases)
{
    const auto pdf = [](const FixtureDoc &doc) { return doc.bytes(); };
    const auto roleMapChain = [] {
        FixtureDoc doc = taggedFixture(1, arr({ref(101)}),
                                       {{"RoleMap", dict({{"Custom", name("Para")}, {"Para", name("P")}})}});
        doc.add(101, element("Custom", num(0)));
        return doc.bytes();
    };
    const struct {
        const char *name;
        std::function<QByteArray()> source;
        const char *documentOptions;
        const char *expected; // root types and their kids, as "S(kids)" text
        const char *warning;
    } rows[] = {
        {"role-map chain kept as the type, mapping added", roleMapChain, "tagged", "Custom[S] RoleMap Custom=P", ""},
        {"role-map chain against the engine's own mapping", roleMapChain, "tagged rolemap={{Custom Span}}",
         "P[S] RoleMap Custom=Span", ""},
        {"namespace with RoleMapNS",
         [&] {
             FixtureDoc doc = taggedFixture(1, arr({ref(101)}));
             doc.add(101, element("Chap", arr({num(0)}), 10, {{"NS", ref(110)}}));
             doc.add(110, dict({{"Type", name("Namespace")},
                                {"NS", CosObj(QByteArray("urn:x"))},
                                {"RoleMapNS", dict({{"Chap", arr({name("Sect"), ref(111)})}})}}));
             doc.add(111, dict({{"Type", name("Namespace")}, {"NS", CosObj(QByteArray("http://iso.org/pdf2/ssn"))}}));
             return pdf(doc);
         },
         "tagged", "Chap[S] RoleMap Chap=Sect", ""},
        {"Stm and OBJR kids are not taken over",
         [&] {
             FixtureDoc doc = taggedFixture(1, arr({ref(101)}));
             doc.add(101, element("P", arr({dict({{"Type", name("MCR")}, {"MCID", num(1)}, {"Stm", ref(4)}}),
                                            dict({{"Type", name("OBJR")}, {"Obj", ref(4)}}), num(0),
                                            dict({{"Type", name("MCR")}, {"MCID", CosObj(2.7)}})})));
             return pdf(doc);
         },
         "tagged", "P[SS]",
         "usetags: marked content in a form XObject of the source (MCR with /Stm) is not taken over"},
        {"a K array held by reference",
         [&] {
             FixtureDoc doc = taggedFixture(1, ref(102));
             doc.add(102, arr({ref(101)}));
             doc.add(101, element("P", ref(103)));
             doc.add(103, arr({num(0), num(1)}));
             return pdf(doc);
         },
         "tagged", "P[SS]", ""},
        {"a reference cycle is cut",
         [&] {
             FixtureDoc doc = taggedFixture(1, arr({ref(101)}));
             doc.add(101, element("Sect", arr({ref(102), num(0)})));
             doc.add(102, element("P", arr({ref(101), num(1)})));
             return pdf(doc);
         },
         "tagged", "Sect[P[S]S]", ""},
        {"a top-level Document with element kids is dissolved; its Lang goes down",
         [&] {
             FixtureDoc doc = taggedFixture(1, ref(101));
             doc.add(101, element("Document", arr({ref(102), ref(103)}), 10, {{"Lang", CosObj(QByteArray("de"))}}));
             doc.add(102, element("P", num(0)));
             doc.add(103, element("P", num(1), 10, {{"Lang", CosObj(QByteArray("fr"))}}));
             return pdf(doc);
         },
         "tagged", "P[S] lang=de P[S] lang=fr", ""},
        {"a top-level Document holding an MCID stays",
         [&] {
             FixtureDoc doc = taggedFixture(1, ref(101));
             doc.add(101, element("Document", arr({ref(102), num(0)})));
             doc.add(102, element("P", num(1)));
             return pdf(doc);
         },
         "tagged", "Document[P[S]S]", ""},
        {"MCIDs out of range, without a page, and kids of other kinds are skipped",
         [&] {
             FixtureDoc doc = taggedFixture(1, arr({ref(101), ref(102)}));
             doc.add(101, element("P", arr({num(-1), num(1048577), CosObj(QByteArray("x")), name("n"), num(1048576)})));
             doc.add(102, element("P", num(0), 0));
             return pdf(doc);
         },
         "tagged", "P[S]", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray source = row.source();
        Importer importer(QString::fromLatin1(row.documentOptions));
        WarningCapture warnings;
        importer.place(importer.open(source), 1);
        Written w(importer.finish());
        // A compact picture of the tree: types, kids in brackets (S an MCR with Stm).
        std::function<QByteArray(const CosObj &)> picture = [&](const CosObj &e) {
            QByteArray out = e.dictValue("S").bytes();
            QByteArray kids;
            for (const CosObj &kid : w.list(e, "K")) {
                if (kid.dictValue("Type").bytes() == "MCR")
                    kids += kid.dictValue("Stm").kind == CosObj::Reference ? "S" : "M";
                else
                    kids += picture(kid);
            }
            if (!kids.isEmpty())
                out += "[" + kids + "]";
            const CosObj lang = w.get(e, "Lang");
            if (lang.kind == CosObj::String)
                out += " lang=" + lang.bytes();
            return out;
        };
        QByteArray text;
        for (const CosObj &root : w.list(w.root, "K"))
            text += (text.isEmpty() ? "" : " ") + picture(root);
        const CosObj roleMap = w.get(w.root, "RoleMap");
        if (roleMap.kind == CosObj::Dictionary) {
            text += " RoleMap";
            for (auto it = roleMap.dictData->cbegin(); it != roleMap.dictData->cend(); ++it)
                text += " " + it.key() + "=" + it.value().bytes();
        }
        EXPECT_EQ(text.toStdString(), row.expected);
        if (*row.warning) {
            EXPECT_EQ(warnings.count(QString::fromLatin1(row.warning)), 1);
        }
    }
}

TEST(StructImport, IdsPrefixesAndHeaders)
{
    FixtureDoc doc = taggedFixture(1, arr({ref(101), ref(102)}));
    doc.add(101, element("TH", num(0), 10, {{"ID", CosObj(QByteArray("x"))}}));
    doc.add(102, element("TD", num(1), 10,
                         {{"A", dict({{"O", name("Table")},
                                      {"Headers", arr({CosObj(QByteArray("x")), CosObj::fromHexString("x")})}})}}));
    const QByteArray source = doc.bytes();
    Importer importer;
    importer.place(importer.open(source), 1);
    importer.place(importer.open(source), 1);
    QStringList ids;
    for (const StructItem &item : importer.engine.structureItems()) {
        if (!item.elementId.isEmpty())
            ids.append(QString::fromLatin1(item.elementId));
    }
    EXPECT_EQ(ids, QStringList({"pdi1-x", "pdi2-x"}));
    const StructItem &td = importer.engine.structureItems().at(1);
    EXPECT_EQ(serializeObj(td.entries.value("A")).replace('\n', ' '), "<</Headers [(pdi1-x) (pdi1-x)] /O /Table >>");
    importer.finish();

    // The next document starts again at pdi1-.
    importer.engine.begin_document({}, "tagged");
    importer.place(importer.open(source), 1);
    EXPECT_EQ(importer.engine.structureItems().first().elementId, "pdi1-x");
    importer.finish();
}

TEST(StructImport, DepthBudgetAndEngineItemsBelowImportedElements)
{
    // 300 levels: elements below depth 256 are not taken over.
    {
        FixtureDoc doc = taggedFixture(1, ref(101));
        for (int level = 0; level < 300; ++level)
            doc.add(101 + level, element("Div", level < 299 ? arr({ref(102 + level), num(level)}) : num(level)));
        Importer importer;
        importer.place(importer.open(doc.bytes()), 1);
        EXPECT_EQ(importer.engine.structureItems().size(), 257);
        Written w(importer.finish());
        EXPECT_EQ(w.list(w.root, "K").size(), 1);
    }
    // A 9-level DAG of wide attribute arrays, every level shared: the budget stops the copy,
    // with one warning.
    {
        FixtureDoc doc = taggedFixture(1, ref(101));
        doc.add(101, element("P", num(0), 10, {{"A", ref(200)}}));
        for (int level = 0; level < 9; ++level) {
            CosArray wide;
            for (int i = 0; i < 16; ++i)
                wide.append(ref(201 + level));
            doc.add(200 + level, arr(wide));
        }
        doc.add(209, num(1));
        Importer importer;
        WarningCapture warnings;
        importer.place(importer.open(doc.bytes()), 1);
        EXPECT_EQ(warnings.count("usetags: the structure of the source is too large, the rest is not taken over"), 1);
        EXPECT_EQ(importer.engine.structureItems().size(), 1);
        // The copy used the whole budget, so the element's own MCID did not come along: it has
        // no content and is left out.
        Written w(importer.finish());
        EXPECT_TRUE(w.list(w.root, "K").isEmpty());
    }
    // Direct elements in shared K arrays, six levels of 16, each leaf naming one shared array
    // of 100 MCIDs: without a bound 16^6 elements and 1.6 billion references.
    {
        FixtureDoc doc = taggedFixture(2, ref(101));
        doc.add(101, element("Div", ref(400)));
        for (int level = 0; level < 6; ++level) {
            CosArray kids;
            for (int i = 0; i < 16; ++i) {
                kids.append(dict({{"Type", name("StructElem")},
                                  {"S", name("Span")},
                                  {"Pg", ref(12)},
                                  {"K", ref(level < 5 ? 401 + level : 410)}}));
            }
            doc.add(400 + level, arr(kids));
        }
        CosArray mcids;
        for (int i = 0; i < 100; ++i)
            mcids.append(num(i));
        doc.add(410, arr(mcids));
        Importer importer;
        WarningCapture warnings;
        importer.place(importer.open(doc.bytes()), 1); // the references lie on page 2
        qint64 references = 0;
        for (const StructItem &item : importer.engine.structureItems())
            references += item.streamMcrs.size();
        EXPECT_LE(references + importer.engine.structureItems().size(), qint64(1) << 20);
        EXPECT_EQ(warnings.count("usetags: the structure of the source is too large"), 1);
        Written w(importer.finish());
        EXPECT_TRUE(w.list(w.root, "K").isEmpty()); // nothing of it was placed
    }
    // An imported element without content keeps its place when an engine item stands below it.
    {
        FixtureDoc doc = taggedFixture(2, arr({ref(101)}));
        doc.add(101, element("Sect", num(0), 12)); // its content is on page 2, never placed
        Importer importer;
        importer.place(importer.open(doc.bytes()), 1);
        importer.engine.begin_page_ext(0, 0, {});
        const int p = importer.engine.begin_item("P", "parent=1", true);
        draw(importer.engine);
        importer.engine.closeItem(p);
        importer.engine.end_page_ext({});
        Written w(importer.finish());
        const QList<CosObj> roots = w.list(w.root, "K");
        ASSERT_EQ(w.types(roots), "Sect");
        EXPECT_EQ(w.types(w.list(roots[0], "K")), "P");
    }
}

TEST(StructImport, FailedPlacementKeepsItsKeyAndTemplatesTakeNothing)
{
    FixtureDoc doc = taggedFixture(2, arr({ref(101), ref(102)}));
    doc.add(101, element("H1", num(0), 10));
    doc.add(102, element("P", num(0), 12));
    Importer importer;
    const int source = importer.open(doc.bytes());
    EXPECT_EQ(enginetest::caught([&] { importer.place(source, 1, "fitmethod=stretch"); }).code, PdfErrOptionValue);
    importer.engine.end_page_ext({});
    importer.place(source, 2);
    const auto &parents = PdfEngineTestAccess::placedFormParents(importer.engine);
    ASSERT_EQ(parents.size(), 2);
    EXPECT_TRUE(parents[0].isEmpty()); // the failed placement's key, never linked
    EXPECT_EQ(parents[1], QList<int>({1}));
    Written w(importer.finish());
    const QList<CosObj> nums = w.list(w.get(w.root, "ParentTree"), "Nums");
    ASSERT_EQ(nums.size(), 2); // only the second form's entry
    EXPECT_EQ(nums[0].toInteger(), 1048577);
    EXPECT_EQ(w.get(w.root, "ParentTreeNextKey").toInteger(), 1048578);

    // An element the reader cannot parse (nested too deep) ends the import with its error; the
    // elements taken over before it are items, and their page is linked when placed again.
    {
        CosObj deep = arr({});
        for (int i = 0; i < 300; ++i)
            deep = arr({deep});
        FixtureDoc broken = taggedFixture(1, arr({ref(101), ref(102)}));
        broken.add(101, element("H1", num(0)));
        broken.add(102, element("Sect", arr({num(1), ref(103)})));
        broken.add(103, element("P", num(2), 10, {{"A", deep}}));
        Importer cut;
        const int src = cut.open(broken.bytes());
        EXPECT_EQ(enginetest::caught([&] { cut.place(src, 1); }).code, PdfErrImportedPdf);
        cut.engine.end_page_ext({});
        ASSERT_EQ(cut.engine.structureItems().size(), 2);
        cut.place(src, 1);
        Written w(cut.finish());
        EXPECT_EQ(w.types(w.list(w.root, "K")), "H1 Sect");
    }

    // A page that cannot be written takes its placed-form links back out of the items.
    {
        Importer dropped;
        const int src = dropped.open(doc.bytes());
        const int page = dropped.engine.open_pdi_page(src, 1, "usetags");
        dropped.engine.begin_page_ext(0, 0, {});
        dropped.engine.fit_pdi_page(page, 0, 0, {});
        ASSERT_EQ(dropped.engine.structureItems().first().streamMcrs.first().pageIndex, 0);
        EXPECT_EQ(enginetest::caught([&] { dropped.engine.end_page_ext("taborder=bogus"); }).code, PdfErrOptionValue);
        const McrEntry &mcr = dropped.engine.structureItems().first().streamMcrs.first();
        EXPECT_EQ(mcr.pageIndex, -1);
        EXPECT_EQ(mcr.streamObjNum, 0);
        dropped.place(src, 2);
        Written w(dropped.finish());
        EXPECT_EQ(w.types(w.list(w.root, "K")), "P"); // the H1 lost its content and is left out
    }

    // In a template: no marked content, no import; cloneboxes resizes nothing but shifts.
    Importer templ;
    const int other = templ.open(doc.bytes());
    const int page = templ.engine.open_pdi_page(other, 1, "usetags");
    templ.engine.begin_page_ext(300, 300, {});
    PdfContent &content = PdfEngineTestAccess::pushTemplate(templ.engine, 100, 100);
    templ.engine.begin_item("P", {}, true);
    templ.engine.fit_pdi_page(page, 10, 20, "cloneboxes");
    EXPECT_FALSE(content.data.contains("BDC"));
    EXPECT_EQ(content.width, 100);
    EXPECT_TRUE(content.data.contains("1 0 0 1 10 20 cm\n")) << content.data.constData();
    EXPECT_EQ(templ.engine.structureItems().size(), 1); // only the engine's own P
    PdfEngineTestAccess::popTemplate(templ.engine);
    templ.engine.end_page_ext({});
    templ.finish();
}

TEST(StructImport, FuzzFindsAndHandMadeTreesStayFixed)
{
    // Each file goes through pdf2pdf --usetags within the work budget; the result opens.
    auto dir = makeTempDir();
    const QDir data(QStringLiteral(TESK_TEST_DATA "/usetags"));
    const QStringList files = data.entryList({"*.pdf"}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString out = dir->filePath(name);
        const ToolResult run = runTool(TESKPROBE_PATH, {"pdf2pdf", "--usetags", data.filePath(name), out});
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(runTool("pdfinfo", {out}).exitCode, 0);
    }
    // The hand-made tree: role-map chain, namespace, Stm and OBJR kids, a cycle, a shared K.
    const QString handmade = dir->filePath("handmade.pdf");
    expectQpdfCheck(handmade);
    EXPECT_EQ(structText(handmade), "P <pdi1-x> (block)\n  \"\"\n  Sect\n    \"\"\n    \"\"\n    \"\"\n");
}
