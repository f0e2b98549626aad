// Stack rearrangement, marks and the array and dictionary constructors.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <algorithm>
#include <memory>

namespace teskpdf {

namespace {

using Stack = std::vector<PsObject>;

// On an empty stack the result is two nulls, as if a null had been there to duplicate.
void opDup(Interp &in)
{
    if (in.operandStack.empty()) {
        in.push(PsObject());
        in.push(PsObject());
        return;
    }
    // The vector copies an element of its own before it grows.
    in.operandStack.push_back(in.operandStack.back());
}

void opPop(Interp &in)
{
    if (!in.operandStack.empty())
        in.operandStack.pop_back();
}

void opExch(Interp &in)
{
    Stack &stack = in.operandStack;
    if (stack.size() >= 2) {
        // The values' own swap exchanges their fields; std::swap would move through a temporary.
        swap(stack[stack.size() - 1], stack[stack.size() - 2]);
        return;
    }
    // With fewer than two values, pop supplies the missing ones, and two values are pushed in any
    // case. A single value x ends up below the one supplied for its missing partner.
    PsObject b = in.pop();
    PsObject a = in.pop();
    in.push(std::move(b));
    in.push(std::move(a));
}

void opCopy(Interp &in)
{
    // A number on top asks for copies of that many values below it; anything else is the
    // destination, with the source beneath it.
    PsObject top = in.pop();
    if (top.isNumber()) {
        const std::int32_t n = psToInt32(top.number);
        const qsizetype depth = qsizetype(in.operandStack.size());
        // The count is already popped, so one out of range simply disappears and the other values
        // stay.
        if (n < 1 || n > depth)
            return;
        // Memory and work are accounted for before the stack grows, so a huge count meets the
        // limits first.
        in.checkMemory(std::int64_t(n) * std::int64_t(sizeof(PsObject)));
        psChargeWork(psElementWork(n));
        in.operandStack.reserve(in.operandStack.size() + n);
        // depth was taken before the loop, so the copies are not copied again. With 5 values and n
        // = 2, indices 3 and 4 are appended.
        for (qsizetype i = depth - n; i < depth; ++i)
            in.operandStack.push_back(in.operandStack[i]);
        return;
    }
    PsObject dst = std::move(top);
    const PsObject src = in.pop();
    // Must precede the first write, while the destination still has its old contents.
    in.rememberForRestore(dst);
    if (src.isDict()) {
        // A dictionary copied onto itself is skipped, since dictPut would change the container
        // being iterated.
        if (dst.isDict() && dst.dictionary != src.dictionary) {
            psChargeWork(psElementWork(src.dictionary->size()));
            for (auto it = src.dictionary->cbegin(); it != src.dictionary->cend(); ++it)
                dst.dictPut(it.key(), it.value());
        }
        in.push(std::move(dst));
        return;
    }
    if (dst.isArrayLike() && src.isArrayLike() && dst.elements && src.elements) {
        const qsizetype n = std::min(dst.elements->size(), src.elements->size());
        if (dst.root)
            in.rememberRootForRestore(dst);
        // Held as a separate list because source and destination may share elements; writing must
        // not alter what is still to be read.
        const PsElementList source = *src.elements;
        psChargeWork(psElementWork(n));
        for (qsizetype i = 0; i < n; ++i) {
            (*dst.elements)[i] = source.at(i);
            dst.writeThrough(i);
        }
        // A fully overwritten destination is returned itself. With 2 source and 5 destination
        // elements, the last 3 stay as they were and the result is a new array of the first 2,
        // still a procedure if the destination was one.
        if (n == dst.elements->size()) {
            in.push(std::move(dst));
        } else {
            in.push(PsObject::makeArray(dst.elements->mid(0, n), dst.type == PsObjectType::Procedure));
        }
        return;
    }
    if (dst.isString() && src.isString() && dst.stringBuffer) {
        const QByteArray bytes = src.stringBytes();
        const qsizetype n = std::min<qsizetype>(dst.stringLength, bytes.size());
        QByteArray &buffer = *dst.stringBuffer;
        for (qsizetype i = 0; i < n; ++i) {
            const qsizetype at = dst.stringStart + i;
            // The string is a window into its buffer, and positions of the window outside the
            // buffer are skipped.
            if (at >= 0 && at < buffer.size())
                buffer[at] = bytes.at(i);
        }
        // Only this value's length is cut; copying 3 bytes into a string of 5 returns a string of
        // length 3 on the same buffer.
        dst.stringLength = std::int32_t(std::max<qsizetype>(0, n));
        in.push(std::move(dst));
        return;
    }
    in.push(std::move(dst));
}

void opIndex(Interp &in)
{
    Stack &stack = in.operandStack;
    if (stack.empty()) {
        in.push(PsObject());
        return;
    }
    // The result takes the place of the count, released first as a pop would release it; the
    // stack neither shrinks nor grows.
    PsObject &top = stack.back();
    // A count that is no number is taken as 0, which duplicates the value below it.
    const std::int32_t n = psToInt32(top.type == PsObjectType::Number ? top.number : 0);
    const qsizetype depth = qsizetype(stack.size()) - 1;
    // n is read before its slot is destroyed, and n < depth keeps the source out of that slot. For
    // a b c 1, depth is 3 and stack[1], b, is copied; an index out of range gives null.
    std::destroy_at(&top);
    if (n >= 0 && n < depth)
        std::construct_at(&top, stack[depth - 1 - n]);
    else
        std::construct_at(&top);
}

void opRoll(Interp &in)
{
    const std::int32_t j = psToInt32(in.popNumber());
    const std::int32_t n = psToInt32(in.popNumber());
    const qsizetype depth = qsizetype(in.operandStack.size());
    if (n < 1 || n > depth)
        return;
    // The remainder is brought into 0 to n - 1, so a negative j becomes the equal upward roll. For
    // a b c 3 -1, k goes from -1 to 2, and rotating the last two values to the front gives b c a.
    std::int64_t k = std::int64_t(j) % n;
    if (k < 0)
        k += n;
    if (k == 0)
        return;
    psChargeWork(psElementWork(n));
    auto first = in.operandStack.end() - n;
    std::rotate(first, in.operandStack.end() - k, in.operandStack.end());
}

void opClear(Interp &in)
{
    in.operandStack.clear();
}
void opCount(Interp &in)
{
    in.pushNumber(double(in.operandStack.size()));
}
void opMark(Interp &in)
{
    in.push(PsObject::makeMark());
}

// Index of the topmost mark, or -1.
qsizetype topMark(const Stack &stack)
{
    qsizetype i = qsizetype(stack.size()) - 1;
    while (i >= 0 && !stack[i].isMark())
        --i;
    // Charges the values looked at: with 5 values and the mark at index 2, that is 3.
    psChargeWork(psElementWork(qsizetype(stack.size()) - i));
    return i;
}

void opClearToMark(Interp &in)
{
    const qsizetype mark = topMark(in.operandStack);
    // Cutting at the mark's index removes the mark too; without a mark the whole stack is emptied.
    in.operandStack.resize(mark < 0 ? 0 : mark);
}

void opCountToMark(Interp &in)
{
    const qsizetype mark = topMark(in.operandStack);
    // With 5 values and the mark at index 2 this gives 2; without a mark all values count.
    in.pushNumber(double(qsizetype(in.operandStack.size()) - (mark < 0 ? 0 : mark + 1)));
}

// Takes the values above the topmost mark (all values without one) and the mark itself.
PsElementList takeToMark(Interp &in)
{
    const qsizetype mark = topMark(in.operandStack);
    const qsizetype first = mark < 0 ? 0 : mark + 1;
    PsElementList values;
    values.reserve(qsizetype(in.operandStack.size()) - first);
    // Moving leaves emptied values on the stack until the resize below drops them. The list keeps
    // stack order, lowest value first.
    for (qsizetype i = first; i < qsizetype(in.operandStack.size()); ++i)
        values.append(std::move(in.operandStack[i]));
    in.operandStack.resize(mark < 0 ? 0 : mark);
    return values;
}

void opEndArray(Interp &in)
{
    in.push(PsObject::makeArray(takeToMark(in), false));
}

void opEndDict(Interp &in)
{
    const PsElementList values = takeToMark(in);
    PsObject dict = PsObject::makeDict();
    // An unpaired last value is dropped, as is a pair whose key cannot serve as one. Pairs go in
    // from the bottom up, so a repeated key is put again with its later value.
    for (qsizetype i = 0; i + 1 < values.size(); i += 2) {
        const std::optional<PsKey> key = values.at(i).dictKey();
        if (key)
            dict.dictPut(*key, values.at(i + 1));
    }
    in.push(std::move(dict));
}

void opNull(Interp &in)
{
    in.push(PsObject());
}

} // namespace

void registerStackOperators(OperatorSink &sink)
{
    sink.add({"dup", opDup});
    sink.add({"pop", opPop});
    sink.add({"exch", opExch});
    sink.add({"copy", opCopy});
    sink.add({"index", opIndex});
    sink.add({"roll", opRoll});
    sink.add({"clear", opClear});
    sink.add({"count", opCount});
    sink.add({"mark", opMark});
    // Both opening brackets push the same plain mark, so the closing operator alone decides
    // whether an array or a dictionary is built.
    sink.add({"[", opMark});
    sink.add({"<<", opMark});
    sink.add({"cleartomark", opClearToMark});
    sink.add({"counttomark", opCountToMark});
    sink.add({"]", opEndArray});
    sink.add({">>", opEndDict});
    sink.add({"null", opNull});
}

} // namespace teskpdf
