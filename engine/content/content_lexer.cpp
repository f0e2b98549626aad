/*
 * Cuts content bytes into tokens and builds operand values from them. nextToken takes one token,
 * isOperandToken tells whether it begins a value, and parseOperand builds that value, reading on
 * from the lexer's position. The token passed must therefore be the one just read, with the lexer
 * untouched since. Arrays and dictionaries recurse through parseOperand, bounded by a depth count
 * per thread, and share the lexer's pendingElements budget.
 */
#include "engine/content/content_lexer.h"

#include "engine/cos/depth_scope.h"
#include "engine/cos/hex_digits.h"
#include "engine/cos/pdf_lexer.h"

#include <cmath>

namespace teskpdf {

namespace {

constexpr int kMaxOperandDepth = 128;
// Counts the arrays and dictionaries open on this thread across the recursion of parseOperand.
// With 128 open, the next one goes to skipNested instead of deepening the stack.
thread_local int operandDepth = 0;

// Starts behind the opening parenthesis, so depth begins at 1. Balanced inner pairs stay in the
// text: (a(b)c) yields a(b)c.
CosObj parseLiteralString(ContentLexer &lexer)
{
    QByteArray out;
    int depth = 1;
    while (!lexer.atEnd()) {
        char c = lexer.nextByte();
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                break;
        } else if (c == '\\') {
            if (lexer.atEnd()) {
                out += '\0';
                break;
            }
            c = lexer.nextByte();
            switch (c) {
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            // A backslash before a line end joins the two lines; CR LF counts as one line end.
            case '\n': continue;
            case '\r':
                if (lexer.peekByte() == '\n')
                    lexer.nextByte();
                continue;
            default: break;
            }
            // One to three octal digits, cut to a byte: \101 gives 65, and \777 is 511, which
            // becomes 255.
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int i = 0; i < 2 && lexer.peekByte() >= '0' && lexer.peekByte() <= '7'; ++i)
                    value = value * 8 + (lexer.nextByte() - '0');
                out += char(value & 0xff);
                continue;
            }
            // For other bytes only the backslash is dropped. An escaped parenthesis ends up here
            // and so never changes depth.
            out += c;
            continue;
        }
        out += c;
    }
    return CosObj(out);
}

CosObj parseHexString(ContentLexer &lexer)
{
    QByteArray digits;
    while (!lexer.atEnd()) {
        const char c = lexer.nextByte();
        if (c == '>')
            break;
        if (hexValue(uchar(c)) >= 0)
            digits += c;
    }
    // An odd count is filled up with a zero digit: ABC becomes the two bytes AB and C0.
    if (digits.size() % 2)
        digits += '0';
    QByteArray out(digits.size() / 2, '\0');
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(hexValue(uchar(digits[2 * i])) * 16 + hexValue(uchar(digits[2 * i + 1])));
    return CosObj::fromHexString(out);
}

