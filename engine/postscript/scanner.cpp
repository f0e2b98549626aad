// The scanner: program text to tokens and values. It never fails; what does not parse as
// anything else becomes an executable name, and constructs left open end at the end of the text.
#include "engine/postscript/interp.h"

#include "engine/cos/depth_scope.h"
#include "engine/cos/hex_digits.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/postscript/name_cache.h"
#include "engine/postscript/number_token.h"
#include "engine/postscript/operators/operator_table.h"
#include "engine/postscript/program_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace teskpdf {

namespace {

// Procedures being read on this thread; bounds the scanner's recursion.
thread_local int tProcedureReadDepth = 0;
constexpr int kProcedureReadLimit = 200;

// The mapped program file of this thread's job (ProgramTextPages) and how far its pages were
// given back. The read position at which the scanner next gives pages back is checked on every
// token, so it is kept apart in the cheapest kind of thread-local storage.
struct MappedProgram {
    const MappedFile *file = nullptr;
    const char *droppedTo = nullptr;
};
thread_local MappedProgram tMappedProgram;
[[gnu::tls_model("initial-exec")]] thread_local qsizetype tNextDrop = std::numeric_limits<qsizetype>::max();

// The scanner of `text` has read up to `position`: gives back the pages read since the last time.
[[gnu::noinline]] void dropReadText(const char *text, qsizetype position)
{
    tNextDrop = position + kProgramTextStep;
    const MappedFile *file = tMappedProgram.file;
    if (!file || !file->contains(text))
        return;
    const char *at = text + position;
    // A reader that went back (a file position set back) starts the next step from there.
    if (at > tMappedProgram.droppedTo)
        file->dropPages(tMappedProgram.droppedTo - file->data(), at - file->data());
    tMappedProgram.droppedTo = at;
}

// The byte classes of the program text, one table lookup per byte.
enum : std::uint8_t { kRegular = 0, kWhite = 1, kDelimiter = 2, kComment = 4 };
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        if (isPdfWhitespace(char(c)))
            classes[c] = kWhite;
        else if (isPdfDelimiter(char(c)))
            classes[c] = c == '%' ? kDelimiter | kComment : kDelimiter;
    }
    return classes;
}();

inline std::uint8_t byteClass(char c)
{
    return kByteClasses[static_cast<unsigned char>(c)];
}
inline bool isRegular(char c)
{
    return byteClass(c) == kRegular;
}
inline bool isWhite(char c)
{
    return byteClass(c) == kWhite;
}

// An optional sign and at least one digit of the base; no prefixes such as 0x, no spaces.
bool radixDigitsOnly(QByteArrayView digits, int base)
{
    qsizetype i = (!digits.isEmpty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
    if (i >= digits.size())
        return false;
    for (; i < digits.size(); ++i) {
        const char c = digits[i];
        int value = 36;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            value = c - 'A' + 10;
        if (value >= base)
            return false;
    }
    return true;
}

// The elements of the procedures being read on this thread, innermost last: each procedure
// gathers its elements on top of those of the procedures around it and moves them into a list
// of their exact size when it is complete, so no list grows by reallocation.
thread_local std::vector<PsObject> tProcedureElements;
// Room kept for the next procedures once the outermost one is complete (in elements).
constexpr std::size_t kKeptProcedureElements = 4096;

// Gives the elements gathered from `base` on back when the procedure is complete or its
// reading ends by an exception.
struct GatheredElements {
    std::vector<PsObject> &elements;
    const std::size_t base;
    ~GatheredElements()
    {
        elements.resize(base);
        if (base == 0 && elements.capacity() > kKeptProcedureElements)
            std::vector<PsObject>().swap(elements);
    }
};

} // namespace

ProgramTextPages::ProgramTextPages(const MappedFile &file)
{
    tMappedProgram = MappedProgram{&file, file.data()};
    tNextDrop = kProgramTextStep;
}

