#include "engine/cos/pdf_output.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/tool_run.h"
#include "tests/support/zlib_bytes.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

using namespace teskpdf;

namespace {

using testsupport::ToolResult;

// qpdf and our probe report on either channel; the checks read both together.
ToolResult runTool(const QString &program, const QStringList &args)
{
    return testsupport::runTool(program, args, {}, testsupport::Channels::MergeOutput);
}

QString tempRoot()
{
    const QString root = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(root);
    return root + "/cos-XXXXXX";
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// qpdf exits 0 only when it found neither errors nor warnings.
void expectQpdfClean(const QString &path)
{
    const ToolResult check = runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();
    EXPECT_FALSE(check.out.contains("WARNING")) << check.out.constData();
    EXPECT_TRUE(check.out.contains("No syntax or stream encoding errors")) << check.out.constData();
}

// Checks the cross-reference table against the bytes: one subsection of Size entries of 20
// bytes each; in-use entries point at "N 0 obj", free ones are "0000000000 65535 f \n".
// Returns the set of free object numbers (object 0 excluded).
QList<int> checkXref(const QByteArray &pdf)
{
    QList<int> freeNums;
    const qsizetype sx = pdf.lastIndexOf("startxref\n");
    EXPECT_GE(sx, 0);
    const qint64 xrefAt = pdf.mid(sx + 10, pdf.indexOf('\n', sx + 10) - sx - 10).toLongLong();
    EXPECT_TRUE(pdf.mid(xrefAt).startsWith("xref\n0 ")) << pdf.mid(xrefAt, 20).constData();
    const qsizetype lineEnd = pdf.indexOf('\n', xrefAt + 7);
    const int n = pdf.mid(xrefAt + 7, lineEnd - xrefAt - 7).toInt();
    const qsizetype entries = lineEnd + 1;
    EXPECT_EQ(pdf.mid(entries, 20), "0000000000 65535 f \n");
    for (int i = 1; i < n; ++i) {
        const QByteArray entry = pdf.mid(entries + 20 * i, 20);
        if (entry == "0000000000 65535 f \n") {
            freeNums.append(i);
            continue;
        }
        EXPECT_TRUE(entry.endsWith(" 00000 n \n")) << entry.constData();
        const qint64 offset = entry.left(10).toLongLong();
        EXPECT_TRUE(pdf.mid(offset).startsWith(QByteArray::number(i) + " 0 obj\n")) << "object " << i;
    }
    EXPECT_TRUE(pdf.mid(entries + 20 * n).startsWith("trailer\n<<"));
    EXPECT_TRUE(pdf.contains("/Size " + QByteArray::number(n) + "\n"));
    EXPECT_TRUE(pdf.endsWith("\n%%EOF\n"));
    return freeNums;
}

QByteArray trailerOf(const QByteArray &pdf)
{
    const qsizetype at = pdf.lastIndexOf("trailer\n");
    return pdf.mid(at + 8, pdf.indexOf("\nstartxref", at) - at - 8);
}

QByteArray inflate(const QByteArray &data, qsizetype expectedSize)
{
    QByteArray out(expectedSize, Qt::Uninitialized);
    uLongf size = uLongf(expectedSize);
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                   uLong(data.size()))
        != Z_OK)
        return "inflate failed";
    out.truncate(qsizetype(size));
    return out;
}

// Bytes that deflating does not shorten, the same for the same seed.
QByteArray noiseBytes(qsizetype size, quint32 seed)
{
    QByteArray noise(size, Qt::Uninitialized);
    for (char &byte : noise) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    return noise;
}

template <typename Fn>
void expectPdfError(Fn fn, int code, const QString &message)
{
    try {
        fn();
        ADD_FAILURE() << "no exception, expected " << code;
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, message);
    }
}

