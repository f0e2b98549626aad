// In a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb): the one-file drop dialog
// with three options, one locked and the default tagged. ImageMagick's screenshot of the
// root window shows the dialog at its geometry, the page colour inside it and the selected
// option's border at the middle of its frame's top edge. With the suite's style installed as
// the program installs it, the ticked "Do not ask again" box and the chosen radio button show
// their mark at a contrast of at least 3:1 against their box.
#include "apps/suite/ui/suite_drop_dialogs.h"
#include "platform/teskgui/tesk_gui.h"

#include "tests/apps/suite/app/suite_test_support.h"
#include "tests/support/tool_run.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>

using namespace suitetest;

namespace {

// The indicator of a check box or radio button in global coordinates.
QRect indicatorRect(QAbstractButton *button, QStyle::SubElement element)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect rect = button->style()->subElementRect(element, &option, button);
    return QRect(button->mapToGlobal(rect.topLeft()), rect.size());
}

// The contrast of an indicator's mark: its box is the colour just inside the indicator's top
// edge (the box of a check box, the ring of a radio button), the mark the pixel of the inner
// part (clear of the outline) that differs most from it.
qreal markContrast(const QImage &image, const QRect &indicator)
{
    const QColor box = image.pixelColor(indicator.center().x(), indicator.top() + 2);
    qreal best = 1;
    const QRect inner = indicator.adjusted(4, 4, -4, -4);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            best = std::max(best, Panels::contrastRatio(image.pixelColor(x, y), box));
    return best;
}

} // namespace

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
        QCheckBox *noAsk = dialog->findChild<QCheckBox *>();
        if (++exposedTicks == 10 && noAsk)
            noAsk->setChecked(true);
        if (exposedTicks < 16) // let the dialog paint itself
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
        QRadioButton *chosenRadio = selected ? selected->findChild<QRadioButton *>() : nullptr;
        const QRect checkIndicator = noAsk ? indicatorRect(noAsk, QStyle::SE_CheckBoxIndicator) : QRect();
        const QRect radioIndicator = chosenRadio ? indicatorRect(chosenRadio, QStyle::SE_RadioButtonIndicator)
                                                 : QRect();
        const bool ticked = noAsk && noAsk->isChecked() && chosenRadio && chosenRadio->isChecked();
        dialog->reject();
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        ASSERT_TRUE(selected);
        EXPECT_EQ(geometry.width(), 560 + margins.left() + margins.right());
        QImage image(shot);
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.rect().contains(geometry));
        EXPECT_EQ(image.pixelColor(pageInside), QColor(100, 99, 99));
        EXPECT_EQ(image.pixelColor(borderTop), QColor(76, 195, 240));
        ASSERT_TRUE(ticked);
        image.copy(checkIndicator).save(shot + "-check.png");
        image.copy(radioIndicator).save(shot + "-radio.png");
        EXPECT_GE(markContrast(image, checkIndicator), 3.0);
        EXPECT_GE(markContrast(image, radioIndicator), 3.0);
        checked = true;
    });
    poll.start();
    QTimer::singleShot(30000, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    QString chosen;
    EXPECT_FALSE(
        SuiteDropDialogs::askProgram(nullptr, "/d/report.pdf", "pdf", options, "teskdesigner", true, &chosen, nullptr));
    EXPECT_TRUE(checked);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    AppStyle::install(true, AppStyle::SoftDialogShadow); // as TeskSuite does
    return RUN_ALL_TESTS();
}
