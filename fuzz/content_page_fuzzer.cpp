// Runs page content through the content interpreter onto the trace device, the raster device at
// 10 dpi, the structured-content device (text structure asked for) and the PostScript output
// device. Bytes holding a PDF header are opened as a document and every page runs;
// any other bytes become the content of a one-page document whose resources hold forms (plain,
// a knockout group, a self-drawing form, one hidden by optional content), colour spaces of
// every family, optional-content groups and memberships, images (with a soft mask, a stencil
// mask, an image mask), shadings of every type, tiling and shading patterns, an ExtGState with
// a soft mask, and an annotation with appearance states. Only a failed page (PdfException,
// reported through renderPage) is an expected failure.
#include "engine/content/page_render.h"
#include "fuzz/fuzz_pdf.h"

#include "engine/codecs/encode_png.h"
#include "engine/content/ps_content_interp.h"
#include "engine/content/trace_device.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/ps_output_device.h"
#include "engine/devices/raster_device.h"
#include "engine/devices/struct_device.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace teskpdf;
using fuzzpdf::stream;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Takes every record and asks for the text structure.
class LayoutReporter : public PsReporter {
public:
    bool wantsLayout() override { return true; }
};

QByteArray onePageDocument(const QByteArray &content)
{
    QMap<int, QByteArray> objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [20 0 R 21 0 R] /D << /OFF [21 0 R] >> >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /CropBox [10 10 190 190] /Rotate 90 "
                 "/Contents 4 0 R /Annots [30 0 R] /Resources << "
                 "/XObject << /F0 10 0 R /F1 11 0 R /F2 12 0 R /F3 13 0 R /Im0 60 0 R /Im1 62 0 R /Im2 63 0 R >> "
                 "/ExtGState << /G0 << /ca 0.5 /BM /Multiply /D [[2 1] 0] /SMask << /S /Luminosity /G 12 0 R "
                 "/BC [0.5] >> >> /G1 << /SMask /None /LW 3 >> >> "
                 "/ColorSpace << /CS0 [/ICCBased 14 0 R] /CS1 [/Indexed /DeviceRGB 2 <FF000000FF000000FF>] "
                 "/CS2 [/Separation /Spot /DeviceCMYK 15 0 R] /CS3 [/DeviceN [/A /B] /DeviceGray 16 0 R] "
                 "/CS4 [/Lab << /WhitePoint [0.9642 1 0.8249] >>] /CS5 [/Pattern /DeviceRGB] "
                 "/CS6 [/Separation /None /DeviceGray 15 0 R] /DefaultRGB /CS0 >> "
                 "/Pattern << /P0 17 0 R /P1 << /PatternType 2 /Matrix [2 0 0 2 0 0] /Shading 65 0 R >> /P2 18 0 R >> "
                 "/Shading << /Sh0 << /ShadingType 2 >> /Sh1 65 0 R /Sh2 66 0 R /Sh3 67 0 R /Sh4 68 0 R "
                 "/Sh5 69 0 R >> "
                 "/Properties << /L0 20 0 R /L1 21 0 R /M0 22 0 R >> "
                 "/Font << /T0 40 0 R /T1 41 0 R /T2 42 0 R /T3 45 0 R >> >> >>";
    objects[4] = stream("", content);
    objects[10] = stream("/Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 10 10]", "0 0 10 10 re f q 2 w");
    objects[11] = stream("/Subtype /Form /BBox [0 0 80 80] /Group << /S /Transparency /I true /K true >>",
                         "1 0 0 rg 0 0 20 20 re f /F0 Do");
    objects[12] = stream("/Subtype /Form /BBox [0 0 100 100]", "0 0 1 1 re S /F2 Do");
    objects[13] = stream("/Subtype /Form /OC 21 0 R /BBox [0 0 10 10]", "0 0 5 5 re f");
    objects[14] = stream("/N 4", "not a profile");
    objects[15] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>";
    objects[16] = stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }");
    objects[17] = "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 >>";
    objects[18] = stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
                         "/Resources << /Pattern << /P2 18 0 R >> >>",
                         "1 0 0 rg 0 0 4 4 re f /Pattern cs /P2 scn 0 0 2 2 re f");
    objects[20] = "<< /Type /OCG /Name (on) >>";
    objects[21] = "<< /Type /OCG /Name (off) >>";
    objects[22] = "<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AllOn >>";
    objects[60] = stream("/Subtype /Image /Width 4 /Height 4 /BitsPerComponent 4 /ColorSpace /DeviceRGB /SMask 61 0 R",
                         QByteArray(24, '\x5a'));
    objects[61] = stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                         "\x10\x80\xff\x40");
    objects[62] = stream("/Subtype /Image /Width 3 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Mask 63 0 R",
                         QByteArray(36, '\x33'));
    objects[63] = stream("/Subtype /Image /Width 6 /Height 6 /ImageMask true /Decode [1 0]",
                         "\xa5\x5a\xa5\x5a\xa5\x5a");
    objects[65] = "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [10 10 0 20 20 30] /Extend [true true] "
                  "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
    objects[66] =
        "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Matrix [50 0 0 50 0 0] /Function 16 0 R >>";
    objects[67] = stream(
        "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
        "/Decode [0 100 0 100 0 1 0 1 0 1]",
        QByteArray::fromHex("00000000ff0000 00640000ff00 0000640000ff 01646400ffff 02326e808080"));
    objects[68] = stream("/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                         "/VerticesPerRow 2 /Decode [0 255 0 255 0 1]",
                         QByteArray::fromHex("000000 5a0080 005aff 5a5a40"));
    objects[69] = stream(
        "/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
        "/Decode [0 255 0 255 0 1]",
        QByteArray::fromHex("00 0000 1400 2800 3c00 3c14 3c28 3c3c 283c 143c 003c 0028 0014 00 40 80 ff"));
    // Fonts of every kind: a standard font drawn by an installed one, a TrueType font with a
    // ToUnicode map, a Type 0 font over an embedded CMap, and a Type 3 font that shows itself.
    objects[40] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /Widths [250 300] "
                  "/Encoding << /Differences [65 /B /uni0416 /u1F600] >> >>";
    objects[41] = "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial,Bold /ToUnicode 44 0 R "
                  "/FontDescriptor << /Flags 4 /MissingWidth 400 >> >>";
    objects[42] = "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding 43 0 R "
                  "/DescendantFonts [<< /Subtype /CIDFontType0 /DW 900 /W [1 [500 600] 10 20 300] /W2 [1 2 -900 "
                  "400 800] /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>] /ToUnicode 44 0 R >>";
    objects[43] = stream("/UseCMap /90ms-RKSJ-V /WMode 1",
                         "1 begincodespacerange <00> <ff> endcodespacerange 2 begincidrange <20> <7e> 1 <41> <42> "
                         "900 endcidrange 1 begincidchar <0a> 633 endcidchar");
    objects[44] = stream("", "2 beginbfchar <41> <0041 0042> <0020> <D83DDE00> endbfchar 1 beginbfrange <30> <39> "
                             "<FFFF> endbfrange 1 beginbfrange <01> <05> [<41> <42>] endbfrange");
    objects[45] = "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs << /a 46 0 R /b 47 0 R >> "
                  "/Encoding << /Differences [65 /a /b] >> /FirstChar 65 /Widths [100] "
                  "/Resources << /Font << /T3 45 0 R >> >> >>";
    objects[46] = stream("", "0 0 50 50 re f 0.5 g BT /T3 1 Tf 7 Tr (AB) Tj ET");
    objects[47] = stream("", "d0 BT /T0 1 Tf 2 Tr (AB ) Tj ET");
    objects[30] = "<< /Type /Annot /Subtype /Widget /Rect [20 20 60 40] /AS /On /AP << /N << /On 31 0 R >> >> >>";
    objects[31] = stream("/Subtype /Form /BBox [0 0 10 10] /Matrix [0 1 -1 0 0 0]", "0 0 10 10 re f /F1 Do");

    return fuzzpdf::build(objects);
}

