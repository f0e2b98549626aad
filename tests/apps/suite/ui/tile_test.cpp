// The program tile: what an entry shows (buttons, parts, object names, locks, tooltips), the
// busy display and its focus hand-over, drop marks, menus and icons fetched from a local HTTP
// server into the image cache.
#include "apps/suite/ui/suite_tile.h"

#include "apps/suite/ui/image_cache.h"
#include "apps/suite/ui/suite_widgets.h"

#include "tests/apps/suite/app/suite_test_support.h"
#include "tests/support/http_server.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QNetworkReply>
#include <QPushButton>
#include <QToolButton>

using namespace suitetest;

namespace {

// An entry with only the basic fields filled. Tests add what they examine, and some rely on the id
// "teskpdf" and the name "TeskPDF" set here.
SuiteProgramEntry baseEntry(int state)
{
    SuiteProgramEntry entry;
    entry.id = QStringLiteral("teskpdf");
    entry.name = QStringLiteral("TeskPDF");
    entry.state = state;
    entry.statusLine = QStringLiteral("Installed");
    entry.description = QStringLiteral("Edit documents.");
    return entry;
}

// Names the parts that are not hidden, in the fixed order of this table, which the expected lists
// have to follow. isVisibleTo() also takes hidden parents below the tile into account, and it does
// not need the tile itself to be on screen.
QStringList visibleParts(const SuiteTile &tile)
{
    const QList<QPair<QString, const QWidget *>> parts{{"flow", tile.flowArea()},
                                                       {"primary", tile.primaryButton()},
                                                       {"update", tile.updateButton()},
                                                       {"news", tile.newsLink()},
                                                       {"info", tile.infoLink()},
                                                       {"menu", tile.menuButton()},
                                                       {"progress", tile.progressArea()},
                                                       {"cancel", tile.cancelButton()},
                                                       {"error", tile.errorRow()},
                                                       {"log", tile.logLink()},
                                                       {"rule", tile.rule()}};
    QStringList shown;
    for (const auto &[name, widget] : parts)
        if (widget->isVisibleTo(&tile))
            shown << name;
    return shown;
}

// A square PNG of one colour. PNG is lossless, so a test can compare the decoded pixel with
// exactly the colour it passed in.
QByteArray pngBytes(const QColor &color, int side = 10)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Samples the middle of the icon, away from the edges, where scaling could blend colours.
QColor iconCentre(const SuiteTile &tile)
{
    const QImage image = tile.iconLabel()->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Every icon reply of the tile has finished.
bool repliesDone(const SuiteTile &tile)
{
    // Looks at the replies that are children of the tile. With no reply at all the result is true,
    // so it cannot tell "finished" from "never asked"; the tests count the server's requests for
    // that.
    for (const QNetworkReply *reply : tile.findChildren<QNetworkReply *>())
        if (!reply->isFinished())
            return false;
    return true;
}

// Keeps the event loop running for the whole time. It serves checks that something does not
// happen, where there is no condition to wait for.
void processFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The application's automation flag for the scope of a test, a fresh icon folder for all
// tiles and a local HTTP server.
struct IconScratch {
    QString folder = scratchFolder();
    QString cache = folder + "/icons";
    testsupport::HttpServer server;

    explicit IconScratch(bool automation)
    {
        // The property sits on the application object and so reaches every tile, which is why a
        // test makes its IconScratch before its first tile.
        qApp->setProperty("tesk.automation", automation);
        SuiteTile::setIconCacheDir(cache);
    }
    // Setting an invalid QVariant removes a dynamic property, so later tests find no flag at all
    // instead of a false one.
    ~IconScratch() { qApp->setProperty("tesk.automation", QVariant()); }
};

} // namespace

// Feeds one entry per case to a new tile and compares what it shows. In `buttons` a disabled main
// button carries " (locked)", the menu button counts as an empty text, and a busy tile reports its
// progress text in place of its buttons.
TEST(SuiteTile, EntryDecidesButtonsAndParts)
{
    struct Case {
        const char *name;
        std::function<void(SuiteProgramEntry &)> change;
        int state;
        QStringList buttons;
        QStringList parts;
        QString primaryName;
        bool primaryEnabled;
        QString primaryTip;
    };
    const QStringList busyParts{"progress", "rule"};
    const Case cases[] = {
        {"busy, no percent",
         [](SuiteProgramEntry &e) {
             // An old error is set as well, yet the expected parts hold no "error" or "flow":
             // while the tile is busy, progress replaces both.
             e.progressText = "Downloading";
             e.progressPercent = -1;
             e.errorText = "old failure";
         },
         SuiteProgramState::Installed,
         {"Downloading"},
         busyParts,
         "SuiteOpen",
         true,
         {}},
        {"busy at 40 % with cancel",
         [](SuiteProgramEntry &e) {
             e.progressText = "Downloading 40 %";
             e.progressPercent = 40;
             e.progressCancel = true;
         },
         SuiteProgramState::NotInstalled,
         {"Downloading 40 %"},
         {"progress", "cancel", "rule"},
         "SuiteInstall",
         true,
         {}},
        {"installed without update",
         [](SuiteProgramEntry &) {},
         SuiteProgramState::Installed,
         {"Open", ""},
         {"flow", "primary", "menu"},
         "SuiteOpen",
         true,
         {}},
        {"installed with update, news and info",
         [](SuiteProgramEntry &e) {
             e.updateBuild = 9512;
             e.hasNews = e.hasInfo = true;
         },
         SuiteProgramState::Installed,
         {"Open", "Update to build 9512", "What's new", "More information", ""},
         {"flow", "primary", "update", "news", "info", "menu"},
         "SuiteOpen",
         true,
         {}},
        {"locked install",
         [](SuiteProgramEntry &e) {
             // The hint has to turn up as the tooltip of the disabled button, where it tells the
             // user why installing is not possible.
             e.installLocked = true;
             e.installHint = "Needs a licence";
         },
         SuiteProgramState::NotInstalled,
         {"Install (locked)"},
         {"flow", "primary"},
         "SuiteInstall",
         false,
         "Needs a licence"},
        {"coming soon hides news and menu",
         [](SuiteProgramEntry &e) { e.hasNews = e.hasInfo = e.hasManual = true; },
         SuiteProgramState::Soon,
         {"Coming soon (locked)", "More information"},
         {"flow", "primary", "info"},
         "SuiteSoon",
         false,
         {}},
        {"online",
         [](SuiteProgramEntry &e) { e.hasNews = true; },
         SuiteProgramState::Online,
         {"Open in browser"},
         {"flow", "primary"},
         "SuiteGhost",
         true,
         {}},
        {"failed with log",
         [](SuiteProgramEntry &e) {
             // The markup is there on purpose: the label has to show the tags as plain characters
             // and must not render them as bold text.
             e.errorText = "<b>Setup</b> failed";
             e.logPath = "/tmp/setup.log";
         },
         SuiteProgramState::NotInstalled,
         {"Install"},
         {"flow", "primary", "error", "log"},
         "SuiteInstall",
         true,
         {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        SuiteTile tile;
        SuiteProgramEntry entry = baseEntry(item.state);
        item.change(entry);
        // Wide enough for the long update text; on a narrow tile the button would say just
        // "Update" and the expected texts would not match.
        tile.resize(700, 260);
        tile.show();
        tile.setEntry(entry);
        QCoreApplication::processEvents();
        EXPECT_EQ(tile.buttonTexts(), item.buttons);
        EXPECT_EQ(visibleParts(tile), item.parts);
        EXPECT_EQ(tile.primaryButton()->objectName(), item.primaryName);
        EXPECT_EQ(tile.primaryButton()->isEnabled(), item.primaryEnabled);
        EXPECT_EQ(tile.primaryButton()->toolTip(), item.primaryTip);
        EXPECT_EQ(tile.property("suiteId").toString(), "teskpdf");
        const bool online = item.state == SuiteProgramState::Online;
        // Only the online state has an icon on its main button, and the right-to-left direction
        // puts that icon behind the text.
        EXPECT_EQ(tile.primaryButton()->icon().isNull(), !online);
        EXPECT_EQ(tile.primaryButton()->layoutDirection(), online ? Qt::RightToLeft : Qt::LeftToRight);
        if (!entry.progressText.isEmpty()) {
            // A negative percentage means that the progress is unknown. A maximum of 0 makes
            // QProgressBar show its moving busy display, so -1 gives maximum 0 and value 0, while
            // 40 gives 100 and 40.
            EXPECT_EQ(tile.progressBar()->maximum(), entry.progressPercent < 0 ? 0 : 100);
            EXPECT_EQ(tile.progressBar()->value(), std::max(entry.progressPercent, 0));
            EXPECT_EQ(tile.progressLabel()->text(), entry.progressText);
        }
        // The error is compared only for a tile that is not busy, since progress hides the error
        // row.
        if (!entry.errorText.isEmpty() && entry.progressText.isEmpty()) {
            EXPECT_EQ(tile.errorLabel()->textFormat(), Qt::PlainText);
            EXPECT_EQ(tile.errorLabel()->text(), entry.errorText);
        }
    }
}

TEST(SuiteTile, RuleLiesOverTheButtonRowWhileBusy)
{
    SuiteTile tile;
    SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
    entry.progressText = "Installing";
    tile.resize(320, 220);
    tile.setEntry(entry);
    tile.show();
    QCoreApplication::processEvents();
    // The line leaves one pixel free on each side: a width of 320 gives x 1 and width 318, and
    // after the resize 400 gives 398. Its y follows the button row, so it has to be placed again
    // whenever the layout moves.
    EXPECT_EQ(tile.rule()->geometry(), QRect(1, tile.buttonRow()->y(), tile.width() - 2, 1));
    tile.resize(400, 260);
    QCoreApplication::processEvents();
    EXPECT_EQ(tile.rule()->geometry(), QRect(1, tile.buttonRow()->y(), 398, 1));
}

TEST(SuiteTile, UpdateButtonShortensWhenNarrow)
{
    // A grid cell may be narrower than the tile's minimum; a top-level window would not be.
    QWidget host;
    host.resize(700, 300);
    // The host owns the tile and deletes it, hence the bare new.
    auto &tile = *new SuiteTile(&host);
    SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
    entry.updateBuild = 9512;
    tile.setEntry(entry);
    tile.setGeometry(0, 0, 600, 220);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(tile.updateButton()->text(), "Update to build 9512");
    tile.resize(150, 220);
    QCoreApplication::processEvents();
    ASSERT_GT(tile.flowArea()->width(), 0);
    EXPECT_EQ(tile.updateButton()->text(), "Update");
    // The shortened button loses the build number, so the tooltip has to carry the full text.
    EXPECT_EQ(tile.updateButton()->toolTip(), "Update to build 9512");
    EXPECT_EQ(tile.buttonTexts().value(1), "Update");
    // Widening again must bring the long text back; the shortening is not allowed to stick.
    tile.resize(600, 220);
    QCoreApplication::processEvents();
    EXPECT_EQ(tile.updateButton()->text(), "Update to build 9512");
}

// Checks the menu with and without a manual, then changes the entry's id after the signal was
// connected. A menu that kept the first id would report "teskpdf" instead of "teskphoto".
TEST(SuiteTile, MenuEntriesAndSignalsCarryTheCurrentId)
{
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual);
        SuiteTile tile;
        SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
        entry.hasManual = manual;
        tile.setEntry(entry);
        QStringList texts;
        for (QAction *action : tile.menu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        EXPECT_EQ(texts, manual ? QStringList({"New Document", "Manual", "-", "Uninstall\u2026"})
                                : QStringList({"New Document", "-", "Uninstall\u2026"}));
        EXPECT_EQ(tile.menuButton()->toolTip(), "More commands for TeskPDF");

        QList<QPair<QString, int>> triggered;
        QObject::connect(&tile, &SuiteTile::menuTriggered, [&](const QString &id, int action) {
            triggered.append({id, action});
        });
        entry.id = "teskphoto";
        tile.setEntry(entry);
        // The menu is asked for its actions again after setEntry, since pointers taken earlier
        // might be out of date. "Uninstall" is last in both variants and has to report 3 whether
        // or not "Manual" is there, so the number is no position in the menu.
        tile.menu()->actions().last()->trigger();
        EXPECT_EQ(triggered, (QList<QPair<QString, int>>{{"teskphoto", 3}}));
    }
}

// The main button has the focus when the tile becomes busy and hides it. The focus has to go to
// the cancel button if there is one, and otherwise must not stay on anything inside the tile.
TEST(SuiteTile, FocusMovesToCancelWhenBusy)
{
    for (bool cancellable : {true, false}) {
        SCOPED_TRACE(cancellable);
        SuiteTile tile;
        SuiteProgramEntry entry = baseEntry(SuiteProgramState::NotInstalled);
        tile.setEntry(entry);
        tile.show();
        tile.activateWindow();
        // QApplication::focusWidget() reports a widget only in the active window, so the
        // activation has to be complete before focus is set and checked.
        ASSERT_TRUE(waitUntil([&] { return tile.isActiveWindow(); }));
        tile.primaryButton()->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), tile.primaryButton());
        entry.progressText = "Downloading";
        entry.progressCancel = cancellable;
        tile.setEntry(entry);
        if (cancellable) {
            EXPECT_EQ(QApplication::focusWidget(), tile.cancelButton());
        } else {
            QWidget *focus = QApplication::focusWidget();
            EXPECT_TRUE(!focus || !tile.isAncestorOf(focus));
        }
    }
}

