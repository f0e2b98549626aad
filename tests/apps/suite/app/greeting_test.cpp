// The inputs of the start greeting: the occasion shown last and the random value are kept
// for the run, the first name and the country come from the shared settings.
#include "apps/suite/app/suite_app.h"

#include "apps/suite/app/start_greeting.h"

#include "suite_test_support.h"

#include <QSettings>

using namespace suitetest;

// Checks what the start greeting is built from: the occasion shown last, the first name, the
// country, and the helpers that turn names, country texts and the current time into values. The
// tests steer SuiteApp from outside, by environment variables and stored settings, so both have to
// be in place before the greeting is asked for. The first startGreeting call reads the stored
// occasion and may replace it with today's; the second call in the same run reuses what was read
// then. A SuiteApp object therefore stands for one run, and each row makes a new one.
TEST(Greeting, OccasionIsStoredAtTheFirstCallOnly)
{
    struct Case {
        const char *now;
        const char *stored;     // "Greeting/LastOccasion" before the run
        int occasion;           // of both greetings
        const char *afterFirst; // stored after the first call
    };
    // A New Year day replaces the stored name, an ordinary day leaves it alone. On 2027-01-01 with
    // "newYearsEve" stored, the occasion is 3 and "newYear" is stored; on 2027-01-07 the occasion
    // is 0 and the stored "newYear" stays.
    const Case cases[] = {
        {"2026-12-31T10:00:00", "", 2, "newYearsEve"},
        {"2027-01-06T23:59:00", "newYear", 3, "newYear"},
        {"2027-01-01T00:00:00", "newYearsEve", 3, "newYear"},
        {"2027-01-07T10:00:00", "newYear", 0, "newYear"},
        {"2026-07-01T10:00:00", "christmas", 0, "christmas"},
        {"not a date", "easter", 0, "easter"}, // today is no New Year day in this test's runs
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.now);
        const QString folder = scratchFolder();
        EnvScope env;
        env.set("TESK_SUITE_BASE", folder + "/base").set("TESK_STARTDIALOG_NOW", QString::fromLatin1(item.now));
        SuiteApp app(StartRequest{{}, {"automation=1"}, true});
        if (*item.stored)
            app.settings()->setValue("Greeting/LastOccasion", item.stored);
        // An unreadable time makes the greeting fall back to the real clock, so the result of the
        // last row depends on the day of the run. GTEST_SKIP leaves the whole test, which is why
        // that row stands last: the others have been checked by then.
        const QDate today = QDate::currentDate();
        if (QString::fromLatin1(item.now) == QStringLiteral("not a date")
            && ((today.month() == 12 && today.day() == 31) || (today.month() == 1 && today.day() <= 6)))
            GTEST_SKIP() << "today is a New Year day";
        const Te_StartGreeting first = app.startGreeting(false);
        EXPECT_EQ(first.occasion(), item.occasion);
        EXPECT_EQ(app.settings()->value("Greeting/LastOccasion").toString(), QString::fromLatin1(item.afterFirst));
        // Changed between calls, the stored name stays changed; the run keeps its values.
        app.settings()->setValue("Greeting/LastOccasion", "christmas");
        const Te_StartGreeting second = app.startGreeting(true);
        EXPECT_EQ(app.settings()->value("Greeting/LastOccasion").toString(), QStringLiteral("christmas"));
        EXPECT_EQ(second.occasion(), first.occasion());
        EXPECT_EQ(second.lastOccasion, first.lastOccasion);
        // What was stored before the first call counts. In the row of 2027-01-01 both greetings
        // have 2 (newYearsEve), though the settings hold "newYear" after the first call and
        // "christmas" now.
        EXPECT_EQ(second.lastOccasion, occasionFromName(QString::fromLatin1(item.stored)));
        EXPECT_EQ(second.random, 0u);
        EXPECT_TRUE(second.welcome);
        EXPECT_FALSE(first.welcome);
        EXPECT_TRUE(second.firstName.isEmpty());
        EXPECT_EQ(second.productCode, QStringLiteral("TSui"));
    }
}

