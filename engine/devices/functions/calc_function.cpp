/*
 * Turns calculator program text into a flat token list and runs that list on a stack of doubles.
 * The parser links open braces to their close braces, so the interpreter can step over a procedure
 * in one jump. A run pushes the clamped inputs, walks the tokens forward and reads the outputs off
 * the top of the stack. An operator is offered to three helpers in turn, whose false result passes
 * it on; the conditionals come last because they need procedure positions. Those positions sit in
 * procedureStarts, which nested runs share and evaluate clears before it starts.
 */
#include "engine/devices/functions/calc_function.h"

#include "engine/cos/pdf_syntax.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace teskpdf {
namespace {

// The order is free, since no code compares ranges of these values. A new operator needs a word in
// opcodeOf's table and a case in one of the run helpers or in execAt.
enum Opcode : int32_t {
    OpAdd,
    OpSub,
    OpMul,
    OpDiv,
    OpIdiv,
    OpMod,
    OpNeg,
    OpAbs,
    OpCeiling,
    OpFloor,
    OpRound,
    OpTruncate,
    OpCvi,
    OpCvr,
    OpSqrt,
    OpSin,
    OpCos,
    OpAtan,
    OpExp,
    OpLn,
    OpLog,
    OpDup,
    OpPop,
    OpExch,
    OpCopy,
    OpIndex,
    OpRoll,
    OpEq,
    OpNe,
    OpGt,
    OpGe,
    OpLt,
    OpLe,
    OpAnd,
    OpOr,
    OpXor,
    OpNot,
    OpBitshift,
    OpTrue,
    OpFalse,
    OpIf,
    OpIfelse,
};

// Matches the exact bytes, case included: "Add" gives -1, which no case handles, so execAt passes
// over it.
int32_t opcodeOf(const QByteArray &word)
{
    static const QHash<QByteArray, int32_t> table = {
        {"add", OpAdd},         {"sub", OpSub},
        {"mul", OpMul},         {"div", OpDiv},
        {"idiv", OpIdiv},       {"mod", OpMod},
        {"neg", OpNeg},         {"abs", OpAbs},
        {"ceiling", OpCeiling}, {"floor", OpFloor},
        {"round", OpRound},     {"truncate", OpTruncate},
        {"cvi", OpCvi},         {"cvr", OpCvr},
        {"sqrt", OpSqrt},       {"sin", OpSin},
        {"cos", OpCos},         {"atan", OpAtan},
        {"exp", OpExp},         {"ln", OpLn},
        {"log", OpLog},         {"dup", OpDup},
        {"pop", OpPop},         {"exch", OpExch},
        {"copy", OpCopy},       {"index", OpIndex},
        {"roll", OpRoll},       {"eq", OpEq},
        {"ne", OpNe},           {"gt", OpGt},
        {"ge", OpGe},           {"lt", OpLt},
        {"le", OpLe},           {"and", OpAnd},
        {"or", OpOr},           {"xor", OpXor},
        {"not", OpNot},         {"bitshift", OpBitshift},
        {"true", OpTrue},       {"false", OpFalse},
        {"if", OpIf},           {"ifelse", OpIfelse},
    };
    return table.value(word, -1);
}

// When the stack is full the new value is lost and the values already there stay as they are.
void push(QList<double> &stack, double v)
{
    if (stack.size() < kMaxCalcStack)
        stack.append(v);
}

// The program's angles are in degrees while std::sin and std::cos take radians: 90 becomes pi/2,
// so "90 sin" gives 1.
double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

// Arithmetic and mathematical operators; false for any other opcode.
bool runArithmetic(int opcode, QList<double> &stack)
{
    switch (opcode) {
    case OpAdd: {
        // The right operand was pushed last, so it is popped first. Declarators in one declaration
        // are initialised left to right, which fixes the order: "7 2 sub" reads b = 2, then a = 7,
        // and gives 5. Two pops inside one arithmetic expression would have no fixed order.
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a + b);
        return true;
    }
    case OpSub: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a - b);
        return true;
    }
    case OpMul: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a * b);
        return true;
    }
    case OpDiv: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, b == 0 ? 0 : a / b);
        return true;
    }
    case OpIdiv: {
        // Both operands are cut to 32 bits but divided in 64, because -2147483648 / -1 does not
        // fit in int32_t.
        const int64_t b = toInt32(CalcFunction::popValue(stack)), a = toInt32(CalcFunction::popValue(stack));
        push(stack, b == 0 ? 0 : double(a / b));
        return true;
    }
    case OpMod: {
        // The remainder takes the sign of the dividend: "-5 3 mod" gives -2. The 64-bit type
        // matters here as well, for -2147483648 and -1.
        const int64_t b = toInt32(CalcFunction::popValue(stack)), a = toInt32(CalcFunction::popValue(stack));
        push(stack, b == 0 ? 0 : double(a % b));
        return true;
    }
    case OpNeg: push(stack, -CalcFunction::popValue(stack)); return true;
    case OpAbs: push(stack, std::abs(CalcFunction::popValue(stack))); return true;
    // Going through toInt32 limits the result to the 32-bit range and turns NaN into 0.
    case OpCeiling: push(stack, toInt32(std::ceil(CalcFunction::popValue(stack)))); return true;
    case OpFloor: push(stack, toInt32(std::floor(CalcFunction::popValue(stack)))); return true;
    // Halves round up, as PostScript's round does: -2.5 gives -2.
    case OpRound: push(stack, toInt32(std::floor(CalcFunction::popValue(stack) + 0.5))); return true;
    case OpTruncate:
    // Cuts toward zero, so -2.7 gives -2. The 64-bit conversion keeps values that floor and
    // ceiling would limit: 3000000000 stays as it is here, while floor gives 2147483647.
    case OpCvi: push(stack, double(toInt64(CalcFunction::popValue(stack)))); return true;
    // Values are doubles already, so the top one is left in place.
    case OpCvr: return true;
    case OpSqrt: push(stack, std::sqrt(std::max(CalcFunction::popValue(stack), 0.0))); return true;
    case OpSin: push(stack, std::sin(radians(CalcFunction::popValue(stack)))); return true;
    case OpCos: push(stack, std::cos(radians(CalcFunction::popValue(stack)))); return true;
    case OpAtan: {
        const double den = CalcFunction::popValue(stack), num = CalcFunction::popValue(stack);
        // atan2 uses both signs to find the quadrant and answers between -180 and 180 degrees;
        // negative angles are then moved up a full turn. "-1 0 atan" has num = -1 and den = 0,
        // which gives -90 and so 270.
        double angle = std::atan2(num, den) * 180.0 / std::numbers::pi;
        if (angle < 0)
            angle += 360;
        push(stack, angle);
        return true;
    }
    case OpExp: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, std::pow(a, b));
        return true;
    }
    case OpLn: {
        const double a = CalcFunction::popValue(stack);
        // The test also fails for NaN, so zero, negative and NaN operands all give 0.
        push(stack, a > 0 ? std::log(a) : 0);
        return true;
    }
    case OpLog: {
        const double a = CalcFunction::popValue(stack);
        push(stack, a > 0 ? std::log(a) / std::log(10.0) : 0);
        return true;
    }
    default: return false;
    }
}

