// Opening documents, cross-reference chains, object loading, repair and the page tree, on small
// files put together in code.
#include "engine/cos/pdi_document.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/page_box.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_lexer.h"
#include "engine/cos/pdi_streams.h"
#include "test_support.h"
#include "tests/support/peak_memory.h"
#include "tests/support/zlib_bytes.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace teskpdf {
namespace {

using testing::TestPdf;
using testing::WarningCatcher;

std::unique_ptr<PdiDocument> openPdf(const QByteArray &bytes, const QString &password = QString(),
                                     bool ignoreEncryption = false)
{
    return PdiDocument::open(bytes, QStringLiteral("test.pdf"), password, ignoreEncryption);
}

QString openError(const QByteArray &bytes)
{
    try {
        openPdf(bytes);
    } catch (const PdfException &e) {
        return QStringLiteral("%1 %2").arg(e.code).arg(e.message);
    }
    return QStringLiteral("opened");
}

// Appends an update: the objects, a table with one subsection per object, and a trailer with
// Prev pointing at `previousXref` plus `extra` entries.
QByteArray appendUpdate(QByteArray base, qint64 previousXref, const QMap<int, QByteArray> &objects,
                        const QByteArray &extra = "/Root 1 0 R", qint64 *xrefAt = nullptr)
{
    QMap<int, qint64> where;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        where.insert(it.key(), base.size());
        base += QByteArray::number(it.key()) + " 0 obj\n" + it.value() + "\nendobj\n";
    }
    const qint64 xref = base.size();
    base += "xref\n";
    for (auto it = where.cbegin(); it != where.cend(); ++it)
        base += QByteArray::number(it.key()) + " 1\n" + QByteArray::number(it.value()).rightJustified(10, '0')
                + " 00000 n \n";
    base += "trailer\n<< /Size 100 /Prev " + QByteArray::number(previousXref) + " " + extra + " >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
    if (xrefAt)
        *xrefAt = xref;
    return base;
}

QByteArray deflate(const QByteArray &data)
{
    return testsupport::zlibCompress(data);
}

