// Structure items, marked content and closing of items, standard structure types: through
// the engine's API on memory documents, with the item records and the page content checked.
#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/stream_filters.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/structure/struct_types.h"
#include "tagged_test_support.h"
#include "tests/engine/pdf/pdf_engine_test_access.h"
#include "tests/engine/pdf/pdf_test_support.h"
#include "tests/support/warning_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;
using enginetest::caught;
using taggedtest::draw;
using testsupport::WarningCapture;

namespace {

// Checks how an engine turns begin_item and closeItem calls into item records and marked content
// on a page. Most tests build a TaggedPage, which opens a document and a page, then begin items,
// draw, and compare the records from structureItems() or the skeleton that markedLines takes from
// the current content. Ids in the API count from 1, while parentIndex, kidItems and mcidItems hold
// indexes from 0, so item 3 is index 2. The StructTypes test needs no engine and checks the type
// lists directly.
std::string entriesText(const StructItem &item)
{
    // Newlines become spaces, so a table row can give the expected dictionary as one line.
    return serializeObj(CosObj(item.entries)).replace('\n', ' ').toStdString();
}

// The page content without the "cm" and path lines: the marked-content skeleton.
QByteArray markedLines(const QByteArray &content)
{
    QByteArray out;
    for (const QByteArray &line : content.split('\n')) {
        // BDC and BMC lines carry operands in front, so they are matched by their ending; EMC and
        // the fill operator f must be the whole line.
        if (line.endsWith("BDC") || line.endsWith("BMC") || line == "EMC" || line == "f")
            out += line + '\n';
    }
    return out;
}

// An engine with a tagged memory document and its first page open, so that a test can begin items
// at once. Other document options are passed where a test needs a role map or PDF 2.0.
struct TaggedPage {
    explicit TaggedPage(const QString &documentOptions = QStringLiteral("tagged"))
    {
        engine.begin_document({}, documentOptions);
        engine.begin_page_ext(0, 0, {});
    }
    // Takes the id that begin_item returned; 0 or an id past the last item would be out of range
    // for at().
    const StructItem &item(int id) const { return engine.structureItems().at(id - 1); }
    // Reads whatever content is current: while a template is pushed, that is the template's and
    // not the page's.
    QByteArray marked() { return markedLines(engine.currentContent().data); }
    PdfEngine engine;
};

} // namespace

// On a page deflated as it is written, a sequence with nothing drawn in it is still taken
// out after the bytes in front of it were deflated, and its number goes to the next one; the
// content decodes to what a page held whole gets from the same calls.
TEST(Tagging, EmptySequenceTakenOutOfAPageDeflatedAsWritten)
{
    // Index 0 is for the page held whole, index 1 for the one deflated as it is written.
    QByteArray contents[2];
    for (const bool held : {true, false}) {
        PdfEngine e;
        if (held)
            e.setContentCompressionLevel(0);
        e.begin_document({}, QStringLiteral("tagged"));
        e.begin_page_ext(0, 0, {});
        // A drawing takes 24 bytes, q and Q 4.
        const qsizetype step = PdfContent::kDeflateFromBytes / 10;
        // This item has id 1 and MCID 0. Its 7 * step / 24 drawings of 24 bytes fill about 70 % of
        // the threshold.
        const int outer = e.begin_item("P", {}, true);
        for (qsizetype i = 0; i < 7 * step / 24; ++i)
            draw(e);
        // Opened behind 70 % of the threshold and left empty while the page passes it.
        const int empty = e.begin_item("P", {}, true);
        // These are step pairs of 4 bytes, another 40 %, so the page goes from about 70 % to 110 %
        // while the empty sequence is open. Saving and restoring the state does not count as
        // drawing, so the sequence can still be taken out.
        for (qsizetype i = 0; i < 4 * step / 4; ++i) {
            e.save();
            e.restore();
        }
        // Guards the setup: if nothing had been deflated by now, closing the empty item would not
        // reach the case under test.
        ASSERT_EQ(e.currentContent().deflatedInputBytes() > 0, !held);
        e.closeItem(empty);
        // The outer item resumes under the number the empty one gave back.
        for (qsizetype i = 0; i < 14 * step / 24; ++i)
            draw(e);
        e.closeItem(outer);
        EXPECT_TRUE(e.structureItems().at(empty - 1).mcids.isEmpty());
        // MCID 0 is from before the empty item and 1 from after it. Had the empty item kept its
        // number, the second would be 2.
        ASSERT_EQ(e.structureItems().at(outer - 1).mcids.size(), 2);
        EXPECT_EQ(e.structureItems().at(outer - 1).mcids.last().mcid, 1);
        bool isDeflated = false;
        const QByteArray bytes = e.currentContent().takeContent(&isDeflated);
        EXPECT_EQ(isDeflated, !held);
        // Inflated where needed, so that both entries hold plain content and can be compared.
        contents[held ? 0 : 1] = isDeflated ? inflateBytes(bytes, bytes.size() * 1000) : bytes;
    }
    // The f lines are removed because their number depends on kDeflateFromBytes. What is left must
    // be the two sequences of the outer item.
    EXPECT_EQ(markedLines(contents[0]).replace("f\n", "").toStdString(),
              "/P << /MCID 0 >> BDC\nEMC\n/P << /MCID 1 >> BDC\nEMC\n");
    EXPECT_TRUE(contents[0] == contents[1]) << contents[0].size() << " " << contents[1].size();
}

