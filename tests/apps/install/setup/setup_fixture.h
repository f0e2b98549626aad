// One machine for a run of TeskSuiteSetup: a Windows folder with Temp and System32 (holding
// the stand-in msiexec.exe), ProgramData, the product store, the registry, the arranged exit
// codes, the call log and a trust list naming a maker key and a Microsoft key; the suite's
// side is a local server of the test that collects the progress lines. Fake msiexec.exe and
// vc_redist.x64.exe programs stand in the working folder and in a folder put first on PATH;
// every run checks that none of them ran.
#pragma once

#include "apps/install/common/installer_table.h"
#include "apps/install/common/signature_checks.h"
#include "tests/apps/install/install_fixture.h"
#include "tests/support/platform_standins.h"
#include "tests/support/signing_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <memory>

namespace setuptest {

using installtest::readFile;
using installtest::writeFile;

struct SetupRun {
    int exitCode = -1;
    bool connected = false;
    QByteArray bytes;        // everything the program sent
    QList<QByteArray> lines; // the lines without their line feeds
    QList<QJsonObject> objects;
    QByteArray err; // the program's standard error
};

class SetupMachine : public testsupport::PlatformStandIns {
public:
    SetupMachine()
        : PlatformStandIns(QStringLiteral("setup"),
                           {QStringLiteral("msiexec.exe"), QStringLiteral("vc_redist.x64.exe")},
                           {{QStringLiteral("maker"), makerSignerIdentity().organisation,
                             makerSignerIdentity().commonName, makerSignerIdentity().country},
                            {QStringLiteral("microsoft"), QStringLiteral("Microsoft Corporation"),
                             QStringLiteral("Microsoft Windows"), QStringLiteral("US")}}),
          temp(root + QStringLiteral("/windows/Temp")), system(root + QStringLiteral("/windows/System32")),
          programData(root + QStringLiteral("/ProgramData")), maker(keys.value(0)), microsoft(keys.value(1))
    {
        QDir().mkpath(system);
        QDir().mkpath(programData);
        QDir().mkpath(root + QStringLiteral("/tmp"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(TESK_MSIEXEC), system + QStringLiteral("/msiexec.exe")));
        writeFile(path("registry.json"), "{}");
    }

    QString logsFolder() const { return programData + QStringLiteral("/Tesk/Suite/logs"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = standInEnvironment();
        env.insert(QStringLiteral("TESK_PLATFORM_SYSTEM_DIR"), system);
        env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("TESK_PLATFORM_REGISTRY"), path("registry.json"));
        return withOverrides(env);
    }

