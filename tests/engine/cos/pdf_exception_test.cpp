/*
 * Checks that PdfException keeps its code and message when a handler throws a copy of it, that a
 * handler for std::exception does not catch it, and that scopeName names 0 to 7 and gives "?" for
 * the tried values outside that range.
 */
#include "engine/cos/pdf_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace teskpdf;

namespace {

TEST(PdfException, CarriesCodeAndMessageThroughThrowAndRethrowOfACopy)
{
    try {
        try {
            throwPdfException(PdfErrOutputFile, QStringLiteral("Couldn't write to output file '%1'").arg("x.pdf"));
        } catch (const PdfException &first) {
            EXPECT_EQ(first.code, 3000);
            EXPECT_EQ(first.message, "Couldn't write to output file 'x.pdf'");
            throw PdfException(first);
        }
    } catch (const PdfException &copy) {
        EXPECT_EQ(copy.code, 3000);
        EXPECT_EQ(copy.message, "Couldn't write to output file 'x.pdf'");
        return;
    }
    // Reached only when nothing was thrown, since the handler above returns.
    FAIL() << "no exception";
}

TEST(PdfException, IsNotCaughtAsAStandardException)
{
    bool caughtAsStd = false;
    bool caughtAsPdf = false;
    // The inner handler gets the first chance, so the exception reaches the outer one only if its
    // type does not derive from std::exception.
    try {
        try {
            throwPdfException(PdfErrMissing, "No output target open");
        } catch (const std::exception &) {
            caughtAsStd = true;
        }
    } catch (const PdfException &e) {
        caughtAsPdf = e.code == 1004;
    }
    EXPECT_FALSE(caughtAsStd);
    EXPECT_TRUE(caughtAsPdf);
}

TEST(PdfException, ScopeName)
{
    const char *const names[] = {"object", "document", "page", "template", "pattern", "font", "glyph", "path"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(scopeName(i), names[i]);
    EXPECT_EQ(scopeName(8), "?");
    EXPECT_EQ(scopeName(-1), "?");
    EXPECT_EQ(scopeName(1 << 30), "?");
}

} // namespace
