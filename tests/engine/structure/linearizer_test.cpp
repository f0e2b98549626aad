#include "engine/structure/optimizer.h"

#include "engine/structure/pdf_rewrite.h"
#include "rewrite_fixture.h"

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace rewritetest;

namespace {

TEST(Linearizer, SmokeOnePage)
{
    const FixtureDoc doc = basicDoc(3);
    const QByteArray out = linearizeInput(doc.input(), nullptr);
    ASSERT_FALSE(out.isEmpty());
    const QString before = writeTemp(doc.bytes(), "in.pdf");
    const QString after = writeTemp(out, "out.pdf");
    expectQpdfCheckClean(before);
    expectQpdfCheckClean(after);
    expectLinearized(after);
    expectSameRendering(before, after);
}

} // namespace
