#include "engine/codecs/decode_jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace teskpdf {
namespace {

constexpr qint64 kMaxPixels = qint64(1) << 28;
// OpenJPEG holds every coded sample in 4 bytes: all components together may have as many
// samples as the largest image has pixels (1 GiB of buffers at most).
constexpr qint64 kMaxCodedSamples = kMaxPixels;
// Bytes written out: five components (CMYK and alpha) of the largest requested size.
constexpr qint64 kMaxOutputBytes = 5 * kMaxPixels;

const char kNotJpeg2000[] = "not a JPEG 2000 stream";

quint64 bigEndian(const uchar *p, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// OpenJPEG's header reading sets up every tile and every tile-component (some kilobytes each)
// before the image size can be checked, so a codestream of a few hundred bytes declaring
// 65535 tiles of many components costs gigabytes. A complete codestream spends at least an
// SOT and SOD marker (14 bytes) on each tile and one packet byte on each tile-component; the
// limits below allow ample room for truncated files beyond that. The SIZ segment is read
// here: right after SOC in a codestream, in the first "jp2c" box of a JP2 file.
bool tooManyTiles(const uchar *data, qint64 size, bool isJp2)
{
    qint64 start = 0;
    if (isJp2) {
        start = -1;
        for (qint64 box = 0; box + 8 <= size;) {
            quint64 length = bigEndian(data + box, 4);
            qint64 header = 8;
            if (length == 1) {
                if (box + 16 > size)
                    return false;
                length = bigEndian(data + box + 8, 8);
                header = 16;
            } else if (length == 0) {
                length = quint64(size - box);
            }
            if (std::memcmp(data + box + 4, "jp2c", 4) == 0) {
                start = box + header;
                break;
            }
            if (length < quint64(header) || length > quint64(size - box))
                return false;
            box += qint64(length);
        }
        if (start < 0)
            return false;
    }
    // SOC, SIZ marker, Lsiz, Rsiz, then Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz, Csiz.
    const uchar *siz = data + start;
    if (start + 42 > size || bigEndian(siz, 4) != 0xFF4FFF51)
        return false;
    const quint64 width = bigEndian(siz + 8, 4);
    const quint64 height = bigEndian(siz + 12, 4);
    const quint64 tileWidth = bigEndian(siz + 24, 4);
    const quint64 tileHeight = bigEndian(siz + 28, 4);
    const quint64 tileX = bigEndian(siz + 32, 4);
    const quint64 tileY = bigEndian(siz + 36, 4);
    const quint64 components = bigEndian(siz + 40, 2);
    if (tileWidth == 0 || tileHeight == 0 || tileX >= width || tileY >= height)
        return false; // malformed: OpenJPEG refuses it itself
    const quint64 across = (width - tileX + tileWidth - 1) / tileWidth;
    const quint64 down = (height - tileY + tileHeight - 1) / tileHeight;
    if (across > 65535 || down > 65535)
        return true; // more tiles than a codestream may have
    const quint64 tiles = across * down;
    return tiles > 4096 + quint64(size) / 14 || tiles * components > 65536 + quint64(size);
}

// Whether a JP2 file's header box holds a palette (pclr): its coded samples are palette
// indices, which a reduced-resolution decode would average into other indices.
bool hasPaletteBox(const uchar *data, qint64 size)
{
    const auto boxes = [&](qint64 from, qint64 to, auto &&visit) {
        for (qint64 box = from; box + 8 <= to;) {
            quint64 length = bigEndian(data + box, 4);
            qint64 header = 8;
            if (length == 1) {
                if (box + 16 > to)
                    return;
                length = bigEndian(data + box + 8, 8);
                header = 16;
            } else if (length == 0) {
                length = quint64(to - box);
            }
            if (length < quint64(header) || length > quint64(to - box))
                return;
            if (visit(box + 4, box + header, box + qint64(length)))
                return;
            box += qint64(length);
        }
    };
    bool palette = false;
    boxes(0, size, [&](qint64 tag, qint64 start, qint64 end) {
        if (std::memcmp(data + tag, "jp2h", 4) != 0)
            return false;
        boxes(start, end, [&](qint64 inner, qint64, qint64) {
            palette = std::memcmp(data + inner, "pclr", 4) == 0;
            return palette;
        });
        return true;
    });
    return palette;
}

struct MemoryStream {
    const uchar *data;
    qint64 length;
    qint64 position = 0;
};

OPJ_SIZE_T streamRead(void *buffer, OPJ_SIZE_T count, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (s->position >= s->length)
        return OPJ_SIZE_T(-1);
    const qint64 n = qint64(std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(s->length - s->position)));
    std::memcpy(buffer, s->data + s->position, size_t(n));
    s->position += n;
    return OPJ_SIZE_T(n);
}

OPJ_OFF_T streamSkip(OPJ_OFF_T count, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (count < 0) {
        const qint64 back = std::min<qint64>(s->position, -qint64(count));
        s->position -= back;
        return -back;
    }
    const qint64 forward = std::min<qint64>(count, s->length - s->position);
    s->position += forward;
    return forward;
}

OPJ_BOOL streamSeek(OPJ_OFF_T position, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (position < 0 || position > s->length)
        return OPJ_FALSE;
    s->position = position;
    return OPJ_TRUE;
}

void ignoreMessage(const char *, void *) {}

void keepFirstError(const char *message, void *user)
{
    auto *text = static_cast<QString *>(user);
    if (text->isEmpty())
        *text = QString::fromLatin1(message).trimmed();
}

Jpeg2000Image fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return {};
}

