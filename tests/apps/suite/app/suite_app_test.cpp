// The application object: catalogue loading and refreshing (a local HTTP server stands for
// the catalogue endpoint), translations, file-open events and the window it shows.
#include "apps/suite/app/suite_app.h"

#include "apps/suite/app/suite_main.h"
#include "apps/suite/ui/suite_tile.h"
#include "apps/suite/ui/suite_window.h"
#include "tests/support/http_server.h"

#include "suite_test_support.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

using namespace suitetest;
using testsupport::HttpResponse;
using testsupport::HttpServer;

namespace {

// Creates SuiteApp objects on scratch folders and checks where the catalogue comes from, which
// language the hints use, how file-open events are routed and what window appears. The catalogue
// is built in or cached at construction; an accepted refresh makes the server its source and
// stores the document for the next start. NormalScratch redirects the data of runs without
// automation and has to exist before the app, while automation tests set TESK_SUITE_BASE. Network
// answers arrive through the event loop, so those tests wait with waitUntil.
const QByteArray kServedCatalog =
    R"({"version": 3, "products": [{"id": "teskpdf", "name": "TeskPDF", "installer": "pdf", "opens": ["pdf"]}]})";

struct NormalScratch {
    QString folder = scratchFolder();
    EnvScope env;
    NormalScratch()
    {
        // The variables have to be set before the first QSettings object, whose file on Linux lies
        // below XDG_CONFIG_HOME; otherwise the address below would end up in the user's own
        // settings.
        env.set("APPDATA", folder + "/appdata").set("XDG_CONFIG_HOME", folder + "/config").unset("TESK_LANGUAGE");
        // The update checks of a normal run go nowhere: a port that refuses at once.
        QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskSuite v12"))
            .setValue("Services/WebUpdate", QStringLiteral("http://127.0.0.1:1"));
    }
    // The stored catalogue of a normal run; in automation it lies at Suite/catalog.json below the
    // base folder instead.
    QString catalogFile() const { return folder + "/appdata/Tesk/Suite/v12/catalog.json"; }
};

} // namespace

TEST(SuiteAppCatalog, FetchedFromTheEndpoint)
{
    struct Case {
        const char *what;
        HttpResponse response;
        bool accepted;
    };
    // Each rejected answer fails for one reason. The error status comes with a valid document, and
    // the oversized answer is 17 MiB of spaces before a valid one, which JSON allows, so only the
    // size limit can refuse it.
    const Case cases[] = {
        {"good document", {200, kServedCatalog}, true},
        {"error status", {500, kServedCatalog}, false},
        {"invalid JSON", {200, "{\"version\": 3, \"products\": ["}, false},
        {"version 0", {200, R"({"version": 0, "products": [{"id": "a", "name": "A"}]})"}, false},
        {"more than 16 MiB", {200, QByteArray(17 * 1024 * 1024, ' ') + kServedCatalog}, false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        NormalScratch scratch;
        HttpServer server;
        server.setResponse("/api/suite.php", item.response);
        QSettings settings(QStringLiteral("Tesk"), QStringLiteral("TeskSuite v12"));
        // The address is known once the server runs and has to be stored before the app asks for
        // the catalogue; the app appends the path and query itself.
        settings.setValue("Services/Catalog", server.baseUrl());
        SuiteApp app(StartRequest{});
        // The scratch folder is new and holds no stored catalogue, so the start has to fall back
        // on the built-in one.
        EXPECT_EQ(app.catalogSource(), QStringLiteral("builtIn"));
        // The update table announces its checks through the same signal: count the changes
        // of the catalogue's source only.
        int changes = 0;
        QString lastSource = app.catalogSource();
        QObject::connect(&app, &SuiteApp::catalogChanged, [&] {
            if (app.catalogSource() != lastSource)
                ++changes;
            lastSource = app.catalogSource();
        });
        app.refreshCatalog();
        app.refreshCatalog(); // a request is running: nothing more
        ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty(); }));
        // For a rejected answer this waits half a second for a change that must not come. The
        // result is not checked here because the expectations below decide.
        waitUntil([&] { return changes > 0; }, item.accepted ? 10000 : 500);
        // Stops the test if there is no request, since the next lines access the first one;
        // exactly one also proves that the second refresh sent nothing.
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_EQ(server.requests[0].method, "GET");
        EXPECT_EQ(server.requests[0].target, "/api/suite.php?suite=12.0.0.9426");
        if (!item.accepted) {
            app.refreshCatalog(); // after a failed answer: no second request in the run
            // The condition never holds, so this just runs the event loop for 300 ms and gives an
            // unwanted request time to arrive.
            waitUntil([] { return false; }, 300);
            EXPECT_EQ(server.requests.size(), 1);
        }
        if (item.accepted) {
            EXPECT_EQ(app.catalogSource(), QStringLiteral("server"));
            EXPECT_EQ(changes, 1);
            // The document is stored byte for byte as served, not written anew from the parsed
            // catalogue.
            EXPECT_EQ(readFile(scratch.catalogFile()), kServedCatalog);
            EXPECT_EQ(app.catalog().products.size(), 1);
        } else {
            EXPECT_EQ(app.catalogSource(), QStringLiteral("builtIn"));
            EXPECT_EQ(changes, 0);
            // A rejected answer must leave no file behind, or the next start would find it as its
            // cache.
            EXPECT_FALSE(QFile::exists(scratch.catalogFile()));
            EXPECT_EQ(app.catalog().products.size(), 11);
        }
    }
}