TEST(StructTypes, StandardListsNamespacesAndRoleMapping)
{
    // A type in both lists, such as P, belongs to the 2.0 namespace, one in the 1.7 list alone,
    // such as Art, to the 1.7 namespace, and an unknown one gets an empty name. The heading rows
    // pin the number rule: H7 and H10 are in the 2.0 list alone, while H0 and H01 are no types at
    // all. Case counts, so p and h1 are unknown.
    const struct {
        const char *type;
        bool is17;
        bool is20;
        const char *ns;
    } rows[] = {
        {"P", true, true, kPdf20Namespace},
        {"H1", true, true, kPdf20Namespace},
        {"H7", false, true, kPdf20Namespace},
        {"H10", false, true, kPdf20Namespace},
        {"H", true, true, kPdf20Namespace},
        {"H0", false, false, ""},
        {"H01", false, false, ""},
        {"Hx", false, false, ""},
        {"h1", false, false, ""},
        {"Art", true, false, kPdf17Namespace},
        {"Artifact", false, true, kPdf20Namespace},
        {"p", false, false, ""},
        {"FENote", false, true, kPdf20Namespace},
        {"BibEntry", true, false, kPdf17Namespace},
        {"Chapter", false, false, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(isStandardStructType17(row.type), row.is17);
        EXPECT_EQ(isStandardStructType20(row.type), row.is20);
        // With false the 1.7 list alone decides; with true either list is enough, so Art passes
        // although the 2.0 list lacks it.
        EXPECT_EQ(isStandardStructType(row.type, false), row.is17);
        EXPECT_EQ(isStandardStructType(row.type, true), row.is17 || row.is20);
        EXPECT_EQ(standardNamespaceOf(row.type), QByteArray(row.ns));
    }
    // The role map is followed for one step: MyHead to H1 is found, but MyHead to Head2 to H1 is
    // not, as the lookup stops at Head2. A type without a mapping, here TD, is compared as itself.
    EXPECT_TRUE(mappedTypeIn("MyHead", {{"MyHead", "H1"}}, {"H1"}));
    EXPECT_FALSE(mappedTypeIn("MyHead", {{"MyHead", "Head2"}, {"Head2", "H1"}}, {"H1"}));
    EXPECT_TRUE(mappedTypeIn("TD", {}, {"TH", "TD"}));
}

TEST(BeginItem, OptionsFillTheRecord)
{
    // The box {10 20 5 2} is put in order as [5 2 10 20], and a span of 1 leaves no entry. One
    // attribute owner gives a dictionary under A, two owners, as in the TH row with Placement and
    // ColSpan, an array. An option that does not fit the type or the PDF version is dropped with a
    // warning and the item is still begun. The MyTable row shows that the type check goes by the
    // mapped type.
    const struct {
        const char *document;
        const char *type;
        const char *options;
        const char *entries;  // the StructElem entries of the record
        const char *artifact; // artifact type/subtype/bbox
        const char *warning;  // a warning expected (empty: none)
    } rows[] = {
        {"tagged", "artifact", "artifacttype=LAYOUT", "<<>>", "Layout//", ""},
        {"tagged", "Artifact", "artifactsubtype=Header", "<<>>", "//",
         "begin_item option 'artifactsubtype' applies only to Artifact with artifacttype=Pagination, ignored"},
        {"tagged", "Artifact", "artifacttype=pagination artifactsubtype=footer BBox={10 20 5 2}", "<<>>",
         "Pagination/Footer/[5 2 10 20]", ""},
        {"tagged", "TD", "RowSpan=1", "<<>>", "//", ""},
        {"tagged", "P", "RowSpan=2", "<<>>", "//",
         "begin_item option 'RowSpan' applies only to TH and TD, ignored for 'P'"},
        {"tagged", "TH", "Scope=row", "<</A <</O /Table /Scope /Row >> >>", "//", ""},
        {"tagged", "TD", "Scope=row", "<<>>", "//", "begin_item option 'Scope' applies only to TH, ignored for 'TD'"},
        {"tagged rolemap={{MyTable Table}}", "MyTable", "Summary=s", "<</A <</O /Table /Summary (s) >> >>", "//", ""},
        {"tagged", "Figure", "BBox={10 20 5 2}", "<</A <</BBox [5 2 10 20] /O /Layout >> >>", "//", ""},
        {"tagged", "P", "BBox={1 2 3 4}", "<<>>", "//",
         "begin_item option 'BBox' applies only to Artifact, Figure, Formula, Form and Table, ignored for 'P'"},
        {"tagged", "L", "ListNumbering=Ordered", "<</A <</ListNumbering /Decimal /O /List >> >>", "//",
         "ListNumbering=Ordered is a value of PDF 2.0, written as its PDF 1.7 equivalent"},
        {"tagged compatibility=2.0", "L", "ListNumbering=Ordered", "<</A <</ListNumbering /Ordered /O /List >> >>",
         "//", ""},
        {"tagged", "TH", "Placement=Block ColSpan=3 Headers={a b}",
         "<</A [<</O /Layout /Placement /Block >> <</ColSpan 3 /Headers [(a) (b)] /O /Table >>] >>", "//", ""},
        {"tagged", "Span", "Placement=Block", "<<>>", "//", "begin_item option 'Placement' applies only to"},
        {"tagged compatibility=2.0", "FENote", "NoteType=footnote", "<</A <</NoteType /Footnote /O /FENote >> >>", "//",
         ""},
        {"tagged", "P", "Title=t Alt=a ActualText=x Lang=de id=p1",
         "<</ActualText (x) /Alt (a) /ID (p1) /Lang (de) /T (t) >>", "//", ""},
        {"tagged", "P", "id={}", "<<>>", "//", ""},
        {"tagged", "Artifact", "index=0 id=x", "<<>>", "//", "begin_item option 'index' is not allowed for Artifact"},
        {"tagged", "P", "inline Ref={a}", "<<>>", "//", "begin_item option 'Ref' requires PDF 2.0, ignored"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE((QByteArray(row.type) + " " + row.options).toStdString());
        // A new engine for each row: the id is then 1, and a warning given once per engine cannot
        // have been used up by an earlier row.
        TaggedPage page(QString::fromLatin1(row.document));
        // Starts after the document and page are open, so the counts below concern begin_item
        // alone.
        WarningCapture warnings;
        int id = 0;
        const PdfException e = caught([&] {
            id = page.engine.begin_item(QString::fromLatin1(row.type), QString::fromLatin1(row.options), true);
        });
        ASSERT_EQ(e.code, 0) << e.message.toStdString();
        ASSERT_EQ(id, 1);
        const StructItem &item = page.item(1);
        EXPECT_EQ(entriesText(item), row.entries);
        // Type, subtype and box in one string; "//" means that all three are empty, which the rows
        // for ordinary items check too.
        EXPECT_EQ(item.artifactType + "/" + item.artifactSubtype + "/" + item.artifactBBox, QByteArray(row.artifact));
        // A row may give just a part of a long message, as the one for Placement does.
        if (*row.warning)
            EXPECT_EQ(warnings.count(QString::fromLatin1(row.warning)), 1)
                << warnings.warnings.join('\n').toStdString();
        else
            EXPECT_EQ(warnings.count(QStringLiteral("TeskPDF")), 0) << warnings.warnings.join('\n').toStdString();
    }
}

TEST(BeginItem, IllegalValuesChangeNothing)
{
    // The options go to a TD begun inside an open P. An empty message means that the code alone is
    // compared. The number in a message is the value given, except for BBox, where it is how many
    // numbers were found: {1 2 3} gives 3.
    const struct {
        const char *options;
        int code;
        const char *message;
    } rows[] = {
        {"RowSpan=0", PdfErrOptionValue, "Option RowSpan must be at least 1 (got 0)"},
        {"ColSpan=-3", PdfErrOptionValue, "Option ColSpan must be at least 1 (got -3)"},
        {"index=-2", PdfErrOptionValue, "Option index must be -1 or more (got -2)"},
        {"BBox={1 2 3}", PdfErrOptionValue, "Option BBox needs four numbers (got 3)"},
        {"parent=5", PdfErrOptionValue, "Option parent names no item (got 5)"},
        {"Scope=diagonal", PdfErrOptionValue, ""},  // the getter's own message
        {"Headers={a {b}", PdfErrOptionSyntax, ""}, // unbalanced braces
        {"associatedfiles={7}", PdfErrOptionContext, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.options);
        TaggedPage page;
        // P is open with a drawing in it, so a call that failed too late would show as a second
        // record, a kid of P or an EMC in the page content.
        page.engine.begin_item("P", {}, true);
        draw(page.engine);
        const QByteArray before = page.engine.currentContent().data;
        const PdfException e = caught([&] { page.engine.begin_item("TD", QString::fromLatin1(row.options), true); });
        EXPECT_EQ(e.code, row.code);
        if (*row.message) {
            EXPECT_EQ(e.message, QString::fromLatin1(row.message));
        }
        EXPECT_EQ(page.engine.structureItems().size(), 1);
        EXPECT_TRUE(page.item(1).kidItems.isEmpty());
        EXPECT_EQ(page.engine.currentContent().data, before);
    }
    // Without the tagged option begin_item throws, while closeItem accepts even an id that was
    // never given out.
    PdfEngine untagged;
    untagged.begin_document({}, {});
    EXPECT_EQ(caught([&] { untagged.begin_item("P", {}, false); }).code, PdfErrMissing);
    untagged.closeItem(99); // untagged: nothing to close, no error
}

TEST(BeginItem, LinkingParentsAndIndexes)
{
    TaggedPage page;
    PdfEngine &e = page.engine;
    WarningCapture warnings;
    // The items are begun with false as third argument, so no marked content is involved and the
    // test is about the links alone.
    const int sect = e.begin_item("Sect", {}, false);                     // 1, root
    const int art = e.begin_item("Artifact", {}, false);                  // 2, inside Sect
    const int p = e.begin_item("P", {}, false);                           // 3: parent is the artifact
    const int first = e.begin_item("Span", "parent=1 index=0", false);    // 4: before P
    const int appended = e.begin_item("Span", "parent=1 index=2", false); // 5: index = size, no warning
    const int beyond = e.begin_item("Span", "parent=1 index=9", false);   // 6: appended with a warning
    const int root = e.begin_item("H1", "parent=0", false);               // 7: root while others are open
    const int rootFirst = e.begin_item("H2", "parent=0 index=0", false);  // 8: root, first
    e.begin_item("H3", "parent=-5", false);                               // 9: negative: the root too
    // parentIndex is the given parent less 1: parent=0 is stored as -1 and parent=-5 as -6. A test
    // for the root must therefore ask for a negative value, not for -1.
    EXPECT_EQ(page.item(9).parentIndex, -6);
    EXPECT_EQ(QList<int>({sect, art, p, first, appended, beyond, root, rootFirst}),
              QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    // P was begun inside the artifact, index 1, but hangs on the nearest structure item, Sect,
    // index 0. requestedParent still names the artifact.
    EXPECT_EQ(page.item(3).parentIndex, 0);
    EXPECT_EQ(page.item(3).requestedParent, 1);
    // The list grows in these steps: P gives [2], Span 4 at index 0 gives [3 2], Span 5 at index 2
    // gives [3 2 4], and Span 6, asked for at 9, goes to the end. The artifact, index 1, is not
    // among the kids.
    EXPECT_EQ(page.item(1).kidItems, QList<int>({3, 2, 4, 5}));
    EXPECT_EQ(page.item(1).kidOrder, "KKKK");
    EXPECT_TRUE(page.item(2).kidItems.isEmpty());
    EXPECT_EQ(warnings.count("begin_item index=9, but the parent has only 3 children; appended"), 1);
    EXPECT_EQ(warnings.count("index="), 1);

    // The written tree: the root's kids in the order "index" asked for.
    e.end_page_ext({});
    e.end_document({});
    taggedtest::Written w(e.resultBuffer);
    // H2 was begun as item 8, but index=0 puts it in front of Sect. H3 with its negative parent is
    // written as a kid of the root as well.
    EXPECT_EQ(w.types(w.list(w.root, "K")), "H2 Sect H1 H3");
    EXPECT_EQ(w.types(w.list(w.list(w.root, "K")[1], "K")), "Span P Span Span");
}

TEST(MarkedContent, SequencesTakeBackAndResumption)
{
    // The steps run on a fresh tagged page, and marked is the skeleton they must leave. An item
    // still open at the end shows no closing EMC.
    const struct {
        const char *name;
        std::function<void(PdfEngine &)> steps;
        const char *marked;
    } rows[] = {
        {"nothing drawn: no trace, MCID given again",
         [](PdfEngine &e) {
             e.closeItem(e.begin_item("P", {}, true));
             e.begin_item("H1", {}, true);
             draw(e);
         },
         "/H1 << /MCID 0 >> BDC\nf\n"},
        {"state and colour operators only: taken back",
         [](PdfEngine &e) {
             // None of these calls paints, so they do not count as content of P. Their own lines
             // are left out of the comparison by markedLines.
             const int id = e.begin_item("P", {}, true);
             e.save();
             e.concat(1, 0, 0, 1, 5, 5);
             e.setcolor("fill", "rgb", 1, 0, 0, 0);
             e.setlinewidth(2);
             e.restore();
             e.closeItem(id);
         },
         ""},
        {"P with a Span closed inside it",
         [](PdfEngine &e) {
             e.begin_item("P", {}, true);
             draw(e);
             // Beginning the Span ends the first sequence of P. Closing it opens another one for P
             // under a new number, so P ends up with two MCIDs.
             const int span = e.begin_item("Span", {}, true);
             draw(e);
             e.closeItem(span);
             draw(e);
         },
         "/P << /MCID 0 >> BDC\nf\nEMC\n/Span << /MCID 1 >> BDC\nf\nEMC\n/P << /MCID 2 >> BDC\nf\n"},
        {"artifacts",
         [](PdfEngine &e) {
             e.begin_item("Artifact", "artifacttype=pagination artifactsubtype=Header", true);
             draw(e);
             // The subtype is dropped without artifacttype=Pagination, so no properties are left
             // and the sequence begins with BMC.
             e.begin_item("Artifact", "artifactsubtype=Header", true);
             draw(e);
             // An artifact's empty sequence stays on the page, unlike that of a structure item.
             // Closing it resumes artifact 2, hence the last BMC.
             e.begin_item("Artifact", "artifacttype=layout BBox={0 0 10 10}", true);
             e.closeItem(3);
         },
         "/Artifact << /Type /Pagination /Subtype /Header >> BDC\nf\nEMC\n/Artifact BMC\nf\nEMC\n"
         "/Artifact << /Type /Layout /BBox [0 0 10 10] >> BDC\nEMC\n/Artifact BMC\n"},
        {"sequences never nest; an item without content resumes its parent",
         [](PdfEngine &e) {
             // Div begins without a sequence of its own. Closing P gives it one all the same, so
             // the second drawing is tagged as Div.
             e.begin_item("Div", {}, false);
             e.begin_item("P", {}, true);
             draw(e);
             e.closeItem(2);
             draw(e);
         },
         "/P << /MCID 0 >> BDC\nf\nEMC\n/Div << /MCID 1 >> BDC\nf\n"},
        {"a template gets no marked content",
         [](PdfEngine &e) {
             PdfEngineTestAccess::pushTemplate(e, 10, 10);
             e.begin_item("P", {}, true);
             draw(e);
             // Must be checked before the pop, while the template's content is the current one.
             // The empty string of this row then covers the page itself.
             EXPECT_EQ(markedLines(e.currentContent().data), "f\n");
             PdfEngineTestAccess::popTemplate(e);
         },
         ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TaggedPage page;
        const PdfException e = caught([&] { row.steps(page.engine); });
        ASSERT_EQ(e.code, 0) << e.message.toStdString();
        EXPECT_EQ(page.marked(), QByteArray(row.marked));
    }

    // The worked case's records: P owns MCIDs 0 and 2, its kids in the order M, K, M.
    TaggedPage page;
    // Index 2 is the row of the P with a Span; a row put in before it would shift this index.
    rows[2].steps(page.engine);
    EXPECT_EQ(page.item(1).kidOrder, "MKM");
    ASSERT_EQ(page.item(1).mcids.size(), 2);
    EXPECT_EQ(page.item(1).mcids[1].mcid, 2);
    // The position is the MCID and the value the item's index: 0 and 2 belong to P, 1 to the Span.
    EXPECT_EQ(page.engine.currentContent().mcidItems, QList<int>({0, 1, 0}));
    // Two items exist, so 0 and 3 are the ids just outside the valid range.
    EXPECT_EQ(caught([&] { page.engine.closeItem(0); }).message, "Invalid item id 0");
    EXPECT_EQ(caught([&] { page.engine.closeItem(3); }).code, PdfErrHandle);
}

TEST(MarkedContent, ItemsStayOpenAcrossPages)
{
    TaggedPage page;
    PdfEngine &e = page.engine;
    e.begin_item("P", {}, true);
    draw(e);
    // P is not closed here. Its sequence ends with the page, but P stays the current item.
    e.end_page_ext({});
    e.begin_page_ext(0, 0, {});
    draw(e); // outside any sequence until the next begin_item or closeItem
    EXPECT_EQ(page.marked(), "f\n");
    e.begin_item("Span", {}, true);
    draw(e);
    // Closing the Span resumes P on the second page. MCIDs count anew on a new page, so the Span
    // has 0 and P has 1, although P had 0 on the first page.
    e.closeItem(2);
    draw(e);
    EXPECT_EQ(page.marked(), "f\n/Span << /MCID 0 >> BDC\nf\nEMC\n/P << /MCID 1 >> BDC\nf\n");
    ASSERT_EQ(page.item(1).mcids.size(), 2);
    EXPECT_EQ(page.item(1).mcids[0].pageIndex, 0);
    EXPECT_EQ(page.item(1).mcids[1].pageIndex, 1);
}

TEST(MarkedContent, ClosingRuleKeepsItemsBegunElsewhere)
{
    // Item 5 is opened with parent 1 while item 3 is open: closing 3 leaves it open.
    TaggedPage page;
    PdfEngine &e = page.engine;
    e.begin_item("Sect", {}, false);        // 1
    e.begin_item("Div", {}, false);         // 2
    e.begin_item("P", {}, true);            // 3
    e.begin_item("Span", {}, true);         // 4, inside 3
    e.begin_item("Note", "parent=1", true); // 5
    draw(e);
    // The Note loses the current place although it stays open, and the next drawing falls to the
    // Div. The sequences of 3 and 4 were empty and left nothing, which is why the Note has MCID 0.
    e.closeItem(3);
    EXPECT_EQ(e.structureItems().size(), 5);
    // 4 went with 3; 5 stays open; the current item is 3's parent 2.
    draw(e);
    // The current item becomes the parent of 5, which is Sect, and does not go back to the Div.
    e.closeItem(5);
    draw(e);
    EXPECT_EQ(page.marked(), "/Note << /MCID 0 >> BDC\nf\nEMC\n/Div << /MCID 1 >> BDC\nf\nEMC\n"
                             "/Sect << /MCID 2 >> BDC\nf\n");
}

TEST(MarkedContent, DroppedPageTakesItsMcidsBack)
{
    TaggedPage page;
    PdfEngine &e = page.engine;
    e.begin_item("P", {}, true);
    draw(e);
    // The bad option makes end_page_ext throw and drops the page, so a new page can be begun right
    // after. P itself stays open.
    EXPECT_EQ(caught([&] { e.end_page_ext("taborder=bogus"); }).code, PdfErrOptionValue);
    e.begin_page_ext(0, 0, {});
    e.begin_item("H1", {}, true);
    draw(e);
    e.end_page_ext({});
    // The MCID of P went with the page; a record that kept it would point to content the document
    // does not hold.
    EXPECT_TRUE(page.item(1).mcids.isEmpty());
    EXPECT_EQ(page.item(1).kidOrder, "K"); // the H1 begun inside it on the next page
    ASSERT_EQ(page.item(2).mcids.size(), 1);
    EXPECT_EQ(page.item(2).mcids[0].pageIndex, 0); // the page that took the dropped one's place
    e.end_document({});
}

TEST(BeginItem, BoxInUserCoordinatesAndOncePerEngineWarnings)
{
    TaggedPage page;
    PdfEngine &e = page.engine;
    WarningCapture warnings;
    // Scales by 2 and moves by 10, so (0, 0) becomes (10, 10) and (5, 5) becomes (20, 20).
    e.concat(2, 0, 0, 2, 10, 10);
    e.begin_item("Figure", "BBox={0 0 5 5} usercoordinates", false);
    EXPECT_EQ(entriesText(page.item(1)), "<</A <</BBox [10 10 20 20] /O /Layout >> >>");
    e.begin_item("Artifact", "BBox={0 0 5 5} usercoordinates=true", false);
    EXPECT_EQ(page.item(2).artifactBBox, "[10 10 20 20]");
    // Inside a template the box is dropped with a warning, and the Figure is begun without it.
    PdfEngineTestAccess::pushTemplate(e, 50, 50);
    e.begin_item("Figure", "BBox={0 0 5 5} usercoordinates", false);
    EXPECT_EQ(entriesText(page.item(3)), "<<>>");
    EXPECT_EQ(warnings.count("begin_item option 'BBox' in user coordinates needs an open page, ignored for 'Figure'"),
              1);
    PdfEngineTestAccess::popTemplate(e);

    // Written once per engine, also across documents.
    for (int document = 0; document < 2; ++document) {
        // Two documents with two rounds each use both options four times, yet one warning per
        // option must come.
        for (int i = 0; i < 2; ++i) {
            e.begin_item("L", "ListNumbering=Unordered", false);
            e.begin_item("P", "Ref={x}", false);
        }
        e.end_page_ext({});
        e.end_document({});
        // Opens the document for the next round on the same engine; the one from the last round is
        // still open when the test ends.
        e.begin_document({}, "tagged");
        e.begin_page_ext(0, 0, {});
    }
    EXPECT_EQ(warnings.count("ListNumbering=Unordered is a value of PDF 2.0"), 1);
    EXPECT_EQ(warnings.count("begin_item option 'Ref' requires PDF 2.0, ignored"), 1);
}
