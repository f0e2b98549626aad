// JBIG2 and CCITT fax images of page content: streams of the tests' JBIG2 writer (with and
// without JBIG2Globals) and Ghostscript's fax data of a real page (K 0, K > 0, K < 0, BlackIs1
// both ways, Columns absent, a Flate filter before the codec, byte-aligned TIFF strips), each
// wrapped as the image XObject of a page of its own size. decode-image gives the decoders' bits
// inverted as 8.109 says (BlackIs1 true not inverted), and the page matches pdftoppm's and
// Ghostscript's.
#include "conv_run.h"
#include "page_image_compare.h"

#include "bilevel_pages.h"
#include "engine/codecs/decode_ccitt.h"
#include "engine/codecs/decode_jbig2.h"
#include "jbig2_writer.h"
#include "tests/engine/cos/test_support.h"

#include <QFile>
#include <QImage>

#include <iterator>

#include <gtest/gtest.h>

using teskpdf::testing::runTool;

namespace {

// An image XObject on a page of its size; `extra` are further objects (numbers 11 and up).
QByteArray imagePage(int width, int height, const QByteArray &entries, const QByteArray &data,
                     const QMap<int, QByteArray> &extra = {})
{
    const QByteArray w = QByteArray::number(width), h = QByteArray::number(height);
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q";
    teskpdf::testing::TestPdf pdf;
    pdf.objects = extra;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h
                              + "] /Resources << /XObject << /Im 10 0 R >> >> /Contents 4 0 R >>");
    pdf.objects.insert(4,
                       "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    pdf.objects.insert(10, "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h + " " + entries
                               + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
                               + "\nendstream");
    return pdf.build();
}

QByteArray stream(const QByteArray &data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// zlib data of the bytes (what FlateDecode reads): qCompress's without its length prefix.
QByteArray deflate(const QByteArray &bytes)
{
    return qCompress(bytes, 9).mid(4);
}

struct BilevelCase {
    std::string name;
    bilevel::Page bits;          // the source: 1 = black
    QByteArray decoded;          // the decoder's own rows for the stream's data
    bool blackIs1 = false;       // decoded bits used as they are; their 0 then shows black
    bool decodeInverted = false; // Decode [1 0]
    QByteArray pdf;
    bool popplerReads = true; // false where pdftoppm's decoding differs from jbig2dec's
};

class BilevelImages : public ::testing::Test {
protected:
    // Checks decode-image against the decoder's bits (and those against the source) and the
    // page against both peers.
    void check(const BilevelCase &c, const QString &dir)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bits.width, 0);
        EXPECT_TRUE(bilevel::samePixels(c.bits, c.decoded)) << "the decoder differs from the source";
        const QString pdf = dir + "/page.pdf";
        {
            QFile f(pdf);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.pdf);
        }
        const QString png = dir + "/decoded.png";
        QFile::remove(png);
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), {"decode-image", pdf, "10", png});
        EXPECT_EQ(run.out.trimmed(),
                  QStringLiteral("image %1 %2 argb pass none").arg(c.bits.width).arg(c.bits.height).toUtf8());
        const QImage image = QImage(png).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(c.bits.width, c.bits.height));
        // Sample 0 is black: the decoder's 1 bits unless BlackIs1 keeps them, then Decode.
        const bool blackWhereSet = !c.blackIs1 != c.decodeInverted;
        qint64 wrong = 0, black = 0;
        for (int y = 0; y < c.bits.height; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < c.bits.width; ++x) {
                const bool set = (uchar(c.decoded[qsizetype(y) * c.bits.stride() + x / 8]) >> (7 - x % 8)) & 1;
                const QRgb wanted = set == blackWhereSet ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                wrong += line[x] != wanted;
                black += line[x] == qRgb(0, 0, 0);
            }
        }
        EXPECT_EQ(wrong, 0);
        const double blackShare = double(black) / (double(c.bits.width) * c.bits.height);
        EXPECT_GT(std::min(blackShare, 1 - blackShare), 0.02) << "a page of real text";

        // Four device pixels an image pixel, where all three draw hard pixel edges (below that
        // we smooth as 8.110's device does, as pdftoppm does at two and not at one, where it
        // blurs by part of a pixel; Ghostscript never smooths).
        const QString ours = dir + "/ours.png";
        const QString poppler = dir + "/pp";
        const QString ghostscript = dir + "/gs.png";
        QFile::remove(ours);
        runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, "1", "288", ours});
        ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {"-r", "288", "-png", "-singlefile", pdf, poppler}).exitCode, 0);
        ASSERT_EQ(runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r288",
                                                 "-sOutputFile=" + ghostscript, pdf})
                      .exitCode,
                  0);
        // An image left out would differ by its ink alone (some 4 % of the page), so the share
        // is held to 0.3 %, a tenth of the 3 % that page renders are otherwise allowed.
        if (c.popplerReads) {
            EXPECT_LE(pageimages::differingShare(QImage(ours), QImage(poppler + ".png"), dir, "pp"), 0.003)
                << "against pdftoppm";
        }
        EXPECT_LE(pageimages::differingShare(QImage(ours), QImage(ghostscript), dir, "gs"), 0.003) << "against gs";
    }

    convrun::ScratchDir scratch{QStringLiteral("bilevel")};
};

