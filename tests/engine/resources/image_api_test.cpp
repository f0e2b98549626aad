// load_image, fit_image and close_image, and the image XObjects they write, read back with qpdf.
#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_engine.h"

#include "../codecs/codec_test_util.h"
#include "../pdf/pdf_test_support.h"
#include "image_test_support.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;
using namespace resourcetest;
using namespace enginetest;

namespace {

// A document written to a file with one page open; images come in as virtual files.
struct ImageDoc {
    // Opens a document with the given options and a 300 x 300 page, so a test can load and place
    // images at once. The page must be ended before the document, as finish() does.
    explicit ImageDoc(const QString &options = QString())
    {
        dir = makeTempDir();
        path = dir->filePath("out.pdf");
        engine.begin_document(path, options);
        engine.begin_page_ext(300, 300, QString());
    }
    // Registers the bytes as a new virtual file and returns the handle of the image loaded from
    // it. A refused image throws here instead of giving -1.
    int load(const QByteArray &bytes, const QString &options = QString(), const QString &type = "auto")
    {
        // The counter goes up before the engine is called, so after a load that throws, files
        // still holds the number in the failing file's name. The error checks build their expected
        // messages from it.
        const QString name = QStringLiteral("file%1").arg(++files);
        engine.create_pvf(name, bytes, QString());
        return engine.load_image(type, name, "errorpolicy=exception " + options);
    }
    // Returns the page content written since the previous call and moves seen to the new end. The
    // offset is not reset for a new page, so the tests use it on one page only.
    QByteArray take()
    {
        const QByteArray added = engine.currentContent().data.mid(seen);
        seen = engine.currentContent().data.size();
        return added;
    }
    PdfJson finish()
    {
        engine.end_page_ext(QString());
        engine.end_document(QString());
        return readPdfJson(path);
    }
    // The image XObject named name in page index's resources.
    static QJsonObject xobject(const PdfJson &pdf, int page, const char *name)
    {
        const QJsonObject resources = pdf.dict(pdf.pages().value(page).value("/Resources"));
        return pdf.dict(pdf.dict(resources.value("/XObject")).value(name));
    }
    // Declared before the engine and so destroyed after it: the directory and out.pdf stay in
    // place until the engine is gone.
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    PdfEngine engine;
    int files = 0;
    qsizetype seen = 0;
};

QJsonArray ints(std::initializer_list<int> values)
{
    QJsonArray array;
    for (int v : values)
        array.append(v);
    return array;
}

} // namespace

