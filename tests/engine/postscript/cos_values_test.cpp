// PostScript values converted to PDF objects, read back as functions.
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/postscript/ps_to_cos.h"
#include "ps_run_support.h"

#include <gtest/gtest.h>

using namespace teskpdf;

namespace {

// The value a program leaves on the stack.
PsObject valueOf(const QByteArray &program)
{
    // The size check only records a failure and lets the test go on, so an empty stack gives back
    // a default object instead of reading past its end.
    const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(program);
    EXPECT_EQ(outcome.stack.size(), 1u) << program.constData();
    return outcome.stack.empty() ? PsObject() : outcome.stack.back();
}

TEST(PsToCos, ValuesBecomePdfValues)
{
    PdiDocument document;
    // The keys are expected in sorted order, not in the order the program wrote them.
    const CosObj dict = psValueToCos(valueOf("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"), document);
    ASSERT_EQ(dict.kind, CosObj::Dictionary);
    EXPECT_EQ(dict.dictData->keys(), (QList<QByteArray>{"C0", "C1", "Domain", "FunctionType", "N"}));
    // A PostScript integer is read back as a Real, so the 2 written here arrives as 2.0.
    EXPECT_EQ(dict.dictValue("FunctionType").kind, CosObj::Real);
    EXPECT_EQ(dict.dictValue("FunctionType").realValue, 2.0);
    EXPECT_EQ(dict.dictValue("C1").arrayData->at(0).kind, CosObj::Real);

    // A procedure turns into an array of its elements. An operator and a file have no PDF form and
    // turn into Null, which keeps the later elements at their positions.
    const CosObj mixed = psValueToCos(valueOf("[true (ab) /n {x} null /add load currentfile 1 dict]"), document);
    ASSERT_EQ(mixed.kind, CosObj::Array);
    QList<int> kinds;
    for (const CosObj &element : *mixed.arrayData)
        kinds << element.kind;
    EXPECT_EQ(kinds, (QList<int>{CosObj::Boolean, CosObj::String, CosObj::Name, CosObj::Array, CosObj::Null,
                                 CosObj::Null, CosObj::Null, CosObj::Dictionary}));
    EXPECT_EQ(mixed.arrayData->at(1).bytes(), QByteArray("ab"));
    EXPECT_EQ(mixed.arrayData->at(3).arrayData->at(0).bytes(), QByteArray("x"));
    // Only streams need an object in the document; everything converted so far is held directly in
    // the returned values.
    EXPECT_TRUE(document.objectCache.isEmpty());
}

TEST(PsToCos, DepthIsBoundedAt16)
{
    PdiDocument document;
    // 16 levels below the top is still converted; 17 becomes null.
    const auto innermost = [&](int levels) {
        // With 16 brackets the 1 sits 16 levels below the outermost array and is kept; with 17 it
        // sits one level too deep.
        CosObj value = psValueToCos(valueOf(QByteArray(levels, '[') + "1" + QByteArray(levels, ']')), document);
        // Peeling stops at the first value that is not an array, so a Null found early is returned
        // and never indexed.
        for (int i = 0; i < levels && value.kind == CosObj::Array; ++i)
            value = value.arrayData->at(0);
        return value;
    };
    EXPECT_EQ(innermost(16).kind, CosObj::Real);
    EXPECT_EQ(innermost(17).kind, CosObj::Null);
}

TEST(PsToCos, SharedValuesStayWithinTheBudget)
{
    PdiDocument document;
    // Every element is the array itself: 1000^16 values if unbounded.
    const PsObject shared = valueOf("/a 1000 array def 0 1 999 { a exch a put } for a");
    // The budget is passed in by pointer so that what is left of it can be read after the
    // conversion.
    PsToCosBudget budget;
    const CosObj converted = psValueToCos(shared, document, 0, &budget);
    ASSERT_EQ(converted.kind, CosObj::Array);
    EXPECT_LE(budget.values, 0);

    // One string used many times is charged each time; past 256 MiB the uses become null.
    const PsObject strings = valueOf("/s 16777216 string def [ 17 { s } repeat ]");
    const CosObj copies = psValueToCos(strings, document);
    ASSERT_EQ(copies.kind, CosObj::Array);
    EXPECT_EQ(copies.arrayData->at(15).kind, CosObj::String);
    EXPECT_EQ(copies.arrayData->at(16).kind, CosObj::Null);

    // One budget can serve several conversions.
    PsToCosBudget small{3, 1000};
    EXPECT_EQ(psValueToCos(valueOf("[1 2]"), document, 0, &small).arrayData->size(), 2);
    EXPECT_EQ(psValueToCos(valueOf("5"), document, 0, &small).kind, CosObj::Null);
}

TEST(PsToCos, SampledFunctionsBecomeStreams)
{
    PdiDocument document;
    const QByteArray sampled = "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 "
                               "/DataSource <00FF> >>";
    const CosObj first = psValueToCos(valueOf(sampled), document);
    ASSERT_EQ(first.kind, CosObj::Reference);
    EXPECT_EQ(first.intValue, 1);
    EXPECT_EQ(document.streamData(1), QByteArray::fromHex("00ff"));
    EXPECT_FALSE(document.object(1).dictData->contains("DataSource"));
    // Converting the same program again makes a second stream with the next object number; equal
    // streams are not shared.
    EXPECT_EQ(psValueToCos(valueOf(sampled), document).intValue, 2);

    const std::unique_ptr<PsFunction> function = createFunction(&document, first);
    ASSERT_TRUE(function);
    const double in = 0.5;
    // The start value lies outside the Range, so an evaluation that writes nothing fails the
    // check. The samples 00 and FF map to 0 and 1, and an input of 0.5 lies halfway between them.
    double out = -1;
    function->evaluate(&in, 1, &out, 1);
    EXPECT_NEAR(out, 0.5, 1e-9);

    // Without string data the dictionary stays direct and has no samples.
    for (const char *source : {"currentfile", "{ (ab) }"}) {
        const CosObj direct = psValueToCos(
            valueOf(QByteArray("<< /FunctionType 0 /Size [2] /DataSource ") + source + " >>"), document);
        ASSERT_EQ(direct.kind, CosObj::Dictionary) << source;
        EXPECT_FALSE(direct.dictData->contains("DataSource"));
    }
    // The two objects are the streams from the two sampled conversions; the direct dictionaries
    // added none.
    EXPECT_EQ(document.objectCache.size(), 2);
    // The empty document has nothing else to offer.
    EXPECT_EQ(document.object(3).kind, CosObj::Null);
    EXPECT_TRUE(document.streamData(3).isEmpty());
    EXPECT_EQ(document.pageCount(), 0);
}

} // namespace
