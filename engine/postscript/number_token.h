// Numbers written in decimal in program text, converted without the general conversion where
// the result is exact by construction.
#pragma once

#include <QByteArrayView>

namespace teskpdf {

enum class PsDecimalToken {
    // Not of the decimal form: an optional sign, digits with an optional decimal point (at
    // least one digit in all) and an optional exponent (e or E, an optional sign, digits).
    NotDecimal,
    // A number; the value is set.
    Number,
    // Of the decimal form, but its value is out of the range of a double (it overflows, or a
    // non-zero value underflows to zero); the value is untouched.
    OutOfRange,
};

// Reads a whole token as a decimal number. The value is the correctly rounded double of the
// text, the same as QByteArrayView::toDouble gives (a "-0" is negative zero): integers of up
// to 2^53 and decimals whose significant digits make at most 2^53 with a power of ten of at
// most 22 either way are converted here with one exact operation; anything else goes through
// toDouble.
PsDecimalToken psDecimalToken(QByteArrayView token, double &value);

} // namespace teskpdf
