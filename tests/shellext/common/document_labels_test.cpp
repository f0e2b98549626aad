// QLocale::system() is read once per process, so every locale row runs in a child process of
// this program (--locale-row) with LANGUAGE, LC_ALL and TZ set, and prints what it computed.
#include "shellext/common/document_labels.h"

#include "platform/shell/extension_text.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace teskshellext {
// This program, which the locale rows start again.
QString g_self;

namespace {

// In the child: one line per fact, "key=value".
int printLocaleFacts()
{
    // Each line printed here is parsed by childFacts in the parent, which splits at the first
    // equals sign; the keys must not contain one.
    std::printf("lang=%d\n", uiLanguageIndex());
    std::printf("label0=%s\n", labelText(0, uiLanguageIndex()).toUtf8().constData());
    // The blanks around the date are deliberate: the formatter has to trim them before it parses.
    std::printf("date=%s\n", formatDocumentDate(QStringLiteral(" 2027-03-28T10:00:00+02:00 ")).toUtf8().constData());
    for (unsigned long long size : {0ull, 1023ull, 1024ull, 1536ull, 1234567ull, 1024000ull})
        std::printf("size%llu=%s\n", size, formatFileSize(size).toUtf8().constData());
    return 0;
}

// Starts this program again with the given language, region and time zone and returns the facts it
// prints, by key. A child that fails or hangs gives missing keys, which read as empty strings and
// fail the caller's comparisons.
QMap<QString, QString> childFacts(const char *language, const char *lcAll, const char *tz)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANGUAGE", language);
    env.insert("LC_ALL", lcAll);
    env.insert("TZ", tz);
    // LANG and LC_MESSAGES are removed so that settings of the machine running the tests cannot
    // affect a row.
    env.remove("LANG");
    env.remove("LC_MESSAGES");
    process.setProcessEnvironment(env);
    process.start(g_self, {"--locale-row"});
    EXPECT_TRUE(process.waitForFinished(60000));
    QMap<QString, QString> facts;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        facts.insert(line.section('=', 0, 0), line.section('=', 1));
    return facts;
}

TEST(DocumentLabels, LanguageFollowsTheInterfaceAndFormatsTheRegion)
{
    // Spanish has no labels of its own and falls back to index 0, English. Swiss German shares the
    // German labels.
    struct Row {
        const char *language;
        const char *lcAll;
        int index;
        const char *label0;
    } rows[] = {
        {"de", "de_DE.UTF-8", 1, "Dateiname"},      {"de_CH", "de_CH.UTF-8", 1, "Dateiname"},
        {"fr", "fr_FR.UTF-8", 2, "Nom du fichier"}, {"it", "it_IT.UTF-8", 3, "Nome file"},
        {"es", "es_ES.UTF-8", 0, "File name"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.language);
        const auto facts = childFacts(row.language, row.lcAll, "UTC");
        EXPECT_EQ(facts.value("lang"), QString::number(row.index));
        EXPECT_EQ(facts.value("label0"), QString::fromUtf8(row.label0));
    }
    // German labels with French regional settings: French date format, in local time.
    const auto mixed = childFacts("de", "fr_FR.UTF-8", "UTC");
    EXPECT_EQ(mixed.value("label0"), "Dateiname");
    // 10:00 at +02:00 is 08:00 in UTC, the child's time zone.
    EXPECT_EQ(mixed.value("date"), "28/03/2027 08:00");
}

TEST(DocumentLabels, ByteSizes)
{
    const auto en = childFacts("en", "en_US.UTF-8", "UTC");
    EXPECT_EQ(en.value("size0"), "0 bytes");
    EXPECT_EQ(en.value("size1023"), "1,023 bytes");
    EXPECT_EQ(en.value("size1024"), "1.00 KB");
    EXPECT_EQ(en.value("size1536"), "1.50 KB");
    EXPECT_EQ(en.value("size1234567"), "1.18 MB");
    // 1024000 bytes are exactly 1000 KB. That would take four digits, so the next unit is used:
    // 1024000 / 1048576 is 0.977, shown as 0.98.
    EXPECT_EQ(en.value("size1024000"), "0.98 MB");
    const auto fr = childFacts("fr", "fr_FR.UTF-8", "UTC");
    EXPECT_EQ(fr.value("size1536"), "1,50 KB");
}

TEST(DocumentLabels, ByteSizeTableInProcess)
{
    // Locale-free rows: units, the step to the next unit, and the buffer contract.
    struct Row {
        // Three significant digits are kept: 102348 / 1024 is 99.949 and gives 99.9, while 102349
        // / 1024 is 99.950 and rounds up to 100.
        unsigned long long size;
        const char *text;
    } rows[] = {
        {10239, "10.0 KB"}, {102348, "99.9 KB"}, {102349, "100 KB"},
        {102400, "100 KB"}, {1023487, "999 KB"}, {1048576ull * 1024, "1.00 GB"},
        {~0ull, "16.0 EB"},
    };
    // This process runs under the caller's locale, so a decimal comma is turned into a point
    // before comparing.
    for (const Row &row : rows)
        EXPECT_EQ(formatFileSize(row.size).replace(',', '.'), QString::fromLatin1(row.text)) << row.size;
    teskcom::WCHAR small[4];
    // "1.50 KB" needs eight characters with its terminator. A buffer of four gets an empty string,
    // not a cut-off number.
    EXPECT_EQ(teskcom::StrFormatByteSizeEx(1536, 0, small, 4), teskcom::E_OUTOFMEMORY);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(teskcom::StrFormatByteSizeEx(1536, 0, nullptr, 4), teskcom::E_INVALIDARG);
}

TEST(DocumentLabels, LabelsAndTipRows)
{
    // Indexes outside the label table give an empty text, on either side.
    EXPECT_EQ(labelText(20, 0), "");
    EXPECT_EQ(labelText(-1, 1), "");
    EXPECT_EQ(labelText(kBrandLabel, 3), "Tesk");
    EXPECT_EQ(labelText(1, 1), QString::fromUtf8("Größe"));

    PropertyRows rows;
    // Rows whose value is empty or blank are left out; others are stored trimmed.
    addTipRow(rows, 13, QStringLiteral("   "));
    addTipRow(rows, 14, QString());
    addTipRow(rows, 5, QStringLiteral("  Anna \n"));
    EXPECT_EQ(rows, (PropertyRows{{5, QStringLiteral("Anna")}}));

    // Text that does not parse as a date is shown as it stands, only trimmed.
    EXPECT_EQ(formatDocumentDate(QStringLiteral("  next Tuesday ")), "next Tuesday");
    EXPECT_EQ(formatFileTime(QDateTime()), "");
}

} // namespace
} // namespace teskshellext

int main(int argc, char **argv)
{
    // Must come before the tests are run: a child that ran them would start children of its own
    // without end.
    if (argc > 1 && std::strcmp(argv[1], "--locale-row") == 0)
        return teskshellext::printLocaleFacts();
    teskshellext::g_self = QString::fromLocal8Bit(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
