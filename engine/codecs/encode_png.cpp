#include "engine/codecs/encode_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <new>

namespace teskpdf {

namespace {

// Compressed bytes per IDAT chunk.
constexpr size_t kChunkBytes = size_t(1) << 16;

void appendOutput(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char *>(data), qsizetype(length));
    } catch (const std::bad_alloc &) {
        png_error(png, "out of memory");
    }
}

void flushOutput(png_structp) {}

[[noreturn]] void failEncoding(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Writes the rows of an ARGB32 image through the library; false on any failure. Nothing in
// here owns a resource a longjmp could skip: the caller's objects outlive it.
bool writeRows(png_structp png, png_infop info, const QImage &argb, QByteArray *out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, appendOutput, flushOutput);
    png_set_IHDR(png, info, png_uint_32(argb.width()), png_uint_32(argb.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (argb.dotsPerMeterX() > 0 && argb.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(argb.dotsPerMeterX()), png_uint_32(argb.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    // Page images are mostly runs: None or Paeth per row, chosen by the library's estimate, and
    // deflate at its fastest level with run-length matching only give files of about the size
    // of a general search at a fraction of its cost.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_PAETH);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_buffer_size(png, kChunkBytes);
    png_write_info(png, info);
    // An ARGB32 pixel is the bytes B, G, R, A in memory on little-endian machines and A, R, G, B
    // on big-endian ones; PNG wants R, G, B, A.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_bgr(png);
    else
        png_set_swap_alpha(png);
    for (int y = 0; y < argb.height(); ++y)
        png_write_row(png, argb.constScanLine(y));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    try {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull())
            return QByteArray();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failEncoding, ignoreWarning);
        if (!png)
            return QByteArray();
        png_infop info = png_create_info_struct(png);
        QByteArray out;
        const bool written = info && writeRows(png, info, argb, &out);
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return written ? out : QByteArray();
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}

} // namespace teskpdf
