// Element access, intervals, array and string creation, conversions and bind.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace teskpdf {

namespace {

constexpr double kArrayLimit = 1048576;
constexpr double kStringLimit = 16777216;

// Writes element i of an array value, through to its root when it is an interval.
void setElement(const PsObject &array, qsizetype i, const PsObject &value)
{
    (*array.elements)[i] = value;
    array.writeThrough(i);
}

void rememberArray(Interp &in, const PsObject &array)
{
    in.rememberForRestore(array);
    if (array.root)
        in.rememberRootForRestore(array);
}

// Replaces the container c by its element or entry under key; null for anything else. The
// element may live inside c's own payload: the assignments copy it before c lets go.
void takeElement(PsObject &c, const PsObject &key)
{
    if (c.isDict()) {
        const auto text = key.dictKey();
        c = text ? c.dictGet(*text) : PsObject();
        return;
    }
    const std::int32_t i = key.isNumber() ? psToInt32(key.number) : 0;
    if (c.isArrayLike()) {
        if (i >= 0 && i < c.elementCount())
            c = c.elements->at(i);
        else
            c = PsObject();
        return;
    }
    if (c.isString()) {
        int byte = 0;
        if (c.stringBuffer && i >= 0 && i < c.stringLength) {
            const qsizetype at = qsizetype(c.stringStart) + i;
            if (at < c.stringBuffer->size())
                byte = static_cast<unsigned char>(c.stringBuffer->at(at));
        }
        c.assignNumber(byte);
        return;
    }
    c = PsObject();
}

// The operands are used where they stand on the stack and removed afterwards; the result
// takes the container's place.
void opGet(Interp &in)
{
    std::vector<PsObject> &stack = in.operandStack;
    const std::size_t n = stack.size();
    if (n >= 2) {
        takeElement(stack[n - 2], stack[n - 1]);
        stack.pop_back();
        return;
    }
    // Without a container there is no element.
    in.pop();
    in.push(PsObject());
}

void putElement(Interp &in, const PsObject &c, const PsObject &key, const PsObject &value)
{
    in.rememberForRestore(c);
    if (c.isDict()) {
        if (const auto text = key.dictKey())
            c.dictPut(*text, value);
        return;
    }
    const std::int32_t i = key.isNumber() ? psToInt32(key.number) : 0;
    if (c.isArrayLike() && c.elements) {
        if (i >= 0 && i < c.elements->size()) {
            if (c.root)
                in.rememberRootForRestore(c);
            setElement(c, i, value);
        }
        return;
    }
    if (c.isString() && c.stringBuffer) {
        const qsizetype at = qsizetype(c.stringStart) + i;
        if (i >= 0 && i < c.stringLength && at < c.stringBuffer->size())
            (*c.stringBuffer)[at] = char(psToInt32(value.isNumber() ? value.number : 0) & 0xff);
    }
}

[[gnu::flatten]] void opPut(Interp &in)
{
    std::vector<PsObject> &stack = in.operandStack;
    const std::size_t n = stack.size();
    if (n >= 3) {
        putElement(in, stack[n - 3], stack[n - 2], stack[n - 1]);
        stack.pop_back();
        stack.pop_back();
        stack.pop_back();
        return;
    }
    const PsObject value = in.pop();
    const PsObject key = in.pop();
    putElement(in, PsObject(), key, value);
}

void opGetInterval(Interp &in)
{
    const std::int32_t count = psToInt32(in.popNumber());
    const std::int32_t index = psToInt32(in.popNumber());
    PsObject c = in.pop();
    if (c.isString()) {
        const std::int64_t length = c.stringLength;
        const std::int64_t s = std::clamp<std::int64_t>(index, 0, length);
        c.stringStart = std::int32_t(c.stringStart + s);
        c.stringLength = std::int32_t(std::max<std::int64_t>(0, std::min<std::int64_t>(length - s, count)));
        in.push(std::move(c));
        return;
    }
    if (c.isArrayLike() && c.elements) {
        const std::int64_t start = std::max<std::int32_t>(0, index);
        const std::int64_t end = std::min<std::int64_t>(std::int64_t(index) + count, c.elements->size());
        const qsizetype n = qsizetype(std::max<std::int64_t>(0, end - start));
        in.checkMemory(std::int64_t(n) * std::int64_t(sizeof(PsObject)));
        PsObject sub = PsObject::makeArray(c.elements->mid(start, n), c.type == PsObjectType::Procedure);
        sub.root = c.root ? c.root : c.elements;
        sub.rootOffset = std::int32_t(start + (c.root ? c.rootOffset : 0));
        in.push(std::move(sub));
        return;
    }
    in.push(std::move(c));
}

} // namespace

