/*
 * Checks the text that numbers, names, strings and whole objects get when they are written in PDF
 * syntax. Numbers are tested at three levels: fixed examples, a comparison with the standard
 * library's exact conversion over many generated values, and a check that the value writeNumber
 * hands back equals its text read back. The object tests build on that, since serializeObj writes
 * reals by the same rule and names through the same escapes as escapeName. The remaining tests
 * cover the helpers that build rectangles and text strings and split text into words. The
 * generators have fixed seeds, and no test depends on another.
 */
#include "engine/cos/cos_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace teskpdf;

namespace {

TEST(CosFormat, FormatNumber)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        QByteArray text;
    };
    // Values that are not finite become 0, because PDF has no number syntax for them, and negative
    // zero loses its sign. Others are rounded to four decimals and then trimmed: 2.00004 becomes
    // 2.0000 and then 2. The values around 1e15 pin down that large integral values keep plain
    // digits and gain no exponent.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {inf, "0"},
        {-inf, "0"},
        {3, "3"},
        {-12, "-12"},
        {0, "0"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {1.23456, "1.2346"},
        {2.00004, "2"},
        {1.0 / 3, "0.3333"},
        {-1.0 / 3, "-0.3333"},
        {0.00004, "0"},
        {0.00005, "0.0001"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1000000000000000"},
        {-1e15, "-1000000000000000"},
        {1e20, "100000000000000000000"},
        {123.45, "123.45"},
        {72.1, "72.1"},
        {-595.2756, "-595.2756"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatNumber(c.value), c.text);
        // Reals inside objects follow the same rule.
        EXPECT_EQ(serializeObj(CosObj(c.value)), c.text);
    }
    // The largest double comes out as plain digits, no exponent.
    const QByteArray max = formatNumber(std::numeric_limits<double>::max());
    // The largest double is about 1.797e308, which takes 309 digits before the point.
    EXPECT_EQ(max.size(), 309);
    EXPECT_TRUE(max.startsWith("17976931348623157")) << max.constData();
}

// The text of the correctly rounded conversion with four decimals, trailing zeros and point
// removed: what formatNumber must write for every value that is not integral.
QByteArray exactFourDecimals(double value)
{
    // Large enough for any finite double: a sign, 309 digits, the point and four decimals make 315
    // characters.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    qsizetype len = res.ptr - buf;
    // Four decimals are requested, so the text has a point, and this loop cannot run past it into
    // the zeros of the integer part: 100.0000 loses four zeros here and its point below, and stays
    // 100.
    while (buf[len - 1] == '0')
        --len;
    if (buf[len - 1] == '.')
        --len;
    return QByteArray(buf, len);
}

// Numbers are written through a fast path for the common magnitudes; near halfway points,
// where the scaled product may round either way, and everywhere else it must write the same
// text as the exact conversion.
TEST(CosFormat, FormatNumberMatchesExactConversion)
{
    // The fixed seed repeats the same generator sequence in each run, so a failing value can be
    // found again.
    std::mt19937_64 random(35);
    std::uniform_real_distribution<double> unit(0, 1);
    const double magnitudes[] = {1e-5, 1e-3, 1, 612, 1e4, 1e6, 9.9e7, 1e8, 3e9, 1e14};
    for (const double magnitude : magnitudes) {
        for (int k = 0; k < 20000; ++k) {
            double value = (unit(random) * 2 - 1) * magnitude;
            // Odd rounds move the value beside a tie. For 0.12342 the floor of 1234.2 is 1234, and
            // 1234.5 / 10000 gives 0.12345, midway between 0.1234 and 0.1235.
            if (k % 2 == 1) {
                // Next to a halfway point between two four-decimal texts.
                const double halfway = (std::floor(value * 10000) + 0.5) / 10000;
                // Steps to the neighbouring double, towards zero when k % 4 is 1 and away from it
                // when it is 3. In the upper half of every eight rounds a small offset is added,
                // so values slightly further from the tie are covered too.
                value = std::nextafter(halfway, k % 4 == 1 ? 0.0 : 2 * halfway) + (k % 8 < 4 ? 0 : 1e-12 * magnitude);
            }
            // The helper is meant for values with a fraction only. For negative zero it would give
            // "-0", where formatNumber gives "0".
            if (value == std::floor(value))
                continue;
            ASSERT_EQ(formatNumber(value), exactFourDecimals(value)) << value;
        }
    }
    // Rounding 0.99995 up would carry into the integer part. -2.4999e-5 rounds to -0.0000, which
    // is trimmed to "-0", so a small negative value keeps its sign although -0.0 itself does not.
    for (const double value : {0.00005, -0.00005, 0.00015, 2.5e-5, -2.4999e-5, 0.99995, 1234.56785, 99999999.99995})
        EXPECT_EQ(formatNumber(value), exactFourDecimals(value)) << value;
}

