// What a test needs from the machine: a program or a file of a Debian package. Where it is
// missing the test is skipped on a developer's machine; under CI (CI=true), where
// scripts/setup.sh installs every tool and file the tests use, a missing one fails the test, so
// that a package left out of the set-up never turns a test into a quiet pass.
#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <iostream>

namespace testsupport {

inline bool underCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

// How a missing tool ends a test: skipped, or failed under CI.
inline ::testing::TestPartResult::Type missingToolResult()
{
    return underCi() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline bool haveProgram(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// For a case of a table that uses a file when it is there: true when the file exists; when it
// does not, a failure under CI and a note elsewhere, and the caller leaves the case out.
inline bool haveFile(const QString &path, const char *package)
{
    if (QFile::exists(path))
        return true;
    if (underCi())
        ADD_FAILURE() << path.toStdString() << " is missing (" << package << ')';
    else
        std::cout << path.toStdString() << " is missing (" << package << "): its case is left out\n";
    return false;
}

} // namespace testsupport

// Ends the test when something it needs is missing, as GTEST_SKIP() does, but as a failure under
// CI. Takes a message like GTEST_SKIP(): TESK_SKIP_MISSING() << "qpdf is not installed";
#define TESK_SKIP_MISSING()                                                                                            \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "a tool or file the test needs is missing",                           \
                             ::testsupport::missingToolResult())
