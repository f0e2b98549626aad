/*
 * Turns the bytes of an image file into a PdfImage record and writes such records as PDF image
 * XObjects. readImageData passes JPEG data through undecoded, after reading its markers for size,
 * resolution, profile and orientation; other data is decoded by Qt, with a strip decoder as
 * fallback for JPEG-compressed TIFF pages. Decoded pictures are repacked by imageFromQImage into
 * tight rows, with alpha split off as a soft mask. makeMaskSamples derives gray samples from a
 * record and makeStencilMask packs such samples into bits. writeImageXObject writes a record once,
 * and only after it has an object number.
 */
#include "engine/resources/pdf_image.h"

#include "engine/codecs/decode_jpeg.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <cstring>
#include <map>

namespace teskpdf {

namespace {

// The largest page the strip decoder assembles, in pixels.
constexpr qint64 kMaxTiffPixels = 0x10000000;
// Strips may point at the same data many times over: the strip decoder stops once it has fed
// the JPEG decoder far more bytes than the file holds, or decoded far more pixels than the page
// has, so a small file cannot make it work for hours.
constexpr qint64 kTiffStripSlack = qint64(1) << 24;

// Reads outside the data give 0 instead of failing. The marker and TIFF parsers rely on this: a
// field cut off by the end of the file reads as 0, which their tests for counts, offsets and sizes
// then turn down.
quint8 byteAt(const QByteArray &data, qint64 offset)
{
    return offset >= 0 && offset < data.size() ? quint8(data[offset]) : 0;
}

quint32 bigEndian16(const QByteArray &data, qint64 offset)
{
    return (quint32(byteAt(data, offset)) << 8) | byteAt(data, offset + 1);
}

// The length is passed explicitly because some of the compared signatures contain zero bytes, at
// which a C string would end.
bool startsWithAt(const QByteArray &data, qint64 offset, const char *text, int length)
{
    return offset >= 0 && offset + length <= data.size()
           && std::memcmp(data.constData() + offset, text, size_t(length)) == 0;
}

// Walks the marker segments of JPEG data after SOI; visit(marker, position, length) is called
// for every segment with a length and returns false to end the walk.
template <typename Visit>
void walkJpegMarkers(const QByteArray &data, Visit visit)
{
    // Starts behind the two SOI bytes, which both callers have checked before the walk.
    qint64 p = 2;
    const qint64 size = data.size();
    while (size - p >= 4) {
        // Stray bytes between segments are stepped over one at a time until the next 0xFF.
        if (quint8(data[p]) != 0xFF) {
            ++p;
            continue;
        }
        const quint8 marker = quint8(data[p + 1]);
        // RST0 to RST7 (0xD0 to 0xD7) and SOI (0xD8) stand alone without a length field, so
        // reading one would take the following bytes for a length.
        if (marker >= 0xD0 && marker <= 0xD8) {
            p += 2;
            continue;
        }
        // EOI ends the picture, and after SOS comes entropy-coded data that can't be walked as
        // segments.
        if (marker == 0xD9 || marker == 0xDA)
            return;
        // The length counts its own two bytes but not the two of the marker. A segment with length
        // 16 thus takes 18 bytes, and a value below 2 is impossible. A segment that runs past the
        // data ends the walk unvisited.
        const qint64 length = bigEndian16(data, p + 2);
        if (length < 2 || p + 2 + length > size)
            return;
        if (!visit(marker, p, length))
            return;
        p += 2 + length;
    }
}

// 1-bit rows from 8-bit mask samples: a bit is set (masked out) where the sample is below 128.
QByteArray stencilFromSamples(const QByteArray &samples, int width, int height)
{
    // Each row starts on a byte boundary: a width of 10 takes 2 bytes, with 6 bits unused.
    const qint64 rowBytes = (qint64(width) + 7) / 8;
    QByteArray rows(rowBytes * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const qint64 index = qint64(y) * width + x;
            // The leftmost pixel is the highest bit, so x = 9 is bit 0x40 of the row's second
            // byte. A sample of 127 sets the bit and 128 does not; pixels beyond the end of the
            // samples keep a clear bit.
            if (index < samples.size() && quint8(samples[index]) < 128)
                rows[y * rowBytes + x / 8] = char(quint8(rows[y * rowBytes + x / 8]) | (0x80 >> (x % 8)));
        }
    }
    return rows;
}

} // namespace

// ---- TiffStructure ----------------------------------------------------------------------

