// The two program-choice dialogs of a routing: one file whose type is asked for, and several
// files dropped together on a free area. They show choices and return the answer; they start,
// install and store nothing. Texts are translated in context "SuiteDropDialogs".
#pragma once

#include "apps/suite/app/suite_drop.h"

#include <QFrame>
#include <QMap>
#include <QPixmap>

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace SuiteDropDialogs {

// "Which program should open “%1”?"; true when confirmed with a program selected: then
// `chosen` holds its id and `noAsk` the check box (false when not offered). Null out
// pointers are skipped; on false nothing is written.
bool askProgram(QWidget *parent, const QString &file, const QString &type, const QList<SuiteDropOption> &options,
                const QString &preselected, bool offerNoAsk, QString *chosen, bool *noAsk);
// "Open %1 files"; true when "Open all" was pressed: then `choices` maps the path of every
// entry with a choosable program to that program's id. On false nothing is written.
bool askPrograms(QWidget *parent, const QList<SuiteDropEntry> &entries, const QStringList &notOpenable,
                 QMap<QString, QString> *choices);

// The dialog's styled page ("SuiteDialogPage") and the layout its content goes into.
struct Page {
    QWidget *page;
    QVBoxLayout *layout;
};
Page dialogPage(QDialog *dialog);
// A stretch, "Cancel" (rejects) and the default action button (accepts), handed back.
QHBoxLayout *buttonRow(QWidget *parent, QPushButton **action, const QString &actionText, QDialog *dialog);
// The product's icon from ":/icons/<id>-96.png" and "-256.png"; empty without resources.
QPixmap programIcon(const QString &productId, int size, qreal ratio);

// A clickable option row: a press checks its radio button when that is enabled.
class OptionFrame : public QFrame {
    Q_OBJECT
public:
    OptionFrame(QRadioButton *radio, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRadioButton *m_radio; // not owned: it sits in the frame's layout
};

} // namespace SuiteDropDialogs
