// The two program-choice dialogs of a routing. This first form asks nothing: both return
// false, as a cancelled dialog does.
#pragma once

#include "apps/suite/ui/suite_drop.h"

#include <QMap>

class QWidget;

struct SuiteDropQuestion {
    QString file;
    QList<SuiteDropOption> options;
    QString preselected;
};

namespace SuiteDropDialogs {

// "Which program should open “%1”?"; true when confirmed, then `chosen` and `noAsk` hold
// the answer.
bool askProgram(QWidget *parent, const QString &file, const QString &type, const QList<SuiteDropOption> &options,
                const QString &preselected, bool offerNoAsk, QString *chosen, bool *noAsk);
// "Open %1 files"; true when "Open all" was pressed, then `choices` maps file paths to
// program ids.
bool askPrograms(QWidget *parent, const QList<SuiteDropQuestion> &questions, const QStringList &notOpenable,
                 QMap<QString, QString> *choices);

} // namespace SuiteDropDialogs
