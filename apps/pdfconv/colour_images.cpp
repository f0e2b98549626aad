// Images of imported content converted to 8-bit DeviceCMYK samples of the output profile:
// image XObjects (raw samples, JPEG written again as CMYK JPEG, JPEG 2000 with its alpha) and
// inline images of content streams.
#include "apps/pdfconv/colour_convert_internal.h"

#include "engine/codecs/decode_jpeg.h"
#include "engine/codecs/decode_jpeg2000.h"
#include "engine/codecs/encode_jpeg_cmyk.h"
#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_lexer.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/pdi_streams.h"
#include "engine/cos/stream_filters.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdi_farbziel.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Pixels an image XObject may have to be converted (one output byte each of C, M, Y, K must
// stay within the decoders' bound), and an inline image.
constexpr qint64 kMaxImagePixels = kMaxDecodedBytes / 4;
// 16777216 pixels, for example 4096 by 4096.
constexpr qint64 kMaxInlinePixels = qint64(1) << 24;
// Distinct colours one image remembers.
constexpr qsizetype kColourCacheSize = 262144;
constexpr int kJpegQuality = 92;

// Other kinds, such as the number 1 or a name, count as false.
bool isTrue(const CosObj &value)
{
    return value.kind == CosObj::Boolean && value.intValue != 0;
}

