// Small programs, one per construct that producers rely on, converted in page mode and in
// document mode and rendered like Ghostscript renders them: user paths (ordinary and encoded,
// with number strings of each representation), decode filters straight on currentfile and in
// chains, globaldict across restore, pixel-snapped line widths and positions, and even-odd
// clips holding flat subpaths. Page sizes no page can have end the job with rangecheck.
#include <gtest/gtest.h>

#include "engine/cos/stream_encoders.h"
#include "tests/apps/pdfconv/postscript_conversion.h"
#include "tests/support/tool_run.h"

#include <QFile>

#include <zlib.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

using testsupport::runTool;

class PostScriptConstructs : public testsupport::PostScriptConversion {
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Converts the program in both modes; each result renders like Ghostscript renders the
    // program (at the resolution given), and the log names no unknown operator.
    void expectBothModesRenderLikeGhostscript(const QString &name, const QByteArray &program, int dpi = 72)
    {
        SCOPED_TRACE(name.toStdString());
        const QString input = write(name + QStringLiteral(".ps"), withLetterPage(program));
        for (const bool document : {false, true}) {
            SCOPED_TRACE(document ? "document mode" : "page mode");
            const QString pdf = path(name + (document ? QStringLiteral(".doc.pdf") : QStringLiteral(".page.pdf")));
            ASSERT_TRUE(convert(input, pdf, document));
            EXPECT_FALSE(lastOutput.contains("unknown PS operator")) << lastOutput.constData();
            EXPECT_FALSE(lastOutput.contains("not supported")) << lastOutput.constData();
            expectRendersLikeInput(pdf, input, {}, 5, false, dpi);
        }
    }

    // The program on a letter page, unless it chooses its page size itself.
    static QByteArray withLetterPage(const QByteArray &program)
    {
        if (program.contains("/PageSize"))
            return program;
        return "%!PS\n<< /PageSize [612 792] >> setpagedevice\n" + program;
    }

    // The text of a PDF, white space made single.
    static QString pdfText(const QString &pdf)
    {
        return QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out).simplified();
    }

    // The conv command's output for the program (result line and log), whatever the result.
    QByteArray convertOutput(const QString &input, bool document)
    {
        const QByteArray list = "<TeskPDFConv><-T><" + dir.path().toLocal8Bit() + '>'
                                + (document ? QByteArray("<-M><psdocument>") : QByteArray()) + "<-o><"
                                + path(QStringLiteral("out.pdf")).toLocal8Bit() + "><" + input.toLocal8Bit() + '>';
        return runTool(QStringLiteral(TESKPDFCONV_PATH),
                       {QStringLiteral("call_teskpdf_conv"), QString::fromLatin1(list.toHex())})
            .out;
    }
};

// The numbers as an encoded number string (a homogeneous number array) of the representation,
// in hexadecimal.
QByteArray numberString(const std::vector<double> &numbers, int representation)
{
    const bool lowFirst = representation >= 128;
    const int r = representation & 127;
    QByteArray out;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = lowFirst ? 8 * i : 8 * (bytes - 1 - i);
            out.append(char((value >> shift) & 0xFF));
        }
    };
    out.append(char(149));
    out.append(char(representation));
    put(std::uint32_t(numbers.size()), 2);
    for (const double v : numbers) {
        if (r < 32)
            put(std::uint32_t(std::int32_t(v * (1 << r))), 4);
        else if (r < 48)
            put(std::uint32_t(std::uint16_t(std::int16_t(v * (1 << (r - 32))))), 2);
        else
            put(std::bit_cast<std::uint32_t>(float(v)), 4);
    }
    return '<' + out.toHex() + '>';
}

