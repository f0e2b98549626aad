/*
 * Turns the catalogue into display entries in one pass: the common fields first, then a branch by
 * group that fills state, dot, rank and the status or install details. Programs and online
 * products gather in separate lists, because only the programs are sorted and the online ones
 * follow in catalogue order. The sort relies on the rank and install date set while an entry is
 * finished.
 */
#include "apps/suite/ui/program_list.h"

#include "apps/suite/app/suite_catalog.h"

#include <QCoreApplication>

#include <algorithm>

using namespace SuiteProgram;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SuitePrograms", text);
}

bool hasLink(const SuiteProduct &product, const QString &key, const QString &language)
{
    // A key that is present is not enough: its localized text, asked for with an empty fallback,
    // must have content too.
    const auto it = product.links.constFind(key);
    return it != product.links.constEnd() && !localizedText(*it, language, QString()).isEmpty();
}

void finishOnline(SuiteProgramEntry &entry, const SuiteProduct &product, const QString &language)
{
    if (product.state == 1 || product.web.trimmed().isEmpty()) {
        entry.state = Soon;
        entry.statusLine = tr(QT_TRANSLATE_NOOP("SuitePrograms", "Coming soon"));
    } else {
        entry.state = Online;
        entry.statusLine = localizedText(product.license, language, product.licenseText);
    }
    entry.dot = Cyan;
    // A coming online product also gets 5, not the 4 of a coming program, so both branches give
    // one rank.
    entry.rank = 5;
}

void finishProgram(SuiteProgramEntry &entry, const SuiteProduct &product, const SuiteProgramListRequest &request)
{
    SuiteOffer offer;
    SuiteUpdates::State updateState = SuiteUpdates::Idle;
    if (request.offerCallback && !product.installer.isEmpty())
        offer = request.offerCallback(product, &updateState);
    const bool complete = offer.isComplete();
    // Without a list or an installer id there is nothing to look up and the iterator belongs to no
    // container, so the test below repeats both conditions before comparing it.
    const auto installed = request.installed && !product.installer.isEmpty()
                               ? request.installed->constFind(product.installer)
                               : SuiteInstalledPrograms::const_iterator();
    // Tested before the coming-soon state, so a program found on the machine shows as installed
    // even when product.state is 1.
    if (request.installed && !product.installer.isEmpty() && installed != request.installed->constEnd()) {
        entry.state = Installed;
        entry.dot = Green;
        entry.rank = 1;
        entry.installDate = installed->installDate;
        entry.installedBuild = installed->build;
        // Only a strictly higher build counts: with build 12 installed, an offer of 12 leaves
        // updateBuild at 0 and one of 13 sets it to 13.
        if (complete && offer.build > entry.installedBuild)
            entry.updateBuild = offer.build;
        return;
    }
    if (product.state == 1) {
        entry.state = Soon;
        entry.dot = Cyan;
        entry.rank = 4;
        entry.statusLine = tr(QT_TRANSLATE_NOOP("SuitePrograms", "Coming soon"));
        return;
    }
    entry.state = NotInstalled;
    entry.dot = Ring;
    entry.rank = 3;
    if (complete) {
        entry.installSize = offer.size;
        return;
    }
    // Without a complete offer the install is locked and the hint says why. Only a failed request
    // allows a retry; Idle and Running both read as still asking.
    entry.installLocked = true;
    if (!product.installer.isEmpty() && updateState == SuiteUpdates::Failed) {
        entry.installHint = tr(QT_TRANSLATE_NOOP("SuitePrograms", "No connection to the TESK server."));
        entry.retry = true;
    } else if (!product.installer.isEmpty()
               && (updateState == SuiteUpdates::Idle || updateState == SuiteUpdates::Running))
        entry.installHint = tr(QT_TRANSLATE_NOOP("SuitePrograms", "Asking the TESK server …"));
    else
        entry.installHint = tr(QT_TRANSLATE_NOOP("SuitePrograms", "Not yet available for this system."));
}

// A strict weak ordering that agrees with programOrderLess where that one is consistent:
// installed entries with a date come before those without, which keep catalogue order.
bool displayOrderLess(const SuiteProgramEntry &a, const SuiteProgramEntry &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    // Entries of equal rank other than 1 are equivalent, so the stable sort keeps their catalogue
    // order.
    if (a.rank != 1)
        return false;
    const bool aDated = a.installDate.isValid();
    const bool bDated = b.installDate.isValid();
    if (aDated && bDated)
        return a.installDate < b.installDate;
    // If an undated entry were equivalent to dated ones, it would tie with two that do not tie
    // with each other, which std::stable_sort does not allow.
    return aDated && !bDated;
}

} // namespace

bool programOrderLess(const SuiteProgramEntry &a, const SuiteProgramEntry &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.rank == 1 && a.installDate.isValid() && b.installDate.isValid())
        return a.installDate < b.installDate;
    return false;
}

QList<SuiteProgramEntry> programStatusList(const SuiteProgramListRequest &request)
{
    QList<SuiteProgramEntry> programs;
    QList<SuiteProgramEntry> online;
    if (!request.catalog)
        return programs;
    for (const SuiteProduct &product : request.catalog->products) {
        SuiteProgramEntry entry;
        entry.id = product.id;
        entry.group = product.group;
        entry.iconUrl = product.icon;
        const bool isOnline = product.group == QLatin1String("online");
        // The year is added once: "Writer" becomes "Writer 2027", while "Writer 2027" and online
        // names stay as they are.
        if (isOnline || product.name.contains(QLatin1String("2027")))
            entry.name = product.name;
        else
            entry.name = product.name + QStringLiteral(" 2027");
        entry.description = localizedText(product.text, request.language, product.description);
        entry.hasInfo = hasLink(product, QStringLiteral("info"), request.language);
        entry.hasNews = hasLink(product, QStringLiteral("news"), request.language);
        entry.hasManual = hasLink(product, QStringLiteral("manual"), request.language);
        if (isOnline) {
            finishOnline(entry, product, request.language);
            online << entry;
        } else {
            finishProgram(entry, product, request);
            programs << entry;
        }
    }
    std::stable_sort(programs.begin(), programs.end(), displayOrderLess);
    return programs + online;
}

QString programStateWord(int state)
{
    switch (state) {
    case Installed: return QStringLiteral("installed");
    case NotInstalled: return QStringLiteral("notInstalled");
    case Soon: return QStringLiteral("soon");
    case Online: return QStringLiteral("online");
    default: return QString();
    }
}
