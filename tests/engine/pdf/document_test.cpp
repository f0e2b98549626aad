// begin_document and end_document: versions and conformance, Catalog, Info, dates and the
// documents an engine writes one after the other.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/pdf_dates.h"
#include "engine/structure/xmp_writer.h"
#include "pdf_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <functional>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

// The tests that need an output intent read this profile from the machine, so they depend on a
// Ghostscript colour profile being installed at exactly this path.
const char *const cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// One A4 page, an output intent when the document needs one, then end_document.
void finishDocument(PdfEngine &engine, bool outputIntent = false, const QString &endOptions = {})
{
    // The intent has to be in place before end_document, whose preflight refuses PDF/A-1b and
    // PDF/X-4 with code 1005 when there is none. Loading it while no page is open keeps it a
    // setting of the document.
    if (outputIntent)
        engine.load_iccprofile(cmykProfile, "usage=outputintent");
    // One page is the minimum: end_document raises code 1004 for a document without pages.
    engine.begin_page_ext(0, 0, {});
    engine.end_page_ext({});
    engine.end_document(endOptions);
}

// Writes a memory document with the options and returns it as qpdf reads it.
PdfJson memoryDocument(const QString &options, bool outputIntent, QTemporaryDir &dir, const QString &endOptions = {})
{
    // A new engine for each call matters, because an engine carries the PDF version of one
    // document over to the next. With a shared engine the result would depend on the calls made
    // before.
    PdfEngine engine;
    engine.begin_document({}, options);
    finishDocument(engine, outputIntent, endOptions);
    // The file name is the same for each call, so a caller that makes several documents in one
    // folder should keep the returned PdfJson and not count on the file.
    const QString path = dir.filePath("doc.pdf");
    writeFile(path, engine.resultBuffer);
    return readPdfJson(path);
}

// QJsonObject returns its keys sorted, so the expected lists must be in alphabetical order.
// Comparing whole lists catches an unexpected extra key as well as a missing one.
QStringList keysOf(const QJsonObject &object)
{
    return object.keys();
}

} // namespace

