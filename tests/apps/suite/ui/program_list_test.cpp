// The program list: one entry per catalogue product with its state, dot, rank, install and
// update details, in display order.
#include "apps/suite/ui/program_list.h"

#include "apps/suite/app/suite_catalog.h"

#include "tests/apps/suite/app/suite_test_support.h"

namespace {

// Catalogue order mixes every kind; dated and undated installed programs are interleaved.
const char *const kCatalog = R"({"version": 1, "products": [
  {"id": "s", "name": "Soon", "order": 1, "state": "soon", "group": "dok"},
  {"id": "u2", "name": "Undated Two", "installer": "u2", "order": 2, "group": "dok"},
  {"id": "a", "name": "Alpha", "installer": "a", "order": 3, "group": "dok",
   "text": {"en": "Alpha text", "de": "Alpha Text"}, "links": {"news": {"en": "https://n.invalid/"},
   "info": {"fr": "https://i.invalid/"}, "manual": {"de": "https://m.invalid/"}}},
  {"id": "c", "name": "Gamma", "installer": "c", "order": 4, "group": "bild", "icon": "https://i.invalid/c.png"},
  {"id": "b", "name": "Beta 2027", "installer": "b", "order": 5, "state": "soon", "group": "dok"},
  {"id": "u1", "name": "Undated One", "installer": "u1", "order": 6, "group": "dok"},
  {"id": "d", "name": "Delta", "installer": "d", "order": 7, "group": "dok"},
  {"id": "e", "name": "Epsilon", "installer": "e", "order": 8, "group": "dok"},
  {"id": "f", "name": "Phi", "installer": "f", "order": 9, "group": "dok"},
  {"id": "g", "name": "Gee", "order": 10, "group": "dok"},
  {"id": "o1", "name": "Web One", "order": 11, "group": "online", "web": "   "},
  {"id": "o2", "name": "Web Two", "order": 12, "group": "online", "web": "https://w.invalid/",
   "license": {"en": "With an account", "de": "Mit Konto"}}
]})";

// A SHA-256 digest has 64 hex digits. Passing 63 spoils only the digest and leaves build, address
// and size as in a good offer, so a refusal can come from nothing else.
SuiteOffer offer(int build, int shaLength = 64)
{
    SuiteOffer o;
    o.build = build;
    o.installerUrl = QStringLiteral("https://dl.invalid/x.zip");
    o.size = 12345;
    o.sha256 = QString(shaLength, u'a');
    return o;
}

SuiteInstalledProgram installed(const QString &id, int build, const QDateTime &date)
{
    SuiteInstalledProgram p;
    p.id = id;
    p.path = QStringLiteral("/opt/") + id;
    p.build = build;
    p.installDate = date;
    return p;
}

} // namespace

