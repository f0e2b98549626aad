// The structure tree writer: memory documents written by the engine and read back, checking
// the StructTreeRoot, StructElems, namespaces, parent tree and ID tree.
#include "engine/cos/cos_format.h"
#include "engine/pdf/pdf_engine.h"
#include "tagged_test_support.h"
#include "tests/support/warning_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;
using taggedtest::draw;
using taggedtest::Written;
using testsupport::WarningCapture;

namespace {

// One drawn item: begin, draw, close.
int drawnItem(PdfEngine &e, const QString &type, const QString &options = {})
{
    const int id = e.begin_item(type, options, true);
    draw(e);
    e.closeItem(id);
    return id;
}

// Runs the steps between the start and end of a single page, so everything they draw lands in one
// content stream. The begin call is given an empty file name, and the finished PDF is taken from
// the engine's buffer once end_document has run.
QByteArray writeDocument(const QString &options, const std::function<void(PdfEngine &)> &steps)
{
    PdfEngine e;
    e.begin_document({}, options);
    e.begin_page_ext(0, 0, {});
    steps(e);
    e.end_page_ext({});
    e.end_document({});
    return e.resultBuffer;
}

} // namespace

// Each row writes its own document and compares the S names of the root's kids, joined by spaces
// in tree order.
TEST(StructTree, RootKidsDocumentWrapAndArtifacts)
{
    const struct {
        const char *name;
        const char *options;
        std::function<void(PdfEngine &)> steps;
        const char *rootKids; // types of the root's K; "-" for no StructTreeRoot
    } rows[] = {
        {"only artifacts: no tree", "tagged", [](PdfEngine &e) { drawnItem(e, "Artifact"); }, "-"},
        {"untagged: no tree", "", [](PdfEngine &) {}, "-"},
        {"index 0 one after another: reversed", "tagged",
         [](PdfEngine &e) {
             // Every new item goes in at position 0 of the root's kids, pushing the earlier ones
             // back: H1, then H2 H1, then H3 H2 H1. Each item is closed before the next begins, so
             // all three have the root as parent.
             drawnItem(e, "H1", "index=0");
             drawnItem(e, "H2", "index=0");
             drawnItem(e, "H3", "index=0");
         },
         "H3 H2 H1"},
        {"PDF/UA-2 wraps two roots into a Document", "pdfua=PDF/UA-2 lang=en",
         [](PdfEngine &e) {
             drawnItem(e, "P");
             drawnItem(e, "Table");
         },
         "Document"},
        {"PDF/UA-2 with a single Document root adds nothing", "pdfua=PDF/UA-2 lang=en",
         [](PdfEngine &e) {
             // The Document is left open on purpose: the P then becomes its kid, and the root ends
             // with one kid. The page and the document are ended with this item still open.
             e.begin_item("Document", {}, false);
             drawnItem(e, "P");
         },
         "Document"},
        {"empty engine items are kept", "tagged", [](PdfEngine &e) { e.closeItem(e.begin_item("P", {}, true)); }, "P"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Written w(writeDocument(QString::fromLatin1(row.options), row.steps));
        if (QByteArray(row.rootKids) == "-") {
            // A key that is not in the catalog resolves to a Null object, so this checks that the
            // entry is absent.
            EXPECT_EQ(w.root.kind, CosObj::Null);
            EXPECT_EQ(w.catalog.dictValue("MarkInfo").kind, CosObj::Null);
            continue;
        }
        ASSERT_EQ(w.root.kind, CosObj::Dictionary);
        EXPECT_EQ(w.text(w.get(w.catalog, "MarkInfo")), "<</Marked true >>");
        // Uses get and not list, because list turns a lone value into a one-element list and would
        // hide a K that is not an array.
        EXPECT_EQ(w.get(w.root, "K").kind, CosObj::Array); // an array also for one kid
        EXPECT_EQ(w.types(w.list(w.root, "K")), QByteArray(row.rootKids));
    }
    // Row 3 is the one that wraps P and Table, so this index has to follow whenever rows are added
    // or moved above it. The table only looks at the root's kids; here the level below the
    // Document is checked.
    Written wrapped(writeDocument("pdfua=PDF/UA-2 lang=en", rows[3].steps));
    const CosObj document = wrapped.list(wrapped.root, "K").first();
    EXPECT_EQ(wrapped.types(wrapped.list(document, "K")), "P Table");
}

TEST(StructTree, KidsParentTreeAndIds)
{
    WarningCapture warnings;
    Written w(writeDocument("tagged", [](PdfEngine &e) {
        // MCIDs count up through the page with each run of drawing: TH 0, TD 1, P 2, Span 3, P
        // again 4. The checks below rely on this numbering, so another draw inserted here shifts
        // them.
        const int table = e.begin_item("Table", {}, false);
        drawnItem(e, "TH", "id=h2");
        // One Headers list covers three cases: h2 is a TH, nobody is no element's id, and c is
        // this TD itself. The last two each lead to one warning.
        drawnItem(e, "TD", "id=c Headers={h2 nobody c}");
        e.closeItem(table);
        const int p = e.begin_item("P", "id=a", true);
        draw(e);
        // The Span interrupts the P, so the P's drawing before and after it falls into two
        // separate marked sequences.
        drawnItem(e, "Span");
        draw(e);
        e.closeItem(p);
    }));
    const QList<CosObj> roots = w.list(w.root, "K");
    ASSERT_EQ(w.types(roots), "Table P");
    const QList<CosObj> cells = w.list(roots[0], "K");
    ASSERT_EQ(w.types(cells), "TH TD");
    // A single MCID: K is one MCR dictionary; the page is named in the MCR.
    const CosObj th = w.get(cells[0], "K");
    ASSERT_EQ(th.kind, CosObj::Dictionary);
    EXPECT_EQ(th.dictValue("Type").bytes(), "MCR");
    EXPECT_EQ(th.dictValue("MCID").toInteger(), 0);
    EXPECT_EQ(th.dictValue("Pg").intValue, w.doc->pages().first());
    // P holds a reference to the parent, compared by object number with the unresolved first entry
    // of the root's K, the Table. The root's K is read without resolving, so it has to be a direct
    // array.
    EXPECT_EQ(cells[0].dictValue("P").intValue, w.root.dictValue("K").arrayData->at(0).intValue);
    // P's kids in order: MCR 2, Span, MCR 4.
    const CosObj pKids = w.get(roots[1], "K");
    ASSERT_EQ(pKids.kind, CosObj::Array);
    ASSERT_EQ(pKids.arrayData->size(), 3);
    EXPECT_EQ(pKids.arrayData->at(0).dictValue("MCID").toInteger(), 2);
    EXPECT_EQ(w.doc->resolve(pKids.arrayData->at(1)).dictValue("S").bytes(), "Span");
    EXPECT_EQ(pKids.arrayData->at(2).dictValue("MCID").toInteger(), 4);

    // Parent tree: page 0 maps MCIDs 0..4 to TH, TD, P, Span, P.
    const QList<CosObj> nums = w.list(w.get(w.root, "ParentTree"), "Nums");
    // Nums alternates keys and values, so two entries mean one key: 0, followed by the page's
    // array of owners.
    ASSERT_EQ(nums.size(), 2);
    EXPECT_EQ(nums[0].toInteger(), 0);
    QByteArray owners;
    // The position in this array is the MCID, and an element appears once for every sequence it
    // owns, which is why P comes twice.
    for (const CosObj &owner : *nums[1].arrayData)
        owners += w.doc->resolve(owner).dictValue("S").bytes() + " ";
    EXPECT_EQ(owners, "TH TD P Span P ");
    // The next key is one above the highest key in use, here 0 + 1.
    EXPECT_EQ(w.get(w.root, "ParentTreeNextKey").toInteger(), 1);
    EXPECT_EQ(w.get(w.doc->resolve(CosObj::makeRef(w.doc->pages().first())), "StructParents").toInteger(), 0);

    // ID tree in byte order.
    const QList<CosObj> names = w.list(w.get(w.root, "IDTree"), "Names");
    // Names alternates ids and elements: three ids give six entries, with the ids at 0, 2 and 4
    // and their elements at 1, 3 and 5.
    ASSERT_EQ(names.size(), 6);
    EXPECT_EQ(names[0].bytes() + names[2].bytes() + names[4].bytes(), "ach2");
    EXPECT_EQ(names[5].dictValue("S").bytes(), "TH");
    EXPECT_EQ(warnings.count("Headers of 'TD' names id 'nobody', which no structure element has"), 1);
    EXPECT_EQ(warnings.count("Headers of 'TD' names id 'c', which is not a TH element"), 1);
}

TEST(StructTree, NamespacesRoleMapsAndRefs)
{
    WarningCapture warnings;
    Written w(writeDocument("tagged compatibility=2.0 rolemap={{Part2 Sect} {Old Art}}", [](PdfEngine &e) {
        drawnItem(e, "Chapter");
        drawnItem(e, "Part2");
        drawnItem(e, "Old");
        // The Ref names n before the FENote that carries this id has been begun, so it also covers
        // a reference forward in the document.
        drawnItem(e, "Span", "id=s Ref={n s missing}");
        drawnItem(e, "FENote", "id=n");
    }));
    const QList<CosObj> namespaces = w.list(w.root, "Namespaces");
    ASSERT_GE(namespaces.size(), 3);
    EXPECT_EQ(namespaces[0].dictValue("NS").bytes(), "http://iso.org/pdf2/ssn");
    // Only the first namespace has a fixed place in this test; the others are looked up by URI,
    // whatever their order.
    QHash<QByteArray, CosObj> byUri;
    for (const CosObj &ns : namespaces)
        byUri.insert(ns.dictValue("NS").bytes(), ns);
    EXPECT_TRUE(byUri.contains("http://iso.org/pdf/ssn")); // the target of Old -> Art
    const CosObj maker = byUri.value("urn:tesk:pdf:structure");
    const CosObj roles = w.get(maker, "RoleMapNS");
    const int pdf2Num = int(w.root.dictValue("Namespaces").arrayData->first().intValue);
    // A mapping into a namespace is a pair of the target type and a reference to that namespace.
    // Chapter is not in the rolemap option, so this mapping comes from the engine. Were the PDF
    // 2.0 namespace object 12, the text would be "[/Div 12 0 R]".
    EXPECT_EQ(w.text(roles.dictValue("Chapter")), "[/Div " + std::to_string(pdf2Num) + " 0 R]");
    EXPECT_EQ(roles.dictValue("Part2").arrayData->first().bytes(), "Sect");
    EXPECT_EQ(roles.dictValue("Old").arrayData->first().bytes(), "Art");
    // The plain RoleMap holds the same three mappings as bare type names, without any namespace.
    EXPECT_EQ(w.text(w.get(w.root, "RoleMap")), "<</Chapter /Div /Old /Art /Part2 /Sect >>");

    const QList<CosObj> roots = w.list(w.root, "K");
    ASSERT_EQ(w.types(roots), "Chapter Part2 Old Span FENote");
    EXPECT_EQ(w.doc->resolve(roots[0].dictValue("NS")).dictValue("NS").bytes(), "urn:tesk:pdf:structure");
    EXPECT_EQ(w.doc->resolve(roots[1].dictValue("NS")).dictValue("NS").bytes(), "urn:tesk:pdf:structure");
    // The Span names the note (itself and an unknown id are left out); the note answers.
    const int spanNum = int(w.root.dictValue("K").arrayData->at(3).intValue);
    const int noteNum = int(w.root.dictValue("K").arrayData->at(4).intValue);
    EXPECT_EQ(w.text(roots[3].dictValue("Ref")), "[" + std::to_string(noteNum) + " 0 R]");
    EXPECT_EQ(w.text(roots[4].dictValue("Ref")), "[" + std::to_string(spanNum) + " 0 R]");
    EXPECT_EQ(warnings.count("Ref of 'Span' names id 'missing', which no structure element has"), 1);
    // The shorter text would also match a complaint about the Span naming itself, so a count of
    // one shows that the self reference is dropped silently.
    EXPECT_EQ(warnings.count("Ref of"), 1);
}