TEST(PdfOutput, SampleFromFileAndMemoryPassesQpdfAndRendersTheLine)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    for (const QStringList &args : {QStringList{"write-sample"}, QStringList{"write-sample", "--memory"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const QString pdf = dir.filePath(args.size() == 1 ? "file.pdf" : "memory.pdf");
        const ToolResult probe = runTool(TESKPROBE_PATH, args + QStringList{pdf});
        ASSERT_EQ(probe.exitCode, 0) << probe.out.constData();
        const QByteArray bytes = readFile(pdf);
        ASSERT_TRUE(bytes.startsWith("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"));
        EXPECT_TRUE(checkXref(bytes).isEmpty());
        expectQpdfClean(pdf);

        const QString prefix = dir.filePath("page");
        const ToolResult render = runTool("pdftoppm", {"-r", "72", "-gray", "-singlefile", pdf, prefix});
        ASSERT_EQ(render.exitCode, 0) << render.out.constData();
        const QImage page(prefix + ".pgm");
        ASSERT_EQ(page.size(), QSize(200, 200));
        EXPECT_LT(qGray(page.pixel(100, 100)), 64) << "the line runs through the middle";
        EXPECT_LT(qGray(page.pixel(40, 160)), 64) << "near its lower end (y up in PDF)";
        EXPECT_GT(qGray(page.pixel(40, 40)), 192) << "off the line";
        EXPECT_GT(qGray(page.pixel(160, 160)), 192) << "off the line";
        QFile::remove(prefix + ".pgm");
    }
    // The two targets give the same bytes apart from the time-dependent ID.
    QByteArray fromFile = readFile(dir.filePath("file.pdf"));
    QByteArray fromMemory = readFile(dir.filePath("memory.pdf"));
    const auto dropId = [](QByteArray &pdf) {
        const qsizetype at = pdf.indexOf("/ID [");
        pdf.remove(at, pdf.indexOf(']', at) - at);
    };
    dropId(fromFile);
    dropId(fromMemory);
    EXPECT_EQ(fromFile, fromMemory);
}

TEST(PdfOutput, HeaderNumbersAndOffsets)
{
    struct Case {
        QByteArray version;
        qint64 firstOffset;
    };
    for (const Case &c : {Case{"1.7", 15}, Case{"1.4", 15}, Case{"2.0", 15}, Case{"1.10", 16}}) {
        SCOPED_TRACE(c.version.constData());
        PdfOutput out;
        out.openMemory();
        out.setVersion(c.version); // still honoured: the header is written with the first object
        const int reserved = out.newObjNum();
        EXPECT_EQ(reserved, 1);
        EXPECT_EQ(out.writeObj(CosObj(1)), 2);
        EXPECT_EQ(out.writeObj(CosObj(2)), 3);
        EXPECT_EQ(out.writeObj(CosObj(QByteArray("r")), reserved), reserved);
        EXPECT_EQ(out.offset(2), c.firstOffset);
        EXPECT_EQ(out.objectCount(), 4);
        out.writeXrefTrailer(reserved);
        EXPECT_TRUE(out.isFinished());
        const QByteArray pdf = out.takeBuffer();
        EXPECT_EQ(out.byteCount(), pdf.size());
        EXPECT_TRUE(out.takeBuffer().isEmpty());
        EXPECT_TRUE(pdf.startsWith("%PDF-" + c.version + "\n%\xE2\xE3\xCF\xD3\n2 0 obj\n1\nendobj\n"));
        EXPECT_TRUE(pdf.contains("\n1 0 obj\n(r)\nendobj\n"));
        EXPECT_TRUE(checkXref(pdf).isEmpty());
    }

    // A second open starts afresh: header again, numbering from 1.
    PdfOutput out;
    out.openMemory();
    out.writeObj(CosObj(1));
    out.writeObj(CosObj(2));
    out.openMemory();
    EXPECT_EQ(out.objectCount(), 1);
    EXPECT_EQ(out.byteCount(), 0);
    EXPECT_EQ(out.writeObj(CosObj(3)), 1);
    EXPECT_TRUE(out.takeBuffer().startsWith("%PDF-1.7\n"));
}

TEST(PdfOutput, XrefEntryFormat)
{
    PdfOutput out;
    out.openMemory();
    out.writeRaw(QByteArray(1234 - 15, ' ')); // header comes with the first object only
    EXPECT_EQ(out.byteCount(), 1219);
    const int num = out.writeObj(CosObj()); // header (15 bytes) then the object at 1234
    EXPECT_EQ(out.offset(num), 1234);
    out.writeXrefTrailer(num);
    const QByteArray pdf = out.takeBuffer();
    EXPECT_TRUE(pdf.contains("xref\n0 2\n0000000000 65535 f \n0000001234 00000 n \ntrailer\n"));
}

TEST(PdfOutput, StreamCompressionAndFilters)
{
    const QByteArray zeros(10000, '\0');
    const QByteArray zerosFlate = flateCompress(zeros);
    ASSERT_LT(zerosFlate.size(), 100);
    struct Case {
        const char *what;
        CosDict dict;
        QByteArray data;
        bool compress;
        int level;
        QByteArray dictText; // expected serialised dictionary
        QByteArray written;  // expected stream bytes
    };
    const QByteArray zl = QByteArray::number(zerosFlate.size());
    const Case cases[] = {
        {"10000 zeros shrink", {}, zeros, true, 6, "<</Filter /FlateDecode\n/Length " + zl + "\n>>", zerosFlate},
        {"3 bytes do not shrink", {}, "aaa", true, 6, "<</Length 3\n>>", "aaa"},
        {"compress flag off", {}, zeros, false, 6, "<</Length 10000\n>>", zeros},
        {"compression level 0", {}, zeros, true, 0, "<</Length 10000\n>>", zeros},
        {"empty data", {}, "", true, 6, "<</Length 0\n>>", ""},
        {"existing name filter",
         {{"Filter", CosObj::fromName("DCTDecode")}},
         zeros,
         true,
         6,
         "<</Filter [/FlateDecode /DCTDecode]\n/Length " + zl + "\n>>",
         zerosFlate},
        {"existing array filter",
         {{"Filter", CosObj(CosArray{CosObj::fromName("A"), CosObj::fromName("B")})}},
         zeros,
         true,
         6,
         "<</Filter [/FlateDecode /A /B]\n/Length " + zl + "\n>>",
         zerosFlate},
        {"decode parameters stay aligned",
         {{"Filter", CosObj::fromName("LZWDecode")}, {"DecodeParms", CosObj(CosDict{{"EarlyChange", CosObj(0)}})}},
         zeros,
         true,
         6,
         "<</DecodeParms [null <</EarlyChange 0\n>>]\n/Filter [/FlateDecode /LZWDecode]\n/Length " + zl + "\n>>",
         zerosFlate},
        {"unshrunk stream keeps its filter untouched",
         {{"Filter", CosObj::fromName("DCTDecode")}, {"Length", CosObj(99)}},
         "xyz",
         true,
         6,
         "<</Filter /DCTDecode\n/Length 3\n>>",
         "xyz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PdfOutput out;
        out.setCompressionLevel(c.level);
        out.openMemory();
        const int num = out.writeStreamObj(c.dict, c.data, c.compress);
        const QByteArray trailing = c.written.isEmpty() ? "endstream\nendobj\n" : "\nendstream\nendobj\n";
        const QByteArray expected = QByteArray::number(num) + " 0 obj\n" + c.dictText + "\nstream\n" + c.written
                                    + trailing;
        const QByteArray pdf = out.takeBuffer();
        EXPECT_EQ(pdf.mid(15), expected);
        EXPECT_EQ(out.byteCount(), pdf.size());
    }
    // The compressed form is the data's zlib stream.
    EXPECT_EQ(inflate(zerosFlate, zeros.size()), zeros);
}

TEST(PdfOutput, FlateCompressIsTheZlibStreamAtLevel6)
{
    const QByteArray samples[] = {"", "a", QByteArray(5000, 'x'), "0 G 10 w 20 20 m 180 180 l S\n"};
    for (const QByteArray &data : samples) {
        const QByteArray packed = flateCompress(data);
        EXPECT_EQ(packed, qCompress(data, 6).mid(4)) << data.size();
        if (!data.isEmpty()) {
            EXPECT_EQ(inflate(packed, data.size() + 1), data);
        }
    }
}

// A thread's deflate state serves one stream after another: whatever came before (a long
// stream, another level), each stream is the one a new zlib state makes at its level.
TEST(PdfOutput, FlateCompressKeepsNothingFromTheStreamBefore)
{
    const QByteArray noise = noiseBytes(300000, 11);
    const QByteArray content = QByteArray("0 0 m 100 100 l S 12.5 0.25 23 3 re f\n").repeated(300);
    const auto fresh = [](const QByteArray &data, int level) {
        const QByteArray out = testsupport::zlibCompress(data, level);
        return out.isEmpty() ? QByteArray("compress2 failed") : out;
    };
    ASSERT_NE(fresh(content, 1), fresh(content, 9)) << "the rows below could not tell the levels apart";
    struct Row {
        const char *what;
        QByteArray data;
        int level;
    };
    const Row rows[] = {
        {"long noise and text", noise + content, 6},
        {"short text after it", content.left(90), 6},
        {"one byte", "q", 6},
        {"text at level 1", content, 1},
        {"again at level 1", content + "Q\n", 1},
        {"text at level 9", content, 9},
        {"zeros at the default level", QByteArray(70000, '\0'), 6},
        {"noise alone", noise.left(1000), 6},
        {"text again", content, 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray packed = flateCompress(row.data, row.level);
        EXPECT_EQ(packed, fresh(row.data, row.level));
        EXPECT_EQ(inflate(packed, row.data.size() + 1), row.data);
    }
}

// The fast deflate makes zlib streams of the data, whatever came before on the thread, no
// larger than zlib's on page contents; empty stays empty.
TEST(PdfOutput, FlateCompressFastIsAZlibStreamOfTheData)
{
    const QByteArray noise = noiseBytes(300000, 5);
    const QByteArray content = QByteArray("0 0 m 100 100 l S 12.5 0.25 23 3 re f\n").repeated(3000);
    EXPECT_TRUE(flateCompressFast({}).isEmpty());
    struct Row {
        const char *what;
        QByteArray data;
        int level;
        bool content; // page content: no larger than zlib's at the level
    };
    const Row rows[] = {
        {"long noise", noise, 6, false},
        {"content at the default level", content, 6, true},
        {"one byte", "q", 6, false},
        {"content at level 1", content, 1, true},
        {"content at level 9", content, 9, true},
        {"zeros at level 7", QByteArray(70000, '\0'), 7, false},
        {"levels out of range are clamped", content.left(5000), 0, false},
        {"above the range", content.left(5000), 12, false},
    };
    QList<QByteArray> first;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            const QByteArray packed = flateCompressFast(row.data, row.level);
            EXPECT_EQ(inflate(packed, row.data.size() + 1), row.data);
            if (row.content) {
                EXPECT_LE(packed.size(), flateCompress(row.data, row.level).size());
            }
            // The second pass, after other streams and levels, makes the same bytes.
            if (pass == 0)
                first.append(packed);
            else
                EXPECT_EQ(packed, first.at(&row - rows));
        }
    }
}

TEST(PdfOutput, Trailer)
{
    struct Case {
        int info;
        int encrypt;
        QByteArray fileId;
        QByteArray keys; // keys in written order
    };
    const Case cases[] = {
        {0, 0, {}, "ID Root Size"},
        {2, 0, {}, "ID Info Root Size"},
        {2, 3, "0123456789abcdef", "Encrypt ID Info Root Size"},
    };
    for (const Case &c : cases) {
        PdfOutput out;
        out.setFileId(c.fileId);
        out.openMemory();
        const int root = out.writeObj(CosObj(CosDict{}));
        out.newObjNum();
        out.newObjNum();
        out.writeXrefTrailer(root, c.info, c.encrypt);
        const QByteArray trailer = trailerOf(out.takeBuffer());
        QByteArrayList keys;
        for (const QByteArray &line : trailer.split('\n'))
            if (line.startsWith('/') || line.startsWith("<</"))
                keys.append(line.mid(line.indexOf('/') + 1, line.indexOf(' ') - line.indexOf('/') - 1));
        EXPECT_EQ(keys.join(' '), c.keys) << trailer.constData();
        EXPECT_TRUE(trailer.contains("/Root 1 0 R\n"));
        EXPECT_EQ(trailer.contains("/Info 2 0 R\n"), c.info != 0);
        EXPECT_EQ(trailer.contains("/Encrypt 3 0 R\n"), c.encrypt != 0);
        if (!c.fileId.isEmpty()) {
            const QByteArray hex = c.fileId.toHex().toUpper();
            EXPECT_TRUE(trailer.contains("/ID [<" + hex + "> <" + hex + ">]\n"));
        }
    }

    // Without a file identifier the ID is an MD5 digest that depends on the moment of writing.
    QByteArrayList ids;
    for (int i = 0; i < 2; ++i) {
        PdfOutput out;
        out.openMemory();
        out.writeXrefTrailer(out.writeObj(CosObj()));
        const QByteArray trailer = trailerOf(out.takeBuffer());
        const qsizetype at = trailer.indexOf("/ID [<") + 6;
        ids.append(trailer.mid(at, 32));
        EXPECT_EQ(trailer.mid(at + 32, 4), "> <" + trailer.mid(at, 1));
        QThread::msleep(20);
    }
    EXPECT_EQ(ids[0].size(), 32);
    EXPECT_NE(ids[0], ids[1]);
}

TEST(PdfOutput, ReservedButUnwrittenNumbersAreFreeEntries)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("reserved.pdf");
    {
        PdfOutput out;
        ASSERT_TRUE(out.openFile(path));
        const int catalog = out.newObjNum();
        const int pages = out.newObjNum();
        const int never = out.newObjNum();
        const int page = out.writeObj(CosObj(CosDict{{"Type", CosObj::fromName("Page")},
                                                     {"Parent", CosObj::makeRef(pages)},
                                                     {"MediaBox", rectObj(0, 0, 100, 100)}}));
        out.writeObj(CosObj(CosDict{{"Type", CosObj::fromName("Pages")},
                                    {"Kids", CosObj(CosArray{CosObj::makeRef(page)})},
                                    {"Count", CosObj(1)}}),
                     pages);
        out.newObjNum(); // a second unwritten number, after the page
        out.writeObj(CosObj(CosDict{{"Type", CosObj::fromName("Catalog")}, {"Pages", CosObj::makeRef(pages)}}),
                     catalog);
        EXPECT_EQ(out.offset(never), -1);
        out.writeXrefTrailer(catalog);
    }
    const QByteArray pdf = readFile(path);
    EXPECT_EQ(checkXref(pdf), QList<int>({3, 5}));
    EXPECT_TRUE(trailerOf(pdf).contains("/Size 6\n"));
    expectQpdfClean(path);
}

