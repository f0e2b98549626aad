// Real PDF files of Debian packages, the variants qpdf makes of them and damaged copies: page
// counts, boxes and rotations must equal what pdfinfo reports, and the decoded content lengths
// what qpdf decodes.
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace teskpdf {
namespace {

using testing::runTool;

// A few files of different producers: pdfTeX with object streams, pdfTeX and gropdf with
// classic tables, Ghostscript's manual with images.
const char *const kRealFiles[] = {
    "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
    "/usr/share/doc/groff-base/pdf/automake.pdf.gz",
    "/usr/share/doc/bzip2/manual.pdf.gz",
    "/usr/share/doc/ghostscript/GS9_Color_Management.pdf",
};

struct PageInfo {
    double media[4] = {0, 0, 0, 0};
    double crop[4] = {0, 0, 0, 0};
    int rotate = 0;
    qint64 content = -1;
};

struct DumpInfo {
    QString version;
    int pages = -1;
    QList<PageInfo> pageList;
    QString error;
};

class RealFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The file as a plain PDF in the temporary folder (.gz files unpacked).
    QString materialise(const QString &path)
    {
        const QString name = QFileInfo(path).fileName().remove(QRegularExpression("\\.gz$"));
        const QString target = dir.filePath(name);
        QFile out(target);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        if (path.endsWith(".gz")) {
            const auto result = runTool("gzip", {"-dc", path});
            EXPECT_EQ(result.exitCode, 0);
            out.write(result.out);
        } else {
            QFile in(path);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
        return target;
    }

    QString variant(const QString &source, const QString &option, const QString &suffix)
    {
        const QString target = dir.filePath(QFileInfo(source).completeBaseName() + suffix + ".pdf");
        const auto result = runTool("qpdf", {source, option, target});
        // qpdf exits with 3 when it warns but still writes the file.
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 3) << result.err.toStdString();
        return target;
    }

    QTemporaryDir dir{testing::scratchBase()};
};

bool parseNumbers(const QStringList &words, int from, double out[4])
{
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        out[i] = words.value(from + i).toDouble(&ok);
        if (!ok)
            return false;
    }
    return true;
}

DumpInfo parseDump(const QByteArray &text)
{
    DumpInfo info;
    for (const QString &line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
        const QStringList w = line.split(' ');
        if (w.value(0) == "error")
            info.error = line;
        else if (w.value(0) == "version")
            info.version = w.value(1);
        else if (w.value(0) == "pages")
            info.pages = w.value(1).toInt();
        else if (w.value(0) == "page" && w.size() == 16) {
            PageInfo page;
            EXPECT_TRUE(parseNumbers(w, 3, page.media) && parseNumbers(w, 8, page.crop)) << line.toStdString();
            page.rotate = w.value(13).toInt();
            page.content = w.value(15).toLongLong();
            info.pageList.append(page);
        } else {
            ADD_FAILURE() << "unexpected line " << line.toStdString();
        }
    }
    return info;
}

DumpInfo dump(const QString &file, const QString &password = QString(), QByteArray *warnings = nullptr)
{
    QStringList args{"pdi-dump", file};
    if (!password.isNull())
        args.append(password);
    const auto result = runTool(TESKPROBE_PATH, args);
    if (warnings)
        *warnings = result.err;
    DumpInfo info = parseDump(result.out);
    EXPECT_EQ(result.exitCode, info.error.isEmpty() ? 0 : 1);
    return info;
}

// Writes the bytes to a file and dumps it, for the damaged copies of real files.
DumpInfo writeAndDump(const QString &file, const QByteArray &bytes, QByteArray *warnings)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << file.toStdString();
        return DumpInfo{};
    }
    out.close();
    return dump(file, QString(), warnings);
}

