// Image XObjects and inline images of page content: decoding (stream filters, image codecs,
// samples of 1 to 16 bits, Decode, colour spaces, colour keys, soft masks and stencil masks)
// and the hand-over to the device.
#include "engine/content/content_interp_impl.h"

#include "engine/codecs/decode_ccitt.h"
#include "engine/codecs/decode_jbig2.h"
#include "engine/codecs/decode_jpeg.h"
#include "engine/codecs/decode_jpeg2000.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/pdi_streams.h"
#include "engine/devices/icc/default_cmyk_profile.h"
#include "engine/devices/icc/icc_profile.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <vector>

namespace teskpdf {

namespace {

constexpr qint64 kMaxImagePixels = 80000000;
// The longest side whose samples are read at all (an image beyond kMaxImagePixels is reduced).
constexpr qint64 kMaxImageSamplesSide = 1 << 20;
constexpr qint64 kCmykCachePixels = 0x40000;
// Bytes of decoded images a page keeps for images drawn again (pixels and pass-through data).
constexpr qsizetype kImageCacheBytes = qsizetype(32) << 20;

thread_local quint64 warningCount = 0;

bool sameResources(const QList<CosObj> &a, const QList<CosObj> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].dictData != b[i].dictData)
            return false;
    }
    return true;
}

bool isCodec(const QByteArray &filter)
{
    return filter == "DCTDecode" || filter == "DCT" || filter == "JPXDecode" || filter == "CCITTFaxDecode"
           || filter == "CCF" || filter == "JBIG2Decode";
}

qint64 numberValue(const CosObj &value, bool *ok)
{
    *ok = true;
    if (value.kind == CosObj::Integer)
        return value.intValue;
    if (value.kind == CosObj::Real && std::isfinite(value.realValue) && std::abs(value.realValue) < 9e18)
        return qint64(value.realValue);
    *ok = false;
    return 0;
}

int byteOf(double v)
{
    return int(std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5));
}

// An ARGB32 image, or a null one with the size warning when the buffer cannot be had.
QImage allocateArgb(int width, int height)
{
    QImage image;
    try {
        image = QImage(width, height, QImage::Format_ARGB32);
    } catch (const std::bad_alloc &) {
        image = QImage();
    }
    if (image.isNull())
        contentWarning(QStringLiteral("PSEngine WARNING: image %1 x %2 too large, left out").arg(width).arg(height));
    return image;
}

// " (object N)" for an image XObject, empty for an inline image: what a warning names.
QString imageLabel(const CosObj &rawValue)
{
    return rawValue.kind == CosObj::Reference ? QStringLiteral(" (object %1)").arg(rawValue.intValue) : QString();
}

void invertBytes(QByteArray &bytes)
{
    for (char &c : bytes)
        c = char(~uchar(c));
}

// The decode parameters of the codec: the dictionary, or the last element of an array.
CosObj codecParams(PdiDocument &document, const CosObj &parms)
{
    const CosObj resolved = document.resolve(parms);
    if (resolved.kind == CosObj::Array && resolved.arrayData && !resolved.arrayData->isEmpty())
        return document.resolve(resolved.arrayData->last());
    return resolved;
}

// The samples of one image and what describes them, filled step by step by decodeImage.
struct ImageSamples {
    qint64 width = 0;
    qint64 height = 0;
    qint64 depth = 0;
    bool imageMask = false;
    ColorSpacePtr space;
    QByteArray data;
    QList<double> decode;
    bool hasDecode = false;
    // One alpha byte per pixel, from a JPEG 2000 image's own alpha channel.
    QByteArray alphaPlane;
};

// An entry of an image dictionary, resolved; inline images may use the abbreviated key.
CosObj imageEntry(PdiDocument *document, const CosObj &dict, const char *key, const char *abbreviation)
{
    if (dict.dictData->contains(key))
        return document->resolve(dict.dictValue(key));
    return abbreviation ? document->resolve(dict.dictValue(abbreviation)) : CosObj();
}

// The image's colour space, with the abbreviated names of inline images expanded and named
// spaces looked up in the resources.
ColorSpacePtr imageColorSpace(PsContentInterp::Impl &interp, const CosObj &dict)
{
    PdiDocument *document = interp.document;
    CosObj value = imageEntry(document, dict, "ColorSpace", "CS");
    if (value.kind == CosObj::Name) {
        static const QHash<QByteArray, QByteArray> abbreviations{
            {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
        const auto it = abbreviations.constFind(value.byteValue);
        if (it != abbreviations.constEnd()) {
            value = CosObj::fromName(*it);
        } else {
            const CosObj named = interp.lookupResource("ColorSpace", value.byteValue);
            if (named.kind != CosObj::Null)
                value = named;
        }
    } else if (value.kind == CosObj::Array && value.arrayData && !value.arrayData->isEmpty()) {
        // An inline image's Indexed space may be written [/I /RGB hival lookup].
        CosArray array = *value.arrayData;
        const CosObj first = document->resolve(array[0]);
        if (first.kind == CosObj::Name && first.byteValue == "I")
            array[0] = CosObj::fromName("Indexed");
        if (array.size() > 1) {
            const CosObj base = document->resolve(array[1]);
            if (base.kind == CosObj::Name
                && (base.byteValue == "G" || base.byteValue == "RGB" || base.byteValue == "CMYK"))
                array[1] = CosObj::fromName(base.byteValue == "G"     ? "DeviceGray"
                                            : base.byteValue == "RGB" ? "DeviceRGB"
                                                                      : "DeviceCMYK");
        }
        value = CosObj(array);
    }
    return interp.parseColorSpace(value, 0);
}

// The names of the image's filters, in the order they apply.
QList<QByteArray> imageFilterNames(PdiDocument *document, const CosObj &dict)
{
    QList<QByteArray> filters;
    const CosObj filterValue = imageEntry(document, dict, "Filter", "F");
    if (filterValue.kind == CosObj::Name) {
        filters << filterValue.byteValue;
    } else if (filterValue.kind == CosObj::Array && filterValue.arrayData) {
        for (const CosObj &f : std::as_const(*filterValue.arrayData)) {
            const CosObj name = document->resolve(f);
            if (name.kind == CosObj::Name)
                filters << name.byteValue;
        }
    }
    return filters;
}

// The image data after the stream filters, still coded when the image has a codec; throws
// PdfException when a filter fails. `expected` is the size of the image's samples, with which
// the stream decoder sizes its output at once.
QByteArray readImageData(PdiDocument *document, const CosObj &dict, const CosObj &rawValue,
                         const QByteArray &inlineData, QList<QByteArray> filters, const QByteArray &codec,
                         const CosObj &parms, qsizetype limit, qsizetype expected)
{
    auto runFilters = [&](const QByteArray &raw) {
        CosDict copy = *dict.dictData;
        CosArray names;
        for (const QByteArray &f : std::as_const(filters))
            names << CosObj::fromName(f);
        copy.remove("F");
        copy.remove("DP");
        copy.insert("Filter", CosObj(names));
        if (parms.kind != CosObj::Null) {
            // Parameters beside a codec belong to the filters before it.
            const CosObj resolved = document->resolve(parms);
            if (resolved.kind == CosObj::Array && resolved.arrayData && !codec.isEmpty())
                copy.insert("DecodeParms", CosObj(resolved.arrayData->mid(0, filters.size())));
            else if (codec.isEmpty())
                copy.insert("DecodeParms", parms);
        }
        return decodeStream(copy, raw, document, limit, codec.isEmpty() ? expected : -1);
    };
    if (rawValue.kind == CosObj::Reference) {
        const int objNum = int(rawValue.intValue);
        if (filters.isEmpty() && codec.isEmpty())
            return document->streamData(objNum, limit);
        if (!filters.isEmpty()) {
            // The filters make bytes of their own: the stored ones are read without a copy.
            QByteArray decoded = runFilters(document->rawStreamView(objNum));
            document->giveBackStreamPages(objNum);
            return decoded;
        }
        // A codec reads the bytes where they are stored (decodeImage copies what it keeps).
        return document->rawStreamView(objNum);
    }
    if (filters.isEmpty())
        return inlineData;
    static const QHash<QByteArray, QByteArray> names{{"Fl", "FlateDecode"},
                                                     {"AHx", "ASCIIHexDecode"},
                                                     {"A85", "ASCII85Decode"},
                                                     {"LZW", "LZWDecode"},
                                                     {"RL", "RunLengthDecode"}};
    for (QByteArray &f : filters)
        f = names.value(f, f);
    return runFilters(inlineData);
}

// The Decode array as numbers; hasDecode tells whether the image has one at all.
QList<double> imageDecodeArray(PdiDocument *document, const CosObj &dict, bool *hasDecode)
{
    QList<double> decode;
    const CosObj decodeValue = imageEntry(document, dict, "Decode", "D");
    *hasDecode = decodeValue.kind == CosObj::Array && decodeValue.arrayData;
    if (*hasDecode) {
        for (const CosObj &d : std::as_const(*decodeValue.arrayData)) {
            const CosObj n = document->resolve(d);
            decode << (n.kind == CosObj::Real ? n.realValue : double(n.intValue));
        }
    }
    return decode;
}

// Replaces JPEG 2000 data by its 8-bit samples, in the components of the image's colour space
// (or of the codestream's own space when the image names none), and keeps its alpha when
// SMaskInData asks for it. A reduction above 1 (a power of two) lets the decoder leave out
// resolution levels: the samples are then smaller by the returned factor. 0, with a warning,
// when the data cannot be decoded.
int decodeJpxSamples(ImageSamples &s, PdiDocument *document, const CosObj &dict, const CosObj &smaskInData,
                     int reduction)
{
    QString error;
    // An Indexed image's samples are palette indices: the file's own palette is not applied,
    // and they are never averaged.
    const bool indexed = s.space && s.space->kind == ColorSpaceIndexed;
    int levels = 0;
    while (!indexed && (2 << levels) <= reduction)
        ++levels;
    Jpeg2000Image jpx = decodeJpeg2000(s.data, int(s.width), int(s.height), &error, indexed, &levels);
    if (jpx.components == 0) {
        contentWarning(QStringLiteral("PSEngine WARNING: JPXDecode image could not be decoded (%1)").arg(error));
        return 0;
    }
    s.width = (s.width + (qint64(1) << levels) - 1) >> levels;
    s.height = (s.height + (qint64(1) << levels) - 1) >> levels;
    s.decode.clear();
    s.depth = 8;
    if (imageEntry(document, dict, "ColorSpace", "CS").kind == CosObj::Null)
        s.space = makeColorSpaceInfo(jpx.colorKind == 4   ? ColorSpaceCmyk
                                     : jpx.colorKind == 1 ? ColorSpaceGray
                                                          : ColorSpaceRgb,
                                     jpx.colorKind == 4   ? 4
                                     : jpx.colorKind == 1 ? 1
                                                          : 3);
    const int n = s.space ? s.space->components : 1;
    const qint64 width = s.width;
    const qint64 height = s.height;
    if (n != jpx.components) {
        QByteArray repacked(width * height * n, '\0');
        for (qint64 p = 0; p < width * height; ++p) {
            for (int j = 0; j < std::min(n, jpx.components); ++j)
                repacked[p * n + j] = jpx.samples[p * jpx.components + j];
        }
        jpx.samples = repacked;
    }
    s.data = jpx.samples;
    bool ok = false;
    if (numberValue(smaskInData, &ok) >= 1 && jpx.alpha.size() == width * height)
        s.alphaPlane = jpx.alpha;
    return 1 << levels;
}

// Takes the pixels' RGB values as values of the three-channel profile and makes them sRGB.
void rgbThroughProfile(QImage &image, const PsIccProfile &profile)
{
    // Neighbouring pixels often share their colour: a repeat costs no conversion.
    QRgb last = 0, lastColor = 0;
    bool any = false;
    for (int r = 0; r < image.height(); ++r) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(r));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] & 0x00FFFFFF;
            if (!any || pixel != last) {
                const double device[3] = {qRed(pixel) / 255.0, qGreen(pixel) / 255.0, qBlue(pixel) / 255.0};
                double srgb[3];
                profile.toSrgb(device, srgb);
                auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
                last = pixel;
                lastColor = qRgb(byte(srgb[0]), byte(srgb[1]), byte(srgb[2])) & 0x00FFFFFF;
                any = true;
            }
            line[x] = (line[x] & 0xFF000000) | lastColor;
        }
    }
}

