// The programs as `cmake --install` lays them out, run by a user without the administrator's
// rights in a real X server under a window manager (run under tests/support/with_xvfb.sh and
// tests/support/with_window_manager.sh):
// - an installation, an update and an uninstallation from a tile, through the installed setup
//   program and the stand-in of Windows Installer beside it, with no platform folder set: the
//   store of installed products changes, each job shows on its tile when it ends, no setup
//   program is left unreaped, and the logs land readable in the user's data folder;
// - the keyboard: Tab walks the window in reading order, and every kind of control it reaches
//   shows the focus (the accent colour appears on the screen where the control is);
// - a second start that hands two files over while the running suite asks a question: the
//   second start ends at once, the running suite shows one dialog, and the answer given after
//   the second start has ended leaves it running (ten times).
//
// Started as root (as in CI), the program installs the build into a fresh folder below /tmp,
// makes the unprivileged user "tesktest" when it is missing, and runs itself again as that
// user; when no such user can be made it fails with a message. Started as another user it
// installs into its scratch folder and runs as itself.
#include "apps/install/common/installer_table.h"
#include "apps/install/common/signature_checks.h"
#include "tests/support/signing_fixture.h"
#include "tests/support/tool_run.h"

#include "impose_archive.h"
#include "suite_probe.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace suitetest;
using testsupport::runTool;

namespace {

QString g_prefix; // the installed prefix
QString g_tmp;    // a short temporary folder of this run: local socket paths must stay short
QStringList g_arguments;

const QColor kAccent(76, 195, 240);

QString bin()
{
    return g_prefix + QStringLiteral("/bin");
}

// The environment of a run of the installed programs by the user: HOME, the temporary folder
// and the X authority of the scratch folder; none of the platform's folders set.
QProcessEnvironment userEnvironment(const QString &s)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("TESK_")) && name != QLatin1String("TESK_TEST_TMP"))
            env.remove(name);
    }
    for (const char *name : {"ProgramData", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "APPDATA"})
        env.remove(QString::fromLatin1(name));
    QDir().mkpath(s + "/home");
    env.insert("HOME", s + "/home");
    env.insert("TMPDIR", g_tmp);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_XCB_GL_INTEGRATION", "none");
    env.insert("LC_ALL", "en_US.UTF-8");
    return env;
}

// The visible X windows of a process, by xdotool.
QSet<QString> visibleWindows(qint64 pid)
{
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    xdotool.waitForFinished(20000);
    QSet<QString> ids;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            ids.insert(QString::fromLatin1(line.trimmed()));
    }
    return ids;
}

bool activate(const QString &window)
{
    return runTool("xdotool", {"windowactivate", "--sync", window}).exitCode == 0;
}

QImage screenshot(const QString &path)
{
    const auto shot = runTool("import", {"-window", "root", path});
    EXPECT_EQ(shot.exitCode, 0) << shot.err.toStdString();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Pixels within a small distance of the accent colour.
int accentPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - kAccent.red()) + std::abs(c.green() - kAccent.green())
                    + std::abs(c.blue() - kAccent.blue())
                < 40)
                ++count;
        }
    }
    return count;
}

} // namespace

TEST(SuiteInstalledXvfb, InstallAndUninstallAsAUser)
{
    ASSERT_NE(getuid(), 0u);
    const QString s = scratchFolder();
    writeImposeScene(s, bin());

    QProcessEnvironment env = userEnvironment(s);
    setSceneEnvironment(env, s, "installed");
    BridgedSuite suite;
    ASSERT_TRUE(suite.start(bin() + "/TeskSuite", env, s + "/B"));

    installUpdateUninstallShowOnTiles(suite, s);
    suite.quit();
    // The logs are in the user's data folder, readable, one per job.
    const QString logs = s + "/home/.local/share/Tesk/Suite/logs";
    const QStringList names = QDir(logs).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 3) << names.join(' ').toStdString();
    const QByteArray install = readFile(logs + '/' + names.filter("imp-install.log").value(0));
    const QByteArray uninstall = readFile(logs + '/' + names.filter("uninstall.log").value(0));
    EXPECT_TRUE(install.startsWith("action: install\n")) << install.toStdString();
    EXPECT_TRUE(uninstall.startsWith("action: uninstall\n")) << uninstall.toStdString();
    // The private folders of the installation were made in the user's temporary folder and
    // are gone again.
    const QString temp = g_tmp + "/tesk-" + QString::number(getuid());
    EXPECT_TRUE(QDir(temp).entryList({"TeskSuiteSetup-*"}, QDir::Dirs).isEmpty());
}

