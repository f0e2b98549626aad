// Finding and starting the maker's programs next to their installed main executable.
#pragma once

#include <QString>
#include <QStringList>

struct LaunchContext {
    QString folder;   // absolute folder of the installed main executable
    int platform = 2; // 0 Windows, 1 macOS, 2 Linux
};

// The platform this build runs on (Linux: 2).
int buildPlatform();

struct LaunchCommand {
    QString program; // empty when nothing was found
    QStringList arguments;

    // Starts the program detached, without a working folder of its own. In automation mode
    // with TESK_SIBLING_PRODUCT_LOG set, appends "program|arg|..." to that file instead.
    bool start() const;
};

// File name and display name of a program (rows of the program-name table); a name matches
// either column ignoring case; without a match the name itself.
QString programFileName(const QString &name);
QString programDisplayName(const QString &name);

// Appends `path` unless it is empty or already in the list (ignoring case).
void addCandidate(QStringList &list, const QString &path);
// Where the program may lie, in the order tried.
QStringList programCandidates(const QString &name, const LaunchContext &context);
// The command for the first candidate that exists, with the documents as arguments.
LaunchCommand resolveLaunch(const QString &name, const QStringList &files, const LaunchContext &context);
// Starts the program with `arguments` before the documents (after "--args" on macOS).
bool launchProgram(const QString &name, const QStringList &files, const QStringList &arguments,
                   const LaunchContext &context);
