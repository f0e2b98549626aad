#include "apps/suite/ui/suite_drop_dialogs.h"

namespace SuiteDropDialogs {

bool askProgram(QWidget *, const QString &, const QString &, const QList<SuiteDropOption> &, const QString &, bool,
                QString *, bool *)
{
    return false;
}

bool askPrograms(QWidget *, const QList<SuiteDropQuestion> &, const QStringList &, QMap<QString, QString> *)
{
    return false;
}

} // namespace SuiteDropDialogs