TEST(SuiteInstalledXvfb, TabFollowsReadingOrderAndFocusShows)
{
    const QString s = scratchFolder();
    writeFile(s + "/catalog.json", R"({"version": 2, "products": [
      {"id": "teskpdf", "ident": "TPDF", "name": "TeskPDF", "installer": "pdf", "order": 10, "group": "dok",
       "opens": ["pdf"], "links": {"news": "https://tesk.example/pdf/news", "info": "https://tesk.example/pdf"}},
      {"id": "teskphoto", "name": "TeskPhoto", "installer": "photo", "order": 20, "group": "bild", "opens": ["jpg"]},
      {"id": "teskweb", "name": "TeskWeb", "order": 50, "group": "online", "web": "https://web.tesk.example/"}],
     "help": {"whatsNew": "https://tesk.example/new", "manuals": "https://tesk.example/manuals"},
     "tips": {"sentences": [{"text": "Drop files on a program."}, {"text": "Recent documents open with one click."}]}})");
    writeFile(s + "/F/bin/TeskPDF", "#!/bin/sh\n");
    writeFile(s + "/F/programs.json",
              R"({"programs": {"pdf": {"build": 9426, "version": "12.0", "path": "bin/TeskPDF"}}})");
    writeFile(s + "/D/report.pdf", "%PDF-1.4\n");
    writeFile(s + "/D/notes.pdf", "%PDF-1.4\n");
    const QByteArray photo(2000, 'p');
    writeFile(s + "/U/TeskPhoto.zip", photo);
    writeFile(s + "/U/photo.xml", offerXml(9427, "fixture:TeskPhoto.zip", photo));
    writeFile(s + "/seed/Suite/recent.json", R"({"version": 1, "entries": [{"path": ")" + (s + "/D/report.pdf").toUtf8()
                                                 + R"(", "ident": "TPDF", "time": "2027-03-28T09:00:00"}, {"path": ")"
                                                 + (s + "/D/notes.pdf").toUtf8()
                                                 + R"(", "ident": "TPDF", "time": "2027-03-27T09:00:00"}]})");
    QProcessEnvironment env = userEnvironment(s);
    const std::pair<const char *, QString> vars[] = {
        {"TESK_BRIDGE", "1"},
        {"TESK_SUITE_BASE", s + "/B"},
        {"TESK_SUITE_SEED", s + "/seed"},
        {"TESK_SUITE_CATALOG", s + "/catalog.json"},
        {"TESK_SUITE_REGISTRY", s + "/F/programs.json"},
        {"TESK_SUITE_UPDATES", s + "/U"},
        {"TESK_SUITE_SCREEN", "1024x768"},
        {"TESK_STARTDIALOG_NOW", "2027-03-28T10:00:00"},
    };
    for (const auto &[name, value] : vars)
        env.insert(QString::fromLatin1(name), value);
    BridgedSuite suite;
    ASSERT_TRUE(suite.start(bin() + "/TeskSuite", env, s + "/B"));
    Probe &probe = suite.probe;
    probe.call("suite.recentReload");
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray rows =
                probe.call("ui.find", {{"name", "SuiteRecentRow"}}).value("result")["matches"].toArray();
            return rows.size() == 2;
        },
        20000));
    const QSet<QString> windows = visibleWindows(suite.process.processId());
    ASSERT_EQ(windows.size(), 1);
    ASSERT_TRUE(activate(*windows.begin()));
    const QJsonObject window = probe.state().value("window").toObject();
    const QPoint origin(window.value("x").toInt(), window.value("y").toInt());

    // One round of Tab: the focused widget and a screenshot after every press.
    struct Stop {
        QString name;
        QRect rect; // on the screen
        QImage shot;
    };
    QList<Stop> ring;
    const auto focused = [&] {
        const QJsonArray matches = probe.call("ui.find", {{"focused", true}}).value("result")["matches"].toArray();
        const QJsonObject o = matches.first().toObject();
        const QString name = o.value("objectName").toString();
        return Stop{name.isEmpty() ? o.value("class").toString() : name,
                    QRect(origin + QPoint(o.value("x").toInt(), o.value("y").toInt()),
                          QSize(o.value("width").toInt(), o.value("height").toInt())),
                    QImage()};
    };
    for (int press = 0; press < 80; ++press) {
        ASSERT_EQ(runTool("xdotool", {"key", "Tab"}).exitCode, 0);
        QCoreApplication::processEvents();
        QThread::msleep(100); // the repaint after the focus change
        Stop stop = focused();
        if (!ring.isEmpty() && stop.name == ring.first().name && stop.rect == ring.first().rect)
            break;
        stop.shot = screenshot(s + QStringLiteral("/tab%1.png").arg(press));
        ring.append(stop);
    }
    QStringList names;
    for (const Stop &stop : ring)
        names << stop.name;
    SCOPED_TRACE(names.join(' ').toStdString());
    ASSERT_GT(ring.size(), 8);

    // Reading order, around the ring from the filter chip: the tiles' area and its tiles, the
    // recent documents, the footer, then the header (whose last stop is the tip's button) and
    // back to the chip. Tab stops at the checked one of the exclusive chips only.
    EXPECT_EQ(names.count("SuiteChip"), 1);
    const qsizetype chip = names.indexOf("SuiteChip");
    ASSERT_GE(chip, 0);
    std::rotate(names.begin(), names.begin() + chip, names.end());
    std::rotate(ring.begin(), ring.begin() + chip, ring.end());
    const qsizetype tilesArea = names.indexOf("SuiteTiles");
    const qsizetype recent = names.indexOf("SuiteRecent");
    const qsizetype firstRow = names.indexOf("SuiteRecentRow");
    const qsizetype firstFooter = names.indexOf("SuiteFooterLink");
    EXPECT_EQ(tilesArea, 1);
    EXPECT_GT(recent, tilesArea + 3); // the tiles' buttons between
    EXPECT_EQ(firstRow, recent + 1);
    EXPECT_EQ(names.lastIndexOf("SuiteRecentRow"), firstRow + 1);
    EXPECT_EQ(firstFooter, firstRow + 2);
    EXPECT_EQ(names.last(), "SuiteNext");
    // Every kind of control shows the focus in the accent colour: more of it where the control
    // is while it has the focus than after the next Tab.
    QSet<QString> checked;
    for (qsizetype i = 0; i < ring.size(); ++i) {
        const Stop &stop = ring[i];
        if (checked.contains(stop.name))
            continue;
        checked.insert(stop.name);
        const int with = accentPixels(stop.shot, stop.rect);
        const int without = accentPixels(ring[(i + 1) % ring.size()].shot, stop.rect);
        EXPECT_GT(with, without + 8) << stop.name.toStdString() << " at " << i;
    }
    for (const char *kind :
         {"SuiteChip", "SuiteTiles", "SuiteOpen", "SuiteMenu", "SuiteLink", "SuiteInstall", "SuiteGhost", "SuiteRecent",
          "SuiteRecentRow", "SuiteFooterLink", "QComboBox", "SuiteNext"})
        EXPECT_TRUE(checked.contains(QLatin1String(kind))) << kind;
    suite.quit();
}