void psPutInterval(Interp &in, const PsObject &dst, std::int32_t index, const PsObject &src)
{
    in.rememberForRestore(dst);
    if (dst.type == PsObjectType::Array && dst.elements && src.isArrayLike() && src.elementCount() > 0) {
        if (dst.root)
            in.rememberRootForRestore(dst);
        const PsElementList source = *src.elements;
        psChargeWork(psElementWork(source.size()));
        for (qsizetype j = 0; j < source.size(); ++j) {
            const std::int64_t i = std::int64_t(index) + j;
            if (i >= dst.elements->size())
                break;
            if (i >= 0)
                setElement(dst, qsizetype(i), source.at(j));
        }
        return;
    }
    if (dst.isString() && src.isString() && dst.stringBuffer) {
        // The source may be a window of the same buffer. When the write unshares the buffer,
        // the view still reads the shared bytes, which the other holder keeps alive.
        const QByteArrayView bytes = src.stringView();
        QByteArray &buffer = *dst.stringBuffer;
        // The source bytes that land inside both the destination's window and its buffer,
        // moved in one piece (the two windows may overlap).
        const std::int64_t first = std::max<std::int64_t>(0, -std::int64_t(index));
        const std::int64_t end = std::min({std::int64_t(bytes.size()), std::int64_t(dst.stringLength) - index,
                                           std::int64_t(buffer.size()) - dst.stringStart - index});
        if (end > first)
            std::memmove(buffer.data() + dst.stringStart + index + first, bytes.data() + first, size_t(end - first));
    }
}

