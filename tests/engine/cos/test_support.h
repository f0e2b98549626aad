// Helpers shared by the reader's tests: running the independent tools and temporary folders.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace teskpdf::testing {

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most two minutes) and returns its exit code and output.
inline ToolResult runTool(const QString &program, const QStringList &args,
                          const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A unique temporary folder under the test build's scratch area.
inline QString scratchBase()
{
    const QString base = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    return base + QStringLiteral("/reader-XXXXXX");
}

} // namespace teskpdf::testing
