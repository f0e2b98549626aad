/*
 * Checks that a UTC offset is written correctly in PDF date strings and as a separate suffix whose
 * separator and ending the caller chooses.
 */
#include "engine/pdf/pdf_dates.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace teskpdf;

TEST(Dates, UtcOffsetSuffixes)
{
    const QDate day(2024, 3, 5);
    const QTime time(14, 7, 9);
    // The sign applies to the whole offset: -(5 * 3600 + 1800) seconds is 330 minutes behind UTC,
    // written as -05 and 30.
    struct Row {
        int offsetSeconds;
        const char *pdf;
        const char *xmpSuffix;
    } rows[] = {
        {0, "D:20240305140709Z", "Z"},
        {3600, "D:20240305140709+01'00'", "+01:00"},
        {-(5 * 3600 + 1800), "D:20240305140709-05'30'", "-05:30"},
        {13 * 3600 + 45 * 60, "D:20240305140709+13'45'", "+13:45"},
        // Offsets below one minute count as zero (truncation toward zero).
        {-59, "D:20240305140709Z", "Z"},
    };
    for (const Row &row : rows) {
        const QDateTime dt(day, time, QTimeZone(row.offsetSeconds));
        EXPECT_EQ(pdfDate(dt), QByteArray(row.pdf)) << row.offsetSeconds;
        EXPECT_EQ(formatUtcOffset(dt, ":", ""), QString::fromLatin1(row.xmpSuffix)) << row.offsetSeconds;
    }
}

TEST(Dates, SeparatorIsNotReadAsPlaceholder)
{
    // Both arguments look like QString::arg placeholders and must come out literally around the
    // minutes 00.
    const QDateTime dt(QDate(2024, 1, 1), QTime(0, 0), QTimeZone(3600));
    EXPECT_EQ(formatUtcOffset(dt, "%5", "%1"), QStringLiteral("+01%500%1"));
}
