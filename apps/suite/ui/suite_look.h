// Small helpers of the suite's look that the application object uses.
#pragma once

#include <QSize>
#include <QString>

class QDialog;
class QWidget;

// Brings a widget back: clears a minimised state, then shows, raises and activates it.
void showAndRaise(QWidget *widget);
// A fixed-size dialog with title bar that stays on top; its title is copied to "CAPTION".
void prepareSuiteDialog(QDialog *dialog);
// "1280x800" (also "X" or "*", 2 to 5 digits each, blanks around); else an invalid size.
QSize parseScreenSize(const QString &text);