// Two raw loads succeed, then each failing case must throw its own code and message. Failures must
// not use up handles: the last load expects 2, right after the 0 and 1 from the start.
TEST(LoadImage, RawSamplesAndErrors)
{
    ImageDoc doc;
    // Three 1-bit pixels fill one byte per row, so two rows need exactly 2 bytes. The next load
    // shows that surplus bytes and an upper-case type name are accepted.
    EXPECT_EQ(doc.load(QByteArray(2, char(0x80)), "width=3 height=2 components=1 bpc=1", "raw"), 0);
    EXPECT_EQ(doc.load(QByteArray(10, char(0xFF)), "width=3 height=2 components=1 bpc=1", "RAW"), 1);

    struct Case {
        const char *what;
        QByteArray bytes;
        const char *options;
        const char *type;
        int code;
        const char *message;
    };
    // Apart from the short one, the raw cases carry 100 bytes, while even three 16-bit components
    // would need only 3 x 2 x 6 = 36. So the named option fails, not the length. Handle 0 in
    // masked=0 is the first image above, loaded without the mask option.
    const Case cases[] = {
        {"short raw", QByteArray(1, 0), "width=3 height=2 bpc=1", "raw", 5000,
         "Raw image data of 'file%1' too short (1 < 2 bytes)"},
        {"two components", QByteArray(100, 0), "width=3 height=2 components=2", "raw", 2102,
         "Invalid raw image geometry (width/height/components/bpc)"},
        {"bpc 3", QByteArray(100, 0), "width=3 height=2 bpc=3", "raw", 2102,
         "Invalid raw image geometry (width/height/components/bpc)"},
        {"colorize RGB", QByteArray(100, 0), "width=3 height=2 components=3 colorize=0", "raw", 2102,
         "colorize requires a 1-component image"},
        {"colorize unknown spot", QByteArray(100, 0), "width=3 height=2 colorize=4", "raw", 1003,
         "Invalid spot color handle 4"},
        {"colorize DeviceN", QByteArray(100, 0), "width=3 height=2 colorize=100000", "raw", 1003,
         "Invalid DeviceN handle 100000"},
        {"sRGB on gray", QByteArray(100, 0), "width=3 height=2 iccprofile=SRGB", "raw", 2102,
         "Option iccprofile: profile has 3 components, image has 1"},
        {"profile handle", QByteArray(100, 0), "width=3 height=2 iccprofile=12345", "raw", 1003,
         "Option iccprofile: '12345' is neither an ICC profile handle nor a loadable profile"},
        {"masked by a non-mask", QByteArray(100, 0), "width=3 height=2 masked=0", "raw", 1003,
         "Option masked: handle 0 is not a mask image"},
        {"mask of 16-bit", QByteArray(100, 0), "width=3 height=2 bpc=16 mask", "raw", 5001,
         "Image 'file%1' cannot be used as mask"},
        {"JPEG 2000 file", QByteArray::fromHex("0000000C6A5020200D0A870A00000014667479706A703220"), "", "auto", 5001,
         "Couldn't read image 'file%1' ("},
    };
    for (const Case &c : cases) {
        const PdfException e = failure([&] { doc.load(c.bytes, c.options, c.type); });
        EXPECT_EQ(e.code, c.code) << c.what;
        // Two loads came before, so the first case is file3. Only the start of the message is
        // compared, because the JPEG 2000 text goes on after the bracket.
        EXPECT_TRUE(e.message.startsWith(QString::fromUtf8(c.message).replace("%1", QString::number(doc.files))))
            << c.what << ": " << e.message.toStdString();
    }

    // Without errorpolicy=exception a failure is the result -1 with the last error set.
    EXPECT_EQ(doc.engine.load_image("auto", "missing.png", QString()), -1);
    EXPECT_EQ(doc.engine.lastError.code, 3002);
    EXPECT_EQ(doc.engine.lastError.apiName, "load_image");
    EXPECT_EQ(failure([&] { doc.engine.load_image("auto", "missing.png", "errorpolicy=exception"); }).code, 3002);
    // Handles go on after failures.
    EXPECT_EQ(doc.load(QByteArray(1, 0), "width=1 height=1", "raw"), 2);
}