// The top of page 1 of groff's webpage example, by Ghostscript's device (pbmraw or a fax
// device) at `dpi`, `width` x 500 pixels; empty when Ghostscript fails.
QString renderTop(const QString &ps, const QString &device, int dpi, int width, const QString &dir)
{
    const QStringList files = bilevel::renderPages(
        ps, dpi, device, dir, device + QString::number(width),
        {"-dFirstPage=1", "-dLastPage=1", "-dAdjustWidth=0", QStringLiteral("-g%1x500").arg(width)});
    return files.value(0);
}

} // namespace

TEST_F(BilevelImages, Jbig2StreamsWithAndWithoutGlobals)
{
    const QString dir = scratch.path();
    const QString ps = bilevel::groffExample(QStringLiteral("webpage"), dir);
    ASSERT_FALSE(ps.isEmpty());
    const auto pbm = bilevel::readPbm(renderTop(ps, "pbmraw", 100, 800, dir));
    ASSERT_TRUE(pbm);
    using namespace jbig2w;
    // A block of text in a page of 400 x 260, as the decoder tests write it.
    const Image block = fromPacked(pbm->rows, pbm->width, pbm->height).crop(80, 160, 320, 200);
    Image page(400, 260);
    for (int y = 0; y < block.height; ++y)
        for (int x = 0; x < block.width; ++x)
            page.set(40 + x, 30 + y, block.at(x, y));
    const bilevel::Page bits{400, 260, toPacked(page)};
    const Segment info = segment(0, 48, pageInfo(400, 260));

    std::vector<Image> symbols;
    std::vector<Instance> instances;
    cutGlyphs(block, symbols, instances);
    ASSERT_GT(symbols.size(), 20u);
    const QByteArray dictionary = symbolDictionaryData(symbols, DictOptions());
    const QByteArray text = textRegionData(320, 200, 40, 30, 0, symbols, instances, TextOptions());

    // pdftoppm draws the MMR region with streaks down some columns (Ghostscript's jbig2dec
    // reads it as we do; the decoder tests check the stream against jbig2dec).
    struct Stream {
        const char *name;
        QByteArray data, globals;
        bool popplerReads = true;
    } streams[] = {
        {"generic region, template 0, no globals",
         embedded({info, segment(1, 38, genericRegionData(block, 40, 30, 0, 0, nominalAt(0), false))}),
         {}},
        {"generic region, MMR, no globals",
         embedded({info, segment(1, 38, genericRegionMmrData(320, 200, 40, 30, 0, group4(block, dir)))}),
         {},
         false},
        {"symbol dictionary and text region in the stream",
         embedded({info, segment(1, 0, dictionary), segment(2, 6, text, {1})}),
         {}},
        {"symbol dictionary in JBIG2Globals, text region in the stream",
         embedded({segment(2, 48, pageInfo(400, 260)), segment(3, 6, text, {1})}),
         embedded({segment(1, 0, dictionary, {}, 0)})},
    };
    for (const Stream &s : streams) {
        BilevelCase c;
        c.name = s.name;
        c.bits = bits;
        c.popplerReads = s.popplerReads;
        QString error;
        c.decoded = teskpdf::decodeJbig2(s.data, s.globals, 400, 260, &error);
        const bool withGlobals = !s.globals.isEmpty();
        c.pdf = imagePage(400, 260,
                          "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"
                              + QByteArray(withGlobals ? " /DecodeParms << /JBIG2Globals 11 0 R >>" : ""),
                          s.data,
                          withGlobals ? QMap<int, QByteArray>{{11, stream(s.globals)}} : QMap<int, QByteArray>{});
        check(c, dir);
    }
}

