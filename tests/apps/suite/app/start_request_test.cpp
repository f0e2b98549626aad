// Start arguments, the start request, the hand-over message and the single-instance
// identifier.
#include "apps/suite/app/start_request.h"

#include "suite_test_support.h"

#include <QCoreApplication>

using namespace suitetest;

// Checks, mostly with tables, how start arguments are split into files and switches, which
// switches count as technical, and how a request travels to a running instance.
// parseStartArguments makes a StartRequest, instanceMessage turns it into JSON and
// parseInstanceMessage reads it back, without the automation flag. The single-instance identifier
// takes another way: it follows from entryAutomationFlag and two environment variables, which
// EnvScope sets for the test.
TEST(StartRequest, ArgumentsBecomeFilesAndSwitches)
{
    const QString folder = scratchFolder();
    // The argument a=b.pdf has the form of a switch named "a"; because a file of that name exists
    // in the folder, it has to be taken as a file.
    writeFile(folder + QStringLiteral("/a=b.pdf"), "x");
    // The two keys sit on both sides of the length limit: a name of 32 characters still makes a
    // switch, one of 33 turns the argument into a file name.
    const QString key32 = QStringLiteral("k").repeated(32);
    const QString key33 = QStringLiteral("k").repeated(33);
    struct Case {
        QStringList arguments;
        QStringList files; // relative to the folder
        QStringList switches;
        bool automation;
    };
    // The last automation switch decides: 1 then 0 gives false, 0 then 2 gives true, and "yes" is
    // no integer and gives false. A switch name starts with a letter, so 1x=2 and =x become files,
    // while -help and the empty argument are dropped. Paths are cleaned but duplicates stay:
    // sub/../c.pdf and c.pdf give the same file twice.
    const QList<Case> cases = {
        {{"automation=1"}, {}, {"automation=1"}, true},
        {{"automation=0"}, {}, {"automation=0"}, false},
        {{"automation="}, {}, {"automation="}, false},
        {{"automation=yes"}, {}, {"automation=yes"}, false},
        {{"automation=1", "automation=0"}, {}, {"automation=1", "automation=0"}, false},
        {{"automation=0", "automation=2"}, {}, {"automation=0", "automation=2"}, true},
        {{"preferences-path=433A5C54", "x.pdf"}, {"x.pdf"}, {"preferences-path=433A5C54"}, false},
        {{"Multiinstance=1"}, {}, {"Multiinstance=1"}, false},
        {{"1x=2"}, {"1x=2"}, {}, false},
        {{key32 + "=1"}, {}, {key32 + "=1"}, false},
        {{key33 + "=1"}, {key33 + "=1"}, {}, false},
        {{"-help", "=x", ""}, {"=x"}, {}, false},
        {{"a=b.pdf"}, {"a=b.pdf"}, {}, false},
        {{"sub/../c.pdf", "c.pdf"}, {"c.pdf", "c.pdf"}, {}, false},
        {{"/abs/d.pdf"}, {"/abs/d.pdf"}, {}, false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.arguments.join(u' ').toStdString());
        const StartRequest request = parseStartArguments(item.arguments, folder);
        QStringList files;
        for (const QString &file : item.files)
            files << (file.startsWith(u'/') ? file : folder + u'/' + file);
        EXPECT_EQ(request.files, files);
        EXPECT_EQ(request.switches, item.switches);
        EXPECT_EQ(request.automation, item.automation);
    }
}

TEST(StartRequest, TechnicalSwitchesAndValues)
{
    struct Case {
        QStringList files;
        QStringList switches;
        bool technical;
    };
    // Without files the answer is false, even when no other switch is present. Names are compared
    // with their case, so Multiinstance=1 is not technical, and one other switch such as startmode
    // is enough to turn the result.
    const QList<Case> cases = {
        {{"/a.pdf"}, {}, true},
        {{}, {"automation=1"}, false},
        {{}, {}, false},
        {{"/a.pdf"}, {"automation=1", "multiinstance=1", "preferences-path=41"}, true},
        {{"/a.pdf"}, {"Multiinstance=1"}, false},
        {{"/a.pdf"}, {"automation=1", "startmode=new"}, false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.switches.join(u' ').toStdString());
        // The extra parentheses keep the commas between the braces from being read as separators
        // of macro arguments.
        EXPECT_EQ((StartRequest{item.files, item.switches, false}.onlyTechnicalSwitches()), item.technical);
    }
    const StartRequest request{{}, {"preferences-pathX=1", "preferences-path=41", "preferences-path=42"}, false};
    // The whole name has to match, so preferences-pathX is passed over. Of the two real matches
    // the first wins, unlike automation, where the last one counts.
    EXPECT_EQ(request.switchValue(QStringLiteral("preferences-path")), QStringLiteral("41"));
    EXPECT_EQ(request.switchValue(QStringLiteral("missing")), QString());
    EXPECT_EQ(hexDecodedSwitch(QStringLiteral("433A5C54")), QStringLiteral("C:\\T"));
    // Characters that are no hex digits are skipped, so this text shrinks to the same digits as
    // the one above.
    EXPECT_EQ(hexDecodedSwitch(QStringLiteral("43 3a-5C zz 54")), QStringLiteral("C:\\T"));
    // The two bytes C3 A4 form one character, which shows that the decoded bytes are read as
    // UTF-8.
    EXPECT_EQ(hexDecodedSwitch(QStringLiteral("C3A4")), QStringLiteral("ä"));
}

