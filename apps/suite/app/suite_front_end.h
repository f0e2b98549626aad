// What the application object needs from the window side: the one main window, the suite's
// look on the application's own message boxes, and the program questions of drop routing.
// The window side (apps/suite/ui) implements it; the application object makes one at its
// start and names no window class.
#pragma once

#include "apps/suite/app/suite_drop.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;
class SuiteApp;

class SuiteFrontEnd {
public:
    virtual ~SuiteFrontEnd() = default;

    // The main window once made (also while hidden), else null. It is deleted with the front end.
    virtual QWidget *window() const = 0;
    // The first call makes the main window and shows it at its stored place; later calls show
    // and raise it.
    virtual void showWindow() = 0;
    // The main window reads the recent documents again; nothing without a window.
    virtual void reloadRecent() = 0;
    // Gives a message box of the application object the suite's look and dialog flags.
    virtual void prepareDialog(QWidget *dialog) = 0;

    // "Which program should open “%1”?" over the main window: true when confirmed with a
    // program selected; then `chosen` holds its id and `noAsk` the check box (false when not
    // offered).
    virtual bool askProgram(const QString &file, const QString &type, const QList<SuiteDropOption> &options,
                            const QString &preselected, bool offerNoAsk, QString *chosen, bool *noAsk) = 0;
    // "Open %1 files" over the main window: true when "Open all" was pressed; then `choices`
    // maps the path of every entry with a choosable program to that program's id.
    virtual bool askPrograms(const QList<SuiteDropEntry> &entries, const QStringList &notOpenable,
                             QMap<QString, QString> *choices) = 0;
};

// The window side for the application object; defined by apps/suite/ui, which is built into
// the same library.
std::unique_ptr<SuiteFrontEnd> createSuiteFrontEnd(SuiteApp *app);