TEST(PdiOpenTest, HeaderStartxrefAndFailures)
{
    const QByteArray good = TestPdf::onePage().build();
    TestPdf noPages = TestPdf::onePage();
    noPages.objects.insert(2, "<< /Type /Pages /Kids [] >>");
    TestPdf binaryComment = TestPdf::onePage();
    binaryComment.header = "%\xE2\xE3\xCF\xD3\n";
    TestPdf noHeader = TestPdf::onePage();
    noHeader.header = "";
    TestPdf textFirst = TestPdf::onePage();
    textFirst.header = "hello\n";
    TestPdf noRoot = TestPdf::onePage();
    noRoot.trailerEntries = "/Root 9 0 R";
    noRoot.objects.insert(1, "<< /Type /Outlines >>");
    struct Case {
        const char *what;
        QByteArray bytes;
        QString expected;
        int warnings;
    };
    const Case cases[] = {
        {"plain file", good, "opened", 0},
        {"header after 1024 junk bytes", QByteArray(1024, 'j') + good, "opened", 1},
        {"header at byte 1025", QByteArray(1025, 'j') + good, "6000 File 'test.pdf' is not a PDF document", 0},
        // Writers that lose the header leave the objects; other readers open such files.
        {"no header: a binary comment, then the objects", binaryComment.build(), "opened", 0},
        {"no header: an object at the first byte", noHeader.build(), "opened", 0},
        {"no header and no object first", textFirst.build(), "6000 File 'test.pdf' is not a PDF document", 0},
        {"no header, an object only after 1029 bytes of comments",
         "%" + QByteArray(1030, 'c') + "\n" + noHeader.build(), "6000 File 'test.pdf' is not a PDF document", 0},
        {"startxref further than 3072 bytes from the end", good + "%" + QByteArray(3100, 'x') + "\n", "opened", 1},
        {"no startxref and nothing to scan", "%PDF-1.4\nhello\n", "6000 Couldn't find startxref in 'test.pdf'", 0},
        {"no pages", noPages.build(), "6000 Document 'test.pdf' contains no pages", 1},
        {"no catalog anywhere", noRoot.build(), "6000 Damaged document 'test.pdf' (no /Root)", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WarningCatcher warnings;
        EXPECT_EQ(openError(c.bytes), c.expected);
        EXPECT_EQ(WarningCatcher::caught().size(), c.warnings) << WarningCatcher::caught().join('|').toStdString();
    }
}

// Where a file starts as a PDF: its header, or else its first object after comments.
TEST(PdiOpenTest, HeaderlessFilesAreKnownByTheirFirstObject)
{
    const struct Case {
        QByteArray head;
        qint64 header;
        qint64 object;
    } cases[] = {
        {"%PDF-1.4\n1 0 obj", 0, -1},
        {"%\xE2\xE3\xCF\xD3\n1 0 obj\n<<", -1, 6},
        {"\r\n  % two\n% comments\n12 0 obj<<", -1, 21},
        {"7 0 obj[1]", -1, 0},
        {"%!PS-Adobe-3.0\n/obj 1 def", -1, -1},
        {"%!PS\n1 0 objx", -1, -1},
        {"1 obj", -1, -1},
        {"12345678901 0 obj", -1, -1},
        {"1 0 ob", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.toStdString());
        EXPECT_EQ(pdfHeaderOffset(c.head), c.header);
        EXPECT_EQ(headerlessPdfOffset(c.head), c.object);
        EXPECT_EQ(looksLikePdf(c.head), c.header >= 0 || c.object >= 0);
    }
    TestPdf pdf = TestPdf::onePage();
    pdf.header = "%\xE2\xE3\xCF\xD3\n";
    EXPECT_EQ(openPdf(pdf.build())->version, "1.4");
}

TEST(PdiOpenTest, SectionsAndPrevChains)
{
    // The older section's trailer gets a Prev back to the newer one once its offset is known.
    TestPdf pdf = TestPdf::onePage("base");
    pdf.trailerEntries = "/Root 1 0 R /Prev 0000000000";
    qint64 xref1 = 0;
    const QByteArray base = pdf.build(nullptr, &xref1);
    // The update replaces the content; the older table's entry does not win over it.
    qint64 xref2 = 0;
    QByteArray updated = appendUpdate(base, xref1, {{4, TestPdf::streamBody("newer")}}, "/Root 1 0 R", &xref2);
    // The older table, read later, marks object 4 free: that does not remove the newer entry.
    const qint64 entry4 = xref1 + 5 + 4 + 20 * 4;
    ASSERT_EQ(updated.mid(entry4 + 11, 7), "00000 n");
    updated[entry4 + 17] = 'f';
    // Prev loops: straight back to the newer table, or to the white space in front of it.
    for (const qint64 loopTarget : {qint64(0), xref2, xref2 - 1}) {
        SCOPED_TRACE(loopTarget);
        QByteArray bytes = updated;
        if (loopTarget)
            bytes.replace(bytes.indexOf("/Prev 0000000000") + 6, 10,
                          QByteArray::number(loopTarget).rightJustified(10, '0'));
        WarningCatcher warnings;
        const auto doc = openPdf(bytes);
        EXPECT_EQ(doc->streamData(4), "newer");
        EXPECT_EQ(doc->xrefOffsets.value(4), bytes.indexOf("4 0 obj\n<< /Length 5"));
        EXPECT_EQ(doc->pageCount(), 1);
        EXPECT_TRUE(WarningCatcher::caught().isEmpty());
    }
}

TEST(PdiOpenTest, HybridFileTableWinsAndCompressedObjectsComeFromStream)
{
    // Objects 1-3 in the table; object 5 lies in object stream 6, listed only by the
    // cross-reference stream 7 that XRefStm names. The stream also claims object 4 at a wrong
    // offset, which the table's entry beats.
    TestPdf pdf = TestPdf::onePage("table content");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 5 0 R >>");
    const QByteArray objStmData = "5 0 << /Font << >> /Marker (from the object stream) >>";
    pdf.objects.insert(6, TestPdf::streamBody(objStmData, "/Type /ObjStm /N 1 /First 4"));
    QMap<int, qint64> where;
    QByteArray bytes = pdf.build(&where);
    // Cross-reference stream rows (type, offset/stream, index) with widths 1 4 2 for objects 4 and 5.
    QByteArray rows;
    auto row = [&](int type, quint32 f2, quint16 f3) {
        rows.append(char(type));
        for (int s = 24; s >= 0; s -= 8)
            rows.append(char((f2 >> s) & 0xff));
        rows.append(char(f3 >> 8));
        rows.append(char(f3 & 0xff));
    };
    row(1, 9, 0);
    row(2, 6, 0);
    const qint64 xrefStmAt = bytes.indexOf("xref\n");
    QByteArray stream = "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Index [4 2] /Length "
                        + QByteArray::number(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    bytes.insert(xrefStmAt, stream);
    // Offsets after the insertion point moved; rebuild the table over the new positions.
    const qint64 tableAt = xrefStmAt + stream.size();
    QByteArray table = "xref\n0 7\n0000000000 65535 f \n";
    for (int n = 1; n <= 6; ++n) {
        const qint64 off = n == 5 ? 0 : bytes.indexOf(QByteArray::number(n) + " 0 obj\n");
        table += n == 5 ? QByteArray("0000000000 65535 f \n")
                        : QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    }
    bytes.truncate(tableAt);
    bytes += table + "trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + QByteArray::number(xrefStmAt) + " >>\nstartxref\n"
             + QByteArray::number(tableAt) + "\n%%EOF\n";

    WarningCatcher warnings;
    const auto doc = openPdf(bytes);
    EXPECT_EQ(doc->streamData(4), "table content");
    EXPECT_EQ(doc->objStmEntries.value(5), std::make_pair(6, 0));
    EXPECT_EQ(doc->object(5).dictValue("Marker").bytes(), "from the object stream");
    EXPECT_TRUE(doc->plainObjects.contains(7));
    EXPECT_TRUE(WarningCatcher::caught().isEmpty());
}

TEST(PdiObjectTest, StreamLengths)
{
    const QByteArray data = "q 1 0 0 1 0 0 cm Q";
    struct Case {
        const char *what;
        QByteArray body;
        QMap<int, QByteArray> extra;
        QByteArray expected;
    };
    const Case cases[] = {
        {"exact length", TestPdf::streamBody(data), {}, data},
        {"length in a later object", "<< /Length 9 0 R >>\nstream\n" + data + "\nendstream", {{9, "18"}}, data},
        {"length refers to the stream itself", "<< /Length 4 0 R >>\nstream\n" + data + "\nendstream", {}, data + "\n"},
        {"length beyond the file", "<< /Length 1e9 >>\nstream\n" + data + "\nendstream", {}, data + "\n"},
        {"length near 2^63", "<< /Length 9223372036854775800 >>\nstream\n" + data + "\nendstream", {}, data + "\n"},
        {"real length truncated", "<< /Length 18.9 >>\nstream\r\n" + data + "\nendstream", {}, data},
        {"no endstream and no length", "<< >>\nstream\n" + data, {}, ""},
        // A length that does not end at "endstream" (bytes lost or added) is not believed.
        {"length short of endstream", "<< /Length 5 >>\nstream\n" + data + "\nendstream", {}, data + "\n"},
        {"length past endstream", "<< /Length 40 >>\nstream\n" + data + "\nendstream", {}, data + "\n"},
        {"length right, no endstream anywhere", "<< /Length 18 >>\nstream\n" + data, {}, data},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestPdf pdf = TestPdf::onePage();
        pdf.objects.insert(4, c.body);
        for (auto it = c.extra.cbegin(); it != c.extra.cend(); ++it)
            pdf.objects.insert(it.key(), it.value());
        const auto doc = openPdf(pdf.build());
        EXPECT_EQ(doc->object(4).kind, CosObj::Dictionary);
        EXPECT_EQ(doc->rawStreamData(4), c.expected);
    }
}

TEST(PdiObjectTest, ResolveFollowsAtMost63References)
{
    // Objects 10 to 9 + chain hold references to the next one, the last holds 42.
    for (const int chain : {63, 62}) {
        SCOPED_TRACE(chain);
        TestPdf pdf = TestPdf::onePage();
        for (int n = 10; n < 10 + chain; ++n)
            pdf.objects.insert(n, QByteArray::number(n + 1) + " 0 R");
        pdf.objects.insert(10 + chain, "42");
        const auto doc = openPdf(pdf.build());
        const CosObj value = doc->resolve(CosObj::makeRef(10));
        if (chain == 63) {
            EXPECT_EQ(value.kind, CosObj::Reference);
            EXPECT_EQ(value.intValue, 10 + 63);
        } else {
            EXPECT_EQ(value.kind, CosObj::Integer);
            EXPECT_EQ(value.intValue, 42);
        }
    }
}

TEST(PdiObjectTest, WrongOffsetRepairsOnceAndReadsScannedObject)
{
    TestPdf pdf = TestPdf::onePage();
    pdf.objects.insert(5, "(five)");
    pdf.objects.insert(6, "(six)");
    QMap<int, qint64> where;
    QByteArray bytes = pdf.build(&where);
    // Point the entries of 5 and 6 at object 4.
    const qint64 table = bytes.indexOf("xref\n");
    const QByteArray entry4 = QByteArray::number(where.value(4)).rightJustified(10, '0');
    for (const int n : {5, 6}) {
        const qint64 at = table + 5 + 2 + 20 * n + 2;
        bytes.replace(at, 10, entry4);
    }
    WarningCatcher warnings;
    const auto doc = openPdf(bytes);
    EXPECT_TRUE(WarningCatcher::caught().isEmpty());
    EXPECT_EQ(doc->object(5).bytes(), "five");
    EXPECT_EQ(doc->object(6).bytes(), "six");
    ASSERT_EQ(WarningCatcher::caught().size(), 1);
    EXPECT_EQ(WarningCatcher::caught().first(),
              QStringLiteral("TeskPDF: 'test.pdf' has a damaged cross-reference table; rebuilt from 6 objects"));
    EXPECT_FALSE(doc->repair());
    EXPECT_EQ(doc->object(77).kind, CosObj::Null);
    EXPECT_TRUE(doc->objectCache.contains(77)); // asked again, nothing is parsed

    // A name with control characters cannot forge log lines.
    WarningCatcher named;
    PdiDocument::open(QByteArray(1024, ' ') + TestPdf::onePage().build(), QStringLiteral("a\nTeskPDF: b\x7f.pdf"),
                      QString(), false);
    EXPECT_EQ(WarningCatcher::caught().value(0),
              QStringLiteral(
                  "TeskPDF: 'a\\nTeskPDF: b\\x7f.pdf' has a damaged cross-reference table; rebuilt from 4 objects"));
}

TEST(PdiObjectTest, ObjectStreamsDecodeOnceAndListOnlyTheirObjects)
{
    // Object stream 6 lists objects 5 and 8; the cross-reference data places 5 and 9 in it.
    TestPdf pdf = TestPdf::onePage();
    const QByteArray objStm = "5 0 8 6 (five) (eight) (nine)";
    pdf.objects.insert(6, TestPdf::streamBody(deflate(objStm), "/Type /ObjStm /N 2 /First 8 /Filter /FlateDecode"));
    auto doc = openPdf(pdf.build());
    doc->objStmEntries.insert(5, {6, 0});
    doc->objStmEntries.insert(9, {6, 2});
    EXPECT_EQ(doc->object(5).bytes(), "five");
    EXPECT_EQ(doc->object(9).kind, CosObj::Null);
    EXPECT_FALSE(doc->objectCache.contains(8)); // listed by the stream, but not placed there
}

TEST(PdiObjectTest, NestedLoadsAreBounded)
{
    // Each stream's Length names the next stream, 20000 deep: every stream still reads its
    // data through the endstream search, and the nesting does not grow with the chain (the
    // stack would not hold 20000 nested loads).
    TestPdf pdf = TestPdf::onePage();
    for (int n = 10; n < 20010; ++n)
        pdf.objects.insert(n, "<< /Length " + QByteArray::number(n + 1) + " 0 R >>\nstream\nS" + QByteArray::number(n)
                                  + "\nendstream");
    const auto doc = openPdf(pdf.build());
    EXPECT_EQ(doc->rawStreamData(10).size(), 0); // not loaded yet
    EXPECT_EQ(doc->streamData(10), "S10\n");
    for (int n = 10; n < 20010; ++n)
        EXPECT_EQ(doc->streamData(n), "S" + QByteArray::number(n) + "\n");
}

TEST(PdiObjectTest, ParsingWorkIsBoundedPerDocument)
{
    // Thousands of unterminated strings: each runs to the end of the file. Parsing all objects
    // stops once the work passes its bound (objects read before it keep their values), instead
    // of passing over the file once per object.
    TestPdf hostile = TestPdf::onePage();
    for (int n = 10; n < 20010; ++n)
        hostile.objects.insert(n, "(" + QByteArray::number(n));
    const QByteArray bytes = hostile.build();
    const auto doc = openPdf(bytes);
    int nulls = 0;
    for (int n = 10; n < 20010; ++n)
        nulls += doc->object(n).kind == CosObj::Null;
    EXPECT_GT(nulls, 10000);
    EXPECT_EQ(doc->object(10).kind, CosObj::String);
}

TEST(PdiObjectTest, ReleasedObjectsComeBackAlike)
{
    // Object 5 lies in object stream 6, 7 is a stream, 8 is missing, 9 was entered by hand.
    TestPdf pdf = TestPdf::onePage();
    pdf.objects.insert(6,
                       TestPdf::streamBody(deflate("5 0 (five)"), "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode"));
    pdf.objects.insert(7, TestPdf::streamBody("data"));
    pdf.objects.insert(10, "[1 2 3]");
    auto doc = openPdf(pdf.build());
    doc->objStmEntries.insert(5, {6, 0});
    doc->objectCache.insert(9, CosObj::fromName("Entered"));
    const CosObj five = doc->object(5);
    EXPECT_EQ(doc->object(7).kind, CosObj::Dictionary);
    EXPECT_EQ(doc->object(8).kind, CosObj::Null);
    EXPECT_EQ(doc->object(10).arrayData->size(), 3);

    // Released all at once, or one at a time under the same rules: the same objects go, and
    // they come back alike.
    for (const bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "all at once");
        ASSERT_EQ(doc->object(7).kind, CosObj::Dictionary);
        if (oneByOne) {
            for (int n : {5, 7, 8, 9, 10})
                doc->releaseFileObject(n);
        } else {
            doc->releaseFileObjects();
        }
        EXPECT_FALSE(doc->objectCache.contains(7));
        EXPECT_FALSE(doc->objectCache.contains(10));
        EXPECT_FALSE(doc->rawStreams.contains(7));
        EXPECT_TRUE(doc->objectCache.contains(5));
        EXPECT_TRUE(doc->objectCache.contains(8));
        EXPECT_EQ(doc->object(9).bytes(), "Entered");
        EXPECT_EQ(doc->object(5).bytes(), "five");
        EXPECT_EQ(doc->streamData(7), "data");
        EXPECT_EQ(doc->object(10).arrayData->size(), 3);
    }

    // Releasing streams alone keeps the other objects parsed.
    doc->releaseFileStreams();
    EXPECT_FALSE(doc->objectCache.contains(7));
    EXPECT_FALSE(doc->rawStreams.contains(7));
    EXPECT_TRUE(doc->objectCache.contains(10));
    EXPECT_TRUE(doc->objectCache.contains(5));
    EXPECT_EQ(doc->streamData(7), "data");

    // Parsing all objects again and again, a pass for each page, never reaches the work bound
    // that a first parse of a file of many times the size would.
    TestPdf many = TestPdf::onePage();
    for (int n = 10; n < 1010; ++n)
        many.objects.insert(n, "<< /N " + QByteArray::number(n) + " /Filler (" + QByteArray(50, 'x') + ") >>");
    auto big = openPdf(many.build());
    for (int pass = 0; pass < 40; ++pass) {
        for (int n = 10; n < 1010; ++n)
            ASSERT_EQ(big->resolve(big->object(n).dictValue("N")).intValue, n) << "pass " << pass;
        big->releaseFileObjects();
    }
}

// A pass over many pages that releases after each what the page parsed holds a bounded number of
// objects however many pages it reads, and every object reads alike after a release.
TEST(PdiOpenTest, PagePassHoldsBoundedObjects)
{
    constexpr int kPages = 20000;
    TestPdf pdf = TestPdf::onePage();
    pdf.objects.insert(10, "<< /Shared true >>");
    for (int n = 0; n < kPages; ++n) {
        pdf.objects.insert(100 + 2 * n, "<< /N " + QByteArray::number(n) + " /Res 10 0 R /Data "
                                            + QByteArray::number(101 + 2 * n) + " 0 R >>");
        pdf.objects.insert(101 + 2 * n, TestPdf::streamBody(QByteArray::number(n)));
    }
    auto doc = openPdf(pdf.build());
    qsizetype most = 0;
    for (int n = 0; n < kPages; ++n) {
        const CosObj page = doc->object(100 + 2 * n);
        ASSERT_EQ(doc->resolve(page.dictValue("N")).intValue, n);
        ASSERT_EQ(doc->resolve(page.dictValue("Res")).dictValue("Shared").kind, CosObj::Boolean);
        ASSERT_EQ(doc->streamData(101 + 2 * n), QByteArray::number(n));
        doc->releasePageObjects();
        most = std::max(most, doc->objectCache.size());
        EXPECT_TRUE(doc->rawStreams.isEmpty());
    }
    EXPECT_LE(most, 2 * 4096 + 8);
}

TEST(PdiOpenTest, ManySectionsAndRepeatedOffsets)
{
    // 100000 empty update sections chained by Prev in front of the real table: read one after
    // another, without one stack frame per section.
    {
        qint64 xref = 0;
        QByteArray bytes = TestPdf::onePage().build(nullptr, &xref);
        for (int i = 0; i < 100000; ++i) {
            const qint64 at = bytes.size();
            bytes += "xref\ntrailer\n<</Prev " + QByteArray::number(xref) + ">>\n";
            xref = at;
        }
        bytes += "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        WarningCatcher warnings;
        EXPECT_EQ(openPdf(bytes)->pageCount(), 1);
        EXPECT_TRUE(WarningCatcher::caught().isEmpty());
    }
    // 20000 sections whose Prev entries point at different places in the white space in front
    // of one large table: the table is read once, not once per offset.
    {
        TestPdf pdf = TestPdf::onePage();
        for (int n = 10; n < 40000; ++n)
            pdf.objects.insert(n, "null");
        qint64 tableAt = 0;
        QByteArray bytes = pdf.build(nullptr, &tableAt);
        bytes.insert(tableAt, QByteArray(20000, ' '));
        const qint64 firstBlank = tableAt;
        tableAt += 20000;
        bytes.truncate(bytes.lastIndexOf("startxref"));
        qint64 xref = tableAt;
        for (int i = 0; i < 20000; ++i) {
            const qint64 at = bytes.size();
            bytes += "xref\ntrailer\n<</Prev " + QByteArray::number(i == 0 ? tableAt : firstBlank + i) + ">>\n";
            xref = at;
        }
        bytes += "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        const auto doc = openPdf(bytes);
        EXPECT_EQ(doc->pageCount(), 1);
        EXPECT_EQ(doc->xrefOffsets.size(), 40000 - 10 + 4);
    }
}

TEST(PdiObjectTest, FailingParsesCountTowardTheBound)
{
    // An object nested too deeply, with long strings between its levels: each request parses
    // far into it before the nesting error. Requests that keep failing use up the document's
    // bound; from then on the object is null instead of being parsed again.
    TestPdf pdf = TestPdf::onePage();
    QByteArray deep;
    for (int level = 0; level < 300; ++level)
        deep += "[(" + QByteArray(1000, 'x') + ") ";
    pdf.objects.insert(9, deep);
    const auto doc = openPdf(pdf.build());
    int errors = 0;
    for (int i = 0; i < 1000; ++i) {
        try {
            doc->object(9);
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, 6000);
            ++errors;
        }
    }
    EXPECT_GT(errors, 0);
    EXPECT_LT(errors, 100);
    EXPECT_EQ(doc->object(9).kind, CosObj::Null);
}

