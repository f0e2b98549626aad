// Tokens of PDF syntax and the tolerant object parser.
//
// The parser never fails on bad syntax: what it cannot read becomes a null value or is
// skipped, unterminated arrays, dictionaries and strings end at the end of the bytes. The one
// error is nesting: more than 256 arrays and dictionaries open at once on a thread raise
// PdfException 6000.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdf_syntax.h"

#include <QByteArray>
#include <QByteArrayView>

namespace teskpdf {

// A read position over bytes the lexer does not own (they must outlive it). Reads outside
// 0 <= pos < size yield the byte 0 or an empty token and move nothing.
class PdfLexer {
public:
    explicit PdfLexer(const QByteArray &bytes, qint64 pos = 0) : data(bytes.constData()), size(bytes.size()), pos(pos)
    {
    }
    // The lexer keeps a pointer into the bytes: a temporary would be gone at the first read.
    PdfLexer(QByteArray &&, qint64 = 0) = delete;

    // Skips white space and comments ("%" up to, not including, the next byte 10, 12 or 13).
    void skipWhitespace();
    // The next token: a single delimiter byte, "<<", ">>", or a run of regular bytes; empty at
    // the end of the bytes.
    QByteArray nextToken();
    // The same token as a view into the bytes (no copy); valid as long as the bytes are.
    QByteArrayView nextTokenView();
    char peekChar() const { return inside() ? data[pos] : '\0'; }
    char nextChar() { return inside() ? data[pos++] : '\0'; }
    // The body of a name behind its slash, with #xx escapes resolved.
    QByteArray readName();

    bool inside() const { return pos >= 0 && pos < size; }
    bool atEnd() const { return pos >= size; }

    const char *data;
    qint64 size;
    qint64 pos;
};

// The bytes of hexadecimal text (a hex string's body, ASCIIHexDecode data) up to its closing
// '>' or the end: white space skipped, a final odd digit read as followed by 0, any other
// character that is no digit skipped. `length`, when given, receives the number of characters
// read, the '>' included.
QByteArray decodeHexText(QByteArrayView text, qsizetype *length = nullptr);

// An optional sign followed by at least one digit and nothing else.
bool isIntegerToken(const QByteArray &token);

// Parses the object that begins with `first`, already read from the lexer; the lexer is left
// just behind the object. Raises 6000 for nesting deeper than 256 levels.
CosObj parseObject(PdfLexer &lexer, const QByteArray &first);

// The first object of the bytes; references stay references.
CosObj parseCosObj(const QByteArray &bytes);

} // namespace teskpdf