TiffStructure::TiffStructure(const QByteArray &data, qint64 base) : data(data), base(base)
{
    // Anything but "II" is read as big-endian, even bytes that are no TIFF header at all, so
    // callers test isValid before they use offsets.
    littleEndian = startsWithAt(data, base, "II", 2);
}

quint32 TiffStructure::readByte(qint64 offset) const
{
    // TIFF offsets count from the TIFF header, which in Exif data lies inside the JPEG file;
    // adding `base` here lets the other methods work with plain TIFF offsets.
    return byteAt(data, base + offset);
}

quint32 TiffStructure::readU16(qint64 offset) const
{
    const quint32 first = readByte(offset);
    const quint32 second = readByte(offset + 1);
    // The bytes 2A 00 give 42 in little-endian data and 10752 in big-endian data.
    return littleEndian ? first | (second << 8) : (first << 8) | second;
}

quint32 TiffStructure::readU32(qint64 offset) const
{
    const quint32 first = readU16(offset);
    const quint32 second = readU16(offset + 2);
    return littleEndian ? first | (second << 16) : (first << 16) | second;
}

bool TiffStructure::isValid() const
{
    // The header takes 8 bytes: the byte order mark, the number 42 in that order, and the offset
    // of the first directory.
    return base >= 0 && data.size() >= base + 8
           && (startsWithAt(data, base, "II", 2) || startsWithAt(data, base, "MM", 2)) && readU16(2) == 42;
}

// Follows the chain of directories to the one numbered n, counting from 0. The result is relative
// to `base`; 0 stands for no such directory, as it does in the file, where it ends the chain.
qint64 TiffStructure::ifdOffset(int n) const
{
    // Each directory takes at least 14 bytes; a chain longer than the data can hold loops.
    if (n < 0 || n > data.size() / 14)
        return 0;
    qint64 offset = readU32(4);
    for (int i = 0;; ++i) {
        if (offset == 0 || base + offset + 2 > data.size())
            return 0;
        if (i == n)
            return offset;
        const qint64 count = readU16(offset);
        // The link to the next directory follows the entries: a directory at 8 with 10 entries has
        // it at 8 + 2 + 120 = 130.
        offset = readU32(offset + 2 + 12 * count);
    }
}

// Returns the offset of the 12-byte entry, or -1. The scan doesn't rely on the entries being
// sorted by tag, and the first of several equal tags wins.
qint64 TiffStructure::findTag(qint64 directory, int tag) const
{
    // The cap bounds the scan when a damaged count claims up to 65535 entries.
    const qint64 count = qMin<qint64>(readU16(directory), 4096);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (readU16(entry) == quint32(tag))
            return entry;
    }
    return -1;
}

QList<qint64> TiffStructure::values(qint64 entry, qint64 maximum) const
{
    QList<qint64> result;
    const quint32 type = readU16(entry + 2);
    const qint64 count = readU32(entry + 4);
    int size = 0;
    // Only unsigned integers are read: BYTE (1), UNDEFINED (7), SHORT (3) and LONG (4). Other
    // types keep size 0 and give an empty list.
    if (type == 1 || type == 7)
        size = 1;
    else if (type == 3)
        size = 2;
    else if (type == 4)
        size = 4;
    // A count above the maximum gives an empty list, not a shortened one, and is turned down
    // before memory is reserved for it.
    if (size == 0 || count < 1 || count > maximum)
        return result;
    // Values that fit in 4 bytes sit in the entry itself, others at the offset stored there. Two
    // SHORTs are inline, three SHORTs (6 bytes) are not.
    const qint64 start = count * size <= 4 ? entry + 8 : qint64(readU32(entry + 8));
    result.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 at = start + i * size;
        result.append(size == 1 ? readByte(at) : size == 2 ? readU16(at) : readU32(at));
    }
    return result;
}

// The default stands in for a missing tag and also for an entry that `values` can't read; of
// several values only the first counts.
qint64 TiffStructure::tiffTagValue(qint64 directory, int tag, qint64 defaultValue) const
{
    const qint64 entry = findTag(directory, tag);
    if (entry < 0)
        return defaultValue;
    const QList<qint64> found = values(entry, 65536);
    return found.isEmpty() ? defaultValue : found.first();
}

// ---- JPEG -------------------------------------------------------------------------------