TEST(PdiRepairTest, HeaderRecognition)
{
    // A file without cross-reference data: everything comes from the scan.
    const QByteArray head = "%PDF-1.4\n"
                            "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            "2 0 obj << /Type /Pages /Kids [3 0 R] /MediaBox [0 0 10 10] >> endobj\n"
                            "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n";
    struct Case {
        const char *what;
        QByteArray text;
        bool found; // whether object 20 is found with the value (yes)
    };
    const Case cases[] = {
        {"plain header", "20 0 obj (yes) endobj\n", true},
        {"indented with blanks and tabs", " \t 20 0 obj (yes) endobj\n", true},
        {"header in the middle of a line", "x 20 0 obj (yes) endobj\n", false},
        {"form feed on the same line", "\f20 0 obj (yes) endobj\n", false},
        {"ten-digit object number", "0000000020 0 obj (yes) endobj\n", false},
        {"nine-digit object number", "000000020 0 obj (yes) endobj\n", true},
        {"keyword glued to text", "20 0 objx (yes) endobj\n", false},
        {"later header wins", "20 0 obj (no) endobj\n20 0 obj (yes) endobj\n", true},
        {"object number out of range", "8388608 0 obj (yes) endobj\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WarningCatcher warnings;
        const auto doc = openPdf(head + c.text + "trailer << /Root 1 0 R >>\n");
        EXPECT_EQ(doc->pageCount(), 1);
        EXPECT_EQ(doc->object(20).bytes() == "yes", c.found);
        const int expectedCount = c.found ? 4 : 3;
        EXPECT_EQ(WarningCatcher::caught().value(0),
                  QStringLiteral("TeskPDF: 'test.pdf' has a damaged cross-reference table; rebuilt from %1 objects")
                      .arg(expectedCount));
    }
}

TEST(PdiRepairTest, ObjectStreamsAndCatalogWithoutTrailer)
{
    // All objects but the object stream live in it; the cross-reference stream is broken and
    // no trailer names the catalog.
    const QByteArray inner = "1 0 2 44 3 119 "
                             "<< /Type /Catalog /Pages 2 0 R >>           "
                             "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 50 60] >>                     "
                             "<< /Type /Page /Parent 2 0 R >>";
    QByteArray bytes = "%PDF-1.5\n5 0 obj\n"
                       + TestPdf::streamBody(deflate(inner), "/Type /ObjStm /N 3 /First 15 /Filter /FlateDecode")
                       + "\nendobj\n";
    bytes += "6 0 obj\n" + TestPdf::streamBody("garbage", "/Type /XRef /Root 1 0 R /W [1 2 1] /Size 7") + "\nendobj\n";
    bytes += "startxref\n999999\n%%EOF\n";
    WarningCatcher warnings;
    const auto doc = openPdf(bytes);
    EXPECT_EQ(doc->pageCount(), 1);
    EXPECT_EQ(doc->trailer.value("Root").intValue, 1);
    EXPECT_EQ(serializeObj(doc->inheritedAttr(doc->page(1), "MediaBox")), "[0 0 50 60]");
    EXPECT_EQ(WarningCatcher::caught().size(), 1);

    // No trailer and no cross-reference stream: the catalog is found by its type.
    const auto plain = openPdf("%PDF-1.4\n7 0 obj << /Type /Pages /Kids [8 0 R] >> endobj\n"
                               "8 0 obj << /Type /Page /Parent 7 0 R >> endobj\n"
                               "9 0 obj << /Type /Catalog /Pages 7 0 R >> endobj\n");
    EXPECT_EQ(plain->pages(), QList<int>{8});
}

TEST(PdiPageTreeTest, WalkAndInheritance)
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(
        2, "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 7 0 R 8 0 R] /MediaBox [0 0 5 5] /Rotate 90 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R >>");                           // listed twice: two pages
    pdf.objects.insert(4, "<< /Parent 2 0 R /CropBox [1 1 4 4] >>");                    // no Type, no Kids: a page
    pdf.objects.insert(5, "<< /Type /Page /Kids [9 0 R] /Parent 2 0 R >>");             // a page despite Kids
    pdf.objects.insert(6, "<< /Type /Pages /Parent 2 0 R >>");                          // no Kids: nothing
    pdf.objects.insert(7, "<< /Type /Odd /Kids [10 0 R] /Parent 2 0 R /Rotate 180 >>"); // walked once
    pdf.objects.insert(8, "<< /Type /Pages /Kids [2 0 R] >>");                          // loop back to the root
    pdf.objects.insert(9, "<< /Type /Page >>");
    pdf.objects.insert(10, "<< /Type /Page /Parent 7 0 R >>");
    const auto doc = openPdf(pdf.build());
    EXPECT_EQ(doc->pages(), (QList<int>{3, 3, 4, 5, 10}));
    EXPECT_EQ(doc->page(1).intValue, 3);
    EXPECT_EQ(serializeObj(doc->inheritedAttr(doc->page(3), "CropBox")), "[1 1 4 4]");
    EXPECT_EQ(serializeObj(doc->inheritedAttr(doc->page(1), "MediaBox")), "[0 0 5 5]");
    EXPECT_EQ(doc->inheritedAttr(doc->page(5), "Rotate").intValue, 180);
    EXPECT_EQ(doc->inheritedAttr(doc->page(1), "CropBox").kind, CosObj::Null);
    for (const int bad : {0, 6}) {
        try {
            doc->page(bad);
            ADD_FAILURE() << bad;
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, 2110);
            EXPECT_EQ(e.message, QStringLiteral("Page number %1 out of range (1..5)").arg(bad));
        }
    }
}