// A JPEG image as ARGB pixels; a null image, with a warning, when it cannot be decoded. The
// coded data of a CMYK image is kept in jpegData for pass-through when keepCmykJpeg allows it.
QImage decodeDctImage(const ImageSamples &s, const QByteArray &codec, bool keepCmykJpeg, int reduction,
                      QByteArray &jpegData)
{
    const QByteArray &data = s.data;
    JpegPicture picture = decodeJpegImage(data, reduction);
    if (picture.isNull()) {
        contentWarning(
            QStringLiteral("PSEngine WARNING: %1 image could not be decoded").arg(QString::fromLatin1(codec)));
        return QImage();
    }
    const bool invert = s.hasDecode && !s.decode.isEmpty() && s.decode[0] == 1;
    QImage result;
    if (picture.isCmyk()) {
        // Four-channel samples as stored; Decode alone says whether they are inverted.
        CmykImage cmyk = jpegStoredCmyk(picture, data);
        if (invert)
            cmyk.invertPixels();
        if (keepCmykJpeg && s.space && s.space->kind == ColorSpaceCmyk)
            jpegData = data;
        const PsIccProfile *profile = s.space && s.space->profile && s.space->profile->channelCount == 4
                                          ? s.space->profile.get()
                                          : defaultCmykProfile();
        result = cmykImageToArgb(cmyk, profile);
    } else {
        result = picture.image.convertToFormat(QImage::Format_ARGB32);
        if (invert)
            result.invertPixels(QImage::InvertRgb);
        if (s.space && s.space->kind == ColorSpaceRgb && s.space->profile && s.space->profile->channelCount == 3)
            rgbThroughProfile(result, *s.space->profile);
    }
    return result;
}

// Keeps every f-th sample of every f-th row, f the smallest factor that brings the image within
// kMaxImagePixels; `n` components of s.depth bits per sample. Rows past the data stay past it.
void reduceSamples(ImageSamples &s, int n)
{
    qint64 f = 2;
    while (((s.width + f - 1) / f) * ((s.height + f - 1) / f) > kMaxImagePixels)
        ++f;
    const qint64 bits = n * s.depth;
    const qint64 rowBytes = (bits * s.width + 7) / 8;
    const qint64 width = (s.width + f - 1) / f;
    const qint64 height = (s.height + f - 1) / f;
    const qint64 outRowBytes = (bits * width + 7) / 8;
    const qint64 rows = std::min(height, (s.data.size() / rowBytes + f - 1) / f);
    QByteArray out(outRowBytes * rows, '\0');
    const auto *in = reinterpret_cast<const uchar *>(s.data.constData());
    auto *to = reinterpret_cast<uchar *>(out.data());
    for (qint64 r = 0; r < rows; ++r) {
        const uchar *source = in + r * f * rowBytes;
        uchar *target = to + r * outRowBytes;
        if (bits % 8 == 0) {
            const qint64 bytes = bits / 8;
            for (qint64 c = 0; c < width; ++c)
                std::memcpy(target + c * bytes, source + c * f * bytes, size_t(bytes));
            continue;
        }
        for (qint64 c = 0; c < width; ++c) {
            for (qint64 b = 0; b < bits; ++b) {
                const qint64 from = c * f * bits + b;
                const qint64 at = c * bits + b;
                if ((source[from / 8] >> (7 - from % 8)) & 1)
                    target[at / 8] |= uchar(0x80 >> (at % 8));
            }
        }
    }
    s.data = std::move(out);
    s.width = width;
    s.height = height;
}

// Replaces JBIG2 or CCITT fax data by its 1-bit samples, 0 for black. False, with a warning,
// when the data cannot be decoded or is too large.
bool decodeBilevelSamples(ImageSamples &s, const QByteArray &codec, PdiDocument *document, const CosObj &parms)
{
    const CosObj params = codecParams(*document, parms);
    auto param = [&](const char *key) { return document->resolve(params.dictValue(key)); };
    if (codec == "JBIG2Decode") {
        QByteArray globals;
        const CosObj globalsRef = params.kind == CosObj::Dictionary ? params.dictValue("JBIG2Globals") : CosObj();
        if (globalsRef.kind == CosObj::Reference) {
            try {
                globals = document->streamData(int(globalsRef.intValue));
            } catch (const PdfException &) {
                globals.clear();
            }
        }
        QString error;
        s.data = decodeJbig2(s.data, globals, int(s.width), int(s.height), &error);
        if (s.data.isEmpty()) {
            contentWarning(QStringLiteral("PSEngine WARNING: JBIG2 image not decoded: %1").arg(error));
            return false;
        }
        invertBytes(s.data);
    } else {
        const qint64 k = param("K").kind == CosObj::Integer ? param("K").intValue : 0;
        const qint64 columns = param("Columns").kind == CosObj::Integer ? param("Columns").intValue : 1728;
        if (columns * s.height > kMaxImagePixels) {
            contentWarning(
                QStringLiteral("PSEngine WARNING: %1 image could not be decoded").arg(QString::fromLatin1(codec)));
            return false;
        }
        const bool align = param("EncodedByteAlign").kind == CosObj::Boolean && param("EncodedByteAlign").intValue;
        const bool blackIs1 = param("BlackIs1").kind == CosObj::Boolean && param("BlackIs1").intValue;
        s.data = decodeCcittFax(s.data, int(columns), int(s.height), int(std::clamp<qint64>(k, -1, 1)), align);
        if (!blackIs1)
            invertBytes(s.data);
    }
    s.depth = 1;
    return true;
}

