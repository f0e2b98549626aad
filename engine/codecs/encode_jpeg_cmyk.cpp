#include "engine/codecs/encode_jpeg_cmyk.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace teskpdf {

namespace {

struct EncoderError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onEncoderError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<EncoderError *>(cinfo->err)->jump, 1);
}

void onEncoderMessage(j_common_ptr, int) {}

// Holds every libjpeg call. Only trivially destructible locals live in this frame, so the
// longjmp of the error handler skips no destructor. The library's output buffer is handed
// back through `buffer` (malloc'd; the caller frees it).
bool runEncoder(jpeg_compress_struct &cinfo, EncoderError &err, const CmykImage &image, int quality,
                unsigned char **buffer, unsigned long *size)
{
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onEncoderError;
    err.base.emit_message = onEncoderMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // CMYK stays CMYK in the file (no YCCK transform); this also asks for the Adobe segment.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

QByteArray encodeCmykJpeg(const CmykImage &image, int quality)
{
    if (image.isNull())
        return QByteArray();
    jpeg_compress_struct cinfo{};
    EncoderError err{};
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool ok = runEncoder(cinfo, err, image, quality, &buffer, &size);
    QByteArray result;
    if (ok && buffer)
        result = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return result;
}

} // namespace teskpdf