// A document opened again for another thread reads as the first: its default MediaBoxes and
// the choice to skip undecodable content come along, it shares no cache, and what it notes is
// kept for the caller instead of going to the message log a second time.
TEST(PdiOpenTest, OpenedAgainAlike)
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 60] /Contents 5 0 R >>");
    pdf.objects.insert(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    pdf.objects.insert(5, TestPdf::streamBody("0 0 m 1 1 l S"));
    pdf.objects.insert(6, TestPdf::streamBody("x", "/Filter /NoSuchFilter"));
    const auto doc = openPdf(pdf.build());
    doc->skipsUndecodableContent = true;
    WarningCatcher warnings;
    doc->giveDefaultMediaBoxes();
    ASSERT_EQ(warnings.caught().size(), 1);

    const auto again = doc->openAgain();
    EXPECT_EQ(warnings.caught().size(), 1) << "notes of the second document are only kept";
    EXPECT_EQ(again->notes, doc->notes);
    EXPECT_EQ(serializeObj(again->inheritedAttr(again->page(2), "MediaBox")), "[0 0 612 792]");
    EXPECT_EQ(joinedPageContents(*again, again->resolve(again->page(2)).dictValue("Contents"), 2), QByteArray());
    EXPECT_EQ(again->notes.size(), 2) << "the undecodable stream is skipped with a note";
    EXPECT_EQ(warnings.caught().size(), 1);
    EXPECT_EQ(doc->notes.size(), 1) << "the first document is untouched";
    EXPECT_NE(again->object(5).dictData, doc->object(5).dictData) << "no object is shared";
}