// What the independent tools say: pdfinfo for version, pages, boxes and rotation, qpdf for the
// decoded content of each page.
DumpInfo reference(const QString &file)
{
    DumpInfo info;
    const auto meta = runTool("pdfinfo", {file});
    EXPECT_EQ(meta.exitCode, 0) << meta.err.toStdString();
    info.pages = QRegularExpression("Pages:\\s+(\\d+)").match(meta.out).captured(1).toInt();
    info.version = QRegularExpression("PDF version:\\s+(\\S+)").match(meta.out).captured(1);
    info.pageList.resize(info.pages);
    const auto boxes = runTool("pdfinfo", {"-box", "-f", "1", "-l", QString::number(info.pages), file});
    const QRegularExpression boxLine("Page\\s+(\\d+) (MediaBox|CropBox|rot):\\s+(.*)");
    for (const QString &line : QString::fromUtf8(boxes.out).split('\n')) {
        const auto m = boxLine.match(line);
        if (!m.hasMatch())
            continue;
        PageInfo &page = info.pageList[m.captured(1).toInt() - 1];
        const QStringList w = m.captured(3).split(' ', Qt::SkipEmptyParts);
        if (m.captured(2) == "MediaBox")
            parseNumbers(w, 0, page.media);
        else if (m.captured(2) == "CropBox")
            parseNumbers(w, 0, page.crop);
        else
            page.rotate = w.value(0).toInt();
    }
    const auto json = runTool("qpdf", {"--json", "--json-stream-data=inline", "--decode-level=specialized", file});
    EXPECT_TRUE(json.exitCode == 0 || json.exitCode == 3) << json.err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(json.out).object();
    const QJsonObject objects = root.value("qpdf").toArray().at(1).toObject();
    const QJsonArray pages = root.value("pages").toArray();
    for (int i = 0; i < pages.size() && i < info.pageList.size(); ++i) {
        qint64 total = 0;
        for (const QJsonValue &ref : pages.at(i).toObject().value("contents").toArray()) {
            const QJsonObject stream = objects.value("obj:" + ref.toString()).toObject().value("stream").toObject();
            total += QByteArray::fromBase64(stream.value("data").toString().toLatin1()).size();
        }
        info.pageList[i].content = total;
    }
    return info;
}

void expectSameDump(const DumpInfo &actual, const DumpInfo &expected)
{
    ASSERT_TRUE(actual.error.isEmpty()) << actual.error.toStdString();
    EXPECT_EQ(actual.version, expected.version);
    ASSERT_EQ(actual.pages, expected.pages);
    ASSERT_EQ(actual.pageList.size(), expected.pageList.size());
    for (int i = 0; i < actual.pageList.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const PageInfo &a = actual.pageList.at(i);
        const PageInfo &e = expected.pageList.at(i);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(a.media[k], e.media[k], 0.01);
            EXPECT_NEAR(a.crop[k], e.crop[k], 0.01);
        }
        EXPECT_EQ(a.rotate, e.rotate);
        if (e.content >= 0) {
            EXPECT_EQ(a.content, e.content);
        }
    }
}

TEST_F(RealFilesTest, OriginalsAndQpdfVariantsMatchIndependentTools)
{
    int found = 0;
    for (const char *path : kRealFiles) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(QFile::exists(path)) << "missing; run scripts/setup.sh";
        ++found;
        const QString original = materialise(path);
        const QStringList files{
            original,
            variant(original, "--object-streams=disable", "-plain"),
            variant(original, "--object-streams=generate", "-objstm"),
            variant(original, "--linearize", "-linear"),
            variant(original, "--qdf", "-qdf"),
            variant(original, "--rotate=+90:1", "-rotated"),
        };
        for (const QString &file : files) {
            SCOPED_TRACE(file.toStdString());
            QByteArray warnings;
            const DumpInfo ours = dump(file, QString(), &warnings);
            expectSameDump(ours, reference(file));
            EXPECT_FALSE(warnings.contains("TeskPDF")) << warnings.toStdString();
        }
    }
    EXPECT_EQ(found, int(std::size(kRealFiles)));
}