struct Channel {
    const opj_image_comp_t *comp;
    std::vector<qint64> column; // sample index within a row for each output column
};

// One component's sample scaled to 8 bits as described for the codec's callers.
inline int scaled(const opj_image_comp_t &c, OPJ_INT32 raw)
{
    qint64 v = raw;
    const int p = int(c.prec);
    if (c.sgnd && p >= 1)
        v += qint64(1) << (p - 1);
    if (p > 8)
        v >>= (p - 8);
    else if (p >= 1 && p < 8)
        v = v * 255 / ((qint64(1) << p) - 1);
    return int(std::clamp<qint64>(v, 0, 255));
}

inline uchar roundByte(double v)
{
    return uchar(std::clamp(std::round(v), 0.0, 255.0));
}

struct ImageRelease {
    void operator()(opj_image_t *image) const { opj_image_destroy(image); }
};
using OpjImage = std::unique_ptr<opj_image_t, ImageRelease>;

// What one run of OpenJPEG over the data gave: the image (header only, or decoded), whether
// all went well, whether the header declared more than the bounds allow, the resolution levels
// every component has (header runs only) and the library's first error.
struct DecoderRun {
    bool started = false; // the codec and the stream could be made
    OpjImage image;
    bool ok = false;
    bool tooLarge = false;
    int resolutions = 0;
    QString libraryError;
};

// Whether the header declares an image beyond the bounds: OpenJPEG would allocate it in full
// however little data follows, so it is refused before decoding.
bool declaresTooMuch(const opj_image_t &image, int width, int height)
{
    const qint64 pixels = qint64(image.x1 - image.x0) * qint64(image.y1 - image.y0);
    qint64 samples = 0;
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
        samples += qint64(image.comps[i].w) * qint64(image.comps[i].h);
    return image.x1 < image.x0 || image.y1 < image.y0 || pixels > kMaxPixels || samples > kMaxCodedSamples
           || qint64(width) * height * qint64(image.numcomps) > kMaxOutputBytes;
}

// The fewest resolution levels of the components, as the codestream's main header gives them.
int headerResolutions(opj_codec_t *codec)
{
    int resolutions = 0;
    if (opj_codestream_info_v2_t *info = opj_get_cstr_info(codec)) {
        const opj_tile_info_v2_t &tile = info->m_default_tile_info;
        for (OPJ_UINT32 i = 0; tile.tccp_info && i < info->nbcomps; ++i)
            resolutions = i == 0 ? int(tile.tccp_info[i].numresolutions)
                                 : std::min(resolutions, int(tile.tccp_info[i].numresolutions));
        opj_destroy_cstr_info(&info);
    }
    return resolutions;
}

// One run of the decoder: the header only (`headerOnly`, to learn the resolution levels), or the
// whole image with `reduce` resolution levels left out.
DecoderRun runDecoder(const uchar *bytes, qint64 size, bool isJp2, bool paletteIndices, int reduce, bool headerOnly,
                      int width, int height)
{
    DecoderRun run;
    opj_codec_t *codec = opj_create_decompress(isJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!codec)
        return run;
    opj_set_info_handler(codec, ignoreMessage, nullptr);
    opj_set_warning_handler(codec, ignoreMessage, nullptr);
    opj_set_error_handler(codec, keepFirstError, &run.libraryError);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (paletteIndices)
        parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    parameters.cp_reduce = OPJ_UINT32(reduce);
    bool ok = opj_setup_decoder(codec, &parameters);

    MemoryStream memory{bytes, size};
    opj_stream_t *stream = opj_stream_create(65536, OPJ_TRUE);
    if (!stream) {
        opj_destroy_codec(codec);
        return run;
    }
    run.started = true;
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, OPJ_UINT64(size));
    opj_stream_set_read_function(stream, streamRead);
    opj_stream_set_skip_function(stream, streamSkip);
    opj_stream_set_seek_function(stream, streamSeek);

    opj_image_t *image = nullptr;
    ok = ok && opj_read_header(stream, codec, &image);
    run.image.reset(image);
    run.tooLarge = ok && image && declaresTooMuch(*image, width, height);
    if (headerOnly) {
        run.resolutions = ok && !run.tooLarge ? headerResolutions(codec) : 0;
    } else {
        ok = ok && !run.tooLarge && opj_decode(codec, stream, image);
        ok = ok && opj_end_decompress(codec, stream);
    }
    run.ok = ok;
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return run;
}

