// Image operators, checked by the device calls `teskprobe ps-draw` prints: stencils, sample
// depths, Decode arrays, colour spaces, multiple sources and JPEG data from DCT chains.
#include "ps_draw_cases.h"

#include <QFile>

namespace {

using pstest::checkDrawCases;
using pstest::psDraw;

QByteArray fixtureHex(const char *name)
{
    QFile file(QStringLiteral(TESK_TEST_DATA "/postscript/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toHex();
}

// The image dictionary of a 4 x W JPEG read from a hex chain in the program text.
QByteArray jpegImage(const char *space, int components, int height, const char *decode, const char *fixture)
{
    QByteArray defaultDecode;
    for (int i = 0; i < components; ++i)
        defaultDecode += "0 1 ";
    return QByteArray("/") + space + " setcolorspace << /ImageType 1 /Width 4 /Height " + QByteArray::number(height)
           + " /BitsPerComponent 8 /ImageMatrix [4 0 0 -4 0 4] /Decode ["
           + (decode ? QByteArray(decode) : defaultDecode)
           + "] /DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >> image\n" + fixtureHex(fixture)
           + ">\n";
}

const QByteArray kUnit = "image 2 1 1 0 0 -1 0 1 color ";
const QByteArray kRow = " 4 4 1 0 0 1 0 0";

TEST(PsImages, SamplesDepthsAndSpaces)
{
    checkDrawCases({
        // Stencils: 0 samples paint with polarity false, 1 samples with polarity true.
        {"8 1 false [8 0 0 1 0 0] <0F> imagemask 8 1 true [8 0 0 1 0 0] <0F> imagemask",
         "page 1 612 792\nimage 8 1 1 0 0 -1 0 1 stencil 00001111\nimage 8 1 1 0 0 -1 0 1 stencil 11110000"},
        {"<< /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [4 0 0 1 0 0] "
         "/DataSource <30> >> imagemask",
         "page 1 612 792\nimage 4 1 1 0 0 -1 0 1 stencil 1100"},
        // A depth the operators do not know consumes the data and draws nothing.
        {"1 1 3 [1 0 0 1 0 0] (abc) image 2 2 1 [2 0 0 2 0 0] <8040> image",
         "page 1 612 792\nimage 2 2 1 0 0 -1 0 1 color ffffff000000/000000ffffff"},
        {"/DeviceGray setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [1 0] "
         "/ImageMatrix [2 0 0 1 0 0] /DataSource <00ff> >> image",
         "page 1 612 792\n" + kUnit + "ffffff000000"},
        {"/DeviceGray setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 2 /Decode [0 1] "
         "/ImageMatrix [2 0 0 1 0 0] /DataSource <70> >> image",
         "page 1 612 792\n" + kUnit + "555555ffffff"},
        {"/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 12 /Decode [0 1 0 1 0 1] "
         "/ImageMatrix [2 0 0 1 0 0] /DataSource <fff000000fff000fff000> >> image",
         "page 1 612 792\n" + kUnit + "ff0000ff00ff"},
        {"/DeviceRGB setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 16 /Decode [0 1 0 1 0 1] "
         "/ImageMatrix [1 0 0 1 0 0] /DataSource <ffff80000000> >> image",
         "page 1 612 792\nimage 1 1 1 0 0 -1 0 1 color ff8000"},
        // Indexed: the default Decode maps the sample to the index itself.
        {"[/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace << /ImageType 1 /Width 2 /Height 1 "
         "/BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] /DataSource <0001> >> image",
         "page 1 612 792\n" + kUnit + "ff000000ff00"},
        {"[/Separation /Spot /DeviceCMYK { 0 0 0 4 -1 roll }] setcolorspace << /ImageType 1 /Width 2 /Height 1 "
         "/BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] /DataSource <00ff> >> image",
         "page 1 612 792\n" + kUnit + "ffffff201f1e"},
        {"/DeviceCMYK setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 "
         "/Decode [0 1 0 1 0 1 0 1] /ImageMatrix [1 0 0 1 0 0] /DataSource <ff000000> >> image",
         "page 1 612 792\ncmyk 1 1 1 0 0 -1 0 1 ff000000 009fe3"},
        // colorimage: an empty source still draws (all samples 0), image then draws nothing;
        // two components are gray.
        {"2 1 8 [2 0 0 1 0 0] { () } false 4 colorimage 2 1 8 [2 0 0 1 0 0] { () } image",
         "page 1 612 792\ncmyk 2 1 1 0 0 -1 0 1 0000000000000000 ffffffffffff"},
        {"2 1 8 [2 0 0 1 0 0] <00ff80> false 2 colorimage", "page 1 612 792\n" + kUnit + "000000ffffff"},
        // A singular image matrix places the image as [W 0 0 H 0 0] would.
        {"2 2 8 [0 0 0 0 0 0] <00ff80ff> image",
         "page 1 612 792\nimage 2 2 1 0 0 -1 0 1 color 000000ffffff/808080ffffff"},
        // More components than any space has: nothing is read or drawn, whatever n claims.
        {"1 1 8 [1 0 0 1 0 0] (abc) true 1000000000 colorimage 1 1 8 [1 0 0 1 0 0] (abc) false 33 colorimage", ""},
        // Multiple sources of 4 bits, each plane row padded to a byte, in both forms.
        {"2 1 4 [2 0 0 1 0 0] <1f> <20> <3f> true 3 colorimage", "page 1 612 792\n" + kUnit + "112233ff00ff"},
        {"/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 4 /MultipleDataSources true "
         "/ImageMatrix [2 0 0 1 0 0] /DataSource [<1f> {<20>} <3f>] >> image",
         "page 1 612 792\n" + kUnit + "112233ff00ff"},
        // With a Pattern space the dictionary form draws nothing.
        {"/Pattern setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
         "/DataSource <00> >> image",
         ""},
    });
}

// Rows come from the data source as they are drawn: pieces that do not match the rows, a
// procedure that reads the program text, the program text itself (the program then goes on
// behind the samples), a procedure that ends early (zeros follow) or gives more than needed.
TEST(PsImages, SamplesReadAsTheRowsAreDrawn)
{
    checkDrawCases({
        {"3 2 8 [3 0 0 2 0 0] { (AB) } image 1 pop",
         "page 1 612 792\nimage 3 2 1 0 0 -1 0 1 color 414141424242414141/424242414141424242"},
        {"/s 4 string def 2 2 8 [2 0 0 2 0 0] { currentfile s readstring pop } false 3 colorimage\n"
         "ABCDEFGHIJKL 0 0 1 1 rectfill",
         "page 1 612 792\nimage 2 2 1 0 0 -1 0 1 color 414243444546/4748494a4b4c\n"
         "fill gray 0 nonzero 0 0 1 1 clip none"},
        {"/DeviceGray setcolorspace << /ImageType 1 /Width 3 /Height 2 /BitsPerComponent 8 /ImageMatrix [3 0 0 2 0 0] "
         "/DataSource currentfile >> image\nABCDE 0 0 1 1 rectfill",
         "page 1 612 792\nimage 3 2 1 0 0 -1 0 1 color 414141424242434343/444444454545202020\n"
         "fill gray 0 nonzero 0 0 1 1 clip none"},
        {"/n 0 def 3 3 8 [3 0 0 3 0 0] { /n n 1 add def n 1 le { (ABCDE) } { () } ifelse } image",
         "page 1 612 792\nimage 3 3 1 0 0 -1 0 1 color 414141424242434343/444444454545000000/000000000000000000"},
        {"/n 0 def 3 3 8 [3 0 0 3 0 0] { /n n 1 add def n 3 le { (ABCD) } { () } ifelse } image n 3 eq { 0 0 1 1 rectfill } if",
         "page 1 612 792\nimage 3 3 1 0 0 -1 0 1 color 414141424242434343/444444414141424242/434343444444414141\n"
         "fill gray 0 nonzero 0 0 1 1 clip none"},
    });
}

TEST(PsImages, GnuLogoCutOut)
{
    // The prologue of groff's gnu.eps: readstring redefined to read its own run-length code
    // from readhexstring, one procedure a colour plane.
    QByteArray prologue = R"(/rlestr1 1 string def
/readrlestring {
  /rlestr exch def
  currentfile rlestr1 readhexstring pop
  0 get
  dup 127 le {
    currentfile rlestr 0
    4 3 roll
    1 add  getinterval
    readhexstring pop
    length
  } {
    257 exch sub dup
    currentfile rlestr1 readhexstring pop
    0 get
    exch 0 exch 1 exch 1 sub {
      rlestr exch 2 index put
    } for
    pop
  } ifelse
} bind def
/readstring {
  dup length 0 {
    3 copy exch
    1 index sub
    getinterval
    readrlestring
    add
    2 copy le { exit } if
  } loop
  pop pop
} bind def
/rpicstr 2 string def
/gpicstr 2 string def
/bpicstr 2 string def
)";
    checkDrawCases({{prologue
                         + "3 2 4 [ 3 0 0 -2 0 2 ]\n{ rpicstr readstring }\n{ gpicstr readstring }\n"
                           "{ bpicstr readstring }\ntrue 3\ncolorimage\n011230ff00010f0f\n014560ff00010f0f\n",
                     "page 1 612 792\nimage 3 2 1 0 0 1 0 0 color 1100002200ff330000/4400005500ff660000"}});
}

TEST(PsImages, JpegDataFromDctChains)
{
    const QByteArray grayPixels = "808080808080808080808080";
    checkDrawCases({
        {jpegImage("DeviceGray", 1, 4, nullptr, "gray.jpg"),
         "page 1 612 792\njpeg 159" + kRow + ' ' + (QList<QByteArray>(4, grayPixels).join('/'))},
        {jpegImage("DeviceRGB", 3, 4, nullptr, "rgb.jpg"),
         "page 1 612 792\njpeg 287" + kRow + ' '
             + QList<QByteArray>(4, QByteArray(4, '*').replace("*", "fe0000")).join('/')},
        // Data not consumed to its end, or zero-filled, go out decoded (the image matrix places the
        // JPEG's 4 rows on 3 or 5 image rows).
        {jpegImage("DeviceRGB", 3, 3, nullptr, "rgb.jpg"),
         "page 1 612 792\nimage 4 3 1 0 0 0.75 0 0.25 color "
             + QList<QByteArray>(3, QByteArray(4, '*').replace("*", "fe0000")).join('/')},
        {jpegImage("DeviceGray", 1, 5, nullptr, "gray.jpg"), "page 1 612 792\nimage 4 5 1 0 0 1.25 0 -0.25 color "
                                                                 + QList<QByteArray>(4, grayPixels).join('/')
                                                                 + "/000000000000000000000000"},
        {jpegImage("DeviceGray", 1, 4, "1 0", "gray.jpg"),
         "page 1 612 792\nimage 4 4 1 0 0 1 0 0 color " + QList<QByteArray>(4, "7f7f7f7f7f7f7f7f7f7f7f7f").join('/')},
    });

    // cairo's pattern: a DCT chain made over a chain on the program text, which is flushed
    // after the image; the text after the data runs.
    const QByteArray cairo = psDraw(
        "/f currentfile /ASCIIHexDecode filter def /DeviceGray setcolorspace << /ImageType 1 "
        "/Width 4 /Height 4 /BitsPerComponent 8 /ImageMatrix [4 0 0 -4 0 4] /Decode [0 1] "
        "/DataSource f /DCTDecode filter >> image\n"
        + fixtureHex("gray.jpg") + ">\nf status { f flushfile } if 5\n");
    EXPECT_TRUE(cairo.startsWith("page 1 612 792\njpeg 159" + kRow)) << cairo.constData();
    EXPECT_TRUE(cairo.endsWith("stack\n5\n")) << cairo.constData();

    // Four-channel JPEG data is taken as stored (the Adobe transform-0 file stores the cyan
    // square inverted); only Decode inverts it, and an Adobe JPEG with the inverting Decode
    // is handed on unchanged when it is consumed exactly.
    const QByteArray cyanStored = QList<QByteArray>(4, QByteArray(4, '*').replace("*", "00ffffff")).join('/');
    const QByteArray cyanInk = QList<QByteArray>(4, QByteArray(4, '*').replace("*", "ff000000")).join('/');
    const QByteArray storedOut = psDraw(jpegImage("DeviceCMYK", 4, 4, nullptr, "cmyk-adobe0.jpg"));
    EXPECT_TRUE(storedOut.startsWith("page 1 612 792\ncmyk" + kRow + ' ' + cyanStored + ' ')) << storedOut.constData();
    const QByteArray exact = psDraw(jpegImage("DeviceCMYK", 4, 4, "1 0 1 0 1 0 1 0", "cmyk-adobe0.jpg"));
    EXPECT_TRUE(exact.startsWith("page 1 612 792\njpeg 356" + kRow + ' ')) << exact.constData();
    const QByteArray decoded = psDraw(jpegImage("DeviceCMYK", 4, 5, "1 0 1 0 1 0 1 0", "cmyk-adobe0.jpg"));
    EXPECT_TRUE(
        decoded.startsWith("page 1 612 792\ncmyk 4 5 1 0 0 1.25 0 -0.25 " + cyanInk + "/" + QByteArray(32, 'f')))
        << decoded.constData();
    // colorimage with the default Decode: the samples as stored.
    const QByteArray viaColorImage = psDraw("4 4 8 [4 0 0 -4 0 4] currentfile /ASCIIHexDecode filter /DCTDecode filter "
                                            "false 4 colorimage\n"
                                            + fixtureHex("cmyk-adobe0.jpg") + ">\n");
    EXPECT_TRUE(viaColorImage.startsWith("page 1 612 792\ncmyk" + kRow + ' ' + cyanStored + ' '))
        << viaColorImage.constData();
    // The YCCK file (transform 2) likewise comes out as stored.
    const QByteArray ycck = psDraw(jpegImage("DeviceCMYK", 4, 4, nullptr, "ycck.jpg"));
    EXPECT_TRUE(ycck.startsWith("page 1 612 792\ncmyk" + kRow + ' '
                                + QList<QByteArray>(4, QByteArray(4, '*').replace("*", "01ffffff")).join('/')))
        << ycck.constData();
}

} // namespace
