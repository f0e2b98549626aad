// The content lexer and operand parser: names, strings, numbers, nesting and comments.
#include "engine/content/content_lexer.h"

#include "engine/cos/cos_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace {

using namespace teskpdf;

// Every operand of the content, written back as PDF syntax, then the remaining tokens.
QByteArray readAll(const QByteArray &content)
{
    // parseOperand gets the token already read and takes the rest of an array or dictionary from
    // the same lexer, so the loop goes on behind the whole operand. An empty token means the end
    // of the content.
    ContentLexer lexer(content);
    QByteArrayList parts;
    for (;;) {
        const QByteArray token = lexer.nextToken();
        if (token.isEmpty())
            break;
        if (isOperandToken(token)) {
            const CosObj value = parseOperand(token, lexer);
            QByteArray kind;
            // The prefix tells apart values that serialize alike: 12 and 12. both come out as 12,
            // but as int and real. Arrays, dictionaries and null get no prefix.
            switch (value.kind) {
            case CosObj::Integer: kind = "int:"; break;
            case CosObj::Real: kind = "real:"; break;
            case CosObj::String: kind = "str:"; break;
            case CosObj::HexString: kind = "hex:"; break;
            case CosObj::Name: kind = "name:"; break;
            default: break;
            }
            parts.append(kind + serializeObj(value));
        } else {
            parts.append("op:" + token);
        }
    }
    return parts.join(' ');
}

struct LexerCase {
    const char *name;
    QByteArray content;
    QByteArray expected;
};

TEST(ContentLexer, Table)
{
    // Expected names are in serialized form: in /A#4 the # is no valid escape and stays a
    // character, which the writer turns into #23, hence /A#234. An octal escape takes up to three
    // digits, so \0053 is byte 5 and then the digit 3. An odd hex digit is padded with 0, so 4
    // becomes 40. 1e20 does not fit a 64-bit integer and stays real.
    const LexerCase cases[] = {
        {"name escape", "/A#42C", "name:/ABC"},
        {"name escape cut at the end", "/A#4", "name:/A#234"},
        {"name escape not hex", "/A#G1 x", "name:/A#23G1 op:x"},
        {"nested parentheses", "(a(b)c)", "str:(a\\(b\\)c)"},
        {"backslash newline vanishes", "(a\\\nb)", "str:(ab)"},
        {"octal escapes", "(\\101\\7\\0053)",
         "str:(A\x07\x05"
         "3)"},
        {"hex string odd digits", "<41 42\n4>", "hex:<414240>"},
        {"integer and real", "12 12. 1e3 1e20", "int:12 real:12 int:1000 real:100000000000000000000"},
        {"numbers that do not convert", "1.2.3 - x", "null null op:x"},
        {"dictionary key twice, number for a key", "<</A 1 5 /A 2>>", "<</A 2\n>>"},
        {"comment outside and percent inside a string", "% x y\n(%z) w", "str:(%z) op:w"},
        {"braces are operators", "{ 1 }", "op:{ int:1 op:}"},
        {"unbalanced array ends at the end", "[1 (a", "[1 (a)]"},
        {"delimiters", "<<>>[]()", "<<>> [] str:()"},
    };
    for (const LexerCase &c : cases)
        EXPECT_EQ(readAll(c.content), c.expected) << c.name;
}

// Numbers written the plain way take a short path; its values must be exactly those of the
// general conversion, also where a quotient's rounding could go wrong.
TEST(ContentLexer, PlainDecimalsConvertExactlyAsTheGeneralConversion)
{
    // The fixed tokens sit at the edges: 15 against 16 digits, signed zeros, leading zeros, and a
    // point at either end.
    QByteArrayList tokens = {"0.1",
                             "-.5",
                             "+3.",
                             ".000000000000001",
                             "123456789012345",
                             "1234567890123456",
                             "-0.0",
                             "-0",
                             "0.3",
                             "999999999999999.",
                             "3.14159265358979",
                             "1.7976931348623157",
                             "00000.1",
                             "-12.",
                             "100000000000000.0"};
    // A fixed seed gives the same 20000 tokens in each run. The modulus keeps the digits at 15 or
    // fewer.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        QByteArray digits = QByteArray::number(random() % 1000000000000000ull);
        // The point may land from 0 to digits.size() inclusive, so forms such as .123 and 123.
        // occur as well.
        const int point = int(random() % quint64(digits.size() + 1));
        digits.insert(point, '.');
        tokens.append((random() % 2 ? "-" : "") + digits);
    }
    for (const QByteArray &token : std::as_const(tokens)) {
        ContentLexer lexer(token);
        const CosObj value = parseOperand(lexer.nextToken(), lexer);
        bool ok = false;
        const double expected = token.toDouble(&ok);
        ASSERT_TRUE(ok) << token.constData();
        // A token without a point is expected as an integer only below 1e15. 123456789012345 is
        // one, while 1234567890123456 must come back as a real.
        if (!token.contains('.') && std::fabs(expected) < 1e15) {
            ASSERT_EQ(value.kind, CosObj::Integer) << token.constData();
            EXPECT_EQ(value.intValue, qint64(expected)) << token.constData();
            continue;
        }
        ASSERT_EQ(value.kind, CosObj::Real) << token.constData();
        // Comparing the bits allows no rounding difference in the last place and tells -0.0 from
        // 0.0, which compare equal as doubles.
        EXPECT_EQ(std::bit_cast<quint64>(value.realValue), std::bit_cast<quint64>(expected)) << token.constData();
    }
}

TEST(ContentLexer, NestingBeyondTheLimitIsNullAndParsingGoesOn)
{
    // The string in the middle holds a bracket that must not count. If skipping the too deep part
    // counted raw brackets, it would end one level early and a stray ] would come before the 7.
    const QByteArray content = QByteArray(129, '[') + "(])" + QByteArray(129, ']') + " 7 x";
    ContentLexer lexer(content);
    CosObj value = parseOperand(lexer.nextToken(), lexer);
    int levels = 0;
    // Walks down the only element of each level. The 129th bracket is one level too deep, so null
    // stands in its place.
    while (value.kind == CosObj::Array) {
        ++levels;
        ASSERT_EQ(value.arrayData->size(), 1);
        value = value.arrayData->first();
    }
    EXPECT_EQ(levels, 128);
    EXPECT_EQ(value.kind, CosObj::Null);
    EXPECT_EQ(lexer.nextToken(), "7");
    EXPECT_EQ(lexer.nextToken(), "x");
}

TEST(ContentLexer, OperandsKeepABoundedNumberOfElements)
{
    // Elements beyond the bound are read past, not kept: the parse ends behind the array.
    const QByteArray content = "[" + QByteArray("0 ").repeated(kMaxPendingElements + 10) + "] x";
    ContentLexer lexer(content);
    const CosObj value = parseOperand(lexer.nextToken(), lexer);
    ASSERT_EQ(value.kind, CosObj::Array);
    // The ten elements over the bound are dropped without the array becoming null, and the closing
    // bracket is consumed with them, so x is the next token.
    EXPECT_EQ(value.arrayData->size(), kMaxPendingElements);
    EXPECT_EQ(lexer.nextToken(), "x");
}

} // namespace
