/*
 * Chooses between Qt's own allocation for small or unusual requests and an aligned buffer that the
 * returned image then owns.
 */
#include "engine/devices/page_image.h"

#include <cstdlib>
#include <limits>

#include <sys/mman.h>

namespace teskpdf {

QImage newPageImage(int width, int height, QImage::Format format)
{
    constexpr qint64 kHugePage = qint64(2) << 20;
    constexpr qint64 kLeast = qint64(1) << 20;
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (width <= 0 || height <= 0 || depth <= 0)
        return QImage(width, height, format);
    // Rows aligned to 32 bits, as QImage lays out its own.
    const qint64 bytesPerLine = ((qint64(width) * depth + 31) >> 5) << 2;
    const qint64 bytes = bytesPerLine * height;
    if (bytes < kLeast || bytesPerLine > std::numeric_limits<int>::max())
        return QImage(width, height, format);
    // aligned_alloc is given a size that is a multiple of the alignment, so 5 MiB is rounded up to
    // 6 MiB.
    const qint64 rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *buffer = std::aligned_alloc(size_t(kHugePage), size_t(rounded));
    if (!buffer)
        return QImage();
#ifdef MADV_HUGEPAGE
    madvise(buffer, size_t(rounded), MADV_HUGEPAGE);
#endif
    // The cleanup function frees the buffer once the last image sharing it is gone.
    return QImage(
        static_cast<uchar *>(buffer), width, height, bytesPerLine, format, [](void *info) { std::free(info); }, buffer);
}

} // namespace teskpdf
