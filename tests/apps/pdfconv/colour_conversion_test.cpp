// Colour conversion to a CMYK output profile, in process: content streams rewritten byte for
// byte, inline images, number formatting, bit writing, RGB pixels, and converted values
// against LittleCMS.
#include "apps/pdfconv/colour_conversion.h"

#include "apps/pdfconv/colour_convert_internal.h"
#include "apps/pdfconv/pdf_conversion.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/stream_filters.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdi_farbziel.h"
#include "tests/engine/cos/test_support.h"
#include "tests/engine/devices/icc_oracle.h"

#include "tests/apps/pdfconv/file_helpers.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace teskpdf;
using teskpdf::testing::TestPdf;

using pdfconvtest::fileBytes;

namespace {

// Besides being the target of every conversion here, this file is handed to transicc as the output
// profile, so both sides of the LittleCMS comparison end in the same CMYK space. Tests that use it
// assert that it loaded before they go on.
const QString kCmykProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
const QString kOwnRgbProfile = QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");

// A document whose page resources name colour spaces CS0 (ICC RGB whose profile is sRGB, so
// treated as sRGB), CS1 [/Pattern /DeviceRGB], CS2 (Lab with a narrowed range) and CS3 (ICC RGB
// with a profile of its own), and a conversion context on it writing to memory.
struct Conversion {
    // The order of the steps matters: the document, the profile and the memory output must exist
    // before the context is filled, since the context takes bare pointers to them.
    Conversion()
    {
        TestPdf pdf;
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>");
        pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>");
        pdf.objects.insert(5, "<< /ColorSpace << /CS0 [/ICCBased 6 0 R] /CS1 [/Pattern /DeviceRGB] "
                              "/CS2 [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-50 50 -60 60] >>] "
                              "/CS3 [/ICCBased 7 0 R] >> >>");
        pdf.objects.insert(6, TestPdf::streamBody(fileBytes(QStringLiteral("/usr/share/color/icc/sRGB.icc")), "/N 3"));
        pdf.objects.insert(7, TestPdf::streamBody(fileBytes(kOwnRgbProfile), "/N 3"));
        document = PdiDocument::open(pdf.build(), QStringLiteral("t.pdf"), QString(), false);
        target.profile = cmykOutputProfileFile(kCmykProfile);
        output.openMemory();
        // The context stores addresses of this object's own members and the profile pointer as it
        // is at this moment. Loading another profile later would leave the old pointer in k, and
        // moving a Conversion would leave k pointing into the object moved from, so tests keep it
        // as a local and pass it by reference.
        k = Kontext{document.get(), &map, &output, &target, target.profile.get()};
    }

    // Object 5 is the page's resource dictionary, where names such as /CS0 are looked up. The
    // counters in target keep growing from one call to the next.
    QByteArray rewrite(const QByteArray &content) { return rewriteContentStream(k, CosObj::makeRef(5), content); }

    // The operands a converted colour gets, from the profile.
    QByteArray cmykText(int kind, double a, double b, double c)
    {
        // The range repeats the /Range of CS2 and has to change together with it. The three values
        // are in the units of content operands: 0 to 1 for RGB, while Lab takes L up to 100 with a
        // and b as they stand. The caller passes Lab values already limited, for example 50 50 -60
        // for the operands 50 100 -100.
        Raum raum;
        raum.kind = kind;
        raum.components = 3;
        raum.labRange[0] = -50;
        raum.labRange[1] = 50;
        raum.labRange[2] = -60;
        raum.labRange[3] = 60;
        // Only three components are in use; the fourth entry fills up the array of four.
        const double values[4] = {a, b, c, 0};
        double cmyk[4];
        raum.toTarget(*target.profile, values, cmyk);
        return formatCmykValues(cmyk);
    }

