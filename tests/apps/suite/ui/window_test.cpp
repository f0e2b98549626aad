// The suite window on an application in automation mode built from fixture files: tile
// rebuilds, filters, drop marks and the drag hint, confirmations with their sizes, commands,
// links, the update count and bar, the greeting line and its tips, texts and the snapshot.
#include "apps/suite/ui/suite_window.h"

#include "apps/suite/app/start_greeting.h"
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_installer.h"
#include "apps/suite/app/suite_recent.h"
#include "apps/suite/ui/suite_recent_panel.h"
#include "apps/suite/ui/suite_tile.h"
#include "apps/suite/ui/suite_widgets.h"

#include "tests/apps/suite/app/suite_test_support.h"
#include "tests/support/http_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

using namespace suitetest;

namespace {

// `clips`: the help address of "clips" in English and in the test language "xx", only in
// "xx", or none.
enum Clips { NoClips, ClipsEverywhere, ClipsInXx };
// Puts the catalogue JSON together from text pieces. The `order` values 10 to 50 give the tile
// order the tests expect. `photoGroup` is the group of teskphoto, `withImpose` false leaves
// teskimpose out, and `tips` is pasted in unquoted, so it must be a JSON object itself. Some tests
// cut or replace exact pieces of this text (`, "help"`, the line break before `"tips"`, `{"id":
// "teskweb"`, `"id": "teskphoto"`), so a change of its spacing can break them.
QByteArray catalog(const QByteArray &photoGroup = "bild", bool withImpose = true, const QByteArray &tips = "{}",
                   Clips clips = NoClips)
{
    return R"({"version": 2, "products": [
  {"id": "teskpdf", "ident": "TPDF", "name": "TeskPDF", "installer": "pdf", "order": 10, "group": "dok",
   "opens": ["pdf"], "default": ["pdf"],
   "links": {"news": "https://tesk.example/pdf/news", "info": "https://tesk.example/pdf", "manual": "file:///etc/passwd"}},
  {"id": "teskphoto", "name": "TeskPhoto", "installer": "photo", "order": 20, "group": ")"
           + photoGroup + R"(", "opens": ["jpg", "pdf"]},)"
           + (withImpose ? R"(
  {"id": "teskimpose", "name": "TeskImpose", "installer": "imp", "order": 30, "group": "dok", "state": "soon",
   "opens": ["tkmg"]},)"
                         : "")
           + R"(
  {"id": "teskweb", "name": "TeskWeb", "order": 40, "group": "online", "web": "https://web.tesk.example/"},
  {"id": "teskmeet", "name": "TeskMeet", "order": 50, "group": "online"}
], "help": {"whatsNew": "https://tesk.example/new", "manuals": "https://tesk.example/manuals",)"
           + (clips == ClipsEverywhere ? R"( "clips": "https://tesk.example/clips",)"
              : clips == ClipsInXx     ? R"( "clips": {"xx": "https://tesk.example/xx/clips"},)"
                                       : "")
           + R"( "website": "https://tesk.example/", "message": "https://tesk.example/contact"},
 "tips": )" + tips
           + "}";
}

// A suite in automation mode over the catalogue above, with TeskPDF installed (build 9426)
// unless told otherwise and offers from U/.
struct WindowScratch {
    // Declared before `programs`, which is built from it: members are initialised in the order of
    // their declaration.
    QString folder = scratchFolder();
    ProgramsFixture programs{folder};
    EnvScope env;
    // Stays null until open(). Members are destroyed in reverse order, so the app goes before
    // `env`, `programs` and `folder`, which it was started with.
    std::unique_ptr<SuiteApp> app;
    // Borrowed, never deleted here. open() looks it up again for each new app, so the pointer must
    // not be used between app.reset() and the next open().
    SuiteWindow *window = nullptr;

    // Only prepares files and environment variables and starts no app. A test can therefore still
    // change the environment, the installed programs and the offers between this constructor and
    // open().
    explicit WindowScratch(const QByteArray &catalogBytes = catalog())
    {
        writeFile(folder + "/base/Suite/catalog.json", catalogBytes);
        // The folder exists even when a test makes no offer. An update check against the empty
        // folder counts as answered, which the "no update" case in UpdateCountAndBar relies on.
        QDir().mkpath(folder + "/U");
        env.set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_SUITE_REGISTRY", programs.fixture)
            .set("TESK_SUITE_UPDATES", folder + "/U")
            .set("TESK_STARTDIALOG_NOW", "2027-03-28T10:00:00")
            .set("TESK_SUITE_SETUP_LOG", folder + "/setup.log")
            .set("TESK_SIBLING_PRODUCT_LOG", folder + "/sibling.log")
            .unset("TESK_SUITE_CATALOG")
            .unset("TESK_SUITE_SCREEN")
            .unset("TESK_LANGUAGE");
    }
    // Overwrites the file named by TESK_SUITE_REGISTRY. Called before open() it sets the state the
    // suite starts with; with the app already running, app->refreshInstalled() has to follow, as
    // in TabFollowsReadingOrder.
    void installed(const QByteArray &programsJson) { writeFile(programs.fixture, programsJson); }
    // `installer` is the catalogue's installer name ("photo"), not the product id ("teskphoto"),
    // and `size` is in bytes. Without a `url` the offer points to a local port, which is enough
    // for tests that look only at the question or the header. Offers have to be written before
    // open(), which starts the update check.
    void offer(const QString &installer, int build, qint64 size, const QString &url = {})
    {
        writeFile(folder + "/U/" + installer + ".xml",
                  offerXml(build, url.isEmpty() ? "http://127.0.0.1:9/" + installer + ".zip" : url, size,
                           QByteArray(64, 'a')));
    }
    // The window once every update question has been answered.
    SuiteWindow *open(bool waitForUpdates = true)
    {
        // make_unique builds the new app before the assignment destroys the old one. A test that
        // opens twice calls app.reset() first, so that the two never exist together.
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
        app->checkUpdates();
        // Without waiting, no events are processed here at all. Answers that arrive through the
        // event loop then cannot come in before the test has looked at the window in the middle of
        // the check.
        if (waitForUpdates) {
            EXPECT_TRUE(waitUntil([&] { return !app->updates()->isChecking(); }));
        }
        app->showWindow();
        window = suiteWindowOf(app.get());
        if (waitForUpdates)
            QCoreApplication::processEvents(); // the first show's frame fit, before the test's size
        // A fixed size, so that layout checks do not depend on the size the window picked for the
        // screen.
        window->resize(1000, 760);
        if (waitForUpdates)
            QCoreApplication::processEvents();
        return window;
    }
    // The ids of the tiles the filter leaves visible, in the window's order. isVisibleTo() asks
    // whether a tile would show if the window did, so the answer does not depend on the window
    // being on screen.
    QStringList shownIds() const
    {
        QStringList ids;
        for (SuiteTile *tile : window->tiles())
            if (tile->isVisibleTo(window))
                ids << tile->entry().id;
        return ids;
    }
};

// The ids of all given tiles, hidden ones included, unlike WindowScratch::shownIds().
QStringList ids(const QList<SuiteTile *> &tiles)
{
    QStringList list;
    for (const SuiteTile *tile : tiles)
        list << tile->entry().id;
    return list;
}

} // namespace

// One catalogue change covers three outcomes: teskpdf stays, teskphoto moves to the other section
// and teskimpose disappears. Tiles are matched by id, and a product that remains must keep the
// same widget object.
TEST(SuiteWindowTiles, RebuildKeepsMovesAndDeletesTiles)
{
    WindowScratch s;
    s.open();
    EXPECT_EQ(ids(s.window->tiles()), QStringList({"teskpdf", "teskphoto", "teskimpose", "teskweb", "teskmeet"}));
    // QPointer turns null by itself when its widget is deleted. That makes it possible to tell a
    // deleted tile from one that was kept, where a plain pointer would dangle.
    const QPointer<SuiteTile> pdf = s.window->tile("teskpdf");
    const QPointer<SuiteTile> photo = s.window->tile("teskphoto");
    const QPointer<SuiteTile> impose = s.window->tile("teskimpose");
    ASSERT_TRUE(pdf && photo && impose);
    EXPECT_EQ(photo->parentWidget(), s.window->programsBox());
    EXPECT_EQ(pdf->buttonTexts(), QStringList({"Open", "What's new", "More information", ""}));

    s.app->applyCatalog(catalog("online", false));
    EXPECT_TRUE(impose.isNull()); // deleted by the rebuild itself, not later
    EXPECT_EQ(s.window->tile("teskpdf"), pdf.data());
    EXPECT_EQ(s.window->tile("teskphoto"), photo.data());
    // The kept tile has a new parent: its group went from "bild" to "online", and with it the tile
    // went from the programs box to the online box.
    EXPECT_EQ(photo->parentWidget(), s.window->onlineBox());
    EXPECT_EQ(ids(s.window->tiles()), QStringList({"teskpdf", "teskphoto", "teskweb", "teskmeet"}));
}

