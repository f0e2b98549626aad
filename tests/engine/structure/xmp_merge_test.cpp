// The XMP parser and merge: edge cases as a table, then packets of Ghostscript and of our own
// writer merged both ways in every mode and checked with xmllint, and a user packet through
// the engine's metadata writer.
#include "engine/pdf/pdf_engine.h"
#include "engine/structure/xmp_merge.h"
#include "engine/structure/xmp_writer.h"
#include "tagged_test_support.h"
#include "tests/engine/pdf/pdf_engine_test_access.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace taggedtest;

namespace {

// Checks how a user's XMP packet is merged into the engine's, with packets from buildXmpPacket,
// from userPacket and from Ghostscript. tagMergeXmp changes the engine packet in place under one
// of three modes and leaves it as it was when either input cannot be parsed. A property's key is
// its namespace, a newline and its local name, and keyCount tells how often a key occurs before
// and after a merge. Since that count relies on the parser under test, expectWellFormed also asks
// xmllint. The tests run xmllint, gs, pdfinfo and teskprobe as outside programs.
const char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Date and id are fixed, so two calls with the same levels give the same bytes, which the
// teskprobe test relies on. The title is handed over each time, but the edge cases show it in the
// packet for PDF/X-4 and not in the one for PDF/A-2b.
QByteArray enginePacket(const QString &pdfa = QStringLiteral("PDF/A-2b"), const QString &pdfx = {},
                        const QString &pdfua = {})
{
    XmpPacketInputs inputs;
    inputs.pdfaLevel = pdfa;
    inputs.pdfxVersion = pdfx;
    inputs.pdfuaLevel = pdfua;
    inputs.documentTitle = QStringLiteral("Doc");
    inputs.documentDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    inputs.documentId = QUuid::fromString(QStringLiteral("{12345678-1234-1234-1234-123456789abc}"));
    return buildXmpPacket(inputs);
}

// A user packet holding the given description bodies (attributes in the start tag, elements).
QByteArray userPacket(const QByteArray &attributes, const QByteArray &elements)
{
    // The prefixes dc, pdf and pdfaid are declared here for the bodies to use. Nothing is escaped,
    // so both arguments must be ready markup.
    return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") + kRdf
           + "\"><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
             "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
           + attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A property repeated in several descriptions counts each time. A packet that cannot be parsed
// fails the test but does not stop it.
int keyCount(const QByteArray &packet, const QString &key)
{
    XmpPacket parsed;
    EXPECT_TRUE(parseXmp(packet, parsed));
    int n = 0;
    for (const XmpEntry &entry : std::as_const(parsed.entries))
        n += entry.key() == key ? 1 : 0;
    return n;
}

const QString kDcRights = QStringLiteral("http://purl.org/dc/elements/1.1/\nrights");
const QString kDcTitle = QStringLiteral("http://purl.org/dc/elements/1.1/\ntitle");
const QString kPdfKeywords = QStringLiteral("http://ns.adobe.com/pdf/1.3/\nKeywords");
const QString kPdfProducer = QStringLiteral("http://ns.adobe.com/pdf/1.3/\nProducer");
const QString kPdfaPart = QStringLiteral("http://www.aiim.org/pdfa/ns/id/\npart");

// Tells the identification and extension namespaces, whose properties AddMissing leaves out even
// when the engine packet lacks them.
bool isIdentification(const QString &key)
{
    for (const char *ns : {"http://www.aiim.org/pdfa/ns/id/", "http://www.aiim.org/pdfua/ns/id/",
                           "http://www.npes.org/pdfx/ns/id/", "http://www.npes.org/pdfvt/ns/id/",
                           "http://www.aiim.org/pdfa/ns/extension/", "http://www.aiim.org/pdfe/ns/id/"}) {
        // The newline ends the namespace within a key, so a longer namespace that merely begins
        // like one of these does not match.
        if (key.startsWith(QLatin1String(ns) + QLatin1Char('\n')))
            return true;
    }
    return false;
}

void expectWellFormed(const QByteArray &packet)
{
    // The dash makes xmllint read standard input and --noout keeps it from printing the document,
    // so the exit code carries the result.
    const ToolResult lint = runTool("xmllint", {"--noout", "-"}, packet);
    EXPECT_EQ(lint.exitCode, 0) << lint.err.constData() << packet.constData();
}

// The result is the engine packet with one block inserted.
void expectOneInsertion(const QByteArray &engine, const QByteArray &merged)
{
    // The common bytes at the start and at the end must together make up the whole engine packet:
    // "aXb" against "aXYb" gives 2 + 1 = 3.
    qsizetype prefix = 0;
    while (prefix < engine.size() && prefix < merged.size() && engine[prefix] == merged[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Bytes already counted in the prefix are kept out of the suffix. Without these limits "abab"
    // cut down to "ab" would count 2 + 2 = 4 and pass as an insertion.
    while (suffix < engine.size() - prefix && suffix < merged.size() - prefix
           && engine[engine.size() - 1 - suffix] == merged[merged.size() - 1 - suffix]) {
        ++suffix;
    }
    EXPECT_EQ(prefix + suffix, engine.size());
}

} // namespace

TEST(XmpMerge, EdgeCases)
{
    const QByteArray engine = enginePacket();
    QByteArray utf16 = QByteArray("\xFF\xFE", 2);
    {
        // The encoder writes no byte order mark by default, so the two bytes were put in front by
        // hand.
        QStringEncoder encoder(QStringConverter::Utf16LE);
        utf16 += QByteArray(encoder(QString::fromUtf8(userPacket({}, "<dc:rights>r16</dc:rights>"))));
    }
    // Works on a copy, as replace() changes the object it is called on. Keywords gets a line of
    // its own, so that its removal can be checked with the line.
    const QByteArray keywordsEngine = QByteArray(engine).replace("<pdf:Producer>",
                                                                 "<pdf:Keywords>old</pdf:Keywords>\n<pdf:Producer>");
    // The failing rows all expect the packet unchanged. A merge that succeeds may also change
    // nothing: with an empty or blank user packet, when AddMissing finds the title already there,
    // or when Replace meets the same markup. That last row repeats the producer text of the
    // engine's writer and has to change together with it. The truncated row cuts after 120 bytes,
    // within the start tag of rdf:Description.
    const struct {
        const char *name;
        QByteArray engine;
        QByteArray user;
        TagXmpMerge mode;
        bool ok;
        const char *error; // the start of the parser's message when !ok
        QString key;       // a key checked in the result ...
        int count;         // ... this many times
        bool unchanged;    // the packet comes back byte for byte
    } rows[] = {
        {"empty user packet", engine, QByteArray(), TagXmpMerge::Replace, true, "", kDcRights, 0, true},
        {"blank user packet", engine, QByteArray(" \n\t "), TagXmpMerge::AddMissing, true, "", kDcRights, 0, true},
        {"UTF-16LE with its mark", engine, utf16, TagXmpMerge::AddMissing, true, "", kDcRights, 1, false},
        {"broken UTF-8",
         engine,
         QByteArray("<x:xmpmeta \xC3(") + kRdf,
         TagXmpMerge::Add,
         false,
         "the XMP is no UTF-8",
         {},
         0,
         true},
        {"text after the root is never read", engine,
         userPacket({}, "<dc:rights>r</dc:rights>") + "<?xpacket end='w'?> garbage <<<", TagXmpMerge::AddMissing, true,
         "", kDcRights, 1, false},
        {"AddMissing skips identification", engine, userPacket("pdfaid:part=\"3\"", "<dc:rights>r</dc:rights>"),
         TagXmpMerge::AddMissing, true, "", kPdfaPart, 1, false},
        {"AddMissing drops a title the engine has", enginePacket({}, "PDF/X-4"),
         userPacket({}, "<dc:title>t</dc:title>"), TagXmpMerge::AddMissing, true, "", kDcTitle, 1, true},
        {"AddMissing adds a title the engine lacks", engine, userPacket({}, "<dc:title>t</dc:title>"),
         TagXmpMerge::AddMissing, true, "", kDcTitle, 1, false},
        {"Replace: an attribute replaces an element", keywordsEngine, userPacket("pdf:Keywords=\"a b\"", {}),
         TagXmpMerge::Replace, true, "", kPdfKeywords, 1, false},
        {"Replace: the same markup changes nothing", engine,
         userPacket({}, "<pdf:Producer>TESK PDFEngine 12.0.0</pdf:Producer>"), TagXmpMerge::Replace, true, "",
         kPdfProducer, 1, true},
        {"two user properties of one key: the first", engine,
         userPacket({}, "<dc:rights>one</dc:rights><dc:rights>two</dc:rights>"), TagXmpMerge::Add, true, "", kDcRights,
         1, false},
        {"DOCTYPE",
         engine,
         "<!DOCTYPE x [<!ENTITY a 'b'>]>" + userPacket({}, {}),
         TagXmpMerge::Add,
         false,
         "the XMP has a DOCTYPE",
         {},
         0,
         true},
        {"no rdf:RDF",
         engine,
         QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"),
         TagXmpMerge::Add,
         false,
         "the XMP has no rdf:RDF",
         {},
         0,
         true},
        {"truncated",
         engine,
         userPacket({}, "<dc:rights>r</dc:rights>").left(120),
         TagXmpMerge::Add,
         false,
         "the XMP is not well-formed: ",
         {},
         0,
         true},
        {"a bad engine packet",
         QByteArray("<a>"),
         userPacket({}, {}),
         TagXmpMerge::Add,
         false,
         "the XMP is not well-formed: ",
         {},
         0,
         true},
        {"self-closing rdf:RDF in the engine packet",
         QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") + kRdf + "\"/></x:xmpmeta>",
         userPacket({}, "<dc:rights>r</dc:rights>"), TagXmpMerge::Add, true, "", kDcRights, 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The merge edits its argument, so the row keeps its own packet for the comparison.
        QByteArray packet = row.engine;
        QString error;
        EXPECT_EQ(tagMergeXmp(packet, row.user, row.mode, &error), row.ok);
        if (!row.ok) {
            EXPECT_TRUE(error.startsWith(QLatin1String(row.error))) << error.toStdString();
        }
        if (row.unchanged)
            EXPECT_EQ(packet, row.engine);
        else
            EXPECT_NE(packet, row.engine);
        // A failing row may hold a packet that is itself broken, such as "<a>", so the markup is
        // checked after a success alone.
        if (row.ok) {
            expectWellFormed(packet);
            if (!row.key.isEmpty()) {
                EXPECT_EQ(keyCount(packet, row.key), row.count);
            }
        }
    }

    // The replaced Keywords: an element holding "a b" in a new description before the end of
    // rdf:RDF, the engine's element gone together with its line.
    QByteArray packet = keywordsEngine;
    ASSERT_TRUE(tagMergeXmp(packet, userPacket("pdf:Keywords=\"a b\"", {}), TagXmpMerge::Replace));
    EXPECT_FALSE(packet.contains("old"));
    EXPECT_TRUE(packet.contains("<rdf:Description rdf:about=\"\" xmlns:rdf=\"" + QByteArray(kRdf)
                                + "\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n<pdf:Keywords>a b</pdf:Keywords>\n"
                                  "</rdf:Description>\n</rdf:RDF>"))
        << packet.constData();
}

TEST(XmpMerge, GhostscriptAndOwnPacketsBothWaysInEveryMode)
{
    auto dir = makeTempDir();
    QList<QByteArray> gsPackets;
    // One plain file and one PDF/A-2 file, so that a foreign packet with PDF/A identification
    // takes part too.
    for (const QStringList &options :
         {QStringList{}, QStringList{"-dPDFA=2", "-sColorConversionStrategy=RGB", "-dPDFACompatibilityPolicy=1"}}) {
        // The number of packets so far names the file: gs0.pdf, then gs1.pdf.
        const QString pdf = dir->filePath(QStringLiteral("gs%1.pdf").arg(gsPackets.size()));
        QStringList args{"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", pdf};
        // The showpage given after -c makes an empty page, so Ghostscript needs no input file.
        args << options << "-c"
             << "showpage";
        ASSERT_EQ(runTool("gs", args).exitCode, 0);
        // With -meta, pdfinfo prints the metadata stream of the file, and that output serves as
        // the packet.
        const ToolResult meta = runTool("pdfinfo", {"-meta", pdf});
        ASSERT_EQ(meta.exitCode, 0);
        gsPackets.append(meta.out);
        // If Ghostscript wrote elements instead, the merges below would no longer cover properties
        // held as attributes, and this check would tell.
        EXPECT_TRUE(meta.out.contains("pdf:Producer='")); // attribute properties in single quotes
    }
    const QList<QByteArray> ownPackets = {enginePacket(), enginePacket({}, "PDF/X-4"),
                                          enginePacket("PDF/A-2b", {}, "PDF/UA-2")};
    // Two Ghostscript packets, three of our own, two directions and three modes make 36 merges.
    const TagXmpMerge modes[] = {TagXmpMerge::Replace, TagXmpMerge::AddMissing, TagXmpMerge::Add};
    for (const QByteArray &gs : gsPackets) {
        for (const QByteArray &own : ownPackets) {
            // The first of a pair is merged into, the second is the user's. With Ghostscript's
            // packet as the first, Replace has to take properties out of a start tag and not just
            // remove elements.
            for (const auto &[engine, user] : {std::pair{gs, own}, std::pair{own, gs}}) {
                XmpPacket a;
                XmpPacket b;
                ASSERT_TRUE(parseXmp(engine, a));
                ASSERT_TRUE(parseXmp(user, b));
                for (TagXmpMerge mode : modes) {
                    SCOPED_TRACE(QStringLiteral("mode %1 of\n%2\ninto\n%3")
                                     .arg(int(mode))
                                     .arg(QString::fromUtf8(user), QString::fromUtf8(engine))
                                     .toStdString());
                    QByteArray merged = engine;
                    ASSERT_TRUE(tagMergeXmp(merged, user, mode));
                    expectWellFormed(merged);
                    XmpPacket result;
                    ASSERT_TRUE(parseXmp(merged, result));
                    // The xpacket lines and the padding stay byte for byte.
                    const qsizetype head = engine.indexOf("<x:xmpmeta");
                    // Counts from the closing tag to the end of the packet, so the tag itself is
                    // compared along with what follows it.
                    const qsizetype tail = engine.size() - engine.lastIndexOf("</x:xmpmeta>");
                    EXPECT_EQ(merged.left(head), engine.left(head));
                    EXPECT_EQ(merged.right(tail), engine.right(tail));
                    // Chosen keys: once (add: once more than the engine packet held them).
                    QSet<QString> seen;
                    for (const XmpEntry &entry : std::as_const(b.entries)) {
                        const QString key = entry.key();
                        // A key that occurs twice in the user packet is checked once, since before
                        // and after are already totals for the key.
                        if (seen.contains(key))
                            continue;
                        seen.insert(key);
                        const int before = keyCount(engine, key);
                        const int after = keyCount(merged, key);
                        // For a key the engine packet holds once, Replace gives 1, Add 2 and
                        // AddMissing 1. For a key it lacks, the result is 1 in all modes, except
                        // that AddMissing leaves an identification key at 0. Add makes no such
                        // exception, and Replace brings several occurrences down to one.
                        if (mode == TagXmpMerge::Replace)
                            EXPECT_EQ(after, 1) << key.toStdString();
                        else if (mode == TagXmpMerge::Add)
                            EXPECT_EQ(after, before + 1) << key.toStdString();
                        else
                            EXPECT_EQ(after, before > 0 || isIdentification(key) ? before : 1) << key.toStdString();
                    }
                    // Replace may also take engine properties out, so its result need not be a
                    // pure insertion.
                    if (mode != TagXmpMerge::Replace && merged != engine)
                        expectOneInsertion(engine, merged);
                }
            }
        }
    }
}

TEST(XmpMerge, UserPacketThroughTheEngineAndTeskprobe)
{
    auto dir = makeTempDir();
    const QString pdf = dir->filePath("user.pdf");
    {
        // The engine has a block of its own, so it is gone before the tools open the file.
        PdfEngine engine;
        engine.begin_document(pdf, "tagged");
        PdfEngineTestAccess::setUserXmpPacket(engine, userPacket({}, "<dc:rights>mine</dc:rights>"));
        engine.begin_page_ext(0, 0, {});
        engine.end_page_ext({});
        engine.end_document({});
    }
    // The engine's own packet has no rights property, so finding the value in the file shows that
    // the user packet was merged.
    EXPECT_EQ(xmpValue(pdf, "rights"), "mine");
    expectQpdfCheck(pdf);

    // teskprobe xmp-merge: the packet on standard output, or the error and exit code 1.
    writeFile(dir->filePath("engine.xmp"), enginePacket());
    writeFile(dir->filePath("user.xmp"), userPacket({}, "<dc:rights>r</dc:rights>"));
    // Well-formed XML, but refused by the parser because of its DOCTYPE.
    writeFile(dir->filePath("bad.xmp"), "<!DOCTYPE x><x/>");
    const ToolResult merged = runTool(
        TESKPROBE_PATH, {"xmp-merge", "addmissing", dir->filePath("engine.xmp"), dir->filePath("user.xmp")});
    EXPECT_EQ(merged.exitCode, 0);
    // The same merge done in this process. The fixed date and id make the two results equal byte
    // for byte.
    QByteArray expected = enginePacket();
    ASSERT_TRUE(tagMergeXmp(expected, userPacket({}, "<dc:rights>r</dc:rights>"), TagXmpMerge::AddMissing));
    EXPECT_EQ(merged.out, expected);
    const ToolResult bad = runTool(TESKPROBE_PATH,
                                   {"xmp-merge", "replace", dir->filePath("engine.xmp"), dir->filePath("bad.xmp")});
    EXPECT_EQ(bad.exitCode, 1);
    // Just the end is compared, so the program is free to print something in front of the message.
    EXPECT_TRUE(bad.err.endsWith("error the XMP has a DOCTYPE\n")) << bad.err.constData();
}

TEST(XmpMerge, FuzzFindsStayFixed)
{
    // Inputs of the merge fuzzer: engine and user packet split at the first NUL. A merge that
    // succeeds leaves a packet that parses again; one that fails changes nothing.
    const QDir dir(QStringLiteral(TESK_TEST_DATA "/xmp"));
    const QStringList files = dir.entryList({"*.bin"}, QDir::Files);
    // A wrong data path gives an empty list; without this stop the loop would run zero times and
    // the test would pass.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        // "ab", a NUL and "cd" give "ab" as engine packet and "cd" as user packet. Without a NUL
        // the whole input is the engine packet and the user packet is empty. Further NULs stay in
        // the user part.
        const qsizetype split = input.indexOf('\0');
        const QByteArray engine = split < 0 ? input : input.left(split);
        const QByteArray user = split < 0 ? QByteArray() : input.mid(split + 1);
        for (TagXmpMerge mode : {TagXmpMerge::Replace, TagXmpMerge::AddMissing, TagXmpMerge::Add}) {
            // A new copy for each mode, so that one merge does not feed the next.
            QByteArray packet = engine;
            // Both outcomes are allowed, as the inputs may be anything; the test is about the
            // state the packet is left in.
            if (tagMergeXmp(packet, user, mode)) {
                XmpPacket again;
                EXPECT_TRUE(parseXmp(packet, again));
                expectWellFormed(packet);
            } else {
                EXPECT_EQ(packet, engine);
            }
        }
    }
    // Attribute names XML forbids but the reader lets pass are refused.
    const struct {
        // The first row gives the length 17 because a plain C string would end at the NUL: pdf:Key
        // is 7 bytes, the NUL 1, words 5 and the quoted value with its equals sign 4.
        QByteArray packet;
        const char *error;
    } refused[] = {
        {userPacket(QByteArray("pdf:Key\0words=\"a\"", 17), {}),
         "the XMP is not well-formed: invalid attribute name 'pdf:Key"},
        {userPacket("pdf:Key`words=\"a\"", {}), "the XMP is not well-formed: invalid attribute name 'pdf:Key`words'"},
    };
    for (const auto &row : refused) {
        QString error;
        XmpPacket packet;
        EXPECT_FALSE(parseXmp(row.packet, packet, &error));
        // The expected text of the first row stops where the NUL would follow, so the start of the
        // message is what can be compared.
        EXPECT_TRUE(error.startsWith(QLatin1String(row.error))) << error.toStdString();
    }
}
