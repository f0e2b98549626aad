// In a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb): a normal-mode routing of
// two files that no program opens shows the modal hint box; while it is open its title,
// text and single Ok button are checked and the screen is grabbed: the box's area is not
// blank. Ok ends the routing. Under a window manager: Enter, typed on the X server, on the
// question before an uninstallation keeps the program, and Tab, typed on the X server, walks
// the window of a normal run in reading order; an update server that takes requests and never
// answers leaves no tile asking once the transfer timeout has passed, and "Try again" asks
// again; closing the window while a job runs asks, and Enter (Cancel) keeps window and job.
// On a 1366x768 screen at scale 2 the window lies within the screen's available area, its
// page scrolling instead of being cut off.
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_installer.h"
#include "apps/suite/ui/suite_tile.h"
#include "apps/suite/ui/suite_window.h"

#include "tests/support/http_server.h"
#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

using namespace suitetest;
using testsupport::HttpServer;

namespace {

// The suite's own folders (settings, data) below the test's folder.
EnvScope &suiteFoldersIn(EnvScope &env, const QString &folder)
{
    return env.set("APPDATA", folder + "/appdata")
        .set("XDG_CONFIG_HOME", folder + "/config")
        .set("TESK_SUITE_BASE", folder + "/base");
}

} // namespace

TEST(SuiteXvfb, HintBoxOfANormalRouting)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("APPDATA", folder + "/appdata").set("XDG_CONFIG_HOME", folder + "/config").unset("TESK_PLATFORM_PRODUCTS");
    SuiteApp app(StartRequest{});

    bool checked = false;
    QString grabbed = folder + "/box.png";
    QRect boxArea;
    QTimer poll;
    poll.setInterval(50);
    int exposedTicks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        if (++exposedTicks < 10) // let the box paint itself
            return;
        poll.stop();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Tesk Suite 2027"));
        EXPECT_EQ(box->text(), QStringLiteral("No program of the suite opens these files."));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        const QList<QAbstractButton *> buttons = box->buttons();
        EXPECT_EQ(buttons.size(), 1);
        EXPECT_EQ(box->standardButton(buttons.value(0)), QMessageBox::Ok);
        boxArea = box->frameGeometry();
        QScreen *screen = box->screen();
        const QPixmap shot = screen->grabWindow(0, boxArea.x(), boxArea.y(), boxArea.width(), boxArea.height());
        EXPECT_TRUE(shot.save(grabbed));
        checked = true;
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    QTimer::singleShot(30000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    app.dropRouting({folder + "/a.xyz", folder + "/b.abc"}, QString(), false);
    ASSERT_TRUE(checked);
    EXPECT_EQ(app.dropRecord().value("hints").toArray(), QJsonArray{"No program of the suite opens these files."});
    EXPECT_GT(boxArea.width(), 100);
    EXPECT_GT(boxArea.height(), 50);

    // ImageMagick counts the colours of the grabbed area: a blank grab has one.
    const testsupport::ToolResult colours = testsupport::runTool("identify", {"-format", "%k", grabbed});
    ASSERT_EQ(colours.exitCode, 0);
    EXPECT_GT(colours.out.trimmed().toInt(), 1) << colours.out.toStdString();
}

TEST(SuiteXvfb, EnterOnTheUninstallConfirmationKeepsTheProgram)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString folder = scratchFolder();
    writeFile(folder + "/apps/TeskDesigner", "#!/bin/sh\n");
    const QByteArray products =
        QJsonDocument(
            QJsonObject{{"products", QJsonArray{installedProductEntry("des", "{33333333-1111-2222-3333-444444444444}",
                                                                      "12.0.9426", folder + "/apps/TeskDesigner")}}})
            .toJson();
    writeFile(folder + "/products.json", products);
    EnvScope env;
    suiteFoldersIn(env, folder)
        .set("TESK_SUITE_UPDATES", folder + "/U")
        .set("TESK_PLATFORM_PRODUCTS", folder + "/products.json")
        .set("TESK_PLATFORM_CALL_LOG", folder + "/calls.log");
    SuiteApp app(StartRequest{});
    app.showWindow();
    SuiteWindow *window = suiteWindowOf(&app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.installedPrograms().contains("des"));
    QString designer;
    for (const SuiteProduct &product : app.catalog().products) {
        if (product.installer == QLatin1String("des"))
            designer = product.id;
    }
    ASSERT_FALSE(designer.isEmpty());

    QString title;
    QString defaultButton;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        if (!box->isActiveWindow()) { // the window manager gives the box the keyboard in its own time
            box->activateWindow();
            return;
        }
        poll.stop();
        title = box->windowTitle();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // The key goes through the X server to the window that has the keyboard.
        const testsupport::ToolResult key = testsupport::runTool("xdotool", {"key", "Return"});
        EXPECT_EQ(key.exitCode, 0) << key.err.toStdString();
    });
    poll.start();
    QTimer::singleShot(30000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    window->uninstallProgram(designer);
    EXPECT_EQ(title, QStringLiteral("Uninstall TeskDesigner?"));
    EXPECT_EQ(defaultButton, QStringLiteral("Cancel"));
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_FALSE(app.installer()->busy());
    EXPECT_EQ(readFile(folder + "/products.json"), products);
    EXPECT_FALSE(QFile::exists(folder + "/calls.log"));
}