TEST(SuiteWindowTiles, FiltersShowTilesAndSections)
{
    WindowScratch s;
    s.open();
    // One row per setFilter() call, run in turn on the same window. Names are case-sensitive:
    // "Installed" is refused and leaves the filter as it was. It therefore has to come first,
    // where everything is still shown. A section with no tile left is hidden whole, as the online
    // section is for "dok".
    struct Case {
        QString name;
        bool accepted;
        QStringList shown;
        bool programs;
        bool online;
    } cases[] = {
        {"Installed", false, {"teskpdf", "teskphoto", "teskimpose", "teskweb", "teskmeet"}, true, true},
        {"installed", true, {"teskpdf"}, true, false},
        {"dok", true, {"teskpdf", "teskimpose"}, true, false},
        {"bild", true, {"teskphoto"}, true, false},
        {"online", true, {"teskweb", "teskmeet"}, false, true},
        {"all", true, {"teskpdf", "teskphoto", "teskimpose", "teskweb", "teskmeet"}, true, true},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name.toStdString());
        EXPECT_EQ(s.window->setFilter(item.name), item.accepted);
        EXPECT_EQ(s.shownIds(), item.shown);
        EXPECT_EQ(s.window->programsBox()->isVisibleTo(s.window), item.programs);
        EXPECT_EQ(s.window->onlineSection()->isVisibleTo(s.window), item.online);
        // A refused name has no chip to look up, so the chip is checked for accepted names only.
        if (item.accepted) {
            EXPECT_TRUE(s.window->chip(item.name)->isChecked());
        }
    }
    // A rebuild keeps the filter.
    s.window->setFilter("bild");
    // The new catalogue lacks teskimpose, so the tiles really are rebuilt while the "bild" filter
    // is on.
    s.app->applyCatalog(catalog("bild", false));
    EXPECT_EQ(s.shownIds(), QStringList{"teskphoto"});
    EXPECT_EQ(s.window->automationState().value("filter").toString(), "bild");
}