// The entry counts any value but "0" as automation, the request only a non-zero integer.
TEST(StartRequest, EntryAutomationAndInstanceIdentifier)
{
    EnvScope env;
    // Both variables influence the identifier, so values from the surrounding environment have to
    // go before the table runs.
    env.unset("TESK_BRIDGE").unset("TESK_TEST_SINGLE_INSTANCE");
    const QString pid = QString::number(QCoreApplication::applicationPid());
    struct Case {
        QStringList arguments;
        bool entry;
        QString id;
        bool requestAutomation;
    };
    // "yes" separates the two readings: the entry gives the process an identifier of its own, but
    // the request stays out of automation. In both the last value wins, and the capital letter in
    // Automation=1 makes it a different switch.
    const QList<Case> cases = {
        {{"automation=yes"}, true, "Tesk-Suite-v12-automation-" + pid, false},
        {{"automation=1"}, true, "Tesk-Suite-v12-automation-" + pid, true},
        {{"automation=0"}, false, "Tesk-Suite-v12", false},
        {{"automation=1", "automation=0"}, false, "Tesk-Suite-v12", false},
        {{"Automation=1", "a.pdf"}, false, "Tesk-Suite-v12", false},
        {{}, false, "Tesk-Suite-v12", false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.arguments.join(u' ').toStdString());
        const bool entry = entryAutomationFlag(item.arguments);
        EXPECT_EQ(entry, item.entry);
        EXPECT_EQ(singleInstanceId(entry), item.id);
        EXPECT_EQ(parseStartArguments(item.arguments, QDir::tempPath()).automation, item.requestAutomation);
    }
    // The test name is trimmed from " t " to "t" and replaces the process number. It needs a
    // bridge value other than 0 and an automation entry; without the latter the plain identifier
    // remains.
    env.set("TESK_BRIDGE", "1").set("TESK_TEST_SINGLE_INSTANCE", " t ");
    EXPECT_EQ(singleInstanceId(true), QStringLiteral("Tesk-Suite-v12-test-t"));
    EXPECT_EQ(singleInstanceId(false), QStringLiteral("Tesk-Suite-v12"));
    env.set("TESK_BRIDGE", "0");
    EXPECT_EQ(singleInstanceId(true), "Tesk-Suite-v12-automation-" + pid);
    // A name of spaces is empty after trimming and counts as not set, so the process number is
    // used again.
    env.set("TESK_BRIDGE", "1").set("TESK_TEST_SINGLE_INSTANCE", "  ");
    EXPECT_EQ(singleInstanceId(true), "Tesk-Suite-v12-automation-" + pid);
}

TEST(StartRequest, InstanceMessage)
{
    const StartRequest request{{"/d/a b.pdf", "/d/ä.pdf"}, {"multiinstance=1"}, true};
    const QString message = instanceMessage(request);
    // The text is compact JSON with unescaped umlauts. It carries files and switches but not the
    // automation flag, so the request read back has false although this one was built with true.
    EXPECT_EQ(message, QStringLiteral(R"({"files":["/d/a b.pdf","/d/ä.pdf"],"switches":["multiinstance=1"]})"));
    const StartRequest back = parseInstanceMessage(message);
    EXPECT_EQ(back.files, request.files);
    EXPECT_EQ(back.switches, request.switches);
    EXPECT_FALSE(back.automation);

    struct Case {
        const char *message;
        QStringList files;
        QStringList switches;
    };
    // Bad input gives an empty request instead of an error. Inside the arrays, empty strings and
    // values of other types are skipped, so five elements leave only /x.pdf; a string or an object
    // in place of an array counts as no list.
    const QList<Case> cases = {
        {R"(["/a.pdf"])", {}, {}},
        {"", {}, {}},
        {"{", {}, {}},
        {R"({"files": ["", 5, null, "/x.pdf", ""], "switches": ["", "k=v"]})", {"/x.pdf"}, {"k=v"}},
        {R"({"files": "/x.pdf", "switches": {"a": "b"}})", {}, {}},
        {R"({"switches": ["automation=1"]})", {}, {"automation=1"}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.message);
        const StartRequest parsed = parseInstanceMessage(QString::fromUtf8(item.message));
        EXPECT_EQ(parsed.files, item.files);
        EXPECT_EQ(parsed.switches, item.switches);
        // Even the switch automation=1 in a message leaves the flag off: it is kept as text and
        // not evaluated.
        EXPECT_FALSE(parsed.automation);
    }
}
