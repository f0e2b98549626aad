// The suite window through the real TeskSuite program in a real X server (automation mode,
// fixture catalogue, registry, offers and seed): the snapshot against a golden file written
// for this fixture, the keys that follow font metrics by their relations, pixels read from
// screenshots of the root window, a table of bridge requests, and the stored rectangle seen
// by a second run.
#include "suite_probe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QUrl>

using namespace suitetest;
using testsupport::runTool;

namespace {

// Several entries serve later steps: TeskPDF and TeskPhoto both open pdf but only TeskPDF is its
// default, which gives the two drag colours; TeskImpose is marked soon and must not react; TeskWeb
// and TeskMeet form the online group for the filter. The event tip is dated 2027-03-28, the day
// set in TESK_STARTDIALOG_NOW.
const QByteArray kCatalog = R"({"version": 2, "products": [
  {"id": "teskpdf", "ident": "TPDF", "name": "TeskPDF", "installer": "pdf", "order": 10, "group": "dok",
   "opens": ["pdf"], "default": ["pdf"], "links": {"news": "https://tesk.example/pdf/news", "info": "https://tesk.example/pdf"}},
  {"id": "teskphoto", "name": "TeskPhoto", "installer": "photo", "order": 20, "group": "bild", "opens": ["jpg", "pdf"]},
  {"id": "teskdesigner", "name": "TeskDesigner", "installer": "des", "order": 30, "group": "dok", "opens": ["tkd"]},
  {"id": "teskimpose", "name": "TeskImpose", "installer": "imp", "order": 40, "group": "dok", "state": "soon",
   "opens": ["tkmg"]},
  {"id": "teskweb", "name": "TeskWeb", "order": 50, "group": "online", "web": "https://web.tesk.example/"},
  {"id": "teskmeet", "name": "TeskMeet", "order": 60, "group": "online"}
 ],
 "help": {"whatsNew": "https://tesk.example/new", "manuals": "https://tesk.example/manuals",
          "website": "https://tesk.example/", "message": "https://tesk.example/contact"},
 "tips": {"events": [{"text": "Easter sale today", "from": "2027-03-28", "to": "2027-03-28"}],
          "sentences": [{"text": "Drop files on a program."}, {"text": "Recent documents open with one click."}]}})";

// A package beside the offers and its offer for `build`.
void writePackage(const QString &updates, const QString &installer, const QString &file, int build, int size)
{
    QByteArray bytes(size, '\0');
    // A fixed pattern keeps size and hash the same in each run. It repeats after 251 bytes: 0, 7,
    // 14 up to 245 at i = 35, then 252 % 251 = 1.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 251);
    writeFile(updates + "/" + file, bytes);
    // offerXml takes size and SHA-256 from the bytes just written, so offer and package agree.
    writeFile(updates + "/" + installer + ".xml", offerXml(build, "fixture:" + file, bytes));
}

// The suite of the scratch folder's bin/, with its bridge below B/.
struct SuiteRun : BridgedSuite {
    QString scratch;
    QProcessEnvironment env;

    // Hides the base's start with three arguments; scratch and env must be set before the call. B
    // is the folder the test also sets as TESK_SUITE_BASE.
    bool start() { return BridgedSuite::start(scratch + "/bin/TeskSuite", env, scratch + "/B"); }
};

// A missing key reads as 0, so an absent rectangle becomes an empty one at the origin.
QRect rectOf(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(), o.value("height").toInt());
}

