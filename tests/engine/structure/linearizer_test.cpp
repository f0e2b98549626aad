/*
 * Checks that plain and encrypted documents come out of the linearizer valid and in the expected
 * layout, and that input it cannot handle gives an empty result. Documents are built as numbered
 * objects in a FixtureDoc and passed on as bytes to linearizePdf or as input to linearizeInput;
 * the output is then read by qpdf, split into objects or searched as text. One test calls
 * groupObjects directly to pin the group an object lands in. Linearizing renumbers objects, so the
 * output is searched by content or by new number.
 */
#include "engine/structure/optimizer.h"

#include "engine/structure/pdf_rewrite.h"
#include "rewrite_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace rewritetest;

namespace {

// Passes no cipher, so it suits unencrypted documents. An empty array means that the document was
// refused.
QByteArray linearize(const FixtureDoc &doc)
{
    return linearizePdf(doc.bytes(), nullptr);
}

struct LinearizeCase {
    const char *label;
    FixtureDoc doc;
};

// Every kind of document structure goes through qpdf's linearization check (which recomputes
// the first-page objects and the hint tables itself) and renders as before.
TEST(Linearizer, ResultPassesLinearizationCheckAndRendersAsBefore)
{
    const LinearizeCase cases[] = {
        {"one-page", basicDoc(1)},
        {"three-pages", basicDoc(3)},
        {"outlines-shown", richDoc(true)},
        {"outlines-hidden", richDoc(false)},
    };
    for (const LinearizeCase &c : cases) {
        SCOPED_TRACE(c.label);
        // An empty result would make the later checks fail in confusing ways, so the test stops
        // here if the document was refused.
        const QByteArray out = linearize(c.doc);
        ASSERT_FALSE(out.isEmpty());
        const QString before = writeTemp(c.doc.bytes(), QString(c.label) + "-in.pdf");
        const QString after = writeTemp(out, QString(c.label) + "-out.pdf");
        expectQpdfCheckClean(after);
        expectLinearized(after);
        expectSameRendering(before, after);
        // Objects nothing references stay in the file.
        EXPECT_EQ(out.contains("/Unused true"), c.doc.objects.contains(90));
    }
}

TEST(Linearizer, HintStreamDictionaryAndFirstPageTrailer)
{
    const QByteArray withOutlines = linearize(richDoc(false));
    const QByteArray without = linearize(basicDoc(2));
    // The O entry is optional in the pattern, so its capture shows whether the hint stream has an
    // outline table: richDoc has outlines, basicDoc has none.
    const QRegularExpression hintDict("<< /Length \\d+ /S \\d+( /O \\d+)? >>\nstream\n");
    const auto outlineEntry = [&](const QByteArray &pdf) {
        const QRegularExpressionMatch m = hintDict.match(QString::fromLatin1(pdf));
        EXPECT_TRUE(m.hasMatch());
        return !m.captured(1).isEmpty();
    };
    EXPECT_TRUE(outlineEntry(withOutlines));
    EXPECT_FALSE(outlineEntry(without));
    // The linearization dictionary names the first page and the page count.
    QByteArray linDict;
    // The dictionary is found by its first key because its object number depends on the
    // renumbering.
    for (const QByteArray &object : splitObjects(without))
        if (object.startsWith("<< /Linearized"))
            linDict = object;
    // Offsets and lengths are padded to ten digits, while the object number after O and the page
    // count after N are not. N is 2 because the input was built with two pages.
    EXPECT_TRUE(QRegularExpression("^<< /Linearized 1 /L \\d{10} /H \\[ \\d{10} \\d{10} \\] /O \\d+ "
                                   "/E \\d{10} /N 2 /T \\d{10} >>\n$")
                    .match(QString::fromLatin1(linDict))
                    .hasMatch())
        << linDict.constData();
    EXPECT_TRUE(without.contains("/Prev ")) << "first-page trailer points at the main table";
}

// Which group each object joins: the first step that reaches it wins.
TEST(Linearizer, GroupsFollowFirstMatchingStep)
{
    // Builds a document in which several objects can be reached by more than one path, so that the
    // order of the grouping steps decides where they go.
    FixtureDoc doc;
    // 1 Catalog, 2 Pages (referring to 3), pages 10/11/12 with contents 20/21/22.
    doc.add(1, dict({{"Type", name("Catalog")},
                     {"Pages", ref(2)},
                     {"Outlines", ref(30)},
                     {"OpenAction", ref(40)},
                     {"AcroForm", dict({{"Fields", arr({ref(41)})}})}}));
    // Object 3 hangs on the page tree root and on the third page, yet it is expected among the
    // remaining objects and in neither of those groups.
    doc.add(
        2,
        dict({{"Type", name("Pages")}, {"Kids", arr({ref(10), ref(11), ref(12)})}, {"Count", num(3)}, {"X", ref(3)}}));
    doc.add(3, dict({{"ProcSet", arr({name("PDF")})}}));
    doc.add(10,
            dict({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", ref(20)}, {"X", arr({ref(41), ref(43)})}}));
    doc.add(11,
            dict({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", ref(21)}, {"X", arr({ref(44), ref(45)})}}));
    doc.add(12, dict({{"Type", name("Page")},
                      {"Parent", ref(2)},
                      {"Contents", ref(22)},
                      {"X", arr({ref(45), ref(43), ref(3)})}}));
    doc.addStream(20, {}, "");
    doc.addStream(21, {}, "");
    doc.addStream(22, {}, "");
    doc.add(30, dict({{"Type", name("Outlines")}, {"First", ref(31)}, {"Last", ref(31)}}));
    // The outline item reaches 42, which OpenAction reaches as well, and its Dest refers to page
    // object 11. The outline group takes 42 but not the page.
    doc.add(31, dict({{"Parent", ref(30)}, {"A", ref(42)}, {"Dest", arr({ref(11), name("Fit")})}}));
    doc.add(40, dict({{"S", name("GoTo")}, {"Next", ref(42)}})); // OpenAction also reaches 42
    doc.add(41, dict({{"FT", name("Tx")}}));                     // AcroForm and the first page
    doc.add(42, dict({{"S", name("GoTo")}}));                    // outlines and OpenAction
    doc.add(43, dict({{"V", num(1)}}));                          // first page and page 3
    doc.add(44, dict({{"V", num(2)}}));                          // page 2 only
    doc.add(45, dict({{"V", num(3)}}));                          // pages 2 and 3
    doc.add(46, dict({{"V", num(4)}}));                          // nothing
    doc.trailer.insert("Root", ref(1));
    const std::optional<LinearizationGroups> groups = groupObjects(doc.input());
    ASSERT_TRUE(groups);
    // Object 41 is reachable from AcroForm and from the first page; the Catalog's step comes first
    // and keeps it. Object 42 is absent although 40 refers to it, since the outlines have it.
    EXPECT_EQ(groups->catalogGroup, (QList<int>{1, 2, 40, 41}));
    EXPECT_EQ(groups->outlineGroup, (QList<int>{30, 31, 42}));
    // The Catalog above has no PageMode entry, and the outlines are not placed with the first
    // page.
    EXPECT_FALSE(groups->outlinesFirst);
    // Object 43 is also used by the third page, but the first page claims it, so it does not count
    // as shared.
    EXPECT_EQ(groups->firstPageGroup, (QList<int>{10, 20, 43}));
    ASSERT_EQ(groups->pageGroups.size(), 2);
    EXPECT_EQ(groups->pageGroups[0], (QList<int>{11, 21, 44}));
    EXPECT_EQ(groups->pageGroups[1], (QList<int>{12, 22}));
    // Only 45 is used by two pages after the first and claimed by no earlier step; 44 stays with
    // its single page.
    EXPECT_EQ(groups->sharedGroup, (QList<int>{45}));
    EXPECT_EQ(groups->remaining, (QList<int>{3, 46}));

    const QString after = writeTemp(linearize(doc), "out.pdf");
    expectQpdfCheckClean(after);
    expectLinearized(after);
}

// Encrypted documents: every string and stream is decrypted under its old number and
// encrypted under its new one; the Encrypt dictionary and a plain Metadata stream stay as
// they are.
TEST(Linearizer, ReencryptsUnderNewNumbers)
{
    for (const bool plainMetadata : {false, true}) {
        SCOPED_TRACE(plainMetadata ? "plain metadata" : "encrypted metadata");
        FixtureDoc doc = richDoc(false);
        doc.add(95, dict({{"Filter", name("Standard")}, {"O", CosObj(QByteArray("owner"))}}));
        doc.trailer.insert("Encrypt", ref(95));
        const TagCipher cipher(!plainMetadata);
        // Objects in this set are left untagged in the input: the Encrypt dictionary in both
        // rounds, and object 80 when the metadata is to stay plain.
        QSet<int> plain{95};
        if (plainMetadata)
            plain.insert(80);
        // The input carries tags made with the old object numbers, and the same cipher must take
        // them off and put on tags with the new numbers.
        const QByteArray out = linearizeInput(encryptedWith(doc, cipher, plain).input(), &cipher);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_FALSE(out.contains("WRONG"));
        const QMap<int, QByteArray> objects = splitObjects(out);
        int encryptedStreams = 0;
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            // The tag holds the object's new number, so a string in object 12 has to start with
            // "E12:". A tag left from the old number would differ unless the number stayed the
            // same.
            const QByteArray tag = "E" + QByteArray::number(it.key()) + ":";
            if (it->contains("/Filter /Standard")) {
                EXPECT_TRUE(it->contains("(owner)")) << "Encrypt dictionary copied as it is";
                EXPECT_TRUE(out.contains("/Encrypt " + QByteArray::number(it.key()) + " 0 R"));
                continue;
            }
            if (it->contains("<?xpacket")) {
                EXPECT_EQ(it->contains("stream\n<?xpacket"), plainMetadata);
                // A plain metadata stream has no tag, so the checks below must not run on it.
                if (plainMetadata)
                    continue;
            }
            // The marker is 8 characters long, which is why the stream data starts at streamAt +
            // 8.
            const qsizetype streamAt = it->indexOf("\nstream\n");
            if (streamAt >= 0) {
                EXPECT_TRUE(it->mid(streamAt + 8).startsWith(tag)) << it->constData();
                ++encryptedStreams;
            }
            // Only the part before the stream is searched for strings, as bytes inside stream data
            // could look like one.
            const QByteArray value = streamAt >= 0 ? it->left(streamAt) : *it;
            for (const QByteArray &s : {QByteArray("(Value)"), QByteArray("(First page)"), QByteArray("(name)")})
                EXPECT_FALSE(value.contains(s)) << "string left unencrypted in object " << it.key();
            static const QRegularExpression string("\\((E\\d+:)");
            auto m = string.globalMatch(QString::fromLatin1(value));
            while (m.hasNext())
                EXPECT_EQ(m.next().captured(1).toLatin1(), tag);
        }
        EXPECT_GE(encryptedStreams, 6); // contents, image, appearance, hint stream
    }
    // A handler passed for a file without Encrypt dictionary changes nothing.
    const TagCipher cipher;
    // Without an Encrypt entry in the trailer the cipher must not be applied; the pattern looks
    // for a tag at the start of a string or of a line.
    const QByteArray out = linearizeInput(richDoc(false).input(), &cipher);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_FALSE(QRegularExpression("[(\\n]E\\d+:").match(QString::fromLatin1(out)).hasMatch());
}

TEST(Linearizer, RefusesWhatItCannotLinearize)
{
    const auto withTrailer = [](const char *key, const CosObj &value) {
        FixtureDoc doc = basicDoc(2);
        doc.trailer.insert(key, value);
        return doc;
    };
    FixtureDoc dangling = basicDoc(2);
    // Copies the dictionary of page object 10, adds a reference that no object answers, and stores
    // the page again under its number.
    CosDict page = *dangling.objects[10].value.dictData;
    page.insert("Thumb", ref(77)); // no such object
    dangling.add(10, dict(page));
    FixtureDoc inherited = basicDoc(2);
    inherited.objects[2].value.dictData->insert("Rotate", num(90));
    const QByteArray objectStreams = qpdfRewrite(basicDoc(2).bytes(), {"--object-streams=generate"});
    // Makes sure that qpdf did produce object streams; otherwise the refusal below would not show
    // what it is meant to show.
    ASSERT_TRUE(objectStreams.contains("/ObjStm"));

    EXPECT_TRUE(linearize(withTrailer("Root", dict({{"Type", name("Catalog")}}))).isEmpty()) << "direct Root";
    EXPECT_TRUE(linearize(dangling).isEmpty()) << "reference without a new number";
    EXPECT_TRUE(linearize(inherited).isEmpty()) << "attribute inherited from the page tree";
    EXPECT_TRUE(linearizePdf(objectStreams, nullptr).isEmpty()) << "object streams";
    EXPECT_TRUE(linearizePdf("%PDF-1.7\nnot a pdf", nullptr).isEmpty()) << "unreadable";
}

} // namespace