// A stencil mask as a 1-bit image, missing rows painted nothing; Decode [1 0] inverts it.
// Null, with a warning, when it is too large to allocate.
QImage stencilMaskImage(const ImageSamples &s)
{
    const QByteArray &data = s.data;
    const bool invertMask = s.hasDecode && !s.decode.isEmpty() && s.decode[0] == 1;
    QImage mask(int(s.width), int(s.height), QImage::Format_Mono);
    if (mask.isNull()) {
        contentWarning(
            QStringLiteral("PSEngine WARNING: image %1 x %2 too large, left out").arg(s.width).arg(s.height));
        return QImage();
    }
    const qsizetype rowBytes = (s.width + 7) / 8;
    for (int r = 0; r < s.height; ++r) {
        uchar *line = mask.scanLine(r);
        for (qsizetype i = 0; i < rowBytes; ++i) {
            const qsizetype at = r * rowBytes + i;
            const uchar b = at < data.size() ? uchar(data[at]) : 0xFF;
            line[i] = at < data.size() && invertMask ? uchar(~b) : b;
        }
    }
    return mask;
}

// The colours of an Indexed space by index, or of a one-component Separation or DeviceN space
// by 8-bit tint; empty for other spaces.
QList<QRgb> samplePalette(const ColorSpaceInfo *space, int kind, int n)
{
    QList<QRgb> palette;
    if (kind == ColorSpaceIndexed) {
        for (int i = 0; i <= space->hival; ++i)
            palette << toDeviceColor(space, {double(i)}).toQColor().rgb();
    } else if (kind == ColorSpaceSeparation || (kind == ColorSpaceDeviceN && n == 1)) {
        for (int i = 0; i < 256; ++i)
            palette << toDeviceColor(space, {i / 255.0}).toQColor().rgb();
    }
    return palette;
}

// The colour key ranges of a Mask array, two per component; empty when there is none.
QList<qint64> colorKeyRanges(PdiDocument *document, const CosObj &dict, int n)
{
    QList<qint64> keyRanges;
    const CosObj maskValue = document->resolve(dict.dictValue("Mask"));
    if (maskValue.kind == CosObj::Array && maskValue.arrayData && n > 0 && maskValue.arrayData->size() >= 2 * n) {
        for (int i = 0; i < 2 * n; ++i)
            keyRanges << std::max<qint64>(0, document->resolve(maskValue.arrayData->at(i)).intValue);
    }
    return keyRanges;
}

// The value of a sample of component j (Decode applied; Indexed: the index; Lab: L a b), as
// convertSamples reads it.
double sampleValue(const ImageSamples &s, int kind, int j, quint32 sample)
{
    const quint32 largest = (1u << s.depth) - 1;
    double v = double(sample) / largest;
    if (s.decode.size() >= 2 * j + 2)
        v = s.decode[2 * j] + v * (s.decode[2 * j + 1] - s.decode[2 * j]);
    else if (kind == ColorSpaceIndexed)
        v = sample;
    else if (kind == ColorSpaceLab)
        v = j == 0 ? v * 100 : v * 255 - 128;
    return v;
}

// CMYK bytes through a profile, remembering the last conversion: neighbouring pixels often
// share their colour, and a repeat costs no conversion.
struct CmykThroughProfile {
    const PsIccProfile *profile;
    qint64 last = -1;
    QRgb color = 0;

    QRgb operator()(int c, int m, int y, int k)
    {
        const qint64 cmyk = qint64(c) << 24 | m << 16 | y << 8 | k;
        if (cmyk != last) {
            last = cmyk;
            color = profile->cmykToRgb(c, m, y, k);
        }
        return color;
    }
};

// The bytes of the samples' row r and how many of them there are (0: none); asked for the rows
// in order, each once. A null source reads the rows from the samples' data.
using SampleRows = std::function<qint64(qint64 r, const uchar **row)>;

// The tables through which convertSamplesByTable turns samples into pixels: with one component
// the colour of every sample value, with more every component's byte (CMYK without a profile:
// every component's value).
struct SampleTables {
    int kind = ColorSpaceGray;
    int n = 1;
    int depth = 8;
    bool single = false; // one component: colors holds the pixel of each sample value
    std::array<QRgb, 256> colors{};
    std::array<std::array<uchar, 256>, 4> channel{};
    std::array<std::array<double, 256>, 4> value{};
    const PsIccProfile *cmykProfile = nullptr;
};

// The profile through which CMYK samples become screen colours: the space's own four-channel
// profile, else the built-in one; null for samples of other spaces.
const PsIccProfile *cmykSampleProfile(const ImageSamples &s)
{
    if (!s.space || s.space->kind != ColorSpaceCmyk)
        return nullptr;
    const PsIccProfile *own = s.space->profile.get();
    return own && own->channelCount == 4 ? own : defaultCmykProfile();
}

// Whether the samples have a layout the tables take: 1, 2, 4 or 8 bits in gray, RGB (without a
// profile of its own), CMYK, Indexed and one-component Separation or DeviceN spaces, colour keys
// for every component. Sets the layout fields of `tables`.
bool tableLayoutFits(const ImageSamples &s, const QList<qint64> &keyRanges, const QList<QRgb> &palette,
                     SampleTables &tables)
{
    const int kind = s.space ? s.space->kind : ColorSpaceGray;
    const int n = s.space ? s.space->components : 1;
    const int depth = int(s.depth);
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
        return false;
    const bool single = kind == ColorSpaceIndexed || !palette.isEmpty() || (kind == ColorSpaceGray && n == 1);
    if (!single && !(kind == ColorSpaceRgb && n == 3) && !(kind == ColorSpaceCmyk && n == 4))
        return false;
    if (single && n != 1)
        return false;
    if (!keyRanges.isEmpty() && keyRanges.size() < 2 * n)
        return false;
    // RGB with a profile of its own goes through the space's colour record (convertSamples).
    const PsIccProfile *ownProfile = s.space ? s.space->profile.get() : nullptr;
    if (kind == ColorSpaceRgb && ownProfile && ownProfile->channelCount == 3)
        return false;
    tables.kind = kind;
    tables.n = n;
    tables.depth = depth;
    tables.single = single;
    tables.cmykProfile = cmykSampleProfile(s);
    return true;
}

// The colour of a one-component sample value, as convertSamples gives it.
QRgb singleComponentColor(const ImageSamples &s, int kind, const QList<QRgb> &palette, quint32 sample)
{
    const double v = sampleValue(s, kind, 0, sample);
    if (kind == ColorSpaceIndexed) {
        const qint64 index = std::clamp<qint64>(qint64(v), 0, palette.size() - 1);
        return palette.isEmpty() ? qRgb(0, 0, 0) : palette[index];
    }
    if (!palette.isEmpty())
        return palette[byteOf(v)];
    const int g = byteOf(v);
    return qRgb(g, g, g);
}

void fillSampleTables(const ImageSamples &s, const QList<QRgb> &palette, SampleTables &t)
{
    const quint32 levels = 1u << t.depth;
    for (quint32 sample = 0; sample < levels; ++sample) {
        if (t.single) {
            t.colors[sample] = singleComponentColor(s, t.kind, palette, sample);
            continue;
        }
        for (int j = 0; j < t.n; ++j)
            t.channel[j][sample] = uchar(byteOf(sampleValue(s, t.kind, j, sample)));
    }
    // CMYK without a profile: each of C, M and Y times the complement of K.
    if (t.kind == ColorSpaceCmyk && !t.cmykProfile) {
        for (int j = 0; j < 4; ++j)
            for (quint32 sample = 0; sample < levels; ++sample)
                t.value[j][sample] = sampleValue(s, t.kind, j, sample);
    }
}

// Rows of samples turned into pixels through the tables, one row at a time.
class TableRowConverter {
public:
    TableRowConverter(const ImageSamples &s, const SampleTables &tables, const QList<qint64> &keyRanges,
                      const SampleRows &rows)
        : s(s), t(tables), keyRanges(keyRanges), rows(rows), cmykColor{tables.cmykProfile},
          bitsPerPixel(qint64(tables.n) * tables.depth), rowBytes((bitsPerPixel * s.width + 7) / 8)
    {
    }

