// Where the platform's folders are: the system folder beside the running program unless the
// environment names one, and a data folder below ProgramData that falls back to the user's own
// data folder when it cannot be made or written.
#include "platform/folders/platform_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class Environment {
public:
    ~Environment()
    {
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first.constData());
            else
                qputenv(it->first.constData(), it->second);
        }
    }
    void set(const char *name, const QString &value)
    {
        remember(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }

private:
    void remember(const char *name)
    {
        for (const auto &saved : m_saved) {
            if (saved.first == name)
                return;
        }
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

QString tempRoot()
{
    return qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/platform-folders-XXXXXX");
}

} // namespace

TEST(PlatformFolders, SystemFolderIsTheProgramsOwnUnlessNamed)
{
    Environment env;
    env.set("TESK_PLATFORM_SYSTEM_DIR", QString());
    const QString own = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    EXPECT_EQ(teskplatform::systemFolder(), own);
    env.set("TESK_PLATFORM_SYSTEM_DIR", QStringLiteral("/opt/windows/System32"));
    EXPECT_EQ(teskplatform::systemFolder(), QStringLiteral("/opt/windows/System32"));
}

TEST(PlatformFolders, DataFolderFallsBackToTheUsersOwn)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    Environment env;
    env.set("HOME", root + QStringLiteral("/home"));
    env.set("XDG_DATA_HOME", QString());

    // A shared folder that can be made and written.
    env.set("ProgramData", root + QStringLiteral("/shared"));
    EXPECT_EQ(teskplatform::writableDataFolder(QStringLiteral("Tesk/Suite")),
              root + QStringLiteral("/shared/Tesk/Suite"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/shared/Tesk/Suite")).isDir());

    // A shared "folder" that is a file cannot hold one (whoever runs the test, also root).
    QFile blocker(root + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    env.set("ProgramData", root + QStringLiteral("/file"));
    EXPECT_EQ(teskplatform::writableDataFolder(QStringLiteral("Tesk/Suite")),
              root + QStringLiteral("/home/.local/share/Tesk/Suite"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/home/.local/share/Tesk/Suite")).isDir());
    // XDG_DATA_HOME names the user's data folder when it is absolute; a relative one is ignored.
    env.set("XDG_DATA_HOME", root + QStringLiteral("/data"));
    EXPECT_EQ(teskplatform::writableDataFolder(QStringLiteral("Tesk/Suite")),
              root + QStringLiteral("/data/Tesk/Suite"));
    env.set("XDG_DATA_HOME", QStringLiteral("relative/data"));
    EXPECT_EQ(teskplatform::writableDataFolder(QStringLiteral("Tesk/Suite")),
              root + QStringLiteral("/home/.local/share/Tesk/Suite"));
}