// Operators that move values on the stack; false for any other opcode.
bool runStackOperator(int opcode, QList<double> &stack)
{
    switch (opcode) {
    case OpDup: {
        // With nothing on the stack, popValue supplies 0 and two zeros are left.
        const double a = CalcFunction::popValue(stack);
        push(stack, a);
        push(stack, a);
        return true;
    }
    case OpPop: CalcFunction::popValue(stack); return true;
    case OpExch: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, b);
        push(stack, a);
        return true;
    }
    case OpCopy: {
        const int64_t count = toInt32(CalcFunction::popValue(stack));
        // The count itself is already off the stack when it is compared with the size. The copy is
        // all or nothing: if the whole group would not fit under the limit, no part of it is
        // added. "1 2 3 2 copy" leaves 1 2 3 2 3.
        if (count >= 1 && count <= stack.size() && stack.size() + count <= kMaxCalcStack)
            stack.append(stack.mid(stack.size() - count));
        return true;
    }
    case OpIndex: {
        const int64_t depthIndex = toInt32(CalcFunction::popValue(stack));
        // Depth 0 is the top value once the index is popped. For "10 20 30 1 index" the size is 3,
        // so at = 3 - 1 - 1 = 1 and 20 is pushed.
        const qsizetype at = stack.size() - 1 - depthIndex;
        push(stack, depthIndex >= 0 && at >= 0 ? stack[at] : 0);
        return true;
    }
    case OpRoll: {
        const int64_t j = toInt32(CalcFunction::popValue(stack)), count = toInt32(CalcFunction::popValue(stack));
        if (count >= 1 && count <= stack.size()) {
            // Brings a negative or large j into 0 to count - 1, as % alone keeps the sign. "1 2 3
            // 3 -1 roll" has j = -1 and count = 3, so m = 2 and the result is 2 3 1.
            const int64_t m = ((j % count) + count) % count;
            // Rotating the top `count` values up by m: the top m move to the bottom.
            std::rotate(stack.end() - count, stack.end() - m, stack.end());
        }
        return true;
    }
    default: return false;
    }
}

