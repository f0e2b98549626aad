// The content lexer and operand parser: names, strings, numbers, nesting and comments.
#include "engine/content/content_lexer.h"

#include "engine/cos/cos_format.h"

#include <gtest/gtest.h>

namespace {

using namespace teskpdf;

// Every operand of the content, written back as PDF syntax, then the remaining tokens.
QByteArray readAll(const QByteArray &content)
{
    ContentLexer lexer(content);
    QByteArrayList parts;
    for (;;) {
        const QByteArray token = lexer.nextToken();
        if (token.isEmpty())
            break;
        if (isOperandToken(token)) {
            const CosObj value = parseOperand(token, lexer);
            QByteArray kind;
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

TEST(ContentLexer, NestingBeyondTheLimitIsNullAndParsingGoesOn)
{
    const QByteArray content = QByteArray(129, '[') + "(])" + QByteArray(129, ']') + " 7 x";
    ContentLexer lexer(content);
    CosObj value = parseOperand(lexer.nextToken(), lexer);
    int levels = 0;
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
    EXPECT_EQ(value.arrayData->size(), kMaxPendingElements);
    EXPECT_EQ(lexer.nextToken(), "x");
}

} // namespace