TEST_F(PostScriptConstructs, UserPathsDrawAsTheirPaths)
{
    // A star with a hole under the even-odd rule, a triangle, and their strokes.
    const std::vector<double> star = {0, 0, 200, 200, 100, 10, 160, 190, 40, 70, 190, 70, 60, 190};
    QByteArray program = "%!PS\n"
                         "/ordinary {0 0 200 200 setbbox 20 20 moveto 180 20 lineto 100 180 lineto closepath} def\n"
                         "1 0 0 setrgbcolor gsave 20 20 translate /ordinary load ufill grestore\n"
                         "0 0 1 setrgbcolor gsave 300 20 translate /ordinary load cvlit ueofill grestore\n"
                         "6 setlinewidth 0 setgray gsave 20 300 translate /ordinary load [2 0 0 1 0 0] ustroke "
                         "grestore\n"
                         "gsave 300 300 translate /ordinary load ustrokepath 0 1 0 setrgbcolor fill grestore\n"
                         "gsave 20 300 translate newpath /ordinary load uappend 0.5 setgray fill grestore\n";
    // The encoded star with its operands as an array and as number strings of each kind
    // (32-bit fixed point, 16-bit fixed point, IEEE, both byte orders), with a repeat code.
    const QByteArray starCodes = "<000124030a>"; // setbbox moveto 4 × lineto closepath
    int column = 0;
    for (const int representation : {-1, 0, 8, 32, 36, 48, 49, 128 + 8, 128 + 32, 128 + 48}) {
        QByteArray operands;
        if (representation < 0) {
            operands = "[";
            for (const double v : star)
                operands += QByteArray::number(v) + ' ';
            operands += ']';
        } else {
            operands = numberString(star, representation);
        }
        program += "gsave " + QByteArray::number(20 + 55 * column++)
                   + " 560 translate 0.25 dup scale 0.2 0.6 "
                     "0.2 setrgbcolor ["
                   + operands + ' ' + starCodes + "] ueofill grestore\n";
    }
    program += "showpage\n";
    expectBothModesRenderLikeGhostscript(QStringLiteral("userpaths"), program);
}

TEST_F(PostScriptConstructs, UserPathOperatorsAnswerAsTheLanguageDefines)
{
    const QByteArray program =
        "%!PS\n/p {0 0 100 100 setbbox 10 10 moveto 90 10 lineto 90 90 lineto 10 90 lineto closepath} def\n"
        "/Helvetica findfont 12 scalefont setfont\n"
        "/report {{(yes)} {(no)} ifelse show} def\n"
        "100 700 moveto 50 50 /p load inufill report\n"
        "100 680 moveto 5 5 /p load inufill report\n"
        "100 660 moveto 4 setlinewidth 10 50 /p load inustroke report\n"
        "100 640 moveto [[20 20 40 40 20 20 40 20 30 40] <000103030a>] /p load inufill report\n"
        "100 620 moveto 5 5 /p load inueofill report\n"
        "newpath 10 10 moveto 50 10 lineto 40 30 50 50 30 40 curveto closepath\n"
        "true upath newpath exec 0 0 1 setrgbcolor fill\n"
        "showpage\n";
    const QString input = write(QStringLiteral("inufill.ps"), withLetterPage(program));
    for (const bool document : {false, true}) {
        const QString pdf = path(QStringLiteral("inufill.pdf"));
        ASSERT_TRUE(convert(input, pdf, document));
        expectRendersLikeInput(pdf, input, {}, 5, true);
        // Text stays text in document mode.
        if (document) {
            EXPECT_EQ(pdfText(pdf), QStringLiteral("yes no yes yes no"));
        }
    }
}

// A gray ramp of 64 × 64 samples.
QByteArray rampSamples()
{
    QByteArray samples(64 * 64, Qt::Uninitialized);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            samples[y * 64 + x] = char((x * 4) ^ (y * 2));
    return samples;
}

QByteArray zlibBytes(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                        uLong(data.size()), 9),
              Z_OK);
    out.truncate(qsizetype(size));
    return out;
}

