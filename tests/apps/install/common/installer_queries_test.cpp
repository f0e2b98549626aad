/*
 * Checks the helpers an installation relies on: reading version numbers, looking up properties of
 * packages and installed products, finding system folders, starting programs, and keeping files in
 * a private folder. The tests run on Linux, where TESK_PLATFORM_ environment variables name the
 * product list and the folders to be used. These variables hold for the whole process, so a test
 * sets them before the calls that need them and clears them at its end. Programs are replaced by a
 * shell script that records how it was called.
 */
#include "apps/install/common/installer_queries.h"
#include "apps/install/common/private_folder.h"
#include "apps/install/common/setup_process.h"

#include "tests/apps/install/install_fixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tempRoot()
{
    return QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(QStringLiteral("queries-XXXXXX"));
}

TEST(InstallerQueries, VersionNumbers)
{
    // One leading v of either case is dropped, and the rest must be plain digits between single
    // dots. One bad part makes the whole list empty: 14.a does not give {14}. Signs and blanks
    // count as bad, and so does 99999999999, which is beyond the 2147483647 an int can hold.
    // Leading zeros are fine, so 00 gives 0.
    const struct {
        const char *text;
        QList<int> numbers;
    } rows[] = {
        {"v14.44.35211.00", {14, 44, 35211, 0}},
        {"V14.40", {14, 40}},
        {"14", {14}},
        {"14..1", {}},
        {"14.a", {}},
        {"", {}},
        {"v", {}},
        {"vv14.1", {}},
        {"14.1.", {}},
        {"14.-1", {}},
        {"14.+1", {}},
        {" 14.1", {}},
        {"14.99999999999", {}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(versionNumbers(QString::fromLatin1(row.text)), row.numbers) << row.text;
}

TEST(InstallerQueries, PackageAndProductProperties)
{
    QTemporaryDir dir(tempRoot());
    const QString package = dir.filePath(QStringLiteral("TeskPDF.msi"));
    // The package is a JSON file here, with the properties as members of one "Property" object.
    installtest::writeFile(package, "{\"Property\":{\"UpgradeCode\":\"{CABCF365-7210-46EC-84C2-779A8AE2BA58}\","
                                    "\"ProductName\":\"TeskPDF 12.0 (Build 9512)\"}}");
    const struct {
        QString path;
        const char *property;
        QString value;
    } rows[] = {
        {package, "UpgradeCode", QStringLiteral("{CABCF365-7210-46EC-84C2-779A8AE2BA58}")},
        {QDir::toNativeSeparators(package), "ProductName", QStringLiteral("TeskPDF 12.0 (Build 9512)")},
        {package, "ProductVersion", QString()},                                  // no such property
        {dir.filePath(QStringLiteral("missing.msi")), "UpgradeCode", QString()}, // unreadable
        {dir.path(), "UpgradeCode", QString()},
    };
    // A missing property, a missing file and a folder in place of a file all give an empty text.
    // The comparison treats null and empty strings as equal, so it does not tell them apart.
    for (const auto &row : rows)
        EXPECT_EQ(msiProperty(row.path, QString::fromLatin1(row.property)), row.value) << row.property;

    // The three products differ in their names: A has an installed name, which wins over
    // ProductName; B has an empty one, so ProductName is used; the third has neither and gives an
    // empty text, just like the fourth code, which is not in the list.
    const QString store = dir.filePath(QStringLiteral("products.json"));
    installtest::writeFile(store, R"({"products": [
        {"ProductCode": "{11111111-1111-1111-1111-111111111111}", "ProductName": "A", "InstalledProductName": "Installed A"},
        {"ProductCode": "{22222222-2222-2222-2222-222222222222}", "ProductName": "B", "InstalledProductName": ""},
        {"ProductCode": "{33333333-3333-3333-3333-333333333333}"}]})");
    qputenv("TESK_PLATFORM_PRODUCTS", store.toLocal8Bit());
    EXPECT_EQ(installedProductName(QStringLiteral("{11111111-1111-1111-1111-111111111111}")),
              QStringLiteral("Installed A"));
    EXPECT_EQ(installedProductName(QStringLiteral("{22222222-2222-2222-2222-222222222222}")), QStringLiteral("B"));
    EXPECT_EQ(installedProductName(QStringLiteral("{33333333-3333-3333-3333-333333333333}")), QString());
    EXPECT_EQ(installedProductName(QStringLiteral("{44444444-4444-4444-4444-444444444444}")), QString());
    qunsetenv("TESK_PLATFORM_PRODUCTS");
}

