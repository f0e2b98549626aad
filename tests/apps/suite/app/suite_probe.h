// The running TeskSuite program as the xvfb tests see it: copied programs, the program started
// with the bridge, and the bridge requests through teskprobe (TESKPROBE_PATH must be defined by the test target).
#pragma once

#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

namespace suitetest {

inline void copyProgram(const QString &from, const QString &to)
{
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
}

// One bridge instance, named by its instance file.
struct Probe {
    QString instance;
    // The whole reply; the exit code of teskprobe is 0 exactly when the reply says "ok".
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int expectedExit = 0)
    {
        const auto result = testsupport::runTool(
            QStringLiteral(TESKPROBE_PATH), {"suite-bridge", instance, method,
                                             QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(result.exitCode, expectedExit) << method.toStdString() << ": " << result.out.toStdString();
        return QJsonDocument::fromJson(result.out).object();
    }
    QJsonObject state() { return call("suite.state").value("result").toObject(); }
    // The automation entry of a tile, empty when there is none.
    QJsonObject tile(const QString &id)
    {
        for (const QJsonValue &entry : state().value("tiles").toArray()) {
            if (entry.toObject().value("id").toString() == id)
                return entry.toObject();
        }
        return {};
    }
};

// The child processes of pid that ended and were not reaped (state Z in /proc).
inline QStringList defunctChildren(qint64 pid)
{
    QStringList found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the command may hold blanks and parentheses.
        const QByteArray stat = file.readAll();
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1].toLongLong() == pid)
            found << QString::fromUtf8(stat.left(stat.lastIndexOf(')') + 1));
    }
    return found;
}

// A TeskSuite in automation mode with the bridge, until it ends.
struct BridgedSuite {
    QProcess process;
    Probe probe;

    // Starts program with env; true once its bridge instance below base is there and its
    // update check has ended.
    bool start(const QString &program, const QProcessEnvironment &env, const QString &base)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, {"automation=1"});
        if (!process.waitForStarted())
            return false;
        probe.instance = base + "/TeskBridge/instances/" + QString::number(process.processId()) + ".json";
        return waitUntil([&] { return QFile::exists(probe.instance); }, 30000)
               && waitUntil([&] { return !probe.state().value("updatesBusy").toBool(true); }, 30000);
    }
    // Runs a tile's installer job (install, uninstall ...) and expects it to end with no tile
    // showing an error.
    void runJob(const char *tile, const char *action)
    {
        SCOPED_TRACE(action);
        probe.call("suite.activate", {{"tile", tile}, {"action", action}});
        EXPECT_TRUE(waitUntil([&] { return !probe.state().value("installerBusy").toBool(true); }, 60000));
        for (const QJsonValue &entry : probe.state().value("tiles").toArray())
            EXPECT_EQ(entry.toObject().value("error").toString(), QString())
                << entry.toObject().value("id").toString().toStdString();
    }
    // Asks it to quit and expects it to end with exit code 0.
    void quit()
    {
        probe.call("app.quit");
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0);
    }
};

} // namespace suitetest
