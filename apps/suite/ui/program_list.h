// What each tile of the suite window shows: one entry per catalogue product, with its name,
// texts, state, status dot, rank, install and update details and link flags, ordered for
// display. Texts are translated in context "SuitePrograms".
#pragma once

#include "apps/suite/app/installed_programs.h"
#include "apps/suite/app/suite_updates.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

struct SuiteCatalog;
struct SuiteProduct;

// Written as SuiteProgramState::Installed and so on: the drop rules have an `Installed` of their own.
namespace SuiteProgram {
enum State { Installed = 0, NotInstalled = 1, Soon = 2, Online = 3 };
enum Dot { Green = 0, Ring = 3, Cyan = 4 };
} // namespace SuiteProgram
using SuiteProgramState = SuiteProgram::State;
using SuiteDotState = SuiteProgram::Dot;

struct SuiteProgramEntry {
    QString id;
    QString name;
    QString iconUrl;
    QString description;
    QString statusLine;
    int state = SuiteProgramState::NotInstalled;
    int dot = SuiteDotState::Ring;
    QString group;
    int rank = 3; // 1 installed, 3 installable, 4 coming soon, 5 online
    bool installLocked = false;
    QString installHint;
    bool retry = false; // locked because the server was not reached: the primary button asks again
    qint64 installSize = 0;
    int installedBuild = 0;
    int updateBuild = 0; // a newer complete offer for an installed program
    bool hasNews = false;
    bool hasInfo = false;
    bool hasManual = false;
    QDateTime installDate;
    // Set by the window from the installer, never by programStatusList.
    QString errorText;
    QString logPath;
    QString progressText;
    int progressPercent = -1;
    bool progressCancel = false;
};

struct SuiteProgramListRequest {
    const SuiteCatalog *catalog = nullptr;
    const SuiteInstalledPrograms *installed = nullptr; // null: nothing installed
    QString language;
    // The offer for a product, writing its update state; may be empty.
    std::function<SuiteOffer(const SuiteProduct &, SuiteUpdates::State *)> offerCallback;
};

// One entry per product: installed programs by install date, then installable, then coming
// soon programs, then the online products in catalogue order. Installed programs without an
// install date follow the dated ones in catalogue order. Calls the offer callback once per
// program with an installer id, in catalogue order.
QList<SuiteProgramEntry> programStatusList(const SuiteProgramListRequest &request);
// By rank; installed entries with two valid dates by date; otherwise equivalent.
bool programOrderLess(const SuiteProgramEntry &a, const SuiteProgramEntry &b);
// "installed", "notInstalled", "soon" or "online".
QString programStateWord(int state);