    std::unique_ptr<PdiDocument> document;
    PdiFarbziel target;
    PdiObjectMap map;
    PdfOutput output;
    Kontext k;
};

// Words that do not parse as numbers are skipped, so operators and names may stay in the text:
// "/DeviceCMYK cs 0 1 1 0 sc" gives 0, 1, 1, 0. An operand set left as RGB gives three numbers,
// which a check for four then catches.
QList<double> numbersOf(const QByteArray &text)
{
    QList<double> numbers;
    for (const QByteArray &word : text.simplified().split(' ')) {
        bool ok = false;
        const double v = word.toDouble(&ok);
        if (ok)
            numbers << v;
    }
    return numbers;
}

} // namespace

TEST(ColourConversion, ContentStreamsByteForByte)
{
    Conversion c;
    ASSERT_TRUE(c.target.profile);
    // Colour operators that must not be taken for operators: one in a comment, which the carriage
    // return ends, one in a string and one inside an array. The genuine operators that follow
    // already set gray or CMYK.
    const QByteArray untouched = "0 0 m 10 10 l S\n% 1 0 0 rg in a comment\r(1 0 0 rg) Tj\n"
                                 "[(a) 1 0 0 rg (b)] TJ /P <</MCID 0>> BDC EMC 0.5 g 0 0 0 1 K";
    // The expected operands come from the profile through the same formatting, so the rows below
    // test how the stream is rewritten and not whether the colour is right. That is compared with
    // LittleCMS in ValuesAgreeWithLittleCms.
    const QByteArray blue = c.cmykText(Raum::Rgb, 0, 0, 1);
    const QByteArray red = c.cmykText(Raum::Rgb, 1, 0, 0);
    QByteArray longRun;
    // A thousand one-digit operands, each with its space, go in front of a real colour. They must
    // come out unchanged, with just the last three operands before rg replaced.
    for (int i = 0; i < 1000; ++i)
        longRun += QByteArray::number(i % 7) + ' ';
    const QByteArray deepQ = QByteArray("q ").repeated(5000);
    // In the rows, #30 is the hex escape for the character 0, so /CS#30 names CS0. Where a space
    // is selected inside q and then dropped by Q, the cs operand is still rewritten, but the later
    // sc is left alone because the selection no longer holds.
    struct Row {
        const char *name;
        QByteArray in;
        QByteArray out;
        // The expected rise of target.colourValues. It counts converted colour operands, not
        // changed cs operands: "q /CS0 cs Q 1 0 0 sc" has its space rewritten and still expects 0.
        int colourValues;
    } rows[] = {
        {"untouched stream comes back identical", untouched, untouched, 0},
        {"rg becomes k", "q 0 0 1 rg 0 0 5 5 re f Q", "q " + blue + " k 0 0 5 5 re f Q", 1},
        {"RG without any space selected", "1 0 0 RG\n", red + " K\n", 1},
        {"rg with two operands stays", "0 1 rg", "0 1 rg", 0},
        {"nan is no number", "0 0 nan rg 1 inf 0 RG", "0 0 nan rg 1 inf 0 RG", 0},
        {"ICC RGB space by name, then sc", "/CS0 cs 1 0 0 sc", "/DeviceCMYK cs " + red + " sc", 1},
        {"escaped name", "/CS#30 CS 1 0 0 SC", "/DeviceCMYK CS " + red + " SC", 1},
        {"pattern with RGB base keeps cs and pattern name", "/CS1 cs 0.2 0.4 0.6 /P#20x scn",
         "/CS1 cs " + c.cmykText(Raum::Rgb, 0.2, 0.4, 0.6) + " /P#20x scn", 1},
        {"space forgotten after Q", "q /CS0 cs Q 1 0 0 sc", "q /DeviceCMYK cs Q 1 0 0 sc", 0},
        {"Lab limited to its range", "/CS2 cs 50 100 -100 scn",
         "/DeviceCMYK cs " + c.cmykText(Raum::Lab, 50, 50, -60) + " scn", 1},
        {"gray and CMYK operators stay", "0.5 g 1 G 0 0 0 1 k 0 0 0 1 K 0.3 sc", "0.5 g 1 G 0 0 0 1 k 0 0 0 1 K 0.3 sc",
         0},
        {"unknown space name stays", "/Nope cs 1 0 0 sc", "/Nope cs 1 0 0 sc", 0},
        {"gray inline image stays", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q",
         "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q", 0},
        {"inline image without EI stays", "BI /W 2 /H 1 /CS /RGB /BPC 8 ID abcdef 1 0 0 rg",
         "BI /W 2 /H 1 /CS /RGB /BPC 8 ID abcdef 1 0 0 rg", 0},
        {"unterminated array swallows the rest", "[ 1 0 0 rg", "[ 1 0 0 rg", 0},
        {"a long run of operands: the last three are the colour", longRun + "0 0 1 rg", longRun + blue + " k", 1},
        {"q nesting beyond the saved levels", deepQ + "/CS0 cs Q 1 0 0 sc " + QByteArray("Q ").repeated(5000),
         deepQ + "/DeviceCMYK cs Q 1 0 0 sc " + QByteArray("Q ").repeated(5000), 0},
    };
    for (const Row &row : rows) {
        // One Conversion serves all rows, so the counter is compared by its difference across a
        // single rewrite.
        const int before = c.target.colourValues;
        EXPECT_EQ(c.rewrite(row.in).toStdString(), row.out.toStdString()) << row.name;
        EXPECT_EQ(c.target.colourValues - before, row.colourValues) << row.name;
    }
}

