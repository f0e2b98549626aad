// Sampled, exponential and stitching functions built from PDF objects entered into a document.
#include "engine/devices/functions/ps_function.h"

#include "function_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace teskpdf;

namespace {

// Builds function dictionaries from short number lists, turns them into functions with
// createFunction and compares evaluated outputs with values worked out by hand. Exponential
// functions need no document and are passed directly. Stitching and sampled functions go through a
// Doc, which enters objects and stream data under object numbers so that references resolve.
// Stitching tests use exponential functions as parts, chosen so that the output shows which part
// ran and with what input. Outputs start from a marker value, which tells an untouched output from
// a computed one.
CosObj num(double v)
{
    // Whole numbers become integer objects and the rest real ones, so both kinds reach the code
    // under test. The 1e15 limit keeps the cast within the range of qint64, and NaN fails the
    // first comparison and stays real.
    return v == std::floor(v) && std::abs(v) < 1e15 ? CosObj(qint64(v)) : CosObj(v);
}

CosObj arr(std::initializer_list<double> values)
{
    CosArray list;
    // Going through num means that a list such as 0, 0.5 mixes integer and real objects.
    for (double v : values)
        list.append(num(v));
    return CosObj(list);
}

CosObj dict(std::initializer_list<std::pair<const char *, CosObj>> entries)
{
    CosDict map;
    for (const auto &[key, value] : entries)
        map.insert(key, value);
    return CosObj(map);
}

// A document holding the entered objects (and stream data), as converted functions use it.
struct Doc {
    // Each Doc opens its own document, so objects entered in one test or row are not seen by the
    // next.
    std::unique_ptr<PdiDocument> doc = functiontest::containerDocument();

