// Date texts of the engine: the time-zone suffix shared by the Info dictionary and the XMP
// packet, and the PDF date string.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace teskpdf {

// The date's offset from UTC as "Z" (offset 0 in whole minutes, truncated toward zero) or
// "+HH<separator>MM<terminator>" / "-HH<separator>MM<terminator>".
QString formatUtcOffset(const QDateTime &dateTime, const QString &separator, const QString &terminator);

// "D:yyyyMMddHHmmss" followed by the UTC offset with apostrophes, as Latin-1 bytes:
// D:20240305140709+01'00' or D:20240305130709Z.
QByteArray pdfDate(const QDateTime &dateTime);

} // namespace teskpdf