ProgramTextPages::~ProgramTextPages()
{
    tMappedProgram = MappedProgram{};
    tNextDrop = std::numeric_limits<qsizetype>::max();
}

void programTextGiveBack(const QByteArray &text, qsizetype from, qsizetype to)
{
    const MappedFile *file = tMappedProgram.file;
    if (file && file->contains(text.constData())) {
        const qsizetype offset = text.constData() - file->data();
        file->dropPages(offset + std::max<qsizetype>(from, 0), offset + std::min(to, text.size()));
    }
}

qsizetype indexOfGivingBack(const QByteArray &text, QByteArrayView needle, qsizetype from)
{
    const MappedFile *file = tMappedProgram.file;
    const qsizetype size = text.size();
    if (!file || !file->contains(text.constData()) || needle.isEmpty() || from < 0 || size - from <= kProgramTextStep)
        return text.indexOf(needle, from);
    for (qsizetype start = from; start < size; start += kProgramTextStep) {
        // Each window reaches into the next by the needle's length less one, so that no match
        // across their border is missed.
        const qsizetype length = std::min<qsizetype>(size - start, kProgramTextStep + needle.size() - 1);
        const void *hit = ::memmem(text.constData() + start, size_t(length), needle.data(), size_t(needle.size()));
        if (hit)
            return static_cast<const char *>(hit) - text.constData();
        programTextGiveBack(text, start, start + kProgramTextStep);
    }
    return -1;
}

void Interp::skipWhiteSpace()
{
    const char *data = program.constData();
    const qsizetype size = program.size();
    qsizetype pos = readPosition;
    while (pos < size) {
        const std::uint8_t kind = byteClass(data[pos]);
        if (kind == kWhite) {
            ++pos;
        } else if (kind & kComment) {
            pos = skipPdfComment(data, size, pos);
        } else {
            break;
        }
    }
    readPosition = std::int64_t(pos);
}

namespace {

// The token at the read position, which skipWhiteSpace left before a byte of the text.
inline QByteArrayView cutToken(Interp &in)
{
    in.separatorSkipped = false;
    const char *data = in.program.constData();
    const qsizetype size = in.program.size();
    const qsizetype pos = in.readPosition;
    const char c = data[pos];
    qsizetype end = pos + 1;
    if (byteClass(c) == kRegular) {
        while (end < size && isRegular(data[end]))
            ++end;
    } else if ((c == '<' || c == '>') && end < size && data[end] == c) {
        ++end;
    }
    // Otherwise a delimiter of one byte; ")" comes here as a token of its own ("%" cannot:
    // comments were skipped).
    in.readPosition = std::int64_t(end);
    if (end >= tNextDrop) [[unlikely]]
        dropReadText(data, end);
    return QByteArrayView(data + pos, end - pos);
}

} // namespace

QByteArrayView Interp::readToken()
{
    separatorSkipped = false;
    skipWhiteSpace();
    if (readPosition >= program.size())
        return QByteArrayView();
    return cutToken(*this);
}