    // 8-bit RGB or one-component samples without colour keys: one or three bytes a pixel, every
    // pixel held opaque.
    bool bytesPerPixel() const { return t.depth == 8 && keyRanges.isEmpty() && (t.single || t.kind == ColorSpaceRgb); }

    // The bytes of row r (see SampleRows) and the pixels of it they hold whole.
    qint64 readRow(qint64 r, const uchar **row, qint64 *whole)
    {
        const qint64 held = rows ? rows(r, row) : rowOfData(r, row);
        *whole = held >= rowBytes ? s.width : (std::max<qint64>(held, 0) * 8) / bitsPerPixel;
        return held;
    }

    // The pixels of row r; pixels whose last component lies past the data are clear (they come
    // at the end of the last row read).
    void convertRow(qint64 r, QRgb *line)
    {
        const uchar *row = nullptr;
        qint64 whole = 0;
        if (readRow(r, &row, &whole) <= 0) {
            std::fill(line, line + s.width, qRgba(255, 255, 255, 0));
            return;
        }
        if (bytesPerPixel())
            convertBytes(row, whole, line);
        else
            convertPacked(row, whole, line);
        std::fill(line + whole, line + s.width, qRgba(255, 255, 255, 0));
    }

    const SampleTables &tables() const { return t; }

private:
    qint64 rowOfData(qint64 r, const uchar **row) const
    {
        const qint64 rowStart = r * rowBytes;
        const qint64 size = s.data.size();
        if (rowStart >= size)
            return 0;
        *row = reinterpret_cast<const uchar *>(s.data.constData()) + rowStart;
        return std::min(rowBytes, size - rowStart);
    }

    void convertBytes(const uchar *row, qint64 whole, QRgb *line) const
    {
        if (t.single) {
            for (qint64 x = 0; x < whole; ++x)
                line[x] = t.colors[row[x]] | 0xFF000000;
            return;
        }
        const uchar *p = row;
        for (qint64 x = 0; x < whole; ++x, p += 3)
            line[x] = qRgb(t.channel[0][p[0]], t.channel[1][p[1]], t.channel[2][p[2]]);
    }

    void convertPacked(const uchar *row, qint64 whole, QRgb *line)
    {
        const quint32 mask = (1u << t.depth) - 1;
        std::array<quint32, 4> raw{};
        qint64 bit = 0;
        for (qint64 x = 0; x < whole; ++x) {
            if (t.depth == 8) {
                for (int j = 0; j < t.n; ++j)
                    raw[j] = row[bit / 8 + j];
                bit += bitsPerPixel;
            } else {
                for (int j = 0; j < t.n; ++j, bit += t.depth)
                    raw[j] = (row[bit / 8] >> (8 - t.depth - bit % 8)) & mask;
            }
            const QRgb color = pixelColor(raw);
            line[x] = keyed(raw) ? (color & 0x00FFFFFF) : (color | 0xFF000000);
        }
    }

    bool keyed(const std::array<quint32, 4> &raw) const
    {
        bool inside = !keyRanges.isEmpty();
        for (int j = 0; inside && j < t.n; ++j)
            inside = qint64(raw[j]) >= keyRanges[2 * j] && qint64(raw[j]) <= keyRanges[2 * j + 1];
        return inside;
    }

    QRgb pixelColor(const std::array<quint32, 4> &raw)
    {
        if (t.single)
            return t.colors[raw[0]];
        if (t.kind == ColorSpaceRgb)
            return qRgb(t.channel[0][raw[0]], t.channel[1][raw[1]], t.channel[2][raw[2]]);
        if (t.cmykProfile)
            return cmykColor(t.channel[0][raw[0]], t.channel[1][raw[1]], t.channel[2][raw[2]], t.channel[3][raw[3]]);
        const double k = t.value[3][raw[3]];
        auto toByte = [&](double c) { return byteOf(std::min(1.0, (1 - c) * (1 - k))); };
        return qRgb(toByte(t.value[0][raw[0]]), toByte(t.value[1][raw[1]]), toByte(t.value[2][raw[2]]));
    }

    const ImageSamples &s;
    const SampleTables &t;
    const QList<qint64> &keyRanges;
    const SampleRows &rows;
    CmykThroughProfile cmykColor;
    const qint64 bitsPerPixel;
    const qint64 rowBytes;
};

// Sums of alpha and of the colours of the pixels that make each pixel of one row of an
// averaged image, four per pixel.
using AveragedSums = std::vector<quint32>;

// Adds the colours of one row of one-byte or three-byte pixels (all opaque) without their alpha;
// the alpha sum counts 255 for every pixel held.
void sumOpaqueRow(TableRowConverter &rows, qint64 r, qint64 reduction, AveragedSums &sums)
{
    const SampleTables &t = rows.tables();
    const uchar *row = nullptr;
    qint64 whole = 0;
    rows.readRow(r, &row, &whole);
    for (qint64 x0 = 0; x0 < whole; x0 += reduction) {
        const qint64 end = std::min<qint64>(x0 + reduction, whole);
        quint32 red = 0, green = 0, blue = 0;
        if (t.single) {
            for (qint64 x = x0; x < end; ++x) {
                const QRgb c = t.colors[row[x]];
                red += qRed(c);
                green += qGreen(c);
                blue += qBlue(c);
            }
        } else {
            for (const uchar *p = row + x0 * 3, *last = row + end * 3; p < last; p += 3) {
                red += t.channel[0][p[0]];
                green += t.channel[1][p[1]];
                blue += t.channel[2][p[2]];
            }
        }
        quint32 *sum = &sums[size_t(x0 / reduction) * 4];
        sum[0] += 255 * quint32(end - x0);
        sum[1] += red;
        sum[2] += green;
        sum[3] += blue;
    }
}

// Adds the pixels of one converted row, colours weighted by their alpha.
void sumConvertedRow(const std::vector<QRgb> &sourceRow, qint64 reduction, AveragedSums &sums)
{
    for (size_t x = 0; x < sourceRow.size(); ++x) {
        const QRgb p = sourceRow[x];
        const quint32 alpha = qAlpha(p);
        quint32 *sum = &sums[size_t(x / reduction) * 4];
        sum[0] += alpha;
        sum[1] += qRed(p) * alpha;
        sum[2] += qGreen(p) * alpha;
        sum[3] += qBlue(p) * alpha;
    }
}

