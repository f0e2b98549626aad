/*
 * Tests that optimizing a PDF merges equal objects, drops unreachable ones and renumbers the rest
 * without changing how the pages look. Documents are built in memory as numbered objects, turned
 * into bytes and passed to the optimizer, whose output is then searched as text and, in several
 * tests, checked with qpdf and rendered. An empty result stands both for a refused input and for a
 * file with nothing to gain, so the refusal test first shows that its base document can be
 * optimized. Encryption is tested with a cipher that marks data with its object number, and the
 * last test covers the renumbering of references on its own.
 */
#include "engine/structure/optimizer.h"

#include "engine/cos/cos_format.h"
#include "engine/structure/pdf_rewrite.h"
#include "rewrite_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace rewritetest;

namespace {

// Passes no cipher, so it suits only the fixtures without encryption.
QByteArray optimize(const FixtureDoc &doc)
{
    return optimizePdf(doc.bytes(), nullptr);
}

// basicDoc(2) whose second page draws its own copy of the image (object 6).
FixtureDoc duplicateImageDoc()
{
    // Page k, counted from 0, is object 10 + 2k, so the second page is object 12. Its dictionary
    // is copied, given new Resources that name image 6 instead of 4, and stored again under the
    // same number.
    FixtureDoc doc = basicDoc(2);
    doc.objects[6] = doc.objects[4];
    CosDict page = *doc.objects[12].value.dictData;
    page.insert("Resources", dict({{"Font", dict({{"F1", ref(3)}})}, {"XObject", dict({{"Im", ref(6)}})}}));
    doc.add(12, dict(page));
    return doc;
}

// Counts the literal bytes, so the text must be spaced exactly as the serializer writes it, with
// one space between key and value.
int countOf(const QByteArray &pdf, const QByteArray &text)
{
    return int(pdf.count(text));
}

// The ASSERT leaves only this function, so the calling test goes on after a failure here. The
// label keeps the files of different checks apart in the temporary directory.
void expectSoundAndSame(const FixtureDoc &doc, const QByteArray &out, const QString &label)
{
    ASSERT_FALSE(out.isEmpty());
    EXPECT_LT(out.size(), doc.bytes().size());
    const QString before = writeTemp(doc.bytes(), label + "-in.pdf");
    const QString after = writeTemp(out, label + "-out.pdf");
    expectQpdfCheckClean(after);
    expectSameRendering(before, after);
}

TEST(Optimizer, MergesIdenticalImages)
{
    const FixtureDoc doc = duplicateImageDoc();
    const QByteArray out = optimize(doc);
    expectSoundAndSame(doc, out, "images");
    // Objects 4 and 6 were equal in dictionary and data, so one image must be left of the two.
    EXPECT_EQ(countOf(out, "/Subtype /Image"), 1);
    // Both pages name the image that stayed.
    const QRegularExpression im("/Im (\\d+) 0 R");
    auto it = im.globalMatch(QString::fromLatin1(out));
    QStringList targets;
    while (it.hasNext())
        targets.append(it.next().captured(1));
    // The size is asserted because the next line indexes both entries.
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(targets[0], targets[1]);
}

// Objects that differ only by references to merged objects merge in the next pass: two copies
// of an embedded font file merge first, then their descriptors, then the font dictionaries.
TEST(Optimizer, MergesIdenticalFontFilesAndWhatRefersToThem)
{
    // The test needs this font installed at this path and fails without it.
    QFile ttf("/usr/share/fonts/truetype/liberation2/LiberationMono-Italic.ttf");
    ASSERT_TRUE(ttf.open(QIODevice::ReadOnly));
    const QByteArray fontFile = ttf.readAll();
    FixtureDoc doc = basicDoc(2);
    CosArray widths;
    // Gives 95 widths, one for each code from FirstChar 32 to LastChar 126.
    for (int c = 32; c <= 126; ++c)
        widths.append(num(600));
    // Builds two chains that differ only in their object numbers: font 3, descriptor 7 and file 8
    // for page 10, then font 6, descriptor 20 and file 21 for page 12. Object 3 takes the place of
    // the Helvetica font of basicDoc.
    for (const auto &[font, descriptor, file, page] : {std::tuple{3, 7, 8, 10}, std::tuple{6, 20, 21, 12}}) {
        doc.addStream(file, {{"Length1", num(fontFile.size())}}, fontFile);
        doc.add(descriptor, dict({{"Type", name("FontDescriptor")},
                                  {"FontName", name("LiberationMono-Italic")},
                                  {"Flags", num(32 + 64)},
                                  {"ItalicAngle", num(-12)},
                                  {"Ascent", num(833)},
                                  {"Descent", num(-300)},
                                  {"CapHeight", num(659)},
                                  {"StemV", num(80)},
                                  {"FontBBox", arr({num(-48), num(-300), num(700), num(833)})},
                                  {"FontFile2", ref(file)}}));
        doc.add(font, dict({{"Type", name("Font")},
                            {"Subtype", name("TrueType")},
                            {"BaseFont", name("LiberationMono-Italic")},
                            {"FirstChar", num(32)},
                            {"LastChar", num(126)},
                            {"Widths", arr(widths)},
                            {"Encoding", name("WinAnsiEncoding")},
                            {"FontDescriptor", ref(descriptor)}}));
        CosDict pageDict = *doc.objects[page].value.dictData;
        pageDict.insert("Resources", dict({{"Font", dict({{"F1", ref(font)}})}, {"XObject", dict({{"Im", ref(4)}})}}));
        doc.add(page, dict(pageDict));
    }
    const QByteArray out = optimize(doc);
    expectSoundAndSame(doc, out, "fonts");
    EXPECT_EQ(countOf(out, "/FontFile2 "), 1);
    EXPECT_EQ(countOf(out, "/Type /FontDescriptor"), 1);
    EXPECT_EQ(countOf(out, "/Subtype /TrueType"), 1);
    // The saving must exceed one whole font file, which merging only the small dictionaries could
    // not reach.
    EXPECT_LT(out.size(), doc.bytes().size() - fontFile.size());
}

// Pages and annotations keep their identity even when their bytes are equal; with nothing
// merged and nothing dropped there is nothing to gain.
TEST(Optimizer, NeverMergesPagesOrAnnotations)
{
    FixtureDoc doc = basicDoc(2);
    // Both pages get content stream 11 below. Object 13 would then be unreachable, and dropping it
    // would be a gain that hides what is tested.
    doc.objects.remove(13);
    const CosObj annot = dict(
        {{"Type", name("Annot")}, {"Subtype", name("Square")}, {"Rect", arr({num(10), num(10), num(50), num(50)})}});
    doc.add(20, annot);
    doc.add(21, annot);
    for (const int page : {10, 12}) {
        // Both pages start from the dictionary of object 10, so they end up equal. In the second
        // round it already holds the annotations, and inserting the same values again changes
        // nothing.
        CosDict d = *doc.objects[10].value.dictData;
        d.insert("Contents", ref(11));
        d.insert("Annots", arr({ref(20), ref(21)}));
        doc.add(page, dict(d));
    }
    EXPECT_TRUE(optimize(doc).isEmpty());
    EXPECT_TRUE(optimize(basicDoc(2)).isEmpty());
}

TEST(Optimizer, DropsUnreachableAndRewritesTrailer)
{
    FixtureDoc doc = basicDoc(2);
    doc.add(90, dict({{"Unused", CosObj(true)}}));
    doc.addStream(91, {}, "unused stream");
    // An update appended to the file: its trailer has Prev.
    QByteArray bytes = doc.bytes();
    // The marker with its line break is 10 bytes long, so the text after it up to the next line
    // break is the offset of the first cross-reference table, needed for Prev.
    const QByteArray startxref = bytes.mid(bytes.lastIndexOf("startxref\n") + 10).split('\n').first();
    const qsizetype update = bytes.size();
    bytes += "92 0 obj\n<</Unused 2>>\nendobj\n";
    const qsizetype xref = bytes.size();
    // One section for one object, starting at 92. The entry has the fixed 20 bytes of the format:
    // ten digits of offset, the generation, the letter n and a two-byte line end.
    bytes += "xref\n92 1\n" + QByteArray::number(update).rightJustified(10, '0') + " 00000 n \n";
    bytes += "trailer\n<</Size 93 /Root 1 0 R /Info 5 0 R /Prev " + startxref
             + " /ID [(aaaaaaaaaaaaaaaa) (bbbbbbbbbbbbbbbb)]>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    const QByteArray out = optimizePdf(bytes, nullptr);
    // The comparison uses the document without the appended update, so the output must be smaller
    // than even that shorter file.
    expectSoundAndSame(doc, out, "unreachable");
    EXPECT_FALSE(out.contains("Unused"));
    EXPECT_FALSE(out.contains("unused stream"));
    const QByteArray trailer = out.mid(out.lastIndexOf("trailer\n"));
    EXPECT_TRUE(trailer.contains("/ID [(aaaaaaaaaaaaaaaa) (bbbbbbbbbbbbbbbb)]")) << trailer.constData();
    EXPECT_TRUE(trailer.contains("/Info ")) << trailer.constData();
    EXPECT_FALSE(trailer.contains("/Prev")) << trailer.constData();
    // Objects are numbered 1..n in input order, and every stream states its length.
    const QMap<int, QByteArray> objects = splitObjects(out);
    // Objects 1 to 5 and 10 to 13 are reachable, nine in all, so 10 to 13 become 6 to 9 and the
    // first five keep their numbers.
    EXPECT_EQ(objects.keys(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Object 4 is the image: 2 by 2 pixels of 3 bytes make 12.
    EXPECT_TRUE(objects.value(4).contains("/Length 12\n")) << objects.value(4).constData();
}

TEST(Optimizer, RefusesWhatItCannotOptimize)
{
    FixtureDoc directRoot = duplicateImageDoc();
    directRoot.trailer.insert("Root", dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    FixtureDoc dangling = duplicateImageDoc();
    CosDict page = *dangling.objects[10].value.dictData;
    page.insert("Thumb", ref(77)); // no such object
    dangling.add(10, dict(page));
    const QByteArray objectStreams = qpdfRewrite(duplicateImageDoc().bytes(), {"--object-streams=generate"});
    ASSERT_TRUE(objectStreams.contains("/ObjStm"));

    // The base document can be optimized, so each refusal of a variant below comes from the change
    // made to it.
    ASSERT_FALSE(optimize(duplicateImageDoc()).isEmpty());
    EXPECT_TRUE(optimize(directRoot).isEmpty()) << "direct Root";
    EXPECT_TRUE(optimize(dangling).isEmpty()) << "reference that cannot be renumbered";
    EXPECT_TRUE(optimizePdf(objectStreams, nullptr).isEmpty()) << "object streams";
    EXPECT_TRUE(optimizePdf("%PDF-1.7\nnot a pdf", nullptr).isEmpty()) << "unreadable";
    EXPECT_TRUE(optimizeInput(RewriteInput{}, nullptr).isEmpty()) << "no objects";
}

// Strings and streams are re-encrypted under the new numbers; the Encrypt dictionary is copied;
// a plain Metadata stream stays plain and is never merged with an encrypted twin.
TEST(Optimizer, ReencryptsUnderNewNumbers)
{
    for (const bool plainMetadata : {false, true}) {
        SCOPED_TRACE(plainMetadata ? "plain metadata" : "encrypted metadata");
        FixtureDoc doc = duplicateImageDoc();
        const QByteArray xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";
        const CosDict mdDict{{"Type", name("Metadata")}, {"Subtype", name("XML")}};
        doc.addStream(7, mdDict, xmp);
        doc.addStream(8, mdDict, xmp); // an identical stream that a font descriptor refers to
        doc.objects[3].value.dictData->insert("Metadata", ref(8));
        doc.objects[1].value.dictData->insert("Metadata", ref(7));
        doc.objects[1].value.dictData->insert("Lang", CosObj(QByteArray("en")));
        doc.add(9, dict({{"Filter", name("Standard")}, {"O", CosObj(QByteArray("owner"))}}));
        doc.trailer.insert("Encrypt", ref(9));
        const TagCipher cipher(!plainMetadata);
        // The Encrypt dictionary 9 is left unencrypted in both rounds and the catalog's metadata 7
        // only in the second. Its twin 8 is encrypted in both.
        QSet<int> plain{9};
        if (plainMetadata)
            plain.insert(7);
        const QByteArray out = optimizeInput(encryptedWith(doc, cipher, plain).input(), &cipher);
        ASSERT_FALSE(out.isEmpty());
        // The cipher returns this word when data is decrypted under a number other than the one it
        // was encrypted with.
        EXPECT_FALSE(out.contains("WRONG"));
        EXPECT_EQ(countOf(out, "/Subtype /Image"), 1);
        // Encrypted alike, streams 7 and 8 merge into one; with 7 plain, both must stay.
        EXPECT_EQ(countOf(out, "/Subtype /XML"), plainMetadata ? 2 : 1);
        const QMap<int, QByteArray> objects = splitObjects(out);
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            // The mark expected for the new number: data in object 3 of the output must begin with
            // E3:, even if the input had it under another number.
            const QByteArray tag = "E" + QByteArray::number(it.key()) + ":";
            if (it->contains("/Filter /Standard")) {
                EXPECT_TRUE(it->contains("(owner)"));
                EXPECT_TRUE(out.contains("/Encrypt " + QByteArray::number(it.key()) + " 0 R"));
                continue;
            }
            const qsizetype streamAt = it->indexOf("\nstream\n");
            if (streamAt >= 0) {
                // The marker searched for is 8 bytes long, so the data begins right behind it.
                const QByteArray data = it->mid(streamAt + 8);
                if (plainMetadata && data.startsWith("<?xpacket")) {
                    // Keys are written in sorted order, so Metadata directly before Pages occurs
                    // in the catalog and not in the font. The plain stream must be the one the
                    // catalog names.
                    EXPECT_TRUE(out.contains("/Metadata " + QByteArray::number(it.key()) + " 0 R\n/Pages"));
                } else {
                    EXPECT_TRUE(data.startsWith(tag)) << it->constData();
                }
            }
            if (it->contains("/Lang")) {
                EXPECT_TRUE(it->contains("/Lang (" + tag + "en)")) << it->constData();
            }
        }
    }
    // A handler passed for a file without Encrypt dictionary changes nothing.
    const TagCipher cipher;
    const QByteArray out = optimizeInput(duplicateImageDoc().input(), &cipher);
    ASSERT_FALSE(out.isEmpty());
    // A string begins after an opening parenthesis and stream data after a line break, so a mark
    // in either place would show that something was encrypted.
    EXPECT_FALSE(QRegularExpression("[(\\n]E\\d+:").match(QString::fromLatin1(out)).hasMatch());
}

} // namespace

namespace {

TEST(RenumberRefs, MapsNestedReferencesAndLeavesTheRest)
{
    const CosObj value = dict({{"A", ref(1)},
                               {"B", arr({ref(2), arr({ref(3), dict({{"C", ref(1)}})}), num(1)})},
                               {"S", CosObj(QByteArray("1 0 R"))},
                               {"N", name("Name")}});
    // Number 2 has no entry, so its reference must come through as it is, while 1 becomes 10 and 3
    // becomes 30 at every depth. The string that merely looks like a reference must stay too.
    const QHash<int, int> map{{1, 10}, {3, 30}};
    const CosObj out = renumberRefs(value, map);
    EXPECT_EQ(serializeObj(out), "<</A 10 0 R\n/B [2 0 R [30 0 R <</C 10 0 R\n>>] 1]\n/N /Name\n/S (1 0 R)\n>>");
    EXPECT_EQ(serializeObj(value), "<</A 1 0 R\n/B [2 0 R [3 0 R <</C 1 0 R\n>>] 1]\n/N /Name\n/S (1 0 R)\n>>")
        << "the value passed in is unchanged";
}

} // namespace