bool validBits(qint64 bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// The integer value of sample i of n bits in a row of `size` bytes; bytes past the row read 0.
uint32_t sampleValue(const uchar *row, qsizetype size, qint64 i, int bits)
{
    // Guards every read, so that truncated image data gives zero samples instead of reading past
    // the buffer.
    auto byteAt = [row, size](qint64 at) -> uint32_t { return at < size ? row[at] : 0u; };
    switch (bits) {
    case 8: return byteAt(i);
    case 16: return (byteAt(2 * i) << 8) | byteAt(2 * i + 1);
    default: {
        const qint64 bit = i * bits;
        // Samples are packed from the high bit down. For 4 bits and i = 3, bit is 12 and shift is
        // 0, which gives the low half of byte 1; for 2 bits and i = 1 the shift is 4.
        const int shift = 8 - bits - int(bit % 8);
        return (byteAt(bit / 8) >> shift) & ((1u << bits) - 1);
    }
    }
}

uchar toByte(double value)
{
    // clamp does not deal with NaN, so non-finite values are set to 0 first. 0.5 becomes 127.5 and
    // rounds to 128.
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    return uchar(std::lround(v * 255.0));
}

// The layout of the samples of one image and how they decode.
struct SampleLayout {
    qint64 width = 0;
    qint64 height = 0;
    int components = 0;
    int bits = 8;
    // Must hold at least 2 * components values, because convertPixels reads it without a test;
    // decodeOrDefault sees to that.
    QList<double> decode; // two values per component
    // Lets convertPixels hand 8-bit RGB bytes straight to the profile. It stays false for Lab,
    // whose defaults are not 0 to 1.
    bool defaultDecoded = false;
};

// The Decode values of an image, with the defaults of its space when too few are given.
QList<double> decodeOrDefault(PdiDocument &document, const CosObj &value, const Raum &raum, int components)
{
    QList<double> decode = readNumberArray(&document, value);
    // Extra values are harmless, since just the first pairs are read. An array that is too short
    // is dropped whole, not filled up.
    if (decode.size() >= 2 * components)
        return decode;
    decode.clear();
    if (raum.kind == Raum::Lab) {
        // Lab samples map to L from 0 to 100 and to the a and b ranges of the space. With a range
        // of -100 to 100, a sample of 0 gives -100 and the largest sample gives 100.
        decode << 0.0 << 100.0 << raum.labRange[0] << raum.labRange[1] << raum.labRange[2] << raum.labRange[3];
    } else {
        for (int c = 0; c < components; ++c)
            decode << 0.0 << 1.0;
    }
    return decode;
}

// Converts every pixel to C, M, Y, K bytes. With key pairs (a colour-key mask) the stencil
// gets bit 1 for each pixel whose samples all lie within their pair.
QByteArray convertPixels(Kontext &k, const Raum &raum, const QByteArray &samples, const SampleLayout &layout,
                         const QList<qint64> *keyPairs, QByteArray *stencil)
{
    const qint64 width = layout.width;
    // Each row starts on a byte boundary. Ten pixels of three 1-bit components need 30 bits, so 4
    // bytes.
    const qint64 stride = (qint64(layout.bits) * layout.components * width + 7) / 8;
    const qint64 stencilStride = (width + 7) / 8;
    const int components = layout.components;
    // Raum::toTarget takes at most four numbers, and the cache key has room for four components of
    // 16 bits.
    const int used = std::min(components, 4);
    const double maxValue = double((1u << layout.bits) - 1);
    // Applies when the sample bytes are already the RGB values the profile expects: no Decode
    // mapping, no other bit depth and no source profile.
    const bool fast = raum.kind == Raum::Rgb && components == 3 && layout.bits == 8 && layout.defaultDecoded;
    const PsIccProfile &profile = *k.profile;

    // May start uninitialised because every path through the pixel loop writes all four bytes of
    // its pixel.
    QByteArray out(width * layout.height * 4, Qt::Uninitialized);
    uchar *dst = reinterpret_cast<uchar *>(out.data());
    const uchar *data = reinterpret_cast<const uchar *>(samples.constData());
    QHash<quint64, quint32> cache;
    for (qint64 y = 0; y < layout.height; ++y) {
        const qint64 rowStart = y * stride;
        // Bytes of this row that really exist. With a stride of 300 and 700 bytes of samples, row
        // 2 has 100 and row 3 has 0; what is missing reads as 0.
        const qsizetype available = qsizetype(std::clamp<qint64>(samples.size() - rowStart, 0, stride));
        // A row wholly past the end points at the start of the data, so no pointer is formed
        // outside the buffer. It is not read there, since `available` is 0.
        const uchar *row = available > 0 ? data + rowStart : data;
        // The fast path indexes the row without the bound test of sampleValue, so it is limited to
        // complete rows.
        const bool wholeRow = available == stride;
        for (qint64 x = 0; x < width; ++x, dst += 4) {
            const qint64 first = x * components;
            // Key ranges apply to the raw samples, before Decode and before any colour conversion.
            if (keyPairs) {
                bool inside = true;
                for (int c = 0; c < components && inside; ++c) {
                    const qint64 v = sampleValue(row, available, first + c, layout.bits);
                    inside = v >= keyPairs->at(2 * c) && v <= keyPairs->at(2 * c + 1);
                }
                // Bits run from the left: pixel 10 is bit 0x20 of byte 1. A set bit in an explicit
                // mask means that the pixel is not painted, which is the effect of a colour-key
                // match.
                if (inside)
                    (*stencil)[y * stencilStride + x / 8] |= char(0x80u >> (x % 8));
            }
            if (fast && wholeRow) {
                profile.rgbToCmyk(row[first], row[first + 1], row[first + 2], dst);
                continue;
            }
            quint64 key = 0;
            double values[4] = {};
            for (int c = 0; c < used; ++c) {
                const double f = sampleValue(row, available, first + c, layout.bits) / maxValue;
                // Scales the sample to 16 bits, so 128 of 8 bits becomes 32896, and different
                // samples never share a key. Decode can be left out of the key because it is the
                // same for the whole image.
                key = (key << 16) | quint64(std::lround(f * 65535.0));
                const double lo = layout.decode.at(2 * c);
                const double hi = layout.decode.at(2 * c + 1);
                // Linear mapping into the Decode range: with the pair 1 0, a full sample gives 1 +
                // 1 * (0 - 1) = 0.
                values[c] = lo + f * (hi - lo);
            }
            const auto hit = cache.constFind(key);
            if (hit != cache.constEnd()) {
                const quint32 packed = hit.value();
                dst[0] = uchar(packed >> 24);
                dst[1] = uchar(packed >> 16);
                dst[2] = uchar(packed >> 8);
                dst[3] = uchar(packed);
                continue;
            }
            double cmyk[4];
            raum.toTarget(profile, values, cmyk);
            for (int c = 0; c < 4; ++c)
                dst[c] = toByte(cmyk[c]);
            // Once the cache is full, further new colours are computed each time they occur. That
            // costs time but does not change the result.
            if (cache.size() < kColourCacheSize)
                cache.insert(key, (quint32(dst[0]) << 24) | (quint32(dst[1]) << 16) | (quint32(dst[2]) << 8) | dst[3]);
        }
    }
    return out;
}

// The rows of a decoded JPEG as packed 8-bit RGB.
QByteArray rgbRows(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QImage pads its scan lines to multiples of four bytes. A row of 5 pixels takes 16 bytes
    // there and 15 here, so rows are copied one by one without the padding.
    const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
    QByteArray rows;
    rows.reserve(rowBytes * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        rows.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rowBytes);
    return rows;
}

// The filter names of a Filter value (a name or an array of names), resolved.
QList<QByteArray> filterNames(PdiDocument *document, const CosObj &filter)
{
    QList<QByteArray> names;
    // Inline images pass a null document, as their values are written out directly.
    const CosObj value = resolveOrCopy(document, filter);
    if (value.kind == CosObj::Name) {
        names << value.bytes();
    } else if (value.kind == CosObj::Array) {
        for (const CosObj &element : std::as_const(*value.arrayData))
            names << resolveOrCopy(document, element).bytes();
    }
    return names;
}

CosObj nameArray(const QList<QByteArray> &names)
{
    CosArray array;
    for (const QByteArray &name : names)
        array << CosObj::fromName(name);
    return CosObj(array);
}

// The array 1 0 1 0 1 0 1 0, which reverses each of the four channels: a stored 255 is read as 0,
// no ink.
CosObj decodeOnes()
{
    CosArray array;
    for (int i = 0; i < 4; ++i)
        array << CosObj(1) << CosObj(0);
    return CosObj(array);
}

int writeImageStream(PdfOutput &output, qint64 width, qint64 height, const char *spaceKey, const CosObj &space,
                     int bits, QByteArray data)
{
    CosDict dict;
    dict.insert("Type", CosObj::fromName("XObject"));
    dict.insert("Subtype", CosObj::fromName("Image"));
    dict.insert("Width", CosObj(width));
    dict.insert("Height", CosObj(height));
    dict.insert(spaceKey, space);
    dict.insert("BitsPerComponent", CosObj(bits));
    return output.writeStreamObj(std::move(dict), std::move(data), true);
}

} // namespace

