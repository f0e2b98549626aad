// Page facts of a PDF as poppler's pdfinfo reports them, for the converter's tests.
#pragma once

#include "tests/support/tool_run.h"

#include <QRegularExpression>
#include <QStringList>

namespace testsupport {

// "W x H" in points of every page, in order.
inline QStringList pdfPageSizes(const QString &pdf)
{
    const ToolResult info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                QStringLiteral("-l"), QStringLiteral("9999"), pdf});
    QStringList sizes;
    static const QRegularExpression re(QStringLiteral("Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"));
    for (auto it = re.globalMatch(QString::fromUtf8(info.out)); it.hasNext();) {
        const auto m = it.next();
        sizes << m.captured(1) + QStringLiteral(" x ") + m.captured(2);
    }
    return sizes;
}

} // namespace testsupport
