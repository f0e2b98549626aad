#include "engine/codecs/encode_png.h"

#include <QtEndian>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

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
    return true;
}

// The sum of the bytes read as signed values, by magnitude: libpng's estimate of how well a
// filtered row compresses, by which it chooses among filters. min(v, -v) of a byte is the
// magnitude of its signed value.
size_t rowCost(const uchar *row, size_t length)
{
    // Summed in blocks whose sum fits 32 bits, which keeps the vectorized loop narrow.
    constexpr size_t kBlock = size_t(1) << 24;
    size_t sum = 0;
    for (size_t start = 0; start < length; start += kBlock) {
        const size_t end = std::min(length, start + kBlock);
        quint32 part = 0;
        for (size_t i = start; i < end; ++i)
            part += std::min(row[i], uchar(-row[i]));
        sum += part;
    }
    return sum;
}

// The RGBA row through the Paeth predictor of the row above, as libpng filters it.
void paethRow(const uchar *row, const uchar *above, uchar *out, size_t length)
{
    const size_t first = std::min<size_t>(length, 4);
    for (size_t i = 0; i < first; ++i)
        out[i] = uchar(row[i] - above[i]);
    for (size_t i = 4; i < length; ++i) {
        // 16-bit lanes hold every value here (at most 510 by magnitude).
        const qint16 a = row[i - 4], b = above[i], c = above[i - 4];
        const qint16 pa = qint16(std::abs(b - c)), pb = qint16(std::abs(a - c));
        const qint16 pc = qint16(std::abs(a + b - 2 * c));
        const qint16 guess = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        out[i] = uchar(row[i] - guess);
    }
}

// Writes the rows, each as its samples R, G, B, A. libpng's own choice between None and Paeth
// scores both filters a byte at a time, most of its time; here the same scores are taken over
// whole rows (loops the compiler vectorizes) and libpng is told the filter of each row, so it
// writes the same bytes. Without `predicts` (an image one pixel wide or high) libpng has no
// Paeth filter to use.
bool writeRows(png_structp png, bool predicts, const QImage &argb, std::vector<uchar> &rgba, std::vector<uchar> &above,
               std::vector<uchar> &paeth)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const size_t rowBytes = rgba.size();
    for (int y = 0; y < argb.height(); ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        uchar *row = rgba.data();
        for (size_t x = 0; x < rowBytes / 4; ++x) {
            // 0xAARRGGBB to the bytes R, G, B, A.
            const quint32 pixel = pixels[x];
            qToLittleEndian((pixel & 0xff00ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16), row + 4 * x);
        }
        // The first row of the image is left to libpng's choice: it keeps the row above for
        // Paeth only when that filter is set as the image starts.
        if (png_get_current_row_number(png) > 0) {
            bool usePaeth = false;
            if (predicts && std::memcmp(row, above.data(), rowBytes) == 0) {
                // A row like the one above (a page's margins) is all zeros through Paeth.
                usePaeth = rowCost(row, rowBytes) > 0;
            } else if (predicts) {
                paethRow(row, above.data(), paeth.data(), rowBytes);
                usePaeth = rowCost(paeth.data(), rowBytes) < rowCost(row, rowBytes);
            }
            png_set_filter(png, PNG_FILTER_TYPE_BASE, usePaeth ? PNG_FILTER_PAETH : PNG_FILTER_NONE);
        }
        png_write_row(png, row);
        std::swap(rgba, above);
    }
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
    // The row being written as RGBA, the one before it (zeros above the first) and the row
    // through the Paeth predictor.
    std::vector<uchar> rgba, above, paeth;
    int width = 0;
    int rowsLeft = 0;
    bool predicts = false; // whether rows can be Paeth filtered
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
        state->rgba.resize(size_t(width) * 4);
        state->above.resize(size_t(width) * 4);
        state->paeth.resize(size_t(width) * 4);
        state->width = width;
        state->rowsLeft = height;
        state->predicts = width > 1 && height > 1;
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
            || !writeRows(m_state->png, m_state->predicts, argb, m_state->rgba, m_state->above, m_state->paeth)) {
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