// A plain decimal of at most 15 digits ([+-]digits[.digits]), the form nearly every number of
// page content has, without the general conversion: its digits make an integer below 2^53
// and a power of ten up to 10^15 is exact, so their quotient is the correctly rounded value a
// full conversion gives. False for any other form.
bool plainDecimal(const QByteArray &token, CosObj &number)
{
    const char *at = token.constData();
    const char *end = at + token.size();
    const bool negative = at < end && *at == '-';
    if (at < end && (*at == '-' || *at == '+'))
        ++at;
    quint64 digits = 0;
    int count = 0, decimals = -1;
    for (; at < end; ++at) {
        if (*at >= '0' && *at <= '9') {
            if (++count > 15)
                return false;
            digits = digits * 10 + quint64(*at - '0');
            if (decimals >= 0)
                ++decimals;
        } else if (*at == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    // No point was seen, so the value is an integer: 5 gives an integer, but 5. gives a real. For
    // -12.50, digits is 1250 and decimals is 2, which makes -12.5.
    if (decimals < 0) {
        number = CosObj(negative ? -qint64(digits) : qint64(digits));
        return true;
    }
    static constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = double(digits) / kPowers[decimals];
    number = CosObj(negative ? -value : value);
    return true;
}

CosObj parseNumber(const QByteArray &token)
{
    CosObj plain;
    if (plainDecimal(token, plain))
        return plain;
    bool ok = false;
    const double value = token.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return CosObj();
    // The bound keeps the cast within the integer's range. 1234567890123456 has sixteen digits, so
    // plainDecimal refuses it, and being above 1e15 it stays a real.
    if (!token.contains('.') && std::fabs(value) < 1e15)
        return CosObj(qint64(value));
    return CosObj(value);
}

} // namespace

char ContentLexer::nextByte()
{
    if (pos >= data.size())
        return 0;
    return data[pos++];
}

char ContentLexer::peekByte() const
{
    return pos < data.size() ? data[pos] : 0;
}

void ContentLexer::skipWhitespace()
{
    pos = skipPdfWhitespace(data.constData(), data.size(), pos);
}

QByteArray ContentLexer::nextToken()
{
    skipWhitespace();
    if (pos >= data.size())
        return QByteArray();
    const char c = data[pos];
    if (c == '<' || c == '>') {
        if (pos + 1 < data.size() && data[pos + 1] == c) {
            pos += 2;
            return QByteArray(2, c);
        }
        ++pos;
        return QByteArray(1, c);
    }
    if (isPdfDelimiter(c)) {
        ++pos;
        return QByteArray(1, c);
    }
    const qsizetype start = pos;
    while (pos < data.size() && !isPdfWhitespace(data[pos]) && !isPdfDelimiter(data[pos]))
        ++pos;
    return data.mid(start, pos - start);
}

QByteArray ContentLexer::readName()
{
    QByteArray name;
    const qsizetype size = data.size();
    while (pos < size && !isPdfWhitespace(data[pos]) && !isPdfDelimiter(data[pos])) {
        const char c = data[pos++];
        // pos is already behind the number sign, and two hex digits must follow: A#20B reads as "A
        // B". Otherwise the sign stays in the name as it is.
        if (c == '#' && pos + 1 < size) {
            const int hi = hexValue(uchar(data[pos]));
            const int lo = hexValue(uchar(data[pos + 1]));
            if (hi >= 0 && lo >= 0) {
                name += char(hi * 16 + lo);
                pos += 2;
                continue;
            }
        }
        name += c;
    }
    return name;
}

bool isOperandToken(const QByteArray &token)
{
    if (token.isEmpty())
        return false;
    const char c = token[0];
    // The first byte alone decides here, so -x counts as an operand too and parseNumber turns it
    // into null.
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
        return true;
    return token == "(" || token == "<" || token == "<<" || token == "[" || token == "/" || token == "true"
           || token == "false" || token == "null";
}

// Works with a counter instead of recursion, so the nesting depth of the content costs no stack.
// Both kinds of closing bracket lower the same counter.
CosObj skipNested(ContentLexer &lexer)
{
    int level = 1;
    while (level > 0 && !lexer.atEnd()) {
        lexer.skipWhitespace();
        if (lexer.peekByte() == ']' && !lexer.atEnd()) {
            lexer.nextByte();
            --level;
            continue;
        }
        // Strings are parsed and thrown away, because brackets inside them must not change the
        // level.
        const QByteArray token = lexer.nextToken();
        if (token == "[" || token == "<<")
            ++level;
        else if (token == ">>")
            --level;
        else if (token == "(" || token == "<")
            parseOperand(token, lexer);
    }
    return CosObj();
}

CosObj parseOperand(const QByteArray &token, ContentLexer &lexer)
{
    if (token == "<<" || token == "[") {
        if (operandDepth >= kMaxOperandDepth)
            return skipNested(lexer);
        const DepthScope guard(operandDepth);
        if (token == "<<") {
            CosDict dict;
            for (;;) {
                const QByteArray key = lexer.nextToken();
                if (key.isEmpty() || key == ">>")
                    break;
                if (key != "/")
                    continue;
                const QByteArray name = lexer.readName();
                CosObj value = parseOperand(lexer.nextToken(), lexer);
                // Counted once the value is complete, so entries nested in it count first. Past
                // the limit the value has still been read, which leaves the lexer behind it.
                if (++lexer.pendingElements <= kMaxPendingElements)
                    dict.insert(name, std::move(value));
            }
            return CosObj(dict);
        }
        CosArray array;
        for (;;) {
            // The end is tested after white space: at the end nextToken gives an empty token,
            // which reads as a null element, and the loop would not stop.
            lexer.skipWhitespace();
            if (lexer.atEnd())
                break;
            if (lexer.peekByte() == ']') {
                lexer.nextByte();
                break;
            }
            CosObj element = parseOperand(lexer.nextToken(), lexer);
            if (++lexer.pendingElements <= kMaxPendingElements)
                array.append(std::move(element));
        }
        return CosObj(array);
    }
    if (token == "/")
        return CosObj::fromName(lexer.readName());
    if (token == "(")
        return parseLiteralString(lexer);
    if (token == "<")
        return parseHexString(lexer);
    if (token == "true")
        return CosObj(true);
    if (token == "false")
        return CosObj(false);
    if (token == "null" || token.isEmpty())
        return CosObj();
    // Whatever is left goes here, stray closing brackets included, and becomes null when it is no
    // number.
    return parseNumber(token);
}

} // namespace teskpdf
