// The running TeskSuite program as the xvfb tests see it: copied programs and the bridge
// requests through teskprobe (TESKPROBE_PATH must be defined by the test target).
#pragma once

#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace suitetest {

inline void copyProgram(const QString &from, const QString &to)
{
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
}

// One bridge instance, named by its instance file.
struct Probe {
    QString instance;
    // The whole reply; the exit code of teskprobe is 0 exactly when the reply says "ok".
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int expectedExit = 0)
    {
        const auto result = testsupport::runTool(
            QStringLiteral(TESKPROBE_PATH), {"suite-bridge", instance, method,
                                             QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(result.exitCode, expectedExit) << method.toStdString() << ": " << result.out.toStdString();
        return QJsonDocument::fromJson(result.out).object();
    }
    QJsonObject state() { return call("suite.state").value("result").toObject(); }
};

} // namespace suitetest