TEST_F(PostScriptConstructs, DecodeFiltersReadCurrentfileDirectlyAndInChains)
{
    const QByteArray samples = rampSamples();
    QByteArray pngRows;
    for (int y = 0; y < 64; ++y)
        pngRows += char(0) + samples.mid(y * 64, 64);
    QByteArray ascii85;
    const QByteArray deflated = zlibBytes(samples);
    teskpdf::appendAscii85(ascii85, reinterpret_cast<const uchar *>(deflated.constData()), deflated.size());
    struct Case {
        const char *name;
        QByteArray source; // the data source, ending in currentfile's filters
        QByteArray data;   // the bytes after the image operator
    };
    const std::vector<Case> cases = {
        {"flate", "currentfile /FlateDecode filter", zlibBytes(samples)},
        {"flate-predictor", "currentfile << /Predictor 15 /Columns 64 >> /FlateDecode filter", zlibBytes(pngRows)},
        {"lzw", "currentfile /LZWDecode filter",
         teskpdf::encodeLzw(reinterpret_cast<const uchar *>(samples.constData()), samples.size())},
        {"flate-over-flate", "currentfile /FlateDecode filter /FlateDecode filter", zlibBytes(zlibBytes(samples))},
        {"ascii85-flate", "currentfile /ASCII85Decode filter /FlateDecode filter", ascii85},
        {"subfile-flate", "currentfile 0 (%EndData) /SubFileDecode filter /FlateDecode filter",
         zlibBytes(samples) + "\n%EndData"},
    };
    for (const Case &c : cases) {
        // As mutool writes its pages: the filter is made first, its data follows the image
        // operator, and the program goes on after the data.
        const QByteArray program = "%!PS\n/DataFile " + c.source
                                   + " def\n"
                                     "gsave 100 300 translate 256 256 scale /DeviceGray setcolorspace\n"
                                     "<< /ImageType 1 /Width 64 /Height 64 /BitsPerComponent 8 /Decode [0 1]\n"
                                     "/ImageMatrix [64 0 0 -64 0 64] /DataSource DataFile >>\nimage\n"
                                   + c.data + "\ngrestore 0 0 1 setrgbcolor 100 100 200 100 rectfill showpage\n";
        expectBothModesRenderLikeGhostscript(QLatin1String(c.name), program);
    }
}

TEST_F(PostScriptConstructs, GlobaldictOutlivesRestore)
{
    // As PGF keeps its patterns and the space of node text: put there in global VM between
    // save and restore, used after the restore. Local VM is still restored.
    const QByteArray program = "%!PS\n"
                               "/Helvetica findfont 14 scalefont setfont\n"
                               "save true setglobal globaldict begin\n"
                               "/width 300 def /paint {0 0 1 setrgbcolor} def /list [1 2 3] def end\n"
                               "shareddict /h 40 put userdict /local 1 put restore\n"
                               "globaldict /paint get exec 100 100 globaldict /width get globaldict /h get rectfill\n"
                               "/report {{(yes)} {(no)} ifelse show} def\n"
                               "100 700 moveto userdict /local known report\n"
                               "100 680 moveto currentglobal report\n"
                               "100 660 moveto shareddict /list known report\n"
                               "100 640 moveto globaldict /list get gcheck report\n"
                               "100 620 moveto save true setglobal restore currentglobal report\n"
                               "100 600 moveto true setglobal 3 dict gcheck false setglobal 3 dict gcheck and report\n"
                               "showpage\n";
    const QString input = write(QStringLiteral("globaldict.ps"), withLetterPage(program));
    for (const bool document : {false, true}) {
        const QString pdf = path(QStringLiteral("globaldict.pdf"));
        ASSERT_TRUE(convert(input, pdf, document));
        expectRendersLikeInput(pdf, input, {}, 5, true);
        if (document) {
            EXPECT_EQ(pdfText(pdf), QStringLiteral("no no yes yes no no"));
        }
    }
}

