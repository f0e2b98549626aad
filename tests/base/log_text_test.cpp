// Outside text placed in a log line must stay on that line and stay valid UTF-8.
#include "base/log_text.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char *what;
    QString input;
    QString expected;
};

} // namespace

TEST(LogText, EscapeTable)
{
    const EscapeCase cases[] = {
        {"plain text kept", u"Report 2026.pdf"_qs, u"Report 2026.pdf"_qs},
        {"non-ASCII kept", u"Grüße – 日本"_qs, u"Grüße – 日本"_qs},
        {"pair of surrogates kept", QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\U0001F600")},
        {"forged log line", u"a.pdf\nError: forged"_qs, u"a.pdf\\nError: forged"_qs},
        {"carriage return and tab", u"a\rb\tc"_qs, u"a\\rb\\tc"_qs},
        {"escape sequence", u"\x1b[2J"_qs, u"\\x1b[2J"_qs},
        {"NUL and DEL", QString(QChar(0)) + u"x\x7f"_qs, u"\\x00x\\x7f"_qs},
        {"C1 control", u"a\u0085b"_qs, u"a\\u0085b"_qs},
        {"line and paragraph separators", u"a\u2028b\u2029"_qs, u"a\\u2028b\\u2029"_qs},
        {"lone high surrogate", QString(QChar(0xd800)) + u"x"_qs, u"\\ud800x"_qs},
        {"lone low surrogate at the end", u"x"_qs + QChar(0xdc00), u"x\\udc00"_qs},
        {"backslash kept as it is", u"C:\\temp"_qs, u"C:\\temp"_qs},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = tesk::escapeLogText(c.input);
        EXPECT_EQ(out, c.expected);
        EXPECT_FALSE(out.contains(QChar(u'\n')) || out.contains(QChar(u'\r')));
        // Invalid UTF-8 would not survive the round trip.
        EXPECT_EQ(QString::fromUtf8(out.toUtf8()), out);
    }
}

TEST(LogText, InvalidUtf8FromAFileNameStaysOneValidLine)
{
    // Bytes that are not UTF-8 arrive as replacement characters or lone surrogates; either way
    // the escaped text encodes cleanly.
    const QString decoded = QString::fromUtf8("bad\xff\xfe\n.pdf");
    const QString out = tesk::escapeLogText(decoded);
    EXPECT_FALSE(out.contains(QChar(u'\n')));
    EXPECT_EQ(QString::fromUtf8(out.toUtf8()), out);
}