// Every page (at most maxPages) on the trace device; `variant` turns group compositing off and
// installs a layer map that shows the group the document hides.
void runPages(const QByteArray &pdf, bool annotations, int maxPages, bool variant)
{
    std::unique_ptr<PdiDocument> document;
    try {
        document = PdiDocument::open(pdf, QStringLiteral("fuzz.pdf"), QString(), false);
    } catch (const PdfException &) {
        return;
    }
    qint64 calls = 0;
    TraceDevice device([&](const QByteArray &line) { calls += line.size(); }, !variant);
    PsContentInterp interp(document.get(), &device);
    interp.renderAnnotations = annotations;
    if (variant)
        interp.setLayerStates(std::make_shared<const QHash<int, bool>>(QHash<int, bool>{{21, true}, {20, false}}));
    // Smaller than the default so that single inputs stay fast; the bound itself is what counts.
    interp.maxOperations = 2000000;
    // The same pages painted by the raster device at 10 dpi.
    RasterDevice raster;
    raster.dpi = 10;
    raster.transparentBackground = true;
    PsContentInterp rasterInterp(document.get(), &raster);
    rasterInterp.renderAnnotations = annotations;
    rasterInterp.maxOperations = interp.maxOperations;
    // And through the structured and the PostScript devices; the PostScript text is dropped
    // page by page.
    LayoutReporter reporter;
    ReporterScope scope(&reporter);
    StructDevice structured;
    PsContentInterp structInterp(document.get(), &structured);
    structInterp.maxOperations = interp.maxOperations;
    PsOutputDevice postscript;
    postscript.discard = true;
    PsContentInterp psInterp(document.get(), &postscript);
    psInterp.maxOperations = interp.maxOperations;
    const int pages = std::min(document->pageCount(), maxPages);
    for (int page = 1; page <= pages; ++page) {
        QString error;
        interp.renderPage(page, &error);
        rasterInterp.renderPage(page, &error);
        structInterp.renderPage(page, &error);
        psInterp.renderPage(page, &error);
    }
}

