// The character classes of PDF and PostScript syntax, shared by every reader of either: white
// space, delimiters and comments. Both languages agree on them, so one definition serves the PDF
// lexer, the content stream readers, the CMap and ToUnicode readers, calculator functions and the
// PostScript scanner.
#pragma once

#include <QtGlobal>

namespace teskpdf {

// White space: NUL, tab, line feed, form feed, carriage return and space.
constexpr bool isPdfWhitespace(char c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// The ten delimiters % ( ) / < > [ ] { }.
constexpr bool isPdfDelimiter(char c)
{
    switch (c) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

// A byte that ends a comment: carriage return, line feed or form feed. A file with only CR line
// ends has comments like any other.
constexpr bool isPdfCommentEnd(char c)
{
    return c == '\r' || c == '\n' || c == '\f';
}

// The position of the byte that ends the comment beginning at pos in data[0, size) (the "%"
// itself may be at pos), or size when the comment runs to the end. The end byte is white space,
// so the caller's white-space skipping passes over it.
constexpr qint64 skipPdfComment(const char *data, qint64 size, qint64 pos)
{
    while (pos < size && !isPdfCommentEnd(data[pos]))
        ++pos;
    return pos;
}

// The position after the white space and comments that begin at pos in data[0, size); pos
// itself when none do.
constexpr qint64 skipPdfWhitespace(const char *data, qint64 size, qint64 pos)
{
    while (pos < size) {
        const char c = data[pos];
        if (isPdfWhitespace(c))
            ++pos;
        else if (c == '%')
            pos = skipPdfComment(data, size, pos);
        else
            break;
    }
    return pos;
}

} // namespace teskpdf