TEST(Greeting, FirstNameAndCountry)
{
    const QString folder = scratchFolder();
    EnvScope env;
    // On Linux, QSettings made from an organisation and an application name live below
    // XDG_CONFIG_HOME, so the folder is set before the first such object is made.
    env.set("APPDATA", folder + "/appdata").set("XDG_CONFIG_HOME", folder + "/config");
    const QString systemCountry = QLocale::territoryToCode(QLocale::system().territory());
    struct Case {
        const char *firstName;
        bool personal;
        const char *expectedName;
        const char *country;
        QString expectedCountry;
    };
    // Blanks around the name are cut off, and without the personal greeting a stored name is not
    // used. A country may be a code or an English name in either case; "xx" and an empty text give
    // the system's country.
    const QList<Case> cases = {
        {"  Anna  ", true, "Anna", "de", "DE"}, {"Anna", false, "", " germany ", "DE"},
        {"   ", true, "", "GERMANY", "DE"},     {"", true, "", "xx", systemCountry},
        {"Jo", true, "Jo", "", systemCountry},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.firstName);
        QSettings shared(QStringLiteral("Tesk"), QStringLiteral("TeskApp"));
        shared.setValue("Registration/FirstName", item.firstName);
        shared.setValue("Registration/Country", item.country);
        // Writes the values out before the app that reads them is made.
        shared.sync();
        SuiteApp app(StartRequest{});
        app.setPersonalGreeting(item.personal);
        EXPECT_EQ(app.greetingFirstName(), QString::fromLatin1(item.expectedName));
        EXPECT_EQ(app.greetingCountry(), item.expectedCountry);
        EXPECT_EQ(app.startGreeting(false).firstName, QString::fromLatin1(item.expectedName));
    }
    // Automation reads neither.
    env.set("TESK_SUITE_BASE", folder + "/base");
    // The last row has left "Jo" in the shared settings, yet the name is empty here.
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    EXPECT_TRUE(app.greetingFirstName().isEmpty());
    EXPECT_EQ(app.greetingCountry(), systemCountry);
}

TEST(Greeting, NamesAndCodes)
{
    // The position in this list plus one is the id: "christmas" is 1 and "pentecost" is 5. Stored
    // settings hold the names, so both directions have to agree.
    const char *names[] = {"christmas", "newYearsEve", "newYear", "easter", "pentecost"};
    for (int id = 1; id <= 5; ++id) {
        EXPECT_EQ(occasionName(id), QString::fromLatin1(names[id - 1]));
        EXPECT_EQ(occasionFromName(QString::fromLatin1(names[id - 1])), id);
    }
    EXPECT_EQ(occasionName(0), QString());
    EXPECT_EQ(occasionName(6), QString());
    EXPECT_EQ(occasionFromName(QStringLiteral("ramadan")), 0);
    // Names are matched with their case, unlike the country texts below.
    EXPECT_EQ(occasionFromName(QStringLiteral("Christmas")), 0);
    EXPECT_EQ(occasionFromName(QString()), 0);
    EXPECT_EQ(countryCode(QStringLiteral(" Germany ")), QStringLiteral("DE"));
    EXPECT_EQ(countryCode(QStringLiteral("fr")), QStringLiteral("FR"));
    EXPECT_EQ(countryCode(QStringLiteral("Atlantis")), QString());
    EXPECT_EQ(countryCode(QStringLiteral("  ")), QString());
    EnvScope env;
    env.set("TESK_STARTDIALOG_NOW", "2026-12-31T10:00:00");
    EXPECT_EQ(greetingNow(), QDateTime(QDate(2026, 12, 31), QTime(10, 0)));
    env.set("TESK_STARTDIALOG_NOW", "yesterday");
    // The clock is read before and after greetingNow(), so the fallback time is checked without
    // depending on how long the call takes.
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = greetingNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentDateTime());
    // Over one candidate the occasion shown last stays.
    EXPECT_EQ(Te_StartGreeting(QDateTime(QDate(2026, 12, 31), QTime(9, 0)), "en", "DE", {}, false, {}, 2, 7).occasion(),
              2);
}