TEST(PdfOutput, UnfinishedFileIsRemovedFinishedFileStays)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.pdf");
    const QString b = dir.filePath("b.pdf");
    const QString c = dir.filePath("c.pdf");

    // Destroyed after some objects: gone.
    {
        PdfOutput out;
        ASSERT_TRUE(out.openFile(a));
        out.writeObj(CosObj(1));
        out.writeStreamObj({}, QByteArray(100000, 'z'), true);
        // A new file has no name until it is finished.
        EXPECT_FALSE(QFile::exists(a));
    }
    EXPECT_FALSE(QFile::exists(a));

    // An unfinished file is removed when the writer opens the next output.
    {
        PdfOutput out;
        ASSERT_TRUE(out.openFile(a));
        out.writeObj(CosObj(1));
        ASSERT_TRUE(out.openFile(b));
        EXPECT_FALSE(QFile::exists(a));
        out.writeXrefTrailer(out.writeObj(CosObj(CosDict{})));
        // Opening memory after a finished file leaves that file alone.
        out.openMemory();
        out.abort();
        EXPECT_EQ(out.target(), PdfOutput::MemoryTarget);
    }
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_TRUE(readFile(b).endsWith("%%EOF\n"));

    // abort() of an unfinished file closes the target; further writes fail cleanly.
    {
        PdfOutput out;
        ASSERT_TRUE(out.openFile(c));
        out.writeObj(CosObj(1));
        out.abort();
        EXPECT_FALSE(QFile::exists(c));
        EXPECT_EQ(out.target(), PdfOutput::NoTarget);
        expectPdfError([&] { out.writeObj(CosObj(2)); }, 1004, "No output target open");
    }

    // A file that cannot be created: false, no target.
    {
        PdfOutput out;
        out.openMemory();
        EXPECT_FALSE(out.openFile(dir.filePath("missing/dir/x.pdf")));
        EXPECT_EQ(out.target(), PdfOutput::NoTarget);
    }
}