TEST(InstallerQueries, FoldersAndProcesses)
{
    QTemporaryDir dir(tempRoot());
    // The temporary folder becomes the system folder, where programs are run and msiexec.exe is
    // looked for further down.
    qputenv("TESK_PLATFORM_SYSTEM_DIR", dir.path().toLocal8Bit());
    // Set but empty: the answer must still be an absolute path of this system, neither an empty
    // text nor the C:/Windows passed in.
    qputenv("TESK_PLATFORM_WINDOWS_DIR", QByteArray());
    EXPECT_EQ(systemFolderPath(SystemFolderQuery::SystemFolder, QStringLiteral("C:/Windows/System32")), dir.path());
    EXPECT_TRUE(
        systemFolderPath(SystemFolderQuery::WindowsFolder, QStringLiteral("C:/Windows")).startsWith(QLatin1Char('/')));

    // Quotes go around the path, and slashes at its end go away: /a b/c// loses both and /ab/
    // loses one. The three-character /a/ keeps its slash.
    EXPECT_EQ(quoteArgument(QStringLiteral("/a b/c")), QStringLiteral("\"/a b/c\""));
    EXPECT_EQ(quoteArgument(QStringLiteral("/a b/c//")), QStringLiteral("\"/a b/c\""));
    EXPECT_EQ(quoteArgument(QStringLiteral("/ab/")), QStringLiteral("\"/ab\""));
    EXPECT_EQ(quoteArgument(QStringLiteral("/a/")), QStringLiteral("\"/a/\""));

    // The native text is split as a command line: a quoted path with a blank stays one word;
    // the program runs in the system folder.
    const QString script = dir.filePath(QStringLiteral("record.sh"));
    // The script writes each argument in brackets, one a line, to the file named by the first
    // argument, then adds its working folder. It ends with 7, which can be mistaken neither for
    // success nor for the -1 of a failed start.
    installtest::writeFile(script,
                           "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$1\"\npwd >> \"$1\"\nexit 7\n");
    // A newly written file is not executable, and without this the script could not be started at
    // all.
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const QString out = dir.filePath(QStringLiteral("out dir/args.txt"));
    QDir().mkpath(QFileInfo(out).path());
    // The listed arguments come first, then the words of the native text. The blank in "out dir"
    // would split the path in two if it were not quoted, and the script would see six arguments
    // instead of five.
    EXPECT_EQ(
        runProcess(script, {out, QStringLiteral("two words")}, QStringLiteral("/x %1 /l*v").arg(quoteArgument(out))),
        7);
    EXPECT_EQ(QString::fromUtf8(installtest::readFile(out)),
              QStringLiteral("[%1]\n[two words]\n[/x]\n[%1]\n[/l*v]\n%2\n").arg(out, dir.path()));
    // A program that cannot be started gives -1 in place of an exit code.
    EXPECT_EQ(runProcess(dir.filePath(QStringLiteral("none.exe")), {}, QString()), -1);
    EXPECT_EQ(runMsiexecCommand(QStringLiteral("/x code")), -1); // no msiexec.exe in the system folder
    // A program not named by its absolute path never starts, also when one of that name stands
    // in the current folder.
    {
        const QString current = QDir::currentPath();
        // The script now stands in the current folder and is executable, so a -1 below comes from
        // the relative name alone. The current folder belongs to the whole process and is put back
        // afterwards.
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        // Starts as true, so the check below passes only if a refused call writes false into it.
        bool started = true;
        EXPECT_EQ(runProcess(QStringLiteral("record.sh"), {out}, QString(), &started), -1);
        EXPECT_EQ(runProcess(QStringLiteral("./record.sh"), {out}, QString(), &started), -1);
        EXPECT_FALSE(started);
        QDir::setCurrent(current);
    }

    const QString folder = dir.filePath(QStringLiteral("gone"));
    // A file inside a subfolder, so the removal has to go down the tree; a plain rmdir would fail
    // on it.
    installtest::writeFile(folder + QStringLiteral("/a/b.txt"), "x");
    removeFolder(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
    removeFolder(QString()); // nothing happens
    qunsetenv("TESK_PLATFORM_SYSTEM_DIR");
    qunsetenv("TESK_PLATFORM_WINDOWS_DIR");
}

// The private folder: new, mode 0700, copies made new in it (never over a file or through a
// link, never from what is not a regular file), and gone with everything in it at the end.
TEST(InstallerQueries, PrivateFolder)
{
    QTemporaryDir dir(tempRoot());
    const QString source = dir.filePath(QStringLiteral("package.msi"));
    installtest::writeFile(source, "package bytes");
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading normally blocks until someone writes to it, and nobody does here.
    // A copy that did not look at the file type first could hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Kept outside the block, because the folder is looked for again after its object is gone.
    QString path;
    {
        const PrivateFolder folder(dir.path(), QStringLiteral("Test-"));
        ASSERT_TRUE(folder.isValid());
        path = folder.path();
        // The prefix is followed by 36 hex digits and dashes, the length of a UUID without its
        // braces.
        EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^Test-[-0-9a-f]{36}$"))));
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        // lstat looks at the entry itself and does not follow a link. The mask drops the file type
        // but keeps the special bits, so a set sticky or setuid bit would fail the check as well.
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        const QString copy = folder.copyIn(source, QStringLiteral("installer.msi"));
        EXPECT_EQ(copy, path + QStringLiteral("/installer.msi"));
        EXPECT_EQ(installtest::readFile(copy), QByteArray("package bytes"));
        ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);

        EXPECT_EQ(folder.copyIn(source, QStringLiteral("installer.msi")), QString()) << "a copy over a file";
        // The link leads back to the source. A copy that followed it would write to the source
        // file, which is why the content of the source is compared after the attempt.
        ASSERT_TRUE(QFile::link(source, path + QStringLiteral("/link.msi")));
        EXPECT_EQ(folder.copyIn(source, QStringLiteral("link.msi")), QString()) << "a copy through a link";
        EXPECT_EQ(installtest::readFile(source), QByteArray("package bytes"));
        EXPECT_EQ(folder.copyIn(fifo, QStringLiteral("fifo.msi")), QString()) << "a copy of a FIFO";
        EXPECT_EQ(folder.copyIn(dir.path(), QStringLiteral("folder.msi")), QString()) << "a copy of a folder";
        EXPECT_EQ(folder.copyIn(dir.filePath(QStringLiteral("none")), QStringLiteral("none.msi")), QString());
        // The name must stay inside the folder. With ../ the copy would land next to it, so that
        // place is checked too.
        EXPECT_EQ(folder.copyIn(source, QStringLiteral("../out.msi")), QString());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.msi"))));
    }
    // The folder still held a copy and the link when its object went away. Both are gone with it,
    // but the file the link led to must remain.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(source));

    // Without its parent the folder cannot be made. The object then exists but is not valid, and
    // copyIn gives an empty path.
    const PrivateFolder missing(dir.filePath(QStringLiteral("no such folder")), QStringLiteral("Test-"));
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(missing.copyIn(source, QStringLiteral("installer.msi")), QString());
}

} // namespace
