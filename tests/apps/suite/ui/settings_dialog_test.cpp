// The settings dialog on an application in automation mode, whose settings live in an INI
// file of the scratch folder: nothing written by opening and closing, each control writing
// its key at once, the no-ask list's states and sizes, and the reset while the dialog is open.
#include "apps/suite/ui/settings_dialog.h"

#include "apps/suite/app/suite_app.h"
#include "tests/support/tool_run.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>

using namespace suitetest;
using testsupport::runTool;

namespace {

// Member order matters: `folder` is initialised before the constructor body uses it, and `app`,
// declared last, is destroyed first, while `env` still exists.
struct SettingsScratch {
    QString folder = scratchFolder();
    EnvScope env;
    std::unique_ptr<SuiteApp> app;

    // `values` are stored (and synced to the file) before the dialog is made.
    explicit SettingsScratch(const QVariantMap &values = {})
    {
        // The catalog and the environment have to be in place before SuiteApp is constructed
        // below; the catalog lists no products.
        writeFile(folder + "/base/Suite/catalog.json", R"({"version": 2, "products": []})");
        env.set("TESK_SUITE_BASE", folder + "/base").unset("TESK_LANGUAGE");
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
        for (auto it = values.begin(); it != values.end(); ++it)
            app->settings()->setValue(it.key(), it.value());
        // QSettings writes lazily. Without this sync a test that copies the file right after
        // construction could miss the stored values.
        app->settings()->sync();
    }
    QString file() const { return app->settings()->fileName(); }
    // The settings file as it stands after the application wrote out what it holds.
    QByteArray stored() const
    {
        // The sync has to come first, because the file is read as raw bytes, past the QSettings
        // object and its pending changes.
        app->settings()->sync();
        return readFile(file());
    }
};

// Returns the first child of the given type whose text matches exactly, and nullptr with a
// recorded failure if there is none. ADD_FAILURE is used because the ASSERT macros return void and
// cannot stand in a function that returns a value.
template <class Widget>
Widget *byText(QWidget *dialog, const QString &text)
{
    for (Widget *widget : dialog->findChildren<Widget *>()) {
        if (widget->text() == text)
            return widget;
    }
    ADD_FAILURE() << "no widget with the text " << text.toStdString();
    return nullptr;
}

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Runs the dialog modally until `close` ends it once it is shown; the dialog's result.
int runUntilClosed(QDialog &dialog, const std::function<void(QDialog &)> &close)
{
    // exec() blocks, so the closing action has to come from inside its event loop. The timer polls
    // every 10 ms, skips ticks until the dialog is visible, and belongs to the dialog, so it dies
    // with it.
    auto *timer = new QTimer(&dialog);
    QObject::connect(timer, &QTimer::timeout, &dialog, [timer, &dialog, close] {
        if (!dialog.isVisible())
            return;
        // Stopped before `close` runs, so that a further tick cannot call it a second time.
        timer->stop();
        close(dialog);
    });
    timer->start(10);
    return dialog.exec();
}

} // namespace

// Takes a copy of the settings file before the dialog exists and compares it byte for byte
// afterwards. Each of the four stored states is run with both ways of closing, each time on a
// fresh scratch folder. The unknown value "hide" shows as "Keep the Suite open" and must still
// stand in the file as "hide" afterwards.
TEST(SuiteSettingsDialog, OpeningAndClosingWritesNothing)
{
    struct Case {
        const char *what;
        QVariantMap values;
        const char *checkedRadio;
        bool returnChecked;
        bool greetChecked;
    };
    const QList<Case> cases = {
        // Keys absent: the controls show the defaults, and showing them must not store them.
        {"defaults", {{"Greeting/LastTip", "tip1"}}, "Keep the Suite open", true, true},
        {"stored values",
         {{"AfterStart", "close"},
          {"ReturnAfterQuit", false},
          {"PersonalGreeting", false},
          {"Drop/NoAsk", QStringList{"pdf", "tif"}}},
         "Close the Suite",
         false,
         false},
        {"minimize", {{"AfterStart", "minimize"}}, "Minimize the Suite", true, true},
        {"unknown value", {{"AfterStart", "hide"}}, "Keep the Suite open", true, true},
    };
    const QList<std::pair<const char *, std::function<void(QDialog &)>>> closings = {
        {"Done", [](QDialog &dialog) { byText<QPushButton>(&dialog, "Done")->click(); }},
        {"Escape",
         [](QDialog &dialog) {
             // A key press sent straight to the dialog needs no window focus; QDialog answers
             // Escape by rejecting.
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&dialog, &press);
         }},
    };
    for (const Case &item : cases) {
        for (const auto &[how, close] : closings) {
            SCOPED_TRACE(std::string(item.what) + ", closed by " + how);
            SettingsScratch s(item.values);
            const QString before = s.folder + "/before.ini";
            ASSERT_TRUE(QFile::copy(s.file(), before));
            {
                // The inner block destroys the dialog before the files are compared, so a write
                // made in its destructor would be noticed too.
                SuiteSettingsDialog dialog(s.app.get(), nullptr);
                EXPECT_TRUE(byText<QRadioButton>(&dialog, item.checkedRadio)->isChecked());
                EXPECT_EQ(byText<QCheckBox>(&dialog, "Return to the Suite after quitting")->isChecked(),
                          item.returnChecked);
                EXPECT_EQ(byText<QCheckBox>(&dialog, "Greet personally")->isChecked(), item.greetChecked);
                runUntilClosed(dialog, close);
            }
            // Called for its sync alone: a change still pending in memory has to reach the file,
            // or the comparison would miss it.
            s.stored();
            EXPECT_EQ(runTool(QStringLiteral("cmp"), {before, s.file()}).exitCode, 0);
        }
    }
}

