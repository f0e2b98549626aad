// The drop dialogs, driven offscreen: a timer finds the open dialog, inspects it and clicks.
#include "apps/suite/ui/suite_drop_dialogs.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the modal dialog once it is shown.
void whenShown(std::function<void(QDialog *)> act)
{
    // The tests call this before they open the dialog, and the dialog call blocks until the dialog
    // is closed. The timer fires inside that blocking call, after this function has returned, so
    // it lives on the heap and not on the stack.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // While no visible modal dialog exists, the timer keeps running and looks again 10 ms
        // later.
        if (!dialog || !dialog->isVisible())
            return;
        // The timer stops before `act` runs, so an event loop started by `act` cannot run it a
        // second time. deleteLater is needed because this lambda is called from the timer's own
        // signal, and deleting the timer here would destroy the sender in the middle of its call.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start(10);
}

// Finds a push button by its exact text. ADD_FAILURE records the failure without leaving the
// function, hence the null return after it.
QPushButton *button(QDialog *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Sends a left press without a release, at (5, 5) in the widget's own coordinates. sendEvent
// delivers it before it returns, so a test can check the new selection on the next line.
void press(QWidget *widget)
{
    const QPointF at(5, 5);
    QMouseEvent event(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// QLabel derives from QFrame, so the search also returns labels; the object name keeps the rows
// apart from them. The tests index the result in the order of the options.
QList<QFrame *> optionRows(QDialog *dialog)
{
    QList<QFrame *> rows;
    for (QFrame *frame : dialog->findChildren<QFrame *>()) {
        if (frame->objectName() == QLatin1String("SuiteOption"))
            rows << frame;
    }
    return rows;
}

// One option of each sort: "a" is installed and has no note, "b" is the default and has a note,
// "c" is locked. The name "A%1" exposes a text that is filled in more than once, because a second
// QString::arg would replace the marker inside the name.
QList<SuiteDropOption> threeOptions()
{
    SuiteDropOption a{"a", "TeskPDF", Installed, false, false, "View.", ""};
    SuiteDropOption b{"b", "TeskDesigner", Installable, true, false, "Layout.", "Is installed first (2 MB)."};
    SuiteDropOption c{"c", "A%1", ComingSoon, false, true, "Open in A%1.", "Available soon."};
    return {a, b, c};
}

} // namespace

TEST(DropDialogs, AskProgramRowsAndAnswer)
{
    whenShown([](QDialog *dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tesk Suite 2027"));
        // The dialog's margins are added to the expected width, so the check is on 560 of content
        // whatever margins are in force.
        EXPECT_EQ(dialog->width(), 560 + dialog->contentsMargins().left() + dialog->contentsMargins().right());
        const QList<QFrame *> rows = optionRows(dialog);
        ASSERT_EQ(rows.size(), 3);
        EXPECT_FALSE(rows[0]->property("suiteSelected").toBool());
        EXPECT_TRUE(rows[1]->property("suiteSelected").toBool());
        EXPECT_FALSE(rows[2]->findChild<QRadioButton *>()->isEnabled());
        // The cursor tells the rows apart as well: an arrow on the locked row, a pointing hand on
        // one that can be chosen.
        EXPECT_EQ(rows[2]->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(rows[0]->cursor().shape(), Qt::PointingHandCursor);
        const QLabel *tag = rows[1]->findChild<QLabel *>("SuiteDropTag");
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->text(), QStringLiteral("Default"));
        EXPECT_FALSE(rows[0]->findChild<QLabel *>("SuiteDropTag"));
        QStringList sentences;
        // Labels with a suiteRole are collected as "role:text". A note follows its sentence after
        // one space, an empty note leaves no trailing space, and the locked row has the role
        // "faint" instead of "dim".
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->property("suiteRole").isValid())
                sentences << label->property("suiteRole").toString() + ":" + label->text();
        }
        EXPECT_EQ(sentences, (QStringList{"dim:View.", "dim:Layout. Is installed first (2 MB).",
                                          "faint:Open in A%1. Available soon."}));
        // A press anywhere on a row selects it; the locked row cannot be chosen.
        press(rows[2]);
        // The locked row took the press, yet the preselected "b" keeps the selection.
        EXPECT_TRUE(rows[1]->property("suiteSelected").toBool());
        press(rows[0]);
        EXPECT_TRUE(rows[0]->property("suiteSelected").toBool());
        EXPECT_FALSE(rows[1]->property("suiteSelected").toBool());
        auto *box = dialog->findChild<QCheckBox *>();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Do not ask again for .pdf files"));
        EXPECT_FALSE(box->isChecked());
        box->setChecked(true);
        button(dialog, "Open")->click();
    });
    // Both variables start with values the dialog has to replace, so the checks below prove that
    // accepting writes them.
    QString chosen = "untouched";
    bool noAsk = false;
    EXPECT_TRUE(
        SuiteDropDialogs::askProgram(nullptr, "/d/<b>x.pdf", "pdf", threeOptions(), "b", true, &chosen, &noAsk));
    EXPECT_EQ(chosen, QStringLiteral("a"));
    EXPECT_TRUE(noAsk);
}