int jpegExifOrientation(const QByteArray &bytes)
{
    // A result of 0 means that no usable orientation was found, and readJpeg then leaves the
    // record's own value alone.
    if (bytes.size() < 4 || !startsWithAt(bytes, 0, "\xFF\xD8", 2))
        return 0;
    int orientation = 0;
    walkJpegMarkers(bytes, [&](quint8 marker, qint64 p, qint64 length) {
        // APP1 segments also carry other data, such as XMP, so the walk goes on until one has the
        // Exif signature. That first Exif segment settles the result, even when its TIFF structure
        // is damaged.
        if (marker != 0xE1 || length <= 15 || !startsWithAt(bytes, p + 4, "Exif\0\0", 6))
            return true;
        // The TIFF header comes after the marker (2 bytes), the length (2) and the signature (6).
        const TiffStructure tiff(bytes, p + 10);
        if (!tiff.isValid())
            return false;
        const qint64 directory = tiff.ifdOffset(0);
        if (directory == 0)
            return false;
        const qint64 entry = tiff.findTag(directory, 274);
        if (entry < 0)
            return false;
        const QList<qint64> values = tiff.values(entry, 65536);
        // Tag 274 defines the values 1 to 8; anything else is treated as if the tag were missing.
        if (!values.isEmpty() && values.first() >= 1 && values.first() <= 8)
            orientation = int(values.first());
        return false;
    });
    return orientation;
}

std::unique_ptr<PdfImage> readJpeg(const QByteArray &bytes, const QString &fileName)
{
    // Data without the SOI marker gives a null pointer, which lets readImageData go on to Qt. Data
    // that starts as a JPEG but turns out damaged or unsupported throws instead, so it never
    // reaches Qt.
    if (bytes.size() < 4 || !startsWithAt(bytes, 0, "\xFF\xD8", 2))
        return nullptr;
    auto image = std::make_unique<PdfImage>();
    // Stays 0 unless a frame header is met, so a file without one fails the component test after
    // the walk.
    image->components = 0;
    bool adobeSeen = false;
    std::map<int, QByteArray> iccChunks;
    walkJpegMarkers(bytes, [&](quint8 marker, qint64 p, qint64 length) {
        if (marker == 0xE0 && length > 13 && startsWithAt(bytes, p + 4, "JFIF\0", 5)) {
            const int units = byteAt(bytes, p + 11);
            const double x = bigEndian16(bytes, p + 12);
            const double y = bigEndian16(bytes, p + 14);
            // With units 0 the two numbers give only the pixel aspect ratio, so the resolution
            // stays as it was.
            if (units == 1) {
                image->dpiX = x;
                image->dpiY = y;
            } else if (units == 2) {
                // Units 2 means dots per centimetre: 118 becomes 299.72 dpi.
                image->dpiX = x * 2.54;
                image->dpiY = y * 2.54;
            }
        } else if (marker == 0xEE && length > 11 && startsWithAt(bytes, p + 4, "Adobe", 5)) {
            adobeSeen = true;
        } else if (marker == 0xE2 && length > 15 && startsWithAt(bytes, p + 4, "ICC_PROFILE\0", 12)) {
            // A profile may be split over several segments. Each is filed under its sequence
            // number, the byte after the 12-byte signature, and the map puts them in order even if
            // the file doesn't. The profile data starts at p + 18, so 16 of the bytes counted by
            // the length are not part of it.
            iccChunks[byteAt(bytes, p + 16)] = bytes.mid(p + 18, length - 16);
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // These are the frame headers. 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
            // (arithmetic conditioning) lie in the same range but have another layout, and would
            // give a false size.
            image->bitsPerComponent = byteAt(bytes, p + 4);
            image->height = int(bigEndian16(bytes, p + 5));
            image->width = int(bigEndian16(bytes, p + 7));
            image->components = byteAt(bytes, p + 9);
        }
        return true;
    });
    if (image->width <= 0 || image->height <= 0
        || (image->components != 1 && image->components != 3 && image->components != 4)) {
        throwPdfException(PdfErrImageData, QStringLiteral("Corrupt JPEG image '%1'").arg(fileName));
    }
    // PDF's DCT data has 8-bit samples; 12-bit data would make a file no reader can show.
    if (image->bitsPerComponent != 8) {
        throwPdfException(PdfErrImageData, QStringLiteral("JPEG image '%1' has %2-bit samples; only 8-bit JPEG "
                                                          "data can be embedded")
                                               .arg(fileName)
                                               .arg(image->bitsPerComponent));
    }
    // The file is kept byte for byte, markers included, since a DCTDecode stream is a complete
    // JPEG file; width, height and components only describe it.
    image->samples = bytes;
    image->filter = "DCTDecode";
    // Four-channel data with an Adobe segment is stored inverted, whatever the transform: YCCK
    // (transform 2) decodes to the same inverted CMYK samples as plain Adobe CMYK does.
    image->adobeInverted = image->components == 4 && adobeSeen;
    for (const auto &chunk : iccChunks)
        image->iccProfile += chunk.second;
    const int orientation = jpegExifOrientation(bytes);
    if (orientation != 0)
        image->orientation = orientation;
    return image;
}

