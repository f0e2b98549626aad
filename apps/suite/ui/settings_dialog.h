// The suite's settings dialog: what the suite does after starting a program, whether it
// returns when that program quits, the personal greeting, and a reset of the file types that
// are no longer asked about on a drop. Every control writes its setting through `SuiteApp`
// the moment it changes; there is no Cancel, and "Done" only closes the dialog. Opening and
// closing it writes nothing. Texts are translated in context "SuiteSettingsDialog".
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class SuiteApp;

class SuiteSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Complete and showing the current settings on return; `app` is not owned and must
    // outlive the dialog. The caller runs it modally; the result code means nothing.
    SuiteSettingsDialog(SuiteApp *app, QWidget *parent = nullptr);

private:
    void retranslate();
    // Fills the no-ask list and adapts the list, its label and the reset button to it.
    void refreshNoAskTypes();

    SuiteApp *app;
    QGroupBox *startGroup;
    QRadioButton *keepOpenButton;
    QRadioButton *minimizeButton;
    QRadioButton *closeButton;
    QCheckBox *returnBox;
    QCheckBox *greetBox;
    QGroupBox *dropGroup;
    QLabel *noAskLabel;
    QListWidget *noAskList;
    QPushButton *resetButton;
    QPushButton *doneButton;
};
