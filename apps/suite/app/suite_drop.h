// The rules that decide which of the suite's programs opens a dropped or opened file,
// whether the user is asked first and whether the program must be installed first. Pure
// functions over a context; they show nothing and change nothing. Texts are translated in
// context "SuiteDrop".
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct SuiteCatalog;

// Availability of a product in a context.
// NotOffered: announced as available, but the update server offers no installer for this
// system (or could not be asked): it can be neither opened nor installed now.
enum SuiteAvailability { Installed = 0, Installable = 1, ComingSoon = 2, NotOffered = 3 };

struct SuiteDropContext {
    const SuiteCatalog *catalog = nullptr;
    QHash<QString, int> availability;    // only products neither hidden nor online
    QHash<QString, qint64> downloadSize; // bytes of the offered installer
    QStringList noAsk;                   // types no longer asked for
    bool ask = false;                    // the user asked for a choice (Alt held)

    // Whether the user is asked, given the programs that open the type: a program's ask list
    // (unless the type is in noAsk), Alt with several programs, or svg with the vector program
    // installed.
    bool shouldAsk(const QString &type, const QStringList &programs) const;
};

struct SuiteDropOption {
    QString id;
    QString name;
    int availability = ComingSoon;
    bool isDefault = false;
    bool locked = false;
    QString sentence;
    QString note;
};

struct SuiteDropDecision {
    enum Kind { Open = 0, Ask = 1, InstallFirst = 2, NotOpenable = 3 };
    int kind = NotOpenable;
    QString file;
    QString type;
    QString program;
    QList<SuiteDropOption> options;
    bool offerNoAsk = false;
    QString message;
};

// One file of a several-files question: its choosable programs and the one shown first.
struct SuiteDropEntry {
    QString file;
    QList<SuiteDropOption> options;
    QString preselected; // shown first: the decision's program, else the first unlocked option
};

namespace SuiteDrop {

QString typeOf(const QString &path);
QStringList programsFor(const SuiteDropContext &context, const QString &type);
QString defaultProgram(const SuiteDropContext &context, const QString &type);
QList<SuiteDropOption> options(const SuiteDropContext &context, const QString &type);
QString sentence(const QString &type, const QString &programId, const QString &programName);
SuiteDropDecision withProgram(const SuiteDropContext &context, const SuiteDropDecision &decision,
                              const QString &programId);
SuiteDropDecision decide(const SuiteDropContext &context, const QString &path, bool isFolder, const QString &target);
QString programName(const SuiteDropContext &context, const QString &id);
// The hint line while dragging: `types` are the dragged items' distinct types in first-seen
// order (a folder gives ""), `target` the tile under the cursor or empty.
QString dragHint(const SuiteDropContext &context, const QStringList &types, const QString &target);

} // namespace SuiteDrop