// Writes the means of the sums of `rowsSummed` rows into `out` and clears the sums. `weight` is
// the alpha the colour sums still need to be multiplied by (255 for sums of opaque colours).
void writeAveragedRow(AveragedSums &sums, int rowsSummed, qint64 reduction, qint64 sourceWidth, quint32 weight,
                      QRgb *out, int outWidth)
{
    for (int x = 0; x < outWidth; ++x) {
        quint32 *sum = &sums[size_t(x) * 4];
        const quint32 count = quint32(rowsSummed)
                              * quint32(std::min<qint64>(reduction, sourceWidth - qint64(x) * reduction));
        const quint32 alpha = (sum[0] + count / 2) / count;
        const quint32 red = sum[1] * weight, green = sum[2] * weight, blue = sum[3] * weight;
        out[x] = sum[0] == 0 ? qRgba(255, 255, 255, 0)
                             : qRgba(int((red + sum[0] / 2) / sum[0]), int((green + sum[0] / 2) / sum[0]),
                                     int((blue + sum[0] / 2) / sum[0]), int(alpha));
        sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
}

// Every pixel of the result is the mean of the reduction x reduction pixels it stands for (fewer
// at the right and bottom edges), colours weighted by their alpha.
void averageRows(TableRowConverter &rows, const ImageSamples &s, int reduction, QImage &result)
{
    std::vector<QRgb> sourceRow(size_t(s.width));
    const int outWidth = result.width();
    AveragedSums sums(size_t(outWidth) * 4);
    // Rows of opaque bytes: every pixel held is opaque and those past the data clear, so the
    // colours are summed without their alpha, which weighs them all alike; the sums are
    // multiplied by it once per pixel of the result (the same numbers as summing each colour
    // times its alpha).
    const bool opaque = rows.bytesPerPixel();
    const quint32 weight = opaque ? 255 : 1;
    int rowsSummed = 0;
    for (int r = 0; r < s.height; ++r) {
        if (opaque) {
            sumOpaqueRow(rows, r, reduction, sums);
        } else {
            rows.convertRow(r, sourceRow.data());
            sumConvertedRow(sourceRow, reduction, sums);
        }
        if (++rowsSummed < reduction && r + 1 < s.height)
            continue;
        writeAveragedRow(sums, rowsSummed, reduction, s.width, weight,
                         reinterpret_cast<QRgb *>(result.scanLine(r / reduction)), outWidth);
        rowsSummed = 0;
    }
}

// convertSamples for samples of 1, 2, 4 or 8 bits in gray, RGB, CMYK, Indexed and one-component
// Separation or DeviceN spaces: every component's colour byte (or, with one component, the
// pixel's colour) is looked up in tables made once for the image, so that no sample goes through
// floating point. The pixels are those convertSamples gives. False, with nothing written, for
// the other images. With a reduction above 1, result has the size of the samples divided by it
// (rounded up) and each of its pixels is the mean of the pixels it stands for, colours weighted
// by alpha.
bool convertSamplesByTable(const ImageSamples &s, const QList<qint64> &keyRanges, const QList<QRgb> &palette,
                           QImage &result, int reduction = 1, const SampleRows &rows = {})
{
    SampleTables tables;
    if (!tableLayoutFits(s, keyRanges, palette, tables))
        return false;
    fillSampleTables(s, palette, tables);
    TableRowConverter converter(s, tables, keyRanges, rows);
    if (reduction > 1) {
        averageRows(converter, s, reduction, result);
        return true;
    }
    for (int r = 0; r < s.height; ++r)
        converter.convertRow(r, reinterpret_cast<QRgb *>(result.scanLine(r)));
    return true;
}

// Converts the samples (1 to 16 bits, Decode applied) into the ARGB pixels of result: pixels
// past the data are clear, pixels inside the colour key ranges transparent.
void convertSamples(const ImageSamples &s, const QList<qint64> &keyRanges, QImage &result)
{
    const ColorSpacePtr &space = s.space;
    const QList<double> &decode = s.decode;
    const qint64 width = s.width;
    const qint64 height = s.height;
    const qint64 depth = s.depth;
    const int n = space ? space->components : 1;
    const qint64 bitsPerPixel = n * depth;
    const qint64 rowBytes = (bitsPerPixel * width + 7) / 8;
    const quint32 largest = (1u << depth) - 1;
    const int kind = space ? space->kind : ColorSpaceGray;

    const QList<QRgb> palette = samplePalette(space.get(), kind, n);
    if (convertSamplesByTable(s, keyRanges, palette, result))
        return;
    // CMYK through the space's own profile, else the built-in one; RGB with a profile of its own
    // goes through the space's colour record below.
    const PsIccProfile *ownProfile = space ? space->profile.get() : nullptr;
    const PsIccProfile *cmykProfile = cmykSampleProfile(s);
    const bool rgbProfile = kind == ColorSpaceRgb && ownProfile && ownProfile->channelCount == 3;
    // Colours of spaces converted per pixel through their colour record, by distinct samples.
    QHash<QByteArray, QRgb> distinct;
    // The last CMYK sample converted through the profile and its colour.
    CmykThroughProfile cmykColor{cmykProfile};

    const uchar *bytes = reinterpret_cast<const uchar *>(s.data.constData());
    const qint64 size = s.data.size();
    QList<double> values(std::min(n, 8));
    std::array<quint32, 8> raw{};
    QList<double> allValues(n);
    for (int r = 0; r < height; ++r) {
        QRgb *line = reinterpret_cast<QRgb *>(result.scanLine(r));
        const qint64 rowStart = r * rowBytes;
        if (rowStart >= size) {
            std::fill(line, line + width, qRgba(255, 255, 255, 0));
            continue;
        }
        for (qint64 x = 0; x < width; ++x) {
            bool missing = false;
            bool keyed = !keyRanges.isEmpty();
            for (int j = 0; j < values.size(); ++j) {
                const qint64 bit = rowStart * 8 + x * bitsPerPixel + j * depth;
                const qint64 at = bit / 8;
                if (at >= size) {
                    missing = true;
                    break;
                }
                quint32 sample;
                if (depth == 8) {
                    sample = bytes[at];
                } else if (depth == 16) {
                    sample = quint32(bytes[at]) << 8 | (at + 1 < size ? bytes[at + 1] : 0);
                } else {
                    // Bit fields, most significant first, across byte boundaries.
                    sample = 0;
                    for (qint64 b = bit; b < bit + depth; ++b) {
                        const qint64 byteAt = b / 8;
                        const int bitValue = byteAt < size ? (bytes[byteAt] >> (7 - b % 8)) & 1 : 0;
                        sample = sample << 1 | quint32(bitValue);
                    }
                }
                raw[j] = sample;
                if (keyed && (sample < keyRanges[2 * j] || sample > keyRanges[2 * j + 1]))
                    keyed = false;
                double v = double(sample) / largest;
                if (decode.size() >= 2 * j + 2)
                    v = decode[2 * j] + v * (decode[2 * j + 1] - decode[2 * j]);
                else if (kind == ColorSpaceIndexed)
                    v = sample;
                else if (kind == ColorSpaceLab)
                    v = j == 0 ? v * 100 : v * 255 - 128;
                values[j] = v;
            }
            if (missing) {
                line[x] = qRgba(255, 255, 255, 0);
                continue;
            }
            QRgb color;
            if (kind == ColorSpaceIndexed) {
                const qint64 index = std::clamp<qint64>(qint64(values[0]), 0, palette.size() - 1);
                color = palette.isEmpty() ? qRgb(0, 0, 0) : palette[index];
            } else if (!palette.isEmpty()) {
                color = palette[byteOf(values[0])];
            } else if (kind == ColorSpaceRgb && !rgbProfile) {
                color = qRgb(byteOf(values.value(0)), byteOf(values.value(1)), byteOf(values.value(2)));
            } else if (kind == ColorSpaceCmyk) {
                if (cmykProfile) {
                    color = cmykColor(byteOf(values[0]), byteOf(values[1]), byteOf(values[2]), byteOf(values[3]));
                } else {
                    auto channel = [&](double c) { return byteOf(std::min(1.0, (1 - c) * (1 - values[3]))); };
                    color = qRgb(channel(values[0]), channel(values[1]), channel(values[2]));
                }
            } else if (kind == ColorSpaceGray) {
                const int g = byteOf(values[0]);
                color = qRgb(g, g, g);
            } else {
                const QByteArray key(reinterpret_cast<const char *>(raw.data()), values.size() * 4);
                auto it = distinct.constFind(key);
                if (it == distinct.constEnd()) {
                    for (int j = 0; j < n; ++j)
                        allValues[j] = j < values.size() ? values[j] : 0;
                    it = distinct.insert(key, toDeviceColor(space.get(), allValues).toQColor().rgb());
                }
                color = *it;
            }
            line[x] = keyed ? (color & 0x00FFFFFF) : (color | 0xFF000000);
        }
    }
}

// Puts the image's own alpha plane, when it has a complete one, into the pixels.
void applyAlphaPlane(const ImageSamples &s, QImage &result)
{
    if (s.alphaPlane.size() != s.width * s.height)
        return;
    for (int r = 0; r < s.height; ++r) {
        QRgb *line = reinterpret_cast<QRgb *>(result.scanLine(r));
        for (int x = 0; x < s.width; ++x)
            line[x] = (line[x] & 0x00FFFFFF) | quint32(uchar(s.alphaPlane[r * s.width + x])) << 24;
    }
}

} // namespace

void contentWarning(const QString &text)
{
    ++warningCount;
    logMessage(text);
}

quint64 contentWarningCount()
{
    return warningCount;
}

QImage cmykImageToArgb(const CmykImage &cmyk, const PsIccProfile *profile)
{
    QImage out = allocateArgb(cmyk.width(), cmyk.height());
    if (out.isNull() || cmyk.isNull())
        return QImage();
    const bool grid = !profile || profile == defaultCmykProfile()
                      || qint64(cmyk.width()) * cmyk.height() > kCmykCachePixels;
    QHash<quint32, QRgb> cache;
    for (int y = 0; y < cmyk.height(); ++y) {
        const uchar *in = cmyk.constScanLine(y);
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        if (profile && grid) {
            profile->cmykToRgbRow(in, line, cmyk.width());
            continue;
        }
        for (int x = 0; x < cmyk.width(); ++x, in += 4) {
            if (!profile) {
                line[x] = qRgb((255 - in[0]) * (255 - in[3]) / 255, (255 - in[1]) * (255 - in[3]) / 255,
                               (255 - in[2]) * (255 - in[3]) / 255);
                continue;
            }
            const quint32 key = quint32(in[0]) << 24 | quint32(in[1]) << 16 | quint32(in[2]) << 8 | in[3];
            auto it = cache.constFind(key);
            if (it == cache.constEnd()) {
                const double device[4] = {in[0] / 255.0, in[1] / 255.0, in[2] / 255.0, in[3] / 255.0};
                double rgb[3];
                QRgb color;
                if (profile->toSrgb(device, rgb))
                    color = qRgb(byteOf(rgb[0]), byteOf(rgb[1]), byteOf(rgb[2]));
                else
                    color = qRgb((255 - in[0]) * (255 - in[3]) / 255, (255 - in[1]) * (255 - in[3]) / 255,
                                 (255 - in[2]) * (255 - in[3]) / 255);
                it = cache.insert(key, color);
            }
            line[x] = *it;
        }
    }
    return out;
}

