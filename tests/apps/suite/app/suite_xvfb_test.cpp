// In a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb): a normal-mode routing of
// two files that no program opens shows the modal hint box; while it is open its title,
// text and single Ok button are checked and the screen is grabbed: the box's area is not
// blank. Ok ends the routing.
#include "apps/suite/app/suite_app.h"

#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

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

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