// Performs one click per case and looks for the resulting line in the file while the dialog is
// still open, so a dialog that saved only on closing would fail.
TEST(SuiteSettingsDialog, EachControlWritesAtOnce)
{
    struct Case {
        const char *what;
        QVariantMap values;
        std::function<void(QDialog &)> act;
        QByteArray line; // in the settings file right after the action
    };
    // Each case starts from a state that the click changes. "Keep the Suite open" is the default,
    // so that case first stores "minimize"; a click on a radio button that is already checked
    // would toggle nothing. "Return to the Suite after quitting" is on while its key is absent, so
    // one click stores false.
    const QList<Case> cases = {
        {"minimize",
         {},
         [](QDialog &d) { byText<QRadioButton>(&d, "Minimize the Suite")->click(); },
         "AfterStart=minimize"},
        {"close", {}, [](QDialog &d) { byText<QRadioButton>(&d, "Close the Suite")->click(); }, "AfterStart=close"},
        {"keep open",
         {{"AfterStart", "minimize"}},
         [](QDialog &d) { byText<QRadioButton>(&d, "Keep the Suite open")->click(); },
         "AfterStart=open"},
        {"return",
         {},
         [](QDialog &d) { byText<QCheckBox>(&d, "Return to the Suite after quitting")->click(); },
         "ReturnAfterQuit=false"},
        {"greet",
         {{"PersonalGreeting", false}},
         [](QDialog &d) { byText<QCheckBox>(&d, "Greet personally")->click(); },
         "PersonalGreeting=true"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        SettingsScratch s(item.values);
        SuiteSettingsDialog dialog(s.app.get(), nullptr);
        dialog.show();
        item.act(dialog);
        EXPECT_TRUE(s.stored().contains(item.line)) << s.stored().toStdString();
    }

    // The radio button that loses its check writes nothing: with the group made
    // non-exclusive, unchecking "Minimize the Suite" alone leaves the key as it is.
    SettingsScratch s({{"AfterStart", "minimize"}});
    SuiteSettingsDialog dialog(s.app.get(), nullptr);
    // The dialog has already read "minimize" and checked that button. With the key removed behind
    // its back, any write caused by the uncheck below would make the key reappear.
    s.app->settings()->remove("AfterStart");
    auto *group = dialog.findChild<QButtonGroup *>();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->exclusive());
    ASSERT_EQ(group->buttons().size(), 3);
    // An exclusive group does not let its checked button be unchecked directly, so
    // setChecked(false) would have no effect without this.
    group->setExclusive(false);
    QRadioButton *minimize = byText<QRadioButton>(&dialog, "Minimize the Suite");
    ASSERT_TRUE(minimize->isChecked());
    minimize->setChecked(false);
    EXPECT_FALSE(s.app->settings()->contains("AfterStart"));
}