TEST(SuiteWindowDrop, MarksTagsAndHint)
{
    WindowScratch s;
    s.open();
    const QString pdf = s.folder + "/docs/a.pdf", jpg = s.folder + "/docs/b.jpg", dir = s.folder + "/docs/folder";
    writeFile(pdf, "%PDF");
    writeFile(jpg, "jpg");
    QDir().mkpath(dir);

    // What one tile should look like during a drag: its mark, whether it is highlighted under the
    // pointer, and the text of its tag.
    struct Mark {
        QString drop;
        bool over;
        QString tag; // empty: hidden or never made
    };
    // For a single pdf, teskpdf is "default" because its `default` list has pdf, and teskphoto is
    // "can" because it only opens pdf. With a pdf and a jpg, teskpdf is still "can" although it
    // opens just one of them, and no tag appears. A folder suits no tile, so teskpdf is not
    // highlighted even with the pointer over it.
    struct Case {
        const char *name;
        QStringList files;
        QString hovered;
        QHash<QString, Mark> marks; // ids not listed: "dim"
    } cases[] = {
        {"one pdf over the photo tile",
         {pdf},
         "teskphoto",
         {{"teskpdf", {"default", false, "Default"}}, {"teskphoto", {"can", true, "Can .pdf"}}}},
        {"one pdf over the default",
         {pdf},
         "teskpdf",
         {{"teskpdf", {"default", true, "Default"}}, {"teskphoto", {"can", false, "Can .pdf"}}}},
        {"pdf and jpg", {pdf, jpg}, {}, {{"teskpdf", {"can", false, {}}}, {"teskphoto", {"can", false, {}}}}},
        {"a folder", {dir}, "teskpdf", {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        s.window->showDropTargets(item.files, item.hovered, false);
        for (SuiteTile *tile : s.window->tiles()) {
            SCOPED_TRACE(tile->entry().id.toStdString());
            // `marks` is looked up by id, and a tile without an entry is expected to be dimmed,
            // untagged and not highlighted.
            const Mark mark = item.marks.value(tile->entry().id, Mark{"dim", false, {}});
            EXPECT_EQ(tile->dropMark(), mark.drop);
            EXPECT_EQ(tile->property("suiteDropOver").toBool(), mark.over);
            // The tag may never have been made, so the pointer is tested before it is used. A
            // hidden tag counts like a missing one, and its old text is not compared.
            const bool tagShown = tile->dropTag() && tile->dropTag()->isVisibleTo(tile);
            EXPECT_EQ(tagShown ? tile->dropTag()->text() : QString(), mark.tag);
        }
        // The bar and its line also appear for the folder, which no tile takes: the user gets a
        // text in that case too.
        EXPECT_FALSE(s.window->dropLine().isEmpty());
        EXPECT_TRUE(s.window->dropBar()->isVisibleTo(s.window));
        EXPECT_EQ(s.window->automationState().value("dropLine").toString(), s.window->dropLine());
    }

    // A tile made during the drag is cleared with the others.
    s.app->applyCatalog(
        catalog("bild", true)
            .replace(R"({"id": "teskweb")",
                     R"({"id": "tesknew", "name": "TeskNew", "order": 35, "group": "dok", "opens": ["pdf"]},
  {"id": "teskweb")"));
    // The product is added by a catalogue change while the marks of the last case are still on
    // show, so its tile did not exist when the drag began. It opens pdf but has no `default`
    // entry, hence "can" below.
    ASSERT_NE(s.window->tile("tesknew"), nullptr);
    s.window->showDropTargets({pdf}, {}, false);
    EXPECT_EQ(s.window->tile("tesknew")->dropMark(), "can");
    // An empty file list ends the drag. It has to undo everything the earlier calls set: marks,
    // highlight, graphics effects and the bar.
    s.window->showDropTargets({}, {}, false);
    for (SuiteTile *tile : s.window->tiles()) {
        EXPECT_EQ(tile->dropMark(), "") << tile->entry().id.toStdString();
        EXPECT_FALSE(tile->property("suiteDropOver").toBool());
        EXPECT_EQ(tile->graphicsEffect(), nullptr);
    }
    EXPECT_FALSE(s.window->dropBar()->isVisibleTo(s.window));
    EXPECT_EQ(s.window->automationState().value("dropLine").toString(), "");
}

// At the window's smallest size the drop tag stays inside the tile's margins, on the name's
// line, and the name gives it room (cut with "…" where needed).
TEST(SuiteWindowDrop, TagKeepsTheMarginsAndClearsTheName)
{
    WindowScratch s;
    s.open();
    const QString pdf = s.folder + "/docs/a.pdf";
    writeFile(pdf, "%PDF");
    s.window->resize(s.window->minimumSize());
    s.window->showDropTargets({pdf}, "teskphoto", false);
    // Lets the layout run for the new size and the new tags. Without it the geometries read below
    // could still be the old ones.
    QCoreApplication::processEvents();
    for (const char *id : {"teskpdf", "teskphoto"}) {
        SCOPED_TRACE(id);
        SuiteTile *tile = s.window->tile(id);
        ASSERT_TRUE(tile->dropTag() && tile->dropTag()->isVisibleTo(tile));
        const QRect tag = tile->dropTag()->geometry();
        // The tile's own rectangle without its layout margins. The tag's geometry is compared with
        // it directly, so both are in the tile's coordinates.
        const QRect inside = tile->rect().marginsRemoved(tile->layout()->contentsMargins());
        EXPECT_TRUE(inside.contains(tag)) << tag.x() << "," << tag.y() << " " << tag.width() << "x" << tag.height();
        SuiteElidedLabel *name = tile->nameLabel();
        // Measures the room the text itself takes instead of the whole label. The label may be
        // wider than its text, and a tag over that empty end hides nothing.
        const QRect text(name->mapTo(tile, name->contentsRect().topLeft()),
                         QSize(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().height()));
        EXPECT_FALSE(text.intersects(tag));
        // Together the two checks ask for a vertical overlap of tag and text, which means that the
        // tag is on the name's line and not above or below it.
        EXPECT_GE(tag.bottom(), text.top());
        EXPECT_LE(tag.top(), text.bottom());
    }
}

TEST(SuiteWindowDrop, DropBarWidthFollowsTheTileArea)
{
    WindowScratch s;
    s.open();
    const QString pdf = s.folder + "/a.pdf";
    writeFile(pdf, "%PDF");
    // resize() does not go below the window's minimum size, so the real width may be larger than
    // asked for. The expected values are therefore computed from the tile area as it is, not from
    // `width`.
    for (int width : {560, 1600}) {
        SCOPED_TRACE(width);
        s.window->resize(width, 700);
        QCoreApplication::processEvents();
        s.window->showDropTargets({pdf}, {}, false);
        // geometry() is relative to the parent widget, so the tile area is mapped into the
        // coordinates of the bar's parent before the two are compared.
        const QRect area(s.window->tilesArea()->mapTo(s.window->dropBar()->parentWidget(), QPoint()),
                         s.window->tilesArea()->size());
        const QRect bar = s.window->dropBar()->geometry();
        // The bar takes its size hint, but at least 320 and at most the area's width less 24. With
        // a hint of 200, an area 500 wide gives max(200, 320) = 320, while an area 300 wide gives
        // min(320, 276) = 276.
        EXPECT_EQ(bar.width(), std::min(std::max(s.window->dropBar()->sizeHint().width(), 320), area.width() - 24));
        EXPECT_LE(bar.width(), area.width() - 24);
        // Only the wide window promises the minimum of 320. In a narrow one the limit of the
        // area's width less 24 may win.
        if (width > 1000) {
            EXPECT_GE(bar.width(), 320);
        }
        // Centred by integer division: an area 500 wide with a bar of 320 leaves 180, so the bar
        // starts 90 from the left edge.
        EXPECT_EQ(bar.left(), area.left() + (area.width() - bar.width()) / 2);
        // QRect::bottom() is the last row inside the rectangle, so this leaves 10 free rows
        // between the bar and the lower edge of the tile area.
        EXPECT_EQ(bar.top(), area.bottom() - bar.height() - 10);
    }
}

TEST(SuiteWindowDrop, DragEventsRefuseRemoteUrlsAndRouteDrops)
{
    WindowScratch s;
    s.open();
    const QString pdf = s.folder + "/a.pdf";
    writeFile(pdf, "%PDF");

    QMimeData remote;
    remote.setUrls({QUrl("https://tesk.example/a.pdf")});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand, so that an accepted state afterwards could only come from the window's
    // handler.
    refused.setAccepted(false);
    QCoreApplication::sendEvent(s.window, &refused);
    EXPECT_FALSE(refused.isAccepted());

    QMimeData local;
    // A mixed drag: droppedFiles() passes over the web address and keeps the local file, and that
    // one file is enough for the window to accept the drag.
    local.setUrls({QUrl("https://tesk.example/b.pdf"), QUrl::fromLocalFile(pdf)});
    EXPECT_EQ(droppedFiles(&local), QStringList{pdf});
    SuiteTile *web = s.window->tile("teskweb");
    s.window->setFilter("online");
    // The filter has moved the tiles. The layout must have run before the tile's centre is mapped,
    // or the event would hit another spot.
    QCoreApplication::processEvents();
    const QPoint onWeb = web->mapTo(s.window, web->rect().center());
    // The event goes straight to the window and not to the tile, so the window has to find the
    // tile from the position, which is in the window's coordinates.
    QDragEnterEvent enter(onWeb, Qt::CopyAction, &local, Qt::LeftButton, Qt::AltModifier);
    QCoreApplication::sendEvent(s.window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(s.window->dropBar()->isVisibleTo(s.window));
    QDropEvent drop(onWeb, Qt::CopyAction, &local, Qt::LeftButton, Qt::AltModifier);
    QCoreApplication::sendEvent(s.window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop may be handled after the event has returned, so the test waits for the record to be
    // filled.
    ASSERT_TRUE(waitUntil([&] { return !s.app->dropRecord().isEmpty(); }));
    // The online tile is no target, and Alt asks: the question is recorded.
    EXPECT_TRUE(s.app->dropRecord().contains("question")) << QJsonDocument(s.app->dropRecord()).toJson().constData();
    EXPECT_FALSE(s.app->dropRecord().contains("hints")) << QJsonDocument(s.app->dropRecord()).toJson().constData();
}

TEST(SuiteWindowConfirm, SizesInMegabytes)
{
    // Bytes are divided by 1048576 and rounded down, but never shown as less than 1. One byte
    // short of 1 MB would give 0 and is shown as 1, while 3145727, one byte short of 3 MB, gives
    // 2.
    const std::pair<qint64, const char *> sizes[] = {{1048575, "1"}, {1048576, "1"}, {3145727, "2"}};
    for (const auto &[bytes, mb] : sizes) {
        SCOPED_TRACE(bytes);
        // Each size gets its own suite, because the offer has to be in place before open() checks
        // for updates.
        WindowScratch s;
        s.offer("photo", 9500, bytes);
        s.open();
        // In automation mode no box opens. The question is recorded in messages() as "title |
        // text" and counts as confirmed.
        s.window->installProgram("teskphoto");
        EXPECT_EQ(
            s.window->messages(),
            QStringList{
                QStringLiteral("Install TeskPhoto | The Suite downloads TeskPhoto (%1 MB) and installs it.").arg(mb)});
    }

    // Ids and installer names differ on purpose here ("a" with "pdf"): the offers below are found
    // by installer name, while the question lists the product names.
    WindowScratch s(R"({"version": 2, "products": [
      {"id": "a", "name": "A", "installer": "pdf", "order": 1}, {"id": "b", "name": "B", "installer": "photo", "order": 2},
      {"id": "c", "name": "C", "installer": "imp", "order": 3}]})");
    s.installed(
        R"({"programs": {"pdf": {"build": 9426, "path": "bin/TeskPDF"}, "photo": {"build": 9426, "path": "bin/TeskPDF"},
                                 "imp": {"build": 9426, "path": "bin/TeskPDF"}}})");
    // The bytes are added up before they are rounded: 3 x 716800 = 2150400, a little over 2 MB, so
    // the question says 2 MB. Rounding each program first would give 1 MB each and 3 MB in all.
    for (const char *id : {"pdf", "photo", "imp"})
        s.offer(id, 9500, 716800);
    s.open();
    EXPECT_TRUE(s.window->updateAllButton()->isVisibleTo(s.window));
    EXPECT_EQ(s.window->buildLabel()->text(), "3 updates available");
    s.window->updateAll();
    EXPECT_EQ(s.window->messages(), QStringList{"Update all | The Suite downloads and installs: A (build 9500), "
                                                "B (build 9500), C (build 9500) (2 MB)."});
}

// First the calls that have nothing to do, then every way to start something while a download is
// running. Both must leave the list of questions as it is.
TEST(SuiteWindowConfirm, NothingToDoAndBusy)
{
    testsupport::HttpServer server;
    server.setResponse("/photo.zip", {200, QByteArray(1200000, 'x'), "application/zip", true, {}, true});
    WindowScratch s;
    // The offered build equals the installed one, so updateProgram() finds nothing to do and
    // returns 0.
    s.offer("pdf", 9426, 5000000);
    // The offer announces 5000000 bytes while the server's body has 1200000, so the job cannot
    // finish before the test cancels it.
    s.offer("photo", 9500, 5000000, server.baseUrl() + "/photo.zip");
    // A newer suite build is on offer, so the "update" command sent during the download has
    // something it could start. Otherwise the check that nothing opens would prove nothing.
    s.offer("suite", 9427, 4000, "https://dl.tesk.example/suite.zip");
    s.open();
    s.window->installProgram("teskpdf");
    EXPECT_EQ(s.window->messages(), QStringList{"TeskPDF is installed already."});
    EXPECT_EQ(s.window->updateProgram("teskpdf"), 0);
    // An id the catalogue does not have gives a null result and adds no message.
    EXPECT_EQ(s.window->installProgram("nope"), nullptr);
    EXPECT_EQ(s.window->messages().size(), 1);

    // A job whose download the server stalls: busy, cancellable, its progress on its tile only.
    // The reply is held a moment so that its first bytes count as progress.
    server.holdReplies = true;
    s.window->installProgram("teskphoto");
    ASSERT_EQ(s.window->messages().size(), 2);
    // The request has to reach the server before the pause starts, or the pause would not delay
    // the reply.
    ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty(); }));
    // The condition is never true, so this is a plain pause that keeps the event loop running. Its
    // result is ignored.
    waitUntil([] { return false; }, 300);
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !s.window->tile("teskphoto")->entry().progressText.isEmpty(); }));
    EXPECT_TRUE(s.window->tile("teskphoto")->entry().progressCancel);
    EXPECT_TRUE(s.window->tile("teskphoto")->cancelButton()->isVisibleTo(s.window));
    // While a job runs on it, the tile gives its progress text in place of its usual buttons.
    EXPECT_EQ(s.window->tile("teskphoto")->buttonTexts(),
              QStringList{s.window->tile("teskphoto")->entry().progressText});
    EXPECT_TRUE(s.window->tile("teskpdf")->entry().progressText.isEmpty());
    EXPECT_TRUE(s.window->automationState().value("installerBusy").toBool());
    s.window->installProgram("teskphoto");
    s.window->uninstallProgram("teskpdf");
    s.window->updateAll();
    EXPECT_EQ(s.window->messages().size(), 2); // nothing asked while the installer is busy
    // activate() returns true for a command it knows, even if the command does nothing at the
    // moment. Only unknown ones, such as "frobnicate", give false.
    EXPECT_TRUE(s.window->activate(QString(), "update"));
    EXPECT_TRUE(s.window->openedUrls().isEmpty()); // nor the suite's own update started
    EXPECT_FALSE(s.window->activate("teskpdf", "frobnicate"));
    // "cancel" depends on the installer: true while a job runs, false once none is left, as the
    // second call below shows.
    EXPECT_TRUE(s.window->activate(QString(), "cancel"));
    // The job ends through the event loop, so the test waits before it looks at the cleared
    // progress.
    ASSERT_TRUE(waitUntil([&] { return !s.app->installer()->busy(); }));
    EXPECT_FALSE(s.window->activate(QString(), "cancel"));
    EXPECT_TRUE(s.window->tile("teskphoto")->entry().progressText.isEmpty());
    EXPECT_FALSE(s.window->automationState().value("installerBusy").toBool());
}