// Damaged copies of a file with a classic table and of one with cross-reference and object
// streams: each gives the pages of the undamaged file, with or without the repair warning.
TEST_F(RealFilesTest, DamagedCopies)
{
    for (const char *path : {kRealFiles[1], kRealFiles[2]}) {
        SCOPED_TRACE(path);
        const QString original = materialise(path);
        QFile in(original);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const DumpInfo expected = dump(original);
        ASSERT_TRUE(expected.error.isEmpty());

        const qint64 startxref = bytes.lastIndexOf("startxref");
        const qint64 xrefOffset = bytes.mid(startxref + 9, 30).trimmed().split('\n').value(0).toLongLong();
        QByteArray shifted = bytes;
        {
            // 100 bytes after the header line: every object moves, the startxref value follows
            // the table so the table is read but its offsets are wrong.
            const qint64 lineEnd = shifted.indexOf('\n') + 1;
            shifted.insert(lineEnd, "%" + QByteArray(98, 'x') + "\n");
            const qint64 sx = shifted.lastIndexOf("startxref");
            const qint64 numberAt = shifted.indexOf(QByteArray::number(xrefOffset), sx);
            shifted.replace(numberAt, QByteArray::number(xrefOffset).size(), QByteArray::number(xrefOffset + 100));
        }
        struct Case {
            const char *what;
            QByteArray bytes;
            bool repaired; // opens through repair, with its warning
        };
        const Case cases[] = {
            {"junk after %%EOF within the last 3072 bytes", bytes + QByteArray(2000, 'J'), false},
            {"junk after %%EOF beyond 3072 bytes", bytes + QByteArray(3100, 'J'), true},
            {"cut off in the cross-reference data", bytes.left(xrefOffset + (bytes.size() - xrefOffset) / 2), true},
            {"shifted offsets", shifted, true},
            {"header at byte 1024", QByteArray(1024, ' ') + bytes, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const QString file = dir.filePath("damaged.pdf");
            QByteArray warnings;
            const DumpInfo ours = writeAndDump(file, c.bytes, &warnings);
            EXPECT_EQ(warnings.contains("has a damaged cross-reference table; rebuilt from"), c.repaired)
                << warnings.toStdString();
            ASSERT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
            ASSERT_EQ(ours.pages, expected.pages);
            for (int i = 0; i < ours.pageList.size(); ++i)
                EXPECT_EQ(ours.pageList.at(i).content, expected.pageList.at(i).content) << i + 1;
        }

        const QString late = dir.filePath("late.pdf");
        QFile out(late);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray(1025, ' ') + bytes);
        out.close();
        EXPECT_EQ(dump(late).error, QStringLiteral("error 6000 File '%1' is not a PDF document").arg(late));
    }
}