// The value writeNumber hands back with its text is the text read back, bit for bit (text
// writers position glyphs by it): over the fast path's magnitudes and halfway points, integral
// values, signed zeros, the read-back path above 1e8 and values that are not finite.
TEST(CosFormat, WrittenValueIsTheTextReadBack)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  -0.00001,
                                  0.00005,
                                  -0.00005,
                                  1.0,
                                  -7.0,
                                  0.99995,
                                  1e15,
                                  -3e17,
                                  1e300,
                                  2.5e-5,
                                  99999999.99995,
                                  123456789.12345,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::max()};
    std::mt19937_64 random(36);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const double magnitude : {1e-4, 1.0, 612.0, 1e5, 9.9e7, 1e8, 1e12}) {
        for (int k = 0; k < 5000; ++k) {
            double value = (unit(random) * 2 - 1) * magnitude;
            // A third of the values sit beside a tie and a third are integral; the rest stay as
            // drawn. At magnitude 1e-4 rounding gives zeros of both signs.
            if (k % 3 == 1)
                value = std::nextafter((std::floor(value * 10000) + 0.5) / 10000, k % 2 ? 0.0 : 2 * value);
            else if (k % 3 == 2)
                value = std::round(value);
            values.push_back(value);
        }
    }
    for (const double value : values) {
        char plain[kMaxNumberChars];
        char text[kMaxNumberChars];
        // Starts at a value that differs from the first one tested, 0, so a call that never stores
        // its result fails at once.
        double written = 42;
        const char *end = writeNumber(value, text, &written);
        // Asking for the value must not change the text, so the call without the third argument
        // has to produce the same characters. The length comes from the returned end pointer, not
        // from a terminator.
        ASSERT_EQ(QByteArrayView(text, end - text), QByteArrayView(plain, writeNumber(value, plain) - plain)) << value;
        double readBack = 0;
        std::from_chars(text, end, readBack);
        // Compares bits because == treats 0.0 and -0.0 as equal: the text "-0" reads back as -0.0
        // and "0" as 0.0, and the value handed back must show the same difference.
        ASSERT_EQ(std::memcmp(&written, &readBack, sizeof written), 0)
            << value << " wrote " << QByteArray(text, end - text).constData() << " gave " << written;
    }
}

TEST(CosFormat, EscapeName)
{
    struct Case {
        QByteArray name;
        QByteArray escaped;
    };
    // Bytes outside 21 to 7E, the delimiters and '#' itself become '#' and two upper-case hex
    // digits; escaping '#' keeps the result unambiguous. The name with a zero byte needs its
    // length given, because a plain literal would end at that byte.
    const Case cases[] = {
        {"A B", "A#20B"},
        {"a#b", "a#23b"},
        {"caf\xE9", "caf#E9"},
        {"{x}", "#7Bx#7D"},
        {"%()/<>[]", "#25#28#29#2F#3C#3E#5B#5D"},
        {QByteArray("\0\x7F\x21\x7E", 4), "#00#7F!~"},
        {"Type", "Type"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toHex().constData());
        EXPECT_EQ(escapeName(c.name), c.escaped);
        EXPECT_EQ(serializeObj(CosObj::fromName(c.name)), "/" + c.escaped);
    }
}

