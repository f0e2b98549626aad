#include "engine/codecs/decode_jpeg.h"

#include <QImageReader>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <new>

namespace teskpdf {
namespace {

// A progressive file may hold any number of scans, each a full pass over the coefficients;
// real files have a handful.
constexpr int kMaxScans = 1000;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void onMessage(j_common_ptr, int) {}

void onProgress(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans)
        std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Bytes some writers put before the start-of-image marker (blank lines, padding) are
// looked through this far.
constexpr qsizetype kMaxLeadingBytes = 65536;

// Where the JPEG data begins: the first start-of-image marker followed by another marker,
// within the first kMaxLeadingBytes bytes; 0 when there is none, for libjpeg to refuse.
qsizetype jpegStart(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8"))
        return 0;
    const qsizetype at = data.left(kMaxLeadingBytes + 3).indexOf("\xFF\xD8\xFF");
    return at > 0 ? at : 0;
}

// Where decoded rows go; allocated once the header has been read and checked.
struct Target {
    JpegPicture picture;
};

// Holds every libjpeg call. Only trivially destructible locals live in this frame, so the
// longjmp of the error handler skips no destructor; the output is owned by the caller.
bool runDecoder(jpeg_decompress_struct &cinfo, ErrorManager &err, jpeg_progress_mgr &progress, const QByteArray &data,
                int reduction, Target &target)
{
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    const qsizetype start = jpegStart(data);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.constData() + start),
                 static_cast<unsigned long>(data.size() - start));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    int bytesPerPixel;
    switch (cinfo.num_components) {
    case 1:
        cinfo.out_color_space = JCS_GRAYSCALE;
        bytesPerPixel = 1;
        break;
    case 3:
        cinfo.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        bytesPerPixel = 4;
        break;
    case 4:
        cinfo.out_color_space = JCS_CMYK;
        bytesPerPixel = 4;
        break;
    default: jpeg_destroy_decompress(&cinfo); return false;
    }
    const quint64 limit = quint64(qMax(0, QImageReader::allocationLimit())) * 1024 * 1024;
    const quint64 bytes = quint64(cinfo.image_width) * cinfo.image_height * quint64(bytesPerPixel);
    if (cinfo.image_width < 1 || cinfo.image_height < 1 || cinfo.image_width > 65535 || cinfo.image_height > 65535
        || (limit > 0 && bytes > limit)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    if (reduction == 2 || reduction == 4 || reduction == 8) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(reduction);
    }
    jpeg_start_decompress(&cinfo);
    const int w = int(cinfo.output_width);
    const int h = int(cinfo.output_height);
    if (int(cinfo.output_components) != bytesPerPixel) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Allocation failures throw std::bad_alloc past no libjpeg frame; the caller catches them.
    if (cinfo.num_components == 4) {
        target.picture.cmyk = CmykImage(w, h);
    } else {
        target.picture.image = QImage(w, h, bytesPerPixel == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    }
    if (target.picture.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW row = target.picture.isCmyk() ? target.picture.cmyk.scanLine(y) : target.picture.image.scanLine(y);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

int jpegAdobeTransform(const QByteArray &data)
{
    const qsizetype start = jpegStart(data);
    const auto *d = reinterpret_cast<const uchar *>(data.constData() + start);
    const qint64 size = data.size() - start;
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return -1;
    qint64 pos = 2;
    while (pos + 4 <= size) {
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uchar marker = d[pos + 1];
        if (marker >= 0xD0 && marker <= 0xD8) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return -1;
        const qint64 length = (qint64(d[pos + 2]) << 8) | d[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return -1;
        if (marker == 0xEE && length >= 14 && std::memcmp(d + pos + 4, "Adobe", 5) == 0)
            return d[pos + 1 + length];
        pos += 2 + length;
    }
    return -1;
}

JpegPicture decodeJpegImage(const QByteArray &data, int reduction)
{
    if (data.size() < 4)
        return {};
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    Target target;
    try {
        if (!runDecoder(cinfo, err, progress, data, reduction, target))
            return {};
    } catch (const std::bad_alloc &) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    if (target.picture.isCmyk() && jpegAdobeTransform(data) == 2)
        target.picture.cmyk.invertPixels();
    return std::move(target.picture);
}

CmykImage jpegStoredCmyk(const JpegPicture &picture, const QByteArray &data)
{
    CmykImage samples = picture.cmyk;
    if (!samples.isNull() && jpegAdobeTransform(data) == 2)
        samples.invertPixels();
    return samples;
}

} // namespace teskpdf
