// The scanner: decimal tokens give bit for bit what the general conversion gives (over the edge
// forms and many generated tokens), and procedures keep their elements however they nest.
#include "engine/postscript/number_token.h"

#include "engine/postscript/interp.h"
#include "ps_run_support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>

#include <cstring>
#include <random>

using teskpdf::Interp;
using teskpdf::PsDecimalToken;
using teskpdf::psDecimalToken;

namespace {

// The default state stands for a token outside the decimal form; value counts only when kind is
// Number.
struct Expected {
    PsDecimalToken kind = PsDecimalToken::NotDecimal;
    double value = 0;
};

// The decimal form written as a pattern, and its value from QByteArrayView::toDouble.
Expected reference(const QByteArray &token)
{
    // The anchors \A and \z force the whole token to match, and a digit is needed on at least one
    // side of the point: "5." and ".5" pass, "." and ".e5" do not. It is static so that the
    // pattern is built once for all the generated tokens.
    static const QRegularExpression form(QStringLiteral("\\A[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\z"));
    if (!form.match(QString::fromLatin1(token)).hasMatch())
        return {};
    bool ok = false;
    const double value = QByteArrayView(token).toDouble(&ok);
    if (!ok)
        return {PsDecimalToken::OutOfRange, 0};
    return {PsDecimalToken::Number, value};
}

// Comparing bits tells -0 from 0, which == on doubles would treat as equal.
std::uint64_t bits(double value)
{
    std::uint64_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

void expectSameAsReference(const QByteArray &token)
{
    const Expected want = reference(token);
    // A marker value: psDecimalToken must leave its output argument untouched unless it returns
    // Number, and the else branch below checks that.
    double got = -12345.678;
    const PsDecimalToken kind = psDecimalToken(token, got);
    // A failed ASSERT returns only from this helper, so a caller that loops has to look at
    // HasFatalFailure itself.
    ASSERT_EQ(int(kind), int(want.kind)) << token.toStdString();
    if (kind == PsDecimalToken::Number)
        EXPECT_EQ(bits(got), bits(want.value)) << token.toStdString() << " gave " << got << ", wanted " << want.value;
    else
        EXPECT_EQ(got, -12345.678) << token.toStdString();
}

} // namespace

TEST(PsDecimalToken, EdgeFormsMatchTheGeneralConversion)
{
    const QByteArray zeros400(400, '0');
    const char *const table[] = {
        // Signs and zeros.
        "0",
        "-0",
        "+0",
        "-0.0",
        "+0.",
        "-.0",
        "000",
        "-000.000e5",
        "0e999",
        "-0e-999",
        "0e99999999999999999999",
        // Points at either end, exponents.
        ".5",
        "5.",
        "-.5",
        "+.5",
        "5.e3",
        ".5e-3",
        "1E+5",
        "1e-0",
        "1e+0",
        "-2.5E-3",
        "12e1",
        "1e01",
        "1e0022",
        // The exact path's borders: 2^53 and around it, 10^22 and 10^23, 19 and 20 digits.
        "9007199254740992",
        "9007199254740993",
        "-9007199254740993",
        "9007199254740991.0",
        "900719925474099.3",
        "1e22",
        "1e23",
        "-1e-22",
        "1e-23",
        "123456789e-22",
        "123456789e-23",
        "9007199254740992e22",
        "9007199254740992e-22",
        "9007199254740993e-22",
        "1234567890123456789",
        "12345678901234567890",
        "0.1234567890123456789",
        "10000000000000000000",
        "1.0000000000000000000001",
        "99999999999999999999e-5",
        // Values the exact path must hand on: rounding halfway, range ends, overflow and underflow.
        "0.1",
        "0.3",
        "2.675",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1e309",
        "-1e309",
        "1e-400",
        "4.9e-324",
        "2.4e-324",
        "2.2250738585072011e-308",
        "123456789012345678901234567890",
        // Leading and trailing zeros without end.
        "00000000000000000000000000001",
        "0.00000000000000000000000000001",
        // Not numbers.
        "",
        "e5",
        "1e",
        "1e+",
        ".",
        "-",
        "+",
        "+-1",
        "--1",
        "1.2.3",
        "1e5.5",
        "0x10",
        "1f",
        ".e5",
        "-.e1",
        "1 ",
        " 1",
        "1,5",
        "inf",
        "-inf",
        "nan",
        "1e5e5",
        "1..",
        "..1",
    };
    for (const char *token : table)
        expectSameAsReference(QByteArray(token));
    // Lengths far beyond double's range of exponents. "1" with 400 zeros is 1e400 and too large,
    // yet with "e-400" appended it is 1 again; the last token is 7e1, or 70, behind zeros in both
    // digits and exponent. Neither the digit count nor the written exponent settles the range
    // alone.
    for (const QByteArray &token : {"1" + zeros400, "0." + zeros400 + "1", "-" + zeros400 + "." + zeros400,
                                    "1" + zeros400 + "e-400", zeros400 + "7e" + zeros400 + "1"})
        expectSameAsReference(token);
}

TEST(PsDecimalToken, GeneratedTokensMatchTheGeneralConversion)
{
    // The fixed seed repeats the same tokens on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937_64 random(20261217);
    const auto pick = [&](int from, int to) { return int(std::uniform_int_distribution<int>(from, to)(random)); };
    // The empty sign is listed twice, which leaves about half of the numbers unsigned.
    const char *const signs[] = {"", "", "-", "+"};
    for (int i = 0; i < 200000; ++i) {
        QByteArray token = signs[pick(0, 3)];
        const int digits = pick(1, pick(0, 3) == 0 ? 30 : 17);
        // -1 means no point, 0 puts it before the first digit, and a value equal to digits puts it
        // after the last one, which the loop never reaches and the check after it handles.
        const int point = pick(-1, digits);
        const bool leadingZeros = pick(0, 4) == 0;
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                token += '.';
            // With leadingZeros set, the first half of the digits, rounded down, are zeros: 3 of
            // 7.
            token += char('0' + ((leadingZeros && d < digits / 2) ? 0 : pick(0, 9)));
        }
        if (point == digits)
            token += '.';
        if (pick(0, 2) == 0) {
            token += pick(0, 1) ? 'e' : 'E';
            token += signs[pick(0, 3)];
            // One exponent in ten may go up to 400, past both ends of double's range; the others
            // stay at 30 or below.
            token += QByteArray::number(pick(0, 9) == 0 ? pick(0, 400) : pick(0, 30));
        }
        // Now and then a byte out of place.
        if (pick(0, 50) == 0)
            token[pick(0, int(token.size()) - 1)] = ".e+-x0"[pick(0, 5)];
        expectSameAsReference(token);
        // Stops at the first wrong kind instead of reporting it for every remaining token.
        if (HasFatalFailure())
            return;
    }
}