namespace {

// One image on its way through decodeImage: what its dictionary says, how its data is coded, and
// its samples as each stage leaves them.
struct ImageJob {
    ImageJob(const CosObj &rawValue, const CosObj &dict, bool nested) : rawValue(rawValue), dict(dict), nested(nested)
    {
    }
    const CosObj &rawValue;
    CosObj dict;
    bool nested = false;
    ImageSamples s;
    // The stream filters before the codec, their parameters and the codec (empty: none).
    QList<QByteArray> filters;
    CosObj parms;
    QByteArray codec;
    // Components per sample, the bytes of the samples and the bound on what the filters decode.
    int components = 1;
    qint64 needed = 0;
    qsizetype limit = 0;
    CosObj smaskInData;
};

// Whether the page may pass the image's original data through instead of its decoded pixels,
// and how its Decode array reads.
struct PassThrough {
    bool eligible = false;
    bool defaultDecode = true;
    bool invertedDecode = false;
};

bool isDctCodec(const QByteArray &codec)
{
    return codec == "DCTDecode" || codec == "DCT";
}

bool hasMaskEntry(const CosObj &dict)
{
    return dict.dictData->contains("SMask") || dict.dictData->contains("Mask");
}

// Size, stencil flag, depth and colour space from the dictionary; false when the image is not
// drawn (no size, too large to read, a "None" separation on the page, more than 16 bits).
bool readImageDictionary(PsContentInterp::Impl &interp, ImageJob &job)
{
    PdiDocument *document = interp.document;
    const CosObj &dict = job.dict;
    ImageSamples &s = job.s;
    bool ok = false;
    s.width = numberValue(imageEntry(document, dict, "Width", "W"), &ok);
    s.height = numberValue(imageEntry(document, dict, "Height", "H"), &ok);
    if (s.width < 1 || s.height < 1)
        return false;
    // An image beyond kMaxImagePixels is drawn from every few samples of every few rows (the page
    // shows it at the page's resolution anyway); one whose samples cannot be held is left out,
    // and the log says which.
    if (s.width > kMaxImageSamplesSide || s.height > kMaxImageSamplesSide) {
        contentWarning(QStringLiteral("PSEngine WARNING: image %1 x %2%3 too large, left out")
                           .arg(s.width)
                           .arg(s.height)
                           .arg(imageLabel(job.rawValue)));
        return false;
    }
    const CosObj imageMaskValue = imageEntry(document, dict, "ImageMask", "IM");
    s.imageMask = imageMaskValue.intValue != 0
                  && (imageMaskValue.kind == CosObj::Boolean || imageMaskValue.kind == CosObj::Integer);
    s.depth = numberValue(imageEntry(document, dict, "BitsPerComponent", "BPC"), &ok);
    if (s.imageMask) {
        s.depth = 1;
    } else {
        s.space = imageColorSpace(interp, dict);
        if (!job.nested && isNoneSeparation(s.space.get()))
            return false;
        if (s.depth < 1)
            s.depth = 8;
    }
    return s.depth <= 16;
}

// The filters, their parameters and the codec of the image's data, and the bound on what its
// filters may decode.
void chooseImageCoding(PdiDocument *document, ImageJob &job)
{
    const CosObj &dict = job.dict;
    job.filters = imageFilterNames(document, dict);
    job.parms = dict.dictData->contains("DecodeParms") ? dict.dictValue("DecodeParms") : dict.dictValue("DP");
    if (!job.filters.isEmpty() && isCodec(job.filters.last()))
        job.codec = job.filters.takeLast();
    // Samples are decoded up to what the image needs (some slack for padding): a stream that
    // inflates far beyond it is not held.
    job.components = job.s.space ? std::max(job.s.space->components, 1) : 1;
    job.needed = (job.components * job.s.depth * job.s.width + 7) / 8 * job.s.height;
    job.limit = job.codec.isEmpty()
                    ? qsizetype(std::clamp<qint64>(job.needed + job.needed / 16, kMaxContentBytes, kMaxDecodedBytes))
                    : kMaxDecodedBytes;
}

// The null image of an image whose data failed to decode; the log names a large image and a
// decode beyond its bound.
QImage leftOutImage(const ImageJob &job, const PdfException &e)
{
    if (job.s.width * job.s.height > kMaxImagePixels || isBeyondBound(e))
        contentWarning(QStringLiteral("PSEngine WARNING: image %1 x %2%3 left out: %4")
                           .arg(job.s.width)
                           .arg(job.s.height)
                           .arg(imageLabel(job.rawValue), e.message));
    return QImage();
}

// Whether the image's rows may be inflated one at a time into the averaged pixels: a Flate image
// XObject on the page, drawn smaller than its samples, without masks (as the averaging
// conversion takes it), whose predictor (if any) is undone row by row in the image's own layout.
bool inflatesRowByRow(const PsContentInterp::Impl &interp, const ImageJob &job, PredictorParams *predictor)
{
    const ImageSamples &s = job.s;
    if (job.nested || interp.imageReduction <= 1 || s.imageMask || job.rawValue.kind != CosObj::Reference
        || !job.codec.isEmpty() || job.filters.size() != 1
        || (job.filters.first() != "FlateDecode" && job.filters.first() != "Fl") || s.width * s.height > kMaxImagePixels
        || hasMaskEntry(job.dict))
        return false;
    CosObj rowParms = interp.document->resolve(job.parms);
    if (rowParms.kind == CosObj::Array && rowParms.arrayData && !rowParms.arrayData->isEmpty())
        rowParms = interp.document->resolve(rowParms.arrayData->first());
    *predictor = predictorParams(rowParms.kind == CosObj::Dictionary ? rowParms.dictData.get() : nullptr);
    return predictor->predictor <= 1
           || (predictor->predictor > 2 && predictor->colors == job.components && predictor->bitsPerComponent == s.depth
               && predictor->columns == s.width);
}

// A Flate image drawn smaller than its samples: its rows inflated one at a time straight into
// the averaged pixels, so that its samples are never held whole, nor, from a mapped file, its
// compressed bytes. The pixels are those of the samples decoded whole. No value when the image
// does not go this way (it is then decoded whole); a null image when it fails.
std::optional<QImage> inflateRowsAveraged(PsContentInterp::Impl &interp, ImageJob &job)
{
    PredictorParams predictor;
    if (!inflatesRowByRow(interp, job, &predictor))
        return std::nullopt;
    PdiDocument *document = interp.document;
    ImageSamples &s = job.s;
    const int r = interp.imageReduction;
    QImage reduced = allocateArgb(int((s.width + r - 1) / r), int((s.height + r - 1) / r));
    if (reduced.isNull())
        return QImage();
    s.decode = imageDecodeArray(document, job.dict, &s.hasDecode);
    const int objNum = int(job.rawValue.intValue);
    const QByteArray raw = document->rawStreamView(objNum);
    const qint64 rowBytes = (job.components * s.depth * s.width + 7) / 8;
    const qint64 pixelBytes = std::max<qint64>((job.components * s.depth + 7) / 8, 1);
    try {
        InflatedRows inflated(raw, rowBytes, predictor.predictor > 2, pixelBytes, job.limit,
                              [&](qsizetype passed) { document->giveBackStreamPages(objNum, passed); });
        const int kind = s.space ? s.space->kind : ColorSpaceGray;
        if (inflated.start()
            && convertSamplesByTable(s, {}, samplePalette(s.space.get(), kind, job.components), reduced, r,
                                     [&](qint64, const uchar **row) { return inflated.next(row); })) {
            inflated.finish();
            interp.chargeOperations(inflated.inflated() / 1024);
            interp.chargeOperations(s.width * s.height / 32);
            interp.imageReductionUsed = interp.imageReduction;
            return reduced;
        }
    } catch (const PdfException &e) {
        return leftOutImage(job, e);
    }
    return std::nullopt;
}

PassThrough passThroughOf(const ImageJob &job)
{
    const ImageSamples &s = job.s;
    bool ok = false;
    PassThrough pass;
    pass.eligible = !job.nested && !s.imageMask && !hasMaskEntry(job.dict)
                    && (job.smaskInData.kind == CosObj::Null || numberValue(job.smaskInData, &ok) == 0);
    pass.invertedDecode = s.hasDecode;
    for (qsizetype i = 0; i < s.decode.size(); ++i) {
        pass.defaultDecode = pass.defaultDecode && s.decode[i] == double(i % 2);
        pass.invertedDecode = pass.invertedDecode && s.decode[i] == double((i + 1) % 2);
    }
    return pass;
}

// A JPEG or JPEG 2000 image beyond kMaxImagePixels, left out with a warning: its codec decodes
// it whole.
bool codedImageTooLarge(const ImageJob &job)
{
    if (job.s.width * job.s.height <= kMaxImagePixels || (job.codec != "JPXDecode" && !isDctCodec(job.codec)))
        return false;
    contentWarning(QStringLiteral("PSEngine WARNING: image %1 x %2%3 too large, left out")
                       .arg(job.s.width)
                       .arg(job.s.height)
                       .arg(imageLabel(job.rawValue)));
    return true;
}

// JPEG 2000 data replaced by its samples; the factor by which they are smaller than the image,
// 0 when there are none (a stencil mask cannot be JPEG 2000).
int decodeJpxStage(PsContentInterp::Impl &interp, ImageJob &job)
{
    // Reduced only where the result is averaged down anyway, and not for a soft mask of its own
    // data, which is put together at the samples' size.
    bool ok = false;
    const bool mayReduce = !job.nested && interp.imageReduction > 1 && !hasMaskEntry(job.dict)
                           && numberValue(job.smaskInData, &ok) < 1;
    if (job.s.imageMask)
        return 0;
    const int reducedBy = decodeJpxSamples(job.s, interp.document, job.dict, job.smaskInData,
                                           mayReduce ? interp.imageReduction : 1);
    if (reducedBy > 1)
        interp.imageReductionUsed = reducedBy;
    return reducedBy;
}

// A JPEG image decoded at the size it is drawn, with its masks; a CMYK one keeps its data for
// the device to pass on where the page allows it.
QImage decodeDctStage(PsContentInterp::Impl &interp, ImageJob &job, const PassThrough &pass)
{
    if (job.s.imageMask)
        return QImage();
    // The pass-through data is that of the whole image; a reduced decode keeps none.
    const int reduction = job.nested ? 1 : interp.imageReduction;
    const bool keepJpeg = reduction == 1 && pass.eligible && (pass.defaultDecode || pass.invertedDecode);
    ImageSamples &s = job.s;
    // A CMYK JPEG kept for the device to pass on: its own bytes, not a view of the file.
    if (keepJpeg && s.space && s.space->kind == ColorSpaceCmyk && interp.document->isMappedView(s.data))
        s.data = QByteArray(s.data.constData(), s.data.size());
    QImage result = decodeDctImage(s, job.codec, keepJpeg, reduction, interp.jpegData);
    if (!job.nested)
        interp.imageReductionUsed = reduction;
    if (result.isNull())
        return QImage();
    applyImageMasks(&interp, job.dict, job.nested, result);
    return result;
}

// Drawn smaller than its samples on a raster device: averaged down as it is converted, so that
// the pixels at the samples' size are never held. No value for images put together at the
// samples' size (with masks or an alpha plane) and for layouts the tables do not take.
std::optional<QImage> averagedToDrawnSize(PsContentInterp::Impl &interp, const ImageJob &job, int reducedBy)
{
    const ImageSamples &s = job.s;
    if (job.nested || interp.imageReduction / reducedBy <= 1 || !s.alphaPlane.isEmpty() || hasMaskEntry(job.dict))
        return std::nullopt;
    const int r = interp.imageReduction / reducedBy;
    QImage reduced = allocateArgb(int((s.width + r - 1) / r), int((s.height + r - 1) / r));
    if (reduced.isNull())
        return QImage();
    const int kind = s.space ? s.space->kind : ColorSpaceGray;
    const int n = s.space ? s.space->components : 1;
    if (!convertSamplesByTable(s, {}, samplePalette(s.space.get(), kind, n), reduced, r))
        return std::nullopt;
    interp.imageReductionUsed = interp.imageReduction;
    return reduced;
}

// Plain 8-bit CMYK samples that the device may take as they are, kept in cmykData.
void keepCmykSamples(PsContentInterp::Impl &interp, const ImageJob &job, const PassThrough &pass)
{
    const ImageSamples &s = job.s;
    if (!pass.eligible || !pass.defaultDecode || !s.space || s.space->kind != ColorSpaceCmyk || s.space->components != 4
        || s.depth != 8 || !s.alphaPlane.isEmpty() || s.data.size() < s.width * s.height * 4)
        return;
    interp.cmykData = s.data.left(s.width * s.height * 4);
    interp.cmykWidth = int(s.width);
    interp.cmykHeight = int(s.height);
}

// The image of decoded samples: a stencil mask, or pixels at the drawn size or at the samples'
// size with colour keys, alpha plane and masks.
QImage imageOfSamples(PsContentInterp::Impl &interp, ImageJob &job, const PassThrough &pass, int reducedBy,
                      bool *isMask)
{
    ImageSamples &s = job.s;
    if (s.width * s.height > kMaxImagePixels)
        reduceSamples(s, s.imageMask ? 1 : job.components);
    if (s.imageMask) {
        QImage mask = stencilMaskImage(s);
        *isMask = !mask.isNull();
        return mask;
    }
    if (std::optional<QImage> reduced = averagedToDrawnSize(interp, job, reducedBy))
        return *reduced;
    keepCmykSamples(interp, job, pass);
    QImage result = allocateArgb(int(s.width), int(s.height));
    if (result.isNull())
        return QImage();
    const int n = s.space ? s.space->components : 1;
    convertSamples(s, colorKeyRanges(interp.document, job.dict, n), result);
    applyAlphaPlane(s, result);
    applyImageMasks(&interp, job.dict, job.nested, result);
    return result;
}

} // namespace

