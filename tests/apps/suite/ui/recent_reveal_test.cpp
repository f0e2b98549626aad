// "Show in folder" of a recent document outside automation reaches the platform's reveal:
// without a session bus the folder goes to the QDesktopServices handler for "file" URLs.
#include "apps/suite/ui/suite_recent_panel.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_recent.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QDesktopServices>
#include <QUrl>

using namespace suitetest;

namespace {

// QDesktopServices calls the handler by slot name through the meta-object system, so this has to
// be a QObject with a real slot. As the class sits in a .cpp file, the .moc include at the end
// supplies its meta-object code.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

TEST(RecentPanel, RevealOutsideAutomation)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("APPDATA", folder + "/appdata")
        .set("XDG_CONFIG_HOME", folder + "/config")
        .set("TESK_SUITE_BASE", folder + "/base")
        .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tesk-bus");
    SuiteApp app(StartRequest{});
    ASSERT_FALSE(app.automation());
    const QString document = folder + "/docs/report one.tkma";
    writeFile(document, "x");
    ASSERT_TRUE(writeRecentFile(recentJsonPath(app.dataDir()), {{document, "TDes", QDateTime::currentDateTime()}}));
    SuiteRecentPanel panel(&app, nullptr);
    panel.reload();
    ASSERT_EQ(panel.items().size(), 1);
    UrlCatcher catcher;
    // The handler is registered for the whole process and holds a plain pointer to `catcher`, so
    // it is unset again before `catcher` goes out of scope.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    panel.revealEntry(0);
    QDesktopServices::unsetUrlHandler("file");
    // One URL, and it names the folder: ".../docs/report one.tkma" has to arrive as ".../docs".
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder + "/docs")});
}

#include "recent_reveal_test.moc"
