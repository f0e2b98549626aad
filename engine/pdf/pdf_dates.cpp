#include "engine/pdf/pdf_dates.h"

#include <cstdlib>

namespace teskpdf {

QString formatUtcOffset(const QDateTime &dateTime, const QString &separator, const QString &terminator)
{
    const int minutes = dateTime.offsetFromUtc() / 60; // C++ division truncates toward zero
    if (minutes == 0)
        return QStringLiteral("Z");
    const int magnitude = std::abs(minutes);
    // One multi-argument substitution, so the inserted texts are never scanned for "%n".
    return QStringLiteral("%1%2%3%4%5")
        .arg(minutes < 0 ? QStringLiteral("-") : QStringLiteral("+"),
             QStringLiteral("%1").arg(magnitude / 60, 2, 10, QLatin1Char('0')), separator,
             QStringLiteral("%1").arg(magnitude % 60, 2, 10, QLatin1Char('0')), terminator);
}

QByteArray pdfDate(const QDateTime &dateTime)
{
    const QString apostrophe = QStringLiteral("'");
    return (QStringLiteral("D:") + dateTime.toString(QStringLiteral("yyyyMMddHHmmss"))
            + formatUtcOffset(dateTime, apostrophe, apostrophe))
        .toLatin1();
}

} // namespace teskpdf