// A long page tree is walked only as far as the pages asked for: the first pages, a page in
// the middle or a count within a bound parse the page objects up to there, not those after
// them, flat or in nested nodes. The pages found and the damaged-tree rules are those of a walk
// of the whole tree: a page listed twice is two pages, an inner node listed twice is walked
// once, and an announced count the tree does not hold is noted once the walk reaches its end.
TEST(PdiPageTreeTest, LongTreeIsWalkedAsFarAsAsked)
{
    constexpr int kPages = 600;
    // Pages 10.., nodes 5000.. of `perNode` pages each (0: all pages are kids of the root).
    struct Case {
        const char *name;
        int perNode;
        int announced;     // the root's /Count
        bool twiceListed;  // the first node (or page 10) listed twice more, near the end
        int expectedPages; // what the whole walk finds
    };
    const Case cases[] = {
        {"flat", 0, kPages, false, kPages},
        {"nested", 20, kPages, false, kPages},
        {"flat, a page listed again", 0, kPages + 1, true, kPages + 1},
        {"nested, a node listed again", 20, kPages, true, kPages},
        {"flat, more announced than held", 0, kPages + 50, false, kPages},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestPdf pdf;
        QList<int> expected;
        QByteArray rootKids;
        QByteArray nodeKids;
        for (int i = 0; i < kPages; ++i) {
            const int page = 10 + i;
            const int parent = c.perNode > 0 ? 5000 + i / c.perNode : 2;
            pdf.objects.insert(page, "<< /Type /Page /Parent " + QByteArray::number(parent)
                                         + " 0 R /MediaBox [0 0 10 10] >>");
            expected.append(page);
            if (c.perNode == 0) {
                rootKids += QByteArray::number(page) + " 0 R ";
                continue;
            }
            nodeKids += QByteArray::number(page) + " 0 R ";
            if ((i + 1) % c.perNode == 0) {
                pdf.objects.insert(parent, "<< /Type /Pages /Parent 2 0 R /Kids [" + nodeKids + "] /Count "
                                               + QByteArray::number(c.perNode) + " >>");
                rootKids += QByteArray::number(parent) + " 0 R ";
                nodeKids.clear();
            }
        }
        if (c.twiceListed) {
            // Before the last kid of the root ("... 609 0 R ").
            const qsizetype last = rootKids.lastIndexOf(' ', rootKids.size() - 6);
            rootKids.insert(last + 1, c.perNode > 0 ? "5000 0 R " : "10 0 R ");
            if (c.perNode == 0)
                expected.insert(expected.size() - 1, 10);
        }
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [" + rootKids + "] /Count " + QByteArray::number(c.announced)
                                  + " >>");
        WarningCatcher warnings;
        const auto doc = openPdf(pdf.build());
        const qint64 opening = doc->objectsParsed();
        EXPECT_LT(opening, 100) << "the opening walks the first pages only";
        EXPECT_EQ(doc->pageCountWithin(150), 150);
        EXPECT_EQ(doc->page(150).intValue, expected.at(149));
        EXPECT_LT(doc->objectsParsed(), 150 + 20);
        EXPECT_TRUE(doc->notes.isEmpty());
        EXPECT_EQ(doc->page(300).intValue, expected.at(299));
        EXPECT_LT(doc->objectsParsed(), 300 + 30);

        EXPECT_EQ(doc->pageCountWithin(kPages * 2), c.expectedPages);
        EXPECT_EQ(doc->pageCount(), c.expectedPages);
        EXPECT_EQ(doc->pages(), expected);
        if (c.announced > c.expectedPages)
            EXPECT_TRUE(doc->notes.last().contains(
                QStringLiteral("is damaged; %1 of its %2 pages could be read").arg(c.expectedPages).arg(c.announced)))
                << doc->notes.join('\n').toStdString();
        else
            EXPECT_TRUE(doc->notes.isEmpty()) << doc->notes.join('\n').toStdString();
    }
}