TEST(PdfOutput, Errors)
{
    PdfOutput closed;
    expectPdfError([&] { closed.writeObj(CosObj(1)); }, 1004, "No output target open");
    expectPdfError([&] { closed.writeStreamObj({}, "x", true); }, 1004, "No output target open");
    expectPdfError([&] { closed.writeRaw("x"); }, 1004, "No output target open");
    expectPdfError([&] { closed.writeXrefTrailer(1); }, 1004, "No output target open");
    EXPECT_EQ(closed.objectCount(), 1); // nothing reserved by the failed writes

    PdfOutput out;
    out.openMemory();
    expectPdfError([&] { out.writeObj(CosObj(1), 5); }, 1003, "Invalid object number 5");
    expectPdfError([&] { out.writeObj(CosObj(1), -1); }, 1003, "Invalid object number -1");
    out.newObjNum();
    EXPECT_EQ(out.writeObj(CosObj(1), 1), 1);
}

// Streams deflated aside, one or several at once: whatever is written around them, in whatever
// order, the bytes are those of the plain writer.
TEST(PdfOutput, DeflatedAsideWritesTheSameBytes)
{
    const QByteArray noise = noiseBytes(5000, 7);
    const QByteArray content = QByteArray("0 0 m 100 100 l S\n").repeated(500);
    const auto script = [&](PdfOutput &out, int inFlight) {
        const int first = out.writeContentStreamObj(content); // before the header is out
        const int reserved = out.newObjNum();
        const int image = out.writeStreamObj({{"Subtype", CosObj::fromName("Image")}}, content, true);
        // Deflated aside into a reserved number, FlateDecode put in front of its own filter.
        const int coded = out.newObjNum();
        out.writeStreamObj({{"Filter", CosObj::fromName("ASCIIHexDecode")}, {"DecodeParms", CosObj(CosDict{})}},
                           content.toHex(), true, coded);
        out.writeRaw("% a comment\n");
        const int second = out.writeContentStreamObj(content + "Q\n"); // waits for the first
        const int empty = out.writeContentStreamObj({});
        const int third = out.writeContentStreamObj(noise); // not shortened: no filter
        out.writeObj(CosObj(CosArray{CosObj::makeRef(first), CosObj::makeRef(second), CosObj::makeRef(empty),
                                     CosObj::makeRef(third), CosObj::makeRef(image), CosObj::makeRef(coded)}),
                     reserved);
        const int fourth = out.writeContentStreamObj(content);
        // A run of pages, each a different length, with a small object between some of them;
        // no more than inFlight of them wait to be written.
        CosArray pages{CosObj::makeRef(reserved), CosObj::makeRef(fourth)};
        QList<int> numbers;
        for (int page = 0; page < 9; ++page) {
            numbers.append(out.writeContentStreamObj(content.left(100 + page * 900)));
            pages.append(CosObj::makeRef(numbers.last()));
            if (page >= inFlight) {
                EXPECT_GE(out.offset(numbers.at(page - inFlight)), 0) << "page " << page - inFlight << " still waits";
            }
            if (page % 3 == 0)
                out.writeObj(CosObj(page));
        }
        out.writeXrefTrailer(out.writeObj(CosObj(pages)));
    };
    for (const auto &[contentLevel, fast] : {std::pair{-1, false}, {1, false}, {9, false}, {-1, true}, {1, true}}) {
        SCOPED_TRACE(contentLevel);
        SCOPED_TRACE(fast ? "fast deflate" : "zlib");
        QByteArray plain;
        // 0: the plain writer; otherwise that many deflates at once.
        for (const int inFlight : {0, 1, 2, 4}) {
            SCOPED_TRACE(inFlight);
            PdfOutput out;
            out.setFileId("0123456789abcdef");
            out.setContentCompressionLevel(contentLevel);
            out.setFastDeflate(fast);
            out.setDeflatedAside(inFlight > 0);
            out.setDeflatesInFlight(inFlight);
            out.openMemory();
            script(out, inFlight);
            EXPECT_TRUE(out.isFinished());
            const QByteArray written = out.takeBuffer();
            EXPECT_EQ(out.byteCount(), written.size());
            if (inFlight == 0) {
                plain = written;
            } else {
                EXPECT_EQ(written, plain);
            }
            EXPECT_TRUE(checkXref(written).isEmpty());
        }
    }
}

