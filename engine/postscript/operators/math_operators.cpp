// Arithmetic, random numbers, comparisons, boolean and bitwise operators.
#include "engine/postscript/interp.h"
#include "engine/postscript/number_token.h"
#include "engine/postscript/operators/operator_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace teskpdf {

namespace {

// The sin, cos and atan operators work in degrees while the C++ math functions work in radians, so
// angles are converted on the way in for sin and cos and on the way out for atan.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Number values hold nothing but their number, so a result can take the place of its first
// operand when both operands are numbers.
template <typename F>
void binary(Interp &in, F f)
{
    std::vector<PsObject> &stack = in.operandStack;
    const std::size_t n = stack.size();
    if (n >= 2 && stack[n - 1].type == PsObjectType::Number && stack[n - 2].type == PsObjectType::Number) {
        // The top operand is copied out before pop_back destroys it; the lower one is then
        // overwritten where it lies, with no object popped and pushed again.
        const double b = stack[n - 1].number;
        stack.pop_back();
        stack.back().number = f(stack.back().number, b);
        return;
    }
    // The second operand lies on top, so it comes off first: 7 2 sub pops b = 2, then a = 7, and
    // gives 5. This path takes the cases where an operand is missing or is not a number, and
    // popNumber decides what those yield.
    const double b = in.popNumber();
    const double a = in.popNumber();
    in.pushNumber(f(a, b));
}

// The one-operand counterpart of binary: a number on top is replaced in place, and an empty stack
// or another type goes through popNumber.
template <typename F>
void unary(Interp &in, F f)
{
    if (!in.operandStack.empty() && in.operandStack.back().type == PsObjectType::Number) {
        in.operandStack.back().number = f(in.operandStack.back().number);
        return;
    }
    in.pushNumber(f(in.popNumber()));
}

void opAdd(Interp &in)
{
    binary(in, [](double a, double b) { return a + b; });
}
void opSub(Interp &in)
{
    binary(in, [](double a, double b) { return a - b; });
}
void opMul(Interp &in)
{
    binary(in, [](double a, double b) { return a * b; });
}
void opDiv(Interp &in)
{
    // A zero divisor gives 0, so no infinity gets onto the stack from a division by zero.
    binary(in, [](double a, double b) { return b == 0 ? 0.0 : a / b; });
}

// The quotient of INT32_MIN by -1 does not fit 32 bits; it is 2147483648 instead, and the
// remainder is 0. Every other pair divides in 32 bits.
void opIdiv(Interp &in)
{
    binary(in, [](double a, double b) {
        const std::int32_t x = psToInt32(a);
        const std::int32_t y = psToInt32(b);
        // The value is widened before it is negated, because negating INT32_MIN in 32 bits
        // overflows.
        if (y == -1)
            return double(-std::int64_t(x));
        // Integer division drops the fraction toward zero: -7 2 idiv gives -3, not -4.
        return y == 0 ? 0.0 : double(x / y);
    });
}

void opMod(Interp &in)
{
    binary(in, [](double a, double b) {
        const std::int32_t x = psToInt32(a);
        const std::int32_t y = psToInt32(b);
        // A divisor of -1 must be caught before the % operator, since INT32_MIN % -1 is undefined
        // in C++; its remainder is 0 for any x anyway. Otherwise the result takes the sign of the
        // dividend: -5 3 mod gives -2.
        return y == 0 || y == -1 ? 0.0 : double(x % y);
    });
}

void opNeg(Interp &in)
{
    unary(in, [](double a) { return -a; });
}
void opAbs(Interp &in)
{
    unary(in, [](double a) { return a >= 0 ? a : -a; });
}
void opCeiling(Interp &in)
{
    unary(in, [](double a) { return std::ceil(a); });
}
void opFloor(Interp &in)
{
    unary(in, [](double a) { return std::floor(a); });
}
void opRound(Interp &in)
{
    // Halves go up, toward positive infinity: 6.5 gives 7 and -6.5 gives floor(-6.0) = -6.
    // std::round would give -7 for the second, as it rounds halves away from zero.
    unary(in, [](double a) { return std::floor(a + 0.5); });
}
void opTruncate(Interp &in)
{
    unary(in, [](double a) { return double(psToInt64(a)); });
}
// The number that a string operand of cvi or cvr holds: the string's first token, read as the
// scanner reads program text (white space around it, radix numbers, reals with exponents), must
// be a number. Otherwise the string goes back on the stack and the operator's error is raised:
// syntaxerror for a string with no token, limitcheck (cvr) or rangecheck (cvi) for a decimal
// number out of the range of a real, typecheck for any other token.
std::optional<double> stringNumber(Interp &in, const PsObject &string, const char *op, const char *outOfRange)
{
    // The work is charged by the string's length before its bytes are fetched and scanned.
    psChargeWork(psByteWork(string.stringLength));
    const QByteArray text = string.stringBytes();
    const auto scanned = in.scanToken(text, 0);
    if (scanned && scanned->first.type == PsObjectType::Number)
        return scanned->first.number;
    // typecheck stands unless one of the tests below replaces it. A decimal number too large for a
    // real does not arrive as a Number token but as an executable name, so the name's text is read
    // again to tell it from an ordinary word; only the status of that second reading matters, not
    // its value.
    const char *error = "typecheck";
    double ignored = 0;
    if (!scanned)
        error = "syntaxerror";
    else if (scanned->first.type == PsObjectType::ExecutableName
             && psDecimalToken(scanned->first.text, ignored) == PsDecimalToken::OutOfRange)
        error = outOfRange;
    // The operand is restored before the error is raised, so the stack is as the operator found it
    // when the error is handled.
    in.push(string);
    in.raiseError(error, op, text);
    return std::nullopt;
}

// cvi: numbers truncate toward zero; a string's number does too, and one outside the integer
// range is a rangecheck.
void opCvi(Interp &in)
{
    // Anything but a string, an empty stack included, is handled exactly as truncate handles it.
    if (in.operandStack.empty() || !in.operandStack.back().isString()) {
        opTruncate(in);
        return;
    }
    // The popped object is kept until the end, because a range failure below has to push it back.
    const PsObject string = in.pop();
    const std::optional<double> value = stringNumber(in, string, "cvi", "rangecheck");
    if (!value)
        return;
    // The value stays a double, so the range is tested without a conversion to an integer that
    // might overflow. The test is written as a negated "in range", which also turns away NaN.
    // (-3.9) cvi passes it and gives -3.
    const double truncated = std::trunc(*value);
    // 2^63 is the first value past the 64-bit integers.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        in.push(string);
        in.raiseError("rangecheck", "cvi", string.stringBytes());
        return;
    }
    in.pushNumber(truncated);
}