// The components that give colour, in order, and the one that gives opacity, if any: one
// marked as alpha, else the one past the colour space's components (a fourth of RGB or YCC,
// a second of gray, a fifth of CMYK).
struct ComponentRoles {
    std::vector<const opj_image_comp_t *> colour;
    const opj_image_comp_t *alpha = nullptr;
};

ComponentRoles componentRoles(const opj_image_t &image)
{
    ComponentRoles roles;
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t &c = image.comps[i];
        if (!c.data || c.w == 0 || c.h == 0)
            continue;
        if (c.alpha && !roles.alpha)
            roles.alpha = &c;
        else
            roles.colour.push_back(&c);
    }
    const OPJ_COLOR_SPACE space = image.color_space;
    const bool ycc = space == OPJ_CLRSPC_SYCC || space == OPJ_CLRSPC_EYCC;
    if (!roles.alpha && !roles.colour.empty()) {
        const size_t n = roles.colour.size();
        if (((space == OPJ_CLRSPC_SRGB || ycc) && n == 4) || (space == OPJ_CLRSPC_GRAY && n == 2)
            || (space == OPJ_CLRSPC_CMYK && n == 5)) {
            roles.alpha = roles.colour.back();
            roles.colour.pop_back();
        }
    }
    return roles;
}

// Fills the result's samples (and alpha) of width x height from the decoded components, each
// output pixel taking the nearest sample of each component on the full-resolution grid of
// fullWidth x fullHeight; a reduced decode has 2^levelsUsed grid positions per sample.
bool resampleComponents(const opj_image_t &image, const ComponentRoles &roles, int width, int height, int fullWidth,
                        int fullHeight, int levelsUsed, bool paletteIndices, bool convertYcc, Jpeg2000Image &result)
{
    const qint64 areaW = qint64(image.x1) - image.x0;
    const qint64 areaH = qint64(image.y1) - image.y0;
    auto sourceX = [&](int x) {
        return areaW >= 1 ? areaW * (qint64(x) << levelsUsed) / fullWidth : qint64(x) << levelsUsed;
    };
    auto sourceY = [&](int y) {
        return areaH >= 1 ? areaH * (qint64(y) << levelsUsed) / fullHeight : qint64(y) << levelsUsed;
    };
    auto place = [levelsUsed](qint64 s, OPJ_UINT32 step, OPJ_UINT32 size) {
        const qint64 v = s / (qint64(std::max<OPJ_UINT32>(step, 1)) << levelsUsed);
        return std::clamp<qint64>(v, 0, qint64(size) - 1);
    };
    std::vector<Channel> channels;
    for (const opj_image_comp_t *c : roles.colour)
        channels.push_back({c, {}});
    if (roles.alpha)
        channels.push_back({roles.alpha, {}});
    for (Channel &ch : channels) {
        ch.column.resize(size_t(width));
        for (int x = 0; x < width; ++x)
            ch.column[size_t(x)] = place(sourceX(x), ch.comp->dx, ch.comp->w);
    }

    try {
        result.samples = QByteArray(qsizetype(width) * height * result.components, Qt::Uninitialized);
        if (roles.alpha)
            result.alpha = QByteArray(qsizetype(width) * height, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uchar *out = reinterpret_cast<uchar *>(result.samples.data());
    uchar *alphaOut = roles.alpha ? reinterpret_cast<uchar *>(result.alpha.data()) : nullptr;
    const size_t colourCount = roles.colour.size();
    std::vector<const OPJ_INT32 *> rows(channels.size());
    for (int y = 0; y < height; ++y) {
        const qint64 sy = sourceY(y);
        for (size_t k = 0; k < channels.size(); ++k) {
            const opj_image_comp_t &c = *channels[k].comp;
            rows[k] = c.data + place(sy, c.dy, c.h) * qint64(c.w);
        }
        for (int x = 0; x < width; ++x) {
            uchar *pixel = out + (qint64(y) * width + x) * qint64(colourCount);
            for (size_t k = 0; k < channels.size(); ++k) {
                const OPJ_INT32 raw = rows[k][channels[k].column[size_t(x)]];
                const int v = paletteIndices && k < colourCount ? std::clamp<OPJ_INT32>(raw, 0, 255)
                                                                : scaled(*channels[k].comp, raw);
                if (k < colourCount)
                    pixel[k] = uchar(v);
                else
                    alphaOut[qint64(y) * width + x] = uchar(v);
            }
            if (convertYcc) {
                const double yy = pixel[0], cb = pixel[1] - 128.0, cr = pixel[2] - 128.0;
                pixel[0] = roundByte(yy + 1.402 * cr);
                pixel[1] = roundByte(yy - 0.344136 * cb - 0.714136 * cr);
                pixel[2] = roundByte(yy + 1.772 * cb);
            }
        }
    }
    return true;
}

} // namespace

Jpeg2000Image decodeJpeg2000(const QByteArray &data, int width, int height, QString *error, bool paletteIndices,
                             int *levels)
{
    static const uchar jp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const uchar codestreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const qint64 size = data.size();
    const bool isJp2 = size >= 12 && std::memcmp(bytes, jp2Signature, 12) == 0;
    const bool isJ2k = size >= 4 && std::memcmp(bytes, codestreamStart, 4) == 0;
    if ((!isJp2 && !isJ2k) || width < 1 || height < 1 || qint64(width) * height > kMaxPixels
        || tooManyTiles(bytes, size, isJp2)) {
        return fail(error, QString::fromLatin1(kNotJpeg2000));
    }

    // A reduced decode, when asked for, takes away as many resolution levels as the codestream
    // has (and none from a palette image's indices): a first run reads the header only, to learn
    // how many there are. When the tiles turn out to have fewer than the main header says, the
    // image is decoded whole instead.
    int levelsUsed = levels ? std::clamp(*levels, 0, 30) : 0;
    if (levelsUsed > 0 && isJp2 && !paletteIndices && hasPaletteBox(bytes, size))
        levelsUsed = 0;
    if (levelsUsed > 0) {
        const DecoderRun header = runDecoder(bytes, size, isJp2, paletteIndices, 0, true, width, height);
        if (!header.started)
            return fail(error, QStringLiteral("JPEG 2000 decoding failed"));
        levelsUsed = std::clamp(header.resolutions - 1, 0, levelsUsed);
    }
    DecoderRun run = runDecoder(bytes, size, isJp2, paletteIndices, levelsUsed, false, width, height);
    if (run.started && !run.ok && !run.tooLarge && levelsUsed > 0) {
        levelsUsed = 0;
        run = runDecoder(bytes, size, isJp2, paletteIndices, 0, false, width, height);
    }
    if (!run.started)
        return fail(error, QStringLiteral("JPEG 2000 decoding failed"));
    if (run.tooLarge)
        return fail(error, QString::fromLatin1(kNotJpeg2000));
    if (!run.ok || !run.image || run.image->numcomps == 0)
        return fail(error, run.libraryError.isEmpty() ? QStringLiteral("JPEG 2000 decoding failed") : run.libraryError);
    if (levels)
        *levels = levelsUsed;

    const opj_image_t &image = *run.image;
    const ComponentRoles roles = componentRoles(image);
    if (roles.colour.empty())
        return fail(error, QStringLiteral("JPEG 2000 image without components"));

    Jpeg2000Image result;
    result.components = int(roles.colour.size());
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
        result.decodedSamples += qint64(image.comps[i].w) * qint64(image.comps[i].h);
    const bool ycc = image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC;
    const bool convertYcc = ycc && roles.colour.size() >= 3;
    if (convertYcc)
        result.colorKind = 3;
    else
        result.colorKind = (roles.colour.size() == 1 || roles.colour.size() == 3 || roles.colour.size() == 4)
                               ? int(roles.colour.size())
                               : 0;
    const int reducedWidth = int((qint64(width) + (qint64(1) << levelsUsed) - 1) >> levelsUsed);
    const int reducedHeight = int((qint64(height) + (qint64(1) << levelsUsed) - 1) >> levelsUsed);
    if (!resampleComponents(image, roles, reducedWidth, reducedHeight, width, height, levelsUsed, paletteIndices,
                            convertYcc, result))
        return fail(error, QStringLiteral("JPEG 2000 decoding failed"));
    return result;
}

} // namespace teskpdf