bool isDefaultDecode(int components, const QList<double> &decode)
{
    // A pair that is missing or reversed, such as 1 0, makes the answer false; values beyond the
    // needed pairs are ignored.
    for (int i = 0; i < components; ++i) {
        if (2 * i + 1 >= decode.size() || decode[2 * i] != 0.0 || decode[2 * i + 1] != 1.0)
            return false;
    }
    return true;
}

// False means declined: the image has not been written and `outputNumber` is still free for the
// caller. True means that the converted image stands under that number. All checks that can
// decline come before the first write.
bool convertImageXObject(Kontext &k, int sourceNumber, const CosDict &dict, int outputNumber)
{
    PdiDocument &document = *k.document;
    if (isTrue(resolvedEntry(k, dict, "ImageMask")))
        return false;
    const qint64 width = resolvedEntry(k, dict, "Width").toInteger();
    const qint64 height = resolvedEntry(k, dict, "Height").toInteger();
    // Width and height are limited one by one first, so that the product is formed from bounded
    // factors only.
    if (width < 1 || height < 1 || width > kMaxImagePixels || height > kMaxImagePixels
        || width * height > kMaxImagePixels)
        return false;

    const QList<QByteArray> filters = filterNames(&document, dict.value("Filter"));
    // Filters are listed in decoding order, so the last one is the image codec that yields the
    // samples.
    const QByteArray last = filters.isEmpty() ? QByteArray() : filters.last();
    const bool jpeg = last == "DCTDecode" || last == "DCT";
    const bool jpx = last == "JPXDecode";

    // JPEG 2000 data may leave out ColorSpace because the file describes its own colour. For all
    // other images a missing space leaves nothing to convert from.
    const bool hasSpace = dict.contains("ColorSpace");
    Raum raum;
    if (hasSpace) {
        raum = analyseColorSpace(document, *k.target, dict.value("ColorSpace"), 0);
        if (!raum.convertsValues())
            return false;
    } else if (!jpx) {
        return false;
    }

    const QByteArray raw = document.rawStreamData(sourceNumber);
    SampleLayout layout;
    layout.width = width;
    layout.height = height;
    layout.components = raum.components;
    layout.bits = int(std::clamp<qint64>(resolvedEntry(k, dict, "BitsPerComponent").toInteger(), 0, 64));
    QByteArray samples;
    QByteArray alpha;
    if (jpeg || jpx) {
        // Undoes just the outer coding. For ASCII85Decode followed by DCTDecode the first filter
        // stays in `rest`, and the JPEG decoder receives the bytes that remain.
        CosDict rest = dict;
        if (filters.size() > 1)
            rest.insert("Filter", nameArray(filters.mid(0, filters.size() - 1)));
        else
            rest.remove("Filter");
        const QByteArray coded = decodeStream(rest, raw, &document);
        if (jpeg) {
            const JpegPicture picture = decodeJpegImage(coded);
            // The picture must really have the colour channels and the size that the dictionary
            // promises, since the loops below index by the dictionary's width and height.
            if (picture.isNull() || picture.isCmyk() || picture.image.format() == QImage::Format_Grayscale8
                || picture.width() != width || picture.height() != height)
                return false;
            samples = rgbRows(picture.image);
        } else {
            Jpeg2000Image decoded = decodeJpeg2000(coded, int(width), int(height));
            if (decoded.components != 3)
                return false;
            samples = std::move(decoded.samples);
            alpha = std::move(decoded.alpha);
            // The decoder found three components and no space was named, so they are treated as
            // plain RGB.
            if (!hasSpace) {
                raum.kind = Raum::Rgb;
                raum.components = 3;
            }
        }
        // The decoders deliver 8-bit samples, whatever BitsPerComponent says.
        layout.components = 3;
        layout.bits = 8;
    } else {
        if (!validBits(layout.bits))
            return false;
        samples = decodeStream(dict, raw, &document);
    }

    layout.decode = decodeOrDefault(document, resolvedEntry(k, dict, "Decode"), raum, layout.components);
    layout.defaultDecoded = raum.kind != Raum::Lab && isDefaultDecode(layout.components, layout.decode);

    QList<qint64> keyPairs;
    const CosObj mask = resolvedEntry(k, dict, "Mask");
    // A colour-key mask lists ranges of source sample values, which mean nothing for the CMYK
    // samples. It is therefore evaluated during conversion and replaced by a 1-bit stencil mask.
    if (mask.kind == CosObj::Array) {
        for (double v : readNumberArray(&document, mask))
            keyPairs << toInt64(v);
    }
    // Each component needs its lower and upper bound, so RGB takes six numbers. A shorter array is
    // not evaluated and is copied like any other entry.
    const bool keyed = keyPairs.size() >= 2 * layout.components;
    QByteArray stencil;
    if (keyed)
        stencil = QByteArray(((width + 7) / 8) * height, '\0');

    QByteArray cmyk = convertPixels(k, raum, samples, layout, keyed ? &keyPairs : nullptr, &stencil);
    samples = QByteArray();

    CosDict converted;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        const QByteArray &key = it.key();
        // These entries describe the old samples or their coding. Decode in particular has already
        // been applied, and keeping it would map the values twice.
        if (key == "Length" || key == "Filter" || key == "DecodeParms" || key == "ColorSpace"
            || key == "BitsPerComponent" || key == "Decode" || key == "SMaskInData" || (keyed && key == "Mask")
            || isStructParentKey(key))
            continue;
        // Null resources are enough here, since the entries of an image do not look up names in a
        // page's resources.
        converted.insert(key, copyConverted(k, it.value(), CosObj()));
    }
    converted.insert("ColorSpace", CosObj::fromName("DeviceCMYK"));
    converted.insert("BitsPerComponent", CosObj(8));

    PdfOutput &output = *k.output;
    if (keyed) {
        CosDict stencilDict;
        stencilDict.insert("Type", CosObj::fromName("XObject"));
        stencilDict.insert("Subtype", CosObj::fromName("Image"));
        stencilDict.insert("Width", CosObj(width));
        stencilDict.insert("Height", CosObj(height));
        stencilDict.insert("ImageMask", CosObj(true));
        stencilDict.insert("BitsPerComponent", CosObj(1));
        converted.insert("Mask",
                         CosObj::makeRef(output.writeStreamObj(std::move(stencilDict), std::move(stencil), true)));
    }
    // Alpha found inside the JPEG 2000 data becomes a soft mask of its own. It needs exactly one
    // byte per pixel, and an SMask already taken from the dictionary has priority.
    if (!alpha.isEmpty() && alpha.size() == width * height && !converted.contains("SMask")) {
        converted.insert("SMask",
                         CosObj::makeRef(writeImageStream(output, width, height, "ColorSpace",
                                                          CosObj::fromName("DeviceGray"), 8, std::move(alpha))));
    }

    bool written = false;
    if (jpeg) {
        // Such files hold their ink values inverted; the Decode array turns them back.
        CmykImage inverted(int(width), int(height), cmyk);
        inverted.invertPixels();
        // The image stays a JPEG so that photographs do not grow into raw samples. `cmyk` is kept
        // alongside because the fallback below needs the samples in their normal sense.
        const QByteArray coded = encodeCmykJpeg(inverted, kJpegQuality);
        const int transform = coded.isEmpty() ? -1 : jpegAdobeTransform(coded);
        // Accepted only with an Adobe marker whose transform is not 2 (YCCK), and only if the
        // engine's own decoder reads the result back as CMYK. An empty encoding counts as -1 and
        // fails too.
        if (transform >= 0 && transform != 2 && decodeJpegImage(coded).isCmyk()) {
            converted.insert("Filter", CosObj::fromName("DCTDecode"));
            converted.insert("Decode", decodeOnes());
            // The data is already coded and the Filter entry names that coding, hence the flag
            // false.
            output.writeStreamObj(std::move(converted), coded, false, outputNumber);
            written = true;
        }
    }
    // Reached by images that were not JPEG and by JPEG output that failed the test above. No
    // Filter or Decode entry has been set, so the plain samples go out.
    if (!written)
        output.writeStreamObj(std::move(converted), std::move(cmyk), true, outputNumber);
    ++k.target->images;
    return true;
}

