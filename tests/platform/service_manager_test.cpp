// The service control manager stand-in: its answers for each state of the file, the start
// that is kept, and the calls in the call log.
#include "platform/services/service_manager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace teskplatform;

namespace {

// Gives each test its own state file and call log through the two environment variables. The
// folder is new for every test, so the log starts out empty.
class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("TESK_PLATFORM_SERVICES", QFile::encodeName(state()));
        qputenv("TESK_PLATFORM_CALL_LOG", QFile::encodeName(dir.filePath(QStringLiteral("calls.log"))));
    }
    void TearDown() override
    {
        qunsetenv("TESK_PLATFORM_SERVICES");
        qunsetenv("TESK_PLATFORM_CALL_LOG");
    }
    QString state() const { return dir.filePath(QStringLiteral("services.json")); }
    // Returns void because the ASSERT macros leave a function with a plain return. Truncating
    // drops what an earlier write left.
    void write(const QByteArray &json) const
    {
        QFile file(state());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    // A file that cannot be opened reads as empty, so a missing log shows up as a failed
    // comparison.
    QByteArray read(const QString &name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(ServiceManagerTest, AnswersFollowTheState)
{
    struct Row {
        const char *name;
        QByteArray json; // empty: no file
        // The three numbers are the expected results of open, openService and startService. The
        // last is not looked at when openService is expected to fail.
        unsigned open, openService, start;
    };
    // The rows also fix which answer wins. A running service gives 1056 even though a startError
    // of 1053 is set, and the manager's openError affects open alone: openService still gives 0
    // there.
    const QList<Row> rows = {
        {"no file", {}, 0, 1060, 0},
        {"damaged file", "{\"services\": ", 0, 1060, 0},
        {"manager open error", R"({"openError": 5, "services": {"S": {"state": "stopped"}}})", 5, 0, 0},
        {"absent service", R"({"services": {"Other": {"state": "stopped"}}})", 0, 1060, 0},
        {"service open error", R"({"services": {"S": {"state": "stopped", "openError": 5}}})", 0, 5, 0},
        {"running", R"({"services": {"S": {"state": "running", "startError": 1053}}})", 0, 0, 1056},
        {"start error", R"({"services": {"S": {"state": "stopped", "startError": 1053}}})", 0, 0, 1053},
        {"stopped", R"({"services": {"S": {"state": "stopped"}}})", 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the state the row before left, so that "no file" holds whatever the order of
        // rows.
        QFile::remove(state());
        if (!row.json.isEmpty())
            write(row.json);
        ServiceManager manager;
        EXPECT_EQ(manager.open(), row.open);
        EXPECT_EQ(manager.openService(QStringLiteral("S")), row.openService);
        if (row.openService == 0) {
            EXPECT_EQ(manager.startService(), row.start);
            // Reads the state back from the file, since a start has to be stored there and not
            // just remembered by the manager.
            const QString after =
                QJsonDocument::fromJson(read(QStringLiteral("services.json")))
                    .object()[QStringLiteral("services")][QStringLiteral("S")][QStringLiteral("state")]
                    .toString();
            // A start that gave 0 or found the service running (1056) leaves "running"; the failed
            // start with 1053 must leave "stopped".
            EXPECT_EQ(after,
                      row.start == 0 || row.start == 1056 ? QStringLiteral("running") : QStringLiteral("stopped"));
        }
    }
}

TEST_F(ServiceManagerTest, CallsAreLogged)
{
    write(R"({"services": {"TeskDesigner Server 2027": {"state": "stopped"}}})");
    ServiceManager manager;
    manager.open();
    manager.openService(QStringLiteral("TeskDesigner Server 2027"));
    manager.startService();
    // The log holds one JSON object per line in the order of the calls. startService takes no
    // argument, so the name in its line comes from the openService call before it.
    EXPECT_EQ(read(QStringLiteral("calls.log")),
              "{\"args\":[\"open\"],\"program\":\"services\"}\n"
              "{\"args\":[\"openService\",\"TeskDesigner Server 2027\"],\"program\":\"services\"}\n"
              "{\"args\":[\"startService\",\"TeskDesigner Server 2027\"],\"program\":\"services\"}\n");
}

} // namespace