TEST(SuiteInstalledXvfb, HandOverAnsweredAfterTheSenderEnded)
{
    const QString s = scratchFolder();
    QProcessEnvironment env = userEnvironment(s);
    env.insert("TESK_SUITE_BASE", s + "/B");
    env.insert("TESK_SUITE_UPDATES", s + "/U");
    env.insert("TESK_SUITE_SCREEN", "1024x768");
    QProcess suite;
    suite.setProcessEnvironment(env);
    suite.setProcessChannelMode(QProcess::ForwardedChannels);
    suite.setWorkingDirectory(s);
    suite.start(bin() + "/TeskSuite", QStringList());
    ASSERT_TRUE(suite.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return visibleWindows(suite.processId()).size() == 1; }, 30000));
    const QSet<QString> mainWindow = visibleWindows(suite.processId());

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Two files that no program opens: the running suite says so in a box.
        QProcess sender;
        sender.setProcessEnvironment(env);
        sender.setWorkingDirectory(s);
        sender.start(bin() + "/TeskSuite", {"a.xyz", "b.abc"});
        ASSERT_TRUE(sender.waitForStarted());
        // The second start ends at once, while the question is still open.
        ASSERT_TRUE(sender.waitForFinished(20000));
        EXPECT_EQ(sender.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sender.exitCode(), 0);
        QSet<QString> boxes;
        ASSERT_TRUE(waitUntil(
            [&] {
                boxes = visibleWindows(suite.processId()) - mainWindow;
                return !boxes.isEmpty();
            },
            20000));
        QThread::msleep(300);
        boxes = visibleWindows(suite.processId()) - mainWindow;
        ASSERT_EQ(boxes.size(), 1); // one question
        // The answer, after the sender has ended.
        ASSERT_TRUE(activate(*boxes.begin()));
        ASSERT_EQ(runTool("xdotool", {"key", "Return"}).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return visibleWindows(suite.processId()) == mainWindow; }, 20000));
        ASSERT_EQ(suite.state(), QProcess::Running);
    }
    suite.kill();
    suite.waitForFinished(20000);
}

