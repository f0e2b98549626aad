/*
 * Checks how metadata and thumbnails are read out of documents in the current and the old
 * container format. The byte arrays come from the container writer and from one shared packet, are
 * gathered in a table with the expected results, and go through the reader in memory, one buffer
 * for each row. Field conversion and the XML helpers are then tested on short strings. The last
 * test uses real files, because suffixes, pipes and folders matter only there.
 */
#include "shellext/common/document_reader.h"

#include "tests/shellext/common/container_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace teskshellext {
namespace {

using namespace testing;
using teskshellext::testing::currentContainer;
using teskshellext::testing::Entry;
using teskshellext::testing::oldContainer;
using teskshellext::testing::put32;

// The length 15 is four marker bytes, ten characters and the literal's closing zero, so the
// payload also proves that a zero byte survives the base64 round trip.
const QByteArray kJpegBytes = QByteArray("\xff\xd8\xff\xe0 fake jpeg", 15);
const QByteArray kPngBytes = QByteArray("\x89PNG\r\n\x1a\n fake png", 17);

QByteArray packetWith(const QByteArray &body)
{
    return "<x:xmpmeta><rdf:RDF>" + body + "</rdf:RDF></x:xmpmeta>";
}

// A packet with one case in each element. The base64 has an escaped line feed after four
// characters, which must be dropped before decoding. The creator is escaped twice and must be
// unescaped just once. Phone has an attribute, CountOfChars is no number and the height is
// infinite; FieldConversions checks what becomes of those three.
QByteArray fullPacket()
{
    return packetWith("<xmpGImg:image>" + kJpegBytes.toBase64().insert(4, "&#xA;")
                      + "</xmpGImg:image>"
                        "<dc:creator><rdf:Seq><rdf:li>Anna &amp;lt; Bo</rdf:li></rdf:Seq></dc:creator>"
                        "<tesk:CreatedWith>Tesk 11</tesk:CreatedWith>"
                        "<xmpTPg:NPages>12</xmpTPg:NPages>"
                        "<tesk:Phone type=\"work\">555</tesk:Phone>"
                        "<tesk:CountOfChars>x1</tesk:CountOfChars>"
                        "<stDim:w>595.3</stDim:w><stDim:h>inf</stDim:h>"
                        "<xmp:ModifyDate>2027-03-28T10:00:00+02:00</xmp:ModifyDate>");
}

// One container with the parts asked for and the expected outcome. The members after result
// default to empty, so a row that leaves them out demands that the reader sets nothing there.
struct ReaderRow {
    const char *name;
    QByteArray bytes;
    bool wantThumbnail;
    bool wantFields;
    bool result;
    QByteArray thumbnail = {};
    const char *format = nullptr;
    QString creator = {};
    qint32 pageCount = 0;
    float pageWidth = 0;
};

// Cuts or pads to an exact size. The blanks land at the end of the file and so lengthen the
// packet, which runs to the end.
QByteArray withSize(QByteArray bytes, qint64 size)
{
    bytes.resize(size, ' ');
    return bytes;
}

QList<ReaderRow> readerRows()
{
    const QByteArray packet = fullPacket();
    const QList<Entry> txmp = {{"dirx", 5}, {"txmp", -1}};
    // Packets at the size limit: the XMP offset is 28 + 4 + 8 = 40 with one 32-bit entry.
    const QByteArray atLimit = withSize(currentContainer(1, {{"txmp", -1}}, packetWith("")), 32 + kMaxPayloadBytes);
    // With one narrow entry the packet starts at 20 + 4 + 8 = 32, so atLimit holds a packet of
    // exactly kMaxPayloadBytes and this one a single blank more.
    const QByteArray overLimit = withSize(atLimit, atLimit.size() + 1);
    // Two narrow entries take 16 bytes; without the last two, the txmp entry has only six of its
    // eight. The reader then treats the directory as finished and succeeds with nothing found.
    QByteArray truncatedDirectory = currentContainer(1, {{"abcd", 1}, {"txmp", -1}}, {}, -1, 2);
    truncatedDirectory.chop(2);
    // The content is just the letter p with no PNG signature, yet the row expects "PNG": for the
    // old format the name does not depend on the bytes.
    const QByteArray bigPng(kMaxPayloadBytes, 'p');
    // Only three entries are really there. The rows declare 100000 and 100001 of them, so it is
    // the declared count that meets the limit, from both sides.
    QList<Entry> manyEntries;
    for (int i = 0; i < 3; ++i)
        manyEntries.append({"none", 9});
    QByteArray badSecond = currentContainer(1, txmp, packet);
    // Bytes 4 to 7 hold the second of the two marks at the start; a wrong one there rejects the
    // document.
    badSecond.replace(4, 4, "TESQ");

    // A missing directory entry is a success without data, while an impossible offset or size is a
    // failure. A txmp entry at zero or below is passed over, but one past the end fails. Versions
    // 29199 and 29240 use the wide layout and 29239 the narrow one; a version word with upper bits
    // set counts by its upper half, so 29240 << 16 | 0x1234 is version 29240. The negative count
    // is written -1 - 1 because -1 asks the writer for the real count. An old document's thumbnail
    // is checked only when it is wanted.
    return {
        {"full packet, both flags", currentContainer(1, txmp, packet), true, true, true, kJpegBytes, "JPEG",
         "Anna &lt; Bo", 12, 595.3f},
        {"fields only", currentContainer(1, txmp, packet), false, true, true, {}, nullptr, "Anna &lt; Bo", 12, 595.3f},
        {"thumbnail only", currentContainer(1, txmp, packet), true, false, true, kJpegBytes, "JPEG"},
        {"neither", currentContainer(1, txmp, packet), false, false, true},
        {"old-style thumbnail tag",
         currentContainer(1, txmp, packetWith("<xapGImg:image>" + kJpegBytes.toBase64() + "</xapGImg:image>")), true,
         true, true, kJpegBytes, "JPEG"},
        {"second magic wrong", badSecond, true, true, false},
        {"entry count 0", currentContainer(1, {}, packet), true, true, true},
        {"directory ends inside an entry", truncatedDirectory, true, true, true},
        {"txmp at 0 passed over", currentContainer(1, {{"txmp", 0}, {"txmp", -1}}, packet), true, true, true,
         kJpegBytes, "JPEG", "Anna &lt; Bo", 12, 595.3f},
        {"version 29240 in the upper bits: wide",
         currentContainer(qint32(29240u << 16 | 0x1234), txmp, packet),
         false,
         true,
         true,
         {},
         nullptr,
         "Anna &lt; Bo",
         12,
         595.3f},
        {"version 29239: narrow",
         currentContainer(29239, txmp, packet),
         false,
         true,
         true,
         {},
         nullptr,
         "Anna &lt; Bo",
         12,
         595.3f},
        {"version 29199: wide",
         currentContainer(29199, txmp, packet),
         false,
         true,
         true,
         {},
         nullptr,
         "Anna &lt; Bo",
         12,
         595.3f},
        {"directory offset 0", currentContainer(1, txmp, packet, 0), true, true, false},
        {"directory offset negative", currentContainer(1, txmp, packet, -8), true, true, false},
        {"directory offset at the size", currentContainer(1, txmp, packet, currentContainer(1, txmp, packet).size()),
         true, true, false},
        {"xmp offset past the end", currentContainer(1, {{"txmp", 100000}}, packet), true, true, false},
        {"xmp offset negative", currentContainer(1, {{"txmp", -5}}, packet), true, true, true},
        {"packet of exactly 32 MiB", atLimit, false, true, true},
        {"packet one byte over 32 MiB", overLimit, false, true, false},
        {"entry count 100000", currentContainer(1, manyEntries, packet, -1, 100000), true, true, true},
        {"entry count 100001", currentContainer(1, manyEntries, packet, -1, 100001), true, true, false},
        {"entry count negative", currentContainer(1, manyEntries, packet, -1, -1 - 1), true, true, false},
        {"empty device", QByteArray(), true, true, false},
        {"three bytes", QByteArray("TDO"), true, true, false},
        {"old 24668", oldContainer(24668, kPngBytes), true, true, true, kPngBytes, "PNG"},
        {"old 24704", oldContainer(24704, kPngBytes), true, false, true, kPngBytes, "PNG"},
        {"old 24656 in the upper bits", oldContainer(qint32(24656u << 16 | 0xffff), kPngBytes), true, true, true,
         kPngBytes, "PNG"},
        {"old 24669", oldContainer(24669, kPngBytes), true, true, false},
        {"old 24703", oldContainer(24703, kPngBytes), true, true, false},
        {"old 24723", oldContainer(24723, kPngBytes), true, true, false},
        {"old without thumbnail wanted", oldContainer(24660, {}, 0, 0), false, true, true},
        {"old thumbnail length 0", oldContainer(24660, kPngBytes, -1, 0), true, false, false},
        {"old thumbnail longer than the file", oldContainer(24660, kPngBytes, -1, kPngBytes.size() + 1), true, false,
         false},
        {"old thumbnail of exactly 32 MiB", oldContainer(24660, bigPng), true, false, true, bigPng, "PNG"},
        {"old thumbnail length over 32 MiB", oldContainer(24660, kPngBytes, -1, kMaxPayloadBytes + 1), true, false,
         false},
        {"old thumbnail offset 0", oldContainer(24660, kPngBytes, 0), true, false, false},
        {"old thumbnail offset at the size", oldContainer(24660, kPngBytes, 33 + 4 + kPngBytes.size()), true, false,
         false},
        {"old header cut short", oldContainer(24660, kPngBytes).left(20), true, false, false},
    };
}

TEST(DocumentReader, TableOfContainers)
{
    for (const ReaderRow &row : readerRows()) {
        SCOPED_TRACE(row.name);
        // QBuffer takes a pointer to an array it may change, so it gets a copy of the const row's
        // bytes.
        QByteArray bytes = row.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        DocumentMetadata out;
        // The old value must be gone afterwards in failing rows too, which shows that the reader
        // clears its output before it can give up.
        out.creator = QStringLiteral("stale");
        EXPECT_EQ(readDocumentMetadata(&buffer, row.wantThumbnail, row.wantFields, &out), row.result);
        EXPECT_EQ(out.thumbnail, row.thumbnail);
        // Unlike a plain comparison, this accepts null on both sides, which is what rows without a
        // thumbnail expect.
        EXPECT_STREQ(out.thumbnailFormat, row.format);
        EXPECT_EQ(out.creator, row.creator);
        EXPECT_EQ(out.pageCount, row.pageCount);
        EXPECT_FLOAT_EQ(out.pageWidth, row.pageWidth);
    }
}

TEST(DocumentReader, FieldConversions)
{
    QByteArray bytes = currentContainer(1, {{"txmp", -1}}, fullPacket());
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    DocumentMetadata out;
    ASSERT_TRUE(readDocumentMetadata(&buffer, false, true, &out));
    EXPECT_EQ(out.createdWith, "Tesk 11");
    EXPECT_EQ(out.phone, "");         // written with an attribute: not found
    EXPECT_EQ(out.characterCount, 0); // not a number
    EXPECT_EQ(out.pageHeight, 0.0f);  // "inf" reads as 0
    EXPECT_EQ(out.modifyDate, "2027-03-28T10:00:00+02:00");

    // Unescaping is a single pass: &amp;lt; becomes &lt; and is not turned into a bare less-than
    // sign by a second round.
    EXPECT_EQ(unescapeXml("a&amp;lt;b &lt;&gt;&quot;&apos;&#xA;"), "a&lt;b <>\"'\n");
    EXPECT_EQ(xmpElementText("a", "<a/><a x=\"1\">no</a><a>yes</a>"), "yes"); // the open tag exactly
    // Without a closing tag there is no text, rather than everything up to the end of the packet.
    EXPECT_EQ(xmpElementText("a", "<a>open only"), "");
    EXPECT_EQ(xmpElementText("tesk:Phone", "<tesk:Phone/>"), "");
}

TEST(DocumentReader, SuffixesAndFiles)
{
    // Suffixes are given without the dot, compare without regard to case and must match as a
    // whole, so "tkma.bak" is refused.
    for (const char *suffix : {"tkma", "TKMF", "tkmg", "tkmh", "Tkmi", "teskphoto", "TeskMovie"})
        EXPECT_TRUE(isDocumentSuffix(QString::fromLatin1(suffix))) << suffix;
    for (const char *suffix : {"", "tkm", "pdf", "tkma.bak"})
        EXPECT_FALSE(isDocumentSuffix(QString::fromLatin1(suffix))) << suffix;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both files get the same valid document, so that only the suffix can decide between them.
    const QByteArray doc = currentContainer(1, {{"txmp", -1}}, fullPacket());
    for (const char *name : {"a.TKMA", "a.pdf"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(doc);
    }
    DocumentMetadata out;
    EXPECT_TRUE(readDocumentFile(dir.filePath("a.TKMA"), false, true, &out));
    EXPECT_EQ(out.createdWith, "Tesk 11");
    EXPECT_FALSE(readDocumentFile(dir.filePath("a.pdf"), false, true, &out));
    // The refused call must also clear the "Tesk 11" that the call before it left in out.
    EXPECT_EQ(out.createdWith, "");
    EXPECT_FALSE(readDocumentFile(QString(), false, true, &out));
    // A FIFO would block on opening; a folder cannot be read.
    const QString fifo = dir.filePath("x.tkma");
    // The pipe and the folder both carry an accepted suffix, so they are refused for what they are
    // and not for their names.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(readDocumentFile(fifo, false, true, &out));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.tkma"));
    EXPECT_FALSE(readDocumentFile(dir.filePath("folder.tkma"), false, true, &out));
}

} // namespace
} // namespace teskshellext