TEST(SuiteWindowStart, CommandsAndLinks)
{
    WindowScratch s;
    s.offer("suite", 9427, 4000, "https://dl.tesk.example/suite.zip");
    s.open();
    // `result` says only that the command was understood, not that anything happened. teskimpose
    // is still "soon" and teskmeet has no web address, so their "primary" returns true without
    // starting or opening anything. In automation mode the suite's own update is recorded as an
    // address with "update:" in front.
    struct Case {
        QString id;
        QString command;
        bool result;
        QStringList launched;
        QStringList opened;
    } cases[] = {
        {"nope", "primary", false, {}, {}},
        {"teskpdf", "frobnicate", false, {}, {}},
        {"teskpdf", "primary", true, {"teskpdf"}, {}},
        {"teskpdf", "news", true, {}, {"https://tesk.example/pdf/news"}},
        {"teskpdf", "info", true, {}, {"https://tesk.example/pdf"}},
        {"teskpdf", "manual", true, {}, {}}, // a file: link never opens
        {"teskimpose", "primary", true, {}, {}},
        {"teskweb", "primary", true, {}, {"https://web.tesk.example/"}},
        {"teskmeet", "primary", true, {}, {}},
        {"", "update", true, {}, {"update:https://dl.tesk.example/suite.zip"}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE((item.id + " " + item.command).toStdString());
        // Both lists keep growing over the whole test. Each case is compared with the lists from
        // just before it, so an unwanted entry shows up in the case that caused it.
        const QStringList launched = s.window->launched(), opened = s.window->openedUrls();
        EXPECT_EQ(s.window->activate(item.id, item.command), item.result);
        EXPECT_EQ(s.window->launched(), launched + item.launched);
        EXPECT_EQ(s.window->openedUrls(), opened + item.opened);
    }
    EXPECT_TRUE(s.window->messages().isEmpty());
    // Of all the cases only "primary" on teskpdf starts a program, so the log has exactly one
    // line.
    EXPECT_EQ(readFile(s.folder + "/sibling.log").count('\n'), 1);

    // Only web addresses open.
    const QStringList before = s.window->openedUrls();
    // Empty text, a name without a scheme, a path and other schemes are all dropped without a
    // message or a record.
    for (const char *text : {"", "file:///etc/passwd", "www.tesk.example", "javascript:alert(1)", "/usr/bin/true"})
        s.window->openUrl(QString::fromLatin1(text));
    EXPECT_EQ(s.window->openedUrls(), before);
    // The scheme is compared without regard to case, and the address is recorded as it was
    // written.
    s.window->openUrl("HTTP://tesk.example/x");
    EXPECT_EQ(s.window->openedUrls(), before + QStringList{"HTTP://tesk.example/x"});
}

TEST(SuiteWindowStart, FailedStartShowsOneMessage)
{
    WindowScratch s;
    // Set before open(), so that the app has the unusable log path from its start.
    s.env.set("TESK_SIBLING_PRODUCT_LOG", s.folder); // a folder: the start cannot be recorded
    s.open();
    // The result is true although the start fails: the command was known. The failure shows in the
    // message and in the empty launched() list.
    EXPECT_TRUE(s.window->activate("teskpdf", "primary"));
    EXPECT_EQ(s.window->messages(), QStringList{"TeskPDF could not be started."});
    EXPECT_TRUE(s.window->launched().isEmpty());
}

TEST(SuiteWindowHeader, UpdateCountAndBar)
{
    {
        SCOPED_TRACE("nothing installed");
        WindowScratch s;
        // With no program installed there is nothing to update or give tips about, so the header
        // hides the count and shows a hint in place of a tip.
        s.installed(R"({"programs": {}})");
        // Build 9426 of the suite is not newer than the running one, so no bar appears. The next
        // case offers 9427 and gets one.
        s.offer("suite", 9426, 4000);
        s.open();
        EXPECT_FALSE(s.window->buildLabel()->isVisibleTo(s.window));
        EXPECT_FALSE(s.window->updateBar()->isVisibleTo(s.window));
        EXPECT_EQ(s.window->sentenceLabel()->text(), noProgramHint());
        EXPECT_FALSE(s.window->nextTipButton()->isVisibleTo(s.window));
        EXPECT_EQ(s.window->automationState().value("tipKey").toString(), "");
        EXPECT_EQ(s.window->greetingLabel()->text(), "Welcome");
    }
    {
        SCOPED_TRACE("two updates");
        WindowScratch s;
        s.installed(R"({"programs": {"pdf": {"build": 9426, "path": "bin/TeskPDF"},
                                     "photo": {"build": 9426, "path": "bin/TeskPDF"}}})");
        s.offer("pdf", 9500, 4000);
        s.offer("photo", 9500, 4000);
        s.offer("suite", 9427, 4000, "https://dl.tesk.example/suite.zip");
        // Does not wait, so that the header can be looked at before any answer has come in.
        s.open(false);
        ASSERT_TRUE(s.app->updates()->isChecking());
        EXPECT_FALSE(s.window->buildLabel()->isVisibleTo(s.window)); // nothing found yet
        // The answers for the two programs are handed over directly, without the event loop. The
        // suite's own answer is still open, which is why isChecking() stays true below.
        for (const char *id : {"pdf", "photo"})
            s.app->updates()->handleAnswer(id, readFile(s.folder + "/U/" + id + ".xml"), false);
        ASSERT_TRUE(s.app->updates()->isChecking());
        // Updates are counted as soon as they are found, even while the check is still going on.
        EXPECT_TRUE(s.window->buildLabel()->isVisibleTo(s.window));
        EXPECT_EQ(s.window->buildLabel()->text(), "2 updates available");
        ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
        EXPECT_TRUE(s.window->updateAllButton()->isVisibleTo(s.window));
        EXPECT_EQ(s.window->automationState().value("updateBar").toString(),
                  "A new version of the Suite is available (12.0.0.9427).");
        EXPECT_EQ(s.window->tile("teskpdf")->updateButton()->toolTip(), "Update to build 9500");
    }
    {
        SCOPED_TRACE("no update");
        WindowScratch s;
        s.open(false);
        // That everything is up to date is known only when the last answer is in, so the label
        // stays hidden until the check has ended. A found update, as in the case above, may be
        // shown earlier.
        EXPECT_FALSE(s.window->buildLabel()->isVisibleTo(s.window));
        ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
        EXPECT_TRUE(s.window->buildLabel()->isVisibleTo(s.window));
        EXPECT_EQ(s.window->automationState().value("buildBadge").toString(), "All programs up to date");
        EXPECT_FALSE(s.window->updateAllButton()->isVisibleTo(s.window));
        EXPECT_FALSE(s.window->updateBar()->isVisibleTo(s.window));
    }
}

// Without an answer from the update service nothing is known to be up to date: the header
// says that the check failed (and when one last got an answer), and a tile that cannot be
// installed for that reason says so itself and offers to ask the server again.
TEST(SuiteWindowHeader, FailedUpdateCheck)
{
    WindowScratch s;
    // Without the folder there is no service to give an answer. The fixed time is removed as well,
    // because the badge at the end is compared with the real clock.
    s.env.unset("TESK_STARTDIALOG_NOW").unset("TESK_SUITE_UPDATES");
    s.open();
    EXPECT_EQ(s.window->automationState().value("buildBadge").toString(), "Update check failed");
    SuiteTile *photo = s.window->tile("teskphoto");
    ASSERT_NE(photo, nullptr);
    EXPECT_TRUE(photo->primaryButton()->isEnabled());
    EXPECT_EQ(photo->primaryButton()->text(), "Try again");
    EXPECT_EQ(photo->statusLabel()->text(), "No connection to the TESK server.");
    photo->primaryButton()->click();
    EXPECT_TRUE(s.app->updates()->isChecking());
    ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
    // The tile is looked up again here, because the check in between may have replaced it.
    EXPECT_EQ(s.window->tile("teskphoto")->primaryButton()->text(), "Try again");

    // A run whose check is answered, then one without the service again.
    s.window->close();
    // The old app is gone before the environment changes and the next one starts. The last badge
    // of this test names the time of an earlier run's answer, so that time has to outlive the app.
    s.app.reset();
    s.env.set("TESK_SUITE_UPDATES", s.folder + "/U");
    s.open();
    EXPECT_EQ(s.window->automationState().value("buildBadge").toString(), "All programs up to date");
    // Not the same case as above: the server did answer here, but it has no offer for teskphoto,
    // so trying again would not help and the text says something else.
    EXPECT_EQ(s.window->tile("teskphoto")->statusLabel()->text(), "Not yet available for this system.");
    const QDateTime answered = QDateTime::currentDateTime();
    s.window->close();
    s.app.reset();
    s.env.unset("TESK_SUITE_UPDATES");
    s.open();
    const QString badge = s.window->automationState().value("buildBadge").toString();
    // `answered` is read after the check, so the minute may have changed in between: a check at
    // 10:00:59 and a reading at 10:01:00 give different texts. Any time of today is therefore
    // accepted too.
    EXPECT_TRUE(badge == "Update check failed (last successful: " + formatRecentTime(answered, answered) + ")"
                || badge.startsWith("Update check failed (last successful: Today "))
        << badge.toStdString();
}