// Runs one mixed catalogue through programStatusList and compares the whole result. Installed
// programs lead, dated ones oldest first (b of 2020, a of 2021), then the undated u2 and u1 in
// catalogue order. After them come the installable, the announced and the online products by rank.
TEST(ProgramList, EntriesInDisplayOrder)
{
    const SuiteCatalog catalog = parseCatalog(kCatalog);
    ASSERT_EQ(catalog.products.size(), 12);
    // The product b is marked as soon in the catalogue but is installed here, and being installed
    // wins: it is listed with state 0 and rank 1.
    const SuiteInstalledPrograms table = {
        {"a", installed("a", 9500, QDateTime(QDate(2021, 3, 1), QTime(12, 0)))},
        {"b", installed("b", 9500, QDateTime(QDate(2020, 1, 1), QTime(12, 0)))},
        {"u1", installed("u1", 9400, QDateTime())},
        {"u2", installed("u2", 9400, QDateTime())},
    };
    // Each offer drives one outcome. For a, 9501 is above the installed 9500 and becomes an
    // update; for b, 9500 equals it and does not. The 9600 for u1 would be newer, but its digest
    // is a digit short, so no update shows. The same short digest locks the installation of d,
    // while c has a full one. u2 has no offer and falls back to Idle.
    const QHash<QString, QPair<SuiteOffer, SuiteUpdates::State>> offers = {
        {"a", {offer(9501), SuiteUpdates::Answered}},      {"b", {offer(9500), SuiteUpdates::Answered}},
        {"u1", {offer(9600, 63), SuiteUpdates::Answered}}, {"c", {offer(9426), SuiteUpdates::Answered}},
        {"d", {offer(9426, 63), SuiteUpdates::Answered}},  {"e", {SuiteOffer(), SuiteUpdates::Failed}},
        {"f", {SuiteOffer(), SuiteUpdates::Running}},
    };
    QStringList asked;
    SuiteProgramListRequest request;
    request.catalog = &catalog;
    request.installed = &table;
    request.language = QStringLiteral("de");
    // The callback answers in two ways, the offer as return value and the query's state through
    // the pointer, and notes each installer it is asked for.
    request.offerCallback = [&](const SuiteProduct &product, SuiteUpdates::State *state) {
        asked << product.installer;
        const auto item = offers.value(product.installer, {SuiteOffer(), SuiteUpdates::Idle});
        *state = item.second;
        return item.first;
    };
    const QList<SuiteProgramEntry> list = programStatusList(request);
    // Queries run in catalogue order, not display order, and once per product that names an
    // installer. The products s, g, o1 and o2 name none and are not asked about.
    EXPECT_EQ(asked, (QStringList{"u2", "a", "c", "b", "u1", "d", "e", "f"}));

    struct Expected {
        const char *id;
        const char *name;
        int state;
        int dot;
        int rank;
        const char *status;
        bool locked;
        const char *hint;
        qint64 size;
        int installedBuild;
        int updateBuild;
    };
    const QString asking = QStringLiteral("Asking the TESK server …");
    // Names gain the year 2027 unless they already carry it, as b does, or belong to the online
    // group. A size appears only for c, whose installation is open. The web address of o1 is only
    // blanks, so it counts as coming soon but keeps the online rank 5; o2 has a real one and shows
    // its German licence text as status.
    const Expected expected[] = {
        {"b", "Beta 2027", 0, 0, 1, "", false, "", 0, 9500, 0},
        {"a", "Alpha 2027", 0, 0, 1, "", false, "", 0, 9500, 9501},
        {"u2", "Undated Two 2027", 0, 0, 1, "", false, "", 0, 9400, 0},
        {"u1", "Undated One 2027", 0, 0, 1, "", false, "", 0, 9400, 0},
        {"c", "Gamma 2027", 1, 3, 3, "", false, "", 12345, 0, 0},
        {"d", "Delta 2027", 1, 3, 3, "", true, "Not yet available for this system.", 0, 0, 0},
        {"e", "Epsilon 2027", 1, 3, 3, "", true, "No connection to the TESK server.", 0, 0, 0},
        {"f", "Phi 2027", 1, 3, 3, "", true, "Asking the TESK server …", 0, 0, 0},
        {"g", "Gee 2027", 1, 3, 3, "", true, "Not yet available for this system.", 0, 0, 0},
        {"s", "Soon 2027", 2, 4, 4, "Coming soon", false, "", 0, 0, 0},
        {"o1", "Web One", 2, 4, 5, "Coming soon", false, "", 0, 0, 0},
        {"o2", "Web Two", 3, 4, 5, "Mit Konto", false, "", 0, 0, 0},
    };
    // The loop indexes both lists with the same i, so a different length has to end the test here.
    ASSERT_EQ(list.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const SuiteProgramEntry &e = list[i];
        const Expected &x = expected[i];
        SCOPED_TRACE(x.id);
        EXPECT_EQ(e.id, QString::fromLatin1(x.id));
        EXPECT_EQ(e.name, QString::fromLatin1(x.name));
        EXPECT_EQ(e.state, x.state);
        EXPECT_EQ(e.dot, x.dot);
        EXPECT_EQ(e.rank, x.rank);
        EXPECT_EQ(e.statusLine, QString::fromUtf8(x.status));
        EXPECT_EQ(e.installLocked, x.locked);
        EXPECT_EQ(e.installHint, QString::fromUtf8(x.hint));
        EXPECT_EQ(e.installSize, x.size);
        EXPECT_EQ(e.installedBuild, x.installedBuild);
        EXPECT_EQ(e.updateBuild, x.updateBuild);
        EXPECT_EQ(e.progressPercent, -1);
        // Only an unreached server is asked again from the tile.
        EXPECT_EQ(e.retry, QString::fromUtf8(x.hint) == QLatin1String("No connection to the TESK server."));
    }
    // The language is German: the description uses the German text, and a link given only in
    // English still counts, but one given only in French does not.
    const SuiteProgramEntry &alpha = list[1];
    EXPECT_EQ(alpha.description, QStringLiteral("Alpha Text"));
    EXPECT_TRUE(alpha.hasNews);  // English only
    EXPECT_FALSE(alpha.hasInfo); // French only
    EXPECT_TRUE(alpha.hasManual);
    EXPECT_EQ(alpha.installDate, QDateTime(QDate(2021, 3, 1), QTime(12, 0)));
    EXPECT_EQ(list[4].iconUrl, QStringLiteral("https://i.invalid/c.png"));
    EXPECT_EQ(list[4].group, QStringLiteral("bild"));

    // Without offers and without installed programs every installable program is locked.
    request.installed = nullptr;
    // With no callback there is no answer yet, so the hint is the one for a running query. Only g
    // differs: it has no installer, so there is nothing to ask for.
    request.offerCallback = nullptr;
    for (const SuiteProgramEntry &e : programStatusList(request)) {
        if (e.rank != 3)
            continue;
        EXPECT_TRUE(e.installLocked);
        EXPECT_EQ(e.installHint,
                  e.id == QLatin1String("g") ? QStringLiteral("Not yet available for this system.") : asking)
            << e.id.toStdString();
    }
    const SuiteCatalog empty;
    // An empty catalogue gives an empty list, not an error.
    request.catalog = &empty;
    EXPECT_TRUE(programStatusList(request).isEmpty());
}

TEST(ProgramList, NewEntryAndOrder)
{
    // A default entry stands for a program that is not installed; a progress of -1 means that none
    // is running, since 0 would be a real percentage.
    const SuiteProgramEntry fresh;
    EXPECT_EQ(fresh.state, 1);
    EXPECT_EQ(fresh.dot, 3);
    EXPECT_EQ(fresh.rank, 3);
    EXPECT_EQ(fresh.progressPercent, -1);
    EXPECT_FALSE(fresh.installDate.isValid());
    SuiteProgramEntry early, late, undated, soon;
    early.rank = late.rank = undated.rank = 1;
    early.installDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
    late.installDate = QDateTime(QDate(2021, 1, 1), QTime(0, 0));
    soon.rank = 4;
    EXPECT_TRUE(programOrderLess(early, late));
    EXPECT_FALSE(programOrderLess(late, early));
    // Within a rank a missing date decides nothing: the comparison is false both ways round. The
    // rank is still compared, so undated with 1 comes before soon with 4.
    EXPECT_FALSE(programOrderLess(undated, early));
    EXPECT_FALSE(programOrderLess(early, undated));
    EXPECT_TRUE(programOrderLess(undated, soon));
    EXPECT_EQ(programStateWord(SuiteProgramState::NotInstalled), QStringLiteral("notInstalled"));
    EXPECT_EQ(programStateWord(SuiteProgramState::Online), QStringLiteral("online"));
}
