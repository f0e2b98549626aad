// A loaded image of the engine (handle = index in the engine's image list), the readers that
// make one from file bytes, and the writer of its image XObject.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

namespace teskpdf {

class PdfOutput;

struct PdfImage {
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8; // 1, 8 or 16 for decoded samples; the JPEG precision for JPEG data
    int components = 3;       // 1, 3 or 4 (1 for palette indices)
    double dpiX = 72;
    double dpiY = 72;
    // Decoded sample rows (top to bottom, components interleaved, 1-bit rows padded to a
    // byte, 16-bit samples high byte first), or the whole encoded file when filter is set.
    QByteArray samples;
    QByteArray filter;          // "DCTDecode" for JPEG data; empty for decoded samples
    bool adobeInverted = false; // four-component JPEG stored inverted
    bool invert = false;
    bool indexed = false;
    int paletteBase = 3; // 1 (gray) or 3 (RGB) bytes a palette entry
    QByteArray palette;
    QByteArray iccProfile;
    QByteArray softMask;   // 8-bit alpha, one byte a pixel
    int softMaskWidth = 0; // 0: the image's own size
    int softMaskHeight = 0;
    bool interpolate = false;
    bool closed = false;
    bool isMask = false;
    QByteArray maskSamples; // 8-bit gray samples of this image as a mask
    bool maskIsBilevel = false;
    QByteArray stencilMask; // 1-bit rows, most significant bit first, 1 = masked out
    int stencilWidth = 0;
    int stencilHeight = 0;
    CosObj colorSpace;    // null: derived from components and indexed
    int objectNumber = 0; // reserved at the first placement
    bool written = false;
    int orientation = 1; // Exif orientation still to be applied when placed

    // Fills maskSamples (from softMask, from 1-, 3- or 4-component 8-bit or 1-bit gray samples,
    // or from JPEG data decoded on purpose to gray) and maskIsBilevel. Leaves the mask empty
    // when the samples cannot be turned into gray.
    void makeMaskSamples();
};

// Reads the Exif/TIFF structure of a byte array from a base offset. Reads outside the data
// give 0; nothing throws.
class TiffStructure {
public:
    TiffStructure(const QByteArray &data, qint64 base);

    bool isValid() const;
    quint32 readU16(qint64 offset) const;
    quint32 readU32(qint64 offset) const;
    // Offset of directory n (0-based); 0 when the chain ends or leaves the data.
    qint64 ifdOffset(int n) const;
    // Offset of the first entry of the directory with this tag; -1 when there is none.
    qint64 findTag(qint64 directory, int tag) const;
    // Values of a BYTE, UNDEFINED, SHORT or LONG entry with 1..maximum values; empty otherwise.
    QList<qint64> values(qint64 entry, qint64 maximum) const;
    // The first value of the tag's entry, or defaultValue.
    qint64 tiffTagValue(qint64 directory, int tag, qint64 defaultValue) const;

private:
    quint32 readByte(qint64 offset) const;

    const QByteArray &data;
    qint64 base;
    bool littleEndian = false;
};

// A record from image file bytes: "jpeg"/"jpg" reads JPEG only, "auto" or empty tries JPEG and
// then the other formats, anything else reads through the image reader. page is 1-based.
// Throws PdfException 5000, 5001 or 2102 with the messages of the image readers.
std::unique_ptr<PdfImage> readImageData(const QByteArray &bytes, const QString &imagetype, const QString &fileName,
                                        int page, bool ignoreOrientation);

// The JPEG data kept whole for a DCTDecode stream; null when the data is not JPEG (fewer than 4
// bytes or no FF D8 start). Throws 5000 "Corrupt JPEG image '%1'" for a damaged frame header,
// and 5000 for a sample precision other than 8 bits, which PDF cannot carry as DCT data.
std::unique_ptr<PdfImage> readJpeg(const QByteArray &bytes, const QString &fileName);

// The Exif orientation 1..8 of JPEG data, 0 when it has none or it cannot be read.
int jpegExifOrientation(const QByteArray &bytes);

// Every format but JPEG: decoded through QImageReader (with the stored orientation applied
// unless ignored), JPEG-compressed TIFF pages that the reader refuses strip by strip.
// Throws 2102 "Image '%1' has no page %2" and 5001 "Couldn't read image '%1' (%2)".
std::unique_ptr<PdfImage> readQtImage(const QByteArray &bytes, const QString &fileName, int page,
                                      bool ignoreOrientation);

// A JPEG-compressed TIFF page (0-based) as RGB888, each strip decoded on its own; null when the
// page is not such a page or a strip cannot be decoded. Pages above 2^28 pixels are refused
// before anything is allocated.
QImage decodeTiffJpegPage(const QByteArray &bytes, int pageIndex);

// The samples, soft mask, palette, resolution and ICC profile of a decoded picture.
std::unique_ptr<PdfImage> imageFromQImage(const QImage &image);

// Stencil-mask rows of width x height from 8-bit mask samples (row-major, width a row): rows of
// (width + 7) / 8 bytes, most significant bit first, a bit set (masked out) where the sample
// exists and is below 128.
QByteArray makeStencilMask(const QByteArray &samples, int width, int height);

// Writes the image XObject of a placed image (with its soft mask and stencil mask) once; an
// image without an object number writes nothing.
void writeImageXObject(PdfImage &image, PdfOutput &output);

} // namespace teskpdf