// Linearized copies (classic tables, and cross-reference and object streams) damaged in the
// middle, where the first-page section stays readable but the main one does not: 2,000 bytes
// cut out or put in, or the first-page trailer's Prev off by one. The pages come back as
// pdfinfo recovers them; a page whose object was cut away is reported, never dropped silently.
TEST_F(RealFilesTest, DamagedLinearizedCopiesKeepTheirPages)
{
    for (const char *path : kRealFiles) {
        const QString original = materialise(path);
        for (const QString &layout :
             {QStringLiteral("--object-streams=disable"), QStringLiteral("--object-streams=generate")}) {
            SCOPED_TRACE((QString::fromLatin1(path) + " " + layout).toStdString());
            const QString linear = dir.filePath("linear.pdf");
            const auto made = runTool("qpdf", {"--linearize", layout, original, linear});
            ASSERT_TRUE(made.exitCode == 0 || made.exitCode == 3) << made.err.toStdString();
            QFile in(linear);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            const QByteArray bytes = in.readAll();
            const qint64 middle = bytes.size() / 2;
            struct Case {
                const char *what;
                QByteArray bytes;
            };
            QList<Case> cases{
                {"2000 bytes cut in the middle", bytes.left(middle) + bytes.mid(middle + 2000)},
                {"2000 bytes put in the middle", bytes.left(middle) + QByteArray(2000, 'x') + bytes.mid(middle)},
            };
            const QRegularExpressionMatch prev = QRegularExpression("/Prev (\\d+)").match(QString::fromLatin1(bytes));
            ASSERT_TRUE(prev.hasMatch());
            const QByteArray moved = QByteArray::number(prev.captured(1).toLongLong() + 1);
            if (moved.size() == prev.capturedLength(1)) {
                QByteArray offByOne = bytes;
                offByOne.replace(prev.capturedStart(1), moved.size(), moved);
                cases.append({"main section's offset off by one", offByOne});
            }
            for (const Case &c : cases) {
                SCOPED_TRACE(c.what);
                const QString file = dir.filePath("damaged.pdf");
                QByteArray warnings;
                const DumpInfo ours = writeAndDump(file, c.bytes, &warnings);
                ASSERT_TRUE(ours.error.isEmpty()) << ours.error.toStdString();
                const auto peer = runTool("pdfinfo", {file});
                const int recovered =
                    QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(peer.out)).captured(1).toInt();
                ASSERT_GT(recovered, 1);
                if (ours.pages < recovered) {
                    // Only a page whose object lay in the cut bytes may be missing, and it is said.
                    EXPECT_GE(ours.pages, recovered - 2);
                    EXPECT_TRUE(warnings.contains(QStringLiteral("is damaged; %1 of its %2 pages could be read")
                                                      .arg(ours.pages)
                                                      .arg(recovered)
                                                      .toUtf8()))
                        << warnings.toStdString();
                } else {
                    EXPECT_EQ(ours.pages, recovered);
                }
            }
        }
    }
}

// A Prev loop between an update and the table it extends opens without repair.
TEST_F(RealFilesTest, PrevLoopOpensWithoutWarning)
{
    const QString plain = variant(materialise(kRealFiles[1]), "--object-streams=disable", "-plain");
    QFile in(plain);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const DumpInfo expected = dump(plain);

    // The update lists the catalog again at its old place; its trailer points back at the old
    // table, and the old trailer's ID gives way to a Prev pointing at the update.
    const qint64 oldXref = bytes.lastIndexOf("\nxref\n") + 1;
    const QRegularExpression rootRef("/Root (\\d+) 0 R");
    const QString rootNum = rootRef.match(QString::fromLatin1(bytes.mid(oldXref))).captured(1);
    const qint64 rootAt = bytes.indexOf("\n" + rootNum.toLatin1() + " 0 obj") + 1;
    const qint64 newXref = bytes.size();
    bytes += "xref\n" + rootNum.toLatin1() + " 1\n" + QByteArray::number(rootAt).rightJustified(10, '0')
             + " 00000 n \ntrailer\n<< /Root " + rootNum.toLatin1() + " 0 R /Size 9999 /Prev "
             + QByteArray::number(oldXref) + " >>\nstartxref\n" + QByteArray::number(newXref) + "\n%%EOF\n";
    const qint64 idAt = bytes.indexOf("/ID [", oldXref);
    ASSERT_GT(idAt, 0);
    const qint64 idEnd = bytes.indexOf("]", idAt) + 1;
    bytes.replace(idAt, idEnd - idAt, ("/Prev " + QByteArray::number(newXref)).leftJustified(idEnd - idAt, ' '));
    const QString looped = dir.filePath("looped.pdf");
    QFile out(looped);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    QByteArray warnings;
    const DumpInfo ours = dump(looped, QString(), &warnings);
    EXPECT_TRUE(warnings.isEmpty() || !warnings.contains("TeskPDF")) << warnings.toStdString();
    expectSameDump(ours, expected);
}

} // namespace
} // namespace teskpdf