TEST_F(PostScriptConstructs, PixelSnappingKeepsWidthsAndPositions)
{
    // Asymptote's line widths (below one device pixel they become hairlines) and dvips's
    // positions rounded to device pixels; rendered at 720 dpi, where a hairline and a width
    // of half a point differ.
    QByteArray program = "%!PS\n<< /PageSize [200 100] >> setpagedevice\n"
                         "/Setlinewidth {0 exch dtransform dup abs 1 lt {pop 0}{round} ifelse idtransform "
                         "setlinewidth pop} bind def\n"
                         "/snap {transform round exch round exch itransform} bind def\n";
    for (int i = 0; i < 10; ++i)
        program += "0.5 Setlinewidth 10 " + QByteArray::number(8 + 9 * i) + ".33 snap moveto 180 0 rlineto stroke\n";
    program += "0.3 Setlinewidth 190.27 5 snap moveto 0 90 rlineto stroke\nshowpage\n";
    expectBothModesRenderLikeGhostscript(QStringLiteral("snapping"), program, 720);
}

TEST_F(PostScriptConstructs, EvenOddClipWithFlatSubpaths)
{
    // As LibreOffice's EPS clips a radial gradient: a square and thousands of rectangles of no
    // height under eoclip, intersected with a band.
    const QByteArray program =
        "%!PS\nnewpath 100 100 moveto 400 100 lineto 400 400 lineto 100 400 lineto closepath\n"
        "0 1 1999 {0.15 mul 100 add dup 120 exch moveto 380 exch lineto 0 0 rlineto -260 0 rlineto closepath} for\n"
        "eoclip newpath 50 200 500 100 rectclip 0 0 1 setrgbcolor 0 0 612 792 rectfill\n"
        "initclip newpath 100 500 moveto 300 500 lineto 300 500 lineto 100 500 lineto closepath\n"
        "100 450 moveto 300 450 lineto 300 700 lineto 100 700 lineto closepath clip\n"
        "1 0 0 setrgbcolor 0 0 612 792 rectfill showpage\n";
    expectBothModesRenderLikeGhostscript(QStringLiteral("eoclip"), program);
}

TEST_F(PostScriptConstructs, ImpossiblePageSizesEndTheJobWithRangecheck)
{
    struct Case {
        const char *size;
        const char *logged;
    };
    for (const Case &c : {Case{"1e30 1e30", "1e+30 x 1e+30"}, Case{"-595 842", "-595 x 842"}, Case{"0 842", "0 x 842"},
                          Case{"595 20000", "595 x 20000"}}) {
        SCOPED_TRACE(c.size);
        const QString input = write(QStringLiteral("size.ps"),
                                    QByteArray("%!PS\n0 0 1 setrgbcolor 10 10 50 50 rectfill "
                                               "showpage\n<< /PageSize [")
                                        + c.size + "] >> setpagedevice\nshowpage\n");
        for (const bool document : {false, true}) {
            SCOPED_TRACE(document ? "document mode" : "page mode");
            const QByteArray out = convertOutput(input, document);
            EXPECT_FALSE(out.startsWith("Result: 0\n")) << out.constData();
            EXPECT_TRUE(out.contains("rangecheck in 'setpagedevice' -- page size " + QByteArray(c.logged)))
                << out.constData();
        }
    }
    // A program that takes the error itself goes on, on the page size it had.
    const QString caught = write(QStringLiteral("caught.ps"), "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                                                              "{<< /PageSize [1e30 1e30] >> setpagedevice} stopped\n"
                                                              "{0 0 1 setrgbcolor 10 10 50 50 rectfill} if "
                                                              "showpage\n");
    for (const bool document : {false, true}) {
        const QString pdf = path(QStringLiteral("caught.pdf"));
        ASSERT_TRUE(convert(caught, pdf, document));
        expectRendersLikeInput(pdf, caught, {}, 5);
    }
}

} // namespace