TEST(DropDialogs, AskProgramEdgeCases)
{
    // An unknown preselection leaves "Open" disabled until a row is picked; no check box.
    whenShown([](QDialog *dialog) {
        const QList<QFrame *> rows = optionRows(dialog);
        ASSERT_EQ(rows.size(), 3);
        QPushButton *open = button(dialog, "Open");
        EXPECT_FALSE(open->isEnabled());
        EXPECT_FALSE(dialog->findChild<QCheckBox *>());
        // The title is found by its first word. It must be plain text, or the "<b>" in the file
        // name would be taken as markup and vanish from the question.
        QLabel *title = nullptr;
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Which")))
                title = label;
        }
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), QStringLiteral("Which program should open “<b>x.pdf”?"));
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        press(rows[2]);
        EXPECT_FALSE(open->isEnabled());
        press(rows[1]);
        EXPECT_TRUE(open->isEnabled());
        open->click();
    });
    QString chosen;
    // Starts as true: the false expected below shows that accepting writes the flag even when the
    // dialog has no check box.
    bool noAsk = true;
    EXPECT_TRUE(
        SuiteDropDialogs::askProgram(nullptr, "/d/<b>x.pdf", "pdf", threeOptions(), "zzz", false, &chosen, &noAsk));
    EXPECT_EQ(chosen, QStringLiteral("b"));
    EXPECT_FALSE(noAsk);

    // Cancelling writes nothing.
    for (const char *how : {"cancel", "reject"}) {
        whenShown([how](QDialog *dialog) {
            if (QString::fromLatin1(how) == QLatin1String("cancel"))
                button(dialog, "Cancel")->click();
            else
                dialog->reject();
        });
        // These start values differ from what an accepted dialog would give here ("a" and false),
        // so any write on cancel would show.
        QString kept = "kept";
        bool keptFlag = true;
        EXPECT_FALSE(
            SuiteDropDialogs::askProgram(nullptr, "/d/x.pdf", "pdf", threeOptions(), "a", true, &kept, &keptFlag));
        EXPECT_EQ(kept, QStringLiteral("kept"));
        EXPECT_TRUE(keptFlag);
    }
    // Null out pointers are skipped.
    whenShown([](QDialog *dialog) { button(dialog, "Open")->click(); });
    // The preselected "a" is not locked, so "Open" can be clicked without choosing a row first.
    EXPECT_TRUE(SuiteDropDialogs::askProgram(nullptr, "/d/x.pdf", "pdf", threeOptions(), "a", true, nullptr, nullptr));
}

TEST(DropDialogs, AskPrograms)
{
    QList<SuiteDropOption> options = threeOptions();
    // The three entries cover a valid preselection, one that matches no option, and a file whose
    // single option is locked.
    const QList<SuiteDropEntry> entries = {
        {"/d/one.pdf", options, "b"},
        {"/d/two.pdf", options, "nothing"},
        {"/d/three.tks", {options[2]}, ""},
    };
    whenShown([](QDialog *dialog) {
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        // The count includes the file that no program opens: three entries and one such file make
        // 4.
        EXPECT_TRUE(texts.contains("Open 4 files")) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains("Not opened: <i>box. No program of the suite opens this type."));
        const QList<QComboBox *> combos = dialog->findChildren<QComboBox *>();
        ASSERT_EQ(combos.size(), 3);
        // Locked options are left out of the combo box, so two of the three remain.
        ASSERT_EQ(combos[0]->count(), 2);
        EXPECT_EQ(combos[0]->itemText(0), QStringLiteral("TeskPDF"));
        EXPECT_EQ(combos[0]->itemText(1), QStringLiteral("TeskDesigner · Default · is installed first"));
        EXPECT_EQ(combos[0]->currentData().toString(), QStringLiteral("b"));
        // The preselection "nothing" matches no option, so the first item is current.
        EXPECT_EQ(combos[1]->currentData().toString(), QStringLiteral("a"));
        EXPECT_EQ(combos[2]->count(), 0);
        combos[1]->setCurrentIndex(1);
        button(dialog, "Open all")->click();
    });
    QMap<QString, QString> choices;
    EXPECT_TRUE(SuiteDropDialogs::askPrograms(nullptr, entries, {"/d/<i>box"}, &choices));
    // "three.tks" has an empty combo box and therefore gets no entry in the map. "two.pdf" has "b"
    // from the index set in the dialog.
    EXPECT_EQ(choices, (QMap<QString, QString>{{"/d/one.pdf", "b"}, {"/d/two.pdf", "b"}}));

    whenShown([](QDialog *dialog) {
        EXPECT_FALSE(button(dialog, "Open all")->isEnabled());
        button(dialog, "Cancel")->click();
    });
    // The dialog has no file that can be opened, so it can only be cancelled, and the map keeps
    // what it held.
    QMap<QString, QString> untouched{{"k", "v"}};
    EXPECT_FALSE(SuiteDropDialogs::askPrograms(nullptr, {}, {"/d/box"}, &untouched));
    EXPECT_EQ(untouched, (QMap<QString, QString>{{"k", "v"}}));
}

TEST(DropDialogs, ProgramIcons)
{
    // The size is in device-independent pixels: 36 at a ratio of 2.0 gives a pixmap of 72 by 72
    // real pixels.
    const QPixmap icon = SuiteDropDialogs::programIcon("teskpdf", 36, 2.0);
    EXPECT_EQ(icon.size(), QSize(72, 72));
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(36, 36));
    EXPECT_FALSE(SuiteDropDialogs::programIcon("suite", 96, 1.0).isNull());
    EXPECT_TRUE(SuiteDropDialogs::programIcon("nosuchproduct", 36, 1.0).isNull());
}
