// The XMP packet, byte for byte, for the identification cases the engine writes.
#include "engine/structure/xmp_writer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace teskpdf;

namespace {

// Builds XMP packets from small input records and compares them with full expected texts, so a
// changed space, line break or element order fails a test. The expected texts are put together
// from shared pieces: head, opening of the first description, lines of the case, dates and tail.
// inputs() gives each case the same date, id and title, and the case then sets the fields it is
// about. One test covers whole packets and also runs xmllint over them, one varies only the PDF/A
// and PDF/UA levels, and one checks date text and document ids.
const QDateTime kDate(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
// The braces belong to the QUuid text form only; the packets carry the same digits after "uuid:"
// without them.
const QUuid kId(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));

// The begin attribute holds the three bytes of the UTF-8 byte order mark. The escaped quote right
// after \xbf also ends that hex escape, which would otherwise take in any hex digits that
// followed.
const QByteArray kHead = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
// Left without its closing bracket on purpose: a case appends either ">\n" or one more namespace
// declaration first. Cases that close this description early use the same text again to reopen it
// before the dates.
const QByteArray kFirstDescription =
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
    " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
// Both dates come from the one documentDate, and its offset of 3600 seconds appears as +01:00. The
// producer line holds the version as plain text, so a new version number in the writer has to be
// repeated here.
const QByteArray kDates = "<xmp:CreateDate>2024-03-05T14:07:09+01:00</xmp:CreateDate>\n"
                          "<xmp:ModifyDate>2024-03-05T14:07:09+01:00</xmp:ModifyDate>\n"
                          "<pdf:Producer>TESK PDFEngine 12.0.0</pdf:Producer>\n";
// The 2048 spaces are padding that lets a tool edit the packet in place, which end="w" permits.
// Nothing follows the closing instruction, not even a line break.
const QByteArray kTail = "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(2048, ' ')
                         + "\n<?xpacket end=\"w\"?>";

// The title "report" does not reach every packet: it is expected where a PDF/X version is set, and
// the PDF/A-2b case, which has none and no Title entry, expects no dc:title at all.
XmpPacketInputs inputs()
{
    XmpPacketInputs in;
    in.documentDate = kDate;
    in.documentId = kId;
    in.documentTitle = QStringLiteral("report");
    return in;
}

// The ASSERT macros need a function returning void, and they leave only this helper: after a
// failure here the calling test goes on with its next packet.
void expectWellFormed(const QByteArray &packet)
{
    // TESK_TEST_TMP overrides the system's temporary folder. QTemporaryDir replaces the X
    // characters with a unique suffix and deletes the folder when the helper returns.
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/xmp-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("packet.xmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(packet);
    // Closing flushes the buffered bytes, so that xmllint, a separate process, reads the whole
    // packet.
    file.close();
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file.fileName()});
    // False both when xmllint could not be started and when it ran longer than 30 seconds, so the
    // tool has to be installed for these tests to pass.
    ASSERT_TRUE(lint.waitForFinished(30000)) << "xmllint did not run";
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

} // namespace

