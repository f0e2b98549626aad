// Tokens and the tolerant object parser.
#include "engine/cos/pdf_lexer.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"

#include <gtest/gtest.h>

namespace teskpdf {
namespace {

// Each case parses one object, writes it back and then reads one more token from the same lexer,
// which shows where the parser stopped.
TEST(PdfLexerTest, ParsesObjectsAsWritten)
{
    struct Case {
        QByteArray input;
        QByteArray expected;  // the parsed value written back as PDF text
        QByteArray nextToken; // what the lexer reads behind the object
    };
    // "12 0 obj" must leave "0" unread, so looking ahead for a reference may not use up tokens. A
    // "#" without two hex digits stays in the name and is written as "#23". In "<4x1>" the pair
    // "4x" gives 04 and the lone 1 is padded to 10. In "<</A 1 /B>> /C 2>>" the first ">>" stands
    // in for the value of /B, so the dictionary goes on to /C.
    const Case cases[] = {
        {"12 0 R", "12 0 R", ""},
        {"12 0 obj", "12", "0"},
        {"12 R", "12", "R"},
        {"+5 -12", "5", "-12"},
        {"99999999999999999999", "0", ""},
        {"1.5 .5 -.002 4.", "1.5", ".5"},
        {"1e3", "1000", ""},
        {"nan", "null", ""},
        {"obj", "null", ""},
        {"/A#42", "/AB", ""},
        {"/A#4", "/A#234", ""},
        {"/A#zz", "/A#23zz", ""},
        {"/ x", "/", "x"},
        {"/Ab/Cd", "/Ab", "/"},
        {"/Ab#43d", "/AbCd", ""},
        {"(a(b)c) x", "(a\\(b\\)c)", "x"},
        {"(\\101)", "(A)", ""},
        {"(\\0053)",
         QByteArray("(\x05"
                    "3)"),
         ""},
        {"(\\q)", "(q)", ""},
        {"(line\\\ncont\\\r\nnext)", "(linecontnext)", ""},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "(\\n\\r\\t\b\f\\(\\)\\\\)", ""},
        {"(100% sure)", "(100% sure)", ""},
        {"(ab\\051c) d", "(ab\\)c)", "d"},
        {"(open", "(open)", ""},
        {"<41 42 4>", "<414240>", ""},
        {"<4x1>", "<0410>", ""},
        {"<</A 1 /B>> /C 2>>", "<</A 1\n/B null\n/C 2\n>>", ""},
        {"<</A 1 /A 2>>", "<</A 2\n>>", ""},
        {"<< 7 /K (v) >>", "<</K (v)\n>>", ""},
        // A dictionary cut short ends at the object's end: the next object's keys stay its own.
        {"<</Type /Page /Res 37=x endobj 25 0 obj <</Kids [1 0 R]>>", "<</Res null\n/Type /Page\n>>", "endobj"},
        {"[1 % comment\n 2 %x\n]", "[1 2]", ""},
        {"[1 %CR\r2 %FF\f3]", "[1 2 3]", ""},
        {"[1 [2", "[1 [2]]", ""},
        {"[true false null]", "[true false null]", ""},
        {"{", "null", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        PdfLexer lexer(c.input);
        // parseObject takes the object's first token already read; the lexer supplies the rest.
        const CosObj value = parseObject(lexer, lexer.nextToken());
        EXPECT_EQ(serializeObj(value), c.expected);
        EXPECT_EQ(lexer.nextToken(), c.nextToken);
    }
}

TEST(PdfLexerTest, TokensAndIntegerTokens)
{
    // A comment ends at CR or LF, and "/" is a token of its own, apart from the "n" behind it.
    const QByteArray text = "%c1\n%c2\r<<>><>[]{}()/n abc%x\n";
    PdfLexer lexer(text);
    QList<QByteArray> tokens;
    // An empty token means the end of the input.
    for (QByteArray t = lexer.nextToken(); !t.isEmpty(); t = lexer.nextToken())
        tokens.append(t);
    EXPECT_EQ(tokens, (QList<QByteArray>{"<<", ">>", "<", ">", "[", "]", "{", "}", "(", ")", "/", "n", "abc"}));
    EXPECT_EQ(lexer.peekChar(), '\0');

    const QByteArray abc = "abc";
    // A start position beyond the three bytes reads as the end of input, and reading there does
    // not move the position.
    PdfLexer outside(abc, 10);
    EXPECT_TRUE(outside.nextToken().isEmpty());
    EXPECT_EQ(outside.nextChar(), '\0');
    EXPECT_EQ(outside.pos, 10);

    // One optional sign and then at least one digit, with nothing else; leading zeros are fine.
    for (const char *yes : {"5", "-12", "+0", "007"})
        EXPECT_TRUE(isIntegerToken(yes)) << yes;
    for (const char *no : {"", "-", "+", "1.0", "1e3", "12a"})
        EXPECT_FALSE(isIntegerToken(no)) << no;
}

TEST(PdfLexerTest, NestingLimit)
{
    // nested(3) gives "[[[]]]".
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_EQ(parseCosObj(nested(256)).kind, CosObj::Array);
    // One level past the limit fails even when balanced. The unclosed inputs show that the limit
    // is hit before the missing ends matter, and that dictionaries count as levels too.
    for (const QByteArray &deep : {nested(257), QByteArray(300, '['), QByteArray("<</A ").repeated(300)}) {
        try {
            parseCosObj(deep);
            ADD_FAILURE() << "no error";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, 6000);
            EXPECT_EQ(e.message, QStringLiteral("Damaged document: objects nested deeper than 256 levels"));
        }
    }
    // The depth count is exact after the error: the same thread parses 256 levels again.
    EXPECT_EQ(parseCosObj(nested(256)).kind, CosObj::Array);
}

} // namespace
} // namespace teskpdf
