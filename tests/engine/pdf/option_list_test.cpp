/*
 * Checks how option-list text is parsed, read through typed getters, split, quoted and reported
 * on. Most tests walk a table of rows, build an OptionList from each text and compare keys, values
 * or the PdfException caught by thrownBy. Parse errors carry code 2100 and unusable values 2102. A
 * list reports options nobody asked for when its last copy is destroyed, so the warning tests
 * close a scope first and only then call WarningCapture::take. Those reports come once per key and
 * process, which is why such tests use option names of their own.
 */
#include "engine/pdf/option_list.h"

#include "engine/cos/pdf_exception.h"

#include <QMutex>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace teskpdf;

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to sit in the
// namespace of QString. The macros open that namespace when Qt is built with one and expand to
// nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Collects Qt warnings while alive; restores the previous handler afterwards.
class WarningCapture {
public:
    // The message list is static and outlives each capture, so it is emptied before the handler
    // goes in; otherwise leftovers of an earlier test would appear in the first take().
    WarningCapture()
    {
        QMutexLocker lock(&mutex());
        messages().clear();
        previous = qInstallMessageHandler(&WarningCapture::handler);
    }
    ~WarningCapture() { qInstallMessageHandler(previous); }

    // Returns what has arrived since the last call and empties the list, so successive calls in
    // one test each see just the new warnings.
    QStringList take()
    {
        QMutexLocker lock(&mutex());
        QStringList out = messages();
        messages().clear();
        return out;
    }

private:
    // Qt accepts a plain function pointer without user data, hence a static function writing to
    // static storage. Other message types are dropped, not passed on to the previous handler,
    // while a capture is alive.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtWarningMsg)
            return;
        QMutexLocker lock(&mutex());
        messages().append(message);
    }
    // One list serves all captures, so they must not be nested: an inner capture would clear what
    // the outer one had collected.
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    // Qt calls the handler on whichever thread logs, so the list is guarded. The mutex is not
    // recursive: code holding it must not log a warning, or the handler would block on it.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    // Handler that was active before; handing a null pointer back to Qt restores its default
    // handler.
    QtMessageHandler previous = nullptr;
};

