#include "codec_test_util.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace codectest {

QByteArray encodeJpeg(const QByteArray &samples, int width, int height, int components, J_COLOR_SPACE inSpace,
                      J_COLOR_SPACE jpegSpace, bool adobeMarker, int quality)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = inSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, jpegSpace);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) // no chroma subsampling: sharp test edges
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const int stride = width * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char *>(samples.constData())
                                                  + qsizetype(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return out;
}

namespace {

struct OutStream {
    QByteArray bytes;
    qint64 position = 0;
};

OPJ_SIZE_T writeFn(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *s = static_cast<OutStream *>(user);
    const qint64 end = s->position + qint64(count);
    if (end > s->bytes.size())
        s->bytes.resize(end);
    std::memcpy(s->bytes.data() + s->position, buffer, count);
    s->position = end;
    return count;
}

OPJ_OFF_T skipFn(OPJ_OFF_T count, void *user)
{
    auto *s = static_cast<OutStream *>(user);
    s->position += count;
    if (s->position > s->bytes.size())
        s->bytes.resize(s->position);
    return count;
}

OPJ_BOOL seekFn(OPJ_OFF_T position, void *user)
{
    auto *s = static_cast<OutStream *>(user);
    s->position = position;
    if (s->position > s->bytes.size())
        s->bytes.resize(s->position);
    return OPJ_TRUE;
}

} // namespace

QByteArray encodeJpeg2000(int width, int height, const std::vector<J2kComponent> &components, OPJ_COLOR_SPACE space,
                          bool jp2, int resolutions)
{
    std::vector<opj_image_cmptparm_t> params(components.size());
    for (size_t i = 0; i < components.size(); ++i) {
        opj_image_cmptparm_t &p = params[i];
        std::memset(&p, 0, sizeof p);
        p.dx = OPJ_UINT32(components[i].dx);
        p.dy = OPJ_UINT32(components[i].dy);
        p.w = OPJ_UINT32((width + components[i].dx - 1) / components[i].dx);
        p.h = OPJ_UINT32((height + components[i].dy - 1) / components[i].dy);
        p.prec = OPJ_UINT32(components[i].precision);
        p.sgnd = components[i].isSigned ? 1 : 0;
    }
    opj_image_t *image = opj_image_create(OPJ_UINT32(params.size()), params.data(), space);
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    for (size_t i = 0; i < components.size(); ++i) {
        opj_image_comp_t &c = image->comps[i];
        c.alpha = components[i].alpha ? 1 : 0;
        const size_t n = size_t(c.w) * c.h;
        for (size_t k = 0; k < n; ++k)
            c.data[k] = k < components[i].samples.size() ? components[i].samples[k] : 0;
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_mct = 0;
    parameters.numresolution = resolutions;
    opj_codec_t *codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    OutStream out;
    opj_stream_t *stream = opj_stream_create(65536, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, writeFn);
    opj_stream_set_skip_function(stream, skipFn);
    opj_stream_set_seek_function(stream, seekFn);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream)
                    && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok) << "OpenJPEG could not encode the test image";
    return ok ? out.bytes : QByteArray();
}

QByteArray bits(const char *text)
{
    QByteArray out;
    int n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p != '0' && *p != '1')
            continue;
        if (n % 8 == 0)
            out.append('\0');
        if (*p == '1')
            out[out.size() - 1] = char(uint8_t(out.back()) | (0x80 >> (n % 8)));
        ++n;
    }
    return out;
}

QString tempDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs; // removed when the program ends
    const QString base = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    dirs.push_back(std::make_unique<QTemporaryDir>(base + "/codecs-XXXXXX"));
    return dirs.back()->path();
}

void convert(const QStringList &arguments)
{
    QProcess p;
    p.start("convert", arguments);
    ASSERT_TRUE(p.waitForFinished(60000)) << "convert did not finish";
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << "convert " << arguments.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace codectest
