// ContentLexer: tokens and operands of a page content stream. It works by index on the content
// bytes and never fails: reading past the end yields a zero byte or an empty token, unbalanced
// strings, arrays and dictionaries end at the end of the data, numbers that do not convert and
// structures nested deeper than 128 levels become null. No indirect references are built.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>

namespace teskpdf {

class ContentLexer {
public:
    // The bytes must outlive the lexer; they are not copied.
    explicit ContentLexer(const QByteArray &content, qsizetype start = 0) : data(content), pos(start) {}

    // The byte at the position, advancing; 0 at the end (position unchanged).
    char nextByte();
    // The byte at the position, or 0 at the end.
    char peekByte() const;
    // Skips white space and comments (from '%' up to, not including, the next LF or CR).
    void skipWhitespace();
    // The next token: empty at the end; one byte for % ( ) / [ ] { }; "<<", "<", ">>", ">";
    // otherwise the run of bytes up to the next white space or delimiter.
    QByteArray nextToken();
    // After a "/" token: the name's bytes with #xx escapes decoded.
    QByteArray readName();

    // Array elements and dictionary entries parsed since the count was last reset; beyond
    // kMaxPendingElements further ones are read but not kept, so that operands never hold more
    // than that many values however long the content is. The content run resets it at every
    // operator.
    qsizetype pendingElements = 0;

    qsizetype position() const { return pos; }
    void setPosition(qsizetype p) { pos = p; }
    bool atEnd() const { return pos >= data.size(); }
    const QByteArray &bytes() const { return data; }

private:
    const QByteArray &data;
    qsizetype pos = 0;
};

inline constexpr qsizetype kMaxPendingElements = qsizetype(1) << 20;

// True when the token starts an operand: a sign, '.', a digit, or exactly one of
// "(", "<", "<<", "[", "/", "true", "false", "null".
bool isOperandToken(const QByteArray &token);

// The value that starts with `token`; the lexer moves behind it. Arrays and dictionaries nest at
// most 128 levels per thread; deeper ones are skipped and read as null.
CosObj parseOperand(const QByteArray &token, ContentLexer &lexer);

// Skips an array or dictionary whose opening token was already read; returns null.
CosObj skipNested(ContentLexer &lexer);

} // namespace teskpdf
