// The operator table trusts that no two built-in names share a hash (it compares one candidate
// per hash, and only a debug assertion guards its size); every registered name must come back
// as its own entry.
#include "engine/postscript/operators/operator_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace teskpdf;

namespace {

struct CollectingSink : OperatorSink {
    std::vector<OperatorEntry> entries;
    void add(const OperatorEntry &entry) override { entries.push_back(entry); }
};

} // namespace

TEST(OperatorTable, EveryRegisteredNameFindsItsOwnEntry)
{
    CollectingSink sink;
    for (void (*registerGroup)(OperatorSink &) :
         {registerControlOperators, registerStackOperators, registerMathOperators, registerDictOperators,
          registerCompositeOperators, registerSaveOperators, registerGStateOperators, registerMatrixOperators,
          registerPathOperators, registerPaintOperators, registerColorOperators, registerPageOperators,
          registerResourceOperators, registerFileOperators, registerImageOperators, registerPatternOperators,
          registerShadingOperators, registerFontOperators})
        registerGroup(sink);

    ASSERT_GT(sink.entries.size(), 200u);
    // The table has 1024 slots and stays at most half full.
    EXPECT_LE(sink.entries.size(), 512u);
    std::set<std::string> names;
    for (const OperatorEntry &entry : sink.entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second) << "registered twice";
        const OperatorEntry *found = findOperator(QByteArray(entry.name));
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, entry.name);
        EXPECT_EQ(found->run, entry.run);
    }
    EXPECT_EQ(findOperator(QByteArrayLiteral("notanoperator")), nullptr);
    EXPECT_EQ(findOperator(QByteArrayLiteral("")), nullptr);
}