TEST(ColourConversion, InlineImages)
{
    Conversion c;
    ASSERT_TRUE(c.target.profile);
    // The CMYK bytes an inline replacement carries, decoded back.
    const auto samplesOf = [](const QByteArray &replaced) {
        const qsizetype id = replaced.indexOf(" ID ");
        const qsizetype end = replaced.indexOf(">\nEI");
        // These are EXPECT and not ASSERT because the lambda returns a value, and a fatal
        // assertion can only return from a void function.
        EXPECT_GT(id, 0);
        EXPECT_GT(end, id);
        // The four characters of " ID " are skipped and the text up to the closing > is taken. Hex
        // is undone before inflating, the order in which /F [/AHx /Fl] lists the filters.
        return inflateBytes(QByteArray::fromHex(replaced.mid(id + 4, end - id - 4)));
    };
    const auto converted = [&c](int r, int g, int b) {
        uint8_t cmyk[4];
        c.target.profile->rgbToCmyk(uint8_t(r), uint8_t(g), uint8_t(b), cmyk);
        return QByteArray(reinterpret_cast<const char *>(cmyk), 4);
    };

    // A 2 x 1 RGB image is replaced from BI to EI inclusive by the fixed text and its data.
    const QByteArray rgb = QByteArrayLiteral(
        "q BI /W 2 /H 1 /CS /RGB /BPC 8 /I true ID \xff\x00\x00\x00\x00\xff\nEI Q");
    const QByteArray out = c.rewrite(rgb);
    EXPECT_TRUE(out.startsWith("q BI /W 2 /H 1 /CS /CMYK /BPC 8 /F [/AHx /Fl] /I true ID ")) << out.toStdString();
    EXPECT_TRUE(out.endsWith(">\nEI Q")) << out.toStdString();
    // Two pixels give eight bytes, red's four CMYK bytes followed by blue's.
    EXPECT_EQ(samplesOf(out), converted(255, 0, 0) + converted(0, 0, 255));
    // Has to stand before the further rewrites below, which convert more images on the same
    // target.
    EXPECT_EQ(c.target.images, 1);

    // Decode inverts: white decoded as black.
    const QByteArray inverted = c.rewrite("BI /W 1 /H 1 /CS /RGB /BPC 8 /D [1 0 1 0 1 0] ID \xff\xff\xff EI");
    // QByteArrayLiteral keeps the zero samples; an array built from a plain character pointer
    // would end at the first zero byte.
    const QByteArray black = c.rewrite(QByteArrayLiteral("BI /W 1 /H 1 /CS /RGB /BPC 8 ID \x00\x00\x00 EI"));
    EXPECT_EQ(samplesOf(inverted), samplesOf(black));
    // Guards the comparison above, which would also hold if black and white came out the same.
    EXPECT_NE(samplesOf(inverted), samplesOf(c.rewrite("BI /W 1 /H 1 /CS /RGB /BPC 8 ID \xff\xff\xff EI")));

    // Indexed with an RGB base: the space is rebuilt, the data (trailing zero samples and
    // white-space-like bytes included) stay.
    const QByteArray data("\x01\x00\x20\x00", 4);
    // The palette has two entries, red and blue, and only it needs converting, since the samples
    // are indices into it. The data holds 0x20, a space, and ends in a zero byte, which PDF also
    // counts as white space, so trimming around the data would lose samples.
    const QByteArray indexed = c.rewrite("BI /W 4 /H 1 /CS [/I /RGB 1 <FF00000000FF>] /BPC 8 ID " + data + " EI");
    // The rebuilt dictionary has its keys in alphabetical order, BPC, CS, H, W, whatever their
    // order in the source.
    EXPECT_TRUE(indexed.startsWith("BI /BPC 8 /CS [/Indexed /DeviceCMYK 1 <")) << indexed.toStdString();
    EXPECT_TRUE(indexed.endsWith("] /H 1 /W 4 ID " + data + "\nEI")) << indexed.toStdString();

    // Too large, image masks and gray images stay.
    for (const QByteArray &same :
         {QByteArray("BI /W 4097 /H 4097 /CS /RGB /BPC 8 ID abc EI"),
          QByteArray("BI /W 1 /H 1 /IM true /BPC 1 ID a EI"), QByteArray("BI /W 1 /H 1 /CS /DeviceGray /BPC 8 ID a EI"),
          QByteArray("BI /W 1 /H 1 /CS /Indexed /BPC 8 ID a EI"),
          QByteArray("BI /W 1 /H 1 /CS [/I /RGB] /BPC 8 ID a EI")})
        EXPECT_EQ(c.rewrite(same), same);
}

