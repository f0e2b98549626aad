// Helpers the suite's tests share: a scratch folder per test, environment changes that
// are undone, the installed-programs fixture and waiting on the event loop.
#pragma once

#include "apps/install/common/installer_table.h"
#include "tests/support/scratch_cleanup.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "[\"" << list.join(QStringLiteral("\", \"")).toStdString() << "\"]";
}
inline void PrintTo(const QJsonArray &array, std::ostream *out)
{
    *out << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonObject &object, std::ostream *out)
{
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace suitetest {

// A fresh folder below TESK_TEST_TMP named after the running test, removed when it passes.
inline QString scratchFolder(const QString &suffix = QString())
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    QString name = QStringLiteral("suite-%1-%2%3")
                       .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()), suffix);
    name.replace(u'/', u'_');
    const QString path = testsupport::scratchPath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return QDir(path).canonicalPath();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets environment variables for the scope of a test and restores them afterwards.
class EnvScope {
public:
    EnvScope &set(const char *name, const QString &value)
    {
        remember(name);
        qputenv(name, value.toUtf8());
        return *this;
    }
    EnvScope &unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
        return *this;
    }
    ~EnvScope()
    {
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

private:
    void remember(const char *name)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    QHash<QByteArray, QByteArray> m_saved;
};

// Runs the event loop until the condition holds or the time is up; gives the condition.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// An update table offering a build of version 12.0 at the address with that size and SHA-256.
inline QByteArray offerXml(int build, const QString &url, qint64 size, const QByteArray &sha256Hex)
{
    return "<!DOCTYPE vupd><vupd version=\"1.0\"><errorcode>WEBUPDATE_OK</errorcode><build>" + QByteArray::number(build)
           + "</build><version>12.0</version><installer href=\"" + url.toUtf8() + "\" size=\""
           + QByteArray::number(size) + "\" sha256=\"" + sha256Hex + "\"/></vupd>";
}
// The same for a package of these bytes.
inline QByteArray offerXml(int build, const QString &url, const QByteArray &bytes)
{
    return offerXml(build, url, bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A record of the store of installed products for the installer `id`, its program's
// component registered at `path`.
inline QJsonObject installedProductEntry(const char *id, const QString &code, const QString &version,
                                         const QString &path)
{
    const InstallerInfo *info = findInstaller(QString::fromLatin1(id));
    return QJsonObject{{"ProductCode", code},
                       {"UpgradeCode", QString::fromLatin1(info->upgradeCode)},
                       {"ProductName", QString::fromLatin1(info->productName)},
                       {"VersionString", version},
                       {"InstallDate", "20260101"},
                       {"components", QJsonObject{{QString::fromLatin1(info->componentCode),
                                                   QJsonObject{{"state", 3}, {"path", path}}}}}};
}

// F/programs.json putting "pdf" at F/bin/TeskPDF (an existing executable file).
struct ProgramsFixture {
    QString folder;
    QString fixture;
    QString executable;

    explicit ProgramsFixture(const QString &root)
        : folder(root + QStringLiteral("/F")), fixture(folder + QStringLiteral("/programs.json")),
          executable(folder + QStringLiteral("/bin/TeskPDF"))
    {
        writeFile(executable, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(executable, QFile::permissions(executable) | QFileDevice::ExeOwner);
        writeFile(fixture, R"({"programs": {"pdf": {"build": 9426, "version": "12.0", "path": "bin/TeskPDF"}}})");
    }
};

} // namespace suitetest