// A two-line tip takes the room the window keeps for it: the tiles stay where they are.
TEST(SuiteWindowGreeting, TwoLineTipKeepsThePage)
{
    WindowScratch s;
    s.open();
    s.window->sentenceLabel()->setText("A short tip.");
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    // Measured with a tip of one line on show, as the state that the longer tip must not change.
    const QRect tiles = s.window->tilesArea()->geometry();
    const QRect header = s.window->sentenceLabel()->geometry();
    // Words are added until the tip is a third longer than the header's text column is wide.
    SuiteWrapLabel *label = s.window->sentenceLabel();
    const int column = s.window->greetingLabel()->width();
    QString tip = "A longer tip";
    // A third more than the column fits neither on one line nor needs a third one: with a column
    // of 600 the loop goes on until the tip is at least 800 wide.
    while (label->fontMetrics().horizontalAdvance(tip) < column * 4 / 3)
        tip += " that goes on";
    label->setText(tip);
    for (int i = 0; i < 4; ++i) // the label's new width, then the height for it
        QCoreApplication::processEvents();
    // Integer division drops any remainder of less than a line. If the tip did not wrap to two
    // lines, the checks below would not test anything, so the test stops here in that case.
    const int lines = label->height() / label->fontMetrics().lineSpacing();
    ASSERT_EQ(lines, 2) << label->width();
    EXPECT_EQ(s.window->tilesArea()->geometry(), tiles);
    EXPECT_EQ(s.window->sentenceLabel()->y(), header.y());
}

// The widgets that take focus, in order, pressing Tab from `start` until focus comes back to it.
QList<QWidget *> tabCycle(QWidget *start)
{
    // Focus needs an active window, so showRecent() has to run first. With no focus widget the
    // loop ends at once and the list is empty.
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited;
    // The limit of 400 steps ends the walk if focus runs in a circle that does not include the
    // first widget.
    for (int i = 0; i < 400 && QApplication::focusWidget(); ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (!visited.isEmpty() && focus == visited.first())
            break;
        visited << focus;
        // A real key event goes to the widget that has focus, so Qt's own focus order is tested,
        // including widgets that would keep the Tab key for themselves.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
    }
    return visited;
}

// Recent entries for the named files (made in docs/, except those named "missing"), read by
// the open window's panel; returns once every row has been checked, made again and shown.
// Names already shown count as checked at once: each call takes new ones.
void showRecent(WindowScratch &s, const QStringList &names)
{
    QList<SuiteRecentEntry> entries;
    for (const QString &name : names) {
        // An entry is added for a "missing" name as well, just without a file, so the panel also
        // gets a row whose document does not exist.
        if (!name.startsWith("missing"))
            writeFile(s.folder + "/docs/" + name, "%PDF");
        entries.append({s.folder + "/docs/" + name, "", QDateTime::currentDateTime()});
    }
    // ASSERT_TRUE leaves only this helper, not the test that called it. The caller goes on and has
    // to notice missing rows itself.
    ASSERT_TRUE(writeRecentFile(recentJsonPath(s.app->dataDir()), entries));
    s.window->recentPanel()->reload();
    // The rows are made again once the files' existence is known: the test takes those.
    ASSERT_TRUE(waitUntil([&] {
        const QList<SuiteRecentItem> &items = s.window->recentPanel()->items();
        return items.size() == names.size()
               && std::all_of(items.begin(), items.end(), [](const SuiteRecentItem &item) { return item.checked; });
    }));
    // Tab moves focus only in an active window, so the window is shown and activated before the
    // rows are used.
    s.window->show();
    s.window->activateWindow();
    QApplication::setActiveWindow(s.window);
    QCoreApplication::processEvents();
    // Rows that were replaced are deleted later, through posted events. Delivering these now keeps
    // old rows from being found next to the new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A late answer of an existence check (the file watcher may start another) makes the rows
    // again, and new rows are shown through a queued call: wait for the rows of the last one.
    const SuiteRecentPanel *panel = s.window->recentPanel();
    ASSERT_TRUE(waitUntil([&] {
        const QList<QWidget *> &rows = panel->rows();
        return rows.size() == std::min<qsizetype>(panel->items().size(), names.size())
               && std::all_of(rows.begin(), rows.end(), [](QWidget *row) { return row->isVisible(); });
    }));
    // The wait above may have seen the rows made again once more, so the widgets left over from
    // that are deleted as well.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Tab walks the recent documents too, top to bottom, after the programs' buttons.
TEST(SuiteWindowKeys, TabReachesTheRecentDocuments)
{
    WindowScratch s;
    s.open();
    showRecent(s, {"first.pdf", "second.pdf"});
    // Looks for the rows by object name among the panel's direct children. Exactly two must be
    // there, so a row left over from an earlier pass would fail the next check.
    const QList<QFrame *> rows = s.window->recentPanel()->findChildren<QFrame *>("SuiteRecentRow",
                                                                                 Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), 2);
    const QList<QWidget *> visited = tabCycle(s.window->chip("all"));
    const qsizetype first = visited.indexOf(rows[0]);
    const qsizetype second = visited.indexOf(rows[1]);
    // indexOf() gives -1 for a row that Tab never reached. Without this check two unreachable rows
    // could not be told from a wrong order.
    ASSERT_GE(first, 0);
    EXPECT_EQ(second, first + 1);
    // Every match overwrites the last, so this ends as the last stop within the tile area. The
    // walk starts at a chip, before the tiles, so positions in `visited` can be compared directly.
    QWidget *lastTileButton = nullptr;
    for (QWidget *widget : visited)
        if (s.window->tilesArea()->isAncestorOf(widget))
            lastTileButton = widget;
    ASSERT_NE(lastTileButton, nullptr);
    EXPECT_LT(visited.indexOf(lastTileButton), first);
}

// A full round of Tab follows reading order: the header, the filter chips, the tiles, the side
// column with every recent row top to bottom, the footer. Rows and tiles made again later (a
// new existence check, other installed programs, another language) keep that place.
TEST(SuiteWindowKeys, TabFollowsReadingOrder)
{
    WindowScratch s(catalog("bild", true, R"({"sentences": [{"text": "First sentence"}]})"));
    s.open();
    showRecent(s, {"first.pdf", "missing.pdf", "third.pdf"});
    // The values are in reading order. They serve as indexes into `containers` and `regionNames`
    // and are compared with `<` below, so all three have to change together.
    enum Region { Header, Chips, Tiles, Side, Footer, Elsewhere };
    const char *const regionNames[] = {"header", "chips", "tiles", "side", "footer", "elsewhere"};
    const auto regionOf = [&](QWidget *widget) {
        // The containers are looked up on every call and not kept, since the changes below make
        // parts of the window again.
        const QList<QWidget *> containers = {s.window->nextTipButton()->parentWidget(),
                                             s.window->chip("all")->parentWidget()->parentWidget(),
                                             s.window->tilesArea(), s.window->dropZone()->parentWidget(),
                                             s.window->footerLink("whatsNew")->parentWidget()};
        for (int region = Header; region < Elsewhere; ++region) {
            if (containers[region] == widget || containers[region]->isAncestorOf(widget))
                return Region(region);
        }
        return Elsewhere;
    };
    // The changes add up on the same window. Each one that calls showRecent() uses new file names,
    // because names already shown would count as checked at once.
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"first show", [] {}},
        {"rows checked again",
         [&] {
             showRecent(s, {"a.pdf", "missing-b.pdf", "c.pdf", "d.pdf"});
         }},
        {"programs installed",
         [&] {
             s.installed(R"({"programs": {"pdf": {"build": 9426, "version": "12.0", "path": "bin/TeskPDF"},
                                          "photo": {"build": 100, "version": "1.0", "path": "bin/TeskPDF"}}})");
             // Makes the running app read the programs file that was just written. The tiles of
             // both programs then have to keep their place in the Tab order.
             s.app->refreshInstalled();
             showRecent(s, {"e.pdf"});
         }},
        {"other language",
         [&] {
             s.app->setLanguage(SuiteApp::languages().last().first);
             showRecent(s, {"f.pdf", "g.pdf"});
         }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        QList<QWidget *> cycle = tabCycle(s.window->chip("all"));
        ASSERT_GT(cycle.size(), 2);
        // The round starts at its first stop: where the regions wrap from the last back to the first.
        for (qsizetype i = 1; i < cycle.size(); ++i) {
            // The walk starts at the chips, so the header comes last: chips, tiles, side, footer,
            // header. The first step back to a lower region marks the start of the round, and the
            // rotation gives header, chips, tiles, side, footer. A second step back would remain
            // and fail the sorting check.
            if (regionOf(cycle[i]) < regionOf(cycle[i - 1])) {
                std::rotate(cycle.begin(), cycle.begin() + i, cycle.end());
                break;
            }
        }
        QStringList regions;
        for (QWidget *widget : cycle)
            regions << regionNames[regionOf(widget)];
        const QList<QWidget *> rows = s.window->recentPanel()->rows();
        ASSERT_EQ(rows.size(), s.window->recentPanel()->items().size());
        const qsizetype firstRow = cycle.indexOf(rows.first());
        ASSERT_GE(firstRow, 0) << regions.join(' ').toStdString();
        // All rows have to follow each other without any other stop between them, in the same
        // order as on screen.
        EXPECT_EQ(cycle.mid(firstRow, rows.size()), rows) << regions.join(' ').toStdString();
        EXPECT_TRUE(std::is_sorted(cycle.begin(), cycle.end(), [&](QWidget *a, QWidget *b) {
            return regionOf(a) < regionOf(b);
        })) << regions.join(' ').toStdString();
        // Order alone would also hold if a region could not be reached at all, so each region must
        // have at least one stop.
        for (const Region region : {Header, Chips, Tiles, Side, Footer})
            EXPECT_TRUE(regions.contains(regionNames[region])) << regionNames[region];
        EXPECT_FALSE(regions.contains(regionNames[Elsewhere])) << regions.join(' ').toStdString();
    }
}

