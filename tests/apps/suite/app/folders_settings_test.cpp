// The suite's folders (base, preferences and data folder, adoption of older data, the
// automation seed, suite.json) and its settings (stores, adoption, keys, UI language).
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_folders.h"
#include "apps/suite/app/suite_settings.h"
#include "platform/process/process_services.h"

#include "suite_test_support.h"

#include <QApplication>
#include <QDirIterator>
#include <QSettings>

using namespace suitetest;

namespace {

// Lists files only, hidden ones included, so an empty folder does not show and a missing one gives
// the same empty list. Links to folders are not entered. The iterator promises no order, hence the
// sort before lists are compared.
QStringList treeOf(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Puts the automation switch first and the extra switches behind it.
StartRequest automationRequest(const QStringList &switches = {})
{
    return StartRequest{{}, QStringList{"automation=1"} + switches, true};
}

} // namespace

// Each round arranges an old root, records its files, asks for the versioned folder and compares
// both sides: what was copied into v12, and that the old files are still in place.
TEST(SuiteFolders, AdoptionOfOlderData)
{
    struct Case {
        const char *what;
        std::function<void(const QString &root)> arrange;
        QStringList adopted; // files of the versioned folder afterwards; empty: it is missing
    };
    // A file directly in the root is what starts an adoption: the row with folders only gets no
    // v12 at all. Lock files, other version folders and linked folders stay behind, while hidden
    // files and ordinary subfolders come along.
    const QList<Case> cases = {
        {"catalog, an older version folder and a lock",
         [](const QString &root) {
             writeFile(root + "/catalog.json", "{}");
             writeFile(root + "/v11/catalog.json", "old");
             writeFile(root + "/data.lock", "");
         },
         {"catalog.json"}},
        {"thumbs with a lock and a picture",
         [](const QString &root) {
             writeFile(root + "/recent.json", "[]");
             writeFile(root + "/thumbs/x.lock", "");
             writeFile(root + "/thumbs/a.png", "png");
             writeFile(root + "/.hidden", "h");
         },
         {".hidden", "recent.json", "thumbs/a.png"}},
        {"folders only", [](const QString &root) { writeFile(root + "/thumbs/a.png", "png"); }, {}},
        {"a symbolic link to a folder",
         [](const QString &root) {
             writeFile(root + "/suite.json", "{}");
             writeFile(root + "/../outside/secret.txt", "s");
             QFile::link(root + "/../outside", root + "/linked");
         },
         {"suite.json"}},
        {"a stale staging folder of this process",
         [](const QString &root) {
             writeFile(root + "/catalog.json", "{}");
             writeFile(root + QStringLiteral("/v12.adopt-%1/junk").arg(QCoreApplication::applicationPid()), "j");
         },
         {"catalog.json"}},
    };
    int index = 0;
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        // A base of its own for each row, because an existing v12 would stop the next adoption.
        const QString base = scratchFolder(QString::number(index++));
        const QString root = base + QStringLiteral("/Suite");
        QDir().mkpath(root);
        item.arrange(root);
        // Must be taken before versionedDataDir runs, as that call changes the root.
        const QStringList before = treeOf(root);
        const QString target = versionedDataDir(base, 12);
        EXPECT_EQ(target, root + QStringLiteral("/v12"));
        EXPECT_EQ(treeOf(target), item.adopted);
        // Needed beside the list comparison, since treeOf cannot tell an empty folder from a
        // missing one.
        EXPECT_EQ(QFileInfo::exists(target), !item.adopted.isEmpty());
        // Old files stay, no staging folder is left.
        QStringList after = treeOf(root);
        // Only paths below v12/ are dropped. A leftover such as v12.adopt-7/junk does not start
        // that way and would still fail the comparison.
        after.removeIf([](const QString &path) { return path.startsWith(QStringLiteral("v12/")); });
        QStringList expectedBefore = before;
        // The stale staging folder is the one old thing that has to disappear, so its files are
        // not expected afterwards.
        expectedBefore.removeIf([](const QString &path) { return path.contains(QStringLiteral(".adopt-")); });
        EXPECT_EQ(after, expectedBefore);
        // Looks at folder entries, because an empty staging folder would not show in treeOf.
        EXPECT_TRUE(QDir(root).entryList({"*.adopt-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    // Once the target exists nothing is adopted again.
    const QString base = scratchFolder(QStringLiteral("again"));
    // The root holds a file that would be adopted, so the empty result below comes from the
    // existing v12 and not from a lack of data.
    writeFile(base + "/Suite/catalog.json", "{}");
    QDir().mkpath(base + "/Suite/v12");
    // Version 0 stands for 12 here, so the call meets the folder made above.
    EXPECT_TRUE(treeOf(versionedDataDir(base, 0)).isEmpty());
    EXPECT_EQ(versionTag(0), QStringLiteral("v12"));
    EXPECT_EQ(versionTag(13), QStringLiteral("v13"));
    // An empty base gives an empty path, not one that starts at the file system's root.
    EXPECT_EQ(versionedDataDir(QString(), 12), QString());
}

TEST(SuiteFolders, CopyFailsOnExistingDestination)
{
    const QString folder = scratchFolder();
    writeFile(folder + "/src/a.txt", "a");
    writeFile(folder + "/dst/a.txt", "b");
    // One file already present makes the whole copy report failure, and its content "b" is kept.
    EXPECT_FALSE(copyFolderTree(folder + "/src", folder + "/dst", false));
    EXPECT_EQ(readFile(folder + "/dst/a.txt"), "b");
}

// Runs through the sources of the base folder one after another. The environment changes add up
// from block to block, and each application is gone before the next change, so the order of the
// blocks matters.
TEST(SuiteFolders, BaseAndPreferencesFolders)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.unset("APPDATA").set("HOME", folder + "/home").set("XDG_CONFIG_HOME", folder + "/config");
    {
        // The switch carries the path as hex digits. In a normal run it moves the preferences
        // folder only; the base still comes from HOME.
        SuiteApp app(StartRequest{{}, {"preferences-path=433A5C44617461"}, false});
        EXPECT_EQ(app.basePath(), folder + "/home/Tesk");
        EXPECT_EQ(app.preferencesPath(), QStringLiteral("C:/Data"));
        EXPECT_EQ(app.dataDir(), folder + "/home/Tesk/Suite/v12");
        EXPECT_TRUE(QFileInfo(app.dataDir()).isDir());
    }
    // APPDATA goes before HOME, and its trailing slash does not end up doubled in the result.
    env.set("APPDATA", folder + "/appdata/");
    {
        SuiteApp app(StartRequest{});
        EXPECT_EQ(app.basePath(), folder + "/appdata/Tesk");
        EXPECT_EQ(app.preferencesPath(), app.basePath());
    }
    env.unset("TESK_SUITE_BASE");
    {
        // In automation the same switch sets the base as well. Nothing is appended to it, and the
        // data folder has no version part, unlike in a normal run.
        SuiteApp app(
            automationRequest({"preferences-path=" + QString::fromLatin1((folder + "/prefs").toUtf8().toHex())}));
        EXPECT_EQ(app.basePath(), folder + "/prefs");
        EXPECT_EQ(app.dataDir(), folder + "/prefs/Suite");
    }
    {
        SuiteApp app(automationRequest());
        // With neither variable nor switch the base lies in the user's temp folder and carries the
        // process id, so that runs side by side do not share data. It lies at a path of its own,
        // so the test removes it itself.
        const QString expected = teskplatform::userTempPath()
                                 + QStringLiteral("/TeskSuite-automation-%1").arg(QCoreApplication::applicationPid());
        EXPECT_EQ(app.basePath(), expected);
        EXPECT_TRUE(QFileInfo(expected + "/Suite/suite.json").isFile());
        QDir(expected).removeRecursively();
    }
    // The path is cleaned as text: /base/./x/.. becomes /base although x is never created.
    env.set("TESK_SUITE_BASE", folder + "/base/./x/..");
    // This file would be adopted in a normal run, which gives the check for a missing v12 its
    // meaning.
    writeFile(folder + "/base/Suite/recent.json", "[]");
    {
        SuiteApp app(automationRequest());
        EXPECT_EQ(app.basePath(), folder + "/base");
        EXPECT_EQ(app.dataDir(), folder + "/base/Suite");
        EXPECT_FALSE(QFileInfo::exists(folder + "/base/Suite/v12")); // no adoption in automation
        const QJsonObject suiteJson = QJsonDocument::fromJson(readFile(folder + "/base/Suite/suite.json")).object();
        EXPECT_EQ(suiteJson.value("version").toString(), QStringLiteral("12.0.0.9426"));
        EXPECT_EQ(suiteJson.value("path").toString(), QCoreApplication::applicationFilePath());
        EXPECT_EQ(suiteJson.size(), 2);
        // Four spaces before the key show that the file is written in indented form.
        EXPECT_TRUE(readFile(folder + "/base/Suite/suite.json").contains("\n    \"path\""));
    }
}

TEST(SuiteFolders, SeedIsCopiedWithoutOverwriting)
{
    const QString folder = scratchFolder();
    writeFile(folder + "/seed/Suite/recent.json", "seeded");
    writeFile(folder + "/seed/Suite/thumbs/a.png", "png");
    writeFile(folder + "/seed/Suite/catalog.json", "seeded catalog");
    writeFile(folder + "/seed/.hidden", "h");
    // A copy would normally take over the read-only state, and the application could then not
    // change its own file. The check on WriteOwner below covers this.
    QFile::setPermissions(folder + "/seed/Suite/thumbs/a.png", QFileDevice::ReadOwner);
    writeFile(folder + "/base/Suite/catalog.json", "mine");
    EnvScope env;
    // The spaces around the path test that the variable is trimmed.
    env.set("TESK_SUITE_BASE", folder + "/base").set("TESK_SUITE_SEED", " " + folder + "/seed ");
    SuiteApp app(automationRequest());
    EXPECT_EQ(readFile(folder + "/base/Suite/recent.json"), "seeded");
    // A file already in the base wins over the seed's, and the rest of the seed is still copied:
    // one conflict does not stop the others.
    EXPECT_EQ(readFile(folder + "/base/Suite/catalog.json"), "mine");
    EXPECT_TRUE(QFileInfo(folder + "/base/Suite/thumbs/a.png").permissions() & QFileDevice::WriteOwner);
    // A hidden file at the top of the seed is left out, whereas the adoption of older data takes
    // hidden files along.
    EXPECT_FALSE(QFile::exists(folder + "/base/.hidden"));
}

TEST(SuiteSettings, OlderSettingsAreAdoptedOnce)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("XDG_CONFIG_HOME", folder + "/config").set("APPDATA", folder + "/appdata").unset("TESK_LANGUAGE");
    {
        // The braces matter: the settings object writes its values out when it is destroyed,
        // before the application below looks for them.
        QSettings older(QStringLiteral("Tesk"), QStringLiteral("TeskSuite"));
        older.setValue("AfterStart", "close");
        older.setValue("Drop/NoAsk", QStringList{"pdf"});
    }
    {
        SuiteApp app(StartRequest{});
        // "close" in the older store reads as 2, so the value has come across.
        EXPECT_EQ(app.afterStart(), 2);
        EXPECT_EQ(app.noAskTypes(), QStringList{"pdf"});
        EXPECT_EQ(app.settings()->applicationName(), QStringLiteral("TeskSuite v12"));
    }
    {
        // Changes the older store after the adoption, once with a new value for a known key and
        // once with a key it did not have before.
        QSettings older(QStringLiteral("Tesk"), QStringLiteral("TeskSuite"));
        older.setValue("AfterStart", "minimize");
        older.setValue("PersonalGreeting", false);
    }
    SuiteApp app(StartRequest{});
    // Still 2, where a second adoption would give 1 for "minimize". The greeting stays on for the
    // same reason: a key added later does not come over either.
    EXPECT_EQ(app.afterStart(), 2);
    EXPECT_TRUE(app.personalGreeting());
    QSettings older(QStringLiteral("Tesk"), QStringLiteral("TeskSuite"));
    // The older store belongs to the older program and keeps its own value.
    EXPECT_EQ(older.value("AfterStart").toString(), QStringLiteral("minimize"));
}

TEST(SuiteSettings, KeysReadersAndWriters)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("TESK_SUITE_BASE", folder + "/base");
    SuiteApp app(automationRequest());
    QSettings *settings = app.settings();
    EXPECT_EQ(settings->fileName(), folder + "/base/Suite/TeskSuite.ini");
    struct Case {
        const char *stored;
        int read;
    };
    // The match is exact in case, so "Minimize" falls back to 0 just like a word that has no
    // meaning here.
    for (const Case &item : {Case{"minimize", 1}, Case{"close", 2}, Case{"Minimize", 0}, Case{"open", 0}}) {
        settings->setValue("AfterStart", item.stored);
        EXPECT_EQ(app.afterStart(), item.read) << item.stored;
    }
    settings->remove("AfterStart");
    EXPECT_EQ(app.afterStart(), 0);
    // A number out of range is stored as "open": 7 gives the same text as 0. Only the first entry
    // names the pair type, and the others take it from there.
    for (const auto &[value, written] : {std::pair{0, "open"}, {1, "minimize"}, {2, "close"}, {7, "open"}}) {
        app.setAfterStart(value);
        EXPECT_EQ(settings->value("AfterStart").toString(), QString::fromLatin1(written));
    }
    // On unless switched off; nothing has been stored for it at this point.
    EXPECT_TRUE(app.returnAfterQuit());
    app.setReturnAfterQuit(false);
    EXPECT_FALSE(app.returnAfterQuit());
    app.setNoAskTypes({"pdf", "svg"});
    EXPECT_EQ(app.noAskTypes(), (QStringList{"pdf", "svg"}));
    // An empty list removes the key instead of storing an empty value, and reading the absent key
    // gives an empty list again.
    app.setNoAskTypes({});
    EXPECT_FALSE(settings->contains("Drop/NoAsk"));
    EXPECT_TRUE(app.noAskTypes().isEmpty());
    app.setLastTip("tip-3");
    EXPECT_EQ(app.lastTip(), QStringLiteral("tip-3"));
    EXPECT_EQ(app.languages().size(), 18);
    // The position is part of the check, so a new language placed before this one needs a change
    // here.
    EXPECT_EQ(app.languages().at(4), (QPair<QString, QString>{"es_la", "Español (América)"}));
}

// Where setLanguage writes: the suite settings in automation or with TESK_LANGUAGE set,
// otherwise the shared settings of the maker's programs.
TEST(SuiteSettings, WhereTheLanguageIsStored)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("XDG_CONFIG_HOME", folder + "/config")
        .set("APPDATA", folder + "/appdata")
        .set("TESK_SUITE_BASE", folder + "/base");
    // In each row exactly one of the two stores receives "it" and the other stays empty. An empty
    // envLanguage stands for no language given.
    struct Case {
        const char *what;
        bool automation;
        const char *envLanguage;
        const char *suiteValue;
        const char *sharedValue;
    };
    const Case cases[] = {
        {"automation", true, "", "it", ""},
        {"normal", false, "", "", "it"},
        {"normal with TESK_LANGUAGE", false, "fr", "it", ""},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        // Settings objects share a cache in the process: empty the stores, not their files.
        QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskApp")).clear();
        QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskSuite v12")).clear();
        QSettings(folder + "/base/Suite/TeskSuite.ini", QSettings::IniFormat).clear();
        // Set in every round, even to an empty text, so that "fr" or a value from outside cannot
        // reach another row. The normal row shows that an empty value counts as not set.
        env.set("TESK_LANGUAGE", QString::fromLatin1(item.envLanguage));
        SuiteApp app(item.automation ? automationRequest() : StartRequest{});
        int changes = 0;
        QObject::connect(&app, &SuiteApp::languageChanged, [&changes] { ++changes; });
        // Tests the first character, so it is true only for the row that has a language in the
        // variable. There the variable decides the start language.
        if (*item.envLanguage) {
            EXPECT_EQ(app.language(), QString::fromLatin1(item.envLanguage));
        }
        // Three calls and one signal: the repeated code and the empty one change nothing.
        app.setLanguage(QStringLiteral("it"));
        app.setLanguage(QStringLiteral("it"));
        app.setLanguage(QString());
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(app.language(), QStringLiteral("it"));
        app.settings()->sync();
        // Both stores are read, since a value written to the right place could also have been
        // written to the wrong one.
        EXPECT_EQ(app.settings()->value("Language").toString(), QString::fromLatin1(item.suiteValue));
        EXPECT_EQ(QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskApp")).value("Language").toString(),
                  QString::fromLatin1(item.sharedValue));
    }
    // The start language: TESK_LANGUAGE, else the store of the mode, else the system's.
    env.unset("TESK_LANGUAGE");
    // The last row left "it" in the suite's own store. A normal start must still give "nl", which
    // shows that it reads the shared store.
    QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskApp")).setValue("Language", "nl");
    EXPECT_EQ(SuiteApp(StartRequest{}).language(), QStringLiteral("nl"));
    // The shared store still says "nl", but an automation run does not look there and goes on to
    // the system's language.
    QSettings(folder + "/base/Suite/TeskSuite.ini", QSettings::IniFormat).clear();
    EXPECT_EQ(SuiteApp(automationRequest()).language(), systemLanguage());
}