// Each row is judged right after begin_document, and accepted documents are not finished. That is
// why rows such as PDF/X-4 pass here without an output intent, which is asked for at end_document.
TEST(Document, VersionsAndConformance)
{
    // A conformance level can overrule the compatibility option: PDF/A-1b with compatibility=2.0
    // gives 1.4, and PDF/A-3u with 1.4 gives 1.7. PDF/UA-1 leaves the requested 1.5 alone, while
    // PDF/UA-2 stands for 2.0 and is refused beside a level fixed to another version. PDF/A-1b
    // together with PDF/X-4 comes out as 1.4, not 1.6.
    struct Row {
        const char *options;
        const char *version; // expected output version, or null for an error
        bool tagged;
        // Read for refused rows alone; the accepted rows fill in 0 and a null message as
        // placeholders.
        int code;
        const char *message;
    } rows[] = {
        {"", "1.7", false, 0, nullptr},
        {"compatibility=1.3", "1.3", false, 0, nullptr},
        {"compatibility={ 2.0 }", "2.0", false, 0, nullptr},
        {"compatibility=1.7EXT8", "1.7", false, 0, nullptr},
        {"compatibility=1.2", nullptr, false, 2102,
         "Unsupported compatibility '1.2' (expected 1.3 \u2026 1.7, 1.7extN or 2.0)"},
        {"compatibility=1.7ext0", nullptr, false, 2102,
         "Unsupported compatibility '1.7ext0' (expected 1.3 \u2026 1.7, 1.7extN or 2.0)"},
        {"compatibility=1.7extx", nullptr, false, 2102,
         "Unsupported compatibility '1.7extx' (expected 1.3 \u2026 1.7, 1.7extN or 2.0)"},
        {"compatibility=2.0ext1", nullptr, false, 2102,
         "Unsupported compatibility '2.0ext1' (expected 1.3 \u2026 1.7, 1.7extN or 2.0)"},
        {"pdfa=PDF/A-1b:2005 compatibility=2.0", "1.4", false, 0, nullptr},
        {"pdfa=PDF/A-1a:2005", "1.4", false, 0, nullptr},
        {"pdfa=PDF/A-2a", "1.7", true, 0, nullptr},
        {"pdfa=PDF/A-3u compatibility=1.4", "1.7", false, 0, nullptr},
        {"pdfa=PDF/A-4", "2.0", false, 0, nullptr},
        {"pdfa=none compatibility=1.5", "1.5", false, 0, nullptr},
        {"pdfx=PDF/X-1a:2003", "1.4", false, 0, nullptr},
        {"pdfx=PDF/X-3:2002", "1.3", false, 0, nullptr},
        {"pdfx=PDF/X-4", "1.6", false, 0, nullptr},
        {"pdfx=PDF/X-5g", "1.6", false, 0, nullptr},
        {"pdfa=PDF/A-1b pdfx=PDF/X-4", "1.4", false, 0, nullptr},
        {"pdfua=PDF/UA-2", "2.0", true, 0, nullptr},
        {"pdfua=PDF/UA-1 compatibility=1.5", "1.5", true, 0, nullptr},
        {"pdfua=PDF/UA-2 pdfa=PDF/A-2b", nullptr, false, 2102, "PDF/UA-2 requires PDF 2.0, PDF/A-2b is PDF 1.7"},
        {"pdfua=PDF/UA-2 pdfx=PDF/X-4", nullptr, false, 2102, "PDF/UA-2 requires PDF 2.0, PDF/X-4 is PDF 1.6"},
        {"pdfvt=PDF/VT-1", nullptr, false, 2102, "PDF/VT-1 requires pdfx=PDF/X-4 or PDF/X-5"},
        {"pdfvt=PDF/VT-2s pdfx=PDF/X-4", "1.6", false, 0, nullptr},
        {"pdfvt=PDF/VT-3 pdfx=PDF/X-4", nullptr, false, 2102, "Unknown PDF/VT version 'PDF/VT-3'"},
        {"userpassword=x pdfa=PDF/A-1b", nullptr, false, 2110,
         "PDF/A and PDF/X forbid encryption (userpassword/masterpassword)"},
        {"masterpassword=x pdfx=PDF/X-4", nullptr, false, 2110,
         "PDF/A and PDF/X forbid encryption (userpassword/masterpassword)"},
        {"rolemap={{Custom P} {Bad}}", nullptr, false, 2102, "rolemap expects {custom standard} pairs (got 'Bad')"},
        {"rolemap={{Custom P} {Note Span}}", "1.7", false, 0, nullptr},
        {"structuretype=medium", nullptr, false, 2102, "Illegal keyword 'medium' for option 'structuretype'"},
        {"tagged", "1.7", true, 0, nullptr},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        PdfEngine engine;
        // All rows share this name, and the check below that the file does not exist still holds
        // after accepted rows. Their documents are left unfinished, and the engine gives a file
        // its target name when the document is finished.
        const QString path = dir->filePath("v.pdf");
        if (!row.version) {
            const PdfException e = caught([&] { engine.begin_document(path, row.options); });
            EXPECT_EQ(e.code, row.code);
            EXPECT_EQ(e.message, QString::fromUtf8(row.message));
            // A refused begin_document must leave the engine in object scope, as if the call had
            // not been made.
            EXPECT_EQ(engine.currentScope(), int(ScopeObject));
            EXPECT_FALSE(QFile::exists(path)); // refused before the file is created
            continue;
        }
        // A failed begin stops the test here, since the version and tagging below would say
        // nothing about a document that did not open.
        ASSERT_EQ(engine.begin_document(path, row.options), 1);
        EXPECT_EQ(engine.pdfVersion(), QByteArray(row.version));
        EXPECT_EQ(engine.isTagged(), row.tagged);
    }
}

// A fresh engine with empty options starts at 1.7, as the first row of the version table shows.
// Getting 1.4 for the second document therefore proves that the value came from the first one. The
// file header is checked too, so that the getter and the written bytes agree.
TEST(Document, VersionIsKeptForTheNextDocument)
{
    PdfEngine engine;
    engine.begin_document({}, "compatibility=1.4");
    finishDocument(engine);
    engine.begin_document({}, {});
    EXPECT_EQ(engine.pdfVersion(), "1.4");
    finishDocument(engine);
    EXPECT_TRUE(engine.resultBuffer.startsWith("%PDF-1.4\n"));
}

