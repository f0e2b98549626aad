// Running an independent tool (qpdf, pdftoppm, teskprobe, ...) from a test.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testsupport {

struct ToolResult {
    int exitCode = -1; // -1 when the program could not start, crashed or did not finish
    QByteArray out;    // standard output (both channels with MergeOutput)
    QByteArray err;    // standard error (empty with MergeOutput)
};

enum class Channels { Separate, MergeOutput };

// Runs a program to its end (at most two minutes), feeding it `input`, in workingFolder when one
// is given. A program that cannot start or does not finish is a test failure.
inline ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &input = QByteArray(),
                          Channels channels = Channels::Separate, const QString &workingFolder = QString())
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    if (channels == Channels::MergeOutput)
        process.setProcessChannelMode(QProcess::MergedChannels);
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
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace testsupport