// ---- Decoded images ---------------------------------------------------------------------

QImage decodeTiffJpegPage(const QByteArray &bytes, int pageIndex)
{
    const TiffStructure tiff(bytes, 0);
    if (!tiff.isValid())
        return QImage();
    // Compression 7 is JPEG with separate tables. A missing tag counts as 1, uncompressed, and is
    // turned down, as is a page index past the last directory.
    const qint64 directory = tiff.ifdOffset(pageIndex);
    if (directory == 0 || tiff.tiffTagValue(directory, 259, 1) != 7)
        return QImage();
    const qint64 width = tiff.tiffTagValue(directory, 256, 0);
    const qint64 height = tiff.tiffTagValue(directory, 257, 0);
    const qint64 photometric = tiff.tiffTagValue(directory, 262, 2);
    // A missing value means one strip for the whole page. The cap covers files that write a huge
    // number for the same purpose.
    const qint64 rowsPerStrip = qMin(tiff.tiffTagValue(directory, 278, height), height);
    const qint64 offsetsEntry = tiff.findTag(directory, 273);
    const qint64 countsEntry = tiff.findTag(directory, 279);
    // A page without strip offsets (273) or byte counts (279), such as a tiled one, gives a null
    // image, which the caller reports as unreadable.
    if (offsetsEntry < 0 || countsEntry < 0 || width <= 0 || height <= 0 || rowsPerStrip <= 0
        || width * height > kMaxTiffPixels) {
        return QImage();
    }
    const QList<qint64> offsets = tiff.values(offsetsEntry, 65536);
    const QList<qint64> counts = tiff.values(countsEntry, 65536);
    // Tag 347 holds the quantisation and Huffman tables shared by the strips, as a small JPEG
    // stream with its own SOI and EOI. The EOI is cut off so that strip data can follow directly.
    QByteArray tables;
    const qint64 tablesEntry = tiff.findTag(directory, 347);
    if (tablesEntry >= 0) {
        const QList<qint64> values = tiff.values(tablesEntry, 1048576);
        tables.reserve(values.size());
        for (qint64 value : values)
            tables.append(char(value & 0xFF));
        if (tables.endsWith("\xFF\xD9"))
            tables.chop(2);
    }

    // The page is allocated once the first strip has decoded, so that a small damaged file
    // cannot make a large allocation.
    QImage page;
    int nextRow = 0;
    // A file of 1,000,000 bytes may feed 8,000,000 + 16,777,216 bytes to the decoder.
    qint64 bytesLeft = 8 * qint64(bytes.size()) + kTiffStripSlack;
    qint64 pixelsLeft = 2 * width * height + kTiffStripSlack;
    for (qsizetype k = 0; k < offsets.size() && k < counts.size() && nextRow < height; ++k) {
        QByteArray strip = bytes.mid(offsets[k], counts[k]);
        // The shared tables take the place of the strip's SOI, as they begin with one themselves;
        // the result is one complete JPEG stream.
        if (!tables.isEmpty() && strip.startsWith("\xFF\xD8"))
            strip = tables + strip.mid(2);
        // Counted after the tables are added, so large tables are charged again for each strip
        // that uses them.
        bytesLeft -= strip.size();
        if (bytesLeft < 0)
            return QImage();
        // Without such a segment a decoder normally takes three-component data for YCbCr and would
        // convert colours that are RGB already. Photometric 2 says that they are RGB.
        if (photometric == 2 && strip.startsWith("\xFF\xD8")) {
            // An Adobe segment with transform 0: the samples are RGB, not YCbCr.
            static const char adobe[] = "\xFF\xEE\x00\x0E\x41\x64\x6F\x62\x65\x00\x64\x00\x00\x00\x00\x00";
            // Inserted right behind SOI. The length 16 is given because the segment contains zero
            // bytes; it also leaves out the literal's terminator.
            strip.insert(2, QByteArray(adobe, 16));
        }
        // CMYK strips are turned into RGB here on purpose: the page is assembled as RGB.
        const JpegPicture picture = decodeJpegImage(strip);
        // The decoded size comes from the strip itself and may differ from what the directory
        // claims, so the real pixels are charged. One strip that fails to decode discards the
        // whole page.
        pixelsLeft -= qint64(picture.width()) * picture.height();
        if (picture.isNull() || pixelsLeft < 0)
            return QImage();
        const QImage rgb = picture.isCmyk() ? picture.cmyk.toImage(QImage::Format_RGB888)
                                            : picture.image.convertToFormat(QImage::Format_RGB888);
        if (page.isNull()) {
            page = QImage(int(width), int(height), QImage::Format_RGB888);
            if (page.isNull())
                return QImage();
            // White remains wherever strips are narrower than the page or end before its last row.
            page.fill(Qt::white);
        }
        // The copy is limited to the narrower of strip and page, which keeps it inside both scan
        // lines.
        const qsizetype rowBytes = qMin<qint64>(width, rgb.width()) * 3;
        // A strip may hold padding rows beyond rowsPerStrip, which are dropped, and the last strip
        // stops at the page height. With 100 rows in strips of 64, the second strip supplies 36.
        for (int row = 0; row < rgb.height() && row < rowsPerStrip && nextRow < height; ++row, ++nextRow)
            std::memcpy(page.scanLine(nextRow), rgb.constScanLine(row), size_t(rowBytes));
    }
    return page;
}