// Relational, boolean and bitwise operators; false for any other opcode.
bool runRelational(int opcode, QList<double> &stack)
{
    switch (opcode) {
    case OpEq: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        // Compares the doubles exactly, with no tolerance. A NaN operand makes this and the
        // ordering tests give 0, while "ne" gives 1.
        push(stack, a == b ? 1 : 0);
        return true;
    }
    case OpNe: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a != b ? 1 : 0);
        return true;
    }
    case OpGt: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a > b ? 1 : 0);
        return true;
    }
    case OpGe: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a >= b ? 1 : 0);
        return true;
    }
    case OpLt: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a < b ? 1 : 0);
        return true;
    }
    case OpLe: {
        const double b = CalcFunction::popValue(stack), a = CalcFunction::popValue(stack);
        push(stack, a <= b ? 1 : 0);
        return true;
    }
    case OpAnd: {
        // One bitwise operation serves both uses: 1 and 0 combine as booleans, and "6 3 and" gives
        // 2. Fractions are cut first, so 0.5 counts as 0.
        const int32_t b = toInt32(CalcFunction::popValue(stack)), a = toInt32(CalcFunction::popValue(stack));
        push(stack, a & b);
        return true;
    }
    case OpOr: {
        const int32_t b = toInt32(CalcFunction::popValue(stack)), a = toInt32(CalcFunction::popValue(stack));
        push(stack, a | b);
        return true;
    }
    case OpXor: {
        const int32_t b = toInt32(CalcFunction::popValue(stack)), a = toInt32(CalcFunction::popValue(stack));
        push(stack, a ^ b);
        return true;
    }
    // Logical on every value: the calculator holds booleans as 1 and 0.
    case OpNot: push(stack, CalcFunction::popValue(stack) == 0 ? 1 : 0); return true;
    case OpBitshift: {
        // Held in 64 bits so that negating -2147483648 below cannot overflow.
        const int64_t shift = toInt32(CalcFunction::popValue(stack));
        const int32_t v = toInt32(CalcFunction::popValue(stack));
        const int places = int((shift >= 0 ? shift : -shift) % 32);
        // The left shift is done unsigned so that bits can move through the sign position. The
        // right shift works on the signed value and keeps the sign: "-8 -1 bitshift" gives -4.
        const int32_t result = shift >= 0 ? int32_t(uint32_t(v) << places) : int32_t(v >> places);
        push(stack, result);
        return true;
    }
    case OpTrue: push(stack, 1); return true;
    case OpFalse: push(stack, 0); return true;
    default: return false;
    }
}

} // namespace

QList<CalcOp> parseCalculatorProgram(const QByteArray &text)
{
    QList<CalcOp> ops;
    // Token positions of the braces still waiting for their close brace, innermost last.
    QList<int32_t> open;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = text[i];
        if (isPdfWhitespace(c)) {
            ++i;
        } else if (c == '{') {
            CalcOp op;
            op.kind = CalcOp::OpenBrace;
            // Recorded before the append, when the size equals the position this token is about to
            // get.
            open.append(int32_t(ops.size()));
            ops.append(op);
            ++i;
        } else if (c == '}') {
            CalcOp op;
            op.kind = CalcOp::CloseBrace;
            // A close brace with no partner changes no match, but it still becomes a token and
            // ends the run that reaches it.
            if (!open.isEmpty())
                ops[open.takeLast()].match = int32_t(ops.size());
            ops.append(op);
            ++i;
        } else if (c == '%') {
            i = skipPdfComment(text.constData(), n, i);
        } else {
            // The first character is no delimiter, so the word has at least one character and the
            // outer loop moves on. Braces and "%" end a word without whitespace: "{add}" gives
            // three tokens.
            const qsizetype startWord = i;
            while (i < n && !isPdfWhitespace(text[i]) && text[i] != '{' && text[i] != '}' && text[i] != '%')
                ++i;
            const QByteArray word = text.mid(startWord, i - startWord);
            CalcOp op;
            bool ok = false;
            const double value = word.toDouble(&ok);
            if (ok) {
                op.kind = CalcOp::Number;
                op.value = value;
            } else {
                op.kind = CalcOp::Operator;
                op.name = word;
                op.opcode = opcodeOf(word);
            }
            ops.append(op);
        }
    }
    return ops;
}