TEST(PsScanner, ProceduresKeepTheirElementsAcrossNesting)
{
    // Procedures of more than 4096 elements, one inside the other, with elements on both sides.
    QByteArray numbered;
    for (int i = 0; i < 5000; ++i)
        numbered += QByteArray::number(i) + ' ';
    // The outer procedure has 1 + 5000 + 1 + 5000 + 1 = 10003 elements: (a) at 0, the inner
    // procedure at 5001, (z) at 10002. Index 4999 holds 4998 because (a) shifts the numbers by
    // one. The inner one has 5001 elements, with /x at 5000.
    const QByteArray large = "{(a) " + numbered + "{" + numbered + "/x} " + numbered + "(z)}";
    // Brackets inside a procedure stay unexecuted names, so [5] is three elements, and <41> is the
    // one-byte string (A). Procedures still open at the end of the program are closed there: "{1
    // {2" gives {1 {2}}.
    const struct {
        QByteArray program;
        const char *stack;
    } cases[] = {
        {"{1 {2 {3 /x} (s) 4} [5] {} <41> 6}", "{1 {2 {3 /x} (s) 4} [ 5 ] {} (A) 6}"},
        {"{1 {2 3} 4} dup length exch 1 get length", "3 2"},
        {"{{{}}} {} {1 {2", "{{{}}} {} {1 {2}}"},
        {large
             + " dup length exch dup 0 get exch dup 4999 get exch dup 10002 get exch 5001 get "
               "dup length exch dup 0 get exch dup 4999 get exch 5000 get",
         "10003 (a) 4998 (z) 5001 0 4999 /x"},
    };
    for (const auto &c : cases) {
        const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(c.program);
        // Only the first 60 bytes are printed, since the large program holds 15000 numbers.
        EXPECT_FALSE(outcome.aborted) << c.program.left(60).toStdString();
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), std::string(c.stack))
            << c.program.left(60).toStdString();
        EXPECT_TRUE(outcome.logLines.isEmpty()) << c.program.left(60).toStdString();
    }
}

TEST(PsScanner, ProcedureReadEndedByTheBudgetLeavesNothingBehind)
{
    // The inner procedure passes the budget while both are being read; what they had gathered
    // is gone with the interpreter, and the next job reads procedures as usual.
    const std::int64_t before = teskpdf::psPayloadBytes();
    QByteArray program = "{";
    for (int i = 0; i < 3000; ++i)
        program += "(outer) ";
    program += "{";
    for (int i = 0; i < 20000; ++i)
        program += "(inner) ";
    program += "}}";
    {
        Interp interp;
        teskpdf::fillSystemDict(interp);
        // 1048576 bytes, about 45 for each of the 23000 strings in the program. The limit must be
        // in place before run, which does the reading.
        interp.limits.memoryBudget = 1 << 20;
        interp.program = program;
        EXPECT_THROW(interp.run(), teskpdf::PsAbort);
    }
    // Read after the block has destroyed the interpreter, so whatever is still counted has
    // outlived it.
    EXPECT_EQ(teskpdf::psPayloadBytes(), before);
    const teskprobe::PsRunOutcome next = teskprobe::runPsProgram("{1 {2} 3} length");
    EXPECT_EQ(next.stackForms(), QStringList{QStringLiteral("3")});
}