    // The runtime's "Version" in HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\VisualStudio\14.0\VC\Runtimes\x64.
    void setRuntimeVersion(const QString &version) const
    {
        QJsonObject key{{QStringLiteral("values"), QJsonObject{{QStringLiteral("Version"), version}}}};
        for (const char *name : {"x64", "Runtimes", "VC", "14.0", "VisualStudio", "Microsoft", "SOFTWARE"})
            key = QJsonObject{{QStringLiteral("keys"), QJsonObject{{QLatin1String(name), key}}}};
        writeFile(path("registry.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("HKEY_LOCAL_MACHINE"), key}}).toJson());
    }

    void setPrograms(const QJsonObject &programs) const
    {
        writeFile(path("programs.json"), QJsonDocument(programs).toJson());
    }
    QStringList calledPrograms() const
    {
        return QFileInfo::exists(path("calls.log")) ? jq(QStringLiteral(".program"), path("calls.log")) : QStringList();
    }

    QString writeJob(const QJsonArray &steps) const
    {
        writeFile(path("job.json"), QJsonDocument(QJsonObject{{QStringLiteral("steps"), steps}}).toJson());
        return path("job.json");
    }

    // Runs TeskSuiteSetup with these arguments while the test's server collects the lines.
    SetupRun run(const QStringList &arguments) const
    {
        SetupRun result;
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        EXPECT_TRUE(server.listen(serverName));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(root);
        process.start(QStringLiteral(TESK_SETUP_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForStarted(30000));
        std::unique_ptr<QLocalSocket> socket;
        QDeadlineTimer deadline(120000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            if (!socket && server.waitForNewConnection(20))
                socket.reset(server.nextPendingConnection());
            if (socket) {
                socket->waitForReadyRead(20);
                result.bytes += socket->readAll();
            }
            process.waitForFinished(10);
        }
        // A connection made just before the end may not have been taken yet.
        if (!socket && server.waitForNewConnection(200))
            socket.reset(server.nextPendingConnection());
        if (socket) {
            while (socket->waitForReadyRead(100))
                result.bytes += socket->readAll();
            result.bytes += socket->readAll();
        }
        result.connected = socket != nullptr;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        result.exitCode = process.exitCode();
        result.err = process.readAllStandardError();
        EXPECT_FALSE(QFileInfo::exists(fakeMarker())) << readFile(fakeMarker()).toStdString();
        result.lines = result.bytes.split('\n');
        EXPECT_TRUE(result.bytes.isEmpty() || result.bytes.endsWith('\n'));
        result.lines.removeLast();
        for (const QByteArray &line : result.lines)
            result.objects.append(QJsonDocument::fromJson(line).object());
        if (!result.bytes.isEmpty()) {
            // Every line is already compact with sorted keys.
            writeFile(path("lines.txt"), result.bytes);
            const testsupport::ToolResult sorted = testsupport::runTool(
                QStringLiteral("jq"), {QStringLiteral("-cS"), QStringLiteral("."), path("lines.txt")});
            EXPECT_EQ(sorted.out, result.bytes);
        }
        return result;
    }

    SetupRun runJob(const QString &job) const
    {
        return run({QStringLiteral("--job"), job, QStringLiteral("--pipe"), serverName});
    }

    // Lines with the logs folder and time stamp of their paths written as "LOG/".
    QStringList normalisedLines(const SetupRun &run) const
    {
        const QRegularExpression stamp(QRegularExpression::escape(logsFolder()) + QStringLiteral("/\\d{8}-\\d{6}-"));
        QStringList lines;
        for (const QByteArray &line : run.lines)
            lines << QString::fromUtf8(line).replace(stamp, QStringLiteral("LOG/"));
        return lines;
    }
    // A line's log path with its time stamp written as "LOG/".
    QString normalisedLog(const QJsonObject &line) const
    {
        const QRegularExpression stamp(QRegularExpression::escape(logsFolder()) + QStringLiteral("/\\d{8}-\\d{6}-"));
        return line.value(QStringLiteral("log")).toString().replace(stamp, QStringLiteral("LOG/"));
    }

    QString temp;
    QString system;
    QString programData;
    testsupport::SigningKey maker;
    testsupport::SigningKey microsoft;
    // A full path: the setup program runs with a temporary folder of its own (TMPDIR), where a
    // plain name would be looked for.
    QString serverName =
        QDir::tempPath()
        + QStringLiteral("/tesk-setup-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(quintptr(this));
};

inline QString pdfUpgradeCode()
{
    return QString::fromLatin1(findInstaller(QStringLiteral("pdf"))->upgradeCode);
}

inline QJsonObject product(const QString &code, const QString &name, const QString &version,
                           const QString &upgrade = pdfUpgradeCode())
{
    return QJsonObject{{QStringLiteral("ProductCode"), code},
                       {QStringLiteral("UpgradeCode"), upgrade},
                       {QStringLiteral("ProductName"), name},
                       {QStringLiteral("InstalledProductName"), name},
                       {QStringLiteral("VersionString"), version}};
}

inline QJsonObject installStep(const QString &installer, const QString &file)
{
    const QByteArray bytes = readFile(file);
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("install")},
                       {QStringLiteral("installer"), installer},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("size"), double(bytes.size())},
                       {QStringLiteral("sha256"),
                        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                       {QStringLiteral("build"), 9512}};
}

inline QJsonObject uninstallStep(const QString &installer)
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("uninstall")},
                       {QStringLiteral("installer"), installer}};
}

} // namespace setuptest