// Compares the complete operators of each placement: q, a matrix or clip for the position if one
// is needed, the matrix that scales the unit square to the image size, an orientation matrix if
// needed, Do and Q.
TEST(FitImage, PlacementMatrices)
{
    ImageDoc doc;
    // 600 x 300 pixels at 300 dpi (JFIF density in dots per inch): 144 x 72 points.
    const QByteArray wide = QByteArray::fromHex("FFD8"
                                                "FFE00010"
                                                "4A46494600"
                                                "0102"
                                                "01"
                                                "012C012C"
                                                "0000"
                                                "FFC00011"
                                                "08"
                                                "012C0258"
                                                "03011100021100031100"
                                                "FFD9");
    const int image = doc.load(wide, QString(), "jpeg");
    doc.take();
    // The size follows from the resolution: 600 * 72 / 300 = 144 and 300 * 72 / 300 = 72 points.
    // The reference point goes into a matrix of its own.
    doc.engine.fit_image(image, 10, 20, QString());
    EXPECT_EQ(doc.take(), "q\n1 0 0 1 10 20 cm\n144 0 0 72 0 0 cm\n/Im0 Do\nQ\n");
    // meet takes the smaller of 72 / 144 and 72 / 72, so the image shrinks by 0.5 to 72 x 36.
    // Centring leaves (72 - 36) / 2 = 18 below it.
    doc.engine.fit_image(image, 0, 0, "boxsize={72 72} fitmethod=meet position=center");
    EXPECT_EQ(doc.take(), "q\n1 0 0 1 0 18 cm\n72 0 0 36 0 0 cm\n/Im0 Do\nQ\n");
    // The rotation sends (x, y) to (72 - y, x), so the image covers 0 to 72 across and 0 to 144
    // up. Without the shift by 72 it would lie left of the reference point.
    doc.engine.fit_image(image, 0, 0, "orientate=west");
    EXPECT_EQ(doc.take(), "q\n0 1 -1 0 72 0 cm\n144 0 0 72 0 0 cm\n/Im0 Do\nQ\n");
    doc.engine.fit_image(image, 0, 0, "boxsize={50 50} fitmethod=clip");
    EXPECT_EQ(doc.take(), "q\n0 0 50 50 re W n\n144 0 0 72 0 0 cm\n/Im0 Do\nQ\n");

    // Exif orientation 6 with 100 x 200 pixels at 72 dpi: natural size 200 x 100 and the
    // orientation matrix after the scaling.
    const QByteArray sof = QByteArray::fromHex("FFC0001108") + QByteArray::fromHex("00C80064")
                           + QByteArray::fromHex("03011100021100031100");
    const QByteArray exif = QByteArray::fromHex("FFE10022457869660000")
                            + QByteArray::fromHex("49492A0008000000"
                                                  "0100"
                                                  "120103000100000006000000"
                                                  "00000000");
    // No scan data stands between the frame header and the end marker. That is enough here,
    // because the load takes size, resolution and orientation from the markers.
    const QByteArray rotated = QByteArray::fromHex("FFD8") + exif + sof + QByteArray::fromHex("FFD9");
    const int turned = doc.load(rotated, QString(), "jpeg");
    // The last matrix sends (x, y) of the unit square to (y, 1 - x), a quarter turn clockwise: the
    // top left corner (0, 1) lands at (1, 1).
    doc.engine.fit_image(turned, 0, 0, QString());
    EXPECT_EQ(doc.take(), "q\n200 0 0 100 0 0 cm\n0 -1 1 0 0 1 cm\n/Im1 Do\nQ\n");
    const int straight = doc.load(rotated, "ignoreorientation", "jpeg");
    doc.engine.fit_image(straight, 0, 0, QString());
    EXPECT_EQ(doc.take(), "q\n100 0 0 200 0 0 cm\n/Im2 Do\nQ\n");

    // Handles 0 to 2 exist by now, so 9 and -1 are unknown. The last check uses the valid handle
    // 0, so that the keyword is what fails.
    EXPECT_EQ(failure([&] { doc.engine.fit_image(9, 0, 0, QString()); }).message, "Invalid image handle 9");
    EXPECT_EQ(failure([&] { doc.engine.fit_image(-1, 0, 0, QString()); }).code, 1003);
    EXPECT_EQ(failure([&] { doc.engine.fit_image(0, 0, 0, "fitmethod=stretch"); }).message,
              "Illegal keyword 'stretch' for option 'fitmethod'");
}

// Follows three equal images through different orders of placing and closing. A placed image is
// written once however often it is used, and one never placed is not written. Closing ends a
// handle for close_image but not for fit_image.
TEST(CloseImage, WritesPlacedImagesOnce)
{
    ImageDoc doc;
    QImage gray(4, 4, QImage::Format_Grayscale8);
    gray.fill(100);
    const int placed = doc.load(encoded(gray));
    const int unplaced = doc.load(encoded(gray));
    const int later = doc.load(encoded(gray));
    doc.engine.fit_image(placed, 0, 0, QString());
    doc.engine.close_image(placed);
    doc.engine.fit_image(placed, 50, 0, QString()); // a closed image can still be placed
    // Nothing was placed, so this close must not leave an image in the file; the count at the end
    // would be 3 if it did.
    doc.engine.close_image(unplaced);
    EXPECT_EQ(failure([&] { doc.engine.close_image(placed); }).message, "Invalid image handle 0");
    EXPECT_EQ(failure([&] { doc.engine.close_image(unplaced); }).code, 1003);
    doc.engine.close_image(later);
    doc.engine.end_page_ext(QString());
    doc.engine.begin_page_ext(100, 100, QString());
    doc.engine.fit_image(placed, 0, 0, QString());
    doc.engine.fit_image(later, 0, 0, QString()); // placed after closing: written at the end
    const PdfJson pdf = doc.finish();
    // Image dictionaries belong to stream objects, which PDF does not allow inside compressed
    // object streams, so they can be counted in the raw bytes. The 2 stands for one image placed
    // three times and one placed after its closing.
    QFile file(doc.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("/Subtype /Image"), 2);
    EXPECT_EQ(ImageDoc::xobject(pdf, 0, "/Im0"), ImageDoc::xobject(pdf, 1, "/Im0"));
}

