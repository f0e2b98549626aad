#include "engine/cos/cos_format.h"

#include "engine/cos/pdf_syntax.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace teskpdf {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";
constexpr char lowerHexDigits[] = "0123456789abcdef";
// "00" to "99", two characters each.
constexpr char digitPairs[] = "0001020304050607080910111213141516171819"
                              "2021222324252627282930313233343536373839"
                              "4041424344454647484950515253545556575859"
                              "6061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

bool isPlainNameByte(unsigned char b)
{
    return b >= 0x21 && b <= 0x7E && b != '#' && !isPdfDelimiter(char(b));
}

// Decimal digits, as QByteArray::number writes them, without a buffer of their own.
void appendInteger(qint64 value, QByteArray &out)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, qsizetype(result.ptr - digits));
}

void appendEscapedName(const QByteArray &name, QByteArray &out)
{
    // Most names need no escape: they go out in one append.
    if (std::all_of(name.cbegin(), name.cend(),
                    [](char ch) { return isPlainNameByte(static_cast<unsigned char>(ch)); })) {
        out.append(name);
        return;
    }
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (isPlainNameByte(b)) {
            out.append(ch);
            continue;
        }
        out.append('#');
        out.append(hexDigits[b >> 4]);
        out.append(hexDigits[b & 15]);
    }
}

void appendLiteralString(const QByteArray &bytes, QByteArray &out)
{
    // Appended straight into the caller's buffer, which grows geometrically; reserving per
    // string would reallocate on every string of a large object.
    QByteArray &buf = out;
    buf.append('(');
    for (const char ch : bytes) {
        switch (ch) {
        case '\t': buf.append("\\t", 2); break;
        case '\n': buf.append("\\n", 2); break;
        case '\r': buf.append("\\r", 2); break;
        case '(': buf.append("\\(", 2); break;
        case ')': buf.append("\\)", 2); break;
        case '\\': buf.append("\\\\", 2); break;
        default: buf.append(ch);
        }
    }
    buf.append(')');
}

void appendHexString(const QByteArray &bytes, QByteArray &out)
{
    out.append('<');
    appendHexDigits(bytes, out);
    out.append('>');
}

} // namespace

char *writeHexDigits(QByteArrayView bytes, char *out, bool lowerCase)
{
    const char *const digits = lowerCase ? lowerHexDigits : hexDigits;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *out++ = digits[b >> 4];
        *out++ = digits[b & 15];
    }
    return out;
}

void appendHexDigits(QByteArrayView bytes, QByteArray &out, bool lowerCase)
{
    // One resize for all digits: text writers call this for every glyph code.
    const qsizetype start = out.size();
    out.resize(start + 2 * bytes.size());
    writeHexDigits(bytes, out.data() + start, lowerCase);
}

namespace {

// writeNumber, and with `written` the value of the text: the integral value converted, or the
// units over 10000 (a correctly rounded quotient of two exact doubles, as a correctly rounded
// reading of the decimal text is), or else the text read back.
inline char *writeNumberText(double value, char *out, double *written)
{
    if (!std::isfinite(value))
        value = 0;
    // Fixed point with four decimals.
    char *const end = out + kMaxNumberChars;
    const double magnitude = std::fabs(value);
    // Below 1e15 the integral test is a conversion: a double that converts to an integer and
    // back unchanged is that integer.
    if (magnitude < 1e15) {
        const auto integral = qint64(value);
        if (double(integral) == value) {
            if (written)
                *written = double(integral);
            return std::to_chars(out, end, integral).ptr; // -0.0 becomes 0
        }
    }
    // Below 1e8 the scaled value is off the exact product by under 1.3e-4 units and halfway
    // points are exact doubles, so away from a halfway point the units rounded here are those
    // of the exact value: the text of the correctly rounded conversion below, without its cost.
    if (magnitude < 1e8) {
        const double scaled = magnitude * 10000;
        const auto whole = quint64(scaled); // truncation is the floor of a positive value
        const double fraction = scaled - double(whole);
        if (std::fabs(fraction - 0.5) > 1e-3) {
            const auto units = whole + (fraction > 0.5 ? 1 : 0);
            if (written)
                *written = value < 0 ? -(double(units) / 10000) : double(units) / 10000;
            if (value < 0)
                *out++ = '-';
            out = std::to_chars(out, end, units / 10000).ptr;
            const auto decimals = unsigned(units % 10000);
            if (decimals == 0)
                return out;
            // All four decimals are written as two pairs; the end then leaves out the trailing
            // zeros (the first decimal is not zero when the last three are).
            const unsigned high = decimals / 100;
            const unsigned low = decimals % 100;
            out[0] = '.';
            std::memcpy(out + 1, digitPairs + 2 * high, 2);
            std::memcpy(out + 3, digitPairs + 2 * low, 2);
            const int digits = low != 0 ? (low % 10 != 0 ? 4 : 3) : (high % 10 != 0 ? 2 : 1);
            return out + 1 + digits;
        }
    }
    char *last = std::to_chars(out, end, value, std::chars_format::fixed, 4).ptr;
    while (last > out && last[-1] == '0')
        --last;
    if (last > out && last[-1] == '.')
        --last;
    if (written) {
        *written = 0;
        std::from_chars(out, last, *written);
    }
    return last;
}

} // namespace

