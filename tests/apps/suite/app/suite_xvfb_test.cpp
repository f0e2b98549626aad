// In a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb): a normal-mode routing of
// two files that no program opens shows the modal hint box; while it is open its title,
// text and single Ok button are checked and the screen is grabbed: the box's area is not
// blank. Ok ends the routing. Under a window manager: Enter, typed on the X server, on the
// question before an uninstallation keeps the program, and Tab, typed on the X server, walks
// the window of a normal run in reading order.
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_installer.h"
#include "apps/suite/ui/suite_window.h"

#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

using namespace suitetest;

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
    env.set("APPDATA", folder + "/appdata")
        .set("XDG_CONFIG_HOME", folder + "/config")
        .set("TESK_SUITE_BASE", folder + "/base")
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
    env.set("APPDATA", folder + "/appdata")
        .set("XDG_CONFIG_HOME", folder + "/config")
        .set("TESK_SUITE_BASE", folder + "/base")
        .set("TESK_SUITE_UPDATES", folder + "/U")
        .unset("TESK_PLATFORM_PRODUCTS");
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

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
