// Calculator (type 4) functions: parsing, operators, procedures and the bounds on hostile
// programs.
#include "engine/devices/functions/calc_function.h"

#include "function_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace teskpdf;

namespace {

// Runs small calculator programs and compares their outputs with tables. The program text and its
// dictionary are entered into a document as one object, createFunction turns that object into a
// function, and run evaluates it into a prefilled output list. One test looks at the parsed token
// list directly, and the last one feeds in programs built to exhaust nesting, stack or time. The
// document is shared by all these calls, so each new function replaces the entries of the one
// before it.
CosObj arr(std::initializer_list<double> values)
{
    CosArray list;
    for (double v : values)
        list.append(CosObj(v));
    return CosObj(list);
}

// A calculator function with the program as stream data of object 1.
std::unique_ptr<PsFunction> calculator(const QByteArray &program, const CosObj &domain = CosObj(),
                                       const CosObj &range = CosObj())
{
    // Opened on the first call and kept for the whole run. Object 10 is overwritten in both tables
    // each time, so callers finish with one function before building the next.
    static const std::unique_ptr<PdiDocument> doc = functiontest::containerDocument();
    CosDict map;
    map.insert("FunctionType", CosObj(4));
    // The Null default leaves the key out of the dictionary altogether, which is how a function
    // without Domain or Range is made.
    if (domain.kind != CosObj::Null)
        map.insert("Domain", domain);
    if (range.kind != CosObj::Null)
        map.insert("Range", range);
    doc->objectCache.insert(10, CosObj(map));
    doc->rawStreams.insert(10, program);
    // A reference is passed, not the dictionary itself, because the program is found through the
    // object number.
    return createFunction(doc.get(), CosObj::makeRef(10));
}

QList<double> run(const PsFunction &f, QList<double> inputs, int nOut)
{
    // No expected output in these tables is -7, so an output that evaluate leaves unwritten fails
    // the comparison.
    QList<double> out(nOut, -7);
    f.evaluate(inputs.constData(), int(inputs.size()), out.data(), nOut);
    return out;
}

TEST(CalcFunction, Programs)
{
    struct Row {
        const char *program;
        QList<double> inputs;
        int nOut;
        QList<double> expected;
    };
    // Outputs are taken from the top of the stack, the last output being the top, and missing ones
    // read 0 in front: 1 2 3 gives 2 3 for two outputs and 0 1 2 3 for four. Operators short of
    // operands also see 0, so exch on a lone 5 leaves 5 0. Rolling three values by 7 equals
    // rolling by 1, and a shift by 33 acts like a shift by 1. Halves round upwards, so -2.5
    // becomes -2. A stray closing brace ends the program, and a missing one is tolerated.
    const Row rows[] = {
        {"{ dup mul }", {3}, 1, {9}},
        {"dup mul", {3}, 1, {9}},
        {"{ 1 2 3 }", {}, 2, {2, 3}},
        {"{ 1 2 3 }", {}, 4, {0, 1, 2, 3}},
        {"{ exch }", {5}, 2, {5, 0}},
        {"{ 1 0 div }", {}, 1, {0}},
        {"{ -1 sqrt }", {}, 1, {0}},
        {"{ 0 ln }", {}, 1, {0}},
        {"{ -5 log }", {}, 1, {0}},
        {"{ 1000 log 100 ln }", {}, 2, {3, std::log(100.0)}},
        {"{ -2.5 round }", {}, 1, {-2}},
        {"{ 2.5 round }", {}, 1, {3}},
        {"{ -2.6 round -2.4 round }", {}, 2, {-3, -2}},
        {"{ -2.5 ceiling -2.5 floor -2.5 truncate 2.7 cvi }", {}, 4, {-2, -3, -2, 2}},
        {"{ 5 not }", {}, 1, {0}},
        {"{ 0 not }", {}, 1, {1}},
        {"{ 1 2 3 3 1 roll }", {}, 3, {3, 1, 2}},
        {"{ 1 2 3 3 -1 roll }", {}, 3, {2, 3, 1}},
        {"{ 1 2 3 3 7 roll }", {}, 3, {3, 1, 2}},
        {"{ 1 2 3 5 1 roll }", {}, 3, {1, 2, 3}},
        {"{ 1 2 3 1 index }", {}, 4, {1, 2, 3, 2}},
        {"{ 1 2 3 5 index }", {}, 4, {1, 2, 3, 0}},
        {"{ 1 2 3 -1 index }", {}, 4, {1, 2, 3, 0}},
        {"{ 1 2 2 copy }", {}, 4, {1, 2, 1, 2}},
        {"{ 1 2 3 copy }", {}, 3, {0, 1, 2}},
        {"{ 0.5 gt { 1 } { 0 } ifelse }", {0.7}, 1, {1}},
        {"{ 0.5 gt { 1 } { 0 } ifelse }", {0.3}, 1, {0}},
        {"{ { 7 } 1 if }", {}, 1, {7}},
        {"{ 1 { 2 } if { 3 } }", {}, 2, {0, 2}},
        {"{ { 7 } if }", {}, 1, {0}},
        {"{ { 1 } { 2 } ifelse }", {}, 1, {2}},
        {"% a comment\n{ 2 }", {}, 1, {2}},
        {"{ 2 } % no line feed after this", {}, 1, {2}},
        {"{ 2 % CR ends a comment\r3 % and so does FF\f4 }", {}, 3, {2, 3, 4}},
        {"{ 2%comment right behind a number\n3 }", {}, 2, {2, 3}},
        {"{ 1e2 }", {}, 1, {100}},
        {"{ 16#FF }", {5}, 1, {5}},
        {"{ 7 -2 idiv -7 2 mod 7 0 mod 7 0 idiv }", {}, 4, {-3, -1, 0, 0}},
        {"{ -2147483648 -1 idiv }", {}, 1, {2147483648.0}},
        {"{ 1 3 bitshift -8 -1 bitshift 1 33 bitshift }", {}, 3, {8, -4, 2}},
        {"{ 12 10 and 12 10 or 12 10 xor }", {}, 3, {8, 14, 6}},
        {"{ 0 -1 atan -1 0 atan }", {}, 2, {180, 270}},
        {"{ 90 sin 180 cos }", {}, 2, {1, -1}},
        {"{ 2 10 exp -3 abs 4 neg }", {}, 3, {1024, 3, -4}},
        {"{ 1 1 eq 1 2 ne 2 1 gt 1 1 ge 1 2 lt 2 2 le true false }", {}, 8, {1, 1, 1, 1, 1, 1, 1, 0}},
        {"{ -1 0.5 exp dup ne }", {}, 1, {1}},
        {"{ 4 cvr pop }", {}, 1, {0}},
        {"{ 1 2 add", {}, 1, {3}},
        {"1 } 2", {}, 2, {0, 1}},
        {"{ unknownword 3 }", {}, 1, {3}},
        {"", {0.25, 0.75}, 2, {0.25, 0.75}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.program);
        const auto f = calculator(row.program);
        // Malformed programs must still give a function; their errors show up in the outputs, not
        // as null.
        ASSERT_NE(f, nullptr);
        const QList<double> out = run(*f, row.inputs, row.nOut);
        ASSERT_EQ(out.size(), row.expected.size());
        for (qsizetype i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], row.expected[i], 1e-9) << "output " << i;
    }
}

