// The virtual-file store and file lookup.
#include "engine/pdf/pdf_engine.h"

#include "pdf_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

// Turns a thrown PdfException into its code, with 0 for a call that returned normally. The message
// is written only on a throw, so it otherwise keeps its earlier content. Other exception types
// pass through.
int codeOf(const std::function<void()> &call, QString *message = nullptr)
{
    try {
        call();
    } catch (const PdfException &e) {
        if (message)
            *message = e.message;
        return e.code;
    }
    return 0;
}

} // namespace

// The steps share one engine and build on each other, so their order matters.
TEST(VirtualFiles, StoreAndLookup)
{
    auto dir = makeTempDir();
    const QString diskFile = dir->filePath("data.bin");
    writeFile(diskFile, "on disk");

    PdfEngine engine;
    // Works before any document and survives documents.
    engine.create_pvf("/memfs/a", "alpha", {});
    // Uses the path of a real file as the virtual name, to set up the lookup order checked below.
    engine.create_pvf(diskFile, "virtual", {});
    // Differs from the first name only in case and must be a separate entry.
    engine.create_pvf("/memfs/A", "upper", {});
    engine.create_pvf("/memfs/empty", QByteArray(), {});
    EXPECT_EQ(engine.readFile("/memfs/a", "load_image"), "alpha");
    EXPECT_EQ(engine.readFile("/memfs/A", "load_image"), "upper");
    EXPECT_EQ(engine.readFile(diskFile, "load_font"), "virtual"); // the store wins over the disk
    EXPECT_EQ(engine.readFile("/memfs/empty", "load_font"), QByteArray());

    QString message;
    // A second create under a taken name must raise and not overwrite.
    EXPECT_EQ(codeOf([&] { engine.create_pvf("/memfs/a", "again", {}); }, &message), PdfErrOptionContext);
    EXPECT_EQ(message, "PVF file '/memfs/a' already exists");
    EXPECT_EQ(engine.readFile("/memfs/a", "load_image"), "alpha"); // unchanged

    engine.begin_document({}, {});
    engine.begin_page_ext(0, 0, {});
    engine.end_page_ext({});
    engine.end_document({});
    EXPECT_EQ(engine.readFile("/memfs/a", "load_image"), "alpha");

    // Returns 1 whether or not the name was in the store, as the next line shows with a name that
    // was never created.
    EXPECT_EQ(engine.delete_pvf("/memfs/a"), 1);
    EXPECT_EQ(engine.delete_pvf("/memfs/never"), 1);
    EXPECT_EQ(engine.delete_pvf(diskFile), 1);
    // Deleting removed only the store entry; the file on disk is untouched and visible again.
    EXPECT_EQ(engine.readFile(diskFile, "load_font"), "on disk");
    engine.create_pvf("/memfs/a", "beta", {}); // the name is free again
    EXPECT_EQ(engine.readFile("/memfs/a", "load_image"), "beta");
}

TEST(VirtualFiles, MissingAndUnreadableFiles)
{
    auto dir = makeTempDir();
    const QString unreadable = dir->filePath("locked.bin");
    writeFile(unreadable, "x");
    // Leaves only write permission, so the file exists but cannot be opened for reading.
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    // Tries the open because permission bits do not stop every user; the result decides whether
    // the row for this file is added.
    const bool canStillRead = QFile(unreadable).open(QIODevice::ReadOnly); // true when running as root

    struct Row {
        QString name;
        int code;
        QString message;
    };
    // A path that does not exist gives PdfErrInputMissing; one that exists but cannot be opened as
    // a file, like the directory, gives PdfErrInputRead.
    QList<Row> rows = {
        {"/memfs/gone", PdfErrInputMissing, "Couldn't find file '/memfs/gone' in open_pdi_document()"},
        {dir->filePath("missing.icc"), PdfErrInputMissing,
         QStringLiteral("Couldn't find file '%1' in open_pdi_document()").arg(dir->filePath("missing.icc"))},
        {dir->path(), PdfErrInputRead,
         QStringLiteral("Couldn't open file '%1' in open_pdi_document()").arg(dir->path())},
    };
    if (!canStillRead) {
        rows.append({unreadable, PdfErrInputRead,
                     QStringLiteral("Couldn't open file '%1' in open_pdi_document()").arg(unreadable)});
    }
    PdfEngine engine;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        QString message;
        // The second argument is the API name that the error text must end with.
        EXPECT_EQ(codeOf([&] { engine.readFile(row.name, "open_pdi_document"); }, &message), row.code);
        EXPECT_EQ(message, row.message);
    }
}