QImage PsContentInterp::Impl::decodeImage(const CosObj &rawValue, const CosObj &dictValue, const QByteArray &inlineData,
                                          bool nested, bool *isMask)
{
    *isMask = false;
    if (!nested) {
        jpegData.clear();
        cmykData.clear();
        imageReductionUsed = 1;
    }
    ImageJob job(rawValue, document->resolve(dictValue), nested);
    if (job.dict.kind != CosObj::Dictionary || !job.dict.dictData || !readImageDictionary(*this, job))
        return QImage();
    chooseImageCoding(document, job);
    if (std::optional<QImage> streamed = inflateRowsAveraged(*this, job))
        return *streamed;
    ImageSamples &s = job.s;
    try {
        s.data = readImageData(document, job.dict, rawValue, inlineData, job.filters, job.codec, job.parms, job.limit,
                               job.needed);
    } catch (const PdfException &e) {
        return leftOutImage(job, e);
    }
    // A codec's data read where it is stored: its pages of a mapped file go when it is decoded.
    struct GiveBackPages {
        PdiDocument *document;
        int objNum;
        ~GiveBackPages()
        {
            if (objNum > 0)
                document->giveBackStreamPages(objNum);
        }
    } giveBack{document, rawValue.kind == CosObj::Reference && !job.codec.isEmpty() ? int(rawValue.intValue) : 0};
    chargeOperations(s.data.size() / 1024);

    s.decode = imageDecodeArray(document, job.dict, &s.hasDecode);
    job.smaskInData = document->resolve(job.dict.dictValue("SMaskInData"));
    const PassThrough pass = passThroughOf(job);
    chargeOperations(s.width * s.height / 32);
    if (codedImageTooLarge(job))
        return QImage();
    // The factor by which the samples are already smaller than the image (a reduced decode).
    int reducedBy = 1;
    if (job.codec == "JPXDecode") {
        reducedBy = decodeJpxStage(*this, job);
        if (reducedBy == 0)
            return QImage();
    } else if (isDctCodec(job.codec)) {
        return decodeDctStage(*this, job, pass);
    } else if (job.codec == "JBIG2Decode" || job.codec == "CCITTFaxDecode" || job.codec == "CCF") {
        if (!decodeBilevelSamples(s, job.codec, document, job.parms))
            return QImage();
    }
    return imageOfSamples(*this, job, pass, reducedBy, isMask);
}