// Runs fn and returns the PdfException it throws, or nothing.
template <typename Fn>
std::optional<PdfException> thrownBy(Fn &&fn)
{
    // Only PdfException is turned into a result. Any other exception passes through and fails the
    // test in GoogleTest.
    try {
        fn();
    } catch (const PdfException &e) {
        // Copied into the optional because the caught object ends with this handler.
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(OptionListParse, KeysValuesAndOrder)
{
    struct Row {
        const char *text;
        std::vector<std::pair<QString, QString>> expected; // key order and raw values
    };
    // A key without '=' takes the next word as its value, so "no nox" gives no=nox, and a last key
    // alone gives "true". The names embedding, kerning and tagged take only true or false that
    // way: "embedding kerning false" gives embedding=true and kerning=false. "nokerning" turns
    // into kerning=false, but "nox" stays a key of its own. A repeated key keeps its first
    // position and gets the last value. Unbraced values run to the next blank, braces included.
    const Row rows[] = {
        {"a=1 b = 2 c={x y} d", {{"a", "1"}, {"b", "2"}, {"c", "x y"}, {"d", "true"}}},
        {"a= b=1", {{"a", "b=1"}}},
        {"embedding kerning false", {{"embedding", "true"}, {"kerning", "false"}}},
        {"tagged true x", {{"tagged", "true"}, {"x", "true"}}},
        {"tagged truex", {{"tagged", "true"}, {"truex", "true"}}},
        {"tagged=false", {{"tagged", "false"}}},
        {"tagged", {{"tagged", "true"}}},
        {"nokerning", {{"kerning", "false"}}},
        {"nokerning=true", {{"nokerning", "true"}}},
        {"no nox", {{"no", "nox"}}},
        {"no=1 nox", {{"no", "1"}, {"nox", "true"}}},
        {"fontname{Helvetica}", {{"fontname", "Helvetica"}}},
        {"a=1 b=2 a={3}", {{"a", "3"}, {"b", "2"}}},
        {"a={3} a=4", {{"a", "4"}}},
        {"a={x {y {z}} w}", {{"a", "x {y {z}} w"}}},
        {"a={}", {{"a", ""}}},
        {"a=", {{"a", "true"}}},
        {"a=x}y{ b", {{"a", "x}y{"}, {"b", "true"}}},
        {"a={x\\}y}", {{"a", "x\\}y"}}},
        {"a={x\\\\}", {{"a", "x\\\\"}}},
        {"a=1\tb=2\nc=3\u00a0d=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"", {}},
        {"  \t ", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // The texts must be decoded as UTF-8: the no-break space in one row is two bytes but a
        // single separator character.
        OptionList list{QString::fromUtf8(row.text)};
        QStringList expectedKeys;
        for (const auto &[key, value] : row.expected)
            expectedKeys << key;
        EXPECT_EQ(list.keys(), expectedKeys);
        for (const auto &[key, value] : row.expected)
            EXPECT_EQ(list.getRawString(key), value) << key.toStdString();
        // Rows with a backslash before a brace still have an unescaped closing brace, so the
        // protected reading succeeds and no fallback is needed.
        EXPECT_FALSE(list.wasReadWithoutProtection());
    }
}

// Positions count characters from zero: in "embedding{x}" the name fills 0 to 8 and the brace
// stands at 9. It is an error there because embedding accepts no braced value without '='.
// Unbalanced braces are reported with the option's name instead of a position, and a name such as
// k%2 must come out as written, not as a placeholder.
TEST(OptionListParse, SyntaxErrors)
{
    struct Row {
        const char *text;
        int code;
        const char *message;
    };
    const Row rows[] = {
        {"=1", 2100, "Syntax error in option list near position 0"},
        {"a=1 }", 2100, "Syntax error in option list near position 4"},
        {"  {x}", 2100, "Syntax error in option list near position 2"},
        {"embedding{x}", 2100, "Syntax error in option list near position 9"},
        {"a=1 =", 2100, "Syntax error in option list near position 4"},
        {"a {b", 2100, "Unbalanced braces in option list (option 'a')"},
        {"a={b {c}", 2100, "Unbalanced braces in option list (option 'a')"},
        {"a=1 zz={", 2100, "Unbalanced braces in option list (option 'zz')"},
        {"k%2={", 2100, "Unbalanced braces in option list (option 'k%2')"},
        // Both readings fail: the error of the protected reading is the one reported.
        {"a={x\\} =1", 2100, "Unbalanced braces in option list (option 'a')"},
        {"b=1 =x\\", 2100, "Syntax error in option list near position 4"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto e = thrownBy([&] { OptionList list{QString::fromUtf8(row.text)}; });
        // ASSERT leaves the test at once, which is needed because the next lines dereference the
        // optional.
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code, row.code);
        EXPECT_EQ(e->message, QString::fromUtf8(row.message));
    }
}

TEST(OptionListParse, UnprotectedBackslashFallsBackToPlainReading)
{
    // "\}" escapes the only closing brace, so the protected reading finds none.
    OptionList list(QStringLiteral("a={x\\} b=2"));
    // The plain reading ends the value at the first closing brace, giving a = x plus one
    // backslash, and then goes on to b=2.
    EXPECT_TRUE(list.wasReadWithoutProtection());
    EXPECT_EQ(list.keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(list.getString("a"), QStringLiteral("x\\"));
    EXPECT_EQ(list.getRawString("a"), QStringLiteral("x\\"));
    EXPECT_EQ(list.getInt("b", 0), 2);
    // Here the braces are put back around the text unchanged. In a list read with protection a
    // trailing backslash would be doubled instead.
    EXPECT_EQ(list.bracedValue("a"), QStringLiteral("{x\\}"));

    // With a second closing brace the protected reading works: the escaped brace belongs to the
    // value and the last one ends it. getString drops the backslash, getRawString keeps it.
    OptionList protectedList(QStringLiteral("a={x\\}y}"));
    EXPECT_FALSE(protectedList.wasReadWithoutProtection());
    EXPECT_EQ(protectedList.getString("a"), QStringLiteral("x}y"));
    EXPECT_EQ(protectedList.getRawString("a"), QStringLiteral("x\\}y"));
}

// The warning is given once per process, so it is observed in a fresh process: the
// threadsafe death-test style re-runs this test alone in a child.
TEST(OptionListWarningDeathTest, BackslashFallbackWarnsOncePerProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both lists take the fallback and may cause one warning between them. The comparison is made
    // while they are still alive, so no report from a destructor can mix in. The statement must
    // end the child itself, with code 0 only on an exact match, because returning from it counts
    // as a failed death test.
    EXPECT_EXIT(
        {
            WarningCapture capture;
            OptionList first(QStringLiteral("a={x\\}"));
            OptionList second(QStringLiteral("b={y\\}"));
            first.getString("a");
            second.getString("b");
            const QStringList warnings = capture.take();
            const QString expected = QStringLiteral(
                "TeskPDF: an option list has an unprotected backslash in front of a brace and "
                "was read without backslash protection (see the option-list syntax)");
            std::exit(warnings == QStringList{expected} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OptionListGetters, BoolIntFloatValuesAndErrors)
{
    // kind: 'b' getBool, 'i' getInt, 'f' getFloat. Expected either a value or an error.
    struct Row {
        char kind;
        const char *list;
        // A double holds each 32-bit integer exactly, so one column serves all three getters;
        // booleans are written as 1 and 0.
        double expected;
        const char *error;
    };
    // Blanks around a value and the case of booleans do not matter, and an empty value counts as
    // true. Error texts differ: the boolean one shows the value trimmed and in lower case, so "{
    // YES }" is reported as 'yes', while the numeric ones quote it with its blanks, as in ' 1.5 '.
    // Integers must fit -2147483648 to 2147483647. Floats must be finite, so 1e400 is refused as
    // well as nan and inf.
    const Row rows[] = {
        {'b', "k={ TRUE }", 1, nullptr},
        {'b', "k=1", 1, nullptr},
        {'b', "k={}", 1, nullptr},
        {'b', "k=False", 0, nullptr},
        {'b', "k=0", 0, nullptr},
        {'b', "kerning false", 0, nullptr},
        {'b', "nokerning", 0, nullptr},
        {'b', "k=yes", 0, "Illegal boolean value 'yes' for option 'k'"},
        {'b', "k={ YES }", 0, "Illegal boolean value 'yes' for option 'k'"},
        {'b', "k=%2", 0, "Illegal boolean value '%2' for option 'k'"},
        {'i', "k={ 42 }", 42, nullptr},
        {'i', "k=-2147483648", -2147483648.0, nullptr},
        {'i', "k=2147483647", 2147483647, nullptr},
        {'i', "k=2147483648", 0, "Illegal integer value '2147483648' for option 'k'"},
        {'i', "k=99999999999999999999999", 0, "Illegal integer value '99999999999999999999999' for option 'k'"},
        {'i', "k={ 1.5 }", 0, "Illegal integer value ' 1.5 ' for option 'k'"},
        {'i', "k=1e3", 0, "Illegal integer value '1e3' for option 'k'"},
        {'i', "k=0x10", 0, "Illegal integer value '0x10' for option 'k'"},
        {'i', "k={}", 0, "Illegal integer value '' for option 'k'"},
        {'i', "k=%2%1", 0, "Illegal integer value '%2%1' for option 'k'"},
        {'f', "k={ 2.5 }", 2.5, nullptr},
        {'f', "k=-1e3", -1000, nullptr},
        {'f', "k=.5", 0.5, nullptr},
        {'f', "k=1,5", 0, "Illegal float value '1,5' for option 'k'"},
        {'f', "k=nan", 0, "Illegal float value 'nan' for option 'k'"},
        {'f', "k=NaN", 0, "Illegal float value 'NaN' for option 'k'"},
        {'f', "k=inf", 0, "Illegal float value 'inf' for option 'k'"},
        {'f', "k=-inf", 0, "Illegal float value '-inf' for option 'k'"},
        {'f', "k=1e400", 0, "Illegal float value '1e400' for option 'k'"},
        {'f', "k={ x }", 0, "Illegal float value ' x ' for option 'k'"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(1, row.kind) + " " + row.list);
        OptionList list{QString::fromUtf8(row.list)};
        // Taken from the parsed list because the stored key can differ from the text: "nokerning"
        // is stored as kerning.
        const QString key = list.keys().value(0);
        double got = 0;
        const auto e = thrownBy([&] {
            switch (row.kind) {
            // The default is the opposite of the expected value, so a getter that wrongly fell
            // back to it would be noticed. The 7 in the other two cases serves the same end, as no
            // row expects it.
            case 'b': got = list.getBool(key, !row.expected); break;
            case 'i': got = list.getInt(key, 7); break;
            default: got = list.getFloat(key, 7); break;
            }
        });
        if (row.error) {
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->code, 2102);
            EXPECT_EQ(e->message, QString::fromUtf8(row.error));
        } else {
            ASSERT_FALSE(e.has_value()) << e->message.toStdString();
            EXPECT_EQ(got, row.expected);
        }
    }
}

// A missing key yields the default, while a key with empty braces is present and its emptiness
// wins over the default.
TEST(OptionListGetters, AbsentKeysGiveDefaultsAndEmptyValuesArePresent)
{
    OptionList list(QStringLiteral("empty={}"));
    EXPECT_TRUE(list.getBool("missing", true));
    EXPECT_FALSE(list.getBool("missing", false));
    EXPECT_EQ(list.getInt("missing", -5), -5);
    EXPECT_EQ(list.getFloat("missing", 0.25), 0.25);
    EXPECT_EQ(list.getNumberList("missing", {1, 2}), (QList<double>{1, 2}));
    EXPECT_EQ(list.getNumberList("missing"), QList<double>());
    EXPECT_EQ(list.getString("missing", "dflt"), QStringLiteral("dflt"));
    EXPECT_EQ(list.getRawString("missing", "dflt"), QStringLiteral("dflt"));
    // The default goes through the same case-insensitive match as a given value and comes back in
    // the spelling of the allowed list.
    EXPECT_EQ(list.getKeyword("missing", "None", {"none", "all"}), QStringLiteral("none"));
    EXPECT_FALSE(list.hasOption("missing"));
    // Null and empty QStrings compare equal, so these checks establish that the result is empty,
    // not that it is null.
    EXPECT_EQ(list.getValueText("missing"), QString());
    EXPECT_EQ(list.peek("missing"), QString());

    EXPECT_TRUE(list.hasOption("empty"));
    EXPECT_EQ(list.getString("empty", "dflt"), QString(""));
    EXPECT_EQ(list.getRawString("empty", "dflt"), QString(""));
    EXPECT_EQ(list.getNumberList("empty", {1}), QList<double>());
    EXPECT_TRUE(list.getBool("empty", false));
}

TEST(OptionListGetters, NumberLists)
{
    struct Row {
        const char *list;
        QList<double> expected;
        const char *error;
    };
    // Items are separated by any run of blanks, and braces holding only blanks give an empty list.
    // One bad item rejects the whole list, and the message names that item alone. 1e999 is refused
    // because it has no finite double value.
    const Row rows[] = {
        {"k={ 1  2.5\t-3 }", {1, 2.5, -3}, nullptr},
        {"k=4", {4}, nullptr},
        {"k={   }", {}, nullptr},
        {"k={1 x 2}", {}, "Illegal number 'x' in list option 'k'"},
        {"k={1 nan}", {}, "Illegal number 'nan' in list option 'k'"},
        {"k={1e999 2}", {}, "Illegal number '1e999' in list option 'k'"},
        {"k={0 %1}", {}, "Illegal number '%1' in list option 'k'"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list);
        OptionList list{QString::fromUtf8(row.list)};
        QList<double> got;
        const auto e = thrownBy([&] { got = list.getNumberList("k"); });
        if (row.error) {
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->code, 2102);
            EXPECT_EQ(e->message, QString::fromUtf8(row.error));
        } else {
            ASSERT_FALSE(e.has_value()) << e->message.toStdString();
            EXPECT_EQ(got, row.expected);
        }
    }
}

TEST(OptionListGetters, Keywords)
{
    OptionList list(QStringLiteral("mode=ALL esc={a\\}b} bad=some"));
    // The result has the spelling of the allowed list, not that of the option text, so callers can
    // compare it directly.
    EXPECT_EQ(list.getKeyword("mode", "none", {"none", "all"}), QStringLiteral("all"));
    // An empty allowed list switches the check off and returns the value as written.
    EXPECT_EQ(list.getKeyword("mode", "none", {}), QStringLiteral("ALL"));
    // The value is compared after its escapes are resolved.
    EXPECT_EQ(list.getKeyword("esc", "", {"A}B"}), QStringLiteral("A}B"));
    const auto e = thrownBy([&] { list.getKeyword("bad", "none", {"none", "all"}); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 2102);
    EXPECT_EQ(e->message, QStringLiteral("Illegal keyword 'some' for option 'bad'"));
    // A default outside the allowed list throws too, even though the key is absent.
    const auto d = thrownBy([&] { list.getKeyword("missing", "odd", {"none"}); });
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->message, QStringLiteral("Illegal keyword 'odd' for option 'missing'"));
}

TEST(OptionListGetters, StringsResolveEscapesRawStringsDoNot)
{
    struct Row {
        const char *list;
        const char *string; // getString / getValueText
        const char *raw;    // getRawString / peek
    };
    // Backslashes matter only in front of a brace, and for a braced value its own closing brace
    // counts. Braced, a and two backslashes therefore give a and one; unbraced, both stay. With
    // three backslashes before an inner brace, the first two give one backslash and the third
    // escapes the brace.
    const Row rows[] = {
        {"k={a\\{b\\}c}", "a{b}c", "a\\{b\\}c"},
        {"k={a\\\\\\}b}", "a\\}b", "a\\\\\\}b"},
        {"k={a\\\\}", "a\\", "a\\\\"},
        {"k={a\\b}", "a\\b", "a\\b"},
        {"k=a\\\\", "a\\\\", "a\\\\"},
        {"k=a\\}", "a}", "a\\}"},
        {"k=a\\\\{", "a\\{", "a\\\\{"},
        {"k={x {y} z}", "x {y} z", "x {y} z"},
        // The braced flag follows the last value given.
        {"k={a\\\\} k=a\\\\", "a\\\\", "a\\\\"},
        {"k=a\\\\ k={a\\\\}", "a\\", "a\\\\"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list);
        OptionList list{QString::fromUtf8(row.list)};
        EXPECT_EQ(list.getString("k"), QString::fromUtf8(row.string));
        EXPECT_EQ(list.getValueText("k"), QString::fromUtf8(row.string));
        EXPECT_EQ(list.getRawString("k"), QString::fromUtf8(row.raw));
        EXPECT_EQ(list.peek("k"), QString::fromUtf8(row.raw));
    }
}

TEST(OptionListGetters, BracedValueReadsBackTheSameValue)
{
    struct Row {
        const char *list;
        const char *braced;
    };
    // Backslashes at the end of an unbraced value are doubled: one becomes two and two become
    // four, so an even number precedes the added brace and it still closes the value. "k=" stores
    // true, hence {true}.
    const Row rows[] = {
        {"k={a b}", "{a b}"},
        {"k={x\\}y}", "{x\\}y}"},
        {"k={x {y}}", "{x {y}}"},
        // An unbraced value ending in backslashes would escape the added closing brace.
        {"k=a\\", "{a\\\\}"},
        {"k=a\\\\", "{a\\\\\\\\}"},
        {"k=a\\}", "{a\\}}"},
        {"k=", "{true}"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list);
        OptionList list{QString::fromUtf8(row.list)};
        const QString braced = list.bracedValue("k");
        EXPECT_EQ(braced, QString::fromUtf8(row.braced));
        // The second option shows where the braced value ends: if the added brace were taken as
        // escaped, "next" would not come out as a key of its own.
        OptionList again("k=" + braced + " next=1");
        EXPECT_EQ(again.keys(), (QStringList{"k", "next"}));
        EXPECT_EQ(again.getString("k"), list.getString("k"));
        // Asked for only so that the list does not report it as not evaluated.
        again.getString("next");
    }
}

TEST(OptionListGetters, UnescapeRules)
{
    struct Row {
        const char *text;
        bool braced;
        const char *expected;
    };
    // Before a brace, a run of backslashes is halved and an odd one left over is used up by the
    // brace: three give one. At the end of a braced value the odd one is kept instead, so three
    // give two and one stays one. With the flag false, a run at the end is left alone.
    const Row rows[] = {
        {"plain", true, "plain"},         {"\\{", false, "{"},
        {"\\\\{", false, "\\{"},          {"\\\\\\}", true, "\\}"},
        {"a\\b\\\\c", true, "a\\b\\\\c"}, {"end\\", true, "end\\"},
        {"end\\\\", true, "end\\"},       {"end\\\\\\", true, "end\\\\"},
        {"end\\\\", false, "end\\\\"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(unescapeOptionValue(QString::fromUtf8(row.text), row.braced), QString::fromUtf8(row.expected));
    }
}

TEST(OptionListGetters, NestedListsKeepTheirOwnKeys)
{
    WarningCapture capture;
    OptionList outer(QStringLiteral("nestouter={nestin1=1 nestin2={a {b} c} nestin3=x}"));
    {
        OptionList inner = outer.getOptionList("nestouter");
        EXPECT_EQ(inner.keys(), (QStringList{"nestin1", "nestin2", "nestin3"}));
        EXPECT_EQ(inner.getInt("nestin1", 0), 1);
        EXPECT_EQ(inner.getString("nestin2"), QStringLiteral("a {b} c"));
        // This temporary list holds a={b} and c. It ends with the statement, so its report about c
        // comes before the one about nestin3, which waits for the end of the block.
        EXPECT_EQ(inner.getOptionList("nestin2").getRawString("a"), QStringLiteral("b"));
    }
    EXPECT_EQ(capture.take(), (QStringList{"TeskPDF: option 'c' is not evaluated and was ignored (true)",
                                           "TeskPDF: option 'nestin3' is not evaluated and was ignored (x)"}));

    // The outer list already fails: its own brace is never closed, so the error names nestbad, not
    // the inner x.
    const auto e = thrownBy([&] {
        OptionList bad(QStringLiteral("nestbad={x={y}"));
        bad.getOptionList("nestbad");
    });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message, QStringLiteral("Unbalanced braces in option list (option 'nestbad')"));
    const auto inner = thrownBy([&] {
        OptionList bad(QStringLiteral("nestbad2={x=1 =}"));
        bad.getOptionList("nestbad2");
    });
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->code, 2100);
    // The position counts within the inner text "x=1 =", where the second '=' is at 4, not within
    // the outer list.
    EXPECT_EQ(inner->message, QStringLiteral("Syntax error in option list near position 4"));
}

TEST(OptionListSplit, Items)
{
    struct Row {
        const char *text;
        bool protection;
        QStringList expected;
        const char *error;
    };
    // A brace starts or ends an item even without a blank, so "a{b}c" gives three. Empty text
    // gives no item, but "{}" gives one empty item. Turning protection off leaves the backslashes
    // in the result; in the row that tries it, the escaped brace still does not close the item.
    const Row rows[] = {
        {"{a b} c {d {e}}", true, {"a b", "c", "d {e}"}, nullptr},
        {"  one\ttwo  ", true, {"one", "two"}, nullptr},
        {"", true, {}, nullptr},
        {"a{b}c", true, {"a", "b", "c"}, nullptr},
        {"{x\\}y} z\\{w", true, {"x}y", "z{w"}, nullptr},
        {"{x\\}y} z\\{w", false, {"x\\}y", "z\\{w"}, nullptr},
        {"{a\\\\} b", true, {"a\\", "b"}, nullptr},
        {"{}", true, {""}, nullptr},
        // No match with escapes: counted again with every brace, taken unchanged.
        {"{a\\}", true, {"a\\"}, nullptr},
        {"{a", true, {}, "Unbalanced braces in list"},
        {"x {a {b}", false, {}, "Unbalanced braces in list"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QStringList got;
        const auto e = thrownBy([&] { got = splitOptionList(QString::fromUtf8(row.text), row.protection); });
        if (row.error) {
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->code, 2100);
            EXPECT_EQ(e->message, QString::fromUtf8(row.error));
        } else {
            ASSERT_FALSE(e.has_value()) << e->message.toStdString();
            EXPECT_EQ(got, row.expected);
        }
    }
}

TEST(OptionListQuoting, ValuesReadBackUnchanged)
{
    // Values that would break an unquoted list: blanks, '=', unmatched braces, text that looks
    // like further options, and backslashes in front of braces or at the end. "nokerning" must
    // stay a value and not become kerning=false.
    const char *const values[] = {
        "",
        "plain",
        "two words",
        "x=1 y=2",
        "{",
        "}",
        "}{",
        "{{}",
        "a}b c=1",
        "\\",
        "\\\\",
        "end\\",
        "\\{",
        "\\}",
        "\\\\}",
        "a\\b",
        "\\\\\\{x}",
        "{\\}",
        " leading and trailing ",
        "tab\there\nline",
        "} other=1 {",
        "pass\\word=} x={",
        "nokerning",
        "\xc3\xa4\xe2\x82\xac",
    };
    for (const char *raw : values) {
        const QString value = QString::fromUtf8(raw);
        SCOPED_TRACE(raw);
        const QString quoted = quoteOptionValue(value);
        // Placed between two other options, so a value that ends too early or too late also upsets
        // the keys or the numbers around it.
        OptionList list("before=1 k=" + quoted + " after=2");
        EXPECT_EQ(list.keys(), (QStringList{"before", "k", "after"}));
        // Quoted text must be readable with protection. Depending on the fallback would leave the
        // added backslashes in the value.
        EXPECT_FALSE(list.wasReadWithoutProtection());
        EXPECT_EQ(list.getString("k"), value);
        EXPECT_EQ(list.getInt("before", 0), 1);
        EXPECT_EQ(list.getInt("after", 0), 2);
        // The same quoted form has to work as a list item. For the empty value this means quoting
        // cannot return empty text, or the first item would be lost.
        EXPECT_EQ(splitOptionList(quoted + " next", true), (QStringList{value, "next"}));
    }
}

TEST(OptionListQuoting, EveryShortValueOverTrickyCharactersReadsBack)
{
    // Six characters and lengths 0 to 5 give 1 + 6 + 36 + 216 + 1296 + 7776 = 9331 values, few
    // enough to try them all.
    const QString alphabet = QStringLiteral("{}\\ =a");
    const int maxLength = 5;
    // Each entry is an index into the alphabet, so the vector spells one value.
    std::vector<int> digits;
    for (int length = 0; length <= maxLength; ++length) {
        digits.assign(length, 0);
        for (;;) {
            QString value;
            for (int d : digits)
                value.append(alphabet.at(d));
            OptionList list("k=" + quoteOptionValue(value) + " z=1");
            ASSERT_EQ(list.keys(), (QStringList{"k", "z"})) << value.toStdString();
            ASSERT_EQ(list.getString("k"), value) << value.toStdString();
            list.getString("z");
            // Counts up like an odometer with the first digit fastest: a digit that reaches 6
            // returns to 0 and carries into the next. For length 2, {5,0} becomes {0,1}.
            int i = 0;
            while (i < length && ++digits[i] == alphabet.size())
                digits[i++] = 0;
            // The carry ran past the last digit, so all values of this length are done. For length
            // 0 this holds at once, after the empty value has been tested.
            if (i == length)
                break;
        }
    }
}

TEST(OptionListWarnings, UnevaluatedKeysWarnOncePerProcess)
{
    WarningCapture capture;
    {
        OptionList list(QStringLiteral("oncefoo=1 oncebar=2 oncebaz=3"));
        list.getInt("oncebar", 0);
        EXPECT_FALSE(list.hasOption("oncemissing"));
        // A failing getter still counts as asking.
        EXPECT_TRUE(thrownBy([&] { list.getBool("oncebaz", false); }).has_value());
    }
    // Taken after the block because the report is made when the list is destroyed.
    EXPECT_EQ(capture.take(), QStringList{"TeskPDF: option 'oncefoo' is not evaluated and was ignored (1)"});
    {
        OptionList again(QStringLiteral("oncefoo=2"));
    }
    // The key alone decides: a different value for oncefoo does not bring a second warning.
    EXPECT_EQ(capture.take(), QStringList());
}

TEST(OptionListWarnings, LastCopyReportsAndUnwindingReportsNothing)
{
    WarningCapture capture;
    {
        // Held in an optional so that this copy can be destroyed at a chosen point while the other
        // lives on.
        auto first = std::make_optional<OptionList>(QStringLiteral("copyfoo=1 copybar=2"));
        OptionList second = *first;
        second.getInt("copybar", 0); // shared: counts for the first as well
        first.reset();
        // The second copy still shares the contents, so destroying the first reports nothing.
        EXPECT_EQ(capture.take(), QStringList());
    }
    EXPECT_EQ(capture.take(), QStringList{"TeskPDF: option 'copyfoo' is not evaluated and was ignored (1)"});

    {
        OptionList moved(QStringLiteral("movefoo=1"));
        // The contents move to target, and the emptied source must not report them. After the
        // assignment below, target and assigned share them, so movefoo is reported once, at the
        // end of the block.
        OptionList target = std::move(moved);
        OptionList assigned(QStringLiteral("assignfoo=2"));
        assigned = target; // the overwritten contents report like a destroyed list
        EXPECT_EQ(capture.take(), QStringList{"TeskPDF: option 'assignfoo' is not evaluated and was ignored (2)"});
    }
    EXPECT_EQ(capture.take(), QStringList{"TeskPDF: option 'movefoo' is not evaluated and was ignored (1)"});

    try {
        OptionList list(QStringLiteral("unwindfoo=1"));
        // The list is destroyed while this exception unwinds the stack, and that must stay silent.
        throwPdfException(PdfErrOptionValue, QStringLiteral("leaving"));
    } catch (const PdfException &) {
    }
    EXPECT_EQ(capture.take(), QStringList());
    {
        // The same key is still reported here, so the silent destruction above did not use up its
        // one warning.
        OptionList later(QStringLiteral("unwindfoo=1"));
    }
    EXPECT_EQ(capture.take(), QStringList{"TeskPDF: option 'unwindfoo' is not evaluated and was ignored (1)"});
}

TEST(OptionListWarnings, PrintedValuesAreTruncatedEscapedAndPasswordsHidden)
{
    const QString sixtyFive = QString(65, u'v');
    // The emoji takes two UTF-16 units, at positions 59 and 60. Cutting after 60 units would split
    // the pair, so 61 are kept.
    const QString emojiAtEdge = QString(59, u'e') + QString::fromUtf8("\xf0\x9f\x98\x80") + "tail";
    struct Row {
        QString list;
        QString expected;
    };
    // If "password" occurs in the key or the value, in any case, the value is left out entirely.
    // Line breaks, control characters and lone surrogates are printed as escapes, in keys as well,
    // so a value cannot start a fake log line; ordinary letters such as those in wutf stay. The
    // split literals there stop the hex escape from swallowing the following 'e'.
    const Row rows[] = {
        {"wpw1Password=secret", "TeskPDF: option 'wpw1Password' is not evaluated and was ignored"},
        {"wpw2={user=a PASSWORD=secret}", "TeskPDF: option 'wpw2' is not evaluated and was ignored"},
        {"wpw3=my-password-is-x", "TeskPDF: option 'wpw3' is not evaluated and was ignored"},
        {"wlong=" + sixtyFive, "TeskPDF: option 'wlong' is not evaluated and was ignored (" + QString(60, u'v') + ")"},
        {"wemoji={" + emojiAtEdge + "}",
         "TeskPDF: option 'wemoji' is not evaluated and was ignored (" + emojiAtEdge.left(61) + ")"},
        {"wnl={a\nTeskPDF: forged\r\tb}",
         "TeskPDF: option 'wnl' is not evaluated and was ignored (a\\nTeskPDF: forged\\r\\tb)"},
        {QString::fromUtf8("wctl={\x1b[2J\x7f\xc2\x85\xe2\x80\xa8}"),
         "TeskPDF: option 'wctl' is not evaluated and was ignored (\\x1b[2J\\x7f\\u0085\\u2028)"},
        {"wlone={a" + QString(QChar(0xd800)) + "b}",
         "TeskPDF: option 'wlone' is not evaluated and was ignored (a\\ud800b)"},
        {QString::fromUtf8("wkey\x01=1"), "TeskPDF: option 'wkey\\x01' is not evaluated and was ignored (1)"},
        {QString::fromUtf8("wutf={Gr\xc3\xbc\xc3\x9f"
                           "e}"),
         QString::fromUtf8("TeskPDF: option 'wutf' is not evaluated and was ignored (Gr\xc3\xbc\xc3\x9f"
                           "e)")},
    };
    WarningCapture capture;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list.toStdString());
        {
            // Never asked for its option, so the end of this inner block triggers the warning that
            // take() reads next.
            OptionList list(row.list);
        }
        EXPECT_EQ(capture.take(), QStringList{row.expected});
    }
}

TEST(OptionListRobustness, MalformedTextsNeverCrash)
{
    const QStringList pieces = {"{",       "}",    "\\",    "\\\\", " ", "=",  "a",  "no",
                                "kerning", "true", "1e999", "nan",  "-", "\t", "x=", "{}"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20261216);
    WarningCapture capture; // keeps the random keys' warnings out of the test output
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Gives 0 to 11 pieces, so the empty text is covered too.
        const int count = int(rng.bounded(12));
        for (int i = 0; i < count; ++i)
            text += pieces.at(int(rng.bounded(pieces.size())));
        try {
            OptionList list(text);
            for (const QString &key : list.keys()) {
                for (int getter = 0; getter < 6; ++getter) {
                    // Caught per getter, so one failure does not keep the other getters from being
                    // tried on the same key.
                    try {
                        switch (getter) {
                        case 0: list.getBool(key, false); break;
                        case 1: list.getInt(key, 0); break;
                        case 2: list.getFloat(key, 0); break;
                        case 3: list.getNumberList(key); break;
                        case 4: list.getOptionList(key); break;
                        default: splitOptionList(list.getRawString(key), true); break;
                        }
                    } catch (const PdfException &e) {
                        // 2102 stands for a value of the wrong kind, 2100 for text that fails as a
                        // nested or split list.
                        ASSERT_TRUE(e.code == 2100 || e.code == 2102) << text.toStdString();
                    }
                }
                OptionList("k=" + list.bracedValue(key)).getString("k");
            }
        } catch (const PdfException &e) {
            ASSERT_EQ(e.code, 2100) << text.toStdString();
        }
    }
}

TEST(OptionListRobustness, HugeInputsAreLinear)
{
    // 262144 characters. No time is measured; work that grew with the square would need about 69
    // billion steps and show as a very long run.
    const int n = 1 << 18;
    const auto deep = thrownBy([&] { OptionList list("a=" + QString(n, u'{')); });
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->message, QStringLiteral("Unbalanced braces in option list (option 'a')"));

    QString nested = "a=" + QString(n, u'{') + QString(n, u'}');
    OptionList balanced(nested);
    // The value has n opening and n closing braces, and the outermost pair is removed as its
    // delimiters.
    EXPECT_EQ(balanced.getRawString("a").size(), 2 * n - 2);

    // n must stay even: with an odd number the last backslash would escape the closing brace. Each
    // pair then gives one backslash, n / 2 in total.
    OptionList escapes("a={" + QString(n, u'\\') + "}");
    EXPECT_EQ(escapes.getString("a").size(), n / 2);

    // Both placeholders get the same number, so the options read k0={0}, k1={1} and so on, all
    // with distinct keys.
    QString many;
    for (int i = 0; i < 100000; ++i)
        many += QStringLiteral("k%1={%1} ").arg(i);
    OptionList wide(many);
    EXPECT_EQ(wide.keys().size(), 100000);
    // Reading each key also prevents 100000 reports when the list is destroyed.
    for (const QString &key : wide.keys())
        wide.getRawString(key);
    EXPECT_EQ(splitOptionList(QString(n, u'x') + " {" + QString(n, u'\\') + "}", true).size(), 2);

    // Items whose closing brace is escaped are closed without the escapes; finding that out
    // must not rescan the rest of the list for every item.
    const QStringList escapedClose = splitOptionList(QStringLiteral("{\\} ").repeated(n / 2), true);
    // Asserted before first() and last(), which require a list that is not empty.
    ASSERT_EQ(escapedClose.size(), n / 2);
    EXPECT_EQ(escapedClose.first(), QStringLiteral("\\"));
    EXPECT_EQ(escapedClose.last(), QStringLiteral("\\"));
}
