/*
 * Builds the dialog in the constructor, then fills in its texts and the list of file types.
 * Signals carry a change straight to a SuiteApp setter, and the dialog keeps no copy of the
 * settings. The file type part is the one that changes afterwards: a reset empties the setting and
 * reads it back through refreshNoAskTypes().
 */
#include "apps/suite/ui/settings_dialog.h"

#include "apps/suite/app/suite_app.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

SuiteSettingsDialog::SuiteSettingsDialog(SuiteApp *app, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint), app(app)
{
    setObjectName(QStringLiteral("SuiteSettingsDialog"));
    auto *layout = new QVBoxLayout(this);

    startGroup = new QGroupBox(this);
    layout->addWidget(startGroup);
    auto *startLayout = new QVBoxLayout(startGroup);
    keepOpenButton = new QRadioButton(startGroup);
    minimizeButton = new QRadioButton(startGroup);
    closeButton = new QRadioButton(startGroup);
    auto *afterStartGroup = new QButtonGroup(this);
    afterStartGroup->setExclusive(true);
    // The index is the stored number: 0 keeps the suite open, 1 minimizes it, 2 closes it.
    // Reordering the array would change what a stored setting means.
    QRadioButton *const radios[] = {keepOpenButton, minimizeButton, closeButton}; // by setting value
    for (QRadioButton *radio : radios) {
        afterStartGroup->addButton(radio);
        startLayout->addWidget(radio);
    }
    // Every control gets its value before it is connected, so opening the dialog writes
    // nothing to the settings store.
    const int afterStart = app->afterStart();
    // Any other stored number, such as -1 or 7, selects the first button, which also keeps the
    // index inside the array. The odd number stays stored until the user picks another button.
    radios[afterStart == 1 || afterStart == 2 ? afterStart : 0]->setChecked(true);
    // Each lambda copies its value, because it runs long after the loop has ended.
    for (int value = 0; value < 3; ++value) {
        connect(radios[value], &QRadioButton::toggled, this, [app, value](bool checked) {
            // The button that loses the check writes nothing: the one gaining it does.
            if (checked)
                app->setAfterStart(value);
        });
    }

    startLayout->addSpacing(6);
    returnBox = new QCheckBox(startGroup);
    greetBox = new QCheckBox(startGroup);
    startLayout->addWidget(returnBox);
    startLayout->addWidget(greetBox);
    returnBox->setChecked(app->returnAfterQuit());
    greetBox->setChecked(app->personalGreeting());
    connect(returnBox, &QCheckBox::toggled, this, [app](bool on) { app->setReturnAfterQuit(on); });
    connect(greetBox, &QCheckBox::toggled, this, [app](bool on) { app->setPersonalGreeting(on); });

    dropGroup = new QGroupBox(this);
    layout->addWidget(dropGroup);
    auto *dropLayout = new QVBoxLayout(dropGroup);
    noAskLabel = new QLabel(dropGroup);
    noAskLabel->setWordWrap(true);
    noAskList = new QListWidget(dropGroup);
    noAskList->setSelectionMode(QAbstractItemView::NoSelection);
    dropLayout->addWidget(noAskLabel);
    dropLayout->addWidget(noAskList);
    auto *resetRow = new QHBoxLayout;
    resetButton = new QPushButton(dropGroup);
    resetRow->addWidget(resetButton);
    resetRow->addStretch();
    dropLayout->addLayout(resetRow);
    connect(resetButton, &QPushButton::clicked, this, [this] {
        // The constructor parameter hides the member of the same name and is not captured here, so
        // the member needs the explicit this.
        this->app->setNoAskTypes({});
        // Reads the types back from the app instead of just clearing the list, so list, label and
        // button show what is really stored.
        refreshNoAskTypes();
    });

    layout->addStretch(1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    doneButton = new QPushButton(this);
    doneButton->setDefault(true);
    buttonRow->addWidget(doneButton);
    layout->addLayout(buttonRow);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);

    retranslate();
    refreshNoAskTypes();
}

// Leaves out the text of noAskLabel, which depends on whether the list has entries and is set by
// refreshNoAskTypes(). Setting all texts therefore takes both calls.
void SuiteSettingsDialog::retranslate()
{
    setWindowTitle(tr("Settings of the Suite"));
    startGroup->setTitle(tr("After starting a program"));
    keepOpenButton->setText(tr("Keep the Suite open"));
    minimizeButton->setText(tr("Minimize the Suite"));
    closeButton->setText(tr("Close the Suite"));
    returnBox->setText(tr("Return to the Suite after quitting"));
    greetBox->setText(tr("Greet personally"));
    dropGroup->setTitle(tr("Dropping files"));
    resetButton->setText(tr("Reset questions"));
    doneButton->setText(tr("Done"));
}

void SuiteSettingsDialog::refreshNoAskTypes()
{
    const QStringList types = app->noAskTypes();
    noAskList->clear();
    for (const QString &type : types)
        noAskList->addItem(u'.' + type);
    const qsizetype count = types.size();
    // The row height comes from the first row, so it can be measured only when there is one. With
    // a frame of 1 and rows of 18 pixels, six types give 2 + 18 * 4 = 74 pixels and a scroll bar.
    if (count > 0) {
        // At most four rows show without scrolling.
        noAskList->setFixedHeight(2 * noAskList->frameWidth()
                                  + noAskList->sizeHintForRow(0) * int(std::min<qsizetype>(count, 4)));
    }
    noAskList->setVisible(count > 0);
    resetButton->setEnabled(count > 0);
    noAskLabel->setText(count > 0 ? tr("No question for these file types:")
                                  : tr("For PDF files the Suite asks every time."));
}
