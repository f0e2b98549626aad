// The DIB section of the shell stand-in: an HBITMAP is a 32-bit top-down pixel buffer
// (4 bytes per pixel, blue, green, red, alpha) that its receiver frees with DeleteObject.
#pragma once

#include "platform/com/com.h"

#include <cstdint>

namespace teskcom {

struct BITMAPINFOHEADER {
    DWORD biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // negative: rows run top-down
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 32;
    DWORD biCompression = 0; // BI_RGB
};
enum : UINT { DIB_RGB_COLORS = 0 };

// Only 32-bit, uncompressed, top-down sections are made; null for anything else, for sizes
// that do not fit in memory, and when the pixels cannot be allocated. `bits` receives the
// first row.
HBITMAP CreateDIBSection(const BITMAPINFOHEADER *header, UINT usage, void **bits);
int DeleteObject(HBITMAP bitmap);

// What the receiver reads of a section: null for an unknown handle.
struct BitmapView {
    std::int32_t width;
    std::int32_t height;
    const std::uint8_t *bits;
};
bool bitmapView(HBITMAP bitmap, BitmapView *view);

} // namespace teskcom