TEST(SuiteAppCatalog, NoServerKeepsTheBuiltInCatalogue)
{
    NormalScratch scratch;
    QString closedPort;
    {
        // The server lives only in this block: its address is kept, and once it is destroyed
        // nothing answers there.
        HttpServer server;
        closedPort = server.baseUrl();
    }
    QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskSuite v12")).setValue("Services/Catalog", closedPort);
    SuiteApp app(StartRequest{});
    EXPECT_EQ(app.catalogEndpoint(), closedPort + "/api/suite.php?suite=12.0.0.9426");
    app.refreshCatalog();
    // A fixed wait for the failed connection to be handled; there is no change to wait for, since
    // source and products must stay as they are.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(app.catalogSource(), QStringLiteral("builtIn"));
    EXPECT_EQ(app.catalog().products.size(), 11);
    EXPECT_FALSE(QFile::exists(scratch.catalogFile()));
}

TEST(SuiteAppCatalog, CacheAtStart)
{
    struct Case {
        QByteArray cached;
        const char *source;
        int products;
    };
    // A cached document passes the same kind of check as a served one. Version 0, an empty product
    // list and text that is no JSON lead back to the 11 built-in products.
    const Case cases[] = {
        {kServedCatalog, "cache", 1},
        {R"({"version": 0, "products": [{"id": "a", "name": "A"}]})", "builtIn", 11},
        {R"({"version": 2, "products": []})", "builtIn", 11},
        {"garbage", "builtIn", 11},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.cached.toStdString());
        NormalScratch scratch;
        writeFile(scratch.catalogFile(), item.cached);
        SuiteApp app(StartRequest{});
        EXPECT_EQ(app.catalogSource(), QString::fromLatin1(item.source));
        EXPECT_EQ(app.catalog().products.size(), item.products);
    }
}