// A document whose root node holds `pages` pages (objects 10..) directly, page i given by pageDict(i).
TestPdf flatPageTree(int pages, const std::function<QByteArray(int)> &pageDict)
{
    TestPdf pdf;
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        kids += QByteArray::number(10 + i) + " 0 R ";
        pdf.objects.insert(10 + i, pageDict(i));
    }
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    return pdf;
}

// A page object past the first pages that cannot be parsed (nested too deep) raises when the walk
// reaches it, and again on every later walk: the pages after it never move up to its place.
TEST(PdiPageTreeTest, KidThatRaisesRaisesAgain)
{
    const TestPdf pdf = flatPageTree(200, [](int i) {
        const QByteArray deep = i == 99 ? " /Deep " + QByteArray("[").repeated(400) + QByteArray("]").repeated(400)
                                        : QByteArray();
        return "<< /Type /Page /Parent 2 0 R" + deep + " >>";
    });
    const auto doc = openPdf(pdf.build());
    EXPECT_EQ(doc->page(99).intValue, 108);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_THROW(doc->page(100), PdfException) << attempt;
        EXPECT_THROW(doc->pageCount(), PdfException) << attempt;
    }
    EXPECT_EQ(doc->pageCountWithin(99), 99);
}

// Default MediaBoxes reach the pages a later walk finds as they are found, with the note naming
// the page.
TEST(PdiPageTreeTest, DefaultMediaBoxesReachPagesWalkedLater)
{
    constexpr int kPages = 200;
    const TestPdf pdf = flatPageTree(kPages, [](int i) -> QByteArray {
        return i == 150 ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] >>"
                        : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 5] >>";
    });
    WarningCatcher warnings;
    const auto doc = openPdf(pdf.build());
    doc->giveDefaultMediaBoxes();
    EXPECT_TRUE(doc->notes.isEmpty());
    EXPECT_EQ(serializeObj(doc->inheritedAttr(doc->page(151), "MediaBox")), "[0 0 612 792]");
    EXPECT_EQ(doc->notes, QStringList{QStringLiteral("'test.pdf' page 151 has no usable MediaBox; US Letter "
                                                     "(612 x 792) is assumed")});
    EXPECT_EQ(doc->pageCount(), kPages);
    EXPECT_EQ(doc->notes.size(), 1);
}

