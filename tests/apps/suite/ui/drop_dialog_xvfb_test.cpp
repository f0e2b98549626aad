// In a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb): the one-file drop dialog
// with three options, one locked and the default tagged. ImageMagick's screenshot of the
// root window shows the dialog at its geometry, the page colour inside it and the selected
// option's border at the middle of its frame's top edge.
#include "apps/suite/ui/suite_drop_dialogs.h"

#include "tests/apps/suite/app/suite_test_support.h"
#include "tests/support/tool_run.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QWindow>

using namespace suitetest;

TEST(SuiteUiXvfb, AskProgramOnScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString shot = scratchFolder() + "/root.png";
    const QList<SuiteDropOption> options = {
        {"teskpdf", "TeskPDF", Installed, false, false, "View, comment, make accessible.", ""},
        {"teskdesigner", "TeskDesigner", Installed, true, false, "Open as layout.", ""},
        {"tesksoon", "TeskSoon", ComingSoon, false, true, "Open in TeskSoon.", "Available soon."},
    };
    bool checked = false;
    int exposedTicks = 0;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
            return;
        if (++exposedTicks < 10) // let the dialog paint itself
            return;
        poll.stop();
        const auto result = testsupport::runTool("import", {"-window", "root", shot});
        QFrame *selected = nullptr;
        for (QFrame *frame : dialog->findChildren<QFrame *>()) {
            if (frame->objectName() == QLatin1String("SuiteOption") && frame->property("suiteSelected").toBool())
                selected = frame;
        }
        const QRect geometry = dialog->geometry();
        const QMargins margins = dialog->contentsMargins();
        const QPoint pageInside = dialog->mapToGlobal(QPoint(8, 8));
        const QPoint borderTop = selected ? selected->mapToGlobal(QPoint(selected->width() / 2, 0)) : QPoint();
        dialog->reject();
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        ASSERT_TRUE(selected);
        EXPECT_EQ(geometry.width(), 560 + margins.left() + margins.right());
        QImage image(shot);
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.rect().contains(geometry));
        EXPECT_EQ(image.pixelColor(pageInside), QColor(100, 99, 99));
        EXPECT_EQ(image.pixelColor(borderTop), QColor(76, 195, 240));
        checked = true;
    });
    poll.start();
    QTimer::singleShot(30000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    QString chosen;
    EXPECT_FALSE(SuiteDropDialogs::askProgram(nullptr, "/d/report.pdf", "pdf", options, "teskdesigner", true, &chosen,
                                              nullptr));
    EXPECT_TRUE(checked);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