// Static and public because the free helper functions above call it too.
double CalcFunction::popValue(QList<double> &stack)
{
    return stack.isEmpty() ? 0 : stack.takeLast();
}

void CalcFunction::evaluate(const double *inputs, int nIn, double *outputs, int nOut) const
{
    QList<double> stack;
    // The cast comes before the addition, so a large nIn cannot overflow int, and a negative one
    // counts as 0.
    stack.reserve(std::min<qsizetype>(qsizetype(std::max(nIn, 0)) + 16, kMaxCalcStack));
    for (int i = 0; i < nIn; ++i) {
        double x = inputs[i];
        // An input without a complete domain pair is pushed unclamped.
        if (2 * qsizetype(i) + 1 < domain.size()) {
            const double lo = std::min(domain[2 * i], domain[2 * i + 1]);
            const double hi = std::max(domain[2 * i], domain[2 * i + 1]);
            // Written as a negated test so that NaN, which fails every comparison, becomes the
            // lower end.
            x = !(x >= lo) ? lo : (x > hi ? hi : x);
        }
        push(stack, x);
    }
    // A position left over from an earlier run could otherwise be taken by an "if" in this one.
    procedureStarts.clear();
    // With the outer brace included, execAt would step over the whole program as one procedure and
    // run nothing. For "{ 2 mul }" and input 3, the run starts at the 2, leaves 6 and ends at the
    // close brace.
    const bool outerBraces = !program.isEmpty() && program[0].kind == CalcOp::OpenBrace;
    exec(outerBraces ? 1 : 0, stack);
    for (int i = 0; i < nOut; ++i) {
        // Outputs keep stack order, the top value last, and missing ones are at the front: with
        // nOut = 3 and a stack of 5 6, the outputs are 0 5 6.
        const qsizetype pos = stack.size() - nOut + i;
        outputs[i] = pos >= 0 && pos < stack.size() ? stack[pos] : 0;
    }
    clipToRange(outputs, nOut);
}

// Does not clear procedureStarts, so a direct call starts with whatever positions an earlier run
// left there.
int CalcFunction::exec(int start, QList<double> &stack) const
{
    return execAt(start, stack, 0);
}

void CalcFunction::runProcedure(int openBrace, QList<double> &stack, int depth) const
{
    // Each run is one nested exec; past the nesting limit the procedure is not run.
    if (depth >= kMaxCalcNesting)
        return;
    // The returned position is dropped because the caller goes on after its own conditional, not
    // after the procedure.
    execAt(openBrace + 1, stack, depth + 1);
}

int CalcFunction::execAt(int start, QList<double> &stack, int depth) const
{
    const int n = int(program.size());
    int pos = std::max(start, 0);
    while (pos < n) {
        const CalcOp &op = program[pos];
        // Close braces of stepped-over procedures are jumped past, so one met here ends the
        // current run.
        if (op.kind == CalcOp::CloseBrace)
            return pos + 1;
        if (op.kind == CalcOp::Number) {
            push(stack, op.value);
            ++pos;
            continue;
        }
        if (op.kind == CalcOp::OpenBrace) {
            procedureStarts.append(pos);
            // An open brace without a partner ends the run, as there is no known place to go on
            // from.
            pos = op.match >= 0 ? op.match + 1 : n;
            continue;
        }
        ++pos;
        if (runArithmetic(op.opcode, stack) || runStackOperator(op.opcode, stack) || runRelational(op.opcode, stack))
            continue;
        // What is left needs the procedures read so far: the conditionals.
        switch (op.opcode) {
        case OpIf: {
            // Taken before the condition is looked at, so a procedure that is not run cannot be
            // picked up by a later conditional.
            const int proc = procedureStarts.isEmpty() ? -1 : procedureStarts.takeLast();
            if (!stack.isEmpty()) {
                const double condition = popValue(stack);
                if (condition != 0 && proc >= 0)
                    runProcedure(proc, stack, depth);
            }
            break;
        }
        case OpIfelse: {
            // The procedure read last is the "else" part: "1 {10} {20} ifelse" takes {20} as
            // second and {10} as first, and pushes 10. If just one was read, it counts as second
            // and runs only when the condition is 0.
            const int second = procedureStarts.isEmpty() ? -1 : procedureStarts.takeLast();
            const int first = procedureStarts.isEmpty() ? -1 : procedureStarts.takeLast();
            const double condition = popValue(stack);
            const int chosen = condition != 0 ? first : second;
            if (chosen >= 0)
                runProcedure(chosen, stack, depth);
            break;
        }
        default: // a word that names no operator does nothing
            break;
        }
    }
    return n;
}

} // namespace teskpdf
