// Argument decoding of the program entry and the PDF/X-4 command's failure line.
#include "apps/pdfconv/program_entry.h"

#include "engine/context/engine_context.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace teskpdf;

TEST(ProgramEntry, HexDecodeArgument)
{
    struct Case {
        QByteArray text;
        QByteArray bytes;
    } cases[] = {
        {"EMPTY", ""},
        {"", ""},
        {"41420a", "AB\n"},
        {"41420", "AB"},                      // a final odd character is ignored
        {"-1", "\xff"},                       // a sign is accepted; the low eight bits are kept
        {" 4", "\x04"},                       // a leading blank is skipped
        {"4g7Z", QByteArray("\x04\x07", 2)},  // reading stops at a non-digit
        {"zz", QByteArray(1, '\0')},          // no digit gives 0
        {"empty", QByteArray("\x0e\x00", 2)}, // only the exact word means empty
        {"C3A4", "\xc3\xa4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hexDecodeArgument(c.text), c.bytes) << c.text.toStdString();
}

TEST(ProgramEntry, LeadingNumbers)
{
    struct Case {
        QByteArray text;
        qint64 integer;
        double real;
    } cases[] = {
        {"12", 12, 12},
        {" 12abc", 12, 12},
        {"abc", 0, 0},
        {"-3", -3, -3},
        {"+7", 7, 7},
        {"1.5e2x", 1, 150},
        {"3,5", 3, 3},
        {"", 0, 0},
        {"\t 0300", 300, 300},
        {"9999999999", 9999999999LL, 9999999999.0},
        {"99999999999999999999", std::numeric_limits<qint64>::max(), 1e20},
        {"-99999999999999999999", std::numeric_limits<qint64>::min(), -1e20},
    };
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // must not change how the numbers read (may be absent)
    for (const Case &c : cases) {
        EXPECT_EQ(leadingInt64(c.text), c.integer) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(leadingDouble(c.text), c.real) << c.text.toStdString();
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(leadingInt("9999999999"), 2147483647);
    EXPECT_EQ(leadingInt("-9999999999"), -2147483647 - 1);
}

TEST(ProgramEntry, PdfX4FailureIsLoggedWithoutThePassword)
{
    class Recorder : public PsReporter {
    public:
        void message(const QString &text) override { messages.append(text); }
        QStringList messages;
    } reporter;
    ReporterScope scope(&reporter);
    const QString path = QStringLiteral("/nonexistent/s3cr3t-pass/in.pdf");
    EXPECT_EQ(runPdfX4Command(path, QStringLiteral("/tmp/never.pdf"), QStringLiteral("s3cr3t-pass"), QString()), 2);
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_EQ(reporter.messages.first(),
              QStringLiteral("PSEngine ERROR: Couldn't open file '/nonexistent/***/in.pdf'"));
}