// Picks the smallest layout that keeps the picture: 1-bit, palette, 16-bit gray, 16-bit RGB, 8-bit
// RGB or 8-bit gray. The order of the tests matters, as the last two groups convert to 8 bits
// whatever reaches them.
std::unique_ptr<PdfImage> imageFromQImage(const QImage &source)
{
    auto image = std::make_unique<PdfImage>();
    const int width = source.width();
    const int height = source.height();
    image->width = width;
    image->height = height;
    // Converts dots per metre to dots per inch, so 11811 gives about 300; an image without a
    // resolution gets 72.
    image->dpiX = source.dotsPerMeterX() * 0.0254 > 0 ? source.dotsPerMeterX() * 0.0254 : 72;
    image->dpiY = source.dotsPerMeterY() * 0.0254 > 0 ? source.dotsPerMeterY() * 0.0254 : 72;
    if (source.colorSpace().isValid())
        image->iccProfile = source.colorSpace().iccProfile();

    const QImage::Format format = source.format();
    const QList<QRgb> table = source.colorTable();
    // A palette with a transparent entry can't be stored as a plain palette, so such images fall
    // through to the RGB branch, which makes a soft mask.
    auto allOpaque = [&] {
        for (QRgb entry : table) {
            if (qAlpha(entry) != 255)
                return false;
        }
        return true;
    };

    if ((format == QImage::Format_Mono || format == QImage::Format_MonoLSB) && table.size() == 2 && allOpaque()) {
        // Brings Format_MonoLSB into the bit order PDF expects, with the leftmost pixel in the
        // highest bit.
        const QImage mono = source.convertToFormat(QImage::Format_Mono);
        // Qt pads scan lines to 4 bytes while PDF rows end at the next full byte, so each row is
        // copied with its exact length.
        const qsizetype rowBytes = (qsizetype(width) + 7) / 8;
        image->components = 1;
        image->bitsPerComponent = 1;
        image->samples.reserve(rowBytes * height);
        for (int y = 0; y < height; ++y)
            image->samples.append(reinterpret_cast<const char *>(mono.constScanLine(y)), rowBytes);
        const QRgb black = qRgb(0, 0, 0);
        const QRgb white = qRgb(255, 255, 255);
        // In 1-bit DeviceGray a 0 is black. Where the table makes 0 white, the bits are flipped:
        // eight white pixels, stored as 0x00, become 0xFF.
        if (table[0] == white && table[1] == black) {
            for (char &byte : image->samples)
                byte = char(~byte);
        } else if (!(table[0] == black && table[1] == white)) {
            // Two other colours keep their bits and get a palette of two RGB entries, 6 bytes in
            // all.
            image->indexed = true;
            for (QRgb entry : table) {
                image->palette.append(char(qRed(entry)));
                image->palette.append(char(qGreen(entry)));
                image->palette.append(char(qBlue(entry)));
            }
        }
        return image;
    }
    if (format == QImage::Format_Indexed8 && !source.hasAlphaChannel() && !table.isEmpty() && allOpaque()) {
        image->components = 1;
        image->indexed = true;
        for (QRgb entry : table) {
            image->palette.append(char(qRed(entry)));
            image->palette.append(char(qGreen(entry)));
            image->palette.append(char(qBlue(entry)));
        }
        image->samples.reserve(qsizetype(width) * height);
        for (int y = 0; y < height; ++y)
            image->samples.append(reinterpret_cast<const char *>(source.constScanLine(y)), width);
        return image;
    }
    // PDF wants the high byte of a 16-bit sample first, whatever the machine's order, so 0x1234 is
    // written as 12 34.
    if (format == QImage::Format_Grayscale16) {
        image->components = 1;
        image->bitsPerComponent = 16;
        image->samples.resize(qsizetype(width) * height * 2);
        char *out = image->samples.data();
        for (int y = 0; y < height; ++y) {
            const quint16 *row = reinterpret_cast<const quint16 *>(source.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                *out++ = char(row[x] >> 8);
                *out++ = char(row[x] & 0xFF);
            }
        }
        return image;
    }
    if (format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
        || format == QImage::Format_RGBA64_Premultiplied) {
        const bool alpha = source.hasAlphaChannel();
        // Also undoes premultiplied alpha: the colours must be stored at full strength because the
        // soft mask is applied to them again when the page is drawn.
        const QImage rgba = source.convertToFormat(QImage::Format_RGBA64);
        image->components = 3;
        image->bitsPerComponent = 16;
        // Six bytes per pixel: three channels of 16 bits.
        image->samples.resize(qsizetype(width) * height * 6);
        if (alpha)
            image->softMask.resize(qsizetype(width) * height);
        char *out = image->samples.data();
        char *mask = image->softMask.data();
        for (int y = 0; y < height; ++y) {
            const QRgba64 *row = reinterpret_cast<const QRgba64 *>(rgba.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                for (quint16 value : {row[x].red(), row[x].green(), row[x].blue()}) {
                    *out++ = char(value >> 8);
                    *out++ = char(value & 0xFF);
                }
                // The mask has 8 bits per pixel, so only the high byte of alpha is kept: 0x80FF
                // becomes 0x80.
                if (alpha)
                    *mask++ = char(row[x].alpha() >> 8);
            }
        }
        return image;
    }
    // Gray pictures with transparency come here too and are stored as RGB with a soft mask.
    if (!source.isGrayscale() || source.hasAlphaChannel()) {
        const bool alpha = source.hasAlphaChannel();
        // Both formats lay out their bytes as R, G, B in memory on every machine, so they can be
        // copied without swapping.
        const QImage rgb = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        image->components = 3;
        image->samples.reserve(qsizetype(width) * height * 3);
        if (alpha)
            image->softMask.resize(qsizetype(width) * height);
        char *mask = image->softMask.data();
        for (int y = 0; y < height; ++y) {
            const char *row = reinterpret_cast<const char *>(rgb.constScanLine(y));
            if (!alpha) {
                // Leaves out Qt's padding: a row of 5 pixels is 15 bytes in a 16-byte scan line.
                image->samples.append(row, qsizetype(width) * 3);
                continue;
            }
            for (int x = 0; x < width; ++x) {
                image->samples.append(row + 4 * x, 3);
                *mask++ = row[4 * x + 3];
            }
        }
        return image;
    }
    // What is left is opaque and gray, so one byte per pixel is enough.
    const QImage gray = source.convertToFormat(QImage::Format_Grayscale8);
    image->components = 1;
    image->samples.reserve(qsizetype(width) * height);
    for (int y = 0; y < height; ++y)
        image->samples.append(reinterpret_cast<const char *>(gray.constScanLine(y)), width);
    return image;
}