PsObject Interp::tokenToObject(QByteArrayView token)
{
    const char first = token.isEmpty() ? 0 : token.at(0);
    if (token.size() == 1) {
        if (first == '{')
            return readProcedure();
        if (first == '(')
            return PsObject::makeString(readLiteralString());
        if (first == '<')
            return PsObject::makeString(readHexString());
        if (first == '/') {
            const char *data = program.constData();
            const qsizetype size = program.size();
            bool immediate = false;
            if (readPosition < size && data[readPosition] == '/') {
                immediate = true;
                ++readPosition;
            }
            qsizetype end = readPosition;
            while (end < size && isRegular(data[end]))
                ++end;
            QByteArray name = m_nameCache->intern(QByteArrayView(data + readPosition, end - readPosition));
            readPosition = std::int64_t(end);
            if (immediate) {
                if (const PsObject *found = lookupName(name))
                    return *found;
                // Built-ins live in no dictionary here: "//moveto" gives the operator itself,
                // which a later redefinition of the name does not change.
                const OperatorEntry *entry = m_nameCache->operatorFor(name);
                if (entry && (!entry->documentOnly || documentMode))
                    return PsObject::makeOperator(name);
            }
            return PsObject::makeName(std::move(name));
        }
    }
    // A token that starts with a letter is a name: numbers start with a sign, a digit or a
    // point, and a radix number with its base in decimal digits.
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (!letter) {
        double value = 0;
        switch (psDecimalToken(token, value)) {
        case PsDecimalToken::Number: return PsObject::makeNumber(value);
        case PsDecimalToken::OutOfRange: return PsObject::makeExecutableName(m_nameCache->intern(token));
        case PsDecimalToken::NotDecimal: break;
        }
        const qsizetype hash = token.indexOf('#');
        if (hash > 0) {
            bool baseOk = false;
            const int base = token.first(hash).toInt(&baseOk, 10);
            if (baseOk && base >= 2 && base <= 36) {
                const QByteArrayView digits = token.sliced(hash + 1);
                bool ok = radixDigitsOnly(digits, base);
                const qlonglong radixValue = ok ? digits.toLongLong(&ok, base) : 0;
                if (ok)
                    return PsObject::makeNumber(double(radixValue));
            }
        }
    }
    return PsObject::makeExecutableName(m_nameCache->intern(token));
}

PsObject Interp::readProcedure()
{
    if (tProcedureReadDepth >= kProcedureReadLimit) {
        int depth = 1;
        while (depth > 0) {
            skipWhiteSpace();
            if (readPosition >= program.size())
                break;
            const QByteArrayView token = readToken();
            if (token == "{")
                ++depth;
            else if (token == "}")
                --depth;
            else if (token == "(")
                readLiteralString();
            else if (token == "<")
                readHexString();
        }
        psLog(QStringLiteral("PSEngine WARNING: procedures nested deeper than 200 levels -- inner part skipped"));
        return PsObject::makeArray({}, true);
    }
    const DepthScope scope(tProcedureReadDepth);
    std::vector<PsObject> &gathered = tProcedureElements;
    const GatheredElements elements{gathered, gathered.size()};
    for (;;) {
        skipWhiteSpace();
        if (readPosition >= program.size())
            break;
        const QByteArrayView token = cutToken(*this);
        if (token.size() == 1 && token.front() == '}')
            break;
        gathered.push_back(tokenToObject(token));
        // A procedure is read before anything runs, so its size is bounded here.
        const std::size_t count = gathered.size() - elements.base;
        if ((count & 4095) == 0)
            checkMemory(std::int64_t(count) * std::int64_t(sizeof(PsObject)));
    }
    const auto from = gathered.begin() + std::ptrdiff_t(elements.base);
    return PsObject::makeArray(PsElementList(std::make_move_iterator(from), std::make_move_iterator(gathered.end())),
                               true);
}

QByteArray Interp::readLiteralString()
{
    const char *data = program.constData();
    const qsizetype size = program.size();
    qsizetype pos = readPosition;
    QByteArray out;
    int depth = 0;
    while (pos < size) {
        // Bytes without escapes or parentheses are taken as a run.
        qsizetype plain = pos;
        while (plain < size && data[plain] != '\\' && data[plain] != '(' && data[plain] != ')')
            ++plain;
        out.append(data + pos, plain - pos);
        pos = plain;
        if (pos >= size)
            break;
        const char c = data[pos++];
        if (c == '\\') {
            if (pos >= size)
                break;
            const char e = data[pos++];
            switch (e) {
            case '\n': break;
            case '\r':
                if (pos < size && data[pos] == '\n')
                    ++pos;
                break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int i = 0; i < 2 && pos < size && data[pos] >= '0' && data[pos] <= '7'; ++i)
                        value = value * 8 + (data[pos++] - '0');
                    out += char(value & 0xff);
                } else {
                    out += e;
                }
            }
        } else if (c == '(') {
            ++depth;
            out += c;
        } else {
            if (depth == 0)
                break;
            --depth;
            out += c;
        }
    }
    readPosition = std::int64_t(pos);
    return out;
}

