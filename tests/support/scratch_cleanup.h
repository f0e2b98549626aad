// Folders and files a test makes under fixed names in the scratch area (TESK_TEST_TMP): removed
// when the test passes, kept after a failure so that they can be looked at. Folders made with
// QTemporaryDir go with their object and need none of this.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>

namespace testsupport {

class ScratchCleanup : public ::testing::EmptyTestEventListener {
public:
    // Removes `path` (a folder with everything in it, or a file) once the running test has passed.
    static void removeWhenPassed(const QString &path)
    {
        static const bool listening = [] {
            ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleanup);
            return true;
        }();
        (void)listening;
        pending().append(path);
    }

    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        const QStringList paths = std::exchange(pending(), QStringList());
        if (!info.result()->Passed())
            return;
        for (const QString &path : paths) {
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    }

private:
    static QStringList &pending()
    {
        static QStringList paths;
        return paths;
    }
};

// A fresh folder of the given name below TESK_TEST_TMP (or the system's temporary folder),
// removed when the running test passes.
inline QString scratchPath(const QString &name)
{
    const QString path = QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(name);
    ScratchCleanup::removeWhenPassed(path);
    return path;
}

} // namespace testsupport
