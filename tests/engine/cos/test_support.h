// Helpers shared by the reader's tests: running the independent tools and temporary folders.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_pdf.h"
#include "tests/support/tool_run.h"

namespace teskpdf::testing {

using ToolResult = ::testsupport::ToolResult;
using ::testsupport::runTool;

// A unique temporary folder under the test build's scratch area.
inline QString scratchBase()
{
    const QString base = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    return base + QStringLiteral("/reader-XXXXXX");
}

// Captures Qt warnings while alive.
class WarningCatcher {
public:
    WarningCatcher()
    {
        caught().clear();
        previous = qInstallMessageHandler(&WarningCatcher::handler);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
    WarningCatcher(const WarningCatcher &) = delete;
    WarningCatcher &operator=(const WarningCatcher &) = delete;
    static QStringList &caught()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text) { caught().append(text); }
    QtMessageHandler previous;
};

using TestPdf = ::testsupport::TestPdf;

} // namespace teskpdf::testing