std::unique_ptr<PdfImage> readQtImage(const QByteArray &bytes, const QString &fileName, int page,
                                      bool ignoreOrientation)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The empty format lets Qt recognise the type from the content.
    QImageReader reader(&buffer, QByteArray());
    // With the transform on, Qt turns the pixels upright itself, so no orientation is copied into
    // the record.
    reader.setAutoTransform(!ignoreOrientation);
    // Pages count from 1 here and from 0 in Qt. Page 1, or a smaller number, reads the first image
    // without a jump.
    if (page > 1 && !reader.jumpToImage(page - 1)) {
        throwPdfException(PdfErrOptionValue, QStringLiteral("Image '%1' has no page %2").arg(fileName).arg(page));
    }
    QImage image = reader.read();
    // Qt may lack support for JPEG-compressed TIFF, so data with a TIFF byte order mark gets a
    // second try. The strip decoder checks the rest of the header and returns a null image for
    // what it can't read.
    if (image.isNull() && (bytes.startsWith("II*") || bytes.startsWith("MM")))
        image = decodeTiffJpegPage(bytes, page > 1 ? page - 1 : 0);
    if (image.isNull()) {
        throwPdfException(PdfErrImageRead,
                          QStringLiteral("Couldn't read image '%1' (%2)").arg(fileName, reader.errorString()));
    }
    return imageFromQImage(image);
}