    CosObj put(int objNum, const CosObj &value, const QByteArray &stream = QByteArray())
    {
        // An object number already in use is replaced, including 1 to 3, which the container
        // document takes for its own catalog and pages.
        doc->objectCache.insert(objNum, value);
        // Null means no stream was given. Any stream data entered earlier under the same number
        // then stays in place.
        if (!stream.isNull())
            doc->rawStreams.insert(objNum, stream);
        return CosObj::makeRef(objNum);
    }
};

QList<double> run(const PsFunction &f, QList<double> inputs, int nOut, double initial = -7)
{
    // The marker -7 shows which outputs evaluate leaves alone. A test can pass another start value
    // where -7 would hide the effect it looks for.
    QList<double> out(nOut, initial);
    f.evaluate(inputs.constData(), int(inputs.size()), out.data(), nOut);
    return out;
}

void expectNear(const QList<double> &actual, const QList<double> &expected)
{
    // A size mismatch ends this helper, not the calling test, and keeps the loop from reading past
    // the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "output " << i;
}

// With the default N of 1 the result runs straight from C0 at input 0 to C1 at input 1.
CosObj expFn(std::initializer_list<double> c0, std::initializer_list<double> c1, double n = 1)
{
    return dict({{"FunctionType", num(2)}, {"Domain", arr({0, 1})}, {"C0", arr(c0)}, {"C1", arr(c1)}, {"N", num(n)}});
}

TEST(Functions, ExponentialFunctions)
{
    struct Row {
        const char *name;
        CosObj fn;
        QList<double> inputs;
        int nOut;
        QList<double> expected;
    };
    // In the short C0 row the first output is 0.2 + 0.5 * (1 - 0.2) = 0.6, and the other two run
    // from 0 to 1 and give 0.5. In the reversed Range row the raw result is 2; the pair is sorted
    // to 0..1 before clipping, which leaves 1. Type 2.9 is cut to 2, so 0.5 cubed gives 0.125. NaN
    // and a missing input both end as input 0.
    const Row rows[] = {
        {"interpolates C0 to C1", expFn({1, 0, 0}, {0, 0, 1}), {0.25}, 3, {0.75, 0, 0.25}},
        {"input clamped to the domain", expFn({1, 0, 0}, {0, 0, 1}), {2}, 3, {0, 0, 1}},
        {"N 0 is linear", dict({{"FunctionType", num(2)}, {"N", num(0)}}), {0.25}, 1, {0.25}},
        {"no C0, C1: x^N everywhere", dict({{"FunctionType", num(2)}, {"N", num(2)}}), {0.5}, 3, {0.25, 0.25, 0.25}},
        {"short C0 starts at 0", dict({{"FunctionType", num(2)}, {"C0", arr({0.2})}}), {0.5}, 3, {0.6, 0.5, 0.5}},
        {"reversed Range pair clamps to 0..1",
         dict({{"FunctionType", num(2)}, {"C1", arr({2})}, {"Range", arr({1, 0})}}),
         {1},
         1,
         {1}},
        {"real FunctionType truncated", dict({{"FunctionType", num(2.9)}, {"N", num(3)}}), {0.5}, 1, {0.125}},
        {"NaN input stays defined", expFn({0}, {1}), {std::nan("")}, 1, {0}},
        {"no input counts as 0", expFn({0.5}, {1}), {}, 1, {0.5}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto f = createFunction(nullptr, row.fn);
        ASSERT_NE(f, nullptr);
        expectNear(run(*f, row.inputs, row.nOut), row.expected);
    }
}

TEST(Functions, UnknownTypesAndNonDictionariesAreNull)
{
    // 4294967298 is 2^32 + 2. Cut to 32 bits it would become 2 and pass for an exponential
    // function, so the type has to be checked at full width.
    for (const CosObj &value : {num(5), CosObj(), dict({{"FunctionType", num(1)}}), dict({{"FunctionType", num(5)}}),
                                dict({{"FunctionType", num(-2)}}), dict({{"FunctionType", num(4294967298.0)}})}) {
        EXPECT_EQ(createFunction(nullptr, value), nullptr)
            << int(value.kind) << " " << value.dictValue("FunctionType").intValue;
    }
    // A reference is resolved first.
    Doc d;
    const CosObj ref = d.put(3, expFn({0}, {1}));
    EXPECT_NE(createFunction(d.doc.get(), ref), nullptr);
    // The container document has objects 1 to 3 only, so reference 4 resolves to nothing usable.
    EXPECT_EQ(createFunction(d.doc.get(), CosObj::makeRef(4)), nullptr);
}

TEST(Functions, StitchingFunctions)
{
    Doc d;
    // The parts return 10 + x, 20 + x and 30 + x. The tens of a result name the part that ran, and
    // the remainder is the encoded input it was given.
    const CosObj low = d.put(10, expFn({10}, {11}));
    const CosObj high = d.put(11, expFn({20}, {21}));
    const CosObj third = d.put(12, expFn({30}, {31}));
    // The arguments are entered as they are, without matching their lengths, so rows can leave
    // bounds out. A null Encode is stored under its key rather than omitted.
    const auto stitch = [&](CosObj domain, CosArray functions, CosObj bounds, CosObj encode) {
        return dict({{"FunctionType", num(3)},
                     {"Domain", domain},
                     {"Functions", CosObj(functions)},
                     {"Bounds", bounds},
                     {"Encode", encode}});
    };
    struct Row {
        const char *name;
        CosObj fn;
        double x;
        double expected;
    };
    // With Encode 0 to 0.5 for the second part, input 0.75 lies halfway through 0.5..1, is encoded
    // as 0.25 and gives 20.25. With one bound of 0.3 for three parts, the second part runs from
    // 0.3 to 1, so 0.65 is its middle and gives 20.5. For the domain 1 0, the first subdomain
    // would run backwards from 1 to 0.5, and the result is the first part at encoded input 0.
    const Row rows[] = {
        {"a bound belongs to the function above it", stitch(arr({0, 1}), {low, high}, arr({0.5}), arr({0, 1, 0, 1})),
         0.5, 20},
        {"the upper end belongs to the last function", stitch(arr({0, 1}), {low, high}, arr({0.5}), arr({0, 1, 0, 1})),
         1, 21},
        {"inside the first subdomain", stitch(arr({0, 1}), {low, high}, arr({0.5}), arr({0, 1, 0, 1})), 0.25, 10.5},
        {"encode reverses", stitch(arr({0, 1}), {low, high}, arr({0.5}), arr({1, 0, 1, 0})), 0.25, 10.5},
        {"encode maps to a part", stitch(arr({0, 1}), {low, high}, arr({0.5}), arr({0, 1, 0, 0.5})), 0.75, 20.25},
        {"reversed domain: first subdomain starts at domain[0]",
         stitch(arr({1, 0}), {low, high}, arr({0.5}), arr({0, 1, 0, 1})), 0.25, 10},
        {"missing bounds end at the domain's upper end",
         stitch(arr({0, 1}), {low, high, third}, arr({0.3}), arr({0, 1, 0, 1, 0, 1})), 0.65, 20.5},
        {"no Encode takes 0 1", stitch(arr({0, 2}), {low, high}, arr({1}), CosObj()), 1.5, 20.5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto f = createFunction(d.doc.get(), row.fn);
        ASSERT_NE(f, nullptr);
        expectNear(run(*f, {row.x}, 1), {row.expected});
    }

    // No functions: outputs untouched and not clipped. A null sub-function: untouched, clipped.
    const auto empty = createFunction(d.doc.get(), stitch(arr({0, 1}), {}, arr({}), arr({})));
    expectNear(run(*empty, {0.5}, 1), {-7});
    // The number 5 is not a dictionary, so this sub-function is created as null while the
    // stitching function itself is still built.
    CosObj nullSub = stitch(arr({0, 1}), {num(5)}, arr({}), arr({}));
    nullSub.dictData->insert("Range", arr({0, 0.5}));
    const auto withNull = createFunction(d.doc.get(), nullSub);
    ASSERT_NE(withNull, nullptr);
    // The output starts at 0.9 and no part writes it, so 0.5 can only come from clipping the
    // caller's value to Range. Starting from -7 would give 0 instead.
    expectNear(run(*withNull, {0.5}, 1, 0.9), {0.5});
}

// Objects 1..count are stitching functions, each holding `width` references to the next; the
// object after them is an exponential function.
void putStitchChain(Doc &d, int count, int width)
{
    // Numbering from 1 replaces the container's own page objects in the cache, which is harmless
    // here because the document has already been opened.
    for (int i = 1; i <= count; ++i) {
        CosArray functions;
        for (int w = 0; w < width; ++w)
            functions.append(CosObj::makeRef(i + 1));
        // Bounds and Encode are left out, so with one part the whole domain maps to 0..1 and the
        // input goes down the chain unchanged.
        d.put(i, dict({{"FunctionType", num(3)}, {"Domain", arr({0, 1})}, {"Functions", CosObj(functions)}}));
    }
    d.put(count + 1, expFn({0}, {1}));
}

// Depth of stitching functions along the first sub-function.
int stitchDepth(const PsFunction *f)
{
    int depth = 0;
    // The cast gives null both for another function type and for a null sub-function, so a level
    // that was refused is not counted.
    while (const auto *s = dynamic_cast<const StitchFunction *>(f)) {
        ++depth;
        f = s->functions.isEmpty() ? nullptr : s->functions[0].get();
    }
    return depth;
}

TEST(Functions, StitchingNestsSixteenDeep)
{
    {
        Doc d;
        // Sixteen stitching levels are allowed, and the exponential function below them does not
        // count as one more.
        putStitchChain(d, 16, 1);
        const auto f = createFunction(d.doc.get(), CosObj::makeRef(1));
        EXPECT_EQ(stitchDepth(f.get()), 16);
        expectNear(run(*f, {0.3}, 1), {0.3}); // reaches the exponential function at the bottom
    }
    {
        Doc d;
        putStitchChain(d, 17, 1);
        const auto f = createFunction(d.doc.get(), CosObj::makeRef(1));
        EXPECT_EQ(stitchDepth(f.get()), 16);
        const auto *level16 = dynamic_cast<const StitchFunction *>(f.get());
        // Fifteen steps lead from the first level to the sixteenth. Each cast holds because the
        // depth was just found to be 16.
        for (int i = 1; i < 16; ++i)
            level16 = dynamic_cast<const StitchFunction *>(level16->functions[0].get());
        // The refused level keeps its place in the list as a null entry; the function above it is
        // still valid.
        ASSERT_EQ(level16->functions.size(), 1);
        EXPECT_EQ(level16->functions[0], nullptr); // the 17th level
        // Nothing at the bottom writes the output, and there is no Range to clip it, so the marker
        // comes back through all sixteen levels.
        expectNear(run(*f, {0.3}, 1), {-7});
    }
    {
        // A function that refers to itself 40 times: every level is built, and quickly.
        Doc d;
        // Built out in full, level 16 alone would hold 40^15 functions. The test can finish only
        // if the total work is bounded as well as the depth.
        CosArray self;
        for (int w = 0; w < 40; ++w)
            self.append(CosObj::makeRef(1));
        d.put(1, dict({{"FunctionType", num(3)}, {"Functions", CosObj(self)}}));
        const auto f = createFunction(d.doc.get(), CosObj::makeRef(1));
        EXPECT_EQ(stitchDepth(f.get()), 16);
    }
    // The nesting counter is back at 0 after each construction.
    Doc d;
    // This has to come after the blocks above: a counter left raised by a refused or
    // self-referring chain would make this one stop short of 16.
    putStitchChain(d, 16, 1);
    EXPECT_EQ(stitchDepth(createFunction(d.doc.get(), CosObj::makeRef(1)).get()), 16);
}

CosObj sampledDict(std::initializer_list<double> size, int bits, std::initializer_list<double> domain,
                   std::initializer_list<double> range)
{
    // Encode and Decode are left out here. The rows that need them add them to the finished
    // dictionary.
    return dict({{"FunctionType", num(0)},
                 {"Size", arr(size)},
                 {"BitsPerSample", num(bits)},
                 {"Domain", arr(domain)},
                 {"Range", arr(range)}});
}

TEST(Functions, SampledFunctions)
{
    struct Row {
        const char *name;
        CosObj fn;
        QByteArray samples;
        QList<double> inputs;
        int nOut;
        QList<double> expected;
    };
    // Decode 1 0 turns the scale round, so the highest sample, 255, gives 0 even though Range is
    // 0..1.
    CosObj decoded = sampledDict({2}, 8, {0, 1}, {0, 1});
    decoded.dictData->insert("Decode", arr({1, 0}));
    // Encode 2 0 sends input 0 to grid position 2, the last of three samples, so the expected
    // output is 1.
    CosObj encoded = sampledDict({3}, 8, {0, 1}, {0, 1});
    encoded.dictData->insert("Encode", arr({2, 0}));
    // Samples are packed from the high bit without padding between them, so at 12 bits the second
    // one starts in the middle of a byte. Input 0.75 on three samples is position 1.5, the mean of
    // the second and third. A sample cut short keeps the place value of the bytes present: 0x80
    // alone at 16 bits counts as 32768. Unreadable samples count as 0, which then maps to the
    // lower end of Range, such as 0.25. Three huge sizes multiply to about 2^93, beyond 64 bits,
    // so the sample index must not wrap into the data.
    const Row rows[] = {
        {"one input interpolates", sampledDict({2}, 8, {0, 1}, {0, 1}), QByteArray("\x00\xff", 2), {0.5}, 1, {0.5}},
        // (the Part takes the nearest sample, 128 / 255; both peers interpolate)
        {"several inputs interpolate bilinearly, first input fastest",
         sampledDict({2, 2}, 8, {0, 1, 0, 1}, {0, 1}),
         QByteArray("\x00\x40\x80\xff", 4),
         {0.4, 0.6},
         1,
         {(0.6 * 0.4 * 0 + 0.4 * 0.4 * 64 + 0.6 * 0.6 * 128 + 0.4 * 0.6 * 255) / 255.0}},
        {"several inputs on grid lines take that sample",
         sampledDict({2, 2}, 8, {0, 1, 0, 1}, {0, 1}),
         QByteArray("\x00\x40\x80\xff", 4),
         {1, 0},
         1,
         {64 / 255.0}},
        {"an input between grid lines beside one on a line interpolates along it alone",
         sampledDict({3, 2}, 8, {0, 1, 0, 1}, {0, 1}),
         QByteArray("\x00\x40\x80\xff\x00\x00", 6),
         {0.75, 0},
         1,
         {(0.5 * 0x40 + 0.5 * 0x80) / 255.0}},
        {"1 bit", sampledDict({2}, 1, {0, 1}, {0, 1}), QByteArray("\x40", 1), {1}, 1, {1}},
        {"2 bits", sampledDict({4}, 2, {0, 1}, {0, 1}), QByteArray("\x1b", 1), {1 / 3.0}, 1, {1 / 3.0}},
        {"4 bits", sampledDict({2}, 4, {0, 1}, {0, 1}), QByteArray("\x0f", 1), {0.5}, 1, {0.5}},
        {"12 bits, second sample starts mid-byte",
         sampledDict({3}, 12, {0, 1}, {0, 1}),
         QByteArray("\x00\x08\x00\xff\xf0", 5),
         {0.5},
         1,
         {2048 / 4095.0}},
        {"12 bits between samples",
         sampledDict({3}, 12, {0, 1}, {0, 1}),
         QByteArray("\x00\x08\x00\xff\xf0", 5),
         {0.75},
         1,
         {(2048 + 4095) / 2.0 / 4095.0}},
        {"16 bits", sampledDict({2}, 16, {0, 1}, {0, 1}), QByteArray("\x00\x00\x80\x00", 4), {1}, 1, {32768 / 65535.0}},
        {"24 bits", sampledDict({2}, 24, {0, 1}, {0, 1}), QByteArray("\x00\x00\x00\xff\xff\xff", 6), {1}, 1, {1}},
        {"24 bits cut short reads the bytes there are",
         sampledDict({2}, 24, {0, 1}, {0, 1}),
         QByteArray("\x00\x00\x00\xff\xff", 5),
         {1},
         1,
         {65535 / 16777215.0}},
        {"16 bits cut short reads the first byte high",
         sampledDict({2}, 16, {0, 1}, {0, 1}),
         QByteArray("\x00\x00\x80", 3),
         {1},
         1,
         {32768 / 65535.0}},
        {"32 bits",
         sampledDict({2}, 32, {0, 1}, {0, 1}),
         QByteArray("\x00\x00\x00\x00\x80\x00\x00\x00", 8),
         {1},
         1,
         {2147483648.0 / 4294967295.0}},
        {"unsupported depth reads 0",
         sampledDict({2}, 7, {0, 1}, {0.25, 1}),
         QByteArray("\xff\xff", 2),
         {1},
         1,
         {0.25}},
        {"Decode replaces Range", decoded, QByteArray("\x00\xff", 2), {1}, 1, {0}},
        {"Encode reverses the grid", encoded, QByteArray("\x00\x80\xff", 3), {0}, 1, {1}},
        {"outputs beyond the samples get the lower bound",
         sampledDict({2}, 8, {0, 1}, {0, 1}),
         QByteArray("\x00\xff", 2),
         {1},
         3,
         {1, 0, 0}},
        {"index past the samples reads 0",
         sampledDict({4}, 8, {0, 1}, {0.5, 1}),
         QByteArray("\xff\xff", 2),
         {1},
         1,
         {0.5}},
        {"Size 0 reads 0", sampledDict({0}, 8, {0, 1}, {0.2, 1}), QByteArray("\xff\xff", 2), {0.7}, 1, {0.2}},
        {"negative Size reads 0", sampledDict({-5}, 8, {0, 1}, {0.2, 1}), QByteArray("\xff\xff", 2), {0.7}, 1, {0.2}},
        {"huge Size, no data",
         sampledDict({2147483647, 2147483647, 2147483647}, 32, {0, 1, 0, 1, 0, 1}, {0, 1}),
         QByteArray("\xff", 1),
         {1, 1, 1},
         1,
         {0}},
        {"huge Size between grid lines, no data",
         sampledDict({2147483647, 2147483647, 2147483647}, 32, {0, 1, 0, 1, 0, 1}, {0, 1}),
         QByteArray("\xff", 1),
         {0.3, 0.5, 0.7},
         1,
         {0}},
        {"NaN input takes the domain start",
         sampledDict({2}, 8, {0, 1}, {0, 1}),
         QByteArray("\x40\xff", 2),
         {std::nan("")},
         1,
         {64 / 255.0}},
        {"no Range: outputs untouched",
         dict({{"FunctionType", num(0)}, {"Size", arr({2})}}),
         QByteArray("\x00\xff", 2),
         {0.5},
         2,
         {-7, -7}},
        {"no type, size or range: untouched", dict({{"Domain", arr({0, 1})}}), QByteArray("\xff", 1), {0.5}, 1, {-7}},
        {"no inputs: untouched", sampledDict({2}, 8, {0, 1}, {0, 1}), QByteArray("\x00\xff", 2), {}, 1, {-7}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh document for each row keeps one row's object 7 and its samples away from the
        // next.
        Doc d;
        const auto f = createFunction(d.doc.get(), d.put(7, row.fn, row.samples));
        ASSERT_NE(f, nullptr);
        expectNear(run(*f, row.inputs, row.nOut), row.expected);
    }

    // Sample data is read only for a function given by reference.
    Doc d;
    d.put(7, sampledDict({2}, 8, {0, 1}, {0, 1}), QByteArray("\xff\xff", 2));
    // The cached dictionary is passed without its object number, so its samples cannot be found.
    // They would give 1, and the expected 0 shows that they were not read.
    const auto direct = createFunction(d.doc.get(), d.doc->objectCache.value(7));
    expectNear(run(*direct, {1}, 1), {0});
}

} // namespace