namespace {

// The operands are used where they stand on the stack and removed afterwards.
[[gnu::flatten]] void opPutInterval(Interp &in)
{
    std::vector<PsObject> &stack = in.operandStack;
    const std::size_t n = stack.size();
    if (n >= 3) {
        const PsObject &index = stack[n - 2];
        psPutInterval(in, stack[n - 3], psToInt32(index.isNumber() ? index.number : 0), stack[n - 1]);
        stack.pop_back();
        stack.pop_back();
        stack.pop_back();
        return;
    }
    const PsObject src = in.pop();
    const std::int32_t index = psToInt32(in.popNumber());
    psPutInterval(in, PsObject(), index, src);
}

void opLength(Interp &in)
{
    const PsObject x = in.pop();
    double n = 0;
    if (x.isDict())
        n = double(x.dictionary->size());
    else if (x.isArrayLike())
        n = double(x.elementCount());
    else if (x.isString())
        n = std::max(0, x.stringLength);
    else if (x.type == PsObjectType::LiteralName)
        n = double(x.text.size());
    in.pushNumber(n);
}

// Clamps a requested size into 0..limit, warning when the request was not such an integer
// (once per operator, then counted). A request beyond the memory budget ends the job even
// though it would be clamped: the program meant to hold that much, and a loop of such
// requests would otherwise build and drop the largest value again and again.
qsizetype limitedSize(Interp &in, double n, double limit, std::int64_t unitBytes, const char *op)
{
    double size = n;
    if (size > limit)
        size = limit;
    if (!(size >= 0))
        size = 0;
    size = std::trunc(size);
    if (size != n)
        in.warnRepeated(
            QByteArrayLiteral("limitcheck in '") + op + '\'',
            QStringLiteral("limitcheck in '%1' (%2)").arg(QLatin1String(op), QString::fromLatin1(formatNumberG6(n))));
    const double asked = std::min((n > limit ? n : size) * double(unitBytes), 1.0e18);
    in.checkMemory(std::int64_t(asked));
    return qsizetype(size);
}

void opArray(Interp &in)
{
    const qsizetype size = limitedSize(in, in.popNumber(), kArrayLimit, sizeof(PsObject), "array");
    in.push(PsObject::makeArray(PsElementList(size), false));
}

// packedarray: the top n values become a new literal array (arrays are not packed here); n is
// cut to the values the stack holds. The values move from the stack, so the array costs no new
// memory of its own.
void opPackedArray(Interp &in)
{
    const qsizetype requested = limitedSize(in, in.popNumber(), kArrayLimit, 0, "packedarray");
    const qsizetype n = std::min<qsizetype>(requested, qsizetype(in.operandStack.size()));
    psChargeWork(psElementWork(n));
    const auto first = in.operandStack.end() - n;
    PsElementList values(std::make_move_iterator(first), std::make_move_iterator(in.operandStack.end()));
    in.operandStack.erase(first, in.operandStack.end());
    in.push(PsObject::makeArray(std::move(values), false));
}

void opString(Interp &in)
{
    const qsizetype size = limitedSize(in, in.popNumber(), kStringLimit, 1, "string");
    psChargeWork(psByteWork(size));
    in.push(PsObject::makeString(QByteArray(size, '\0')));
}

void opAload(Interp &in)
{
    PsObject a = in.pop();
    if (a.isArrayLike() && a.elements) {
        const PsElementList elements = *a.elements;
        in.checkMemory(elements.size() * std::int64_t(sizeof(PsObject)));
        psChargeWork(psElementWork(elements.size()));
        in.operandStack.reserve(in.operandStack.size() + elements.size() + 1);
        for (const PsObject &element : elements)
            in.push(element);
    }
    in.push(std::move(a));
}

void opAstore(Interp &in)
{
    PsObject a = in.pop();
    rememberArray(in, a);
    if (a.type == PsObjectType::Array && a.elements) {
        psChargeWork(psElementWork(a.elements->size()));
        for (qsizetype i = a.elements->size() - 1; i >= 0; --i)
            setElement(a, i, in.pop());
    }
    in.push(std::move(a));
}

const char *typeName(const PsObject &x)
{
    switch (x.type) {
    case PsObjectType::Null: return "nulltype";
    case PsObjectType::Number: return isIntegral(x.number) ? "integertype" : "realtype";
    case PsObjectType::Boolean: return "booleantype";
    case PsObjectType::String: return "stringtype";
    case PsObjectType::ExecutableName:
    case PsObjectType::LiteralName: return "nametype";
    case PsObjectType::Array:
    case PsObjectType::Procedure: return "arraytype";
    case PsObjectType::Dictionary: return "dicttype";
    case PsObjectType::Mark: return "marktype";
    case PsObjectType::File: return "filetype";
    case PsObjectType::Font: return "fonttype";
    case PsObjectType::Save: return "savetype";
    case PsObjectType::Operator: return "operatortype";
    case PsObjectType::GState: return "gstatetype";
    }
    return "nulltype";
}

void opType(Interp &in)
{
    in.push(PsObject::makeName(QByteArray(typeName(in.pop()))));
}

void opCvx(Interp &in)
{
    PsObject x = in.pop();
    if (x.type == PsObjectType::LiteralName)
        x.type = PsObjectType::ExecutableName;
    else if (x.type == PsObjectType::Array)
        x.type = PsObjectType::Procedure;
    else if (x.type == PsObjectType::String)
        x.boolValue = 1;
    in.push(std::move(x));
}

void opCvlit(Interp &in)
{
    PsObject x = in.pop();
    if (x.type == PsObjectType::ExecutableName)
        x.type = PsObjectType::LiteralName;
    else if (x.type == PsObjectType::Procedure)
        x.type = PsObjectType::Array;
    else if (x.type == PsObjectType::String)
        x.boolValue = 0;
    in.push(std::move(x));
}

// cvn: a string's text as a name, executable when the string is; a name stays as it is.
void opCvn(Interp &in)
{
    const PsObject x = in.pop();
    if (x.isName()) {
        in.push(x);
        return;
    }
    if (x.isExecutableString())
        in.push(PsObject::makeExecutableName(x.stringBytes()));
    else
        in.push(PsObject::makeName(x.isString() ? x.stringBytes() : QByteArray()));
}

QByteArray cvsText(const PsObject &x)
{
    switch (x.type) {
    case PsObjectType::Number:
        if (isIntegral(x.number))
            return QByteArray::number(qint64(psToInt64(x.number)));
        return formatNumberG6(x.number);
    case PsObjectType::Boolean:
    case PsObjectType::ExecutableName:
    case PsObjectType::LiteralName:
    case PsObjectType::Operator:
    case PsObjectType::String: return x.toBytes();
    default: return QByteArrayLiteral("--nostringval--");
    }
}

// Copies the text into the string operand and pushes the window of the copied length; a
// value that is no string gives a new string of the text.
void fillWithText(Interp &in, PsObject s, const QByteArray &text)
{
    psChargeWork(psByteWork(text.size()));
    in.rememberForRestore(s);
    if (s.isString() && s.stringBuffer) {
        const qsizetype n = std::min<qsizetype>(text.size(), std::max(0, s.stringLength));
        QByteArray &buffer = *s.stringBuffer;
        for (qsizetype i = 0; i < n; ++i) {
            const qsizetype at = s.stringStart + i;
            if (at < buffer.size())
                buffer[at] = text.at(i);
        }
        s.stringLength = std::int32_t(n);
        in.push(std::move(s));
        return;
    }
    in.push(PsObject::makeString(text));
}

void opCvs(Interp &in)
{
    PsObject s = in.pop();
    const PsObject x = in.pop();
    fillWithText(in, std::move(s), cvsText(x));
}

// cvrs: a number in the radix (2 to 36) with upper-case digits. Radix 10 gives the text of cvs;
// any other radix takes the integer part, a negative one as its 32-bit two's complement. A
// radix out of range gives the text of radix 10.
QByteArray cvrsText(double value, int radix)
{
    if (radix == 10 || radix < 2 || radix > 36)
        return cvsText(PsObject::makeNumber(value));
    const double truncated = std::trunc(value);
    std::uint32_t bits = 0;
    if (truncated >= -2147483648.0 && truncated <= 4294967295.0)
        bits = truncated < 0 ? std::uint32_t(std::int32_t(truncated)) : std::uint32_t(truncated);
    return QByteArray::number(bits, radix).toUpper();
}

void opCvrs(Interp &in)
{
    PsObject s = in.pop();
    const double radix = in.popNumber();
    const PsObject x = in.pop();
    fillWithText(in, std::move(s), x.isNumber() ? cvrsText(x.number, psToInt32(radix)) : cvsText(x));
}

void opXcheck(Interp &in)
{
    const PsObject x = in.pop();
    in.pushBool(x.type == PsObjectType::ExecutableName || x.type == PsObjectType::Procedure
                || x.type == PsObjectType::Operator || x.isExecutableString());
}

// rcheck and wcheck: nothing is protected from reading or writing here (readonly,
// executeonly and noaccess change no access), so every value answers true.
void opAccessCheck(Interp &in)
{
    in.pop();
    in.pushBool(true);
}

void opBind(Interp &in)
{
    if (in.operandStack.empty())
        return;
    const PsObject top = in.operandStack.back();
    in.bindProcedure(top, 0);
}

void opNothing(Interp &) {}

} // namespace

void registerCompositeOperators(OperatorSink &sink)
{
    sink.add({"get", opGet});
    sink.add({"put", opPut});
    sink.add({"getinterval", opGetInterval});
    sink.add({"putinterval", opPutInterval});
    sink.add({"length", opLength});
    sink.add({"array", opArray});
    sink.add({"string", opString});
    sink.add({"aload", opAload});
    sink.add({"astore", opAstore});
    sink.add({"type", opType});
    sink.add({"cvx", opCvx});
    sink.add({"cvlit", opCvlit});
    sink.add({"cvn", opCvn});
    sink.add({"cvs", opCvs});
    sink.add({"xcheck", opXcheck});
    sink.add({"rcheck", opAccessCheck});
    sink.add({"wcheck", opAccessCheck});
    sink.add({"cvrs", opCvrs});
    sink.add({"packedarray", opPackedArray});
    sink.add({"bind", opBind});
    sink.add({"readonly", opNothing});
    sink.add({"executeonly", opNothing});
    sink.add({"noaccess", opNothing});
}

} // namespace teskpdf
