// The start greeting: occasions by date and country, the greeting sentence, the first name as
// plain text, and the tips of the greeting line with the one shown first.
#include "apps/suite/app/start_greeting.h"

#include "tests/apps/suite/app/suite_test_support.h"
#include "tests/support/tool_run.h"

#include <QCoreApplication>

using namespace suitetest;

namespace {

// Builds a greeting from a given moment, so the result does not depend on the clock. A test that
// needs another last occasion or random number sets those fields afterwards, as
// ChoiceAmongCandidates does.
Te_StartGreeting record(const QDateTime &now, const QString &country, const QString &name = QString(),
                        const QByteArray &tips = QByteArray(), const QString &language = QStringLiteral("en"))
{
    return Te_StartGreeting(now, language, country, name, false, tips, 0, 0);
}

// The default of 10:00 lies in the "Good morning" hours, which run from 5:00 to 11:59.
QDateTime at(int y, int m, int d, int hour = 10, int minute = 0)
{
    return QDateTime(QDate(y, m, d), QTime(hour, minute));
}

// Keeps the order of the tips, so comparing the keys also checks where each tip stands.
QStringList keysOf(const QList<SuiteGreetingTip> &tips)
{
    QStringList keys;
    for (const SuiteGreetingTip &tip : tips)
        keys << tip.key;
    return keys;
}

// The suite's own six tips, expected whatever the catalogue holds. Expected lists put event keys
// before them and server keys after them.
const QStringList kSuiteKeys = {"suite:0", "suite:1", "suite:2", "suite:3", "suite:4", "suite:5"};

} // namespace

// teskprobe greeting, with the moment from TESK_STARTDIALOG_NOW.
TEST(GreetingProbe, OccasionsAndGreetings)
{
    // `args` follows the word "greeting" on the command line: first the country, which may be
    // empty, then the options.
    struct Case {
        const char *now;
        QStringList args;
        const char *occasion;
        const char *greeting;
    };
    // The rows stand on both sides of each limit. Easter and Pentecost cover Sunday and Monday,
    // and New Year lasts to the end of 6 January. Christmas depends on the country, the turn of
    // the year does not. "--welcome" replaces the sentence but leaves the occasion as it is. The
    // hours change at 5, 12, 18 and 23, and a name of blanks counts as none.
    const QList<Case> cases = {
        {"2027-03-28T10:00:00", {"DE", "--name", "Anna"}, "easter", "Happy Easter, Anna"},
        {"2027-03-29T10:00:00", {"DE"}, "easter", "Happy Easter"},
        {"2027-03-30T10:00:00", {"DE", "--name", "Anna"}, "none", "Good morning, Anna"},
        {"2027-05-16T10:00:00", {"DE"}, "pentecost", "Happy Pentecost"},
        {"2027-05-17T10:00:00", {"de"}, "pentecost", "Happy Pentecost"},
        {"2027-05-18T10:00:00", {"DE"}, "none", "Good morning"},
        {"2026-12-25T10:00:00", {"JP"}, "none", "Good morning"},
        {"2026-12-25T10:00:00", {"de"}, "christmas", "Merry Christmas"},
        {"2026-12-31T10:00:00", {"JP"}, "newYearsEve", "Happy New Year's Eve"},
        {"2027-01-01T10:00:00", {"JP"}, "newYear", "Happy New Year"},
        {"2027-01-06T23:59:00", {""}, "newYear", "Happy New Year"},
        {"2027-01-07T10:00:00", {"JP"}, "none", "Good morning"},
        {"2026-12-25T10:00:00", {"DE", "--welcome"}, "christmas", "Welcome"},
        {"2026-12-25T10:00:00", {"DE", "--welcome", "--name", "<b>Anna</b>"}, "christmas", "Welcome, Anna"},
        {"2027-07-01T04:59:00", {"DE"}, "none", "Hello"},
        {"2027-07-01T05:00:00", {"DE"}, "none", "Good morning"},
        {"2027-07-01T11:59:00", {"DE"}, "none", "Good morning"},
        {"2027-07-01T12:00:00", {"DE"}, "none", "Good afternoon"},
        {"2027-07-01T17:59:00", {"DE"}, "none", "Good afternoon"},
        {"2027-07-01T18:00:00", {"DE"}, "none", "Good evening"},
        {"2027-07-01T22:59:00", {"DE"}, "none", "Good evening"},
        {"2027-07-01T23:00:00", {"DE", "--name", "  "}, "none", "Hello"},
        // 31 December in Germany is one candidate; New Year's Eve shown last stays.
        {"2026-12-31T10:00:00",
         {"DE", "--last", "newYearsEve", "--random", "4294967295"},
         "newYearsEve",
         "Happy New Year's Eve"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromLatin1(item.now), item.args.join(u' ')).toStdString());
        EnvScope env;
        env.set("TESK_STARTDIALOG_NOW", QString::fromLatin1(item.now));
        const auto result = testsupport::runTool(TESKPROBE_PATH, QStringList{"greeting"} + item.args);
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QStringList lines = QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts);
        // One line for the occasion, one for the greeting and six for the suite's tips make 8.
        // Skipping empty parts drops the piece after the last line break.
        ASSERT_EQ(lines.size(), 8);
        EXPECT_EQ(lines[0], QStringLiteral("occasion ") + QString::fromLatin1(item.occasion));
        EXPECT_EQ(lines[1], QStringLiteral("greeting ") + QString::fromUtf8(item.greeting));
        EXPECT_EQ(lines[2], QStringLiteral("tip suite:0 Drag a file onto this window. The suite opens it in the "
                                           "right program."));
    }
}

