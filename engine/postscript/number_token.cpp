#include "engine/postscript/number_token.h"

#include <cstdint>

namespace teskpdf {

namespace {

// Every power of ten up to 10^22 is exact in a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::int64_t kLargestExactPower = 22;
constexpr std::uint64_t kLargestExactInteger = std::uint64_t(1) << 53;
// A uint64 holds any 19 decimal digits.
constexpr std::int64_t kMantissaDigits = 19;
// Exponents beyond this decide nothing more for the exact path; the cap keeps the sum finite.
constexpr std::int64_t kExponentCap = 1000000;

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

PsDecimalToken psDecimalToken(QByteArrayView token, double &value)
{
    const char *p = token.data();
    const char *const end = p + token.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;
    // Digits from the first non-zero one; those past kMantissaDigits are not in the mantissa.
    std::int64_t significant = 0;
    std::int64_t digits = 0;
    std::int64_t scale = 0;
    const auto addDigit = [&](char c) {
        ++digits;
        if (significant == 0 && c == '0')
            return;
        if (++significant <= kMantissaDigits)
            mantissa = mantissa * 10 + std::uint64_t(c - '0');
    };
    while (p < end && isDigit(*p))
        addDigit(*p++);
    if (p < end && *p == '.') {
        ++p;
        while (p < end && isDigit(*p)) {
            addDigit(*p++);
            --scale;
        }
    }
    if (digits == 0)
        return PsDecimalToken::NotDecimal;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        const char *const exponentStart = p;
        std::int64_t exponent = 0;
        for (; p < end && isDigit(*p); ++p) {
            if (exponent < kExponentCap)
                exponent = exponent * 10 + (*p - '0');
        }
        if (p == exponentStart)
            return PsDecimalToken::NotDecimal;
        scale += negativeExponent ? -exponent : exponent;
    }
    if (p != end)
        return PsDecimalToken::NotDecimal;

    // Both the mantissa and the power of ten are exact doubles, so one multiplication or
    // division rounds once: the correctly rounded result, which is what the general
    // conversion gives.
    if (significant <= kMantissaDigits && mantissa <= kLargestExactInteger && scale >= -kLargestExactPower
        && scale <= kLargestExactPower) {
        double result = double(mantissa);
        result = scale >= 0 ? result * kPowersOfTen[scale] : result / kPowersOfTen[-scale];
        value = negative ? -result : result;
        return PsDecimalToken::Number;
    }
    bool ok = false;
    const double result = token.toDouble(&ok);
    if (!ok)
        return PsDecimalToken::OutOfRange;
    value = result;
    return PsDecimalToken::Number;
}

} // namespace teskpdf