// The deflates at once follow the cores the process may run on, not the machine's: one less
// than their number, at least one, at most kMaxDeflatesInFlight.
TEST(PdfOutput, DeflatesInFlightFollowTheCoresTheProcessMayUse)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cores.push_back(cpu);
    }
    for (const std::size_t count : {std::size_t(1), std::size_t(3), std::size_t(8)}) {
        if (count > cores.size())
            continue;
        SCOPED_TRACE(count);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(cores[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(PdfOutput::defaultDeflatesInFlight(), std::clamp(int(count) - 1, 1, PdfOutput::kMaxDeflatesInFlight));
        EXPECT_EQ(PdfOutput().deflatesInFlight(), PdfOutput::defaultDeflatesInFlight());
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

// Large streams deflated aside do not pile up: the bytes in flight are bounded, whatever the
// number of deflates allowed at once.
TEST(PdfOutput, DeflatedAsideBoundsTheBytesInFlight)
{
    const QByteArray big(PdfOutput::kMaxBytesInFlight * 5 / 8, 'a');
    PdfOutput out;
    out.setDeflatedAside(true);
    out.setDeflatesInFlight(4);
    out.openMemory();
    const int first = out.writeStreamObj({}, big, true);
    EXPECT_LT(out.offset(first), 0) << "the first stream alone waits for its deflate";
    const int second = out.writeStreamObj({}, big, true);
    EXPECT_GE(out.offset(first), 0) << "the first stream still waits beside the second";
    out.writeXrefTrailer(out.writeObj(CosObj(CosArray{CosObj::makeRef(first), CosObj::makeRef(second)})));
    EXPECT_TRUE(checkXref(out.takeBuffer()).isEmpty());
}

// An output given up while its streams are still being deflated drops them; the writer then
// writes the next output as the plain writer does, and ends without waiting for the dropped ones.
TEST(PdfOutput, DeflatedAsideAbortedOutputLeavesTheWriterUsable)
{
    const QByteArray content = QByteArray("0 0 m 100 100 l S\n").repeated(20000);
    const auto next = [&](PdfOutput &out) {
        out.openMemory();
        const int first = out.writeContentStreamObj(content);
        const int second = out.writeContentStreamObj(content.left(5000));
        out.writeXrefTrailer(out.writeObj(CosObj(CosArray{CosObj::makeRef(first), CosObj::makeRef(second)})));
        return out.takeBuffer();
    };
    PdfOutput plain;
    plain.setFileId("0123456789abcdef");
    const QByteArray expected = next(plain);

    PdfOutput out;
    out.setFileId("0123456789abcdef");
    out.setDeflatedAside(true);
    out.setDeflatesInFlight(2);
    out.openMemory();
    for (int page = 0; page < 6; ++page)
        out.writeContentStreamObj(content + QByteArray::number(page));
    // The last two are still being deflated, or wait for it: the next output's streams may
    // queue behind them.
    out.abort();
    EXPECT_EQ(next(out), expected);
    out.setDeflatesInFlight(3);
    EXPECT_EQ(next(out), expected);

    // Ended with deflates under way and waiting.
    {
        PdfOutput ended;
        ended.setDeflatedAside(true);
        ended.setDeflatesInFlight(1);
        ended.openMemory();
        ended.writeContentStreamObj(content);
        ended.setDeflatesInFlight(4);
        for (int page = 0; page < 3; ++page)
            ended.writeContentStreamObj(content);
    }
}

// A file that stops growing (file size limit) must fail the write, not finish a broken PDF.
TEST(PdfOutput, ShortWriteToFileFails)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const testsupport::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.isSet());

    struct Case {
        const char *what;
        qsizetype streamSize; // large writes bypass the file buffer and fail at once
        int aside;            // content streams deflated aside, this many at once: the failure comes later
    };
    for (const Case &c : {Case{"large stream", 100000, 0}, Case{"buffered small object", 3000, 0},
                          Case{"large content stream deflated aside", 100000, 1},
                          Case{"large content streams deflated aside, several at once", 100000, 3}}) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("limited.pdf");
        {
            PdfOutput out;
            out.setDeflatedAside(c.aside > 0);
            out.setDeflatesInFlight(c.aside);
            ASSERT_TRUE(out.openFile(path));
            const QString message = QStringLiteral("Couldn't write to output file '%1': File too large").arg(path);
            try {
                const QByteArray data = noiseBytes(c.streamSize, 1);
                const int root = c.aside ? out.writeContentStreamObj(data) : out.writeStreamObj({}, data, false);
                // More pages than deflates at once: the writer waits for the first one's write.
                for (int more = 1; more < c.aside * 2; ++more)
                    out.writeContentStreamObj(data);
                out.writeObj(CosObj(QByteArray(2000, 'p')));
                out.writeXrefTrailer(root);
                ADD_FAILURE() << "no exception";
            } catch (const PdfException &e) {
                EXPECT_EQ(e.code, 3000);
                EXPECT_EQ(e.message, message);
            }
            EXPECT_FALSE(out.isFinished());
        }
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