// A page's box: inherited from the nearest node that has it, entries through references, the
// corners ordered; none when an entry of the first four is no number or there are fewer.
TEST(PdiPageTreeTest, PageBoxes)
{
    struct Case {
        QByteArray pageEntries;
        const char *expected; // x0 y0 x1 y1, or empty for none
    };
    const Case cases[] = {
        {"", "0 0 50 60"},                       // inherited from the node
        {"/MediaBox [10 20 5 2]", "5 2 10 20"},  // ordered
        {"/MediaBox [0 0 7 8 9]", "0 0 7 8"},    // the first four
        {"/MediaBox [0 0 9 4 0 R]", "0 0 9 11"}, // through a reference
        {"/MediaBox [0 0 /Wide 8]", ""},         // no number
        {"/MediaBox [0 0 8]", ""},               // too short
        {"/MediaBox 5 0 R", "1 1 2 2"},          // the array through a reference
        {"/MediaBox (0 0 8 8)", ""},             // no array
        {"/MediaBox [-1.5 0 1000 2.25]", "-1.5 0 1000 2.25"},
    };
    for (const Case &c : cases) {
        TestPdf pdf;
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 50 60] >>");
        pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R " + c.pageEntries + " >>");
        pdf.objects.insert(4, "11");
        pdf.objects.insert(5, "[1 1 2 2]");
        const auto doc = openPdf(pdf.build());
        const std::optional<PageBox> box = pageBox(*doc, doc->page(1), "MediaBox");
        const QString text = box ? QStringLiteral("%1 %2 %3 %4").arg(box->x0).arg(box->y0).arg(box->x1).arg(box->y1)
                                 : QString();
        EXPECT_EQ(text, QLatin1String(c.expected)) << c.pageEntries.constData();
    }
}

TEST(PdiPageTreeTest, DepthLimits)
{
    // A chain of 300 nested Pages nodes with a page at every level; the MediaBox sits at the root.
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 10 0 R >>");
    for (int level = 0; level < 300; ++level) {
        const int node = 10 + 2 * level;
        const QByteArray parent = level == 0 ? QByteArray() : " /Parent " + QByteArray::number(node - 2) + " 0 R";
        QByteArray kids = "[" + QByteArray::number(node + 1) + " 0 R";
        if (level + 1 < 300)
            kids += " " + QByteArray::number(node + 2) + " 0 R";
        pdf.objects.insert(node, "<< /Type /Pages /Kids " + kids + "]" + parent
                                     + (level == 0 ? " /MediaBox [0 0 7 7]" : "") + " >>");
        pdf.objects.insert(node + 1, "<< /Type /Page /Parent " + QByteArray::number(node) + " 0 R >>");
    }
    const auto doc = openPdf(pdf.build());
    EXPECT_EQ(doc->pageCount(), 255); // pages are one level below their node
    EXPECT_EQ(serializeObj(doc->inheritedAttr(doc->page(62), "MediaBox")), "[0 0 7 7]");
    EXPECT_EQ(doc->inheritedAttr(doc->page(63), "MediaBox").kind, CosObj::Null);
}

TEST(PdiStreamTest, FiltersFromTheDictionary)
{
    TestPdf pdf = TestPdf::onePage();
    const QByteArray hexOfFlate = deflate("decoded text").toHex();
    // Rows of 4 bytes with the PNG Up predictor.
    const QByteArray rows("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10);
    struct Case {
        const char *what;
        QByteArray body;
        QByteArray expected;
        QString error;
    };
    const Case cases[] = {
        {"no filter", TestPdf::streamBody("raw"), "raw", {}},
        {"hex then flate", TestPdf::streamBody(hexOfFlate + ">", "/Filter [/AHx /Fl]"), "decoded text", {}},
        {"indirect filter and parameters",
         TestPdf::streamBody(deflate(rows), "/Filter 20 0 R /DecodeParms 21 0 R"),
         QByteArray("\x01\x02\x03\x04\x02\x03\x04\x05", 8),
         {}},
        {"parameters array shorter than filters",
         TestPdf::streamBody(deflate(deflate(rows)), "/Filter [/FlateDecode /FlateDecode] /DecodeParms [null]"),
         rows,
         {}},
        {"tiff predictor with 4 bits is left alone",
         TestPdf::streamBody(deflate("\x11\x22"),
                             "/Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 4 /Columns 2 >>"),
         "\x11\x22",
         {}},
        {"image compression refused",
         TestPdf::streamBody("jpeg", "/Filter /DCTDecode"),
         {},
         "6000 Unsupported stream filter 'DCTDecode'"},
        {"unknown filter in a chain",
         TestPdf::streamBody("x", "/Filter [/AHx /Crypt]"),
         {},
         "6000 Unsupported stream filter 'Crypt'"},
    };
    pdf.objects.insert(20, "/FlateDecode");
    pdf.objects.insert(21, "<< /Predictor 12 /Columns 4 >>");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pdf.objects.insert(4, c.body);
        const auto doc = openPdf(pdf.build());
        try {
            EXPECT_EQ(doc->streamData(4), c.expected);
            EXPECT_TRUE(c.error.isEmpty());
        } catch (const PdfException &e) {
            EXPECT_EQ(QStringLiteral("%1 %2").arg(e.code).arg(e.message), c.error);
        }
    }
}

