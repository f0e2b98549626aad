// One machine for runs of TeskUpdater: the program copied into <root>/server/bin with the
// stand-in msiexec.exe beside it (as the install lays them out), a Windows folder whose Temp
// takes the private copies, the product store, the services, the arranged exit codes, the call
// log, a trust list naming the maker and another firm, and the store of versions under
// TESK_SERVER_TEST_ROOT. Fake msiexec.exe programs stand in the working folder and in a folder
// put first on PATH; they must never run.
#pragma once

#include "apps/install/common/installer_table.h"
#include "apps/install/common/signature_checks.h"
#include "tests/apps/install/install_fixture.h"
#include "tests/support/platform_standins.h"
#include "tests/support/signing_fixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

namespace updatertest {

using installtest::readFile;
using installtest::writeFile;

inline const QString kService = QStringLiteral("TeskDesigner Server 2027");

struct UpdaterRun {
    int exitCode = -1; // as a caller sees it, 0 to 255
    QByteArray out;
    QByteArray err;
};

// An exit code of the program as its caller sees it.
inline int seen(int code)
{
    return code & 0xff;
}

class UpdaterMachine : public testsupport::PlatformStandIns {
public:
    UpdaterMachine()
        : PlatformStandIns(QStringLiteral("updater"), {QStringLiteral("msiexec.exe")},
                           {{QStringLiteral("maker"), makerSignerIdentity().organisation,
                             makerSignerIdentity().commonName, makerSignerIdentity().country},
                            {QStringLiteral("other"), QStringLiteral("Other Firm"), QStringLiteral("Other Firm"),
                             QStringLiteral("US")}}),
          bin(root + QStringLiteral("/server/bin")),
          store(root + QStringLiteral("/testroot/programdata/TeskDesignerServer/versions")), maker(keys.value(0)),
          other(keys.value(1))
    {
        QDir().mkpath(bin);
        QDir().mkpath(store);
        EXPECT_TRUE(QFile::copy(QStringLiteral(TESK_UPDATER_PROGRAM), bin + QStringLiteral("/TeskUpdater")));
        EXPECT_TRUE(QFile::copy(QStringLiteral(TESK_MSIEXEC), bin + QStringLiteral("/msiexec.exe")));
        setServiceState(QStringLiteral("stopped"));
    }

    QString serverLog() const { return root + QStringLiteral("/server/.TeskDesignerServer.log"); }
    QString programLog() const { return bin + QStringLiteral("/log.txt"); }
    // Where the updater makes its private folders.
    QString temp() const { return root + QStringLiteral("/windows/Temp"); }
    // The private copy of a package, with the folder's UUID written as X (see logLines).
    QString privateCopy() const { return temp() + QStringLiteral("/TeskUpdater-X/installer.msi"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = standInEnvironment();
        env.insert(QStringLiteral("TESK_SERVER_TEST_ROOT"), root + QStringLiteral("/testroot"));
        env.insert(QStringLiteral("TESK_PLATFORM_SERVICES"), path("services.json"));
        return withOverrides(env);
    }

    UpdaterRun run(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(root);
        process.start(bin + QStringLiteral("/TeskUpdater"), arguments);
        EXPECT_TRUE(process.waitForStarted(30000));
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return UpdaterRun{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Exit codes that the stand-in msiexec gives, one per call.
    void setMsiexecCodes(const QList<int> &codes) const
    {
        QJsonArray list;
        for (int code : codes)
            list.append(code);
        writeFile(path("programs.json"), QJsonDocument(QJsonObject{{QStringLiteral("msiexec"),
                                                                    QJsonObject{{QStringLiteral("exitCodes"), list}}}})
                                             .toJson());
    }
    void setServices(const QJsonObject &state) const
    {
        writeFile(path("services.json"), QJsonDocument(state).toJson());
    }
    void setServiceState(const QString &state) const
    {
        setServices(QJsonObject{
            {QStringLiteral("services"), QJsonObject{{kService, QJsonObject{{QStringLiteral("state"), state}}}}}});
    }

    // A package (a JSON property table) at `file`, signed with `key` unless it is null.
    void writePackage(const QString &file, const QJsonObject &properties, const testsupport::SigningKey *key) const
    {
        writeFile(file, QJsonDocument(QJsonObject{{QStringLiteral("Property"), properties}}).toJson());
        if (key)
            testsupport::signFile(*key, file);
    }

    // The msiexec calls, their arguments joined by blanks (private folders' UUIDs as X).
    QStringList msiexecCalls() const
    {
        return withoutUuids(
            jq(QStringLiteral("select(.program == \"msiexec\") | .args | join(\" \")"), path("calls.log")));
    }
    static QStringList withoutUuids(QStringList lines)
    {
        static const QRegularExpression uuid(
            QStringLiteral("TeskUpdater-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        return lines.replaceInStrings(uuid, QStringLiteral("TeskUpdater-X"));
    }
    QString serviceState() const
    {
        return jq(QStringLiteral(".services[\"") + kService + QStringLiteral("\"].state"), path("services.json"))
            .value(0);
    }

    // The log's lines without their time stamps (private folders' UUIDs as X); each stamp must
    // read as Qt's text date.
    static QStringList logLines(const QString &file)
    {
        QStringList lines;
        const QString text = QString::fromUtf8(readFile(file));
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype dash = line.indexOf(QStringLiteral(" - "));
            EXPECT_GT(dash, 0) << line.toStdString();
            lines << line.mid(dash + 3);
        }
        return withoutUuids(lines);
    }

    QString bin;
    QString store;
    testsupport::SigningKey maker;
    testsupport::SigningKey other;
};

// A stand-in msiexec for the system folder: on an install (/i as third argument) it records the
// mode of the package's folder and the package's path and puts `swapped` over the caller's
// `file`; then it runs the real stand-in with its arguments.
inline void writeSwappingMsiexec(const UpdaterMachine &machine, const QString &file, const QString &swapped,
                                 const QString &real)
{
    const QString script = machine.bin + QStringLiteral("/msiexec.exe");
    writeFile(script, QStringLiteral("#!/bin/sh\n"
                                     "if [ \"$3\" = /i ]; then\n"
                                     "  echo \"$(stat -c %a \"$(dirname \"$4\")\") $4\" >> '%1'\n"
                                     "  cp '%2' '%3'\n"
                                     "fi\n"
                                     "exec '%4' \"$@\"\n")
                          .arg(machine.path("swap.log"), swapped, file, real)
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A file that appears within a few seconds (a detached program writes it).
inline bool waitForFile(const QString &file)
{
    QDeadlineTimer deadline(15000);
    while (!QFileInfo::exists(file) && !deadline.hasExpired())
        QThread::msleep(20);
    return QFileInfo::exists(file);
}

} // namespace updatertest
