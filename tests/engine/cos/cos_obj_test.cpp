/*
 * Pins down how the object value type stores, converts, copies and moves its contents. A kind tag
 * says which field holds the value, and arrays and dictionaries sit behind shared pointers, so
 * copying an object shares its container. The tests run from construction through numeric
 * conversion to the ownership rules, where reference counts and pointer addresses show who holds
 * the storage. Lookup in a dictionary comes last, including the answer for objects that are no
 * dictionary.
 */
#include "engine/cos/cos_obj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace teskpdf;

namespace {

// The 64-bit limits are the values that toInteger clamps to; NaN and infinity are the inputs no
// integer can represent.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CosObj, ConstructorsSetOnlyTheirKindsFields)
{
    struct Case {
        const char *what;
        CosObj obj;
        CosObj::Kind kind;
        qint64 intValue;
        double realValue;
        QByteArray bytes;
        bool hasArray;
        bool hasDict;
    };
    // Fields that a kind does not use must stay zero or empty. A boolean is kept as 1 or 0 and a
    // reference keeps its object number, both in intValue, so kind has to be read before that
    // number means anything.
    const Case cases[] = {
        {"default", CosObj(), CosObj::Null, 0, 0, {}, false, false},
        {"true", CosObj(true), CosObj::Boolean, 1, 0, {}, false, false},
        {"false", CosObj(false), CosObj::Boolean, 0, 0, {}, false, false},
        {"int", CosObj(-12), CosObj::Integer, -12, 0, {}, false, false},
        {"int64", CosObj(kMax), CosObj::Integer, kMax, 0, {}, false, false},
        {"real", CosObj(2.5), CosObj::Real, 0, 2.5, {}, false, false},
        {"string", CosObj(QByteArray("a(b")), CosObj::String, 0, 0, "a(b", false, false},
        {"hex", CosObj::fromHexString("\x01\xFF"), CosObj::HexString, 0, 0, "\x01\xFF", false, false},
        {"name", CosObj::fromName("Type"), CosObj::Name, 0, 0, "Type", false, false},
        {"empty array", CosObj(CosArray{}), CosObj::Array, 0, 0, {}, true, false},
        {"empty dict", CosObj(CosDict{}), CosObj::Dictionary, 0, 0, {}, false, true},
        {"ref", CosObj::makeRef(12), CosObj::Reference, 12, 0, {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.obj.kind, c.kind);
        EXPECT_EQ(c.obj.intValue, c.intValue);
        EXPECT_EQ(c.obj.realValue, c.realValue);
        EXPECT_EQ(c.obj.bytes(), c.bytes);
        // Tests whether a container exists, not whether it has members: an empty array must still
        // own one.
        EXPECT_EQ(bool(c.obj.arrayData), c.hasArray);
        EXPECT_EQ(bool(c.obj.dictData), c.hasDict);
    }
    // Empty containers are values in their own right, not null.
    EXPECT_TRUE(CosObj(CosArray{}).arrayData->isEmpty());
    EXPECT_TRUE(CosObj(CosDict{}).dictData->isEmpty());
}

TEST(CosObj, ToIntegerAndToDouble)
{
    struct Case {
        const char *what;
        CosObj obj;
        qint64 integer;
        double real;
    };
    // 2^63 is one above the largest qint64, so it clamps, while -2^63 fits exactly. Doubles just
    // below 2^63 are 1024 apart, which makes 9223372036854774784 the largest one that converts
    // unchanged. A string is not parsed: "17" gives 0.
    const Case cases[] = {
        {"3.99 truncates", CosObj(3.99), 3, 3.99},
        {"-2.5 truncates toward zero", CosObj(-2.5), -2, -2.5},
        {"true", CosObj(true), 1, 1},
        {"ref 12", CosObj::makeRef(12), 12, 12},
        {"name", CosObj::fromName("X"), 0, 0},
        {"string", CosObj(QByteArray("17")), 0, 0},
        {"null", CosObj(), 0, 0},
        {"integer", CosObj(-7), -7, -7},
        // Beyond the 64-bit range: clamped, never undefined behaviour.
        {"NaN", CosObj(kNaN), 0, 0},
        {"+inf", CosObj(kInf), kMax, kInf},
        {"-inf", CosObj(-kInf), kMin, -kInf},
        {"1e300", CosObj(1e300), kMax, 1e300},
        {"-1e300", CosObj(-1e300), kMin, -1e300},
        {"2^63", CosObj(9223372036854775808.0), kMax, 9223372036854775808.0},
        {"-2^63 fits", CosObj(-9223372036854775808.0), kMin, -9223372036854775808.0},
        {"below 2^63", CosObj(9223372036854774784.0), 9223372036854774784LL, 9223372036854774784.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.obj.toInteger(), c.integer);
        // NaN is unequal even to itself, so EXPECT_EQ could not pass for it. Kinds other than Real
        // hold 0 in realValue and are still checked.
        if (std::isnan(c.obj.realValue))
            continue;
        EXPECT_EQ(c.obj.toDouble(), c.real);
    }
}

TEST(CosObj, IsScalarOnlyForNumbersAndBooleans)
{
    EXPECT_TRUE(CosObj(false).isScalar());
    EXPECT_TRUE(CosObj(0).isScalar());
    EXPECT_TRUE(CosObj(0.0).isScalar());
    EXPECT_FALSE(CosObj().isScalar());
    // A reference is no scalar even though toInteger returns its object number.
    EXPECT_FALSE(CosObj::makeRef(1).isScalar());
    EXPECT_FALSE(CosObj::fromName("N").isScalar());
}

TEST(CosObj, CopiesShareContainersNewValuesDoNot)
{
    CosObj array(CosArray{CosObj(1)});
    const CosObj copy = array;
    array.arrayData->append(CosObj(2));
    EXPECT_EQ(copy.arrayData->size(), 2); // seen through the earlier copy

    // Dereferencing hands the list itself to the constructor, which puts it in new storage. The
    // later append therefore reaches copy, which has three members, but not rebuilt, which stays
    // at two.
    const CosObj rebuilt(*array.arrayData); // a new value from a copied list
    array.arrayData->append(CosObj(3));
    EXPECT_EQ(rebuilt.arrayData->size(), 2);
    EXPECT_EQ(copy.arrayData->size(), 3);

    CosObj dict(CosDict{{"A", CosObj(1)}});
    const CosObj dictCopy = dict;
    dict.dictData->insert("B", CosObj(2));
    dict.dictData->insert("A", CosObj(5)); // an existing key is replaced
    EXPECT_EQ(dictCopy.dictData->size(), 2);
    EXPECT_EQ(dictCopy.dictValue("A").intValue, 5);
    EXPECT_EQ(dict.arrayData.use_count(), 0);
    // The two owners are dict and dictCopy; the inserts above changed their common storage and did
    // not detach it.
    EXPECT_EQ(dict.dictData.use_count(), 2);
}

TEST(CosObj, MoveTakesStorageAndKeepsKindAndNumbers)
{
    CosObj array(CosArray{CosObj(1)});
    // A second owner keeps the storage alive and gives the address to compare with after the move.
    // The count of 2 checked below is then keep and moved, with nothing left in array.
    const CosObj keep = array;
    CosObj moved = std::move(array);
    EXPECT_EQ(moved.arrayData.get(), keep.arrayData.get());
    // A moved-from object still says Array but has no container, so kind alone does not prove that
    // arrayData may be dereferenced.
    EXPECT_EQ(array.kind, CosObj::Array); // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(array.arrayData);
    EXPECT_FALSE(array.dictData);
    EXPECT_EQ(keep.arrayData.use_count(), 2);

    CosObj name = CosObj::fromName("Name");
    CosObj target;
    // Covers move assignment, where the lines above covered the move constructor; here the bytes
    // move out and the kind stays behind.
    target = std::move(name);
    EXPECT_EQ(target.bytes(), "Name");
    EXPECT_TRUE(name.byteValue.isEmpty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(name.kind, CosObj::Name);
}

TEST(CosObj, SelfAssignmentKeepsTheStorage)
{
    CosObj dict(CosDict{{"K", CosObj(1)}});
    CosObj &alias = dict;
    // Both sides are the same object. An assignment that let go of its own storage before taking
    // the other side's would lose the dictionary, and a leaked owner would raise the count above
    // 1.
    dict = alias;
    ASSERT_TRUE(dict.dictData);
    EXPECT_EQ(dict.dictValue("K").intValue, 1);
    EXPECT_EQ(dict.dictData.use_count(), 1);
}

TEST(CosObj, DictValue)
{
    const CosObj dict(CosDict{{"Type", CosObj::fromName("Page")}});
    EXPECT_EQ(dict.dictValue("Type").bytes(), "Page");
    // A missing key and an object that is no dictionary both give a Null object, so a caller can
    // look up first and check the kind afterwards, but cannot tell the two cases apart.
    EXPECT_EQ(dict.dictValue("Absent").kind, CosObj::Null);
    EXPECT_EQ(CosObj(3).dictValue("Type").kind, CosObj::Null);
    EXPECT_EQ(CosObj(CosArray{}).dictValue("Type").kind, CosObj::Null);
}

} // namespace