std::unique_ptr<PdfImage> readImageData(const QByteArray &bytes, const QString &imagetype, const QString &fileName,
                                        int page, bool ignoreOrientation)
{
    const QString type = imagetype.toLower();
    // An explicit JPEG type makes other data an error, while "auto" or an empty type falls back to
    // Qt. Other type names go straight to Qt, which still looks at the content and not at the
    // name.
    if (type == QLatin1String("jpeg") || type == QLatin1String("jpg")) {
        std::unique_ptr<PdfImage> image = readJpeg(bytes, fileName);
        if (!image)
            throwPdfException(PdfErrImageData, QStringLiteral("File '%1' is not a JPEG image").arg(fileName));
        // Orientation 1 is upright, so the pixels are placed as they are stored.
        if (ignoreOrientation)
            image->orientation = 1;
        return image;
    }
    if (type == QLatin1String("auto") || type.isEmpty()) {
        std::unique_ptr<PdfImage> image = readJpeg(bytes, fileName);
        if (image) {
            if (ignoreOrientation)
                image->orientation = 1;
            return image;
        }
    }
    return readQtImage(bytes, fileName, page, ignoreOrientation);
}

// ---- Masks and the XObject writer -------------------------------------------------------

void PdfImage::makeMaskSamples()
{
    // Starts from empty, so that samples no branch below can convert, such as 16-bit ones, leave
    // no stale mask; an empty result means that there is no mask.
    maskSamples.clear();
    maskIsBilevel = false;
    const qint64 pixels = qint64(width) * height;
    // A picture with transparency masks by its alpha, and its colours are ignored.
    if (!softMask.isEmpty()) {
        maskSamples = softMask;
    } else if (filter.isEmpty()) {
        if (components == 1 && bitsPerComponent == 8) {
            maskSamples = samples;
        } else if (components == 1 && bitsPerComponent == 1) {
            const qint64 rowBytes = (qint64(width) + 7) / 8;
            maskSamples.resize(pixels);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const quint8 byte = byteAt(samples, y * rowBytes + x / 8);
                    // Spreads the bits to one byte per pixel: x = 10 tests bit 0x20 of the row's
                    // second byte, giving 255 when set and 0 when clear.
                    maskSamples[qint64(y) * width + x] = (byte & (0x80 >> (x % 8))) ? char(255) : char(0);
                }
            }
        } else if (components == 3 && bitsPerComponent == 8 && samples.size() >= pixels * 3) {
            maskSamples.resize(pixels);
            const uchar *in = reinterpret_cast<const uchar *>(samples.constData());
            // Luma in integers: the weights add up to 256, so white stays 255, and pure red gives
            // 255 * 77 >> 8 = 76.
            for (qint64 i = 0; i < pixels; ++i, in += 3)
                maskSamples[i] = char((77 * in[0] + 151 * in[1] + 28 * in[2]) >> 8);
        } else if (components == 4 && bitsPerComponent == 8 && samples.size() >= pixels * 4) {
            maskSamples.resize(pixels);
            for (qint64 i = 0; i < pixels; ++i)
                maskSamples[i] = char(255 - quint8(samples[i * 4 + 3]));
        }
    } else {
        // The mask needs gray values, so the JPEG data is decoded and converted on purpose.
        const JpegPicture picture = decodeJpegImage(samples);
        if (!picture.isNull()) {
            const QImage gray = picture.isCmyk() ? picture.cmyk.toImage(QImage::Format_Grayscale8)
                                                 : picture.image.convertToFormat(QImage::Format_Grayscale8);
            // Copies row by row without Qt's padding, and never more than the decoded row holds.
            const int rowBytes = qMin(width, gray.width());
            maskSamples.reserve(qint64(rowBytes) * gray.height());
            for (int y = 0; y < gray.height(); ++y)
                maskSamples.append(reinterpret_cast<const char *>(gray.constScanLine(y)), rowBytes);
        }
    }
    // True only if there are samples and all of them are 0 or 255, which is what a 1-bit stencil
    // can show without loss.
    maskIsBilevel = !maskSamples.isEmpty();
    // as_const keeps the loop from making a deep copy of samples that may still be shared with
    // `softMask` or `samples`.
    for (char sample : std::as_const(maskSamples)) {
        // Compared with char(255) because plain char may be signed; a stored 255 is then -1 and
        // would not equal the int 255.
        if (sample != 0 && sample != char(255)) {
            maskIsBilevel = false;
            break;
        }
    }
}