TEST(ColourConversion, NumbersBitsAndPixels)
{
    // Values are limited to 0..1 and rounded to four decimals without trailing zeros: 1.2 becomes
    // 1, 0.00004 becomes 0, 0.333333 becomes 0.3333 and -0.1 becomes 0.
    const double values[4] = {1.2, 0.00004, 0.333333, -0.1};
    EXPECT_EQ(formatCmykValues(values), QByteArray("1 0 0.3333 0"));
    // 0.99996 rounds up to a plain 1, 0.00005 rounds up to 0.0001, and NaN is written as 0 so that
    // the stream stays readable.
    const double more[4] = {0.5, 0.99996, 0.00005, std::nan("")};
    EXPECT_EQ(formatCmykValues(more), QByteArray("0.5 1 0.0001 0"));

    // Bits go in highest first and the last byte is filled with zeros. 5 in three bits is 101,
    // hence A0; a further 1 makes 1011, hence B0. A 1 followed by the 16 bits of ABCD shifts
    // everything by one bit and gives D5 E6 80. The count leaves out the filling: 17, not 24.
    struct BitsRow {
        QList<std::pair<uint64_t, int>> puts;
        QByteArray bytes;
        uint64_t count;
    } bitRows[] = {
        {{{5, 3}}, QByteArray("\xA0", 1), 3},
        {{{5, 3}, {0, 0}, {1, 1}}, QByteArray("\xB0", 1), 4},
        {{{1, 1}, {0xABCD, 16}}, QByteArray("\xD5\xE6\x80", 3), 17},
        {{{0xFFFFFFFFu, 32}}, QByteArray("\xFF\xFF\xFF\xFF", 4), 32},
    };
    for (const BitsRow &row : bitRows) {
        BitWriter writer;
        for (const auto &[value, n] : row.puts)
            writer.putBits(value, n);
        EXPECT_EQ(writer.bytes().toHex(), row.bytes.toHex());
        EXPECT_EQ(writer.bitCount(), row.count);
    }

    const std::shared_ptr<PsIccProfile> profile = cmykOutputProfileFile(kCmykProfile);
    ASSERT_TRUE(profile);
    // Seven bytes are two whole pixels and one left over. The odd byte is dropped, leaving 2 x 4 =
    // 8 bytes of CMYK.
    const QByteArray pixels = convertRgbPixels(*profile, QByteArrayLiteral("\xff\x00\x00\x00\x00\xff\x7f"));
    ASSERT_EQ(pixels.size(), 8);
    uint8_t red[4];
    profile->rgbToCmyk(255, 0, 0, red);
    EXPECT_EQ(pixels.left(4), QByteArray(reinterpret_cast<const char *>(red), 4));
    // Less than one pixel gives an empty result.
    EXPECT_TRUE(convertRgbPixels(*profile, QByteArray("\x01\x02", 2)).isEmpty());
}