// Every filter chip lies whole inside its row, however the row wraps: at the size the window
// takes on the screen and at its smallest size (run at device pixel ratios 1, 1.5 and 2).
TEST(SuiteDpr, ChipRowHoldsEveryChip)
{
    WindowScratch s;
    // Opens the window without WindowScratch::open(), which would resize it. This test needs the
    // size the window chose for the screen.
    s.app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
    s.app->checkUpdates();
    ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
    s.app->showWindow();
    s.window = suiteWindowOf(s.app.get());
    QCoreApplication::processEvents();
    // The list is complete before the loop starts, so the first size is the one the window opened
    // with and not one changed by the loop.
    for (const QSize size : {s.window->size(), s.window->minimumSize()}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        s.window->resize(size);
        QCoreApplication::processEvents();
        QWidget *row = s.window->programsHeading()->parentWidget();
        for (const char *key : {"all", "installed", "dok", "bild", "online"}) {
            QAbstractButton *chip = s.window->chip(key);
            if (!chip)
                continue;
            SCOPED_TRACE(key);
            ASSERT_TRUE(chip->isVisibleTo(s.window));
            // A chip has to fit into its own container and then, below, into the whole row: a
            // container that reaches past the row would pass the first check alone.
            EXPECT_TRUE(chip->parentWidget()->rect().contains(chip->geometry()));
            const QRect inRow(chip->mapTo(row, QPoint(0, 0)), chip->size());
            EXPECT_TRUE(row->rect().contains(inRow))
                << inRow.y() << "+" << inRow.height() << " in a row of height " << row->height();
        }
    }
}

TEST(SuiteWindowGreeting, TipsEventsAndLinks)
{
    WindowScratch s(catalog("bild", true, R"({"sentences": [{"text": "First sentence"}]})"));
    s.open();
    // Which tip comes first is left open. The test only asks for one, and for the app to have
    // remembered its key.
    const QString shown = s.window->tipKey();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(s.window->nextTipButton()->isVisibleTo(s.window));
    EXPECT_EQ(s.app->lastTip(), shown);

    // An event comes first and replaces the tip on show until the user steps on.
    s.app->applyCatalog(
        catalog("bild", true, R"({"events": [{"text": "Sale <now> & later", "link": "https://tesk.example/sale"}],
                                                   "sentences": [{"text": "First sentence"}]})"));
    EXPECT_EQ(s.window->tipKey(), "event:0");
    EXPECT_EQ(s.window->tipLink(), "https://tesk.example/sale");
    // The label takes rich text, so the catalogue's text is escaped before it is shown and "<now>"
    // is not read as a tag. The snapshot below gives the unescaped text.
    EXPECT_TRUE(s.window->sentenceLabel()->text().contains("Sale &lt;now&gt; &amp; later"));
    const QJsonObject state = s.window->automationState();
    EXPECT_EQ(state.value("sentence").toString(), "Sale <now> & later");
    s.window->openTipLink();
    EXPECT_EQ(s.window->openedUrls(), QStringList{"https://tesk.example/sale"});

    s.window->nextTip();
    // From here on the tip counts as chosen by the user. The next catalogue brings a different
    // event and may no longer replace the tip.
    EXPECT_TRUE(s.window->tipChosen());
    const QString stepped = s.window->tipKey();
    EXPECT_NE(stepped, "event:0");
    EXPECT_EQ(s.window->tipLink(), "");
    s.app->applyCatalog(catalog("bild", false, R"({"events": [{"text": "Sale", "link": "file:///etc/passwd"}],
                                                    "sentences": [{"text": "First sentence"}]})"));
    EXPECT_EQ(s.window->tipKey(), stepped);

    // Stepping wraps to the first tip.
    QStringList seen;
    // Collects tips until one comes up again. That one must be the tip the loop began with, so
    // stepping goes through a full round and does not get stuck in a smaller one. The limit of 40
    // ends the loop if no tip repeats.
    for (int i = 0; i < 40 && !seen.contains(s.window->tipKey()); ++i) {
        seen << s.window->tipKey();
        s.window->nextTip();
    }
    EXPECT_EQ(s.window->tipKey(), seen.first());
    // This loop ends only because the event is one of the tips in the round, as the catalogue
    // applied above still has one.
    while (s.window->tipKey() != "event:0")
        s.window->nextTip();
    s.window->openTipLink(); // file: link: nothing opens
    EXPECT_EQ(s.window->openedUrls(), QStringList{"https://tesk.example/sale"});
}

TEST(SuiteWindowTexts, ChipsFooterAndLanguage)
{
    WindowScratch s;
    s.open();
    QHash<QString, int> widths;
    for (const char *key : {"all", "installed", "dok", "bild", "online"})
        widths.insert(key, s.window->chip(key)->minimumWidth());
    EXPECT_EQ(s.window->chip("bild")->text(), "Picture and video");
    // Setting the same texts again must give the same widths: a chip that grew with each call
    // would shift the row.
    s.window->retranslate();
    for (auto it = widths.begin(); it != widths.end(); ++it)
        EXPECT_EQ(s.window->chip(it.key())->minimumWidth(), it.value()) << it.key().toStdString();
    EXPECT_GE(widths.value("all"), s.window->chip("all")->sizeHint().width());

    // The catalogue has a help table without "clips", so that link is hidden while the others
    // stay.
    EXPECT_FALSE(s.window->footerLink("clips")->isVisibleTo(s.window));
    EXPECT_TRUE(s.window->footerLink("manuals")->isVisibleTo(s.window));
    // The footer follows a new catalogue at once.
    s.app->applyCatalog(catalog("bild", true, "{}", ClipsEverywhere));
    EXPECT_TRUE(s.window->footerLink("clips")->isVisibleTo(s.window));
    // A catalogue without any help table keeps the suite's own links.
    {
        // Cuts from the comma before "help" up to the comma before "tips", so that the remaining
        // text is valid JSON. The test stops if one of the two is not found, since the removal
        // would then cut the wrong piece.
        QByteArray bare = catalog("bild", true, "{}", ClipsEverywhere);
        const qsizetype help = bare.indexOf(", \"help\"");
        const qsizetype tips = bare.indexOf(",\n \"tips\"");
        ASSERT_TRUE(help > 0 && tips > help);
        bare.remove(help, tips - help);
        s.app->applyCatalog(bare);
        ASSERT_TRUE(s.app->catalog().help.isEmpty());
        // Here "clips" shows although the catalogue does not name it. The suite's own links are
        // replaced as a whole table, so a table without "clips" hides the link, while no table at
        // all leaves it on show.
        for (const char *key : {"whatsNew", "manuals", "clips", "website", "message"})
            EXPECT_TRUE(s.window->footerLink(key)->isVisibleTo(s.window)) << key;
    }
    s.app->applyCatalog(catalog("bild", true, "{}", ClipsEverywhere));
    s.window->retranslate();
    EXPECT_TRUE(s.window->footerLink("clips")->isVisibleTo(s.window));
    s.window->footerLink("clips")->click();
    EXPECT_EQ(s.window->openedUrls(), QStringList{"https://tesk.example/clips"});

    EXPECT_EQ(s.window->languageBox()->currentData().toString(), s.app->language());
    EXPECT_EQ(s.window->languageBox()->count(), SuiteApp::languages().size());
    s.app->setLanguage("xx");
    // "xx" is not among the languages on offer, so the box has no entry to select, and the
    // snapshot gives an empty choice although the language is in use.
    EXPECT_EQ(s.window->languageBox()->currentIndex(), -1);
    EXPECT_EQ(s.window->automationState().value("languageChoice").toString(), "");
}

