/*
 * Makes, reads and frees pixel buffers behind a bitmap handle. CreateDIBSection allocates the
 * pixels and the small record that owns them, bitmapView lends out a pointer into the same memory,
 * and DeleteObject frees both, after which views and row pointers are dangling.
 */
#include "platform/shell/extension_gdi.h"

#include <cstdlib>
#include <new>

struct teskcom::BITMAP_HANDLE {
    std::int32_t width;
    std::int32_t height;
    std::uint8_t *bits;
};

namespace teskcom {

HBITMAP CreateDIBSection(const BITMAPINFOHEADER *header, UINT usage, void **bits)
{
    if (bits)
        *bits = nullptr;
    if (!header || usage != DIB_RGB_COLORS || header->biSize != 40 || header->biPlanes != 1 || header->biBitCount != 32
        || header->biCompression != 0 || header->biWidth <= 0 || header->biHeight >= 0)
        return nullptr;
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const std::int64_t height = -std::int64_t(header->biHeight);
    // At most 2^30 pixels (4 GiB), checked before multiplying so nothing overflows.
    constexpr std::int64_t kMaxPixels = std::int64_t(1) << 30;
    // Dividing avoids the overflow a product could have: with 32768 rows the widest accepted row
    // is 32768 pixels.
    if (std::int64_t(header->biWidth) > kMaxPixels / height)
        return nullptr;
    const std::int64_t bytes = std::int64_t(header->biWidth) * height * 4;
    // Zeroed memory makes untouched pixels fully transparent black.
    auto *pixels = static_cast<std::uint8_t *>(std::calloc(std::size_t(bytes), 1));
    if (!pixels)
        return nullptr;
    auto *bitmap = new (std::nothrow) BITMAP_HANDLE{header->biWidth, std::int32_t(height), pixels};
    if (!bitmap) {
        std::free(pixels);
        return nullptr;
    }
    if (bits)
        *bits = pixels;
    return bitmap;
}

int DeleteObject(HBITMAP bitmap)
{
    if (!bitmap)
        return 0;
    std::free(bitmap->bits);
    delete bitmap;
    return 1;
}

bool bitmapView(HBITMAP bitmap, BitmapView *view)
{
    if (!bitmap)
        return false;
    *view = {bitmap->width, bitmap->height, bitmap->bits};
    return true;
}

} // namespace teskcom