// In automation TESK_SUITE_CATALOG names the source; a local file is stored as catalog.json.
TEST(SuiteAppCatalog, AutomationCatalogueFromLocalFile)
{
    const QString folder = scratchFolder();
    writeFile(folder + "/served.json", kServedCatalog);
    EnvScope env;
    // The spaces around the path are deliberate: the value has to be trimmed before the file is
    // opened.
    env.set("TESK_SUITE_BASE", folder + "/base").set("TESK_SUITE_CATALOG", " " + folder + "/served.json ");
    {
        // The first app ends with this block, so the second one below starts from nothing but the
        // stored file.
        SuiteApp app(StartRequest{{}, {"automation=1"}, true});
        app.refreshCatalog();
        // No waiting is needed: a local file is read within refreshCatalog, and its source still
        // counts as "server".
        EXPECT_EQ(app.catalogSource(), QStringLiteral("server"));
        EXPECT_EQ(readFile(folder + "/base/Suite/catalog.json"), kServedCatalog);
    }
    env.unset("TESK_SUITE_CATALOG");
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    EXPECT_EQ(app.catalogSource(), QStringLiteral("cache"));
    // Without the variable an automation run has no address, so the refresh below does nothing and
    // the cache stays the source.
    EXPECT_TRUE(app.catalogEndpoint().isEmpty());
    app.refreshCatalog();
    EXPECT_EQ(app.catalogSource(), QStringLiteral("cache"));
}

// TeskSuite.xx.qm (made by lrelease from a test .ts beside the test program) translates the
// routing hints.
TEST(SuiteAppTranslations, HintsFollowTheLanguage)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("TESK_SUITE_BASE", folder + "/base").set("TESK_LANGUAGE", "xx");
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    app.dropRouting({"/d/a.unknown"}, QString(), false);
    EXPECT_EQ(app.dropRecord().value("hints").toArray(),
              QJsonArray{"Dateien vom Typ .unknown öffnet kein Programm der Suite."});
    // The language changes while the app is running, and the next routing already has to use it.
    app.setLanguage(QStringLiteral("zz")); // no file: English again
    app.dropRouting({"/d/a.unknown"}, QString(), false);
    EXPECT_EQ(app.dropRecord().value("hints").toArray(),
              QJsonArray{"Files of type .unknown open in no program of the suite."});
}

TEST(SuiteAppEvents, FileOpenIsRoutedOnce)
{
    const QString folder = scratchFolder();
    ProgramsFixture programs(folder);
    EnvScope env;
    env.set("TESK_SUITE_BASE", folder + "/base")
        .set("TESK_SUITE_REGISTRY", programs.fixture)
        .set("TESK_SIBLING_PRODUCT_LOG", folder + "/L");
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    // SuiteApp reacts to file-open events of the application by itself, as the next test shows.
    // With the filter added, x.pdf must still be received and started once, not twice.
    installFileOpenFilter(&app);
    QFileOpenEvent event(folder + "/x.pdf");
    QCoreApplication::sendEvent(qApp, &event);
    // This event goes to a widget instead of the application object and has to be routed as well.
    QFileOpenEvent toWidget(folder + "/y.pdf");
    QWidget widget;
    QCoreApplication::sendEvent(&widget, &toWidget);
    // An event without a file name adds neither a received file nor a start.
    QFileOpenEvent empty(QString{});
    QCoreApplication::sendEvent(qApp, &empty);
    EXPECT_EQ(app.receivedFiles(), (QStringList{folder + "/x.pdf", folder + "/y.pdf"}));
    EXPECT_EQ(QString::fromUtf8(readFile(folder + "/L")).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{programs.executable + "|suite=1|" + folder + "/x.pdf",
                           programs.executable + "|suite=1|" + folder + "/y.pdf"}));
}

TEST(SuiteAppEvents, SuiteAppAloneRoutesApplicationFileOpen)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("TESK_SUITE_BASE", folder + "/base");
    // No filter is installed here, so the file can be received only through the app's own
    // handling.
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    QFileOpenEvent event(folder + "/x.pdf");
    QCoreApplication::sendEvent(qApp, &event);
    EXPECT_EQ(app.receivedFiles(), QStringList{folder + "/x.pdf"});
}

