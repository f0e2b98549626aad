// The COM-like layer: class ids as the registry holds them, and the DIB sections of the shell.
#include "platform/com/com.h"
#include "platform/shell/extension_gdi.h"

#include <gtest/gtest.h>

#include <climits>

namespace teskcom {
namespace {

// Checks the text form of class ids and the creation of bitmaps whose pixels the caller can reach.
// Ids are read in either letter case, with both braces or with none, and written in lower case
// with braces. The bitmap test makes one valid section, then reuses its header for sizes and
// depths that must be refused.
TEST(ComLayer, GuidTextRoundTripsAndRefusesMalformedText)
{
    GUID guid{};
    ASSERT_TRUE(guidFromString("{E357FCCD-A995-4576-B01F-234630154E96}", &guid));
    EXPECT_EQ(guid, IID_IThumbnailProvider);
    EXPECT_EQ(guidToString(guid), "{e357fccd-a995-4576-b01f-234630154e96}");
    ASSERT_TRUE(guidFromString("00021500-0000-0000-c000-000000000046", &guid));
    EXPECT_EQ(guid, IID_IQueryInfo);
    for (const char *bad :
         {"", "{}", "{e357fccd-a995-4576-b01f-234630154e9}", "{e357fccd-a995-4576-b01f-234630154e966}",
          "{e357fccd-a995-4576-b01f+234630154e96}", "{e357fccd-a995-4576-b01f-23463015 e96}",
          "{e357fccd-a995-4576-b01f-23463015xe96}", "e357fccd-a995-4576-b01f-234630154e96}"})
        EXPECT_FALSE(guidFromString(bad, &guid)) << bad;
}

TEST(ComLayer, DibSectionsAreTopDown32BitOnly)
{
    BITMAPINFOHEADER header;
    header.biWidth = 3;
    header.biHeight = -2;
    void *bits = nullptr;
    // biBitCount is not set before this call, so the header's own default has to be an accepted
    // depth.
    HBITMAP bitmap = CreateDIBSection(&header, DIB_RGB_COLORS, &bits);
    ASSERT_NE(bitmap, nullptr);
    BitmapView view;
    ASSERT_TRUE(bitmapView(bitmap, &view));
    EXPECT_EQ(view.width, 3);
    EXPECT_EQ(view.height, 2);
    EXPECT_EQ(view.bits, bits);
    EXPECT_EQ(DeleteObject(bitmap), 1);

    struct Refused {
        const char *why;
        std::int32_t width, height;
        std::uint16_t bitCount;
    } refused[] = {
        {"bottom-up", 3, 2, 32},
        {"24-bit", 3, -2, 24},
        {"zero width", 0, -2, 32},
        {"larger than memory may hold", INT_MAX, INT_MIN + 1, 32},
    };
    // The last row uses INT_MIN + 1 because that height can still be negated without overflow.
    for (const Refused &row : refused) {
        header.biWidth = row.width;
        header.biHeight = row.height;
        header.biBitCount = row.bitCount;
        EXPECT_EQ(CreateDIBSection(&header, DIB_RGB_COLORS, &bits), nullptr) << row.why;
        // bits still holds the address of the first bitmap when the loop starts, so a refusal has
        // to reset it.
        EXPECT_EQ(bits, nullptr);
    }
    EXPECT_EQ(DeleteObject(nullptr), 0);
}

} // namespace
} // namespace teskcom