char *writeNumber(double value, char *out)
{
    return writeNumberText(value, out, nullptr);
}

char *writeNumber(double value, char *out, double *written)
{
    return writeNumberText(value, out, written);
}

void appendNumber(double value, QByteArray &out)
{
    char buf[kMaxNumberChars];
    out.append(buf, writeNumber(value, buf) - buf);
}

void serializeObj(const CosObj &obj, QByteArray &out)
{
    switch (obj.kind) {
    case CosObj::Null: out.append("null"); break;
    case CosObj::Boolean: out.append(obj.intValue != 0 ? "true" : "false"); break;
    case CosObj::Integer: appendInteger(obj.intValue, out); break;
    case CosObj::Real: appendNumber(obj.realValue, out); break;
    case CosObj::String: appendLiteralString(obj.byteValue, out); break;
    case CosObj::HexString: appendHexString(obj.byteValue, out); break;
    case CosObj::Name:
        out.append('/');
        appendEscapedName(obj.byteValue, out);
        break;
    case CosObj::Array: {
        out.append('[');
        if (obj.arrayData) {
            bool first = true;
            for (const CosObj &element : std::as_const(*obj.arrayData)) {
                if (!first)
                    out.append(' ');
                first = false;
                serializeObj(element, out);
            }
        }
        out.append(']');
        break;
    }
    case CosObj::Dictionary:
        out.append("<<");
        if (obj.dictData) {
            for (auto it = obj.dictData->constBegin(); it != obj.dictData->constEnd(); ++it) {
                out.append('/');
                appendEscapedName(it.key(), out);
                out.append(' ');
                serializeObj(it.value(), out);
                out.append('\n');
            }
        }
        out.append(">>");
        break;
    case CosObj::Reference:
        appendInteger(obj.intValue, out);
        out.append(" 0 R");
        break;
    }
}

QByteArray serializeObj(const CosObj &obj)
{
    QByteArray out;
    serializeObj(obj, out);
    return out;
}

QByteArray formatNumber(double value)
{
    QByteArray out;
    appendNumber(value, out);
    return out;
}

QByteArray escapeName(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    appendEscapedName(name, out);
    return out;
}

CosObj textString(const QString &text)
{
    bool plain = true;
    for (const QChar ch : text) {
        if (ch.unicode() < 32 || ch.unicode() > 126) {
            plain = false;
            break;
        }
    }
    if (plain)
        return CosObj(text.toLatin1());
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.append(char(0xFE));
    bytes.append(char(0xFF));
    for (const QChar ch : text) {
        bytes.append(char(ch.unicode() >> 8));
        bytes.append(char(ch.unicode() & 0xFF));
    }
    return CosObj(bytes);
}

CosObj rectObj(double x1, double y1, double x2, double y2)
{
    return CosObj(CosArray{CosObj(x1), CosObj(y1), CosObj(x2), CosObj(y2)});
}

QStringList splitWhitespace(const QString &text)
{
    QStringList words;
    QString word;
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            if (!word.isEmpty()) {
                words.append(word);
                word.clear();
            }
        } else {
            word.append(ch);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

} // namespace teskpdf