TEST(SuiteWindowState, SnapshotKeysAndTiles)
{
    WindowScratch s;
    s.open();
    // The filter hides the program tiles, so the snapshot holds shown and hidden tiles at once.
    s.window->setFilter("online");
    const QJsonObject state = s.window->automationState();
    QStringList keys = state.keys();
    QStringList expected{"window",        "screen",         "fixed",      "scroll",   "tiles",      "visibleTiles",
                         "namesCut",      "filter",         "greeting",   "sentence", "tipKey",     "tipLink",
                         "language",      "languageChoice", "recentHint", "recent",   "recentAll",  "recentRevealed",
                         "minimized",     "windowVisible",  "running",    "channel",  "buildBadge", "catalog",
                         "openedUrls",    "dropLine",       "drop",       "launched", "messages",   "catalogSource",
                         "installerBusy", "updateAll",      "updateBar",  "programs", "updatesBusy"};
    keys.sort();
    expected.sort();
    // The comparison is exact in both directions: a key added to the snapshot or taken out of it
    // has to be changed here too. The order of the expected list does not matter, because both
    // lists are sorted first.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(state.value("fixed").toObject().keys(),
              QStringList({"dropZone", "filter", "footer", "header", "side", "tiles"}));
    QStringList scrollKeys{"value",         "maximum",        "pageStep", "horizontalMaximum", "contentWidth",
                           "viewportWidth", "viewportHeight", "columns",  "minimumColumnWidth"};
    scrollKeys.sort();
    EXPECT_EQ(state.value("scroll").toObject().keys(), scrollKeys);
    EXPECT_EQ(state.value("fixed").toObject().value("side").toObject().value("width").toInt(), 280);

    // The array holds all five tiles in catalogue order, hidden ones too, so index 0 is teskpdf, 1
    // teskphoto and 3 teskweb. Only "visibleTiles" follows the filter.
    const QJsonArray tiles = state.value("tiles").toArray();
    ASSERT_EQ(tiles.size(), 5);
    QStringList tileKeys{"id",          "name",           "state",       "rank",     "installLocked",  "installHint",
                         "installSize", "installedBuild", "updateBuild", "progress", "progressCancel", "error",
                         "section",     "buttons",        "nameCut",     "drop",     "shown",          "geometry",
                         "inView",      "focus",          "retry"};
    tileKeys.sort();
    EXPECT_EQ(tiles[0].toObject().keys(), tileKeys);
    const QJsonObject pdf = tiles[0].toObject();
    EXPECT_EQ(pdf.value("state").toString(), "installed");
    EXPECT_EQ(pdf.value("section").toString(), "programs");
    EXPECT_FALSE(pdf.value("shown").toBool()); // hidden by the filter
    EXPECT_FALSE(pdf.value("inView").toBool());
    EXPECT_FALSE(pdf.value("nameCut").toBool());
    EXPECT_EQ(pdf.value("installedBuild").toInt(), 9426);
    const QJsonObject web = tiles[3].toObject();
    EXPECT_EQ(web.value("section").toString(), "online");
    EXPECT_TRUE(web.value("shown").toBool());
    EXPECT_TRUE(web.value("inView").toBool());
    EXPECT_EQ(web.value("buttons").toArray(), QJsonArray{"Open in browser"});
    EXPECT_EQ(state.value("visibleTiles").toArray(), QJsonArray({"teskweb", "teskmeet"}));
    const QJsonObject photo = tiles[1].toObject();
    EXPECT_TRUE(photo.value("installLocked").toBool()); // no offer
    EXPECT_FALSE(photo.value("installHint").toString().isEmpty());
    // The size is a number even without an offer, so a reader of the snapshot need not expect the
    // key to be missing or null.
    EXPECT_TRUE(photo.value("installSize").isDouble());

    // Focus follows focusTile, on shown tiles only.
    EXPECT_FALSE(s.window->focusTile("teskpdf"));
    EXPECT_FALSE(s.window->focusTile("nope"));
    s.window->activateWindow();
    // A widget has keyboard focus only while its window is active. The wait keeps the focus check
    // below from running too early.
    ASSERT_TRUE(waitUntil([&] { return s.window->isActiveWindow(); }));
    EXPECT_TRUE(s.window->focusTile("teskweb"));
    EXPECT_TRUE(s.window->automationState().value("tiles").toArray()[3].toObject().value("focus").toBool());
}

namespace {

// A suite outside automation: question boxes are real; settings and data in the scratch folder.
struct NormalScratch {
    QString folder = scratchFolder();
    EnvScope env;
    std::unique_ptr<SuiteApp> app;
    // Takes the app as a plain pointer and is declared after it, so it is destroyed first.
    std::unique_ptr<SuiteWindow> window;

    NormalScratch()
    {
        writeFile(folder + "/base/Suite/catalog.json", catalog());
        env.set("HOME", folder + "/home")
            .set("APPDATA", folder + "/appdata")
            .set("XDG_CONFIG_HOME", folder + "/config")
            .set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_STARTDIALOG_NOW", "2027-03-28T10:00:00")
            .unset("TESK_SUITE_CATALOG")
            .unset("TESK_LANGUAGE");
        // Started without the automation switch, and without an update check. The tests hand over
        // offers themselves through updates()->handleAnswer().
        app = std::make_unique<SuiteApp>(StartRequest{});
        window = std::make_unique<SuiteWindow>(app.get());
        window->show();
    }
    // Runs `answer` on the question box once it is open.
    void whenAsked(const std::function<void(QMessageBox *)> &answer)
    {
        // Has to be called before the code that asks. The question blocks in its own event loop,
        // and the timer's call runs inside that loop, when the box is already open. With the
        // window as context the call is dropped if the window is gone by then.
        QTimer::singleShot(0, window.get(), [answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Leaves only the lambda, so a missing box is reported as a failure while the calling
            // code simply goes on.
            ASSERT_NE(box, nullptr);
            answer(box);
        });
    }
};

// Compares the whole text shown on the button and returns null if none matches, so the callers
// depend on the English texts.
QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

TEST(SuiteWindowOutsideAutomation, QuestionBoxAnswers)
{
    NormalScratch s;
    ASSERT_FALSE(s.app->automation());
    // Closing the box counts as a refusal, just like Cancel.
    struct Case {
        const char *name;
        std::function<void(QMessageBox *)> answer;
        bool result;
    } cases[] = {
        {"confirm", [](QMessageBox *box) { buttonWithText(box, "Install")->click(); }, true},
        {"cancel", [](QMessageBox *box) { buttonWithText(box, "Cancel")->click(); }, false},
        {"close", [](QMessageBox *box) { box->close(); }, false},
    };
    // Counts the questions so far: outside automation each one is recorded in messages() too,
    // exactly once and whatever the answer.
    int asked = 0;
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // Capturing by reference works here because the lambda runs inside confirmAction() below,
        // before `item` goes out of scope.
        s.whenAsked([&](QMessageBox *box) {
            EXPECT_EQ(box->text(), "<b>Q</b>");
            // The question may contain names from the catalogue, so it is shown as plain text:
            // "<b>Q</b>" appears as typed and not in bold.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->defaultButton(), buttonWithText(box, "Install"));
            item.answer(box);
        });
        EXPECT_EQ(s.window->confirmAction("T", "<b>Q</b>", "Install"), item.result);
        EXPECT_EQ(s.window->messages().size(), ++asked);
        EXPECT_EQ(s.window->messages().last(), "T | <b>Q</b>");
    }
}

// Closing the window while a job runs asks first, with Cancel the default: Cancel keeps the
// window and the job, Close cancels the download and closes.
TEST(SuiteWindowOutsideAutomation, ClosingDuringAJobAsks)
{
    NormalScratch s;
    // Points the ProgramData folder to the scratch folder, so that what the job writes there stays
    // out of the real one.
    s.env.set("ProgramData", s.folder + "/P");
    testsupport::HttpServer server;
    server.holdReplies = true; // the download never ends by itself
    const QByteArray bytes(4000, 'z');
    server.setResponse("/photo.zip", {200, bytes, "application/zip"});
    // Gives the app an offer by hand, since this suite has not checked for updates. Without an
    // offer installSteps() would have nothing to download.
    s.app->updates()->handleAnswer("photo", offerXml(9500, server.baseUrl() + "/photo.zip", bytes), false);
    SuiteInstaller *installer = s.app->installer();
    QString error;
    ASSERT_TRUE(installer->start(installer->installSteps({"teskphoto"}, &error))) << error.toStdString();
    // The job must be in its download and the request with the server before the window is closed,
    // so that there is something to cancel.
    ASSERT_TRUE(waitUntil([&] { return installer->cancellable() && !server.requests.isEmpty(); }));

    QString title;
    s.whenAsked([&](QMessageBox *box) {
        title = box->windowTitle();
        EXPECT_EQ(box->defaultButton(), buttonWithText(box, "Cancel"));
        buttonWithText(box, "Cancel")->click();
    });
    // close() returns false when the window refuses to close. The call blocks while the question
    // is open, so the answer has to be set up before it.
    EXPECT_FALSE(s.window->close());
    EXPECT_EQ(title, "Close Tesk Suite?");
    EXPECT_TRUE(s.window->isVisible());
    EXPECT_TRUE(installer->busy());

    s.whenAsked([&](QMessageBox *box) { buttonWithText(box, "Close")->click(); });
    EXPECT_TRUE(s.window->close());
    EXPECT_FALSE(s.window->isVisible());
    // The job is already over when close() returns: no waiting is needed after it.
    EXPECT_FALSE(installer->busy());
    EXPECT_EQ(s.window->messages().size(), 2);
}