void opCvr(Interp &in)
{
    if (in.operandStack.empty() || !in.operandStack.back().isString()) {
        // The identity function leaves a number untouched, since integers and reals share the same
        // double; any other operand is replaced by what popNumber makes of it.
        unary(in, [](double a) { return a; });
        return;
    }
    // On failure stringNumber has already put the string back and raised the error, so nothing is
    // pushed here.
    const PsObject string = in.pop();
    if (const std::optional<double> value = stringNumber(in, string, "cvr", "limitcheck"))
        in.pushNumber(*value);
}
void opSqrt(Interp &in)
{
    // Zero, negative numbers and NaN all fail a > 0 and give 0, so the result is never NaN.
    unary(in, [](double a) { return a > 0 ? std::sqrt(a) : 0.0; });
}
void opSin(Interp &in)
{
    unary(in, [](double a) { return std::sin(a * kDegToRad); });
}
void opCos(Interp &in)
{
    unary(in, [](double a) { return std::cos(a * kDegToRad); });
}
void opLn(Interp &in)
{
    unary(in, [](double a) { return a > 0 ? std::log(a) : 0.0; });
}
void opLog(Interp &in)
{
    // The base 10 logarithm is the quotient of two natural ones. As in ln, an operand that is not
    // above 0 gives 0 instead of an infinity or NaN.
    unary(in, [](double a) { return a > 0 ? std::log(a) / std::log(10.0) : 0.0; });
}
void opExp(Interp &in)
{
    // The base is the lower operand and the exponent the top one: 2 3 exp gives 8.
    binary(in, [](double a, double b) { return std::pow(a, b); });
}

void opAtan(Interp &in)
{
    binary(in, [](double num, double den) {
        // atan2 uses the signs of both operands to find the quadrant, and a zero den needs no
        // special case. Its range of -180 to 180 degrees is then moved to 0 to 360: -1 0 atan
        // gives -90, which becomes 270.
        double angle = std::atan2(num, den) * kRadToDeg;
        if (angle < 0)
            angle += 360;
        return angle;
    });
}

// The generator keeps no seed: rand always gives 12345, and rrand gives that seed.
void opRand(Interp &in)
{
    in.pushNumber(12345);
}
void opSrand(Interp &in)
{
    // The seed is consumed to keep the stack balanced, but its value is not used.
    in.pop();
}
void opRrand(Interp &in)
{
    in.pushNumber(12345);
}

} // namespace

