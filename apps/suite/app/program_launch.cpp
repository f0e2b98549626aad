/*
 * Finds a sibling program on disk and starts it, with files and options on its command line. A
 * name in either spelling is turned into an ordered list of candidate paths, the first one that
 * exists becomes a LaunchCommand, and an empty program in that command stands for "not found"
 * until start() turns it into false. The platform comes from the context and not from the build,
 * so the path rules do not depend on where the code was compiled.
 */
#include "apps/suite/app/program_launch.h"

#include "apps/suite/app/start_request.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariant>

namespace {

struct ProgramName {
    const char *fileName;
    const char *displayName;
};

// The two columns differ in more than spaces, as in TeskLister and TeskListing, so one cannot be
// derived from the other.
constexpr ProgramName kProgramNames[] = {
    {"TeskDesigner", "Tesk Designer"},
    {"TeskLister", "TeskListing"},
    {"TeskQRLayout", "Tesk QR Layout"},
    {"TeskImpose", "TeskImpose"},
    {"TeskPosterize", "TeskPosterize"},
    {"TeskPhoto", "TeskPhoto"},
    {"TeskPDF", "TeskPDF"},
    {"TeskMovie", "TeskMovie"},
    {"TeskCalc", "TeskCalc"},
    {"TeskSuite", "Tesk Suite"},
};

// Either spelling matches, in any letter case. The result points into the static table, so the
// caller does not own it; null means an unknown name.
const ProgramName *findProgramName(const QString &name)
{
    for (const ProgramName &row : kProgramNames) {
        if (name.compare(QLatin1String(row.fileName), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String(row.displayName), Qt::CaseInsensitive) == 0)
            return &row;
    }
    return nullptr;
}

// These values must stay equal to what buildPlatform returns. Any other number, such as its 2,
// takes the plain branch without an extension or bundle.
constexpr int kWindows = 0;
constexpr int kMac = 1;
const QString kYearSuffix = QStringLiteral(" 2027");

// Windows paths are written with backslashes whatever the build's own platform is.
QString windowsNative(QString path)
{
    return path.replace(u'/', u'\\');
}

} // namespace

int buildPlatform()
{
#if defined(Q_OS_WIN)
    return 0;
#elif defined(Q_OS_MACOS)
    return 1;
#else
    return 2;
#endif
}

QString programFileName(const QString &name)
{
    const ProgramName *row = findProgramName(name);
    // An unknown name passes through unchanged, so programs outside the table can still be looked
    // for.
    return row ? QString::fromLatin1(row->fileName) : name;
}

QString programDisplayName(const QString &name)
{
    const ProgramName *row = findProgramName(name);
    return row ? QString::fromLatin1(row->displayName) : name;
}

// The list is a search order: an earlier path keeps its place and a repeated one is dropped.
void addCandidate(QStringList &list, const QString &path)
{
    if (path.isEmpty() || list.contains(path, Qt::CaseInsensitive))
        return;
    list.append(path);
}

QStringList programCandidates(const QString &name, const LaunchContext &context)
{
    QStringList candidates;
    const QString folder = QDir::cleanPath(context.folder);
    if (context.platform == kWindows) {
        // The display name comes first: "TeskLister" gives TeskListing.exe and then
        // TeskLister.exe, while "TeskPDF" gives a single entry because both names agree.
        QStringList names{programDisplayName(name) + QStringLiteral(".exe")};
        const QString fileName = programFileName(name) + QStringLiteral(".exe");
        if (fileName.compare(names.first(), Qt::CaseInsensitive) != 0)
            names << fileName;
        for (const QString &item : names)
            addCandidate(candidates, folder + u'/' + item);
    } else if (context.platform == kMac) {
        QString base = folder;
        bool bundleHasYear = false;
        const QString marker = QStringLiteral(".app/Contents/MacOS");
        // Siblings lie beside the running bundle, not inside it. From "/Applications/Tesk Suite
        // 2027.app/Contents/MacOS" the bundle is "/Applications/Tesk Suite 2027", the base
        // "/Applications", and the year is present. A folder outside a bundle is itself the base.
        const qsizetype at = folder.indexOf(marker);
        if (at >= 0) {
            const QString bundle = folder.left(at); // .../Name (without ".app")
            const qsizetype slash = bundle.lastIndexOf(u'/');
            base = bundle.left(qMax<qsizetype>(slash, 0));
            bundleHasYear = bundle.mid(slash + 1).endsWith(kYearSuffix);
        }
        // A name that already ends in the year is kept, so the suffix is not added twice.
        const QString bundleName = (name.endsWith(kYearSuffix) ? name : programDisplayName(name) + kYearSuffix)
                                   + QStringLiteral(".app");
        addCandidate(candidates, base + u'/' + bundleName);
        // A bundle that carries the year looks only for siblings with the year; without it, the
        // plain file name is tried second.
        if (!bundleHasYear)
            addCandidate(candidates, base + u'/' + programFileName(name) + QStringLiteral(".app"));
    } else {
        addCandidate(candidates, folder + u'/' + name);
        addCandidate(candidates, folder + u'/' + programFileName(name));
    }
    return candidates;
}

LaunchCommand resolveLaunch(const QString &name, const QStringList &files, const LaunchContext &context)
{
    LaunchCommand command;
    if (name.isEmpty())
        return command;
    for (const QString &candidate : programCandidates(name, context)) {
        const QFileInfo info(candidate);
        if (context.platform == kMac) {
            // A macOS application bundle is a directory, so the file test used for the other
            // platforms would reject it.
            if (!info.isDir())
                continue;
            command.program = QStringLiteral("/usr/bin/open");
            command.arguments << QStringLiteral("-a") << info.absoluteFilePath() << files;
            return command;
        }
        if (!info.isFile())
            continue;
        command.program = info.absoluteFilePath();
        command.arguments = files;
        if (context.platform == kWindows) {
            command.program = windowsNative(command.program);
            // The file arguments get backslashes as well, not just the program path.
            for (QString &file : command.arguments)
                file = windowsNative(file);
        }
        return command;
    }
    return command;
}

bool launchProgram(const QString &name, const QStringList &files, const QStringList &arguments,
                   const LaunchContext &context)
{
    LaunchCommand command = resolveLaunch(name, files, context);
    if (!command.program.isEmpty() && !arguments.isEmpty()) {
        // open passes on to the program only what follows --args, so the files must stand before
        // it: "-a X a.pdf --args -x". A directly started program gets its options first: "-x
        // a.pdf".
        if (command.program == QStringLiteral("/usr/bin/open"))
            command.arguments << QStringLiteral("--args") << arguments;
        else
            command.arguments = arguments + command.arguments;
    }
    return command.start();
}

bool LaunchCommand::start() const
{
    if (program.isEmpty())
        return false;
    if (automationProperty()) {
        const QString logPath = qEnvironmentVariable("TESK_SIBLING_PRODUCT_LOG");
        // With a log named, the launch is only recorded, one line of program and arguments joined
        // by "|", and no process starts. A log that cannot be opened counts as a failed launch.
        // Without one, the program really starts, even under automation.
        if (!logPath.isEmpty()) {
            QFile log(logPath);
            if (!log.open(QIODevice::Append | QIODevice::Text))
                return false;
            log.write((QStringList{program} + arguments).join(u'|').toUtf8() + '\n');
            return true;
        }
    }
    // The started process is detached and outlives this one; true tells only that it started, not
    // how it ended.
    return QProcess::startDetached(program, arguments);
}