QByteArray Interp::readHexString()
{
    const char *data = program.constData();
    const qsizetype size = program.size();
    qsizetype pos = readPosition;
    QByteArray out;
    if (pos < size && data[pos] == '~') {
        ++pos;
        std::uint32_t group = 0;
        int digits = 0;
        while (pos < size) {
            const auto c = static_cast<unsigned char>(data[pos++]);
            if (c == '~') {
                if (pos < size && data[pos] == '>')
                    ++pos;
                break;
            }
            if (isWhite(c))
                continue;
            if (c == 'z') {
                if (digits == 0)
                    out.append(4, '\0');
                continue;
            }
            if (c >= '!' && c <= 'u') {
                group = group * 85u + (c - 33u);
                if (++digits == 5) {
                    out += char(group >> 24);
                    out += char(group >> 16);
                    out += char(group >> 8);
                    out += char(group);
                    group = 0;
                    digits = 0;
                }
            }
        }
        if (digits >= 2) {
            for (int i = digits; i < 5; ++i)
                group = group * 85u + 84u;
            for (int i = 0; i < digits - 1; ++i)
                out += char(group >> (24 - 8 * i));
        }
        readPosition = std::int64_t(pos);
        return out;
    }
    QByteArray collected;
    while (pos < size && data[pos] != '>') {
        // The bytes between white space are taken as a run.
        qsizetype run = pos;
        while (run < size && data[run] != '>' && !isWhite(data[run]))
            ++run;
        collected.append(data + pos, run - pos);
        pos = run;
        while (pos < size && isWhite(data[pos]))
            ++pos;
    }
    if (pos < size)
        ++pos; // the closing '>'
    if (collected.size() % 2)
        collected += '0';
    readPosition = std::int64_t(pos);
    return QByteArray::fromHex(collected);
}

std::optional<std::pair<PsObject, qsizetype>> Interp::scanToken(const QByteArray &text, qsizetype offset)
{
    // The scanner reads the program text at the read position: the text takes its place for
    // the one token, and everything is put back however the scan ends.
    struct ProgramSwap {
        Interp &in;
        QByteArray program;
        std::int64_t position;
        bool skipped;
        ~ProgramSwap()
        {
            in.program.swap(program);
            in.readPosition = position;
            in.separatorSkipped = skipped;
        }
    } swap{*this, text, readPosition, separatorSkipped};
    program.swap(swap.program);
    readPosition = std::clamp<qsizetype>(offset, 0, program.size());
    const QByteArrayView token = readToken();
    if (token.isEmpty())
        return std::nullopt;
    PsObject value = tokenToObject(token);
    qsizetype end = qsizetype(readPosition);
    if (end < program.size() && isWhite(program.at(end)))
        ++end;
    return std::make_pair(std::move(value), end);
}

std::pair<QByteArray, bool> Interp::readHexData(qsizetype n)
{
    const char *data = program.constData();
    const qsizetype size = program.size();
    qsizetype pos = readPosition;
    QByteArray out;
    out.reserve(qMax<qsizetype>(0, n));
    qsizetype digits = 0;
    int high = 0;
    while (digits < 2 * n && pos < size) {
        const int value = hexValue(static_cast<unsigned char>(data[pos++]));
        if (value < 0)
            continue;
        if (digits % 2 == 0)
            high = value;
        else
            out += char(high * 16 + value);
        ++digits;
    }
    readPosition = std::int64_t(pos);
    return {out, digits == 2 * n};
}

} // namespace teskpdf