void writeImageXObject(PdfImage &image, PdfOutput &output)
{
    // An image used several times is written on the first call only, and one without an object
    // number is skipped.
    if (image.written || image.objectNumber == 0)
        return;
    image.written = true;

    CosDict dict;
    dict.insert("Type", CosObj::fromName("XObject"));
    dict.insert("Subtype", CosObj::fromName("Image"));
    dict.insert("Width", CosObj(qint64(image.width)));
    dict.insert("Height", CosObj(qint64(image.height)));
    dict.insert("BitsPerComponent", CosObj(qint64(image.bitsPerComponent)));
    // Palette bytes divided by the bytes per entry: 6 bytes with a base of 3 are 2 entries, so the
    // highest index is 1. An empty palette gives 0, not -1.
    const qint64 entries = image.paletteBase < 1 ? 0 : image.palette.size() / image.paletteBase;
    const qint64 hival = qMax<qint64>(entries - 1, 0);
    // A colour space set on the record takes precedence over the palette and over the device space
    // chosen by the number of components.
    if (image.colorSpace.kind != CosObj::Null) {
        dict.insert("ColorSpace", image.colorSpace);
    } else if (image.indexed) {
        dict.insert("ColorSpace", CosObj(CosArray{CosObj::fromName("Indexed"),
                                                  CosObj::fromName(image.paletteBase == 1 ? "DeviceGray" : "DeviceRGB"),
                                                  CosObj(hival), CosObj::fromHexString(image.palette)}));
    } else if (image.components == 1 || image.components == 3 || image.components == 4) {
        dict.insert("ColorSpace", CosObj::fromName(image.components == 1   ? "DeviceGray"
                                                   : image.components == 3 ? "DeviceRGB"
                                                                           : "DeviceCMYK"));
    }
    if (!image.filter.isEmpty())
        dict.insert("Filter", CosObj::fromName(image.filter));
    // Adobe CMYK data is inverted already, so a requested inversion cancels against it; Decode is
    // written only when exactly one of the two holds.
    if (image.invert != image.adobeInverted) {
        CosArray decode;
        if (image.indexed) {
            decode = {CosObj(hival), CosObj(qint64(0))};
        } else {
            // One reversed pair per component: CMYK gets 1 0 1 0 1 0 1 0.
            for (int i = 0; i < image.components; ++i) {
                decode.append(CosObj(qint64(1)));
                decode.append(CosObj(qint64(0)));
            }
        }
        dict.insert("Decode", CosObj(decode));
    }
    if (image.interpolate)
        dict.insert("Interpolate", CosObj(true));
    if (!image.softMask.isEmpty()) {
        CosDict mask;
        mask.insert("Type", CosObj::fromName("XObject"));
        mask.insert("Subtype", CosObj::fromName("Image"));
        // The mask may have a size of its own; without one it shares the image's width and height.
        mask.insert("Width", CosObj(qint64(image.softMaskWidth < 1 ? image.width : image.softMaskWidth)));
        mask.insert("Height", CosObj(qint64(image.softMaskHeight < 1 ? image.height : image.softMaskHeight)));
        mask.insert("BitsPerComponent", CosObj(qint64(8)));
        mask.insert("ColorSpace", CosObj::fromName("DeviceGray"));
        // The mask is written before the image because the image dictionary needs the number that
        // this call returns.
        dict.insert("SMask", CosObj::makeRef(output.writeStreamObj(mask, image.softMask, true)));
    }
    if (!image.stencilMask.isEmpty() && image.stencilWidth > 0 && image.stencilHeight > 0) {
        CosDict mask;
        mask.insert("Type", CosObj::fromName("XObject"));
        mask.insert("Subtype", CosObj::fromName("Image"));
        mask.insert("Width", CosObj(qint64(image.stencilWidth)));
        mask.insert("Height", CosObj(qint64(image.stencilHeight)));
        mask.insert("BitsPerComponent", CosObj(qint64(1)));
        mask.insert("ImageMask", CosObj(true));
        dict.insert("Mask", CosObj::makeRef(output.writeStreamObj(mask, image.stencilMask, true)));
    }
    // Samples that already have a filter, such as JPEG data, are passed with false as the third
    // argument. The image goes out under its existing number, not a new one.
    output.writeStreamObj(dict, image.samples, image.filter.isEmpty(), image.objectNumber);
}

// Expects one byte per pixel in rows without padding, the layout that makeMaskSamples produces.
QByteArray makeStencilMask(const QByteArray &samples, int width, int height)
{
    return stencilFromSamples(samples, width, height);
}

} // namespace teskpdf
