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

// Nothing in the functions below owns a resource a longjmp could skip: the caller's objects
// outlive them.

// Writes the header and sets the encoding; false on any failure.
bool writeHeader(png_structp png, png_infop info, int width, int height, int dpmX, int dpmY, QByteArray *out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, appendOutput, flushOutput);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpmX > 0 && dpmY > 0)
        png_set_pHYs(png, info, png_uint_32(dpmX), png_uint_32(dpmY), PNG_RESOLUTION_METER);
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
    return true;
}

bool writeRows(png_structp png, const QImage &argb)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int y = 0; y < argb.height(); ++y)
        png_write_row(png, argb.constScanLine(y));
    return true;
}

bool writeEnd(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, info);
    return true;
}

} // namespace

struct PngRowEncoder::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QByteArray out;
    int width = 0;
    int rowsLeft = 0;
    bool failed = false;

    ~State() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

PngRowEncoder::PngRowEncoder() = default;

PngRowEncoder::~PngRowEncoder() = default;

bool PngRowEncoder::begin(int width, int height, int dotsPerMeterX, int dotsPerMeterY)
{
    m_state.reset();
    try {
        auto state = std::make_unique<State>();
        if (width < 1 || height < 1)
            return false;
        state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failEncoding, ignoreWarning);
        if (!state->png)
            return false;
        state->info = png_create_info_struct(state->png);
        if (!state->info
            || !writeHeader(state->png, state->info, width, height, dotsPerMeterX, dotsPerMeterY, &state->out))
            return false;
        state->width = width;
        state->rowsLeft = height;
        m_state = std::move(state);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool PngRowEncoder::addRows(const QImage &rows)
{
    if (!m_state || m_state->failed)
        return false;
    try {
        const QImage argb = rows.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull() || argb.width() != m_state->width || argb.height() > m_state->rowsLeft
            || !writeRows(m_state->png, argb)) {
            m_state->failed = true;
            return false;
        }
        m_state->rowsLeft -= argb.height();
        return true;
    } catch (const std::bad_alloc &) {
        m_state->failed = true;
        return false;
    }
}

QByteArray PngRowEncoder::finish()
{
    const std::unique_ptr<State> state = std::move(m_state);
    if (!state || state->failed || state->rowsLeft != 0 || !writeEnd(state->png, state->info))
        return QByteArray();
    return std::move(state->out);
}

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    PngRowEncoder encoder;
    if (!encoder.begin(image.width(), image.height(), image.dotsPerMeterX(), image.dotsPerMeterY())
        || !encoder.addRows(image))
        return QByteArray();
    return encoder.finish();
}

} // namespace teskpdf
