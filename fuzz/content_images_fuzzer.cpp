// Image and mesh data of page content. The first eight bytes choose an image dictionary (Width,
// Height, BitsPerComponent, a colour space from a fixed list, Decode, filters and codec, Mask)
// whose data are the rest; the same rest then serves as the data of mesh shadings of types 4 to
// 7 with bit widths chosen by those bytes. The page draws the image and the meshes on the trace
// device and the raster device; decode-image's entry decodes the image alone.
#include "fuzz/fuzz_pdf.h"

#include "engine/content/ps_content_interp.h"
#include "engine/content/trace_device.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/raster_device.h"

#include <QByteArray>
#include <QMap>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace teskpdf;
using fuzzpdf::stream;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The entries refer to objects 20, 21 and 22, so those numbers must stay defined below. The second
// Indexed entry claims 201 colours but carries a one-byte table, and the last names a space the
// page's resources do not define.
const char *const kSpaces[] = {
    "/DeviceGray",
    "/DeviceRGB",
    "/DeviceCMYK",
    "[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF>]",
    "[/Indexed /DeviceRGB 200 <00>]",
    "[/Separation /Spot /DeviceCMYK 20 0 R]",
    "[/DeviceN [/A /B /C] /DeviceRGB 21 0 R]",
    "[/Lab << /WhitePoint [0.9642 1 0.8249] >>]",
    "[/ICCBased 22 0 R]",
    "/Undefined",
};
const char *const kFilters[] = {
    "",
    "/Filter /FlateDecode",
    "/Filter /DCTDecode",
    "/Filter /JPXDecode",
    "/Filter /JBIG2Decode",
    "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >>",
    "/Filter [/ASCIIHexDecode /CCITTFaxDecode] /DecodeParms [null << /BlackIs1 true /Columns 9 >>]",
    "/Filter /RunLengthDecode",
    "/Filter /LZWDecode",
    "/Filter [/FlateDecode /DCTDecode]",
};
// The lengths differ on purpose from what a given colour space needs: the choice is independent of
// the space, so a one-number or eight-number array can meet any component count.
const char *const kDecodes[] = {"", "/Decode [1 0]", "/Decode [1 0 1 0 1 0 1 0]", "/Decode [0 2 -1 1 0 1 0 1]",
                                "/Decode [1]"};
const char *const kMasks[] = {
    "", "/Mask [0 100 0 255 0 255 0 255]", "/Mask 23 0 R", "/SMask 24 0 R", "/SMaskInData 1", "/ImageMask true"};
// PDF allows 1, 2, 4, 8 and 16 bits; the other values exercise the handling of depths outside that
// set.
const int kDepths[] = {1, 2, 4, 8, 16, 3, 5, 12, 0, 32};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The comma expression in a static initialiser installs the handler once, on the first call.
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    // Also keeps the unsigned size - 8 below from wrapping round.
    if (size < 8)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 8, qsizetype(size - 8));
    const int width = 1 + data[0] % 64;
    const int height = 1 + data[1] % 64;
    // Each modulus must equal the length of its table; a shortened table would be read past its
    // end, and added entries would not be reached.
    const QByteArray dict = "/Subtype /Image /Width " + QByteArray::number(width) + " /Height "
                            + QByteArray::number(height) + " /BitsPerComponent "
                            + QByteArray::number(kDepths[data[2] % 10]) + " /ColorSpace " + kSpaces[data[3] % 10] + ' '
                            + kFilters[data[4] % 10] + ' ' + kDecodes[data[5] % 5] + ' ' + kMasks[data[6] % 6];
    // Both widths come from one byte and share bits 3 and 4. For example, 79 gives 1 + 15 = 16
    // coordinate bits and 1 + 9 = 10 component bits.
    const int coordBits = 1 + data[7] % 32;
    const int compBits = 1 + (data[7] >> 3) % 16;
    const int flagBits = (data[6] >> 3) % 34; // 0 and 33 are refused
    // The Decode array holds x, y and four component pairs, enough for the CMYK mesh; the other
    // meshes have fewer components and leave pairs over.
    const QByteArray widths = " /BitsPerCoordinate " + QByteArray::number(coordBits) + " /BitsPerComponent "
                              + QByteArray::number(compBits) + " /BitsPerFlag " + QByteArray::number(flagBits)
                              + " /Decode [0 100 0 100 0 1 0 1 0 1 0 1]";

    // The keys are the object numbers that the references inside the strings use, so renumbering
    // one means changing both.
    QMap<int, QByteArray> objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
                 "/XObject << /Im 10 0 R >> /Shading << /S4 11 0 R /S5 12 0 R /S6 13 0 R /S7 14 0 R >> >> >>";
    // The q and Q pair confines the image's scaling, so the meshes are drawn in page units, where
    // Decode's 0 to 100 spans the MediaBox.
    objects[4] = stream("", "q 80 0 0 80 10 10 cm /Im Do Q /S4 sh /S5 sh /S6 sh /S7 sh");
    objects[10] = stream(dict, rest);
    objects[11] = stream("/ShadingType 4 /ColorSpace /DeviceRGB" + widths, rest);
    // A lattice needs at least two vertices per row; this gives 2 to 8.
    objects[12] = stream(
        "/ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow " + QByteArray::number(2 + data[0] % 7) + widths, rest);
    // With a Function each vertex carries one parameter instead of a colour, which object 25 maps
    // to gray.
    objects[13] = stream("/ShadingType 6 /ColorSpace /DeviceGray /Function 25 0 R" + widths, rest);
    objects[14] = stream("/ShadingType 7 /ColorSpace /DeviceCMYK" + widths, rest);
    objects[20] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>";
    objects[21] = stream("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]", "{ }");
    objects[22] = stream("/N 3", "not a profile");
    // A row of 7 one-bit samples takes one byte, so 3 of the up to 9 bytes suffice; shorter input
    // leaves the mask incomplete.
    objects[23] = stream("/Subtype /Image /Width 7 /Height 3 /ImageMask true", rest.left(9));
    objects[24] = stream("/Subtype /Image /Width 5 /Height 5 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                         rest.left(25));
    objects[25] = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

    std::unique_ptr<PdiDocument> document;
    try {
        document = PdiDocument::open(fuzzpdf::build(objects), QStringLiteral("fuzz.pdf"), QString(), false);
    } catch (const PdfException &) {
        return 0;
    }
    TraceDevice trace([](const QByteArray &) {});
    PsContentInterp interp(document.get(), &trace);
    interp.maxOperations = 2000000;
    interp.decodeImageObject(1, 10);
    QString error;
    interp.renderPage(1, &error);
    RasterDevice raster;
    // The 100-unit page becomes about 14 pixels wide (100 / 72 * 10), which keeps each run cheap.
    raster.dpi = 10;
    PsContentInterp rasterInterp(document.get(), &raster);
    rasterInterp.maxOperations = interp.maxOperations;
    rasterInterp.renderPage(1, &error);
    return 0;
}