// Each row compares the complete key list of the Catalog, then looks at single values if it has a
// check. Tagging or PDF/UA brings in /Metadata, and a plain document has nothing beyond /Pages and
// /Type.
TEST(Document, CatalogEntries)
{
    auto dir = makeTempDir();
    struct Row {
        const char *options;
        QStringList keys;
        std::function<void(const PdfJson &)> check;
        // Options for end_document, empty unless a row sets them. Only the first lang row does, to
        // show that a language given at the end replaces the one given at the beginning.
        const char *endOptions = "";
    };
    const Row rows[] = {
        {"", {"/Pages", "/Type"}, nullptr},
        {"lang=de",
         {"/Lang", "/Pages", "/Type"},
         [](const PdfJson &pdf) { EXPECT_EQ(pdf.catalog().value("/Lang").toString(), "u:fr"); },
         "lang=fr"},
        {"compatibility=1.7ext3",
         {"/Extensions", "/Pages", "/Type"},
         [](const PdfJson &pdf) {
             // The extension level is not part of the version: 1.7ext3 is split into the base
             // version 1.7 and the number 3, both stored under the /ADBE developer prefix.
             const QJsonObject adbe = pdf.catalog().value("/Extensions").toObject().value("/ADBE").toObject();
             EXPECT_EQ(adbe.value("/BaseVersion").toString(), "/1.7");
             EXPECT_EQ(adbe.value("/ExtensionLevel").toInt(), 3);
         }},
        {"lang={de-\u0141x}",
         {"/Lang", "/Pages", "/Type"},
         [](const PdfJson &pdf) { EXPECT_EQ(pdf.catalog().value("/Lang").toString(), "u:de-?x"); }},
        {"pdfua=PDF/UA-1",
         {"/Metadata", "/Pages", "/Type", "/ViewerPreferences"},
         [](const PdfJson &pdf) {
             EXPECT_EQ(pdf.catalog().value("/ViewerPreferences").toObject().value("/DisplayDocTitle").toBool(), true);
         }},
        {"tagged", {"/Metadata", "/Pages", "/Type"}, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        const PdfJson pdf = memoryDocument(QString::fromUtf8(row.options), false, *dir, row.endOptions);
        ASSERT_TRUE(pdf.isValid());
        EXPECT_EQ(keysOf(pdf.catalog()), row.keys);
        // Rows with nullptr hold an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (row.check)
            row.check(pdf);
    }
}

TEST(Document, InfoDictionaryAndDates)
{
    auto dir = makeTempDir();

    // Plain: exactly Producer and the two equal dates, in the PDF date form of this moment.
    const PdfJson plain = memoryDocument({}, false, *dir);
    const QJsonObject info = plain.info();
    EXPECT_EQ(keysOf(info), QStringList({"/CreationDate", "/ModDate", "/Producer"}));
    EXPECT_EQ(info.value("/Producer").toString(), "u:TESK PDFEngine 12.0.0");
    // The values are compared as whole strings, so both dates must come from one reading of the
    // clock. Two readings could fall on either side of a second and make this fail now and then.
    EXPECT_EQ(info.value("/CreationDate"), info.value("/ModDate"));
    // The anchors are needed because match() would otherwise accept the pattern anywhere in the
    // text. After the 14 digits comes either Z or an offset such as +01'00', with the closing
    // apostrophe.
    EXPECT_TRUE(QRegularExpression("^u:D:\\d{14}(Z|[+-]\\d\\d'\\d\\d')$")
                    .match(info.value("/CreationDate").toString())
                    .hasMatch())
        << info.value("/CreationDate").toString().toStdString();

    // PDF/X-3:2002 written to report.pdf: version, Trapped and the file's base name as title.
    {
        PdfEngine engine;
        const QString path = dir->filePath("report.pdf");
        engine.begin_document(path, "pdfx=PDF/X-3:2002");
        finishDocument(engine, true);
        // The file can be read by its name only now that end_document has run.
        const QJsonObject x3 = readPdfJson(path).info();
        EXPECT_EQ(x3.value("/GTS_PDFXVersion").toString(), "u:PDF/X-3:2002");
        EXPECT_FALSE(x3.contains("/GTS_PDFXConformance"));
        // /Trapped is a PDF name and not a boolean, hence the slash in the expected text.
        EXPECT_EQ(x3.value("/Trapped").toString(), "/False");
        EXPECT_EQ(x3.value("/Title").toString(), "u:report");
    }
    // PDF/X-1a:2001 is split over two keys: the version key drops the "a" and the conformance key
    // holds the full name. PDF/X-3 above has the version key alone.
    const QJsonObject x1a = memoryDocument("pdfx=PDF/X-1a:2001", true, *dir).info();
    EXPECT_EQ(x1a.value("/GTS_PDFXVersion").toString(), "u:PDF/X-1:2001");
    EXPECT_EQ(x1a.value("/GTS_PDFXConformance").toString(), "u:PDF/X-1a:2001");
    // A memory document has no file name to take a title from, so the title falls back to a fixed
    // word.
    EXPECT_EQ(x1a.value("/Title").toString(), "u:Untitled");

    // PDF/A-4 has no Info dictionary at all.
    const PdfJson a4 = memoryDocument("pdfa=PDF/A-4", true, *dir);
    // The trailer is checked, not the dictionary, because a missing dictionary and an empty one
    // are different results. The metadata stream has to be there in its place.
    EXPECT_FALSE(a4.trailer().contains("/Info"));
    EXPECT_TRUE(a4.catalog().contains("/Metadata"));
}

// A failing end_document is expected to raise its error, stay in document scope and hand out no
// bytes. The rows cover three kinds of failure: no pages (1004), failed preflight (1005) and a bad
// option value (2110).
TEST(Document, EndDocumentFailuresLeaveTheDocumentOpen)
{
    struct Row {
        const char *options;
        std::function<void(PdfEngine &)> prepare;
        const char *endOptions;
        int code;
        const char *message;
    };
    // Each row after the first adds a page, so that a missing page cannot be the reason for its
    // error.
    const Row rows[] = {
        {"", nullptr, "", 1004, "Document doesn't contain any pages"},
        {"pdfa=PDF/A-1b:2005",
         [](PdfEngine &e) {
             e.begin_page_ext(0, 0, {});
             e.end_page_ext({});
         },
         "", 1005,
         "PDF/A-1b:2005 preflight failed: no output intent (use load_iccprofile with usage=outputintent or "
         "process_pdi copyoutputintent)"},
        {"pdfx=PDF/X-4",
         [](PdfEngine &e) {
             e.begin_page_ext(0, 0, {});
             e.end_page_ext({});
         },
         "", 1005,
         "PDF/X-4 preflight failed: no output intent (use load_iccprofile with usage=outputintent or "
         "process_pdi copyoutputintent)"},
        {"",
         [](PdfEngine &e) {
             e.begin_page_ext(0, 0, {});
             e.end_page_ext({});
         },
         "associatedfiles={0}", 2110, "end_document: associatedfiles contains the unknown asset handle 0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        PdfEngine engine;
        engine.begin_document({}, row.options);
        if (row.prepare)
            row.prepare(engine);
        const PdfException e = caught([&] { engine.end_document(row.endOptions); });
        EXPECT_EQ(e.code, row.code);
        EXPECT_EQ(e.message, QString::fromUtf8(row.message));
        EXPECT_EQ(engine.currentScope(), int(ScopeDocument));
        EXPECT_TRUE(engine.resultBuffer.isEmpty());
    }
}

// The output is checked by programs that share no code with the engine: qpdf for the structure,
// pdfinfo for version and metadata, xmllint for well-formed XML.
TEST(Document, ConformingDocumentsPassIndependentChecks)
{
    auto dir = makeTempDir();
    struct Row {
        const char *options;
        const char *version;
        // Pieces of text that the packet must contain. The DocumentID entry stops after "uuid:"
        // because the identifier itself is not known beforehand.
        QStringList xmpEntries;
    } rows[] = {
        {"pdfx=PDF/X-4",
         "1.6",
         {"<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>", "<pdf:Trapped>False</pdf:Trapped>",
          "<xmpMM:DocumentID>uuid:", "<pdf:Producer>TESK PDFEngine 12.0.0</pdf:Producer>"}},
        {"pdfa=PDF/A-1b",
         "1.4",
         {"<pdfaid:part>1</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>",
          "<pdf:Producer>TESK PDFEngine 12.0.0</pdf:Producer>"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        const QString path = dir->filePath("conforming.pdf");
        PdfEngine engine;
        ASSERT_EQ(engine.begin_document(path, row.options), 1);
        finishDocument(engine, true);

        const ToolResult check = runTool("qpdf", {"--check", path});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
        const ToolResult info = runTool("pdfinfo", {path});
        // pdfinfo pads its labels with a varying number of spaces, which " +" absorbs. The newline
        // at the end keeps a longer version number from matching.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("PDF version: +%1\n").arg(row.version))
                        .match(QString::fromUtf8(info.out))
                        .hasMatch())
            << info.out.constData();

        const ToolResult meta = runTool("pdfinfo", {"-meta", path});
        ASSERT_EQ(meta.exitCode, 0);
        // The final "-" makes xmllint read the packet from standard input, and --noout limits its
        // work to parsing.
        const ToolResult xml = runTool("xmllint", {"--noout", "-"}, meta.out);
        EXPECT_EQ(xml.exitCode, 0) << xml.err.constData();
        for (const QString &entry : row.xmpEntries)
            EXPECT_TRUE(meta.out.contains(entry.toUtf8())) << entry.toStdString();
        // The packet's dates are the Info dictionary's moment.
        const QJsonObject pdfInfo = readPdfJson(path).info();
        // Position 4 skips "u:D:", and the 14 characters taken leave out the time zone. Only date
        // and time are compared below, as the start of the packet's value.
        const QString pdfDateText = pdfInfo.value("/CreationDate").toString().mid(4, 14); // yyyyMMddHHmmss
        const QString xmpDateText =
            QDateTime::fromString(pdfDateText, "yyyyMMddHHmmss").toString("yyyy-MM-ddTHH:mm:ss");
        EXPECT_TRUE(meta.out.contains(("<xmp:CreateDate>" + xmpDateText).toUtf8())) << meta.out.constData();
    }
}

TEST(Document, MemoryDocumentsOneAfterTheOther)
{
    PdfEngine engine;
    // The first round leaves its version behind, so the second, with empty options, must also
    // start with %PDF-1.6. The conformance settings must not be carried over in the same way,
    // which the checks after the loop confirm on the second buffer.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(engine.begin_document({}, round == 0 ? "pdfx=PDF/X-4" : ""), 1);
        finishDocument(engine, round == 0);
        EXPECT_EQ(engine.currentScope(), int(ScopeObject));
        EXPECT_TRUE(engine.resultBuffer.startsWith("%PDF-1.6\n"));
        EXPECT_TRUE(engine.resultBuffer.endsWith("%%EOF\n"));
    }
    // The second document starts clean: no output intent and no PDF/X entries are carried over.
    auto dir = makeTempDir();
    const QString path = dir->filePath("second.pdf");
    writeFile(path, engine.resultBuffer);
    const PdfJson pdf = readPdfJson(path);
    EXPECT_EQ(keysOf(pdf.catalog()), QStringList({"/Pages", "/Type"}));
    EXPECT_EQ(runTool("qpdf", {"--check", path}).exitCode, 0);
}

// Builds the expected packet with buildXmpPacket and compares it byte for byte with the one in the
// file. This checks that the engine passes its settings on correctly, not the wording of the
// packet itself.
TEST(Document, MetadataStreamIsThePacketOfTheDocumentSettings)
{
    auto dir = makeTempDir();
    struct Row {
        const char *options;
        const char *pdfa;
        const char *pdfx;
        const char *pdfvt;
        const char *pdfua;
    } rows[] = {
        {"pdfx=PDF/X-4 pdfvt=PDF/VT-1", "", "PDF/X-4", "PDF/VT-1", ""},
        {"pdfa=PDF/A-2b pdfua=PDF/UA-1", "PDF/A-2b", "", "", "PDF/UA-1"},
        {"tagged", "", "", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        const QString path = dir->filePath("packet.pdf");
        PdfEngine engine;
        engine.begin_document(path, row.options);
        engine.load_iccprofile(cmykProfile, "usage=outputintent");
        engine.begin_page_ext(0, 0, QByteArray(row.options).contains("pdfua") ? "taborder=structure" : "");
        engine.end_page_ext({});
        engine.end_document({});

        const PdfJson pdf = readPdfJson(path);
        const int metadata = refNum(pdf.catalog().value("/Metadata"));
        const QJsonObject dict = pdf.dict(pdf.catalog().value("/Metadata"));
        EXPECT_EQ(dict.value("/Type").toString(), "/Metadata");
        EXPECT_EQ(dict.value("/Subtype").toString(), "/XML");
        // The packet is stored uncompressed, so that tools can find the XMP text by scanning the
        // file without decoding PDF streams.
        EXPECT_FALSE(dict.contains("/Filter"));
        const QByteArray packet = streamData(path, metadata);

        // Rebuild the packet from the settings, with the moment and identifier the file carries.
        XmpPacketInputs expected;
        expected.pdfaLevel = row.pdfa;
        expected.pdfxVersion = row.pdfx;
        expected.pdfvtVersion = row.pdfvt;
        expected.pdfuaLevel = row.pdfua;
        // No title is set in the options, so the base name of packet.pdf is expected.
        expected.documentTitle = "packet";
        const QString created =
            QRegularExpression("<xmp:CreateDate>([^<]+)<").match(QString::fromUtf8(packet)).captured(1);
        // A packet without a CreateDate gives an empty capture and an invalid date, and the
        // assertion below then stops the test with the packet printed.
        expected.documentDate = QDateTime::fromString(created, Qt::ISODate);
        ASSERT_TRUE(expected.documentDate.isValid()) << packet.constData();
        // 36 characters are 32 hexadecimal digits and 4 hyphens. The date and the identifier are
        // taken from the packet under test, so the comparison proves nothing about these two
        // values.
        const QString uuid = QRegularExpression("uuid:([0-9a-f-]{36})").match(QString::fromUtf8(packet)).captured(1);
        expected.documentId = QUuid::fromString(uuid);
        EXPECT_EQ(packet, buildXmpPacket(expected));
    }
}

TEST(Document, PostProcessingKeepsTheDocumentWhenItCannotImproveIt)
{
    // A one-page document has nothing to merge or drop, so optimizing gives nothing: the file
    // is not rewritten at all. begin_document opens a new unnamed file in the folder, which
    // gets the target's name only when the document is finished; a rewrite by post-processing
    // would create another file. Memory documents stay whole whatever post-processing does.
    auto dir = makeTempDir();
    const QString path = dir->filePath("post.pdf");
    PdfEngine engine;
    ASSERT_EQ(engine.begin_document(path, "optimize"), 1);
    struct stat before {};
    // stat has to fail here: while the document is open, its target name must not exist.
    ASSERT_NE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // The watch starts after begin_document, so what that call did in the folder is not counted.
    // Non-blocking mode matters for the read loop below: once the queue is empty, read returns -1
    // and the loop ends instead of waiting for ever.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir->path()).constData(), IN_CREATE), 0);
    finishDocument(engine);
    int newFiles = 0;
    // The bytes are read through inotify_event pointers, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            // Comparing the start of the name also counts files whose names extend the target's.
            // len is 0 for an event without a name, and then there is no name to read.
            if (event->len > 0 && QByteArray(event->name).startsWith("post.pdf"))
                ++newFiles;
            // Records differ in length: len covers the name with its padding and has to be added
            // to the fixed header to reach the next record.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(newFiles, 1);
    EXPECT_EQ(runTool("qpdf", {"--check", path}).exitCode, 0);

    // The engine that wrote the file goes on to write memory documents, which also shows that a
    // finished file document leaves nothing behind that disturbs them.
    for (const char *options : {"optimize", "linearize", "optimize linearize"}) {
        SCOPED_TRACE(options);
        engine.begin_document({}, options);
        finishDocument(engine);
        EXPECT_TRUE(engine.resultBuffer.startsWith("%PDF-1.7\n"));
        EXPECT_TRUE(engine.resultBuffer.endsWith("%%EOF\n"));
    }
}
