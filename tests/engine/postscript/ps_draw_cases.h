// Running programs through `teskprobe ps-draw` and comparing the device calls it prints.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/tool_run.h"

#include <QStringList>

#include <vector>

namespace pstest {

// What ps-draw prints for the program (extra options before the file name).
inline QByteArray psDraw(const QByteArray &program, const QStringList &options = {})
{
    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH), QStringList{QStringLiteral("ps-draw")} + options + QStringList{QStringLiteral("-")},
        program);
    EXPECT_EQ(run.exitCode, 0) << program.constData();
    return run.out;
}

struct DrawCase {
    QByteArray program;
    QByteArray calls;          // the printed lines before "stack", joined by '\n'
    QStringList options = {};  // ps-draw options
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

} // namespace pstest