// Checks the list with none, three and six stored types, then the reset on a dialog that stays
// open. The list grows with its rows up to four and scrolls beyond that: three types give three
// rows without scrolling, six give four rows and a scroll bar range above 0.
TEST(SuiteSettingsDialog, NoAskListAndReset)
{
    const QStringList six{"pdf", "jpg", "png", "tif", "tkmg", "docx"};
    struct Case {
        int count;
        const char *label;
        int rowsHigh; // 0: hidden
        bool scrolls;
    };
    const Case cases[] = {
        {0, "For PDF files the Suite asks every time.", 0, false},
        {3, "No question for these file types:", 3, false},
        {6, "No question for these file types:", 4, true},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.count);
        const QStringList types = six.mid(0, item.count);
        // For a count of 0 the key is left out altogether instead of being stored as an empty
        // list.
        SettingsScratch s(item.count ? QVariantMap{{"Drop/NoAsk", types}} : QVariantMap{});
        SuiteSettingsDialog dialog(s.app.get(), nullptr);
        dialog.show();
        auto *list = dialog.findChild<QListWidget *>();
        ASSERT_NE(list, nullptr);
        auto *label = byText<QLabel>(&dialog, item.label);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->wordWrap());
        QStringList dotted;
        for (const QString &type : types)
            dotted << u'.' + type;
        EXPECT_EQ(itemTexts(list), dotted);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
        // isHidden() asks whether the list itself was hidden, whatever the state of the windows
        // around it.
        EXPECT_EQ(list->isHidden(), item.rowsHigh == 0);
        EXPECT_EQ(byText<QPushButton>(&dialog, "Reset questions")->isEnabled(), item.count > 0);
        // An empty list has no row to measure and no last item, so the geometry checks below apply
        // only to the filled cases.
        if (item.rowsHigh == 0)
            continue;
        // The height is the frame at top and bottom plus whole rows. With a frame of 1 and rows of
        // 20 pixels, three types would give 2 + 60 = 62 and six types 2 + 80 = 82.
        EXPECT_EQ(list->height(), 2 * list->frameWidth() + item.rowsHigh * list->sizeHintForRow(0));
        // The scroll range follows the list's layout, which runs from the event loop.
        if (item.scrolls)
            EXPECT_TRUE(waitUntil([list] { return list->verticalScrollBar()->maximum() > 0; }, 30000));
        else
            EXPECT_TRUE(waitUntil([list] { return list->visualItemRect(list->item(list->count() - 1)).isValid(); }));
        EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, item.scrolls);
        // The last row that has to fit without scrolling: row 2 for three types, row 3 for six.
        const QRect last = list->visualItemRect(list->item(std::min(item.count, 4) - 1));
        EXPECT_LE(last.bottom(), list->viewport()->rect().bottom()); // the first four rows show whole
    }

    // The reset removes the key and empties the group while the dialog stays open.
    SettingsScratch s({{"Drop/NoAsk", QStringList{"pdf", "jpg", "png"}}, {"AfterStart", "close"}});
    SuiteSettingsDialog dialog(s.app.get(), nullptr);
    dialog.show();
    QPushButton *reset = byText<QPushButton>(&dialog, "Reset questions");
    reset->click();
    EXPECT_TRUE(dialog.isVisible());
    // In an INI file "Drop/NoAsk" is the key NoAsk below a [Drop] header, so searching for the
    // bare word covers the header as well as the key. AfterStart must survive, which shows that
    // the reset does not clear the whole file.
    EXPECT_FALSE(s.stored().contains("Drop"));
    EXPECT_TRUE(s.stored().contains("AfterStart=close"));
    EXPECT_TRUE(s.app->noAskTypes().isEmpty());
    EXPECT_TRUE(dialog.findChild<QListWidget *>()->isHidden());
    EXPECT_EQ(dialog.findChild<QListWidget *>()->count(), 0);
    EXPECT_FALSE(reset->isEnabled());
    // byText matches the whole text, so finding this label shows that the open dialog went back to
    // the wording for an empty list.
    EXPECT_NE(byText<QLabel>(&dialog, "For PDF files the Suite asks every time."), nullptr);
}

// Pins the fixed texts, the window flags and which control sits in which group. A reworded or
// moved control has to be changed here too, and the tests above find their controls by the same
// texts.
TEST(SuiteSettingsDialog, TextsAndShape)
{
    SettingsScratch s;
    SuiteSettingsDialog dialog(s.app.get(), nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("SuiteSettingsDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings of the Suite"));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));

    // Groups and the controls inside each, in order.
    const QList<QGroupBox *> groups = dialog.findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly);
    // Only direct children of the dialog count, and they come in child order, so the index tells
    // the first group from the second.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->title(), QStringLiteral("After starting a program"));
    EXPECT_EQ(groups[1]->title(), QStringLiteral("Dropping files"));
    // Radio buttons and check boxes are both QAbstractButton, so a single search returns them in
    // one list and their common order can be checked.
    QStringList startTexts;
    for (QAbstractButton *button : groups[0]->findChildren<QAbstractButton *>())
        startTexts << button->text();
    EXPECT_EQ(startTexts, (QStringList{"Keep the Suite open", "Minimize the Suite", "Close the Suite",
                                       "Return to the Suite after quitting", "Greet personally"}));
    EXPECT_EQ(groups[1]->findChildren<QPushButton *>().size(), 1);
    EXPECT_EQ(groups[1]->findChildren<QPushButton *>().value(0)->text(), QStringLiteral("Reset questions"));

    QPushButton *done = byText<QPushButton>(&dialog, "Done");
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isDefault());
    // The parent is the dialog itself, so the button belongs to neither of the groups.
    EXPECT_EQ(done->parentWidget(), &dialog);
}