TEST(CosFormat, SerializeEveryKind)
{
    // Inserted as Size, Root, Info but expected as Info, Root, Size, so the output order comes
    // from the keys and not from the calls.
    CosDict inserted;
    inserted.insert("Size", CosObj(3));
    inserted.insert("Root", CosObj::makeRef(1));
    inserted.insert("Info", CosObj::makeRef(2));

    CosObj badKind;
    // A kind outside the enumeration has to append nothing at all, not even null.
    badKind.kind = CosObj::Kind(42);

    struct Case {
        const char *what;
        CosObj obj;
        QByteArray text;
    };
    // The integer is -(2^53 + 1), which no double can hold, so a detour through double would end
    // in 992 instead of 993. In literal strings the parentheses, backslash, tab, line feed and
    // carriage return are escaped, and bytes such as 00 and FF go out raw. Each dictionary entry
    // ends with a line feed, while an empty dictionary has none.
    const Case cases[] = {
        {"null", CosObj(), "null"},
        {"true", CosObj(true), "true"},
        {"false", CosObj(false), "false"},
        {"integer", CosObj(qint64(-9007199254740993LL)), "-9007199254740993"},
        {"string escapes", CosObj(QByteArray("a(b)\\c\r")), "(a\\(b\\)\\\\c\\r)"},
        {"tab and line feed", CosObj(QByteArray("\t\n")), "(\\t\\n)"},
        {"other bytes unchanged", CosObj(QByteArray("\0\x01\xFF%", 4)), QByteArray("(\0\x01\xFF%)", 6)},
        {"hex", CosObj::fromHexString(QByteArray("\x00\xAB\x7F", 3)), "<00AB7F>"},
        {"empty hex", CosObj::fromHexString({}), "<>"},
        {"reference", CosObj::makeRef(12), "12 0 R"},
        {"empty array", CosObj(CosArray{}), "[]"},
        {"array", CosObj(CosArray{CosObj(1), CosObj(0.5), CosObj::fromName("N"), CosObj()}), "[1 0.5 /N null]"},
        {"empty dict", CosObj(CosDict{}), "<<>>"},
        {"keys sorted", CosObj(inserted), "<</Info 2 0 R\n/Root 1 0 R\n/Size 3\n>>"},
        {"page", CosObj(CosDict{{"Type", CosObj::fromName("Page")}, {"Count", CosObj(3)}}),
         "<</Count 3\n/Type /Page\n>>"},
        {"key escaped", CosObj(CosDict{{"A B", CosObj(true)}}), "<</A#20B true\n>>"},
        {"nested", CosObj(CosDict{{"K", CosObj(CosArray{CosObj(CosDict{}), CosObj(CosArray{})})}}),
         "<</K [<<>> []]\n>>"},
        {"rect", rectObj(0, 0, 595.2756, 841.8898), "[0 0 595.2756 841.8898]"},
        {"unknown kind", badKind, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serializeObj(c.obj), c.text);
    }

    // serializeObj appends to what the buffer holds.
    QByteArray out = "x ";
    serializeObj(CosObj(1), out);
    EXPECT_EQ(out, "x 1");
}

TEST(CosFormat, RectObjHoldsFourReals)
{
    const CosObj rect = rectObj(1, 2, 3, 4);
    ASSERT_EQ(rect.kind, CosObj::Array);
    ASSERT_EQ(rect.arrayData->size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The members stay Real even for whole values such as 1; serializeObj still writes them
        // without a point.
        EXPECT_EQ(rect.arrayData->at(i).kind, CosObj::Real);
        EXPECT_EQ(rect.arrayData->at(i).realValue, i + 1);
    }
}

TEST(CosFormat, TextString)
{
    struct Case {
        QString text;
        QByteArray bytes;
    };
    // Text made only of characters from 20 to 7E keeps one byte each. One character outside that
    // range, even a tab, turns the whole text into big-endian UTF-16 after the mark FE FF. U+1F600
    // needs a surrogate pair, D83D DE00, so it takes four bytes after the mark.
    const Case cases[] = {
        {"Title", "Title"},
        {"", ""},
        {" ~", " ~"},
        {QString::fromUtf8("Caf\u00e9s"), QByteArray("\xFE\xFF\0C\0a\0f\0\xE9\0s", 12)},
        {QString::fromUtf8("\u00c4rger"), QByteArray("\xFE\xFF\0\xC4\0r\0g\0e\0r", 12)},
        {"a\n", QByteArray("\xFE\xFF\0a\0\n", 6)},
        {"\t", QByteArray("\xFE\xFF\0\t", 4)},
        {QString::fromUtf8("\U0001F600"), QByteArray("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
        {QString(QChar(0x7F)), QByteArray("\xFE\xFF\0\x7F", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const CosObj obj = textString(c.text);
        EXPECT_EQ(obj.kind, CosObj::String);
        EXPECT_EQ(obj.byteValue, c.bytes);
    }
    // A five-letter word with two letters above 126: byte-order mark plus 10 bytes.
    EXPECT_EQ(textString(QString::fromUtf8("\u00e4b\u00f6cd")).byteValue.size(), 12);
}

TEST(CosFormat, SplitWhitespace)
{
    struct Case {
        QString text;
        QStringList words;
    };
    // Runs of blanks count as one separator, and blanks at either end give no empty words. The
    // no-break space U+00A0 and the em space U+2003 separate words as well.
    const Case cases[] = {
        {"  1 2\t3  ", {"1", "2", "3"}},
        {"", {}},
        {"   \t\n", {}},
        {"one", {"one"}},
        {QString::fromUtf8("a\u00a0b\u2003c"), {"a", "b", "c"}},
        {"a\r\nb", {"a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(splitWhitespace(c.text), c.words);
    }
}

} // namespace