// Equality behind eq and ne. Numbers and booleans compare by value, names and strings by their
// bytes, and arrays and dictionaries by identity, so two arrays built separately differ even when
// their contents match.
bool psEqualValues(const PsObject &a, const PsObject &b)
{
    if (a.isNumber())
        return b.isNumber() && a.number == b.number;
    // Names and strings are interchangeable here, so (abc) /abc eq is true. This has to come
    // before the type comparison below, which would call such a pair unequal.
    if ((a.isName() || a.isString()) && (b.isName() || b.isString())) {
        if (a.isString() && b.isString())
            return psEqualStrings(a, b);
        return psEqualBytes(a.isString() ? a.stringView() : QByteArrayView(a.text),
                            b.isString() ? b.stringView() : QByteArrayView(b.text));
    }
    if (a.isBool())
        return b.isBool() && a.boolValue == b.boolValue;
    if (a.type != b.type) {
        // An array equals itself whether it is seen as literal or executable.
        if (a.isArrayLike() && b.isArrayLike())
            return a.elements && a.elements == b.elements && a.elementCount() == b.elementCount();
        return false;
    }
    // Both objects have the same type from here on.
    switch (a.type) {
    case PsObjectType::Null:
    case PsObjectType::Mark: return true;
    case PsObjectType::Operator: return a.text == b.text;
    case PsObjectType::Array:
    case PsObjectType::Procedure: return a.elements && a.elements == b.elements;
    case PsObjectType::Dictionary:
    case PsObjectType::File: return a.dictionary == b.dictionary;
    case PsObjectType::Save: return a.number == b.number && a.stringStart == b.stringStart;
    case PsObjectType::GState: return a.number == b.number;
    default: return false;
    }
}