// ---- inline images ---------------------------------------------------------------------------

namespace {

CosObj inlineEntry(const CosDict &dict, const char *shortKey, const char *longKey)
{
    // The abbreviated key wins if both spellings are present; if neither is, the result is a null
    // object.
    const auto found = dict.constFind(shortKey);
    if (found != dict.constEnd())
        return found.value();
    return dict.value(longKey);
}

// Names that stand for a space by themselves and are not looked up in the resources, even if an
// entry of the same name exists there.
bool isDeviceSpaceAbbreviation(const QByteArray &name)
{
    static const char *const names[] = {"RGB", "DeviceRGB", "G", "DeviceGray", "CMYK", "DeviceCMYK", "I", "Indexed"};
    return std::any_of(std::begin(names), std::end(names), [&name](const char *n) { return name == n; });
}

} // namespace

QByteArray expandFilterName(const QByteArray &name)
{
    static const char *const table[][2] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
        {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"},
    };
    // Full names and names without an abbreviation in the table come back unchanged.
    for (const auto &row : table) {
        if (name == row[0])
            return QByteArray(row[1]);
    }
    return name;
}

// Returns the complete replacement text from BI to EI, or an empty array when the image is not
// converted: unreadable dictionary, stencil mask, space without conversion, or unsuitable size or
// data.
QByteArray convertInlineImage(Kontext &k, const CosObj &colorSpaceResources, const QByteArray &dictText,
                              const QByteArray &data)
{
    PdiDocument &document = *k.document;
    CosObj parsed;
    try {
        parsed = parseCosObj("<<" + dictText + ">>");
    } catch (const PdfException &) {
        return QByteArray();
    }
    if (parsed.kind != CosObj::Dictionary)
        return QByteArray();
    CosDict dict = *parsed.dictData;
    // A stencil mask has no colours of its own; it is painted in the current colour.
    if (isTrue(inlineEntry(dict, "IM", "ImageMask")))
        return QByteArray();

    CosObj space = inlineEntry(dict, "CS", "ColorSpace");
    if (space.kind == CosObj::Name && !isDeviceSpaceAbbreviation(space.bytes())
        && colorSpaceResources.kind == CosObj::Dictionary && colorSpaceResources.dictData->contains(space.bytes()))
        space = colorSpaceResources.dictValue(space.bytes());
    space = document.resolve(space);
    // Inside an array the family may be abbreviated to I. It is written out on a copy, so the
    // later comparison and convertIndexed meet the full name.
    if (space.kind == CosObj::Array && !space.arrayData->isEmpty()) {
        const CosObj first = document.resolve(space.arrayData->first());
        if (first.kind == CosObj::Name && first.bytes() == "I") {
            CosArray copy = *space.arrayData;
            copy[0] = CosObj::fromName("Indexed");
            space = CosObj(copy);
        }
    }
    const Raum raum = analyseColorSpace(document, *k.target, space, 0);
    QByteArray family;
    if (space.kind == CosObj::Name)
        family = space.bytes();
    else if (space.kind == CosObj::Array && !space.arrayData->isEmpty())
        family = document.resolve(space.arrayData->first()).bytes();

    const qint64 width = inlineEntry(dict, "W", "Width").toInteger();
    const qint64 height = inlineEntry(dict, "H", "Height").toInteger();
    // With both sides limited to 2^24 first, the product is at most 2^48 and cannot overflow.
    if (width < 1 || height < 1 || width > kMaxInlinePixels || height > kMaxInlinePixels
        || width * height > kMaxInlinePixels)
        return QByteArray();

    // Raum classes Indexed spaces as Keep, so they are recognised by family. Their samples are
    // palette indexes and stay untouched: index 5 still selects entry 5, and just the space is
    // rebuilt.
    if (family == "Indexed") {
        if (space.kind != CosObj::Array || space.arrayData->size() < 4
            || !analyseColorSpace(document, *k.target, space.arrayData->at(1), 0).convertsValues())
            return QByteArray();
        const CosObj rebuilt = convertIndexed(k, space, 0);
        // Both spellings are removed, so that no second, unconverted space remains beside the new
        // one.
        dict.remove("CS");
        dict.remove("ColorSpace");
        dict.insert("CS", rebuilt);
        QByteArray text("BI ");
        for (auto it = dict.cbegin(); it != dict.cend(); ++it)
            text += '/' + escapeName(it.key()) + ' ' + serializeObj(it.value()) + ' ';
        return text + "ID " + data + "\nEI";
    }
    if (!raum.convertsValues())
        return QByteArray();

    QList<QByteArray> filters;
    // Abbreviations are expanded first, so that the test for DCTDecode and decodeStream both work
    // with full names.
    for (const QByteArray &name : filterNames(nullptr, inlineEntry(dict, "F", "Filter")))
        filters << expandFilterName(name);
    // The JPEG step is taken off the list: decodeStream undoes the filters before it, and
    // decodeJpegImage reads what is left.
    const bool jpeg = !filters.isEmpty() && filters.last() == "DCTDecode";
    if (jpeg)
        filters.removeLast();
    CosDict decoding;
    if (!filters.isEmpty())
        decoding.insert("Filter", nameArray(filters));
    const CosObj parms = inlineEntry(dict, "DP", "DecodeParms");
    if (parms.kind != CosObj::Null)
        decoding.insert("DecodeParms", parms);
    QByteArray samples = decodeStream(decoding, data, nullptr);

    SampleLayout layout;
    layout.width = width;
    layout.height = height;
    layout.components = raum.components;
    layout.bits = int(std::clamp<qint64>(inlineEntry(dict, "BPC", "BitsPerComponent").toInteger(), 0, 64));
    if (jpeg) {
        const JpegPicture picture = decodeJpegImage(samples);
        // Four-channel data in an RGB space is broken input; it is not turned into RGB.
        if (picture.isNull() || picture.isCmyk() || picture.width() != width || picture.height() != height)
            return QByteArray();
        // Gray pictures are accepted here and come out as three equal channels.
        samples = rgbRows(picture.image);
        layout.components = 3;
        layout.bits = 8;
    } else if (!validBits(layout.bits)) {
        return QByteArray();
    }
    layout.decode = decodeOrDefault(document, inlineEntry(dict, "D", "Decode"), raum, layout.components);
    layout.defaultDecoded = raum.kind != Raum::Lab && isDefaultDecode(layout.components, layout.decode);
    const QByteArray cmyk = convertPixels(k, raum, samples, layout, nullptr, nullptr);
    ++k.target->images;

    // The samples are compressed and then written as hexadecimal digits, so the filters are named
    // in the reverse order. Hex digits are 0 to 9 and a to f, so the data cannot contain the EI
    // that ends an inline image. Decode is left out because it is already applied.
    QByteArray text = "BI /W " + QByteArray::number(width) + " /H " + QByteArray::number(height)
                      + " /CS /CMYK /BPC 8 /F [/AHx /Fl]";
    // Besides the size, this is the one source entry carried over.
    if (isTrue(inlineEntry(dict, "I", "Interpolate")))
        text += " /I true";
    // The > is the end mark of the hexadecimal coding and must follow the last digit.
    return text + " ID " + flateCompress(cmyk).toHex() + ">\nEI";
}

} // namespace teskpdf