TEST(SuiteAppWindow, ShowWindowAndSnapshot)
{
    const QString folder = scratchFolder();
    ProgramsFixture programs(folder);
    EnvScope env;
    env.set("TESK_SUITE_BASE", folder + "/base")
        .set("TESK_SUITE_REGISTRY", programs.fixture)
        .set("TESK_SUITE_SCREEN", "800x600");
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    EXPECT_EQ(SuiteApp::instance(), &app);
    EXPECT_EQ(app.window(), nullptr);
    app.showWindow();
    SuiteWindow *window = suiteWindowOf(&app);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName(), QStringLiteral("SuiteWindow"));
    // From the 800x600 screen the margins take 2 * 16 on each axis: 800 - 32 = 768 and 600 - 32 =
    // 568.
    EXPECT_EQ(window->geometry(), QRect(16, 16, 768, 568)); // inside the screen, 16 px from its edges
    EXPECT_EQ(window->tiles().size(), app.catalog().products.size());
    ASSERT_NE(window->tile("teskpdf"), nullptr);
    EXPECT_TRUE(window->tile("teskpdf")->nameLabel()->text().startsWith(QStringLiteral("TeskPDF")));
    // Showing a minimised window has to restore the existing one; a second window would fail the
    // pointer comparison.
    window->showMinimized();
    app.showWindow();
    EXPECT_EQ(app.window(), window);
    EXPECT_FALSE(window->isMinimized());
    const QJsonObject state = window->automationState();
    // Test programs read this state by key, so a renamed or dropped key breaks them; the streamed
    // key names the missing one.
    for (const char *key : {"window", "minimized", "windowVisible", "running", "channel", "catalog", "catalogSource",
                            "drop", "language", "installerBusy", "updatesBusy", "programs"})
        EXPECT_TRUE(state.contains(QLatin1String(key))) << key;
    EXPECT_EQ(state.value("catalog").toString(), QStringLiteral("builtIn"));
    // Programs are listed under the installer key pdf, while the tile above is found by the
    // product id teskpdf.
    EXPECT_EQ(state.value("programs").toObject().value("pdf").toObject().value("path").toString(), programs.executable);
    EXPECT_EQ(state.value("programs").toObject().value("pdf").toObject().value("build").toInt(), 9426);
    // The window is deleted from outside the app, which then has to report null and not a dangling
    // pointer.
    delete window;
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_EQ(app.screenSizeOverride(), QSize(800, 600));
}

// The automation screen size: TESK_SUITE_SCREEN read as "<width>x<height>"; nothing in normal
// mode.
TEST(SuiteAppWindow, ScreenSizeOverride)
{
    const QString folder = scratchFolder();
    EnvScope env;
    // The last check runs without automation and does not use the base folder, so its own data
    // locations are redirected too.
    env.set("TESK_SUITE_BASE", folder + "/base")
        .set("APPDATA", folder + "/appdata")
        .set("XDG_CONFIG_HOME", folder + "/config");
    struct Case {
        const char *value;
        QSize size;
    };
    // Both numbers need two to five digits: 99 and 10 pass, 9 is too short and 123456 too long.
    // The separator may be x, X or *, with spaces around it, but not a word. A value that does not
    // fit gives an invalid size, not a partial one.
    const Case cases[] = {
        {"1280x800", {1280, 800}},
        {" 99 X 10 ", {99, 10}},
        {"640*480", {640, 480}},
        {"12345x99999", {12345, 99999}},
        {"9x100", {}},
        {"123456x100", {}},
        {"1280x", {}},
        {"1280 by 800", {}},
        {"", {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.value);
        env.set("TESK_SUITE_SCREEN", QString::fromLatin1(item.value));
        EXPECT_EQ(SuiteApp(StartRequest{{}, {"automation=1"}, true}).screenSizeOverride(), item.size);
    }
    env.set("TESK_SUITE_SCREEN", "1280x800");
    // The variable still holds a valid size, so the invalid result can come only from the missing
    // automation mode.
    EXPECT_FALSE(SuiteApp(StartRequest{}).screenSizeOverride().isValid());
}