// Places one image per case and reads the XObject dictionaries back. Resource names follow the
// order of placement, so /Im0 to /Im8 match the rows of the table; a row added or moved shifts the
// indexes in the checks.
TEST(ImageXObjects, Dictionaries)
{
    ImageDoc doc;
    // CMYK JPEG data with an Adobe segment (transform 0), made with libjpeg-turbo.
    const QByteArray cmykSamples = QByteArray::fromHex("00ff0000").repeated(16);
    const QByteArray cmyk = codectest::encodeJpeg(cmykSamples, 4, 4, 4, JCS_CMYK, JCS_CMYK, true);
    QImage gray(2, 2, QImage::Format_Grayscale8);
    gray.fill(40);
    QImage twoColours(9, 1, QImage::Format_Mono);
    twoColours.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    twoColours.fill(0);
    twoColours.setPixel(8, 0, 1);
    QImage alpha(3, 2, QImage::Format_ARGB32);
    alpha.fill(qRgba(0, 255, 0, 128));
    // The 5 x 1 size differs from the 2 x 2 picture it will mask, which tells the two dictionaries
    // apart later.
    QImage maskPicture(5, 1, QImage::Format_Grayscale8);
    maskPicture.fill(255);
    // Pictures with an RGB colour space: one in colour, one whose pixels are all gray (read as
    // a 1-component image, which an RGB profile does not fit).
    QImage sRgbColour = alpha.convertToFormat(QImage::Format_RGB32);
    sRgbColour.setColorSpace(QColorSpace(QColorSpace::SRgb));
    QImage sRgbGray(2, 2, QImage::Format_RGB32);
    sRgbGray.fill(qRgb(40, 40, 40));
    sRgbGray.setColorSpace(QColorSpace(QColorSpace::SRgb));

    struct Case {
        const char *what;
        QByteArray bytes;
        const char *options;
        const char *type;
    };
    const Case cases[] = {
        {"Adobe CMYK", cmyk, "", "jpeg"},
        {"Adobe CMYK inverted", cmyk, "invert", "jpeg"},
        {"gray inverted", encoded(gray), "invert interpolate", "auto"},
        {"two colours", encoded(twoColours), "", "auto"},
        {"alpha", encoded(alpha), "", "auto"},
        {"16-bit raw", QByteArray::fromHex("ff00").repeated(6), "width=2 height=1 components=3 bpc=16", "raw"},
        {"icc", encoded(alpha.convertToFormat(QImage::Format_RGB32)), "iccprofile=srgb", "auto"},
        {"profile of the file", encoded(sRgbColour), "", "auto"},
        {"gray with an RGB profile", encoded(sRgbGray), "", "auto"},
    };
    for (const Case &c : cases) {
        const int handle = doc.load(c.bytes, c.options, c.type);
        doc.engine.fit_image(handle, 0, 0, QString());
    }
    const int mask = doc.load(encoded(maskPicture), "mask");
    // Handles count loads, names count placements: the mask has handle 9 but no name of its own,
    // while this image gets handle 10, which is mask + 1, and becomes /Im9.
    doc.load(encoded(gray), "masked=" + QString::number(mask));
    doc.engine.fit_image(mask + 1, 0, 0, QString());
    const PdfJson pdf = doc.finish();
    auto image = [&](int index) { return ImageDoc::xobject(pdf, 0, QStringLiteral("/Im%1").arg(index).toLatin1()); };

    // The Adobe data counts as inverted, so /Decode runs from 1 to 0 for each of the four
    // components. With the invert option the two inversions cancel and no /Decode is left.
    const QJsonObject adobe = image(0);
    EXPECT_EQ(adobe.value("/Filter"), "/DCTDecode");
    EXPECT_EQ(adobe.value("/ColorSpace"), "/DeviceCMYK");
    EXPECT_EQ(adobe.value("/Decode"), ints({1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_FALSE(image(1).contains("/Decode"));
    EXPECT_EQ(image(2).value("/Decode"), ints({1, 0}));
    EXPECT_EQ(image(2).value("/Interpolate"), true);
    const QJsonObject indexed = image(3);
    EXPECT_EQ(indexed.value("/BitsPerComponent"), 1);
    // The highest index is 1, for two RGB entries, red then blue. b: is how qpdf's JSON marks a
    // binary string, given in hex.
    EXPECT_EQ(indexed.value("/ColorSpace"), QJsonArray({"/Indexed", "/DeviceRGB", 1, "b:ff00000000ff"}));
    const QJsonObject softMask = pdf.dict(image(4).value("/SMask"));
    EXPECT_EQ(softMask.value("/Width"), 3);
    EXPECT_EQ(softMask.value("/Height"), 2);
    EXPECT_EQ(softMask.value("/BitsPerComponent"), 8);
    EXPECT_EQ(softMask.value("/ColorSpace"), "/DeviceGray");
    EXPECT_EQ(image(5).value("/BitsPerComponent"), 16); // PDF 1.7 keeps 16 bits
    // iccprofile names the ICCBased space object itself.
    const QJsonArray icc = pdf.resolve(image(6).value("/ColorSpace")).toArray();
    ASSERT_EQ(icc.size(), 2);
    EXPECT_EQ(icc[0], "/ICCBased");
    // Here the profile comes from the picture's own colour space, without an iccprofile option,
    // and /N must match its three components.
    const QJsonArray fileIcc = pdf.resolve(image(7).value("/ColorSpace")).toArray();
    ASSERT_EQ(fileIcc.size(), 2);
    EXPECT_EQ(fileIcc[0], "/ICCBased");
    EXPECT_EQ(pdf.dict(fileIcc[1]).value("/N"), 3);
    EXPECT_EQ(image(8).value("/ColorSpace"), "/DeviceGray"); // not ICCBased N 1 with RGB data
    const QJsonObject masked = image(9);                     // the mask image itself was not placed
    const QJsonObject stencil = pdf.dict(masked.value("/Mask"));
    EXPECT_EQ(stencil.value("/ImageMask"), true);
    EXPECT_EQ(stencil.value("/Width"), 5);
    EXPECT_EQ(stencil.value("/Height"), 1);
    EXPECT_FALSE(masked.contains("/SMask"));
}

// Checks what the document's target does to partial alpha and to 16-bit samples. 16 bits per
// component need PDF 1.5 or later, and PDF/X-1a forbids transparency, so there the soft mask has
// to become a stencil.
TEST(ImageXObjects, ConformanceReductions)
{
    QImage alpha(3, 2, QImage::Format_ARGB32);
    alpha.fill(qRgba(0, 255, 0, 200));
    const QByteArray raw16 = QByteArray::fromHex("ff00").repeated(3);
    struct Case {
        const char *documentOptions;
        bool stencil;
        int rawBits;
    };
    const Case cases[] = {
        {"compatibility=1.4", false, 8},
        {"compatibility=1.7", false, 16},
        {"pdfx=PDF/X-4", false, 16},
        {"pdfx=PDF/X-1a:2001", true, 8}, // PDF 1.3
    };
    for (const Case &c : cases) {
        ImageDoc doc(c.documentOptions);
        // Both PDF/X rows load a CMYK output intent before an image is placed. The profile is read
        // from a Ghostscript directory, so the test depends on that file being installed.
        if (QByteArray(c.documentOptions).contains("pdfx"))
            doc.engine.load_iccprofile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "usage=outputintent");
        doc.engine.fit_image(doc.load(encoded(alpha)), 0, 0, QString());
        doc.engine.fit_image(doc.load(raw16, "width=1 height=1 components=3 bpc=16", "raw"), 0, 0, QString());
        const PdfJson pdf = doc.finish();
        ASSERT_TRUE(pdf.isValid()) << c.documentOptions;
        const QJsonObject withAlpha = ImageDoc::xobject(pdf, 0, "/Im0");
        EXPECT_EQ(withAlpha.contains("/Mask"), c.stencil) << c.documentOptions;
        EXPECT_EQ(withAlpha.contains("/SMask"), !c.stencil) << c.documentOptions;
        EXPECT_EQ(ImageDoc::xobject(pdf, 0, "/Im1").value("/BitsPerComponent"), c.rawBits) << c.documentOptions;
    }
}
