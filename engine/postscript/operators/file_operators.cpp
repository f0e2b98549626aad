// File, string-search, token and printing operators.
//
// The only files a program reaches are its own text (every file value that is not a filter
// chain reads it, at the scanner's read position) and filter chains; currentfile in code that
// exec runs from a chain is that chain. Results of search and of the read operators are
// windows on the operand string's buffer.
#include "engine/cos/hex_digits.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <algorithm>
#include <limits>

namespace teskpdf {

namespace {

PsObject window(const PsObject &s, qsizetype offset, qsizetype length)
{
    if (!s.isString())
        return PsObject::makeString(QByteArray());
    PsObject w = s;
    w.stringStart = std::int32_t(s.stringStart + offset);
    w.stringLength = std::int32_t(length);
    return w;
}

// Copies the bytes into the string operand and pushes its window of the copied length; a value
// that is no string is pushed back unchanged (keepOther) or replaced by a new string.
void pushFilled(Interp &in, PsObject s, QByteArrayView bytes, bool keepOther)
{
    if (!s.isString() || !s.stringBuffer) {
        in.push(keepOther ? std::move(s) : PsObject::makeString(bytes.toByteArray()));
        return;
    }
    in.rememberForRestore(s);
    const qsizetype n = std::min<qsizetype>(bytes.size(), std::max(0, s.stringLength));
    QByteArray &buffer = *s.stringBuffer;
    const qsizetype start = std::clamp<qsizetype>(s.stringStart, 0, buffer.size());
    const qsizetype room = std::min<qsizetype>(n, buffer.size() - start);
    std::copy_n(bytes.constData(), room, buffer.data() + start);
    psChargeWork(psByteWork(room));
    s.stringLength = std::int32_t(room);
    in.push(std::move(s));
}

qsizetype stringLengthOf(const PsObject &s)
{
    return s.isString() ? std::max(0, s.stringLength) : 0;
}

// The file operand where it lies, before anything is popped: a chain, or none.
PsObject chainOperand(const Interp &in, size_t depth)
{
    if (in.operandStack.size() < depth)
        return PsObject();
    const PsObject &file = in.operandStack[in.operandStack.size() - depth];
    return file.isFilterChain() ? file : PsObject();
}

void opSearch(Interp &in, bool anchored)
{
    const PsObject seek = in.pop();
    const PsObject string = in.pop();
    const QByteArray s = string.stringBytes();
    const QByteArray k = seek.stringBytes();
    const qsizetype at = anchored ? (s.startsWith(k) ? 0 : -1) : s.indexOf(k);
    psChargeWork(psByteWork(s.size()));
    if (at < 0) {
        in.push(string);
        in.pushBool(false);
        return;
    }
    in.push(window(string, at + k.size(), s.size() - at - k.size()));
    in.push(window(string, at, k.size()));
    if (!anchored)
        in.push(window(string, 0, at));
    in.pushBool(true);
}

[[gnu::flatten]] void opRead(Interp &in)
{
    std::vector<PsObject> &stack = in.operandStack;
    // Only a file with a dictionary can be a chain; the program file (currentfile) has none.
    if (!stack.empty() && stack.back().type == PsObjectType::File && stack.back().dictionary
        && stack.back().isFilterChain()) {
        const PsObject chain = std::move(stack.back());
        stack.pop_back();
        const QByteArray byte = in.readFilterChain(chain, 1);
        if (!byte.isEmpty())
            in.pushNumber(static_cast<unsigned char>(byte[0]));
        in.pushBool(!byte.isEmpty());
        return;
    }
    // Any other operand reads the program text; the byte read takes the operand's place. Once
    // a separator was skipped, the rule has nothing left to do.
    if (!in.separatorSkipped)
        in.skipReadSeparator(false, true);
    if (in.readPosition < in.program.size()) {
        const double byte = static_cast<unsigned char>(in.program.at(qsizetype(in.readPosition++)));
        if (stack.empty())
            in.pushNumber(byte);
        else
            stack.back().assignNumber(byte);
        in.pushBool(true);
    } else {
        if (!stack.empty())
            stack.pop_back();
        in.pushBool(false);
    }
}

void opReadString(Interp &in)
{
    const PsObject chain = chainOperand(in, 2);
    const PsObject string = in.pop();
    in.pop();
    const qsizetype n = stringLengthOf(string);
    QByteArray chainBytes;
    // The bytes read from the program text are copied from it straight into the string.
    QByteArrayView bytes;
    if (chain.isFilterChain()) {
        chainBytes = in.readFilterChain(chain, n);
        bytes = chainBytes;
    } else {
        in.skipReadSeparator(false, true);
        const qsizetype start = std::min<qsizetype>(in.readPosition, in.program.size());
        bytes = QByteArrayView(in.program).sliced(start, std::min(n, in.program.size() - start));
        in.readPosition = start + bytes.size();
    }
    // A value that is no string comes back as it was from the program text, as a new string
    // of the bytes read from a chain.
    pushFilled(in, string, bytes, !chain.isFilterChain());
    in.pushBool(bytes.size() == n);
}

void opReadHexString(Interp &in)
{
    const PsObject chain = chainOperand(in, 2);
    const PsObject string = in.pop();
    in.pop();
    const qsizetype n = stringLengthOf(string);
    if (chain.isFilterChain()) {
        qsizetype pos = 0;
        const QByteArray data = in.peekFilterChain(chain, &pos);
        QByteArray bytes;
        qsizetype digits = 0;
        int high = 0;
        while (digits < 2 * n && pos < data.size()) {
            const int value = hexValue(static_cast<unsigned char>(data[pos++]));
            if (value < 0)
                continue;
            if (digits++ % 2 == 0)
                high = value;
            else
                bytes += char(high * 16 + value);
        }
        in.seekFilterChain(chain, pos);
        pushFilled(in, string, bytes, false);
        in.pushBool(bytes.size() == n);
        return;
    }
    if (!string.isString()) {
        in.push(PsObject::makeString(in.readHexString()));
        in.pushBool(true);
        return;
    }
    const auto [bytes, complete] = in.readHexData(n);
    pushFilled(in, string, bytes, false);
    in.pushBool(complete);
}

void opReadLine(Interp &in)
{
    const PsObject chain = chainOperand(in, 2);
    const PsObject string = in.pop();
    in.pop();
    QByteArray chainLine;
    // A line of the program text is copied from it straight into the string.
    QByteArrayView line;
    bool more = false;
    if (chain.isFilterChain()) {
        qsizetype pos = 0;
        const QByteArray data = in.peekFilterChain(chain, &pos);
        const qsizetype lf = data.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? data.size() : lf;
        chainLine = data.mid(pos, end - pos);
        chainLine.replace("\r", "");
        line = chainLine;
        pos = lf < 0 ? data.size() : lf + 1;
        in.seekFilterChain(chain, pos);
        more = pos < data.size();
    } else {
        in.skipReadSeparator(true, true);
        const QByteArray &text = in.program;
        const qsizetype start = std::min<qsizetype>(in.readPosition, text.size());
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        line = QByteArrayView(text).sliced(start, end - start);
        qsizetype after = end;
        if (after < text.size()) {
            if (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n')
                ++after;
            ++after;
        }
        in.readPosition = after;
        more = after < text.size();
    }
    pushFilled(in, string, line, false);
    in.pushBool(more);
}

void opBytesAvailable(Interp &in)
{
    in.pushNumber(double(in.bytesAvailable(in.pop())));
}

void opCloseFile(Interp &in)
{
    const PsObject file = in.pop();
    if (file.isFilterChain()) {
        in.readFilterChain(file, -1);
        return;
    }
    if (file.type != PsObjectType::File || file.text != "SubFileDecode" || !file.boolValue)
        return;
    // The end-of-data string lies in the file value's string window.
    PsObject window = file;
    window.type = PsObjectType::String;
    const QByteArray eod = window.stringBytes();
    if (eod.isEmpty())
        return;
    in.skipReadSeparator(false, false);
    // EODCount truncated with saturation; the searches stop at the first that fails.
    std::int64_t more = 0;
    if (file.number >= 9.0e18)
        more = std::numeric_limits<std::int64_t>::max();
    else if (file.number >= 1)
        more = psToInt64(file.number);
    qsizetype pos = std::min<qsizetype>(in.readPosition, in.program.size());
    for (std::int64_t i = 0; i <= more; ++i) {
        const qsizetype found = in.program.indexOf(eod, pos);
        if (found < 0) {
            pos = in.program.size();
            break;
        }
        pos = found + eod.size();
        if (i == std::numeric_limits<std::int64_t>::max())
            break;
    }
    in.readPosition = pos;
    in.separatorSkipped = false;
}

// token: one token read from a string (the rest of the string, the value and true), from a
// filter chain or from the program text (the value and true, the file positioned after the
// token); false alone at the end of either or for any other operand.
void opToken(Interp &in)
{
    const PsObject source = in.pop();
    if (source.isString()) {
        // A window that reaches the end of its buffer is scanned in the buffer itself, so that
        // a program reading a long string token by token does not copy its rest each time.
        const QByteArray &buffer = source.stringBuffer ? *source.stringBuffer : QByteArray();
        const qsizetype length = stringLengthOf(source);
        const bool toEnd = source.stringStart >= 0 && source.stringStart + length == buffer.size();
        const QByteArray text = toEnd ? buffer : source.stringBytes();
        const qsizetype start = toEnd ? source.stringStart : 0;
        auto scanned = in.scanToken(text, start);
        if (!scanned) {
            in.pushBool(false);
            return;
        }
        const qsizetype used = std::min(scanned->second - start, length);
        psChargeWork(psByteWork(used));
        in.push(window(source, used, length - used));
        in.push(std::move(scanned->first));
        in.pushBool(true);
        return;
    }
    if (source.isFilterChain()) {
        qsizetype pos = 0;
        const QByteArray data = in.peekFilterChain(source, &pos);
        auto scanned = in.scanToken(data, pos);
        in.seekFilterChain(source, scanned ? scanned->second : data.size());
        if (scanned)
            in.push(std::move(scanned->first));
        in.pushBool(bool(scanned));
        return;
    }
    if (source.type != PsObjectType::File) {
        in.pushBool(false);
        return;
    }
    const QByteArrayView token = in.readToken();
    if (token.isEmpty()) {
        in.pushBool(false);
        return;
    }
    in.push(in.tokenToObject(token));
    in.pushBool(true);
}

void opEexec(Interp &in)
{
    in.skipEexecSection(in.pop());
}

// Where the encrypted section from `from` ends: after the first "cleartomark" preceded by at
// least 64 '0' digits (and white space), else at the end of the text.
qsizetype eexecSectionEnd(const QByteArray &text, qsizetype from)
{
    static const QByteArray kEnd = QByteArrayLiteral("cleartomark");
    for (qsizetype at = text.indexOf(kEnd, from); at >= 0; at = text.indexOf(kEnd, at + 1)) {
        int zeros = 0;
        for (qsizetype i = at - 1; i >= from && zeros < 64; --i) {
            const auto c = static_cast<unsigned char>(text.at(i));
            if (c == '0')
                ++zeros;
            else if (!isPdfWhitespace(c))
                break;
        }
        if (zeros >= 64)
            return at + kEnd.size();
    }
    return text.size();
}

QString printText(const PsObject &value)
{
    switch (value.type) {
    case PsObjectType::String: return escapeLatin1LogText(value.stringBytes());
    case PsObjectType::Number: return QString::fromLatin1(formatNumberG6(value.number));
    case PsObjectType::Boolean: return value.boolValue ? QStringLiteral("true") : QStringLiteral("false");
    case PsObjectType::ExecutableName:
    case PsObjectType::LiteralName: return QLatin1Char('/') + escapeLatin1LogText(value.text);
    default: return QStringLiteral("--Typ %1--").arg(int(value.type));
    }
}

void opPrint(Interp &in)
{
    const PsObject value = in.pop();
    if (psPrintWanted())
        psLog(QStringLiteral("PS PRINT ") + printText(value));
}

void opNothing(Interp &) {}

} // namespace

void Interp::skipEexecSection(const PsObject &file)
{
    if (file.isFilterChain()) {
        qsizetype pos = 0;
        const QByteArray data = peekFilterChain(file, &pos);
        const qsizetype end = eexecSectionEnd(data, pos);
        const QByteArray name = recordFontProgram(data, pos, end);
        seekFilterChain(file, end);
        defineEexecFont(name);
        return;
    }
    const qsizetype from = std::clamp<qsizetype>(readPosition, 0, program.size());
    const qsizetype end = eexecSectionEnd(program, from);
    const QByteArray name = recordFontProgram(from, end);
    readPosition = end;
    defineEexecFont(name);
}

void registerFileOperators(OperatorSink &sink)
{
    sink.add({"search", [](Interp &in) { opSearch(in, false); }});
    sink.add({"anchorsearch", [](Interp &in) { opSearch(in, true); }});
    // The chain that exec runs innermost, else the program file, made in its stack slot.
    sink.add({"currentfile", [](Interp &in) {
                  if (!in.runningFiles.empty())
                      in.push(in.runningFiles.back());
                  else
                      in.operandStack.emplace_back().type = PsObjectType::File;
              }});
    sink.add({"closefile", opCloseFile});
    sink.add({"flushfile", opCloseFile});
    sink.add({"read", opRead});
    sink.add({"readstring", opReadString});
    sink.add({"readhexstring", opReadHexString});
    sink.add({"readline", opReadLine});
    sink.add({"bytesavailable", opBytesAvailable});
    sink.add({"filter", [](Interp &in) { in.makeFilter(); }});
    sink.add({"token", opToken});
    sink.add({"eexec", opEexec});
    sink.add({"version", [](Interp &in) { in.push(PsObject::makeString(QByteArrayLiteral("3010"))); }});
    sink.add({"product", [](Interp &in) { in.push(PsObject::makeString(QByteArrayLiteral("TESK PSEngine"))); }});
    sink.add({"revision", [](Interp &in) { in.pushNumber(1); }});
    sink.add({"serialnumber", [](Interp &in) { in.pushNumber(1); }});
    sink.add({"languagelevel", [](Interp &in) { in.pushNumber(3); }});
    sink.add({"print", opPrint});
    sink.add({"=", opPrint});
    sink.add({"==", opPrint});
    sink.add({"flush", opNothing});
    sink.add({"stack", opNothing});
    sink.add({"pstack", opNothing});
}

} // namespace teskpdf