TEST(GreetingProbe, UnparsableMomentIsNow)
{
    EnvScope env;
    // This is not the ISO form used in the other test, so the probe has to fall back to the
    // current time.
    env.set("TESK_STARTDIALOG_NOW", "28.03.2027 10:00");
    const QString before = record(QDateTime::currentDateTime(), "JP").greetingText();
    const auto result = testsupport::runTool(TESKPROBE_PATH, {"greeting", "JP"});
    const QString after = record(QDateTime::currentDateTime(), "JP").greetingText();
    ASSERT_EQ(result.exitCode, 0);
    // value(1) gives an empty string if the line is missing, so the check below fails instead of
    // reading past the end.
    const QString line = QString::fromUtf8(result.out).split(u'\n').value(1);
    // The hour may turn between the readings; either side is the current time.
    EXPECT_TRUE(line == QStringLiteral("greeting ") + before || line == QStringLiteral("greeting ") + after)
        << line.toStdString();
}

// Compares the calculated Easter with the date that ncal prints, for 500 years, 1800 to 2299.
// Occasion 4 is Easter and 5 is Pentecost, which falls 49 days later.
TEST(Greeting, EasterAgainstNcal)
{
    for (int year = 1800; year <= 2299; ++year) {
        SCOPED_TRACE(year);
        EnvScope env;
        // The C locale fixes the output as month/day/two-digit year, which the split below relies
        // on; 28 March 2027 is 03/28/27.
        env.set("LC_ALL", "C");
        const auto result = testsupport::runTool(TESK_NCAL, {"-e", QString::number(year)});
        ASSERT_EQ(result.exitCode, 0);
        const QStringList parts = QString::fromLatin1(result.out).trimmed().split(u'/');
        ASSERT_EQ(parts.size(), 3);
        const QDate easter(year, parts[0].toInt(), parts[1].toInt());
        // The two-digit year confirms that the line was split as expected and that the date is
        // valid.
        ASSERT_EQ(easter.year() % 100, parts[2].toInt());
        EXPECT_TRUE(occasionCandidates(easter, "DE").contains(4));
        // The day before each feast must not count, which catches a result that is one day early.
        EXPECT_FALSE(occasionCandidates(easter.addDays(-1), "DE").contains(4));
        EXPECT_TRUE(occasionCandidates(easter.addDays(49), "DE").contains(5));
        EXPECT_FALSE(occasionCandidates(easter.addDays(48), "DE").contains(5));
    }
}