namespace {

// Runs a program to its end with forwarded output; its exit code, -1 when it did not end.
int runForwarded(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool installInto(const QString &prefix)
{
    return runForwarded(QStringLiteral(TESK_CMAKE_COMMAND),
                        {"--install", QStringLiteral(TESK_BUILD_DIR), "--prefix", prefix})
           == 0;
}

// As root: installs into a folder of the test user below /tmp and runs this program again as
// that user. Gives the exit code.
int runAsTestUser()
{
    const char *user = "tesktest";
    if (!getpwnam(user)) {
        runForwarded("useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                 "/usr/sbin/nologin", QString::fromLatin1(user)});
    }
    const passwd *account = getpwnam(user);
    if (!account) {
        std::fprintf(stderr,
                     "The unprivileged user %s cannot be made (useradd failed): the installed programs "
                     "cannot be checked as a normal user.\n",
                     user);
        return 1;
    }
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    QByteArray pattern = QByteArray("/tmp/tesk-installed-XXXXXX");
    if (!mkdtemp(pattern.data()))
        return 1;
    const QString root = QString::fromLocal8Bit(pattern);
    ::chmod(pattern.constData(), 0755);
    const QString prefix = root + "/prefix";
    if (!installInto(prefix)) {
        std::fprintf(stderr, "cmake --install failed\n");
        return 1;
    }
    const QString work = root + "/work";
    QDir().mkpath(work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString authority = env.value("XAUTHORITY");
    if (!authority.isEmpty() && QFile::copy(authority, root + "/Xauthority"))
        env.insert("XAUTHORITY", root + "/Xauthority");
    runTool("chown", {"-R", QStringLiteral("%1:%2").arg(uid).arg(gid), work, root + "/Xauthority"});
    env.insert("TESK_TEST_TMP", work);
    env.insert("TESK_INSTALLED_PREFIX", prefix);
    env.insert("HOME", work);
    env.insert("USER", QString::fromLatin1(user));
    env.insert("LOGNAME", QString::fromLatin1(user));
    env.remove("XDG_RUNTIME_DIR");
    QStringList arguments{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                          "--clear-groups", QCoreApplication::applicationFilePath()};
    arguments += g_arguments;
    const int code = runForwarded("setpriv", arguments, env);
    if (code == 0)
        QDir(root).removeRecursively();
    else
        std::fprintf(stderr, "kept for inspection: %s\n", qPrintable(root));
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        g_arguments << QString::fromLocal8Bit(argv[i]);
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    if (getuid() == 0)
        return runAsTestUser();
    g_prefix = qEnvironmentVariable("TESK_INSTALLED_PREFIX");
    if (g_prefix.isEmpty()) {
        g_prefix = QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath("installed-prefix");
        QDir(g_prefix).removeRecursively();
        if (!installInto(g_prefix))
            return 1;
    }
    for (const char *program : {"TeskSuite", "TeskSuiteSetup", "TeskUpdater", "About", "TeskPDFConv", "msiexec.exe",
                                "vc_redist.x64.exe", "shellhost"}) {
        if (!QFileInfo(g_prefix + "/bin/" + program).isExecutable()) {
            std::fprintf(stderr, "not installed: %s\n", program);
            return 1;
        }
    }
    QByteArray pattern("/tmp/tk-XXXXXX");
    if (!mkdtemp(pattern.data()))
        return 1;
    g_tmp = QString::fromLocal8Bit(pattern);
    const int code = RUN_ALL_TESTS();
    QDir(g_tmp).removeRecursively();
    return code;
}
