// Real PDF files of Debian packages and the variants qpdf makes of them (rotated pages, object
// streams, moved and cropped page boxes, encryption) copied page by page with
// `teskprobe pdf2pdf`: the output passes qpdf's check, renders like the input (annotations
// aside, which are not taken over), and writes every shared font and image once.
#include "pdf_test_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// pdfTeX with object streams, pdfTeX and groff with classic tables, Ghostscript with images.
const char *const kRealFiles[] = {
    "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
    "/usr/share/doc/groff-base/pdf/automake.pdf.gz",
    "/usr/share/doc/bzip2/manual.pdf.gz",
    "/usr/share/doc/ghostscript/GS9_Color_Management.pdf",
};

// Pages compared by rendering; the variants change the first three.
constexpr int kRenderedPages = 5;

class Pdf2PdfRealFiles : public ::testing::Test {
protected:
    std::unique_ptr<QTemporaryDir> dir = makeTempDir();

    QString materialise(const QString &path)
    {
        const QString target = dir->filePath(QFileInfo(path).fileName().remove(QRegularExpression("\\.gz$")));
        if (path.endsWith(".gz")) {
            const ToolResult unpacked = runTool("gzip", {"-dc", path});
            EXPECT_EQ(unpacked.exitCode, 0);
            writeFile(target, unpacked.out);
        } else {
            QFile::remove(target);
            EXPECT_TRUE(QFile::copy(path, target));
        }
        return target;
    }

    QString qpdfVariant(const QString &input, const QString &name, const QStringList &args)
    {
        const QString target = dir->filePath(name);
        const ToolResult result = runTool("qpdf", args + QStringList{input, target});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return target;
    }

    // The first three pages get a MediaBox away from the origin and a smaller CropBox.
    QString croppedVariant(const QString &input)
    {
        const ToolResult json = runTool("qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", input});
        const QJsonObject root = QJsonDocument::fromJson(json.out).object();
        const QJsonArray qpdf = root.value("qpdf").toArray();
        const QJsonObject objects = qpdf.at(1).toObject();
        QJsonObject updates;
        const QJsonArray pages = root.value("pages").toArray();
        for (int i = 0; i < 3 && i < pages.size(); ++i) {
            const QString key = "obj:" + pages.at(i).toObject().value("object").toString();
            QJsonObject value = objects.value(key).toObject().value("value").toObject();
            value.insert("/MediaBox", QJsonArray{30, 40.5, 500, 700});
            value.insert("/CropBox", QJsonArray{60, 80, 400, 600});
            updates.insert(key, QJsonObject{{"value", value}});
        }
        const QString updatePath = dir->filePath("update.json");
        writeFile(updatePath, QJsonDocument(QJsonObject{{"qpdf", QJsonArray{qpdf.at(0), updates}}}).toJson());
        return qpdfVariant(input, "cropped.pdf", {"--update-from-json=" + updatePath});
    }

    // Converts, checks with qpdf and compares the renders of the first pages.
    void copyAndCompare(const QString &input, const QString &password = {})
    {
        SCOPED_TRACE(QFileInfo(input).fileName().toStdString());
        const QString output = dir->filePath("out-" + QFileInfo(input).fileName());
        QStringList args{"pdf2pdf", input, output};
        if (!password.isEmpty())
            args << password;
        const ToolResult copy = runTool(TESKPROBE_PATH, args);
        ASSERT_EQ(copy.exitCode, 0) << copy.err.toStdString();
        const ToolResult check = runTool("qpdf", {"--check", output});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();

        QStringList inputArgs{"-r", "12", "-l", QString::number(kRenderedPages), "-hide-annotations"};
        if (!password.isEmpty())
            inputArgs << "-upw" << password;
        ASSERT_EQ(runTool("pdftoppm", inputArgs + QStringList{input, dir->filePath("a")}).exitCode, 0);
        ASSERT_EQ(runTool("pdftoppm", {"-r", "12", "-l", QString::number(kRenderedPages), output, dir->filePath("b")})
                      .exitCode,
                  0);
        const QStringList renders = QDir(dir->path()).entryList({"a-*.ppm"});
        ASSERT_EQ(renders.size(), kRenderedPages);
        for (const QString &render : renders) {
            const QString other = "b" + render.mid(1);
            const ToolResult compare = runTool("compare",
                                               {"-metric", "AE", dir->filePath(render), dir->filePath(other), "null:"});
            EXPECT_EQ(compare.err.trimmed(), "0") << render.toStdString();
            QFile::remove(dir->filePath(render));
            QFile::remove(dir->filePath(other));
        }
    }
};

// Objects of a kind, counted in qpdf's view of the file.
int countObjects(const QString &path, const QString &key, const QString &value)
{
    const ToolResult json = runTool("qpdf", {"--json=2", "--json-key=qpdf", path});
    const QJsonObject objects = QJsonDocument::fromJson(json.out).object().value("qpdf").toArray().at(1).toObject();
    int count = 0;
    for (const QJsonValue &entry : objects) {
        QJsonObject dict = entry.toObject().value("value").toObject();
        if (entry.toObject().contains("stream"))
            dict = entry.toObject().value("stream").toObject().value("dict").toObject();
        if (dict.value(key).toString() == value)
            ++count;
    }
    return count;
}

} // namespace

TEST_F(Pdf2PdfRealFiles, RendersLikeTheInputAndWritesSharedObjectsOnce)
{
    for (const char *file : kRealFiles) {
        const QString input = materialise(file);
        copyAndCompare(input);
        const QString output = dir->filePath("out-" + QFileInfo(input).fileName());
        // Every font and image of the input is used on some page and is written once.
        EXPECT_EQ(countObjects(output, "/Type", "/Font"), countObjects(input, "/Type", "/Font")) << file;
        EXPECT_EQ(countObjects(output, "/Subtype", "/Image"), countObjects(input, "/Subtype", "/Image")) << file;
        const ToolResult inInfo = runTool("pdfinfo", {input});
        const ToolResult outInfo = runTool("pdfinfo", {output});
        const QRegularExpression pages("Pages:\\s+(\\d+)");
        EXPECT_EQ(pages.match(QString::fromUtf8(outInfo.out)).captured(1),
                  pages.match(QString::fromUtf8(inInfo.out)).captured(1));
    }
}

TEST_F(Pdf2PdfRealFiles, RotatedCroppedAndObjectStreamVariants)
{
    const QString bzip = materialise(kRealFiles[2]);
    copyAndCompare(qpdfVariant(bzip, "rotated.pdf",
                               {"--object-streams=generate", "--rotate=+90:1", "--rotate=180:2", "--rotate=-90:3"}));
    copyAndCompare(croppedVariant(materialise(kRealFiles[0])));
    // A password with braces, a backslash and blanks reaches the reader unchanged.
    const QString password = "p} {w\\";
    copyAndCompare(
        qpdfVariant(materialise(kRealFiles[1]), "encrypted.pdf", {"--encrypt", password, "owner", "256", "--"}),
        password);
    const ToolResult wrong = runTool(TESKPROBE_PATH,
                                     {"pdf2pdf", dir->filePath("encrypted.pdf"), dir->filePath("wrong.pdf"), "p} {w"});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_FALSE(QFile::exists(dir->filePath("wrong.pdf")));
}