TEST(CalcFunction, DomainAndRangeClampInputsAndOutputs)
{
    // The inputs 3 and 10 become 1 and 5, and doubling the top gives 1 and 10. Range has a single
    // pair, so the second output stays 10 although it exceeds 1.5.
    const auto f = calculator("{ 2 mul }", arr({0, 1, 5, 4}), arr({0, 1.5}));
    ASSERT_NE(f, nullptr);
    const QList<double> out = run(*f, {3, 10}, 2);
    // Inputs clamped to 0..1 and 4..5 (a reversed pair sorts); the first output to 0..1.5.
    EXPECT_EQ(out, QList<double>({1, 10}));
    // A function given directly has no program: it returns its clamped inputs.
    CosDict map;
    map.insert("FunctionType", CosObj(4));
    map.insert("Domain", arr({0, 1}));
    // No document is needed, since a direct dictionary has nothing to look up.
    const auto direct = createFunction(nullptr, CosObj(map));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(run(*direct, {3}, 1), QList<double>({1}));
}

TEST(CalcFunction, ParsesTokensOnce)
{
    const QList<CalcOp> ops = parseCalculatorProgram("{ 1 %c\n{ dup } if }x");
    QList<int> kinds;
    for (const CalcOp &op : ops)
        kinds.append(op.kind);
    EXPECT_EQ(kinds, QList<int>({CalcOp::OpenBrace, CalcOp::Number, CalcOp::OpenBrace, CalcOp::Operator,
                                 CalcOp::CloseBrace, CalcOp::Operator, CalcOp::CloseBrace, CalcOp::Operator}));
    EXPECT_EQ(ops[3].name, "dup");
    EXPECT_EQ(ops[7].name, "x");
    // match holds the index of the closing brace in the token list. The comment yields no token,
    // so the outer pair spans 0 to 6 and the inner one 2 to 4.
    EXPECT_EQ(ops[0].match, 6);
    EXPECT_EQ(ops[2].match, 4);
}

TEST(CalcFunction, HostileProgramsStayBounded)
{
    struct Row {
        const char *name;
        QByteArray program;
        int nOut;
        double expected;
    };
    // Procedures nested n deep, each run by "if": { 1 { 1 { ... 7 ... } if } if }.
    const auto nested = [](int depth) {
        return "{ " + QByteArray("1 { ").repeated(depth) + "7" + QByteArray(" } if").repeated(depth) + " }";
    };
    // Each copy doubles the stack: 2^40 values unless the stack is capped.
    QByteArray doubling = "{ 1";
    // Before step i the stack holds 2^i values, and copying that many doubles it: 1 copy, 2 copy,
    // 4 copy and so on.
    for (int i = 0; i < 40; ++i)
        doubling += " " + QByteArray::number(1LL << i) + " copy";
    doubling += " }";
    // Thousands of unmatched open braces: each is stepped over in constant time.
    const QByteArray openBraces = QByteArray(200000, '{') + " 5";
    // Past the limit the innermost 7 is never pushed, so the output is the 0 of an empty stack.
    // The doubled stack holds nothing but ones, so its top is 1 wherever the cap falls. The 5 lies
    // inside braces that never close and is not run.
    const Row rows[] = {
        {"nesting within the limit runs", nested(kMaxCalcNesting), 1, 7},
        {"nesting past the limit stops running procedures", nested(kMaxCalcNesting + 1), 1, 0},
        {"very deep nesting", nested(100000), 1, 0},
        {"doubling the stack", doubling, 1, 1},
        {"unmatched braces", openBraces, 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto f = calculator(row.program);
        ASSERT_NE(f, nullptr);
        const QList<double> out = run(*f, {}, row.nOut);
        EXPECT_EQ(out.last(), row.expected);
    }
}

} // namespace