// Converted colour operands agree with LittleCMS's conversion (relative colorimetric with
// black-point compensation) from sRGB, Lab and the space's own profile within 3/255.
TEST(ColourConversion, ValuesAgreeWithLittleCms)
{
    Conversion c;
    ASSERT_TRUE(c.target.profile);
    struct Source {
        const char *space;                    // the content's cs operand, or empty for rg
        QString transiccFrom;                 // transicc's input
        // With 255, transicc's 201 becomes the operand 0.788235.
        double scale;                         // content value = transicc value / scale
        QList<std::array<double, 3>> colours; // in transicc's units
    } sources[] = {
        {"",
         QStringLiteral("*sRGB"),
         255,
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {255, 255, 255}, {0, 0, 0}, {201, 77, 8}}},
        {"/CS3 cs", kOwnRgbProfile, 255, {{255, 0, 0}, {40, 160, 90}, {128, 128, 128}}},
    };
    for (const Source &source : sources) {
        QList<QByteArray> lines;
        QList<QList<double>> ours;
        for (const auto &colour : source.colours) {
            QByteArray operands;
            for (double v : colour)
                operands += QByteArray::number(v / source.scale, 'f', 6) + ' ';
            lines.append(QByteArray::number(colour[0]) + ' ' + QByteArray::number(colour[1]) + ' '
                         + QByteArray::number(colour[2]));
            const QByteArray content = *source.space ? QByteArray(source.space) + ' ' + operands + "sc"
                                                     : operands + "rg";
            ours.append(numbersOf(c.rewrite(content)));
        }
        // All colours of a source go to transicc in one call, so results are matched to ours by
        // position.
        const QList<QList<double>> expected = icctest::transicc(source.transiccFrom, kCmykProfile, lines, true, 4);
        ASSERT_EQ(expected.size(), ours.size());
        for (qsizetype i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i].size(), 4) << lines[i].toStdString();
            // Our operands run from 0 to 1 and transicc's CMYK from 0 to 100 per cent; the factors
            // 255 and 2.55 bring both to 0..255, where the tolerance is 3. Our values are already
            // limited, so transicc's are clamped too.
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(ours[i][ch] * 255.0, std::clamp(expected[i][ch], 0.0, 100.0) * 2.55, 3.0)
                    << source.transiccFrom.toStdString() << " " << lines[i].toStdString() << " channel " << ch;
        }
    }
    // Lab values straight through transicc's Lab input.
    QList<QList<double>> labOurs;
    // Lab operands have the same units on both sides and need no scaling. The a and b values lie
    // inside the range of CS2, so limiting does not alter them.
    const QList<QByteArray> labLines{"50 20 -30", "90 -10 10", "20 0 0"};
    for (const QByteArray &line : labLines)
        labOurs.append(numbersOf(c.rewrite("/CS2 cs " + line + " sc")));
    const QList<QList<double>> labExpected = icctest::transicc(QStringLiteral("*Lab"), kCmykProfile, labLines, true, 4);
    ASSERT_EQ(labExpected.size(), labOurs.size());
    for (qsizetype i = 0; i < labOurs.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(labOurs[i][ch] * 255.0, std::clamp(labExpected[i][ch], 0.0, 100.0) * 2.55, 3.0)
                << labLines[i].toStdString() << " channel " << ch;
}