// Takes one tile through the marks "default", "dim", "can" and none, in that order, so each step
// also shows that the one before left nothing behind.
TEST(SuiteTile, DropMarksTagAndDimming)
{
    SuiteTile tile;
    tile.setEntry(baseEntry(SuiteProgramState::Installed));
    tile.resize(300, 200);
    tile.show();

    tile.setDropMark("default", true, "Default");
    ASSERT_NE(tile.dropTag(), nullptr);
    EXPECT_TRUE(tile.dropTag()->isVisible());
    EXPECT_TRUE(tile.dropTag()->property("suiteDefault").toBool());
    EXPECT_TRUE(tile.property("suiteDropOver").toBool());
    EXPECT_EQ(tile.property("suiteDrop").toString(), "default");
    // Inside the tile's margins (14), at the end of the name's line.
    const int nameMiddle = tile.nameLabel()->mapTo(&tile, QPoint(0, tile.nameLabel()->height() / 2)).y();
    // The tag is aligned to the right edge. If it were 50 pixels wide, x would be 300 - 50 - 14 =
    // 236, and 356 after the tile grows to 420.
    EXPECT_EQ(tile.dropTag()->pos().x(), 300 - tile.dropTag()->width() - 14);
    // One pixel of tolerance covers the rounding when heights are halved.
    EXPECT_NEAR(tile.dropTag()->geometry().center().y(), nameMiddle, 1);
    tile.resize(420, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(tile.dropTag()->pos().x(), 420 - tile.dropTag()->width() - 14);

    tile.setDropMark("dim", true, QString());
    // The tile was told that the pointer is over it, but a dimmed tile takes no highlight.
    EXPECT_FALSE(tile.property("suiteDropOver").toBool());
    EXPECT_FALSE(tile.dropTag()->isVisible());
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(tile.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.32);
    tile.setDropMark("dim", false, QString());
    // The same mark again keeps the effect object. Only the pointers are compared, and setting a
    // new effect would have deleted this one.
    EXPECT_EQ(tile.graphicsEffect(), effect);

    tile.setDropMark("can", false, "Open");
    // Leaving "dim" removes the effect entirely instead of setting its opacity to 1. QWidget
    // deletes the old effect, so `effect` must not be used from here on.
    EXPECT_EQ(tile.graphicsEffect(), nullptr);
    EXPECT_FALSE(tile.dropTag()->property("suiteDefault").toBool());
    tile.setDropMark(QString(), false, QString());
    EXPECT_FALSE(tile.dropTag()->isVisible());
    EXPECT_EQ(tile.property("suiteDrop").toString(), "");
}

// Counts the server's requests over a series of changes to one entry: the first address, a new
// text, a new id and a new address. The text change adds none and the others add one each, which
// makes three.
TEST(SuiteTileIcon, FetchedOncePerChangeAndCached)
{
    IconScratch s(false);
    const QString &cache = s.cache;
    testsupport::HttpServer &server = s.server;
    const QByteArray red = pngBytes(Qt::red), blue = pngBytes(Qt::blue);
    server.setResponse("/red.png", {200, red, "image/png"});
    server.setResponse("/blue.png", {200, blue, "image/png"});

    SuiteTile tile;
    SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
    // The blanks around the address must not reach the request, whose target is checked as
    // "/red.png" below. The cache is then looked up with the blanks still in place.
    entry.iconUrl = "  " + server.baseUrl() + "/red.png ";
    tile.setEntry(entry);
    ASSERT_TRUE(waitUntil([&] { return iconCentre(tile) == QColor(Qt::red); }));
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].target, "/red.png");
    EXPECT_TRUE(QFile::exists(imageCachePath(cache, entry.iconUrl)));
    // The cache has to hold the very bytes the server sent, not an image encoded anew.
    EXPECT_EQ(readImageCache(cache, entry.iconUrl), red);

    // A rebuild that changes only texts asks nothing.
    entry.statusLine = "Running";
    tile.setEntry(entry);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), 1);

    // Another id with the same address asks again; the cached image shows at once.
    entry.id = "teskphoto";
    tile.setEntry(entry);
    EXPECT_EQ(iconCentre(tile), QColor(Qt::red));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 2; }));

    entry.iconUrl = server.baseUrl() + "/blue.png";
    tile.setEntry(entry);
    ASSERT_TRUE(waitUntil([&] { return iconCentre(tile) == QColor(Qt::blue); }));
    EXPECT_EQ(server.requests.size(), 3);
    EXPECT_EQ(readImageCache(cache, entry.iconUrl), blue);
}