TEST(SuiteXvfb, TabWalksTheWindowInReadingOrder)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString folder = scratchFolder();
    EnvScope env;
    suiteFoldersIn(env, folder).set("TESK_SUITE_UPDATES", folder + "/U").unset("TESK_PLATFORM_PRODUCTS");
    SuiteApp app(StartRequest{});
    // As a normal start runs them: the catalogue and the update check once the loop runs.
    ASSERT_TRUE(app.start());
    SuiteWindow *window = suiteWindowOf(&app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
    ASSERT_TRUE(waitUntil(
        [&] {
            window->activateWindow();
            return window->isActiveWindow();
        },
        20000));
    ASSERT_TRUE(waitUntil([] { return QApplication::focusWidget() != nullptr; }, 20000));
    QWidget *const start = QApplication::focusWidget();
    const auto nameOf = [](QWidget *widget) {
        return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                              : widget->objectName();
    };
    QStringList names{nameOf(start)};
    QWidget *previous = start;
    for (int press = 0; press < 120; ++press) {
        ASSERT_EQ(testsupport::runTool("xdotool", {"key", "Tab"}).exitCode, 0);
        // The key reaches the window through the X server.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != previous; }, 10000)) << press;
        previous = QApplication::focusWidget();
        if (!previous || previous == start)
            break;
        names << nameOf(previous);
    }
    SCOPED_TRACE(names.join(' ').toStdString());
    // Around the ring from the checked chip: the tiles' area and the tiles' buttons, the side
    // column, the footer, and the header's buttons last.
    const qsizetype chip = names.indexOf("SuiteChip");
    ASSERT_GE(chip, 0);
    std::rotate(names.begin(), names.begin() + chip, names.end());
    EXPECT_EQ(names.value(1), "SuiteTiles");
    const qsizetype firstFooter = names.indexOf("SuiteFooterLink");
    ASSERT_GT(firstFooter, 2);
    // After the footer only the footer and the header (here without a tip) before the chip.
    for (qsizetype i = firstFooter; i < names.size(); ++i)
        EXPECT_TRUE(QStringList({"SuiteFooterLink", "QComboBox", "SuiteNext"}).contains(names[i])) << i;
}

namespace {

// The installer id's product of the catalogue, empty when there is none.
QString productWithInstaller(const SuiteApp &app, const char *installer)
{
    for (const SuiteProduct &product : app.catalog().products) {
        if (product.installer == QLatin1String(installer))
            return product.id;
    }
    return QString();
}

// Runs `answer` on the question box once it is on the screen and has the keyboard.
void whenBoxIsActive(QTimer &poll, const std::function<void(QMessageBox *)> &answer)
{
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&poll, answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        if (!box->isActiveWindow()) {
            box->activateWindow();
            return;
        }
        poll.stop();
        answer(box);
    });
    poll.start();
    QTimer::singleShot(30000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
}

} // namespace

TEST(SuiteXvfb, UnreachableServerLeavesNoTileAsking)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString folder = scratchFolder();
    EnvScope env;
    suiteFoldersIn(env, folder).unset("TESK_SUITE_UPDATES").unset("TESK_LANGUAGE").unset("TESK_PLATFORM_PRODUCTS");
    HttpServer server;
    server.holdReplies = true; // takes every request, answers none
    {
        QSettings settings(QStringLiteral("Tesk"), QStringLiteral("TeskSuite v12"));
        settings.setValue("Services/WebUpdate", server.baseUrl());
        settings.setValue("Services/Catalog", QStringLiteral("http://127.0.0.1:1"));
        settings.setValue("Services/TransferTimeout", 400);
    }
    qApp->setProperty("tesk.automation", QVariant());
    SuiteApp app(StartRequest{});
    ASSERT_TRUE(app.start());
    SuiteWindow *window = suiteWindowOf(&app);
    ASSERT_TRUE(window);
    const QString photo = productWithInstaller(app, "photo");
    ASSERT_FALSE(photo.isEmpty());
    const auto settled = [&] {
        return !server.requests.isEmpty() && !app.updates()->isChecking()
               && app.updates()->state(QStringLiteral("photo")) != SuiteUpdates::Idle;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil(settled, 30000));
        int retries = 0;
        for (const QJsonValue &value : window->automationState().value("tiles").toArray()) {
            const QJsonObject tile = value.toObject();
            EXPECT_NE(tile.value("installHint").toString(), QStringLiteral("Asking the TESK server …"))
                << tile.value("id").toString().toStdString();
            retries += tile.value("retry").toBool() ? 1 : 0;
        }
        EXPECT_GT(retries, 0);
        const SuiteTile *tile = window->tile(photo);
        ASSERT_TRUE(tile);
        EXPECT_TRUE(tile->buttonTexts().contains(QStringLiteral("Try again")))
            << tile->buttonTexts().join('|').toStdString();
        // The button asks the server again.
        const qsizetype asked = server.requests.size();
        ASSERT_TRUE(window->activate(photo, QStringLiteral("primary")));
        EXPECT_TRUE(app.updates()->isChecking());
        ASSERT_TRUE(waitUntil([&] { return server.requests.size() > asked; }, 30000));
    }
}