// Mesh records: flags and coordinates copied bit for bit, colours as four 16-bit CMYK values,
// records that do not fit dropped.
TEST(ColourConversion, MeshData)
{
    Conversion c;
    ASSERT_TRUE(c.target.profile);
    Raum rgb;
    rgb.kind = Raum::Rgb;
    rgb.components = 3;
    // The kind stays RGB, so the colour comes from the first three components while each record is
    // five components long. With a flag byte and four coordinate bytes that makes 10 bytes, and 20
    // bytes of data hold two vertices of 13 output bytes each.
    Raum fiveComponents = rgb;
    fiveComponents.components = 5;
    // A flag byte, 16 bytes for eight points and 6 bytes for two RGB colours, 23 in all. With flag
    // 0 the same length is too short, because 1 + 24 + 12 = 37 bytes would be needed, and nothing
    // is written.
    const QByteArray patch = QByteArrayLiteral("\x01") + QByteArray(16, '\x42') + QByteArray(6, '\xff');
    struct Row {
        const char *name;
        const Raum &raum;
        int type, bitsPerCoordinate, bitsPerComponent, bitsPerFlag;
        QByteArray data;
        // Each colour becomes 8 bytes. The type 5 row has records of 2 + 3 bytes, so its 13 bytes
        // hold two vertices, 2 x (2 + 8) = 20, and three bytes that are dropped. The 4-bit row
        // uses 28 bits a vertex, padded to four bytes, and gives 1 + 1 + 8 = 10 bytes each.
        qsizetype size;
        QByteArray copiedPrefix; // flag and coordinates of the first record
    } rows[] = {
        {"type 4: 8 bytes a vertex become 13", rgb, 4, 16, 8, 8, QByteArrayLiteral("\x00\x12\x34\x56\x78\xff\x00\x00"),
         13, QByteArrayLiteral("\x00\x12\x34\x56\x78")},
        {"type 5: a cut-off last vertex is dropped", rgb, 5, 8, 8, 0,
         QByteArrayLiteral("\x10\x20\xff\x00\x00\x30\x40\x00\x00\xff\x50\x60\x00"), 20, QByteArrayLiteral("\x10\x20")},
        {"type 6 flag 1: 8 points and 2 colours", rgb, 6, 8, 8, 8, patch, 1 + 16 + 16,
         QByteArrayLiteral("\x01") + QByteArray(16, '\x42')},
        {"type 6 flag 0 needs 12 points and 4 colours", rgb, 6, 8, 8, 8, QByteArrayLiteral("\x00") + patch.mid(1), 0,
         QByteArray()},
        {"type 7 flag 1: 12 points", rgb, 7, 8, 8, 8,
         QByteArrayLiteral("\x02") + QByteArray(24, '\x11') + QByteArray(6, '\0'), 1 + 24 + 16,
         QByteArrayLiteral("\x02") + QByteArray(24, '\x11')},
        {"a fifth component is read and skipped", fiveComponents, 4, 16, 8, 8,
         QByteArrayLiteral("\x00\x12\x34\x56\x78\xff\x00\x00\x00\x00\x00\x01\x02\x03\x04\xff\x00\x00\x00\x00"), 26,
         QByteArrayLiteral("\x00\x12\x34\x56\x78")},
        {"4-bit coordinates and components, records byte-aligned", rgb, 4, 4, 4, 8,
         QByteArrayLiteral("\x00\x12\xf0\x0f\x34\xf0\x0f\x00"), 2 * 10, QByteArrayLiteral("\x00\x12")},
    };
    // Decode holds the coordinate ranges only: colours decode over 0..1.
    QList<QByteArray> outputs;
    for (const Row &row : rows) {
        const QByteArray out = convertMeshData(c.k, row.raum, row.type, row.data, row.bitsPerCoordinate,
                                               row.bitsPerComponent, row.bitsPerFlag, {0, 1, 0, 1});
        EXPECT_EQ(out.size(), row.size) << row.name;
        EXPECT_EQ(out.left(row.copiedPrefix.size()).toHex(), row.copiedPrefix.toHex()) << row.name;
        // Kept for the comparison after the loop, which relies on the 8-bit red row being first
        // and the 4-bit one last. It skips 5 and 2 bytes of flag and coordinates to reach the
        // colour.
        outputs << out;
    }
    // Full red of 8-bit and of 4-bit components is the same colour.
    EXPECT_EQ(outputs.first().mid(5, 8).toHex(), outputs.last().mid(2, 8).toHex());
}