void applyImageMasks(PsContentInterp::Impl *interp, const CosObj &dict, bool nested, QImage &image)
{
    if (nested || image.isNull())
        return;
    const CosObj smask = dict.dictValue("SMask");
    if (smask.kind == CosObj::Reference) {
        bool isMask = false;
        QImage soft = interp->decodeImage(smask, smask, QByteArray(), true, &isMask);
        if (soft.isNull())
            return;
        if (isMask) {
            // A stencil used as soft mask: its painted (0) bits are opaque, its 1 bits clear.
            QImage gray(soft.size(), QImage::Format_ARGB32);
            if (gray.isNull())
                return;
            for (int y = 0; y < soft.height(); ++y) {
                const uchar *bits = soft.constScanLine(y);
                QRgb *line = reinterpret_cast<QRgb *>(gray.scanLine(y));
                for (int x = 0; x < soft.width(); ++x)
                    line[x] = (bits[x / 8] >> (7 - x % 8)) & 1 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            }
            soft = gray;
        }
        if (soft.size() != image.size())
            soft = soft.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        soft = soft.convertToFormat(QImage::Format_ARGB32);
        if (image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const QRgb *mask = reinterpret_cast<const QRgb *>(soft.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const uint alpha = (88 * qRed(mask[x]) + 128 * qGreen(mask[x]) + 40 * qBlue(mask[x])) / 256;
                line[x] = (line[x] & 0x00FFFFFF) | alpha << 24;
            }
        }
        return;
    }
    const CosObj maskRef = dict.dictValue("Mask");
    if (maskRef.kind != CosObj::Reference)
        return;
    bool isMask = false;
    QImage mask = interp->decodeImage(maskRef, maskRef, QByteArray(), true, &isMask);
    if (mask.isNull() || !isMask)
        return;
    if (mask.width() >= image.width() && mask.height() >= image.height()) {
        if (mask.size() != image.size())
            image = image.scaled(mask.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        mask = mask.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    mask = mask.convertToFormat(QImage::Format_Mono);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const uchar *bits = mask.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if ((bits[x / 8] >> (7 - x % 8)) & 1)
                line[x] &= 0x00FFFFFF;
        }
    }
}

PsContentInterp::DecodedImage PsContentInterp::decodeImageObject(int page, int objNum)
{
    DecodedImage decoded;
    CosObj resources;
    try {
        resources = impl->document->resolve(impl->document->inheritedAttr(impl->document->page(page), "Resources"));
    } catch (const PdfException &) {
        resources = CosObj();
    }
    impl->resourceStack.append(resources);
    try {
        const CosObj ref = CosObj::makeRef(objNum);
        decoded.image = impl->decodeImage(ref, ref, QByteArray(), false, &decoded.isMask);
    } catch (const PdfException &) {
        decoded.image = QImage();
    }
    impl->resourceStack.removeLast();
    decoded.jpegData = std::exchange(impl->jpegData, QByteArray());
    decoded.cmykData = std::exchange(impl->cmykData, QByteArray());
    return decoded;
}

QImage PsContentInterp::Impl::decodeImageXObject(const CosObj &rawValue, const CosObj &dictValue, bool *isMask)
{
    const int objNum = int(rawValue.intValue);
    const auto hit = imageCache.constFind(objNum);
    if (hit != imageCache.constEnd() && hit->reduction <= imageReduction
        && sameResources(hit->resources, resourceStack)) {
        chargeOperations(hit->operations);
        jpegData = hit->jpegData;
        cmykData = hit->cmykData;
        cmykWidth = hit->cmykWidth;
        cmykHeight = hit->cmykHeight;
        *isMask = hit->isMask;
        return hit->image;
    }
    const qint64 operationsBefore = operationCount;
    const quint64 warningsBefore = contentWarningCount();
    QImage image = decodeImage(rawValue, dictValue, QByteArray(), false, isMask);
    // Kept from the second decode on; failures and decodes that warned are not kept.
    const bool again = hit == imageCache.constEnd() && imagesDecoded.contains(objNum);
    imagesDecoded.insert(objNum);
    const qsizetype bytes = image.sizeInBytes() + jpegData.size() + cmykData.size();
    if (again && !image.isNull() && contentWarningCount() == warningsBefore
        && imageCacheBytes + bytes <= kImageCacheBytes) {
        imageCache.insert(objNum, CachedImage{resourceStack, image, *isMask, jpegData, cmykData, cmykWidth, cmykHeight,
                                              operationCount - operationsBefore, imageReductionUsed});
        imageCacheBytes += bytes;
    }
    return image;
}

void PsContentInterp::Impl::paintPatternThroughStencil(const QImage &stencil, const DeviceGState &state)
{
    // The stencil's painted pixels become an alpha mask, through which the pattern is painted
    // over the image's unit square.
    DeviceGState black = state;
    black.fillColor = DeviceColor();
    black.fillAlpha = 1;
    black.blendMode = "Normal";
    black.softMask = QImage();
    device->beginSoftMask(false);
    device->drawImage(stencil, gstate.ctm, black, true);
    QImage mask = device->endSoftMask();
    if (mask.isNull())
        return;
    if (!gstate.softMask.isNull() && gstate.softMask.size() == mask.size()) {
        QPainter both(&mask);
        both.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        both.drawImage(0, 0, gstate.softMask);
    }
    const QImage savedMask = std::exchange(gstate.softMask, mask);
    paintPatternInside(fillPattern, fillPatternColor, boxPolygon(gstate.ctm, 0, 0, 1, 1));
    gstate.softMask = savedMask;
}

namespace {

// The largest power of two up to 8 by which an image may be decoded smaller and still have at
// least as many samples across as the device pixels it covers, on both axes; 1 when the device
// wants images whole.
int imageReductionFor(PdiDocument *document, PsDevice *device, const CosObj &dictValue, const PdfMatrix &ctm)
{
    const double scale = device->imagePixelScale();
    if (!(scale > 0))
        return 1;
    const CosObj dict = document->resolve(dictValue);
    if (dict.kind != CosObj::Dictionary || !dict.dictData)
        return 1;
    bool ok = false;
    const qint64 width = numberValue(imageEntry(document, dict, "Width", "W"), &ok);
    const qint64 height = numberValue(imageEntry(document, dict, "Height", "H"), &ok);
    const double across = std::hypot(ctm.a, ctm.b) * scale;
    const double down = std::hypot(ctm.c, ctm.d) * scale;
    if (!std::isfinite(across) || !std::isfinite(down))
        return 1;
    int reduction = 1;
    while (reduction < 8 && double((width + 2 * reduction - 1) / (2 * reduction)) >= across
           && double((height + 2 * reduction - 1) / (2 * reduction)) >= down)
        reduction *= 2;
    return reduction;
}

} // namespace

void PsContentInterp::Impl::paintImage(const CosObj &rawValue, const CosObj &dictValue, const QByteArray &inlineData)
{
    if (!device->wantsImages())
        return;
    bool isMask = false;
    struct Reduction {
        int &value;
        ~Reduction() { value = 1; }
    } reduction{imageReduction};
    imageReduction = imageReductionFor(document, device, dictValue, gstate.ctm);
    const QImage image = rawValue.kind == CosObj::Reference
                             ? decodeImageXObject(rawValue, dictValue, &isMask)
                             : decodeImage(rawValue, dictValue, inlineData, false, &isMask);
    if (image.isNull() || (isMask && isNoneSpot(gstate.fillColor)))
        return;
    DeviceGState copy = gstate;
    const CosObj dict = document->resolve(dictValue);
    CosObj interpolate = document->resolve(dict.dictValue("Interpolate"));
    if (!dict.dictData->contains("Interpolate"))
        interpolate = document->resolve(dict.dictValue("I"));
    copy.interpolate = interpolate.kind == CosObj::Boolean && interpolate.intValue != 0;
    // An image's own soft mask takes the place of the graphics state's: only the state's
    // alpha constant and blend mode still apply to it.
    if (!isMask && dict.dictValue("SMask").kind == CosObj::Reference
        && document->resolve(dict.dictValue("SMask")).kind == CosObj::Dictionary)
        copy.softMask = QImage();
    const QByteArray jpeg = std::exchange(jpegData, QByteArray());
    const QByteArray cmyk = std::exchange(cmykData, QByteArray());
    // Devices that composite pixels paint the pattern through the mask; others take the mask
    // as an image.
    if (isMask && gstate.fillColor.kind == DeviceColorPattern && fillPattern.kind != CosObj::Null
        && device->compositesGroups() && device->supportsSoftMasks()) {
        paintPatternThroughStencil(image, copy);
    } else if (isMask)
        device->drawImage(image, gstate.ctm, copy, true);
    else if (!jpeg.isEmpty())
        device->drawJpegImage(jpeg, image, gstate.ctm, copy);
    else if (!cmyk.isEmpty())
        device->drawCmykImage(cmyk, cmykWidth, cmykHeight, image, gstate.ctm, copy);
    else
        device->drawImage(image, gstate.ctm, copy, false);
}

} // namespace teskpdf
