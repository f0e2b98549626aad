// The typed reads of PDF values: each kind read as number, name and array, and the dictionary
// forms resolving their entries through a small document.
#include "engine/cos/cos_read.h"

#include "engine/cos/pdi_document.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace teskpdf {
namespace {

// Pins down the free functions that read a CosObj as a number, a name or an array. The forms
// without a document look only at the kind of the value and answer a wrong kind with a fallback,
// zero or something empty. The forms that take a document first follow a reference through it and
// then apply the same rules. The first two tests build their values directly, while the last opens
// a small PDF made in memory and reads the entries of its object 5.
TEST(CosRead, EachKindReadAsNumberNameAndArray)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The fallback differs from every real number in the table, so a result of -7 can only mean
    // that the fallback was used.
    const double fallback = -7;
    struct Case {
        const char *label;
        CosObj value;
        double scalar;       // scalarOf(value, fallback)
        // The two number columns treat a wrong kind differently: for a string scalarOf gives the
        // fallback -7, finiteNumberOf gives 0. finiteNumberOf uses its fallback only for an
        // infinite or NaN real.
        double finiteNumber; // finiteNumberOf(value, fallback)
        QByteArray name;
        qsizetype arraySize;
    };
    const Case cases[] = {
        {"null", CosObj(), fallback, 0, "", 0},
        {"true", CosObj(true), 1, 1, "", 0},
        {"false", CosObj(false), 0, 0, "", 0},
        {"integer", CosObj(-42), -42, -42, "", 0},
        {"real", CosObj(2.5), 2.5, 2.5, "", 0},
        {"infinite real", CosObj(inf), inf, fallback, "", 0},
        {"string", CosObj(QByteArray("12")), fallback, 0, "", 0},
        {"hex string", CosObj::fromHexString("Name"), fallback, 0, "", 0},
        {"name", CosObj::fromName("DeviceRGB"), fallback, 0, "DeviceRGB", 0},
        {"empty name", CosObj::fromName(""), fallback, 0, "", 0},
        {"array", CosObj(CosArray{CosObj(1), CosObj::fromName("A")}), fallback, 0, "", 2},
        {"dictionary", CosObj(CosDict{{"N", CosObj(3)}}), fallback, 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(scalarOf(c.value, fallback), c.scalar);
        EXPECT_EQ(finiteNumberOf(c.value, fallback), c.finiteNumber);
        EXPECT_EQ(nameOf(c.value), c.name);
        EXPECT_EQ(arrayOf(c.value).size(), c.arraySize);
    }
    // NaN compares unequal even to itself, so it cannot be a row of the table, which is checked
    // with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(scalarOf(CosObj(nan), fallback))) << "NaN passes through";
    EXPECT_EQ(finiteNumberOf(CosObj(nan), fallback), fallback);
    EXPECT_EQ(finiteNumberOf(CosObj(-inf)), 0.0) << "the default fallback";
}

TEST(CosRead, ArrayOfSharesTheListOfTheValue)
{
    const CosObj value(CosArray{CosObj(1), CosObj(2)});
    const CosArray list = arrayOf(value);
    // Equal contents would not be enough here: the result must use the same list storage as the
    // value, so that reading an array does not copy its elements.
    EXPECT_TRUE(list.isSharedWith(*value.arrayData));
}

TEST(CosRead, DictionaryFormsResolveTheirEntries)
{
    testing::TestPdf pdf = testing::TestPdf::onePage();
    // Entries 6, 7 and 8 are references to a name, a number and an array, Plain and Flag are
    // direct values, and object 99 is never inserted.
    pdf.objects.insert(5, "<< /Kind 6 0 R /Width 7 0 R /List 8 0 R /Gone 99 0 R /Plain /Direct /Flag true >>");
    pdf.objects.insert(6, "/Shape");
    pdf.objects.insert(7, "12.5");
    pdf.objects.insert(8, "[1 2 3]");
    const auto doc = PdiDocument::open(pdf.build(), QStringLiteral("read.pdf"), QString(), false);
    const CosObj dict = doc->object(5);
    ASSERT_EQ(dict.kind, CosObj::Dictionary);

    EXPECT_EQ(nameOf(doc.get(), dict, "Kind"), "Shape");
    EXPECT_EQ(nameOf(doc.get(), dict, "Plain"), "Direct");
    EXPECT_EQ(nameOf(doc.get(), dict, "Width"), "");
    EXPECT_EQ(nameOf(doc.get(), dict, "Absent"), "");
    EXPECT_EQ(nameOf(doc.get(), dict.dictValue("Kind")), "Shape");
    EXPECT_EQ(scalarOf(doc.get(), dict.dictValue("Width")), 12.5);
    EXPECT_EQ(scalarOf(doc.get(), dict.dictValue("Flag")), 1.0);
    EXPECT_EQ(scalarOf(doc.get(), dict.dictValue("Gone"), 4), 4.0) << "a missing object is null";
    EXPECT_EQ(finiteNumberOf(doc.get(), dict.dictValue("Width")), 12.5);
    EXPECT_EQ(arrayOf(entryOf(doc.get(), dict, "List")).size(), 3);
    EXPECT_EQ(entryOf(doc.get(), dict, "Absent").kind, CosObj::Null);
    EXPECT_EQ(entryOf(doc.get(), CosObj(3), "List").kind, CosObj::Null) << "no dictionary";

    // Without a document the values stay as they are: a reference is neither name nor number.
    EXPECT_EQ(entryOf(nullptr, dict, "Kind").kind, CosObj::Reference);
    EXPECT_EQ(nameOf(nullptr, dict, "Kind"), "");
    EXPECT_EQ(nameOf(nullptr, dict, "Plain"), "Direct");
    EXPECT_EQ(scalarOf(nullptr, dict.dictValue("Width"), 4), 4.0);
}

} // namespace
} // namespace teskpdf