// Inputs the fuzzer kept (tests/data/reader): opened with and without a password and walked
// like the fuzz target does; only PdfException may come out, with the outcome seen when kept.
TEST(PdiFuzzRegressionTest, KeptInputs)
{
    struct Case {
        const char *file;
        const char *password;
        const char *expected;
    };
    const Case cases[] = {
        // Its Encrypt dictionary is cut short before /Filter (the keys after it belong to the
        // next object).
        {"fuzz-nested-retries.pdf", "", "6000 Unsupported security handler ''"},
        {"fuzz-nested-retries.pdf", "user", "6000 Unsupported security handler ''"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.password);
        QFile file(QStringLiteral(TESK_TEST_DATA "/reader/") + c.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        WarningCatcher quiet;
        QString outcome = "opened";
        try {
            const auto doc = PdiDocument::open(bytes, "kept", c.password, false);
            for (int n = 1; n <= doc->pageCount(); ++n) {
                try {
                    const CosObj page = doc->page(n);
                    for (const char *key : {"MediaBox", "CropBox", "Rotate", "Resources"})
                        doc->inheritedAttr(page, key);
                    const CosObj contents = doc->resolve(page).dictValue("Contents");
                    if (contents.kind == CosObj::Reference)
                        doc->streamData(int(contents.intValue));
                } catch (const PdfException &) {
                }
            }
        } catch (const PdfException &e) {
            outcome = QStringLiteral("%1 %2").arg(e.code).arg(e.message);
        }
        EXPECT_EQ(outcome.toStdString(), c.expected);
    }
}

// A document opened from a mapping of this program's own gives back the pages its object reads
// touched: the walk over the page objects of a long document, which lie between the pages'
// contents, leaves little of the file resident (a read fault maps the pages around it too).
// The same walk without the mapping shows what it touches; what was given back reads alike.
TEST(PdiMappedTest, PageWalkGivesBackWhatItRead)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/pdimap-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    constexpr int kPages = 400;
    const QString path = dir.filePath(QStringLiteral("pages.pdf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TestPdf::interleavedPages(kPages, QByteArray("0 0 m 10 10 l S\n").repeated(800)).build());
    }
    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(path);
    ASSERT_TRUE(mapped);
    for (const bool givesBack : {false, true}) {
        SCOPED_TRACE(givesBack ? "with the mapping" : "without");
        mapped->dropAllPages();
        const std::unique_ptr<PdiDocument> document = givesBack
                                                          ? PdiDocument::open(mapped, path, QString(), false)
                                                          : PdiDocument::open(mapped->bytes(), path, QString(), false);
        ASSERT_EQ(document->pageCount(), kPages);
        const qint64 resident = testsupport::PeakMemory::mappingResident(mapped->data());
        if (resident < 0)
            GTEST_SKIP() << "the resident size of a mapping cannot be read here";
        if (givesBack)
            EXPECT_LT(resident, qint64(256) << 10);
        else
            EXPECT_GT(resident, mapped->size() / 4);
        for (const int page : {1, kPages}) {
            const CosObj contents = document->resolve(document->page(page)).dictValue("Contents");
            EXPECT_TRUE(document->streamData(int(contents.intValue)).endsWith("% page " + QByteArray::number(page)));
        }
    }
}

// A repair met while reading a page (one entry of the table points elsewhere) scans the whole
// file; a mapped document gives the scan's pages back instead of keeping the file resident.
TEST(PdiMappedTest, RepairScanIsGivenBack)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/pdimap-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    constexpr int kPages = 1000;
    constexpr int kLastContents = 10 + 2 * (kPages - 1) + 1;
    const QString path = dir.filePath(QStringLiteral("damaged.pdf"));
    {
        QMap<int, qint64> offsets;
        qint64 xrefAt = 0;
        QByteArray bytes =
            TestPdf::interleavedPages(kPages, QByteArray("0 0 m 10 10 l S\n").repeated(800)).build(&offsets, &xrefAt);
        // The last page's contents entry names the catalog's offset.
        const qint64 entry = bytes.indexOf("xref\n", xrefAt) + qstrlen("xref\n0 ")
                             + QByteArray::number(kLastContents + 1).size() + 1 + 20 * qint64(kLastContents);
        bytes.replace(entry, 10, QByteArray::number(offsets.value(1)).rightJustified(10, '0'));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(path);
    ASSERT_TRUE(mapped);
    mapped->dropAllPages();
    const std::unique_ptr<PdiDocument> document = PdiDocument::open(mapped, path, QString(), false);
    ASSERT_EQ(document->pageCount(), kPages);
    const CosObj contents = document->resolve(document->page(kPages)).dictValue("Contents");
    EXPECT_TRUE(document->streamData(int(contents.intValue)).endsWith("% page " + QByteArray::number(kPages)));
    EXPECT_TRUE(document->repairTried);
    const qint64 resident = testsupport::PeakMemory::mappingResident(mapped->data());
    if (resident < 0)
        GTEST_SKIP() << "the resident size of a mapping cannot be read here";
    EXPECT_LT(resident, mapped->size() / 4);
}

// Large plain streams of a mapped document are held as views of the mapping: no copy of them
// is made. What the document hands out (stored bytes, unfiltered and decoded data, also through
// a document from openAgain) is the caller's own and reads alike once the documents and their
// mapping are gone. Small streams and documents opened from bytes hold bytes of their own.
TEST(PdiMappedTest, LargeStreamsAreViewsThatStayInTheDocument)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/pdimap-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QByteArray plain, noise;
    QRandomGenerator random(7);
    for (int i = 0; i < 300000; ++i) {
        plain.append(char('a' + i % 26));
        noise.append(char(random.generate()));
    }
    QByteArray packed(qsizetype(compressBound(uLong(noise.size()))), Qt::Uninitialized);
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef *>(noise.constData()), uLong(noise.size())),
              Z_OK);
    packed.truncate(qsizetype(packedSize));
    ASSERT_GT(packed.size(), 100000);
    TestPdf pdf = TestPdf::onePage();
    pdf.objects.insert(5, TestPdf::streamBody(plain));
    pdf.objects.insert(6, TestPdf::streamBody(packed, "/Filter /FlateDecode"));
    pdf.objects.insert(7, TestPdf::streamBody("small"));
    const QByteArray bytes = pdf.build();
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray stored, unfiltered, decoded, again;
    std::weak_ptr<const MappedFile> mapping;
    {
        std::shared_ptr<const MappedFile> mapped = MappedFile::map(path);
        ASSERT_TRUE(mapped);
        mapping = mapped;
        std::unique_ptr<PdiDocument> document = PdiDocument::open(std::move(mapped), path, QString(), false);
        for (const int n : {5, 6, 7})
            document->object(n);
        EXPECT_TRUE(document->isMappedView(document->rawStreamView(5)));
        EXPECT_TRUE(document->isMappedView(document->rawStreamView(6)));
        EXPECT_FALSE(document->isMappedView(document->rawStreamView(7)));
        stored = document->rawStreamData(6);
        unfiltered = document->streamData(5);
        decoded = document->streamData(6);
        for (const QByteArray *handed : {&stored, &unfiltered, &decoded})
            EXPECT_FALSE(document->isMappedView(*handed));
        const std::unique_ptr<PdiDocument> other = document->openAgain();
        document.reset();
        again = other->streamData(5);
        EXPECT_EQ(other->streamData(7), "small");
    }
    // The documents' mapping is gone: bytes that still pointed into it would not read.
    EXPECT_TRUE(mapping.expired());
    EXPECT_EQ(stored, packed);
    EXPECT_EQ(unfiltered, plain);
    EXPECT_EQ(decoded, noise);
    EXPECT_EQ(again, plain);

    const std::unique_ptr<PdiDocument> fromBytes = openPdf(bytes);
    EXPECT_FALSE(fromBytes->isMappedView(fromBytes->rawStreamView(5)));
    EXPECT_EQ(fromBytes->streamData(6), noise);
}

} // namespace
} // namespace teskpdf
