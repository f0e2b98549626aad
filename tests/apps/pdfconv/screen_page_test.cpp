// The screen-image command's document cache and page checks on small PDF files made here.
#include "apps/pdfconv/screen_image.h"

#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace teskpdf;

namespace {

// A PDF whose objects 1..n are the given bodies; object 1 is the catalog.
QByteArray makePdf(const QList<QByteArray> &bodies)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number; the header is
        // 9 bytes long, which puts object 1 at offset 9.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + bodies.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are bodies, for the free object 0; eight bodies give
    // "0 9".
    pdf += "xref\n0 " + QByteArray::number(bodies.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, including the blank before the newline, because readers
    // find entries by multiplying.
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Pages: 3 inherits its MediaBox (reversed corners, one of them a reference) from the tree,
// 4 has none, 5 a zero-width one, 6 a CropBox of three numbers.
const QList<QByteArray> kObjects = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [612 792 0 7 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /CropBox [10 10 600 780] /Rotate 90.7 >>",
    "<< /Type /Page /Parent 8 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [5 0 5 800] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /CropBox [0 0 50] >>",
    "0",
    "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
};

// The function returns void because ASSERT_TRUE needs that; a failure leaves only this helper and
// the calling test goes on. The file is flushed and closed when f goes out of scope, so callers
// can open it at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Page numbers count from 1, so page 1 is object 3 and page 4 is object 6.
TEST(ScreenPage, PageAndBoxChecks)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/screenpage-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("pages.pdf");
    writeFile(path, makePdf(kObjects));

    struct Case {
        int page;
        // Pages 2 and 3 share a message for different reasons: page 2 finds no box in itself or
        // its parent, object 8, while page 3 has a box without area.
        const char *error;
    } cases[] = {
        {0, "page 0 out of range"}, {5, "page 5 out of range"}, {-1, "page -1 out of range"},
        {2, "no MediaBox"},         {3, "no MediaBox"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_TRUE(renderScreenPage(path, c.page, 72, 0, &error).isNull());
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.page;
    }

    PdiDocument &document = openCachedDocument(path);
    struct BoxCase {
        int page;
        const char *key;
        // Empty when the box is absent or malformed, with no fallback to another box: page 1 has
        // no TrimBox and gets nothing. A zero-width box is still returned here, so it is the
        // rendering that turns page 3 down.
        std::optional<QRectF> box;
    } boxes[] = {
        {1, "MediaBox", QRectF(0, 0, 612, 792)}, // inherited, reversed, a reference resolved
        {1, "CropBox", QRectF(10, 10, 590, 770)}, {1, "TrimBox", std::nullopt}, {2, "MediaBox", std::nullopt},
        {3, "MediaBox", QRectF(5, 0, 0, 800)},    {4, "CropBox", std::nullopt},
    };
    for (const BoxCase &b : boxes)
        EXPECT_EQ(readPageBox(document, document.page(b.page), b.key), b.box) << b.page << " " << b.key;
}

// The cache holds one document with its path. Each test has its own temporary folder, so an entry
// left by another test cannot match these paths.
TEST(ScreenPage, DocumentCacheFollowsPathAndModificationTime)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/screencache-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.pdf");
    const QString b = dir.filePath("b.pdf");
    writeFile(a, makePdf(kObjects));
    writeFile(b, makePdf(kObjects));

    PdiDocument *first = &openCachedDocument(a);
    // The same address shows that the document was reused, not parsed again.
    EXPECT_EQ(&openCachedDocument(a), first);
    EXPECT_EQ(first->pageCount(), 4);

    // Another modification time: opened anew.
    QList<QByteArray> onePage = kObjects;
    // Only the page tree changes, so the new page count of 1 tells the rewritten file from the old
    // one with 4.
    onePage[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>";
    writeFile(a, makePdf(onePage));
    // Opened for reading and writing because write-only mode would empty the file just written;
    // setting the time needs an open file.
    QFile touched(a);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // A minute ahead makes the time differ even where the file system's clock is too coarse to
    // separate two quick writes.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_EQ(openCachedDocument(a).pageCount(), 1);

    // A file that is no PDF raises the reader's exception and keeps the cached entry.
    const QString broken = dir.filePath("broken.pdf");
    writeFile(broken, "not a pdf");
    EXPECT_THROW(openCachedDocument(broken), PdfException);
    const QString missing = dir.filePath("missing.pdf");
    // Caught by hand instead of with EXPECT_THROW, since the code and the message are checked too.
    try {
        openCachedDocument(missing);
        FAIL() << "no exception";
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, 3001);
        EXPECT_EQ(e.message, QStringLiteral("Couldn't open PDF file '%1'").arg(missing));
    }
    // Two failed opens came before this, so the entry may be replaced only once a new document has
    // opened successfully.
    EXPECT_EQ(engineContext().documentCache.path, a);
    EXPECT_EQ(engineContext().documentCache.document->pageCount(), 1);

    // b still has the original four pages, so a count of 4 shows that the path is compared and a's
    // one-page document is not handed out.
    PdiDocument *other = &openCachedDocument(b);
    EXPECT_EQ(other->pageCount(), 4);
}