TEST(XmpPacket, WholePacketsByteForByte)
{
    struct Case {
        const char *name;
        XmpPacketInputs in;
        QByteArray expected;
    };
    std::vector<Case> cases;

    {
        // Tagged only: one description with dates, producer and the information entries.
        XmpPacketInputs in = inputs();
        // Covers escaping in element text: & < > become entities, while both kinds of quotes stay
        // as they are.
        in.info[QStringLiteral("Title")] = QStringLiteral("Q&A <draft> \"one\" 'two'");
        // The names cross over: Author becomes dc:creator, whereas Creator further down becomes
        // xmp:CreatorTool, and Subject becomes dc:description.
        in.info[QStringLiteral("Author")] = QStringLiteral("Ann");
        in.info[QStringLiteral("Subject")] = QStringLiteral("S");
        in.info[QStringLiteral("Keywords")] = QStringLiteral("k1, k2");
        in.info[QStringLiteral("Creator")] = QStringLiteral("Tool");
        cases.push_back(
            {"tagged", in,
             kHead + kFirstDescription + ">\n" + kDates
                 + "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Q&amp;A &lt;draft&gt; \"one\" 'two'</rdf:li></rdf:Alt></dc:title>\n"
                   "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>\n"
                   "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">S</rdf:li></rdf:Alt></dc:description>\n"
                   "<pdf:Keywords>k1, k2</pdf:Keywords>\n"
                   "<xmp:CreatorTool>Tool</xmp:CreatorTool>\n"
                 + kTail});
    }
    {
        // PDF/A and PDF/X together: only the PDF/A identification (the title still follows PDF/X).
        XmpPacketInputs in = inputs();
        // The level is split into part 1 and conformance B: the letter is raised to upper case and
        // the ":2005" suffix leaves no trace in the packet.
        in.pdfaLevel = QStringLiteral("PDF/A-1b:2005");
        // Setting this next to a PDF/A level drops the pdfxid, pdf:Trapped and xmpMM lines that
        // the same value produces in the following case.
        in.pdfxVersion = QStringLiteral("PDF/X-4");
        cases.push_back(
            {"pdfa-1b with pdfx", in,
             kHead + kFirstDescription
                 + " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
                   "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
                 + kDates + "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">report</rdf:li></rdf:Alt></dc:title>\n"
                 + kTail});
    }
    {
        // PDF/X without a Title entry: dc:title from the document title.
        XmpPacketInputs in = inputs();
        // The PDF/X lines fill the first description, the document id gets a description of its
        // own, and the first one is then opened again for dates and title. With no Trapped entry
        // in the information, pdf:Trapped is written as False.
        in.pdfxVersion = QStringLiteral("PDF/X-4");
        cases.push_back(
            {"pdfx-4", in,
             kHead + kFirstDescription
                 + " xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
                   "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>\n"
                   "<pdf:Trapped>False</pdf:Trapped>\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">\n"
                   "<xmpMM:DocumentID>uuid:0f8fad5b-d9cb-469f-a165-70867728950e</xmpMM:DocumentID>\n"
                   "<xmpMM:VersionID>1</xmpMM:VersionID>\n"
                   "<xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
                   "</rdf:Description>\n"
                 + kFirstDescription + ">\n" + kDates
                 + "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">report</rdf:li></rdf:Alt></dc:title>\n" + kTail});
    }
    {
        // PDF/X with PDF/VT and PDF/UA: the description opened after xmpMM closes at once.
        XmpPacketInputs in = inputs();
        // The angle brackets are there to show that the version text is escaped too.
        in.pdfxVersion = QStringLiteral("PDF/X-5<pg>");
        // PDF/VT gets its own description, with the document date as its modification date. It
        // also moves pdf:Trapped out of the PDF/X description into a separate one, which therefore
        // declares the pdf prefix again.
        in.pdfvtVersion = QStringLiteral("PDF/VT-1");
        in.pdfuaLevel = QStringLiteral("PDF/UA-1");
        // A given Trapped entry replaces the default False of the case before.
        in.info[QStringLiteral("Trapped")] = QStringLiteral("True");
        // This title must not show up: with PDF/X the expected dc:title is the document title
        // "report", even though the information has its own entry "T".
        in.info[QStringLiteral("Title")] = QStringLiteral("T");
        cases.push_back(
            {"pdfx-5 pdfvt pdfua", in,
             kHead + kFirstDescription
                 + " xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
                   "<pdfxid:GTS_PDFXVersion>PDF/X-5&lt;pg&gt;</pdfxid:GTS_PDFXVersion>\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:pdfvtid=\"http://www.npes.org/pdfvt/ns/id/\">\n"
                   "<pdfvtid:GTS_PDFVTVersion>PDF/VT-1</pdfvtid:GTS_PDFVTVersion>\n"
                   "<pdfvtid:GTS_PDFVTModDate>2024-03-05T14:07:09+01:00</pdfvtid:GTS_PDFVTModDate>\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                   "<pdf:Trapped>True</pdf:Trapped>\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">\n"
                   "<xmpMM:DocumentID>uuid:0f8fad5b-d9cb-469f-a165-70867728950e</xmpMM:DocumentID>\n"
                   "<xmpMM:VersionID>1</xmpMM:VersionID>\n"
                   "<xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
                   "</rdf:Description>\n"
                 + kFirstDescription
                 + ">\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
                   "<pdfuaid:part>1</pdfuaid:part>\n"
                   "</rdf:Description>\n"
                 + kFirstDescription + ">\n" + kDates
                 + "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">report</rdf:li></rdf:Alt></dc:title>\n" + kTail});
    }
    {
        // PDF/UA-2 with PDF/A-2b: part 2, rev 2024, and the extension schema describing "part".
        XmpPacketInputs in = inputs();
        in.pdfaLevel = QStringLiteral("PDF/A-2b");
        // The revision line goes with part 2; the PDF/UA-1 packets have none. The schema block is
        // expected for this pair, but not for PDF/A-4f with PDF/UA-1 in the next test.
        in.pdfuaLevel = QStringLiteral("PDF/UA-2");
        cases.push_back(
            {"pdfa-2b pdfua-2", in,
             kHead + kFirstDescription
                 + " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
                   "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
                   "<pdfuaid:part>2</pdfuaid:part>\n"
                   "<pdfuaid:rev>2024</pdfuaid:rev>\n"
                   "</rdf:Description>\n"
                   "<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\""
                   " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\""
                   " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
                   "<pdfaExtension:schemas><rdf:Bag>\n"
                   "<rdf:li rdf:parseType=\"Resource\">\n"
                   "<pdfaSchema:schema>PDF/UA identification schema</pdfaSchema:schema>\n"
                   "<pdfaSchema:namespaceURI>http://www.aiim.org/pdfua/ns/id/</pdfaSchema:namespaceURI>\n"
                   "<pdfaSchema:prefix>pdfuaid</pdfaSchema:prefix>\n"
                   "<pdfaSchema:property><rdf:Seq>\n"
                   "<rdf:li rdf:parseType=\"Resource\">\n"
                   "<pdfaProperty:name>part</pdfaProperty:name>\n"
                   "<pdfaProperty:valueType>Integer</pdfaProperty:valueType>\n"
                   "<pdfaProperty:category>internal</pdfaProperty:category>\n"
                   "<pdfaProperty:description>Part of ISO 14289 the file conforms to</pdfaProperty:description>\n"
                   "</rdf:li>\n"
                   "</rdf:Seq></pdfaSchema:property>\n"
                   "</rdf:li>\n"
                   "</rdf:Bag></pdfaExtension:schemas>\n"
                   "</rdf:Description>\n"
                 + kFirstDescription + ">\n" + kDates + kTail});
    }

    for (const Case &c : cases) {
        const QByteArray packet = buildXmpPacket(c.in);
        // Comparing as std::string lets the test framework print readable text on a mismatch, and
        // EXPECT keeps the loop going so that each failing case is named.
        EXPECT_EQ(packet.toStdString(), c.expected.toStdString()) << c.name;
        // Catches what the comparison cannot: a mistake made alike in the writer and in the
        // expected text.
        expectWellFormed(packet);
    }
}

// The rows pin how a level text is read. "PDF/A-2" without a letter gets conformance B, but
// "PDF/A-4" gets no conformance line, only the revision 2020 that the other part 4 rows have as
// well. "-1a" is not read as part 1 and falls back to part 2, conformance B. "UA" without a number
// counts as part 1.
TEST(XmpPacket, PdfaAndPdfuaIdentificationLines)
{
    struct Case {
        const char *pdfa;
        const char *pdfua;
        // Has to begin with a namespace declaration or with ">", because it continues the
        // unfinished tag of kFirstDescription. Rows with PDF/UA must also end by opening that
        // description again, since the dates follow directly.
        QByteArray identification; // the lines between the first description and the dates
    } cases[] = {
        {"PDF/A-4e", "",
         " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>4</pdfaid:part>\n"
         "<pdfaid:conformance>E</pdfaid:conformance>\n<pdfaid:rev>2020</pdfaid:rev>\n"},
        {"PDF/A-4", "",
         " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>4</pdfaid:part>\n"
         "<pdfaid:rev>2020</pdfaid:rev>\n"},
        {"PDF/A-2", "",
         " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>2</pdfaid:part>\n"
         "<pdfaid:conformance>B</pdfaid:conformance>\n"},
        {"PDF/A-3u", "",
         " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>3</pdfaid:part>\n"
         "<pdfaid:conformance>U</pdfaid:conformance>\n"},
        {"-1a", "",
         " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>2</pdfaid:part>\n"
         "<pdfaid:conformance>B</pdfaid:conformance>\n"},
        {"PDF/A-4f", "PDF/UA-1",
         " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>4</pdfaid:part>\n"
         "<pdfaid:conformance>F</pdfaid:conformance>\n<pdfaid:rev>2020</pdfaid:rev>\n"
         "</rdf:Description>\n<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
         "<pdfuaid:part>1</pdfuaid:part>\n</rdf:Description>\n"
             + kFirstDescription + ">\n"},
        {"", "UA",
         ">\n</rdf:Description>\n<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
         "<pdfuaid:part>1</pdfuaid:part>\n</rdf:Description>\n"
             + kFirstDescription + ">\n"},
    };
    for (const Case &c : cases) {
        XmpPacketInputs in = inputs();
        in.pdfaLevel = QString::fromLatin1(c.pdfa);
        in.pdfuaLevel = QString::fromLatin1(c.pdfua);
        const QByteArray packet = buildXmpPacket(in);
        // No dc:title is expected between dates and tail, as these inputs have neither a Title
        // entry nor a PDF/X version.
        EXPECT_EQ(packet.toStdString(), (kHead + kFirstDescription + c.identification + kDates + kTail).toStdString())
            << c.pdfa << " " << c.pdfua;
    }
}

TEST(XmpPacket, DatesAndDocumentIds)
{
    // The same moment in UTC is one hour earlier and ends in Z. The offset of minus 19800 seconds
    // becomes -05:30. An offset of 30 seconds has no whole minute to show, so Z is written and the
    // clock time stays 03:04:05.
    struct Case {
        QDateTime date;
        const char *text;
    } cases[] = {
        {kDate, "2024-03-05T14:07:09+01:00"},
        {kDate.toUTC(), "2024-03-05T13:07:09Z"},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58), QTimeZone(-(5 * 3600 + 30 * 60))),
         "1999-12-31T23:59:58-05:30"},
        {QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone(30)), "2024-01-02T03:04:05Z"}, // under a minute
    };
    for (const Case &c : cases)
        EXPECT_EQ(xmpDate(c.date), QString::fromLatin1(c.text));

    // Without a given id every PDF/X packet gets a new random one.
    XmpPacketInputs in = inputs();
    in.pdfxVersion = QStringLiteral("PDF/X-4");
    // A null QUuid is how the inputs say that no id was given.
    in.documentId = QUuid();
    const QByteArray a = buildXmpPacket(in);
    const QByteArray b = buildXmpPacket(in);
    const qsizetype at = a.indexOf("uuid:");
    // indexOf gives -1 when the id is missing; stopping here keeps the slices below from comparing
    // unrelated text.
    ASSERT_GT(at, 0);
    // 41 characters are the 5 of "uuid:" plus the 36 of an id without braces.
    EXPECT_NE(a.mid(at, 41), b.mid(at, 41));
    // The closing tag has to start right after those 41 characters, which proves that the
    // generated id has the full length and no braces.
    EXPECT_EQ(a.mid(at + 41, 14), QByteArray("</xmpMM:Docume"));
    expectWellFormed(a);
}