namespace {

// Gives a value of any type a number to be ordered by. Types other than numbers and save objects
// count as 0, so gt, ge, lt and le answer for them without raising an error here.
double orderingNumber(const PsObject &value)
{
    if (value.isNumber() || value.type == PsObjectType::Save)
        return value.number;
    return 0;
}

// Negative, zero or positive as a compares to b.
template <typename Test>
void compare(Interp &in, Test test)
{
    std::vector<PsObject> &stack = in.operandStack;
    const std::size_t n = stack.size();
    if (n >= 2 && stack[n - 1].isNumber() && stack[n - 2].isNumber()) {
        // The test runs before pop_back, while both operands are still on the stack.
        const bool result = test(stack[n - 2].number, stack[n - 1].number);
        stack.pop_back();
        stack.back().assignBool(result);
        return;
    }
    const PsObject b = in.pop();
    const PsObject a = in.pop();
    if (a.isString() && b.isString()) {
        // The three-way result is tested against 0, so one numeric test serves strings too: for
        // (abc) (abd) lt, c is negative and c < 0 is true. If one string begins with the other,
        // the shorter one is the lesser.
        const int c = QtPrivate::compareMemory(a.stringView(), b.stringView());
        in.pushBool(test(double(c), 0.0));
        return;
    }
    in.pushBool(test(orderingNumber(a), orderingNumber(b)));
}

// eq (equal true) and ne: the two operands give way to the answer.
void equality(Interp &in, bool equal)
{
    std::vector<PsObject> &stack = in.operandStack;
    const std::size_t n = stack.size();
    if (n >= 2) {
        // psEqualValues takes references into the stack, so it must finish before pop_back.
        // Comparing its answer with the flag inverts it for ne: 1 2 ne computes false == false,
        // which is true.
        const bool result = psEqualValues(stack[n - 2], stack[n - 1]) == equal;
        stack.pop_back();
        stack.back().assignBool(result);
        return;
    }
    const PsObject b = in.pop();
    const PsObject a = in.pop();
    in.pushBool(psEqualValues(a, b) == equal);
}

void opEq(Interp &in)
{
    equality(in, true);
}
void opNe(Interp &in)
{
    equality(in, false);
}

void opGt(Interp &in)
{
    compare(in, [](double a, double b) { return a > b; });
}
void opGe(Interp &in)
{
    compare(in, [](double a, double b) { return a >= b; });
}
void opLt(Interp &in)
{
    compare(in, [](double a, double b) { return a < b; });
}
void opLe(Interp &in)
{
    compare(in, [](double a, double b) { return a <= b; });
}

// Shared by and, or and xor: one function for truth values and one for 32-bit integers.
template <typename BoolOp, typename BitOp>
void logical(Interp &in, BoolOp boolOp, BitOp bitOp)
{
    const PsObject b = in.pop();
    const PsObject a = in.pop();
    // One boolean operand is enough to choose the logical form; the other is then read through
    // isTrue.
    if (a.isBool() || b.isBool()) {
        in.pushBool(boolOp(a.isTrue(), b.isTrue()));
        return;
    }
    // Numbers are reduced to 32-bit integers and any other type counts as 0: 12 10 and gives 8.
    const std::int32_t x = a.isNumber() ? psToInt32(a.number) : 0;
    const std::int32_t y = b.isNumber() ? psToInt32(b.number) : 0;
    in.pushNumber(double(bitOp(x, y)));
}

void opAnd(Interp &in)
{
    logical(
        in, [](bool a, bool b) { return a && b; }, [](std::int32_t a, std::int32_t b) { return a & b; });
}

void opOr(Interp &in)
{
    logical(
        in, [](bool a, bool b) { return a || b; }, [](std::int32_t a, std::int32_t b) { return a | b; });
}

void opXor(Interp &in)
{
    logical(
        in, [](bool a, bool b) { return a != b; }, [](std::int32_t a, std::int32_t b) { return a ^ b; });
}

void opNot(Interp &in)
{
    if (!in.operandStack.empty() && in.operandStack.back().isBool()) {
        in.operandStack.back().boolValue = !in.operandStack.back().boolValue;
        return;
    }
    const PsObject a = in.pop();
    if (a.isBool()) {
        in.pushBool(!a.boolValue);
        return;
    }
    // For integers this is the bitwise complement, so 52 not gives -53; an operand that is not a
    // number counts as 0 and gives -1.
    in.pushNumber(double(~(a.isNumber() ? psToInt32(a.number) : 0)));
}

// Shift counts of 32 or more are taken modulo 32.
void opBitshift(Interp &in)
{
    // The shift count is on top, with the value beneath it. A positive count shifts left and a
    // negative one right.
    const std::int32_t s = psToInt32(in.popNumber());
    const std::int32_t v = psToInt32(in.popNumber());
    std::int32_t result;
    if (s >= 0) {
        // Shifting as unsigned lets bits move into and past the sign bit without signed overflow:
        // 1 31 bitshift gives -2147483648.
        result = std::int32_t(std::uint32_t(v) << (s & 31));
    } else {
        // The count is widened before it is negated, because the negative of INT32_MIN does not
        // fit 32 bits.
        const std::int64_t count = -std::int64_t(s);
        // v is signed, so the right shift copies the sign bit: -8 -1 bitshift gives -4.
        result = v >> (count & 31);
    }
    in.pushNumber(double(result));
}

void opTrue(Interp &in)
{
    in.pushBool(true);
}
void opFalse(Interp &in)
{
    in.pushBool(false);
}

} // namespace

// Ties each PostScript name to its function. The functions have internal linkage, so this list is
// how the rest of the program reaches them, and a new operator needs an entry here.
void registerMathOperators(OperatorSink &sink)
{
    sink.add({"add", opAdd});
    sink.add({"sub", opSub});
    sink.add({"mul", opMul});
    sink.add({"div", opDiv});
    sink.add({"idiv", opIdiv});
    sink.add({"mod", opMod});
    sink.add({"neg", opNeg});
    sink.add({"abs", opAbs});
    sink.add({"ceiling", opCeiling});
    sink.add({"floor", opFloor});
    sink.add({"round", opRound});
    sink.add({"truncate", opTruncate});
    sink.add({"cvi", opCvi});
    sink.add({"cvr", opCvr});
    sink.add({"sqrt", opSqrt});
    sink.add({"sin", opSin});
    sink.add({"cos", opCos});
    sink.add({"atan", opAtan});
    sink.add({"exp", opExp});
    sink.add({"ln", opLn});
    sink.add({"log", opLog});
    sink.add({"rand", opRand});
    sink.add({"srand", opSrand});
    sink.add({"rrand", opRrand});
    sink.add({"eq", opEq});
    sink.add({"ne", opNe});
    sink.add({"gt", opGt});
    sink.add({"ge", opGe});
    sink.add({"lt", opLt});
    sink.add({"le", opLe});
    sink.add({"and", opAnd});
    sink.add({"or", opOr});
    sink.add({"xor", opXor});
    sink.add({"not", opNot});
    sink.add({"bitshift", opBitshift});
    sink.add({"true", opTrue});
    sink.add({"false", opFalse});
}

} // namespace teskpdf