// The product leaves the catalogue while its install question is open: its tile goes at once
// and rejecting the question returns without touching it.
TEST(SuiteWindowOutsideAutomation, CatalogChangeWhileAsking)
{
    NormalScratch s;
    s.app->updates()->handleAnswer("photo", offerXml(9500, "http://127.0.0.1:9/photo.zip", 4000, QByteArray(64, 'a')),
                                   false);
    QPointer<SuiteTile> photo = s.window->tile("teskphoto");
    ASSERT_TRUE(photo);
    // The tile has to offer the install, not locked, or the click below would not ask a question.
    ASSERT_EQ(photo->entry().state, SuiteProgramState::NotInstalled);
    ASSERT_FALSE(photo->entry().installLocked);
    s.whenAsked([&](QMessageBox *box) {
        // Renaming the id makes teskphoto vanish and teskphoto2 appear. This happens while the
        // click handler of the old tile's button is still waiting for the answer, so that handler
        // must not use the tile when it goes on.
        s.app->applyCatalog(catalog().replace(R"("id": "teskphoto")", R"("id": "teskphoto2")"));
        EXPECT_TRUE(photo.isNull());
        buttonWithText(box, "Cancel")->click();
    });
    // Returns only after the question has been answered. By then the tile and its button are
    // deleted, so only the QPointer may be looked at.
    photo->primaryButton()->click();
    EXPECT_TRUE(photo.isNull());
    EXPECT_NE(s.window->tile("teskphoto2"), nullptr);
    EXPECT_FALSE(s.app->installer()->busy());
    // The 4000 bytes of the offer are shown as 1 MB, the smallest size a question names.
    EXPECT_EQ(s.window->messages(),
              QStringList{"Install TeskPhoto | The Suite downloads TeskPhoto (1 MB) and installs it."});
}

TEST(SuiteWindowTexts, SecondLanguage)
{
    WindowScratch s(catalog("bild", true, "{}", ClipsInXx));
    s.open();
    // The catalogue has the "clips" address in "xx" only. In English the link is hidden and does
    // not fall back to the address of the other language.
    EXPECT_FALSE(s.window->footerLink("clips")->isVisibleTo(s.window));
    s.app->setLanguage("xx");
    EXPECT_EQ(s.window->programsHeading()->text(), "DEINE PROGRAMME");
    EXPECT_EQ(s.window->chip("all")->text(), "alle");
    EXPECT_EQ(s.window->chip("bild")->text(), "Bild und Video");
    EXPECT_TRUE(s.window->footerLink("clips")->isVisibleTo(s.window));
    EXPECT_EQ(s.window->footerLink("clips")->text(), "Lernvideos");
    EXPECT_EQ(s.window->automationState().value("language").toString(), "xx");
    // Going back shows that the texts and the footer link follow each change and not just the
    // first.
    s.app->setLanguage("en");
    EXPECT_EQ(s.window->chip("all")->text(), "All");
    EXPECT_FALSE(s.window->footerLink("clips")->isVisibleTo(s.window));
}

TEST(SuiteWindowTiles, FailedJobMarksOnlyItsTile)
{
    testsupport::HttpServer server;
    // The server sends 1000 bytes where the offer announces 4000, so the job fails after a
    // complete reply, without the test having to cancel it.
    server.setResponse("/photo.zip", {200, QByteArray(1000, 'x'), "application/zip"});
    WindowScratch s;
    s.offer("photo", 9500, 4000, server.baseUrl() + "/photo.zip");
    s.open();
    ASSERT_TRUE(s.window->activate("teskphoto", "install"));
    ASSERT_TRUE(waitUntil([&] { return !s.app->installer()->busy(); }));
    // The installer keeps its last message after the job has ended. The tile and the snapshot must
    // give the same text.
    const QString error = s.app->installer()->message();
    ASSERT_FALSE(error.isEmpty());
    EXPECT_EQ(s.window->tile("teskphoto")->entry().errorText, error);
    EXPECT_TRUE(s.window->tile("teskphoto")->errorRow()->isVisibleTo(s.window));
    EXPECT_EQ(s.window->tile("teskpdf")->entry().errorText, "");
    const QJsonArray tiles = s.window->automationState().value("tiles").toArray();
    EXPECT_EQ(tiles[1].toObject().value("error").toString(), error);
    EXPECT_EQ(tiles[0].toObject().value("error").toString(), "");
}

// The real window's first show, its stored rectangle and its settings dialog. The offscreen
// screen has a frame, so the window opens in the inset area and then fits its frame into it.
TEST(SuiteWindowPlacement, OpensInsideTheScreenAndReopensWhereItWasLeft)
{
    WindowScratch s;
    s.env.set("TESK_SUITE_SCREEN", "1024x768");
    // Makes an app and shows its window without processing events, so that the geometry can be
    // read before the frame is taken into account. The window's size is left alone too, unlike in
    // WindowScratch::open().
    const auto openApp = [&] {
        s.app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
        s.app->showWindow();
        s.window = suiteWindowOf(s.app.get());
    };
    openApp();
    // The inset is 16 on every side: 1024 - 32 = 992 and 768 - 32 = 736. Right after the show this
    // is the size without a frame.
    EXPECT_EQ(s.window->geometry(), QRect(16, 16, 992, 736));
    EXPECT_EQ(s.window->minimumSize(), QSize(880, 622));
    QCoreApplication::processEvents();
    // Once events have run, the same rectangle holds the window with its frame, so the area inside
    // has become smaller.
    EXPECT_EQ(s.window->frameGeometry(), QRect(16, 16, 992, 736));
    const QJsonObject screen = s.window->automationState().value("screen").toObject();
    EXPECT_EQ(QSize(screen.value("width").toInt(), screen.value("height").toInt()), QSize(1024, 768));

    // Larger than the minimum of 880 x 622, so the size is taken as it is and can be compared
    // exactly after the window opens again.
    s.window->resize(900, 650);
    const QPoint at = s.window->geometry().topLeft();
    s.window->close();
    // The first app is destroyed completely before the next one starts, so the second window can
    // know the place only from what was stored.
    s.app.reset();
    openApp();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.window->geometry(), QRect(at, QSize(900, 650)));
    EXPECT_EQ(s.window->frameGeometry().topLeft(), QPoint(16, 16));
}
// 1366x768 at scale 2 leaves 683x384 logical pixels: the window lies within them, and the
// page scrolls as a whole instead of squeezing the update bar, greeting and filter row.
TEST(SuiteWindowPlacement, SmallScreenScrollsThePageInsteadOfCuttingIt)
{
    WindowScratch s;
    s.env.set("TESK_SUITE_SCREEN", "683x384");
    s.app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
    s.app->showWindow();
    s.window = suiteWindowOf(s.app.get());
    QCoreApplication::processEvents();
    EXPECT_TRUE(QRect(0, 0, 683, 384).contains(s.window->frameGeometry())) << s.window->frameGeometry().width();
    // Found by its object name, so renaming the scroll area in the window breaks this test.
    auto *pageScroll = s.window->findChild<QScrollArea *>("SuitePageScroll");
    ASSERT_TRUE(pageScroll);
    const QWidget *page = pageScroll->widget();
    ASSERT_TRUE(page);
    // A maximum above 0 means that the page is taller than the part on show. Together with the
    // next check this proves that the page scrolls and is not pressed together to fit.
    EXPECT_GT(pageScroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
    const QJsonObject fixed = s.window->automationState().value("fixed").toObject();
    for (const char *part : {"header", "filter"})
        EXPECT_GT(fixed.value(part).toObject().value("height").toInt(), 0) << part;
    EXPECT_GE(fixed.value("tiles").toObject().value("height").toInt(), 180);
}

TEST(SuiteWindowPlacement, SettingsOpenOverTheWindowAndDoneCloses)
{
    WindowScratch s;
    s.open();
    bool shown = false;
    // Set up before openSettings(), which blocks until the dialog closes. The call runs inside the
    // dialog's event loop and has to click Done, or openSettings() would not return.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->isVisible() && dialog->parentWidget() == s.window;
        EXPECT_EQ(dialog->metaObject()->className(), QByteArray("SuiteSettingsDialog"));
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == "Done")
                button->click();
    });
    const QString greeting = s.window->greetingLabel()->text();
    s.window->openSettings();
    // `shown` becomes true only within the timer's call, so this also proves that the call ran and
    // found the dialog as a visible child of the window.
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Opening the settings and leaving them with Done, without a change, must not give the header
    // a new greeting.
    EXPECT_EQ(s.window->greetingLabel()->text(), greeting);
}