TEST(Greeting, ChoiceAmongCandidates)
{
    // The country is accepted in lower case. An invalid date gives no candidates, and without a
    // country Easter Sunday is none either.
    EXPECT_EQ(occasionCandidates(QDate(2026, 12, 25), "de"), (QList<int>{1}));
    EXPECT_TRUE(occasionCandidates(QDate(), "DE").isEmpty());
    EXPECT_TRUE(occasionCandidates(QDate(2027, 3, 28), "").isEmpty());
    struct Case {
        QList<int> candidates;
        int last;
        quint32 random;
        int expected;
    };
    // The occasion shown last is taken out if others remain, then the random number modulo the
    // count picks one. From {1, 4, 5} with 7, 7 mod 3 = 1 gives 4. From {2, 3} after 2 only 3 is
    // left, whatever the number. No candidates give 0. The largest number would be -1 as a signed
    // int, so it also checks that the index stays unsigned.
    const Case cases[] = {
        {{2, 3}, 2, 0, 3},    {{2, 3}, 2, 0xFFFFFFFFu, 3},
        {{2}, 2, 5, 2},       {{1, 4, 5}, 2, 0xFFFFFFFFu, 1}, // 4294967295 mod 3 = 0
        {{1, 4, 5}, 2, 7, 4}, {{}, 0, 3, 0},
    };
    for (const Case &item : cases)
        EXPECT_EQ(chooseOccasion(item.candidates, item.last, item.random), item.expected);
    // Easter Monday 2028 (17 April), the occasion shown last, is the only candidate: it stays.
    Te_StartGreeting single = record(at(2028, 4, 17), "DE");
    single.lastOccasion = 4;
    single.random = 9;
    EXPECT_EQ(single.occasion(), 4);
}

TEST(Greeting, NamesCountriesAndPlainNames)
{
    // Ids run from 1 to 5 and survive the way to the name and back. Beyond them the name is empty,
    // and an unknown name gives 0, as does one in a different case.
    for (int id = 1; id <= 5; ++id)
        EXPECT_EQ(occasionFromName(occasionName(id)), id);
    EXPECT_EQ(occasionName(6), QString());
    EXPECT_EQ(occasionFromName("ramadan"), 0);
    EXPECT_EQ(occasionFromName("Easter"), 0);
    EXPECT_TRUE(christmasCountry("de"));
    EXPECT_TRUE(christmasCountry("VI"));
    EXPECT_FALSE(christmasCountry("JP"));
    EXPECT_FALSE(christmasCountry(""));
    // Takes a country's English name or its two-letter code, in any case and with blanks around
    // it. An unknown name gives an empty string, which other functions treat as no country.
    EXPECT_EQ(countryCode("  gErMaNy "), QStringLiteral("DE"));
    EXPECT_EQ(countryCode("de"), QStringLiteral("DE"));
    EXPECT_EQ(countryCode("Nowhereland"), QString());

    // Entities are decoded only in a name that also has tags: "Tom &amp; Jerry" alone stays as
    // typed. Tags go first, so "&lt;b&gt;" ends as a visible "<b>" and is not removed as a tag.
    // Runs of blanks shrink to one.
    const struct {
        const char *in;
        const char *out;
    } names[] = {
        {"<b>Anna</b>", "Anna"},
        {"Tom &amp; Jerry", "Tom &amp; Jerry"},
        {"<i>Tom</i> &amp; Jerry", "Tom & Jerry"},
        {"<i>a</i>&lt;b&gt; &quot;c&quot; &#39;d&#39;&nbsp;e", "a<b> \"c\" 'd' e"},
        {"  Anna   Lena ", "Anna Lena"},
        {"<b></b> <i> </i>", ""},
        {"   ", ""},
    };
    for (const auto &item : names)
        EXPECT_EQ(plainName(QString::fromUtf8(item.in)), QString::fromUtf8(item.out)) << item.in;
    // A name that is empty once its tags are gone must not leave a comma after the greeting.
    EXPECT_EQ(record(at(2027, 7, 1, 9), "DE", "<b> </b>").greetingText(), QStringLiteral("Good morning"));
}

