/*
 * Builds small zip archives and checks how the installer archive is judged and unpacked. A table
 * of layouts goes through checkInstallerArchive, which either gives the entry names of the MSI
 * package and the redistributable or refuses with an exact message. The name rule behind the
 * refusals is then checked alone through isSafeArchivePath, and extractArchiveEntry is run on
 * good, damaged and absent entries. The archives live in temporary folders that go away with their
 * test or table row.
 */
#include "apps/install/common/installer_archive.h"

#include "tests/apps/install/install_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace installtest;

namespace {

// Gives a name pattern, not a folder: each QTemporaryDir made from it fills in the XXXXXX and so
// gets a new folder.
QString tempRoot()
{
    return QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(QStringLiteral("archive-XXXXXX"));
}

const QByteArray kPackage = "{\"Property\":{}}";
const QByteArray kRuntime = "runtime";

TEST(InstallerArchive, LayoutAndNameRules)
{
    // Who writes the archive. The rows with odd names, such as A/../evil or /A/p.msi, use Python,
    // because such names cannot come from packing files of a staging folder. ToolWithFolders also
    // stores entries for the folders themselves.
    enum class Maker { Tool, ToolWithFolders, Python };
    // The expected package and runtime paths are compared only for accepted rows; refused rows
    // leave them empty. The paths keep the case of the archive, as in
    // Top/PACKAGES/VC_Redist.X64.EXE, though the search for them ignores it.
    const struct Row {
        const char *what;
        Maker maker;
        Entries entries;
        const char *error; // empty: accepted
        const char *package;
        const char *runtime;
    } rows[] = {
        {"plain layout",
         Maker::Tool,
         {{"TeskPDF/TeskPDF.msi", kPackage},
          {"TeskPDF/Packages/vc_redist.x64.exe", kRuntime},
          {"TeskPDF/readme.txt", "x"}},
         "",
         "TeskPDF/TeskPDF.msi",
         "TeskPDF/Packages/vc_redist.x64.exe"},
        {"top folder entry first",
         Maker::ToolWithFolders,
         {{"Top/P.MSI", kPackage}, {"Top/Packages/vc_redist.x64.exe", kRuntime}},
         "",
         "Top/P.MSI",
         "Top/Packages/vc_redist.x64.exe"},
        {"redistributable in other case",
         Maker::Tool,
         {{"Top/p.msi", kPackage}, {"Top/PACKAGES/VC_Redist.X64.EXE", kRuntime}},
         "",
         "Top/p.msi",
         "Top/PACKAGES/VC_Redist.X64.EXE"},
        {"two top folders",
         Maker::Tool,
         {{"A/p.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}, {"B/x.txt", "x"}},
         "The installer archive does not hold exactly one folder (entry B/x.txt).",
         "",
         ""},
        {"entry at the top",
         Maker::Tool,
         {{"A/p.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}, {"loose.txt", "x"}},
         "The installer archive does not hold exactly one folder (entry loose.txt).",
         "",
         ""},
        {"dot-dot part",
         Maker::Python,
         {{"A/p.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}, {"A/../evil", "x"}},
         "The installer archive has an entry that leaves its folder: A/../evil",
         "",
         ""},
        {"backslash",
         Maker::Python,
         {{"A/p.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}, {"A/sub\\evil", "x"}},
         "The installer archive has an entry that leaves its folder: A/sub\\evil",
         "",
         ""},
        {"colon",
         Maker::Python,
         {{"A/p.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}, {"A/C:evil", "x"}},
         "The installer archive has an entry that leaves its folder: A/C:evil",
         "",
         ""},
        {"absolute",
         Maker::Python,
         {{"/A/p.msi", kPackage}},
         "The installer archive has an entry that leaves its folder: /A/p.msi",
         "",
         ""},
        {"two packages",
         Maker::Tool,
         {{"A/p.msi", kPackage}, {"A/q.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}},
         "The installer archive holds 2 MSI files in its folder, not one.",
         "",
         ""},
        {"package only in a subfolder",
         Maker::Tool,
         {{"A/sub/p.msi", kPackage}, {"A/Packages/vc_redist.x64.exe", kRuntime}},
         "The installer archive holds 0 MSI files in its folder, not one.",
         "",
         ""},
        {"redistributable twice",
         Maker::Tool,
         {{"A/p.msi", kPackage},
          {"A/Packages/vc_redist.x64.exe", kRuntime},
          {"A/packages/VC_REDIST.x64.exe", kRuntime}},
         "The installer archive holds Packages/vc_redist.x64.exe twice.",
         "",
         ""},
        {"no redistributable",
         Maker::Tool,
         {{"A/p.msi", kPackage}, {"A/Packages/other.exe", kRuntime}},
         "The installer archive holds no Packages/vc_redist.x64.exe.",
         "",
         ""},
        // QuaZip refuses to open an archive without entries.
        {"empty archive", Maker::Python, {}, "The installer archive cannot be opened (zip error -1000).", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new folder for each turn, so no staging files of an earlier row can slip into this
        // archive.
        QTemporaryDir dir(tempRoot());
        const QString archive = dir.filePath(QStringLiteral("installer.zip"));
        if (row.maker == Maker::Python)
            zipWithPython(archive, row.entries);
        else
            zipEntriesWithTool(archive, dir.filePath(QStringLiteral("staging")), row.entries,
                               row.maker == Maker::ToolWithFolders);
        // First make sure that the archive really holds the names of the row. If a tool had
        // cleaned up A/../evil while packing, the row would test something else than it says.
        QStringList expectedNames;
        for (const auto &entry : row.entries)
            expectedNames << entry.first;
        QStringList listed = unzipNames(archive);
        if (row.maker == Maker::ToolWithFolders) {
            // This must come before the sort below, as it looks at the first entry in archive
            // order. The folder entries are then dropped, because the row lists files only.
            EXPECT_TRUE(listed.first().endsWith(QLatin1Char('/'))) << listed.first().toStdString();
            listed.removeIf([](const QString &name) { return name.endsWith(QLatin1Char('/')); });
        }
        // For an archive without entries the listing is not empty but holds this one line from
        // unzip.
        if (row.entries.isEmpty())
            expectedNames << QStringLiteral("Empty zipfile.");
        // The order of packing is of no interest here, so both lists are sorted before they are
        // compared.
        listed.sort();
        expectedNames.sort();
        EXPECT_EQ(listed, expectedNames);

        // Filled beforehand, so an accepted archive passes only if the check really writes both
        // paths.
        QString package = QStringLiteral("stale");
        QString runtime = QStringLiteral("stale");
        QString error;
        const bool ok = checkInstallerArchive(archive, &package, &runtime, &error);
        // The first character of an empty text is the closing zero, so !*row.error is true for
        // exactly the rows to be accepted.
        EXPECT_EQ(ok, !*row.error) << error.toStdString();
        // Compared for accepted rows too: success has to leave the error text empty.
        EXPECT_EQ(error, QString::fromLatin1(row.error));
        if (ok) {
            EXPECT_EQ(package, QString::fromLatin1(row.package));
            EXPECT_EQ(runtime, QString::fromLatin1(row.runtime));
        }
    }
}

TEST(InstallerArchive, SafeEntryNames)
{
    // One slash at the end marks a folder and is fine. Dots are fine inside a longer name, so .b
    // and b..c pass.
    for (const char *name : {"A", "A/", "A/b/c", "A/b/", "A/.b", "A/b..c"})
        EXPECT_TRUE(isSafeArchivePath(QString::fromLatin1(name))) << name;
    // Refused are the empty name, a slash at the start, empty parts (A//b, A/b//), parts that are
    // just . or .., and any backslash or colon, which Windows would read as a separator or a
    // drive.
    for (const char *name : {"", "/", "/A", "A//b", "A/./b", "./A", "A/..", "..", "A\\b", "C:/A", "A/b//", "A/b/./"})
        EXPECT_FALSE(isSafeArchivePath(QString::fromLatin1(name))) << name;
}

TEST(InstallerArchive, Extraction)
{
    QTemporaryDir dir(tempRoot());
    // The 17 bytes beyond 3 MiB make the size uneven, 3145745 bytes in all, so the end of the
    // entry is not on a round block border.
    const QByteArray big(3 * 1048576 + 17, 'z'); // more than one copy block
    const QString archive = dir.filePath(QStringLiteral("a.zip"));
    // The last argument sets 10 for A/short.bin, which really has 1000 bytes; the table below
    // expects that entry to be reported as damaged.
    zipWithPython(archive,
                  {{QStringLiteral("A/p.msi"), kPackage},
                   {QStringLiteral("A/big.bin"), big},
                   {QStringLiteral("A/short.bin"), QByteArray(1000, 's')}},
                  QJsonObject{{QStringLiteral("A/short.bin"), 10}});
    QString error;
    const QString target = dir.filePath(QStringLiteral("out.bin"));
    ASSERT_TRUE(extractArchiveEntry(archive, QStringLiteral("A/big.bin"), target, &error)) << error.toStdString();
    EXPECT_EQ(readFile(target), big);

    // Three ways to fail: no entry of that name, a damaged entry, and a target whose folder does
    // not exist. The last message goes on with the reason from the system, so only its start is
    // given.
    const struct {
        const char *entry;
        QString target;
        QString error;
    } failures[] = {
        {"A/P.msi", target,
         QStringLiteral("The entry A/P.msi of the installer archive cannot be read.")}, // names are case-sensitive
        {"A/short.bin", target, QStringLiteral("The entry A/short.bin of the installer archive is damaged.")},
        {"A/p.msi", dir.filePath(QStringLiteral("missing/out.bin")),
         dir.filePath(QStringLiteral("missing/out.bin")) + QStringLiteral(" cannot be created: ")},
    };
    for (const auto &row : failures) {
        SCOPED_TRACE(row.entry);
        // The same error variable serves all rows, so each failing call has to replace the text of
        // the one before.
        EXPECT_FALSE(extractArchiveEntry(archive, QString::fromLatin1(row.entry), row.target, &error));
        EXPECT_TRUE(error.startsWith(row.error)) << error.toStdString();
    }
    // An archive that is not there gives the same message as an entry that is not there.
    EXPECT_FALSE(
        extractArchiveEntry(dir.filePath(QStringLiteral("none.zip")), QStringLiteral("A/p.msi"), target, &error));
    EXPECT_EQ(error, QStringLiteral("The entry A/p.msi of the installer archive cannot be read."));

    // Bytes that are no archive.
    const QString junk = dir.filePath(QStringLiteral("junk.zip"));
    writeFile(junk, "this is not a zip archive");
    QString package;
    QString runtime;
    EXPECT_FALSE(checkInstallerArchive(junk, &package, &runtime, &error));
    // Only the start is compared, which leaves the number open; the empty archive in the table
    // above is held to its exact number.
    EXPECT_TRUE(error.startsWith(QStringLiteral("The installer archive cannot be opened (zip error ")))
        << error.toStdString();
}

} // namespace