// Holds back the answer for one address, moves the tile on to another and only then lets the
// answer through. The late image must neither be shown nor reach the cache.
TEST(SuiteTileIcon, LateReplyIsIgnored)
{
    IconScratch s(false);
    const QString &cache = s.cache;
    testsupport::HttpServer &server = s.server;
    server.setResponse("/red.png", {200, pngBytes(Qt::red), "image/png"});
    server.holdReplies = true;

    SuiteTile tile;
    SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
    entry.iconUrl = server.baseUrl() + "/red.png";
    tile.setEntry(entry);
    // The request has to be under way before the address changes, or there would be no late reply
    // to ignore.
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
    const QImage before = tile.iconLabel()->pixmap().toImage();

    // An address with the file scheme is not fetched, so the tile goes back to its own icon and no
    // second reply can disturb the comparison.
    entry.iconUrl = "file:///nowhere/icon.png";
    tile.setEntry(entry);
    const QImage fallback = tile.iconLabel()->pixmap().toImage();
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return repliesDone(tile); }));
    // A finished reply may still have work queued in the event loop; this gives a wrong icon or
    // cache file the time to appear.
    processFor(50);
    EXPECT_EQ(tile.iconLabel()->pixmap().toImage(), fallback);
    EXPECT_NE(iconCentre(tile), QColor(Qt::red));
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files).isEmpty());
    // The icon shown while the first request was open is the same fallback, so waiting leaves no
    // gap in the tile.
    EXPECT_EQ(before, fallback);
}