TEST(GreetingTips, EntriesAndOrder)
{
    const QDateTime today = at(2027, 6, 10);
    // `keys` is the full expected order, the suite's own tips included, while `texts` leaves those
    // out.
    struct Case {
        const char *name;
        QByteArray tips;
        QString country;
        QString language;
        QStringList keys;
        QStringList texts; // of the catalogue tips, in order
    };
    // Both dates of an event count as inside, and a date that cannot be read sets no limit. An
    // event's key is its position in the array with unusable entries counted, hence "event:3". A
    // sentence's key is its English text if there is one, so "Hallo" has the key "server:Hello".
    // The language es_la uses its own text first and then es. Values of the wrong type are passed
    // over.
    const QList<Case> cases = {
        {"none", "", "DE", "en", kSuiteKeys, {}},
        {"array", R"([{"text":"x"}])", "DE", "en", kSuiteKeys, {}},
        {"bounds today",
         R"({"events":[{"text":"E","from":"2027-06-10","to":"2027-06-10"}]})",
         "DE",
         "en",
         QStringList{"event:0"} + kSuiteKeys,
         {"E"}},
        {"ended yesterday", R"({"events":[{"text":"E","to":"2027-06-09"}]})", "DE", "en", kSuiteKeys, {}},
        {"unparsable dates",
         R"({"events":[{"text":"E","from":"soon","to":12}]})",
         "DE",
         "en",
         QStringList{"event:0"} + kSuiteKeys,
         {"E"}},
        {"plain text any language",
         R"({"sentences":[{"text":" Hi "}]})",
         "DE",
         "fr",
         kSuiteKeys + QStringList{"server:Hi"},
         {"Hi"}},
        {"es_la",
         R"({"sentences":[{"text":{"EN":"Hi","es":"Hola"},"languages":["ES"]}]})",
         "MX",
         "es_la",
         kSuiteKeys + QStringList{"server:Hi"},
         {"Hola"}},
        {"es_la own text",
         R"({"sentences":[{"text":{"en":"Hi","es":"Hola","es_la":"Qué tal"},"languages":["es"]}]})",
         "MX",
         "es_la",
         kSuiteKeys + QStringList{"server:Hi"},
         {"Qué tal"}},
        {"language elsewhere", R"({"sentences":[{"text":"Hi","languages":["de"]}]})", "DE", "en", kSuiteKeys, {}},
        {"country lower case",
         R"({"sentences":[{"text":"Hi","countries":["de"]}]})",
         "DE",
         "en",
         kSuiteKeys + QStringList{"server:Hi"},
         {"Hi"}},
        {"other country", R"({"sentences":[{"text":"Hi","countries":["FR",7]}]})", "DE", "en", kSuiteKeys, {}},
        {"product tsui",
         R"({"sentences":[{"text":"Hi","products":[" tsui "]}]})",
         "DE",
         "en",
         kSuiteKeys + QStringList{"server:Hi"},
         {"Hi"}},
        {"product tpdf", R"({"sentences":[{"text":"Hi","products":["TPDF"]}]})", "DE", "en", kSuiteKeys, {}},
        {"event at 3",
         R"({"events":[{"text":"a","to":"2020-01-01"},5,{"text":{"en":1}},{"text":"d","link":" u "}],
                          "sentences":["s",{"text":{"de":"Hallo","en":"Hello"}}]})",
         "DE",
         "de",
         QStringList{"event:3"} + kSuiteKeys + QStringList{"server:Hello"},
         {"d", "Hallo"}},
        {"wrong types", R"({"events":{"text":"E"},"sentences":"S","festivals":[1]})", "DE", "en", kSuiteKeys, {}},
        {"first entry of the map",
         R"({"sentences":[{"text":{"fr":"Salut","it":"Ciao"}}]})",
         "DE",
         "de",
         kSuiteKeys + QStringList{"server:Salut"},
         {"Salut"}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        const Te_StartGreeting greeting = record(today, item.country, {}, item.tips, item.language);
        const QList<SuiteGreetingTip> tips = suiteGreetingTips(greeting);
        EXPECT_EQ(keysOf(tips), item.keys);
        QStringList texts;
        // The suite's own texts are skipped, as their keys are already checked above.
        for (const SuiteGreetingTip &tip : tips) {
            if (!tip.key.startsWith(QLatin1String("suite:")))
                texts << tip.text;
        }
        EXPECT_EQ(texts, item.texts);
    }
    // The empty entries keep their places, so the usable event has index 3. Its link loses the
    // blanks around it, and an index outside the list gives an empty string.
    const Te_StartGreeting withEvent = record(
        today, "DE", {}, R"({"events":[{"text":"x","to":"2000-01-01"},{},{},{"text":"d","link":" u "}]})");
    EXPECT_EQ(withEvent.eventLink(3), QStringLiteral("u"));
    EXPECT_EQ(withEvent.eventText(9), QString());
    EXPECT_EQ(withEvent.sentenceKey(-1), QString());
    const QList<SuiteGreetingTip> tips = suiteGreetingTips(withEvent);
    EXPECT_EQ(tips.first().link, QStringLiteral("u"));
    // An event at the front is shown first even if it was also shown last, and the random number
    // plays no part.
    EXPECT_EQ(firstTipIndex(tips, "event:3", 5), 0);
}