QImage screenshot(const QString &path)
{
    // The root window shows what is really on the screen, including the area around the suite.
    // When no image file results, the returned image is null, which the caller has to check.
    const auto shot = runTool("import", {"-window", "root", path});
    EXPECT_EQ(shot.exitCode, 0) << shot.err.toStdString();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QString rgb(const QImage &image, const QPoint &at)
{
    const QColor c = image.pixelColor(at);
    return QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The snapshot without the keys that follow font metrics, with the scratch folder as
// "@SCRATCH@"; a tile's update button may be shortened by width.
QJsonObject comparable(QJsonObject state, const QString &scratch)
{
    for (const char *key : {"fixed", "scroll", "visibleTiles", "namesCut", "receivedFiles"})
        state.remove(QLatin1String(key));
    QJsonArray tiles;
    for (const QJsonValue &value : state.value("tiles").toArray()) {
        QJsonObject tile = value.toObject();
        for (const char *key : {"geometry", "inView", "nameCut"})
            tile.remove(QLatin1String(key));
        QJsonArray buttons;
        // A narrow button reads only "Update". It is written out from the tile's updateBuild, so
        // with 9500 both widths become "Update to build 9500" and compare equal.
        for (const QJsonValue &button : tile.value("buttons").toArray())
            buttons.append(button.toString() == "Update"
                               ? QStringLiteral("Update to build %1").arg(tile.value("updateBuild").toInt())
                               : button.toString());
        tile.insert("buttons", buttons);
        tiles.append(tile);
    }
    state.insert("tiles", tiles);
    // Replacing in the serialised text reaches the path wherever it occurs, however deeply nested.
    QByteArray text = QJsonDocument(state).toJson(QJsonDocument::Compact);
    text.replace(scratch.toUtf8(), "@SCRATCH@");
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// One program run carries state from step to step, so the order matters: snapshot and pixels come
// first, while nothing has been activated, then the requests that change filter, focus, launches
// and messages, then resize, quit and a second run on the same base folder.
TEST(SuiteWindowXvfb, RealProgramWithFixtures)
{
    SuiteRun run;
    const QString s = run.scratch = scratchFolder();
    QDir().mkpath(s + "/bin");
    copyProgram(QStringLiteral(TESK_SUITE_PROGRAM), s + "/bin/TeskSuite");
    writeFile(s + "/catalog.json", kCatalog);
    // Installed: TeskPDF and TeskMovie (which the catalogue lacks).
    writeFile(s + "/F/bin/TeskPDF", "#!/bin/sh\n");
    writeFile(s + "/F/programs.json", R"({"programs": {"pdf": {"build": 9426, "version": "12.0", "path": "bin/TeskPDF"},
                                                        "video": {"build": 9426, "version": "12.0", "path": "bin/TeskMovie"}}})");
    writePackage(s + "/U", "pdf", "TeskPDF.zip", 9500, 3000);
    // These 2,500,000 bytes are behind the "2 MB" in the install message checked later.
    writePackage(s + "/U", "photo", "TeskPhoto.zip", 9427, 2500000);
    writePackage(s + "/U", "suite", "TeskSuite.zip", 9427, 4000);
    writeFile(s + "/D/report.pdf", "%PDF-1.4\n");
    writeFile(s + "/seed/Suite/thumbs/.keep", "");
    // Nothing creates gone.pdf, so the list holds one existing and one missing document.
    writeFile(s + "/seed/Suite/recent.json", R"({"version": 1, "entries": [{"path": ")" + (s + "/D/report.pdf").toUtf8()
                                                 + R"(", "ident": "TPDF", "time": "2027-03-28T09:00:00"},
                 {"path": ")" + (s + "/D/gone.pdf").toUtf8()
                                                 + R"(", "ident": "TPDF", "time": "2027-03-20T09:00:00"}]})");

    // Taken from the test process, whose main sets the offscreen platform when none is given; the
    // xcb entry below replaces it, while DISPLAY is passed on as it is.
    run.env = QProcessEnvironment::systemEnvironment();
    const std::pair<const char *, QString> vars[] = {
        {"QT_QPA_PLATFORM", "xcb"},
        {"TESK_BRIDGE", "1"},
        {"LC_ALL", "en_US.UTF-8"},
        {"TESK_SUITE_BASE", s + "/B"},
        {"TESK_SUITE_SEED", s + "/seed"},
        {"TESK_SUITE_CATALOG", s + "/catalog.json"},
        {"TESK_SUITE_REGISTRY", s + "/F/programs.json"},
        {"TESK_SUITE_UPDATES", s + "/U"},
        {"TESK_SUITE_SCREEN", "1024x768"},
        {"TESK_STARTDIALOG_NOW", "2027-03-28T10:00:00"},
        {"TESK_SIBLING_PRODUCT_LOG", s + "/sibling.log"},
        {"TESK_SUITE_SETUP_LOG", s + "/setup.log"},
    };
    for (const auto &[name, value] : vars)
        run.env.insert(QString::fromLatin1(name), value);
    for (const char *name : {"TESK_LANGUAGE", "TESK_CAPTION_ROW", "TESK_SUITE_CHANNEL"})
        run.env.remove(QString::fromLatin1(name));
    // start also waits until updatesBusy is false, so the update check is over before the
    // snapshot.
    ASSERT_TRUE(run.start());
    Probe &probe = run.probe;

    // The snapshot once every recent row is checked.
    probe.call("suite.recentReload");
    const QJsonObject state = probe.state();
    for (const QJsonValue &row : state.value("recent").toArray())
        EXPECT_TRUE(row.toObject().value("checked").toBool());
    QFile golden(QStringLiteral(TESK_SOURCE_DIR "/tests/data/suite_ui/window_state.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(comparable(state, s), QJsonDocument::fromJson(golden.readAll()).object());

    // The keys that follow font metrics, by their relations.
    const QRect window = rectOf(state.value("window"));
    const QJsonObject fixed = state.value("fixed").toObject();
    // The rectangles in fixed are relative to the window, hence the comparison with its size at
    // the origin.
    for (auto it = fixed.begin(); it != fixed.end(); ++it)
        EXPECT_TRUE(QRect(QPoint(), window.size()).contains(rectOf(it.value()))) << it.key().toStdString();
    EXPECT_EQ(rectOf(fixed.value("side")).width(), 280);
    const QJsonObject scroll = state.value("scroll").toObject();
    // Tile geometry is compared in viewport coordinates, so the visible area starts at 0,0.
    const QRect view(0, 0, scroll.value("viewportWidth").toInt(), scroll.value("viewportHeight").toInt());
    QSet<int> columnsX;
    int programTiles = 0;
    QJsonArray visible;
    QHash<QString, QRect> tileRects;
    for (const QJsonValue &value : state.value("tiles").toArray()) {
        const QJsonObject tile = value.toObject();
        const QRect geometry = rectOf(tile.value("geometry"));
        tileRects.insert(tile.value("id").toString(), geometry);
        // A partly visible tile counts as in view; one that is not shown does not.
        const bool inView = tile.value("shown").toBool() && geometry.intersects(view);
        EXPECT_EQ(tile.value("inView").toBool(), inView) << tile.value("id").toString().toStdString();
        if (inView)
            visible.append(tile.value("id"));
        if (tile.value("section").toString() == "programs" && tile.value("shown").toBool()) {
            // Distinct left edges are the columns: four tiles at x 0, 200, 0 and 200 give two
            // columns and, being more than two, a second row.
            columnsX.insert(geometry.x());
            ++programTiles;
        }
    }
    EXPECT_EQ(state.value("visibleTiles").toArray(), visible);
    EXPECT_EQ(scroll.value("columns").toInt(), columnsX.size());
    EXPECT_GT(programTiles, columnsX.size());

    // Pixels: black outside the window, the page colour between two tiles of one row.
    const QRect tiles = rectOf(fixed.value("tiles")).translated(window.topLeft());
    // Tile rectangles are relative to the tile area. As tiles already includes the window's
    // position, one translation gives screen coordinates.
    const auto onScreen = [&](const QRect &tile) { return tile.translated(tiles.topLeft()); };
    QImage image = screenshot(s + "/shot1.png");
    ASSERT_FALSE(image.isNull());
    // QRect::right is the last column inside, so right + 20 lies outside. The point 1270,790 needs
    // an X screen larger than the 1024x768 told to the suite.
    for (const QPoint &at : {QPoint(4, 4), QPoint(window.right() + 20, window.center().y()), QPoint(1270, 790)})
        EXPECT_EQ(rgb(image, at), "0,0,0");
    const QRect pdfTile = onScreen(tileRects.value("teskpdf")), photoTile = onScreen(tileRects.value("teskphoto"));
    // The midpoint below lies in the gap only if both tiles share a row; with edges 299 and 320 it
    // is at x 309.
    ASSERT_EQ(pdfTile.y(), photoTile.y());
    EXPECT_EQ(rgb(image, QPoint((pdfTile.right() + photoTile.left()) / 2, pdfTile.center().y())), "100,99,99");

    // While one pdf is dragged over TeskPhoto: its top edge blue for 3 rows, TeskPDF (the
    // default) orange for one; nothing after the drag.
    probe.call("suite.dragOver", {{"files", QJsonArray{s + "/D/report.pdf"}}, {"tile", "teskphoto"}});
    image = screenshot(s + "/shot2.png");
    const auto topEdge = [&](const QImage &img, const QRect &tile, int row) {
        return rgb(img, QPoint(tile.center().x(), tile.top() + row));
    };
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(topEdge(image, photoTile, row), "76,195,240") << row;
    // Row 3 must differ, otherwise a thicker edge would pass too.
    EXPECT_NE(topEdge(image, photoTile, 3), "76,195,240");
    EXPECT_EQ(topEdge(image, pdfTile, 0), "242,177,52");
    EXPECT_NE(topEdge(image, pdfTile, 1), "242,177,52");
    probe.call("suite.dragEnd");
    image = screenshot(s + "/shot3.png");
    EXPECT_NE(topEdge(image, photoTile, 0), "76,195,240");
    EXPECT_NE(topEdge(image, pdfTile, 0), "242,177,52");

    // The bridge requests, each with what its reply and the records show.
    const auto errorOf = [&](const QString &method, const QJsonObject &params) {
        // teskprobe has to exit with 1 for a refused request, so call is told to expect that. A
        // request accepted by mistake fails the exit check and gives an empty code.
        return probe.call(method, params, 1).value("error").toObject().value("code").toString();
    };
    struct Refused {
        const char *method;
        QJsonObject params;
        const char *error;
    } refused[] = {
        {"suite.activate", {{"tile", "teskunknown"}, {"action", "primary"}}, "unknown-tile-or-action"},
        {"suite.activate", {{"tile", "teskpdf"}, {"action", "cancel"}}, "unknown-tile-or-action"},
        {"suite.filter", {{"filter", "Installed"}}, "unknown-filter"},
    };
    for (const Refused &item : refused)
        EXPECT_EQ(errorOf(item.method, item.params), item.error) << item.method;

    QJsonObject reply = probe.call("suite.filter", {{"filter", "online"}}).value("result").toObject();
    for (const QJsonValue &tile : reply.value("tiles").toArray()) {
        const QJsonObject o = tile.toObject();
        EXPECT_EQ(o.value("shown").toBool(), o.value("section").toString() == "online")
            << o.value("id").toString().toStdString();
    }
    // The online filter still hides TeskPDF here, and the focus request for a hidden tile is
    // refused. The reset to all has to come after this check and before TeskPhoto is focused.
    EXPECT_EQ(errorOf("suite.focus", {{"tile", "teskpdf"}}), "unknown-tile");
    probe.call("suite.filter", {{"filter", "all"}});
    // The keyboard focus counts once the window is active, which the X server grants in its
    // own time: the request is repeated for a while until it is.
    const auto focusPhoto = [&] {
        // The tile is read from the reply to the same request; if it is not listed, the empty
        // object reads as not focused and leads to another attempt.
        const QJsonObject state = probe.call("suite.focus", {{"tile", "teskphoto"}}).value("result").toObject();
        for (const QJsonValue &tile : state.value("tiles").toArray()) {
            if (tile.toObject().value("id").toString() == "teskphoto")
                return tile.toObject();
        }
        return QJsonObject();
    };
    QJsonObject focused = focusPhoto();
    // At most 50 more requests 100 ms apart, so about 5 seconds plus the calls before the
    // expectation fails.
    for (int attempt = 0; attempt < 50 && !focused.value("focus").toBool(); ++attempt) {
        QThread::msleep(100);
        focused = focusPhoto();
    }
    EXPECT_TRUE(focused.value("focus").toBool());
    EXPECT_TRUE(focused.value("inView").toBool());

    const auto activate = [&](const char *tile, const char *action) {
        return probe.call("suite.activate", {{"tile", tile}, {"action", action}}).value("result").toObject();
    };
    const QJsonObject before = probe.state();
    reply = activate("teskimpose", "primary"); // coming soon: nothing happens
    for (const char *key : {"launched", "messages", "openedUrls"})
        EXPECT_EQ(reply.value(key), before.value(key)) << key;
    reply = activate("teskpdf", "primary");
    // The whole list is compared, so this also shows that no earlier step launched anything.
    EXPECT_EQ(reply.value("launched").toArray(), QJsonArray{"teskpdf"});
    EXPECT_EQ(readFile(s + "/sibling.log").count('\n'), 1);
    reply = activate("teskpdf", "news");
    EXPECT_EQ(reply.value("openedUrls").toArray().last().toString(), "https://tesk.example/pdf/news");
    reply = activate("teskpdf", "update");
    EXPECT_EQ(reply.value("openedUrls").toArray().last().toString(),
              "update:" + QUrl::fromLocalFile(s + "/U/TeskSuite.zip").toString()); // the suite's own offer

    const QString firstTip = probe.state().value("tipKey").toString();
    QStringList seen{firstTip};
    // The walk ends when the first key returns; 40 steps bound it, and if the key has not come
    // back by then the check below lists the keys seen.
    for (int i = 0; i < 40; ++i) {
        const QString key = probe.call("suite.nextTip").value("result").toObject().value("tipKey").toString();
        if (key == firstTip)
            break;
        seen << key;
    }
    EXPECT_EQ(probe.state().value("tipKey").toString(), firstTip) << seen.join(' ').toStdString();

    reply = activate("teskphoto", "install");
    EXPECT_EQ(reply.value("messages").toArray().last().toString(),
              "Install TeskPhoto | The Suite downloads TeskPhoto (2 MB) and installs it.");
    // The job runs on after the reply. A missing installerBusy counts as busy, so an empty reply
    // does not end the wait early and the setup log is not read too soon.
    ASSERT_TRUE(waitUntil([&] { return !probe.state().value("installerBusy").toBool(true); }, 30000));
    EXPECT_EQ(readFile(s + "/setup.log").count('\n'), 1);

    // The rectangle left behind is where the next run opens. That run's sibling log is a
    // folder: a start cannot be recorded and shows one message instead.
    probe.call("ui.resize", {{"width", 900}, {"height", 650}});
    // The first program has to end before the next start, which reuses the same QProcess and
    // points probe at the instance file of the new process id.
    run.quit();
    // D exists since report.pdf was written into it, and a folder cannot be opened for writing
    // like a log file.
    run.env.insert("TESK_SIBLING_PRODUCT_LOG", s + "/D");
    ASSERT_TRUE(run.start());
    EXPECT_EQ(rectOf(run.probe.state().value("window")), QRect(16, 16, 900, 650));
    reply = run.probe.call("suite.activate", {{"tile", "teskpdf"}, {"action", "primary"}}).value("result").toObject();
    // Both arrays are compared whole: the new process starts its lists afresh, so nothing from the
    // first run may appear in them.
    EXPECT_EQ(reply.value("messages").toArray(), QJsonArray{"TeskPDF could not be started."});
    EXPECT_EQ(reply.value("launched").toArray(), QJsonArray());
    run.quit();
}