// Each row of fax data is a case of its own, so that CTest runs them side by side.
class BilevelFaxImages : public BilevelImages, public ::testing::WithParamInterface<int> {};

const char *const kFaxRowNames[] = {
    "K0", "K4Mixed", "KMinus1", "BlackIs1", "BlackIs1Decode", "ColumnsAbsent", "FlateThenFax", "ByteAlignedTiffStrip"};

TEST_P(BilevelFaxImages, CcittFaxData)
{
    const QString dir = scratch.path();
    const QString ps = bilevel::groffExample(QStringLiteral("webpage"), dir);
    ASSERT_FALSE(ps.isEmpty());
    const auto page = bilevel::readPbm(renderTop(ps, "pbmraw", 100, 800, dir));
    const auto wide = bilevel::readPbm(renderTop(ps, "pbmraw", 200, 1728, dir));
    ASSERT_TRUE(page && wide);
    const QByteArray g3 = readFile(renderTop(ps, "faxg3", 100, 800, dir));
    const QByteArray g32d = readFile(renderTop(ps, "faxg32d", 100, 800, dir));
    const QByteArray g4 = readFile(renderTop(ps, "faxg4", 100, 800, dir));
    const QByteArray g4wide = readFile(renderTop(ps, "faxg4", 200, 1728, dir));
    ASSERT_FALSE(g3.isEmpty() || g32d.isEmpty() || g4.isEmpty() || g4wide.isEmpty());
    // Ghostscript's Group 3 TIFF: end-of-line codes after fill bits, so every row begins on a byte.
    const QString tiff = dir + "/g3.tif";
    ASSERT_TRUE(bilevel::renderToFile(ps, 100, "tiffg3", tiff,
                                      {"-dFirstPage=1", "-dLastPage=1", "-dAdjustWidth=0", "-g800x500"}));
    const std::vector<bilevel::TiffStrip> strips = bilevel::readTiffStrips(tiff);
    ASSERT_EQ(strips.size(), 1u);
    ASSERT_TRUE(strips[0].t4Options & 4) << "fill bits";
    ASSERT_FALSE(strips[0].t4Options & 1) << "one-dimensional";

    const struct Row {
        const char *name;
        const bilevel::Page &bits;
        QByteArray coded; // the fax data
        int k;
        bool align;
        QByteArray entries;
        bool blackIs1, decodeInverted;
        bool flate = false; // the stream holds the fax data Flate-coded
    } rows[] = {
        {"K 0, BlackIs1 absent", *page, g3, 0, false,
         "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 800 /Rows 500 >>", false, false},
        {"K 4 (mixed), BlackIs1 false", *page, g32d, 1, false,
         "/Filter /CCITTFaxDecode /DecodeParms << /K 4 /Columns 800 /BlackIs1 false >>", false, false},
        {"K -1, BlackIs1 false", *page, g4, -1, false,
         "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 800 /BlackIs1 false >>", false, false},
        {"K -1, BlackIs1 true: not inverted, so white text on black", *page, g4, -1, false,
         "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 800 /BlackIs1 true >>", true, false},
        {"K -1, BlackIs1 true with Decode [1 0]", *page, g4, -1, false,
         "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 800 /BlackIs1 true >> /Decode [1 0]", true, true},
        {"K -1, Columns absent: 1728", *wide, g4wide, -1, false, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 >>",
         false, false},
        {"[/FlateDecode /CCITTFaxDecode] with DecodeParms [null <<...>>]", *page, g4, -1, false,
         "/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms [null << /K -1 /Columns 800 >>]", false, false, true},
        {"K 0, EncodedByteAlign and EndOfLine (Ghostscript's TIFF strip)", *page, strips[0].data, 0, true,
         "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 800 /EncodedByteAlign true /EndOfLine true >>", false,
         false},
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == std::size(kFaxRowNames));
    {
        const Row &r = rows[GetParam()];
        BilevelCase c;
        c.name = r.name;
        c.bits = r.bits;
        c.blackIs1 = r.blackIs1;
        c.decodeInverted = r.decodeInverted;
        c.decoded = teskpdf::decodeCcittFax(r.coded, r.bits.width, r.bits.height, r.k, r.align);
        c.pdf = imagePage(r.bits.width, r.bits.height, "/ColorSpace /DeviceGray /BitsPerComponent 1 " + r.entries,
                          r.flate ? deflate(r.coded) : r.coded);
        check(c, dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BilevelFaxImages, ::testing::Range(0, int(std::size(kFaxRowNames))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(kFaxRowNames[info.param]);
                         });