TEST(GreetingTips, Festivals)
{
    // Single bad dates are dropped from a festival's list. A festival with no valid date left, or
    // whose value is not a list, is dropped altogether.
    const StartTips tips = readStartTips(
        R"({"festivals":{"diwali":["2026-11-08","x",3],"holi":["bad"],"vesak":"2027-05-20"}})");
    EXPECT_EQ(tips.festivals.keys(), QStringList{"diwali"});
    EXPECT_EQ(tips.festivals.value("diwali"), QList<QDate>{QDate(2026, 11, 8)});
}

TEST(GreetingTips, FirstTip)
{
    const QList<SuiteGreetingTip> suite = suiteGreetingTips(record(at(2027, 6, 10), "DE"));
    struct Case {
        QList<SuiteGreetingTip> tips;
        QString last;
        quint32 random;
        int expected;
    };
    // With no event in front, the tip shown last is skipped and the random number modulo the rest
    // picks one. After "suite:0" five remain, so 4 gives the fifth of them, index 5 in the full
    // list. A single tip stays even if shown last, and an empty list gives -1. The prefix "event:"
    // is case-sensitive: "Event:2" is skipped like any other tip.
    const QList<Case> cases = {
        {{}, "", 0, -1},
        {{{"suite:0", "a", ""}}, "suite:0", 9, 0},
        {suite, "suite:0", 0, 1},
        {suite, "suite:0", 4, 5},
        {suite, "suite:3", 0xFFFFFFFFu, 0}, // 4294967295 mod 5 = 0
        {suite, "", 0xFFFFFFFFu, 3},        // mod 6 = 3
        {{{"event:2", "e", ""}, {"suite:0", "a", ""}}, "event:2", 1, 0},
        {{{"Event:2", "e", ""}, {"suite:0", "a", ""}}, "Event:2", 0, 1},
    };
    for (const Case &item : cases)
        EXPECT_EQ(firstTipIndex(item.tips, item.last, item.random), item.expected) << item.last.toStdString();
    EXPECT_EQ(noProgramHint(), QStringLiteral("Choose a program and click “Install”. The Free Edition is free."));
}