TEST(SuiteTileIcon, BadRepliesKeepTheIconAndCacheNothing)
{
    IconScratch s(false);
    const QString &folder = s.folder, &cache = s.cache;
    testsupport::HttpServer &server = s.server;
    QByteArray huge = pngBytes(Qt::red);
    // A valid red PNG followed by zeros to push it over the limit. Decoders stop at the end of the
    // image and would accept it, so it is the size check that has to turn it down.
    huge.append(QByteArray(SuiteTile::kMaxIconBytes + 1024, '\0'));
    server.setResponse("/garbage.png", {200, "not an image", "image/png"});
    server.setResponse("/huge.png", {200, huge, "image/png"});
    server.setResponse("/huge-streamed.png", {200, huge, "image/png", false});
    writeFile(folder + "/local.png", pngBytes(Qt::red));

    struct Case {
        QString address;
        int requests;
    } cases[] = {
        {server.baseUrl() + "/missing.png", 1},
        {server.baseUrl() + "/garbage.png", 1},
        {server.baseUrl() + "/huge.png", 1},
        {server.baseUrl() + "/huge-streamed.png", 1},
        {QUrl::fromLocalFile(folder + "/local.png").toString(), 0},
        {"ftp://127.0.0.1/icon.png", 0},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.address.toStdString());
        // The server is shared by all cases, so its list is emptied to make the count belong to
        // this case alone.
        server.requests.clear();
        SuiteTile tile;
        SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
        entry.iconUrl = item.address;
        tile.setEntry(entry);
        // Taken before any events are processed, so no reply can have changed the icon yet.
        const QImage shown = tile.iconLabel()->pixmap().toImage();
        ASSERT_FALSE(shown.isNull());
        ASSERT_TRUE(waitUntil([&] { return repliesDone(tile); }, 20000));
        processFor(50);
        EXPECT_EQ(server.requests.size(), item.requests);
        EXPECT_EQ(tile.iconLabel()->pixmap().toImage(), shown);
        EXPECT_TRUE(QDir(cache).entryList(QDir::Files).isEmpty());
    }
}

TEST(SuiteTileIcon, NoRequestInAutomation)
{
    IconScratch s(true);
    const QString &cache = s.cache;
    testsupport::HttpServer &server = s.server;
    server.setResponse("/red.png", {200, pngBytes(Qt::red), "image/png"});
    const QString address = server.baseUrl() + "/red.png";
    // The cache holds green while the server offers red under the same address, so the colour
    // shows which of the two the tile used.
    ASSERT_TRUE(writeImageCache(cache, address, pngBytes(Qt::green)));

    SuiteTile tile;
    SuiteProgramEntry entry = baseEntry(SuiteProgramState::Installed);
    entry.iconUrl = address;
    tile.setEntry(entry);
    // No event loop has run since setEntry, so the icon has to come from the cache directly.
    EXPECT_EQ(iconCentre(tile), QColor(Qt::green));
    processFor(300);
    EXPECT_TRUE(server.requests.isEmpty());
    // Stronger than the empty request list: the tile must not even have created a reply that has
    // yet to reach the server.
    EXPECT_TRUE(tile.findChildren<QNetworkReply *>().isEmpty());
}
