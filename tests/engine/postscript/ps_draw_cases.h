// Running programs in the interpreter and comparing their final stacks and log lines, and
// through `teskprobe ps-draw`, comparing the device calls it prints.
#pragma once

#include <gtest/gtest.h>

#include "ps_run_support.h"
#include "tests/support/tool_run.h"

#include <QStringList>

#include <vector>

namespace pstest {

// What ps-draw prints for the program (extra options before the file name).
inline QByteArray psDraw(const QByteArray &program, const QStringList &options = {})
{
    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH),
        QStringList{QStringLiteral("ps-draw")} + options + QStringList{QStringLiteral("-")}, program);
    EXPECT_EQ(run.exitCode, 0) << program.constData();
    return run.out;
}

struct DrawCase {
    QByteArray program;
    QByteArray calls;         // the printed lines before "stack", joined by '\n'
    QStringList options = {}; // ps-draw options
};

inline void checkDrawCases(const std::vector<DrawCase> &cases)
{
    for (const DrawCase &c : cases) {
        const QByteArray out = psDraw(c.program, c.options);
        EXPECT_EQ(out.left(out.indexOf("stack\n")).toStdString(),
                  (c.calls.isEmpty() ? c.calls : c.calls + '\n').toStdString())
            << c.program.constData();
    }
}

struct ProgramCase {
    QByteArray program;
    const char *stack;    // probe forms joined by single spaces, bottom first
    const char *log = ""; // log lines joined by '\n'
};

// Runs each program (in document mode when asked) and compares its stack and log lines.
inline void checkProgramCases(const std::vector<ProgramCase> &cases, bool document = false)
{
    for (const ProgramCase &c : cases) {
        const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(c.program, nullptr, nullptr, nullptr, document);
        EXPECT_FALSE(outcome.aborted) << c.program.constData();
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), std::string(c.stack))
            << c.program.constData();
        EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), std::string(c.log)) << c.program.constData();
    }
}

} // namespace pstest