TEST(SuiteXvfb, ClosingDuringAJobAsks)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString folder = scratchFolder();
    EnvScope env;
    suiteFoldersIn(env, folder)
        .set("ProgramData", folder + "/P")
        .set("TESK_SUITE_UPDATES", folder + "/U")
        .unset("TESK_LANGUAGE")
        .unset("TESK_PLATFORM_PRODUCTS");
    HttpServer server;
    server.holdReplies = true; // the download never ends by itself
    const QByteArray bytes(4000, 'z');
    server.setResponse("/photo.zip", {200, bytes, "application/zip"});
    SuiteApp app(StartRequest{});
    app.showWindow();
    SuiteWindow *window = suiteWindowOf(&app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
    const QString photo = productWithInstaller(app, "photo");
    app.updates()->handleAnswer("photo", offerXml(9500, server.baseUrl() + "/photo.zip", bytes), false);
    SuiteInstaller *installer = app.installer();
    QString error;
    ASSERT_TRUE(installer->start(installer->installSteps({photo}, &error))) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty(); }, 20000));

    QString title;
    QString defaultButton;
    QTimer poll;
    whenBoxIsActive(poll, [&](QMessageBox *box) {
        title = box->windowTitle();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        const testsupport::ToolResult key = testsupport::runTool("xdotool", {"key", "Return"});
        EXPECT_EQ(key.exitCode, 0) << key.err.toStdString();
    });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(title, QStringLiteral("Close Tesk Suite?"));
    EXPECT_EQ(defaultButton, QStringLiteral("Cancel"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(installer->busy());

    QTimer again;
    whenBoxIsActive(again, [](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Close"))
                button->click();
        }
    });
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(installer->busy());
}

// Run at QT_SCALE_FACTOR=2 on a 1366x768 screen: 683x384 logical pixels.
TEST(SuiteXvfb, FitsTheScreenAtScaleTwo)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString folder = scratchFolder();
    EnvScope env;
    suiteFoldersIn(env, folder)
        .set("TESK_SUITE_UPDATES", folder + "/U")
        .unset("TESK_SUITE_SCREEN")
        .unset("TESK_PLATFORM_PRODUCTS");
    SuiteApp app(StartRequest{});
    app.showWindow();
    SuiteWindow *window = suiteWindowOf(&app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
    // The window manager places the frame in its own time.
    QRect frame;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRect now = window->frameGeometry();
            const bool steady = now == frame && now.top() > 0;
            frame = now;
            return steady;
        },
        20000));
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " in " << available.width()
        << "x" << available.height();
    // Read back from the X server, in device pixels.
    const testsupport::ToolResult geometry = testsupport::runTool(
        "xdotool", {"getwindowgeometry", "--shell", QString::number(window->winId())});
    ASSERT_EQ(geometry.exitCode, 0);
    QHash<QString, int> values;
    for (const QByteArray &line : geometry.out.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            values.insert(QString::fromLatin1(pair[0]), pair[1].toInt());
    }
    const QSize screen = window->screen()->geometry().size() * window->devicePixelRatio();
    EXPECT_EQ(screen, QSize(1366, 768));
    EXPECT_GE(values.value("X", -1), 0);
    EXPECT_GE(values.value("Y", -1), 0);
    EXPECT_LE(values.value("X") + values.value("WIDTH"), screen.width());
    EXPECT_LE(values.value("Y") + values.value("HEIGHT"), screen.height());
    // The page scrolls as a whole: its parts keep the room they need.
    auto *pageScroll = window->findChild<QScrollArea *>("SuitePageScroll");
    ASSERT_TRUE(pageScroll);
    EXPECT_GE(pageScroll->widget()->height(), pageScroll->widget()->minimumSizeHint().height());
    EXPECT_GT(pageScroll->verticalScrollBar()->maximum(), 0);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