// Every page (at most maxPages) rendered at 10 dpi on a white background, whole and in bands
// of a few rows, the bands encoded as PNG.
void renderPages(const QByteArray &pdf, bool annotations, int maxPages)
{
    std::unique_ptr<PdiDocument> document;
    try {
        document = PdiDocument::open(pdf, QStringLiteral("fuzz.pdf"), QString(), false);
    } catch (const PdfException &) {
        return;
    }
    const int pages = std::min(document->pageCount(), maxPages);
    for (int page = 1; page <= pages; ++page) {
        QString error;
        renderPageImage(document.get(), page, 10, false, &error, annotations);
        // The bands go through the PNG encoder as the PNG output gives them.
        PngRowEncoder encoder;
        QSize pageSize;
        bool started = false;
        renderPageBands(
            document.get(), page, 10, false, annotations, 1000, [&](QSize size, qint64) { pageSize = size; },
            [&](QImage &rows) {
                if (!started) {
                    started = true;
                    encoder.begin(pageSize.width(), pageSize.height(), rows.dotsPerMeterX(), rows.dotsPerMeterY());
                }
                return encoder.addRows(rows);
            },
            &error);
        encoder.finish();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (pdfHeaderOffset(bytes) >= 0) {
        renderPages(bytes, true, 16);
    } else {
        const QByteArray pdf = onePageDocument(bytes);
        renderPages(pdf, true, 1);
        runPages(pdf, true, 1, false);
        runPages(pdf, false, 1, true);
    }
    return 0;
}
