/*
 * Reads PDF syntax by recursive descent over one shared position, lx.pos. parseValue gets a token
 * that is already consumed, picks the kind of object from it, and hands strings and names to a
 * reader that starts right behind that token. Arrays and dictionaries call parseValue again for
 * what they hold, each under a NestingGuard. Tokens travel as views, so the bytes must stay alive
 * and unchanged until the parse is done.
 */
#include "engine/cos/pdf_lexer.h"

#include "engine/cos/hex_digits.h"

#include "engine/cos/pdf_exception.h"

#include <QList>
#include <QMap>

namespace teskpdf {
namespace {

constexpr int kMaxNesting = 256;

bool isIntegerView(QByteArrayView token);
CosObj parseValue(PdfLexer &lx, QByteArrayView first);

// Arrays and dictionaries open on this thread.
thread_local int parseDepth = 0;

// Counts one open array or dictionary while it lives, so the depth falls again on a normal return
// and when an exception unwinds the parse.
class NestingGuard {
public:
    NestingGuard()
    {
        if (++parseDepth > kMaxNesting) {
            // A constructor that throws gets no destructor call, so the count is taken back here;
            // otherwise later parses on this thread would start too deep. The 257th level is the
            // first refused.
            --parseDepth;
            throwPdfException(
                PdfErrImportedPdf,
                QStringLiteral("Damaged document: objects nested deeper than %1 levels").arg(kMaxNesting));
        }
    }
    ~NestingGuard() { --parseDepth; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
};

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Sign, digits, at most one point, an optional exponent; at least one mantissa digit. Words
// such as "nan" or "inf" are not numbers in PDF.
bool isRealToken(QByteArrayView token)
{
    qsizetype i = 0;
    const qsizetype n = token.size();
    if (i < n && (token[i] == '+' || token[i] == '-'))
        ++i;
    bool digits = false;
    bool point = false;
    for (; i < n; ++i) {
        if (isDigit(token[i]))
            digits = true;
        else if (token[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits)
        return false;
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-'))
            ++i;
        bool exponentDigits = false;
        for (; i < n && isDigit(token[i]); ++i)
            exponentDigits = true;
        if (!exponentDigits)
            return false;
    }
    // Left-over bytes reject the token: "1.2.3" stops at the second point and "1-2" at the minus,
    // while "-.5" and "4." pass.
    return i == n;
}

QByteArray readLiteralString(PdfLexer &lx)
{
    // Most strings hold no escapes or parentheses: they are taken from the bytes in one piece.
    for (qint64 end = lx.pos; lx.pos >= 0 && end < lx.size; ++end) {
        const char c = lx.data[end];
        if (c == ')') {
            // pos moves only when this scan succeeds, so after an escape, a parenthesis or a
            // missing ')' the loop below starts again from the first byte.
            QByteArray out(lx.data + lx.pos, qsizetype(end - lx.pos));
            lx.pos = end + 1;
            return out;
        }
        if (c == '(' || c == '\\')
            break;
    }
    QByteArray out;
    int depth = 0;
    while (lx.inside()) {
        const char c = lx.data[lx.pos++];
        if (c == '(') {
            ++depth;
            out.append(c);
        } else if (c == ')') {
            // Balanced parentheses belong to the text: in "(a(b)c)" the inner pair is kept and the
            // ')' met at depth 0 closes.
            if (depth == 0)
                break;
            --depth;
            out.append(c);
        } else if (c == '\\') {
            if (!lx.inside())
                break;
            const char e = lx.data[lx.pos++];
            switch (e) {
            case 'n': out.append('\n'); break;
            case 'r': out.append('\r'); break;
            case 't': out.append('\t'); break;
            case 'b': out.append('\b'); break;
            case 'f': out.append('\f'); break;
            case '\n': break; // line continuation
            case '\r':
                if (lx.peekChar() == '\n' && lx.inside())
                    ++lx.pos;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    // At most two more octal digits are taken: "\0053" gives byte 5 and then the
                    // character 3, and "\777" is 511, cut to 255.
                    for (int k = 0; k < 2 && lx.inside() && lx.peekChar() >= '0' && lx.peekChar() <= '7'; ++k)
                        value = value * 8 + (lx.data[lx.pos++] - '0');
                    out.append(char(value & 0xff));
                } else {
                    out.append(e); // also "(", ")" and the backslash
                }
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray readHexString(PdfLexer &lx)
{
    if (!lx.inside())
        return QByteArray();
    qsizetype length = 0;
    QByteArray bytes = decodeHexText(QByteArrayView(lx.data + lx.pos, lx.size - lx.pos), &length);
    lx.pos += length;
    return bytes;
}

} // namespace

QByteArray decodeHexText(QByteArrayView text, qsizetype *length)
{
    QByteArray digits;
    digits.reserve(text.size() + 1);
    qsizetype at = 0;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '>')
            break;
        if (!isPdfWhitespace(c))
            digits.append(c);
    }
    if (length)
        *length = at;
    // The zero goes on the right, so "901FA" becomes 90 1F A0; fromHex alone would pad the first
    // digit instead and give 09 01 FA.
    if (digits.size() % 2)
        digits.append('0');
    return QByteArray::fromHex(digits);
}

void PdfLexer::skipWhitespace()
{
    if (pos < 0)
        return;
    pos = skipPdfWhitespace(data, size, pos);
}

QByteArray PdfLexer::nextToken()
{
    return nextTokenView().toByteArray();
}

QByteArrayView PdfLexer::nextTokenView()
{
    skipWhitespace();
    // Past this point at least one byte is consumed, so an empty token means the end and the parse
    // loops can rely on it to stop.
    if (!inside())
        return QByteArrayView();
    const qint64 start = pos;
    const char c = data[pos];
    switch (c) {
    case '(':
    case ')':
    case '/':
    case '[':
    case ']':
    case '{':
    case '}': ++pos; return QByteArrayView(data + start, 1);
    case '<':
    case '>':
        if (pos + 1 < size && data[pos + 1] == c) {
            pos += 2;
            return QByteArrayView(data + start, 2);
        }
        ++pos;
        return QByteArrayView(data + start, 1);
    default: break;
    }
    while (pos < size && !isPdfWhitespace(data[pos]) && !isPdfDelimiter(data[pos]))
        ++pos;
    return QByteArrayView(data + start, qsizetype(pos - start));
}

QByteArray PdfLexer::readName()
{
    QByteArray name;
    if (pos < 0 || pos >= size)
        return name;
    // Without #xx escapes the name is one slice of the bytes.
    qint64 end = pos;
    while (end < size && !isPdfWhitespace(data[end]) && !isPdfDelimiter(data[end]) && data[end] != '#')
        ++end;
    if (end >= size || data[end] != '#') {
        name = QByteArray(data + pos, qsizetype(end - pos));
        pos = end;
        return name;
    }
    // Starts again from the first byte, now resolving escapes: "A#20B" becomes "A B", and a '#'
    // without two hex digits behind it stays as it is.
    while (pos < size && !isPdfWhitespace(data[pos]) && !isPdfDelimiter(data[pos])) {
        const char c = data[pos];
        if (c == '#' && pos + 2 < size) {
            const int hi = hexValue(data[pos + 1]);
            const int lo = hexValue(data[pos + 2]);
            if (hi >= 0 && lo >= 0) {
                name.append(char(hi * 16 + lo));
                pos += 3;
                continue;
            }
        }
        name.append(c);
        ++pos;
    }
    return name;
}

bool isIntegerToken(const QByteArray &token)
{
    return isIntegerView(QByteArrayView(token));
}

namespace {

bool isIntegerView(QByteArrayView token)
{
    qsizetype i = 0;
    if (!token.isEmpty() && (token[0] == '+' || token[0] == '-'))
        i = 1;
    if (i >= token.size())
        return false;
    for (; i < token.size(); ++i)
        if (!isDigit(token[i]))
            return false;
    return true;
}

} // namespace

CosObj parseObject(PdfLexer &lx, const QByteArray &first)
{
    return parseValue(lx, QByteArrayView(first));
}

namespace {

CosObj parseValue(PdfLexer &lx, QByteArrayView first)
{
    if (first == "<<") {
        NestingGuard guard;
        QMap<QByteArray, CosObj> map;
        while (true) {
            const qint64 before = lx.pos;
            const QByteArrayView token = lx.nextTokenView();
            if (token.isEmpty() || token == ">>")
                break;
            // No dictionary holds "endobj": this one was cut short, and the next object's keys
            // are not its own.
            if (token == "endobj") {
                // Put back so that an enclosing dictionary meets it as well and closes too.
                lx.pos = before;
                break;
            }
            // Anything but a name where a key belongs is dropped, one token at a time.
            if (token != "/")
                continue;
            const QByteArray key = lx.readName();
            const QByteArrayView valueToken = lx.nextTokenView();
            // A repeated key keeps its last value, since insert replaces the earlier one.
            map.insert(key, parseValue(lx, valueToken));
        }
        return CosObj(map);
    }
    if (first == "[") {
        NestingGuard guard;
        QList<CosObj> list;
        while (true) {
            lx.skipWhitespace();
            if (!lx.inside())
                break;
            // The bracket is tested before a token is read, so it never becomes an element. A word
            // that is no value still takes a slot: "[1 foo 2]" gives 1, null, 2.
            if (lx.peekChar() == ']') {
                ++lx.pos;
                break;
            }
            const QByteArrayView token = lx.nextTokenView();
            list.append(parseValue(lx, token));
        }
        // Growth leaves spare slots of 80 bytes each; a parsed array is rarely appended to.
        list.squeeze();
        return CosObj(list);
    }
    if (first == "/")
        return CosObj::fromName(lx.readName());
    if (first == "(")
        return CosObj(readLiteralString(lx));
    if (first == "<")
        return CosObj::fromHexString(readHexString(lx));
    if (first == "true")
        return CosObj(true);
    if (first == "false")
        return CosObj(false);
    if (first == "null")
        return CosObj();
    if (isIntegerView(first)) {
        // An integer may begin a reference, so up to two more tokens are read ahead. "12 0 R"
        // becomes a reference to object 12, the generation being dropped; in "12 0 5" the third
        // token is no R, and pos returns behind 12 so that 0 and 5 are read as values of their
        // own.
        const qint64 behindFirst = lx.pos;
        const QByteArrayView second = lx.nextTokenView();
        if (isIntegerView(second)) {
            const QByteArrayView third = lx.nextTokenView();
            if (third == "R")
                return CosObj::makeRef(first.toInt());
        }
        lx.pos = behindFirst;
        return CosObj(qint64(first.toLongLong()));
    }
    if (isRealToken(first)) {
        bool ok = false;
        const double value = first.toDouble(&ok);
        // A number too large for a double, such as "1e999", fails here and becomes null.
        if (ok)
            return CosObj(value);
    }
    // Unknown words, stray closing delimiters and the empty token at the end of the bytes all give
    // null.
    return CosObj();
}

} // namespace

CosObj parseCosObj(const QByteArray &bytes)
{
    PdfLexer lexer(bytes);
    return parseValue(lexer, lexer.nextTokenView());
}

} // namespace teskpdf