TEST(SuiteSettings, SystemLanguageByLocale)
{
    struct Case {
        QLocale::Language language;
        const char *code;
    };
    // The codes are the suite's own and often differ from the locale's: Czech is cz, Japanese jp,
    // Swedish se, Ukrainian ua. Portuguese and Finnish have no code here and fall back to English.
    const Case cases[] = {
        {QLocale::Chinese, "cn"},  {QLocale::Czech, "cz"},           {QLocale::Danish, "dk"},
        {QLocale::Dutch, "nl"},    {QLocale::English, "en"},         {QLocale::French, "fr"},
        {QLocale::German, "de"},   {QLocale::Hungarian, "hu"},       {QLocale::Italian, "it"},
        {QLocale::Japanese, "jp"}, {QLocale::NorwegianBokmal, "no"}, {QLocale::Polish, "pl"},
        {QLocale::Russian, "ru"},  {QLocale::Spanish, "es"},         {QLocale::Swedish, "se"},
        {QLocale::Turkish, "tr"},  {QLocale::Ukrainian, "ua"},       {QLocale::Portuguese, "en"},
        {QLocale::Finnish, "en"},
    };
    for (const Case &item : cases)
        EXPECT_EQ(systemLanguage(QLocale(item.language)), QString::fromLatin1(item.code)) << item.code;
    // The region does not count for Spanish: Mexico gives es, although the language list also
    // offers es_la.
    EXPECT_EQ(systemLanguage(QLocale(QLocale::Spanish, QLocale::Mexico)), QStringLiteral("es"));
}
