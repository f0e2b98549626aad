// Fonts and text of the PostScript interpreter: font dictionaries, font programs the job
// carries, the show operators (measured against Ghostscript), Type 3 glyph procedures and the
// budgets that bound font data.
#include "engine/devices/null_geraet.h"
#include "engine/postscript/fonts/ps_fonts.h"
#include "engine/resources/cff_program.h"
#include "engine/resources/font_library.h"
#include "engine/resources/pdf_font.h"
#include "font_fixtures.h"
#include "ps_draw_cases.h"
#include "ps_run_support.h"

#include <gtest/gtest.h>

#include "tests/support/pinned_host_fonts.h"
#include "tests/support/tool_run.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

using teskprobe::PsRunOutcome;
using teskprobe::runPsProgram;

using namespace pstest;

namespace {

// A Type 3 font /T3: a and b are squares 600 and 400 units wide, every other code 250; it
// counts its procedure runs in /runs.
const QByteArray kType3 =
    "/runs 0 def\n"
    "/T3 9 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def\n"
    "/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 97 /a put Encoding 98 /b put\n"
    "/Widths << /a 600 /b 400 /.notdef 250 >> def\n"
    "/BuildGlyph { /runs runs 1 add def exch /Widths get exch get 0 0 0 500 500 setcachedevice 0 0 500 500 rectfill } def\n"
    "/BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } def\n"
    "end definefont pop\n";

PsRunOutcome runDocument(const QByteArray &program)
{
    return runPsProgram(program, nullptr, nullptr, nullptr, true);
}

QString stackText(const PsRunOutcome &outcome)
{
    return outcome.stackForms().join(QLatin1Char(' '));
}

TEST(PsFonts, FontDictionaryOperators)
{
    const QByteArray f = "/F 4 dict dup /FontType 1 put dup /FontMatrix [0.001 0 0 0.001 5 0] put definefont pop\n";
    pstest::checkProgramCases(
        {
            // Placeholder of an unknown name.
            {"/NoSuchFont findfont dup /FontType get exch dup /FontMatrix get exch "
             "/__name get FontDirectory /NoSuchFont known",
             "1 [0.001 0 0 0.001 0 0] /NoSuchFont false"},
            // Findfont copies.
            {f + "/F findfont /F findfont 2 copy eq 3 1 roll dup /X 1 put pop /X known", "false false"},
            // Definefont names the font.
            {f + "/F findfont dup /FontName get exch /__name get FontDirectory /F known", "/F /F true"},
            // String keys are no names.
            {"(S) 1 dict definefont /FontName known FontDirectory length", "false 0"},
            {f + "/F undefinefont FontDirectory /F known", "false"},
            // Scalefont scales all six.
            {f + "/F findfont 12 scalefont /FontMatrix get", "[0.012 0 0 0.012 60 0]"},
            // Makefont concatenates.
            {f + "/F findfont [2 0 0 3 1 1] makefont /FontMatrix get", "[0.002 0 0 0.003 11 1]"},
            // Makefont with five numbers.
            {f + "/F findfont dup [1 2 3 4 5] makefont eq", "true"},
            // Selectfont with a number.
            {f + "/F 10 selectfont currentfont /FontMatrix get", "[0.01 0 0 0.01 50 0]"},
            // A matrix operand runs makefont: the scale 0 it would stand for makes every glyph vanish.
            {f + "/F [10 0 0 20 0 0] selectfont currentfont /FontMatrix get", "[0.01 0 0 0.02 50 0]"},
            // Selectfont runs redefined procedures.
            {f + "/n 0 def /findfont { /n n 1 add def systemdict /findfont get exec } def /F 10 selectfont n", "1"},
            // Setfont keeps any value.
            {"5 setfont currentfont rootfont", "5 5"},
            // composefont: the descendants by value, by name, or null.
            {f
                 + "/C 1 dict [/F /Nowhere 3 dict] composefont dup /FontType get exch dup /FMapType get "
                   "exch /FDepVector get dup length exch 1 get FontDirectory /C known",
             "0 9 3 null true"},
            // Composefont keeps 256 descendants.
            {"/C 1 dict [300 { /F } repeat] composefont /FDepVector get length", "256"},
            // A predefined CMap named by composefont becomes a resource; an unknown one is warned of
            // once and still named.
            {"/C /UniJIS-UCS2-H [] composefont /CMap get /UniJIS-UCS2-H /CMap resourcestatus",
             "/UniJIS-UCS2-H 0 0 true"},
            {"/C /No-Such-CMap [] composefont /D (No-Such-CMap) [] composefont /CMap get exch /CMap get",
             "/No-Such-CMap /No-Such-CMap",
             "PSEngine WARNING: composefont: unknown CMap 'No-Such-CMap', its text is left out"},
        },
        true);
    // A page-mode job knows the composite-font operators too.
    pstest::checkProgramCases({{"5 setfont currentfont rootfont /C 1 dict [] composefont /FontType get", "5 5 0"}});
}

TEST(PsFonts, FontDictionaryQueries)
{
    using namespace teskpdf;
    PsObject font = PsObject::makeDict();
    PsObject info = PsObject::makeDict();
    PsObject table = PsObject::makeDict();
    table.dictPut("big", PsObject::makeNumber(1114112));
    table.dictPut("negative", PsObject::makeNumber(-5));
    table.dictPut("odd", PsObject::makeString(QByteArray("\x00\x41\x42", 3)));
    table.dictPut("pair", PsObject::makeString(QByteArray("\xD8\x3D\xDE\x00", 4)));
    info.dictPut("GlyphNames2Unicode", table);
    font.dictPut("FontInfo", info);
    EXPECT_EQ(glyphNames2Unicode(font, "big"), QString::fromUcs4(U"\U0010FFFF"));
    EXPECT_EQ(glyphNames2Unicode(font, "negative"), QString());
    EXPECT_EQ(glyphNames2Unicode(font, "odd"), QStringLiteral("A"));
    EXPECT_EQ(glyphNames2Unicode(font, "pair"), QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(glyphNames2Unicode(font, "missing"), QString());

    font.dictPut("FontMatrix", PsObject::makeArray({PsObject::makeNumber(1), PsObject::makeNumber(2)}));
    EXPECT_TRUE(fontMatrixOf(font).isIdentity());
    EXPECT_EQ(fontLabel(PsObject::makeNumber(1)), QByteArray("(none)"));

    Interp interp;
    interp.currentFont = font;
    const PdfMatrix fallback = interp.currentFontMatrix();
    EXPECT_EQ(fallback.a, 0.001);
    EXPECT_EQ(fallback.e, 0);
    font.dictPut("FontType", PsObject::makeNumber(42));
    font.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray({1, 0, 0, 1, 5, 7})));
    const PdfMatrix type42 = interp.currentFontMatrix();
    EXPECT_EQ(type42.a, 0.001);
    EXPECT_EQ(type42.d, 0.001);
    EXPECT_EQ(type42.e, 5);
    EXPECT_EQ(type42.f, 7);
    // A FontName that is a string gives way to __name, and to Helvetica after that.
    font.dictPut("FontName", PsObject::makeString("str"));
    EXPECT_EQ(interp.currentFontName(), QByteArray("Helvetica"));
    font.dictPut("__name", PsObject::makeName("Alias"));
    EXPECT_EQ(interp.currentFontName(), QByteArray("Alias"));
}

// Shows with one font dictionary ask for its face and matrix again and again: a change of the
// dictionary (by every way a program writes one), of its matrix array or of the font programs
// between two shows is seen by the second.
TEST(PsFonts, FontChangedBetweenShows)
{
    // w: the advance of (i); r: a b r gives b in percent of a.
    const QByteArray font = "/w { 0 0 moveto (i) show currentpoint pop } def /r { exch div 100 mul round } def\n"
                            "/Courier findfont dup length dict copy /W exch definefont setfont\n";
    const QByteArray twice = "[0.002 0 0 0.002 0 0]";
    pstest::checkProgramCases({
        {font + "w currentfont /FontMatrix " + twice + " put w r", "200"},
        {font + "w currentfont /FontMatrix get dup 0 0.002 put 3 0.002 put w r", "200"},
        {font + "w currentfont begin /FontMatrix " + twice + " def end w r", "200"},
        {font + "w << /FontMatrix " + twice + " >> currentfont copy pop w r", "200"},
        {font + "currentfont /FontMatrix " + twice + " put w currentfont /FontMatrix undef w r", "50"},
        // Restore takes the dictionary back to what it was at save.
        {font + "w save currentfont /FontMatrix " + twice + " put w exch restore w 2 index exch r 3 1 roll r",
         "100 200"},
        // Another name in the same dictionary shows with that name's face.
        {font + "w currentfont /FontName /Helvetica put w /Helvetica findfont setfont w exch 1 index eq 3 1 roll eq",
         "true false"},
    });

    // A program recorded under the font's name after a show: the next show with the same
    // dictionary takes the program's face rather than the stand-in shown before.
    const QByteArray width = "setfont (m) stringwidth pop\n";
    pstest::checkProgramCases({
        {"/R /TestFont findfont def R " + width + type1Program(kNimbusRoman, "TestFont") + "R " + width
             + "/NimbusRoman-Regular findfont " + width + "exch 1 index eq 3 1 roll eq",
         "true false"},
    });
}

TEST(PsFonts, SfntsJoining)
{
    using namespace teskpdf;
    const PsObject sfnts = PsObject::makeArray({PsObject::makeString(QByteArray(101, 'a')), PsObject::makeNumber(1),
                                                PsObject::makeString(QByteArray(50, 'b'))});
    EXPECT_EQ(sfntsBytes(sfnts), QByteArray(100, 'a') + QByteArray(50, 'b'));
    EXPECT_TRUE(sfntsBytes(PsObject::makeNumber(3)).isEmpty());

    // Re-encoded copies of a Type 42 font share the one joined program.
    const QByteArray ttf = readFile(kLiberationSans);
    Interp interp;
    interp.program =
        type42Program("L42", ttf, QByteArray())
        + "/L42 findfont dup length dict copy dup /Encoding ISOLatin1Encoding put dup /FontName /L42-Latin put "
          "/L42-Latin exch definefont pop\n";
    fillSystemDict(interp);
    interp.run();
    EXPECT_EQ(interp.fontStoreBytes, ttf.size());
    const auto program = interp.fontStore().programs.value("L42").bytes;
    ASSERT_TRUE(program);
    EXPECT_EQ(*program, ttf);
    EXPECT_EQ(program, interp.fontStore().programs.value("L42-Latin").bytes);
}

// The glyphs lines ps-draw prints for the program in document mode, and its log lines.
QStringList drawnText(const QByteArray &program)
{
    const QByteArray out = pstest::psDraw(program, {QStringLiteral("--document")});
    QStringList lines;
    for (const QByteArray &line : out.left(out.indexOf("stack\n")).split('\n'))
        if (line.startsWith("glyphs") || line.startsWith("log"))
            lines << QString::fromUtf8(line);
    return lines;
}

TEST(PsFonts, Type1ProgramsOfTheJob)
{
    const QByteArray show = "/TestFont findfont 12 scalefont setfont 0 0 moveto (Hi) show\n";
    const QStringList roman = drawnText("/NimbusRoman-Regular 12 selectfont 0 0 moveto (Hi) show");
    const QStringList sans = drawnText("/NimbusSans-Regular 12 selectfont 0 0 moveto (Hi) show");
    ASSERT_EQ(roman.size(), 1);
    ASSERT_EQ(sans.size(), 1);
    ASSERT_NE(roman, sans);
    const auto renamed = [](QStringList lines) {
        return lines.replaceInStrings(QRegularExpression(" \\S+$"), " TestFont");
    };

    // The program recorded at eexec draws the glyphs; nothing is reported missing.
    EXPECT_EQ(drawnText(type1Program(kNimbusRoman, "TestFont") + show), renamed(roman));
    // A second program under the same name replaces the first, and the face is made anew.
    EXPECT_EQ(drawnText(type1Program(kNimbusRoman, "TestFont") + show + type1Program(kNimbusSans, "TestFont") + show),
              renamed(roman) + renamed(sans));
    // Two programs under one name (subsets of one font, loaded before any text is shown): the
    // dictionary findfont gave after each keeps drawing with that program.
    EXPECT_EQ(drawnText(type1Program(kNimbusRoman, "TestFont") + "/R /TestFont findfont def\n"
                        + type1Program(kNimbusSans, "TestFont")
                        + "/S /TestFont findfont def\n"
                          "R 12 scalefont setfont 0 0 moveto (Hi) show S 12 scalefont setfont 0 0 moveto (Hi) show\n"),
              renamed(roman) + renamed(sans));
    // A font program that exec runs from a filter chain (as a PDF reader written in PostScript
    // runs an embedded font file): eexec passes over the chain's encrypted section and records
    // the program from the chain's data; the program goes on after the chain.
    const QByteArray packed = qCompress(type1Program(kNimbusRoman, "TestFont")).mid(4);
    EXPECT_EQ(drawnText("currentfile " + QByteArray::number(packed.size())
                        + " () /SubFileDecode filter /FlateDecode filter "
                          "cvx exec\n"
                        + packed + show),
              renamed(roman));
    // A header more than 8 MiB before eexec records nothing: a host font stands in.
    const QByteArray padding = QByteArray(9 * 1024 * 1024 / 64, 'x').replace("x", "%" + QByteArray(62, ' ') + "\n");
    const QStringList far = drawnText(type1Program(kNimbusRoman, "TestFont", padding) + show);
    ASSERT_EQ(far.size(), 2) << far.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(far[0].startsWith("log PSEngine: font 'TestFont' is neither in the document nor on this computer, '"))
        << far[0].toStdString();
}

TEST(PsFonts, Type42Programs)
{
    const QByteArray ttf = readFile(kLiberationSans);
    const QByteArray show = "/L42 findfont 10 scalefont setfont 0 0 moveto (AB) show (A) stringwidth\n";
    const QStringList host = drawnText("/LiberationSans 10 selectfont 0 0 moveto (AB) show");
    ASSERT_EQ(host.size(), 1);
    const QString expected = QString(host[0]).replace(QStringLiteral("LiberationSans"), QStringLiteral("L42"));

    // Without CharStrings the glyphs are found by the face's own names.
    EXPECT_EQ(drawnText(type42Program("L42", ttf, QByteArray()) + show), QStringList{expected});
    // CharStrings decide: /A on glyph 0 shows nothing and advances by 500 units.
    const PsRunOutcome zero = runDocument(type42Program("L42", ttf, "<< /A 0 >>") + show);
    EXPECT_EQ(stackText(zero), QStringLiteral("5 0"));
    // Defined again under the same name without CharStrings, the font measures its own glyph:
    // nothing of the first definition's face is kept.
    const PsRunOutcome again = runDocument(type42Program("L42", ttf, "<< /A 0 >>") + show + "pop pop "
                                           + type42Program("L42", ttf, QByteArray()) + show);
    EXPECT_EQ(stackText(again), QStringLiteral("6.669921875 0"));
    // A program FreeType refuses falls back to a host font.
    const PsRunOutcome broken = runDocument(
        "/B 5 dict dup /FontType 42 put dup /FontMatrix [1 0 0 1 0 0] put dup /sfnts "
        "[(0123456789abcdefghij)] put definefont 10 scalefont setfont (A) stringwidth");
    EXPECT_FALSE(broken.aborted);
    EXPECT_EQ(broken.stack.size(), 2u);
}

// Only the glyphs lines of drawnText, with the font name at their end left out.
QStringList glyphBoxes(const QByteArray &program)
{
    QStringList boxes;
    for (const QString &line : drawnText(program))
        if (line.startsWith(QLatin1String("glyphs")))
            boxes << line.section(QLatin1Char(' '), 0, -2);
    return boxes;
}

// groff's re-encoding procedure and vim's renaming copy: each copy keeps every entry of the
// font it was made from but FID, and gets a name of its own.
const QByteArray kReencode = "/RE { findfont dup maxlength 1 index /FontName known not { 1 add } if dict begin\n"
                             "{ 1 index /FID ne 2 index /UniqueID ne and { def } { pop pop } ifelse } forall\n"
                             "/Encoding exch def dup /FontName exch def currentdict end definefont pop } bind def\n";

TEST(PsFonts, CopiesOfAFontShowItsTypeface)
{
    const QByteArray show = " 12 selectfont 0 0 moveto (Hi fi) show";
    const QStringList times = glyphBoxes("/Times-Roman" + show);
    const QStringList courier = glyphBoxes("/Courier" + show);
    const QStringList unknown = glyphBoxes("/NoSuch-Font" + show);
    ASSERT_EQ(times.size(), 1);
    ASSERT_NE(times, courier);
    ASSERT_NE(times, unknown);
    struct Case {
        QByteArray program;
        QStringList expected;
    };
    const Case cases[] = {
        {kReencode + "/Times-Roman@0 ISOLatin1Encoding /Times-Roman RE /Times-Roman@0" + show, times},
        {kReencode + "/Courier@0 StandardEncoding /Courier RE /Courier@@32 ISOLatin1Encoding /Courier@0 RE /Courier@@32"
             + show,
         courier},
        {"/Times-Roman findfont dup length dict copy dup /FontName /_F0 put /_F0 exch definefont pop /_F0" + show,
         times},
        {"/Times-Roman findfont [1 0 0 1 0 0] makefont dup /FontName /Slanted put /Slanted exch definefont pop /Slanted"
             + show,
         times},
        // A copy of a font nothing is found for shows with what stands in for its own name.
        {kReencode + "/NoSuch-Font@0 StandardEncoding /NoSuch-Font RE /NoSuch-Font@0" + show, unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(glyphBoxes(c.program), c.expected) << c.program.constData();

    // The copy's text is reported under the font it was made from, with its stand-in.
    const QStringList lines = drawnText(kReencode + "/Times-Roman@0 StandardEncoding /Times-Roman RE /Times-Roman@0"
                                        + show);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("log PSEngine: font 'Times-Roman' is neither in the document nor on this computer, "
                             "'NimbusRoman-Regular' stands in for it"));
}

// findfont of a name the job has not defined gives a dictionary that programs can copy and
// transform as they would the font itself: its face's FontBBox, and its Encoding (the face's
// own for Symbol and ZapfDingbats).
TEST(PsFonts, FontsOfTheHostAsDictionaries)
{
    pstest::checkProgramCases(
        {
            {"/Symbol findfont /Encoding get dup 97 get exch dup 98 get exch dup 112 get exch 32 get",
             "/alpha /beta /pi /space"},
            {"/ZapfDingbats findfont /Encoding get dup 33 get exch 97 get", "/a1 /a60"},
            {"/Times-Roman findfont /Encoding get dup 39 get exch 96 get", "/quoteright /quoteleft"},
            {"/Times-Roman findfont dup /FontBBox get length exch /FontType get", "4 1"},
            // groff's slanted Symbol reads and transforms FontBBox.
            {"/Symbol findfont /FontBBox get aload pop 4 2 roll pop pop 0 gt exch 0 gt", "true true"},
        },
        true);
    // CharStrings, Private and Encoding as programs that copy or re-encode fonts read them, for
    // host fonts and for a Type 1 program of the job; dvips' re-encoding procedure runs on them.
    const QByteArray reEncode = "/ReEncodeFont { CharStrings rcheck { /Encoding false def dup [ exch { dup "
                                "CharStrings exch known not { pop /.notdef /Encoding true def } if } forall "
                                "Encoding { ] exch pop } { cleartomark } ifelse } if /Encoding exch def } def\n";
    const QByteArray inspect = " dup /CharStrings get dup /A known exch /NoSuchGlyph known 2 index /Private get "
                               "/BlueValues known 4 -1 roll /Encoding get 65 get";
    for (const bool document : {false, true}) {
        pstest::checkProgramCases(
            {
                {"/Times-Roman findfont" + inspect, "true false true /A"},
                {"/LiberationSans findfont" + inspect, "true false true /A"},
                {type1Program(kNimbusRoman, "JobFont") + "/JobFont findfont" + inspect
                     + " FontDirectory /JobFont known count",
                 "true false true /A true 5"},
                // A copy re-encoded as dvips does: names the font lacks become .notdef.
                {type1Program(kNimbusRoman, "JobFont") + reEncode
                     + "[/A /Bogus /b] /JobFont findfont dup length dict begin { 1 index /FID ne { def } { pop pop } "
                       "ifelse } forall ReEncodeFont currentdict end /Copy exch definefont /Encoding get aload pop",
                 "/A /.notdef /b"},
            },
            document);
    }
    // Symbol's text is drawn with its own glyphs: alpha, not the letter a of a text face.
    const QStringList alpha = glyphBoxes("/Symbol 12 selectfont 0 0 moveto (a) show");
    EXPECT_NE(alpha, glyphBoxes("/Helvetica 12 selectfont 0 0 moveto (a) show"));
    EXPECT_EQ(alpha, glyphBoxes("/StandardSymbolsPS 12 selectfont 0 0 moveto (a) show"));
}

// Subsets of one font made by one producer share their FontName; each dictionary shows with
// its own program, and so do the copies made of it.
TEST(PsFonts, Type42SubsetsSharingAName)
{
    const auto subset = [](const char *key, const char *file) {
        return type42Program("Shared", readFile(file), QByteArray())
            .replace("FontName currentdict end definefont", "/" + QByteArray(key) + " currentdict end definefont");
    };
    const char *const serif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
    const QByteArray show = " 10 selectfont 0 0 moveto (AB) show";
    const QStringList sans = glyphBoxes("/LiberationSans" + show);
    const QStringList roman = glyphBoxes("/LiberationSerif" + show);
    ASSERT_EQ(sans.size(), 1);
    ASSERT_NE(sans, roman);
    const QByteArray both = subset("S1", kLiberationSans) + subset("S2", serif);
    EXPECT_EQ(glyphBoxes(both + "/S1" + show + " /S2" + show + " /S1" + show), sans + roman + sans);
    EXPECT_EQ(glyphBoxes(both + kReencode + "/S2@0 ISOLatin1Encoding /S2 RE /S1@0 ISOLatin1Encoding /S1 RE /S2@0" + show
                         + " /S1@0" + show),
              roman + sans);
    // The same program defined again under its name is the same font.
    EXPECT_EQ(glyphBoxes(subset("S1", kLiberationSans) + subset("S3", kLiberationSans) + "/S3" + show), sans);
}

// StartData reads a CIDFontType 0 font's data, hex or binary, after the operator and defines
// the CIDFont resource; its glyphs are drawn from that data.
TEST(PsFonts, CidFontResourcesWithStartData)
{
    QFile file(QStringLiteral(TESK_SOURCE_DIR "/tests/data/postscript/cid_startdata.ps"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray hexJob = file.readAll();
    const QByteArray marker = "(Hex) 2459 StartData\n";
    const qsizetype start = hexJob.indexOf(marker);
    const qsizetype end = hexJob.indexOf('>', start);
    ASSERT_GT(start, 0);
    ASSERT_GT(end, start);
    const QByteArray data = QByteArray::fromHex(hexJob.mid(start + marker.size(), end - start - marker.size()));
    ASSERT_EQ(data.size(), 2459);
    const QByteArray binaryJob = hexJob.left(start) + "(Binary) 2459 StartData " + data + hexJob.mid(end + 1);

    const QStringList hex = drawnText(hexJob);
    ASSERT_EQ(hex.size(), 1) << hex.join(QLatin1Char('\n')).toStdString();
    // Five glyphs of 16 points, side by side.
    static const QRegularExpression box(QStringLiteral("^glyphs 5 (\\S+) (\\S+) (\\S+) (\\S+) "));
    const QRegularExpressionMatch m = box.match(hex[0]);
    ASSERT_TRUE(m.hasMatch()) << hex[0].toStdString();
    EXPECT_GT(m.captured(3).toDouble() - m.captured(1).toDouble(), 60);
    EXPECT_LT(m.captured(3).toDouble() - m.captured(1).toDouble(), 81);
    EXPECT_EQ(drawnText(binaryJob), hex);

    // Data cut short, and operands that are none: warned of, the job goes on.
    const QStringList cut = drawnText(hexJob.left(start) + "(Binary) 99999 StartData " + data.left(100));
    ASSERT_FALSE(cut.isEmpty());
    EXPECT_EQ(cut[0],
              QStringLiteral("log PSEngine WARNING: CID font 'GOLCES+NotoSansCJKjp-Regular': its data end after 100 "
                             "of 99999 bytes"));
    const QStringList wrong = drawnText(hexJob.left(start) + "(Base85) 10 StartData\n/T0 (x) show");
    ASSERT_FALSE(wrong.isEmpty());
    EXPECT_EQ(wrong[0],
              QStringLiteral("log PSEngine WARNING: CID font 'GOLCES+NotoSansCJKjp-Regular': StartData of 10 bytes "
                             "of 'Base85' data cannot be read, its text is left out"));
}

// The CFF program of an OpenType font of the host with its font renamed (to a name of the same
// length, so that no offset moves): only the job's copy carries the name.
QByteArray renamedCff(const char *otf, const QByteArray &from, const QByteArray &to)
{
    QByteArray cff = teskpdf::sfntTable(readFile(otf), "CFF ");
    const qsizetype at = cff.indexOf(from);
    EXPECT_TRUE(at > 0 && at < 64 && from.size() == to.size()) << otf;
    return cff.replace(at, from.size(), to);
}

// A font set in the form of the FontSetInit procedure set.
QByteArray fontSetJob(const QByteArray &name, const QByteArray &cff)
{
    return "/FontSetInit /ProcSet findresource begin\n/" + name + ' ' + QByteArray::number(cff.size()) + " StartData "
           + cff + "\n";
}

// StartData in its font-set form defines the fonts of the CFF data that follow it: a name-keyed
// font shows as the host's copy of the same program does, a CID-keyed one as a CIDFont. Data
// that cannot be read are passed over (they never run), and the log says so.
TEST(PsFonts, CffFontSetsWithStartData)
{
    const char *otf = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";
    if (!QFile::exists(QLatin1String(otf)))
        GTEST_SKIP() << otf << " is missing: run scripts/setup.sh";
    const QByteArray cff = renamedCff(otf, "C059-Roman", "SetFont-Rm");
    const QByteArray show = " 20 selectfont 0 0 moveto (Type) show /ampersand glyphshow (W) stringwidth pop 0 moveto "
                            "(set) show\n";
    const QStringList host = glyphBoxes("/C059-Roman" + show);
    ASSERT_EQ(host.size(), 3);

    // A CID-keyed program of the same outlines (glyph id = CID) with the CIDs of "Type".
    FT_Face face = nullptr;
    const QByteArray program = readFile(otf);
    ASSERT_EQ(FT_New_Memory_Face(teskpdf::initFontLibrary(), reinterpret_cast<const FT_Byte *>(program.constData()),
                                 program.size(), 0, &face),
              0);
    QByteArray cids;
    QSet<quint16> used;
    for (const char c : QByteArrayLiteral("Type")) {
        const quint16 g = quint16(FT_Get_Char_Index(face, uchar(c)));
        used.insert(g);
        cids += char(g >> 8);
        cids += char(g & 0xFF);
    }
    int count = 0;
    const QByteArray cidCff = teskpdf::buildCffFromType1(face, "SetCid", used, true, count);
    FT_Done_Face(face);
    const QStringList cidHost = glyphBoxes("/C059-Roman 20 selectfont 0 0 moveto (Type) show");
    ASSERT_EQ(cidHost.size(), 1);

    const QByteArray junk = "(junk) show 1 2 3 showpage";
    const QByteArray after = "/C059-Roman 20 selectfont 0 0 moveto (Type) show\n";
    const struct {
        const char *what;
        QByteArray job;
        QStringList lines;
    } cases[] = {
        {"name-keyed", fontSetJob("SetFont-Rm", cff) + "/SetFont-Rm" + show, host},
        {"copied and re-encoded",
         fontSetJob("S", cff) + kReencode + "/Copy ISOLatin1Encoding /SetFont-Rm RE /Copy" + show, host},
        {"CID-keyed",
         fontSetJob("SetCid", cidCff)
             + "/SetCid-H /Identity-H [/SetCid /CIDFont findresource] composefont pop "
               "/SetCid-H 20 selectfont 0 0 moveto <"
             + cids.toHex() + "> show\n",
         cidHost},
        {"no CFF", fontSetJob("Junk", junk) + after,
         QStringList{QStringLiteral(
                         "log PSEngine WARNING: font set 'Junk': its %1 bytes of data are no CFF program that can be "
                         "read, its fonts are left out")
                         .arg(junk.size())}
             + cidHost},
        {"cut short",
         "/FontSetInit /ProcSet findresource begin /Cut 99999 StartData " + cff.left(500),
         {QStringLiteral("log PSEngine WARNING: font set 'Cut': its CFF data end after 500 of 99999 bytes, its fonts "
                         "are left out")}},
        {"no count", "/FontSetInit /ProcSet findresource begin /Bad (x) StartData\n" + after,
         QStringList{QStringLiteral(
             "log PSEngine WARNING: font set 'Bad': StartData with a byte count of (none) cannot be read, "
             "its fonts are left out")}
             + cidHost},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList lines = drawnText(c.job);
        for (QString &line : lines)
            if (line.startsWith(QLatin1String("glyphs")))
                line = line.section(QLatin1Char(' '), 0, -2);
        EXPECT_EQ(lines, c.lines);
    }
}

// A composite font of FMapType 2 (8/8 mapping): the first byte of each pair selects the
// descendant through Encoding, the second is its character code; the composite font's matrix
// follows the descendant's.
TEST(PsFonts, CompositeFontsWithEightEightMapping)
{
    // Font number 0 is Courier, 1 is Times-Roman.
    const QByteArray composite = "/C 6 dict dup begin /FontType 0 def /FMapType 2 def /FontMatrix [1 0 0 1 0 0] def\n"
                                 "/Encoding [1 0] def /FDepVector [/Times-Roman findfont /Courier findfont] def end "
                                 "definefont pop\n";
    EXPECT_EQ(glyphBoxes(composite + "/C 10 selectfont 0 0 moveto <0141014200430044> show"),
              glyphBoxes("/Times-Roman 10 selectfont 0 0 moveto (AB) show /Courier 10 selectfont (CD) show"));
    EXPECT_EQ(glyphBoxes(composite + "/C findfont [20 0 0 10 0 0] makefont setfont 0 0 moveto <0041> show"),
              glyphBoxes("/Courier findfont [20 0 0 10 0 0] makefont setfont 0 0 moveto (A) show"));
    // A font number the Encoding does not hold draws nothing and says so once.
    const QStringList missing = drawnText(composite + "/C 10 selectfont 0 0 moveto <05410542> show");
    EXPECT_EQ(missing, QStringList{QStringLiteral("log PSEngine WARNING: composite font 'C': font number 5 selects no "
                                                  "base font, its text is left out")});
}

TEST(PsFonts, ShowOperatorsOnTheDevice)
{
    const std::vector<pstest::DrawCase> cases = {
        {"/Helvetica 12 selectfont 0 0 moveto () show", ""},
        {"/Helvetica 12 selectfont 0 0 moveto (A) false charpath", ""},
        {"/Helvetica 12 selectfont 0 0 moveto (AB) stringwidth", ""},
        // A run whose glyphs have no outline still reaches the device.
        {"/Helvetica 10 selectfont 0 0 moveto (  ) show", "page 1 612 792\nglyphs 2 empty Helvetica"},
        {"/NimbusSans-Regular 10 selectfont 0 0 moveto (AB) show",
         "page 1 612 792\nglyphs 2 0.17 0 12.9 7.29 NimbusSans-Regular"},
        // Without a font dictionary the text is shown with Helvetica's face.
        {"0 0 moveto (A) show", "page 1 595 842\nglyphs 1 0.017 0 0.653 0.729 Helvetica", {"--document"}},
        // The procedure of kshow runs between characters; exit ends only that call.
        {"/Helvetica 10 selectfont 0 0 moveto { pop pop 0 100 rmoveto exit } (abc) kshow",
         "page 1 612 792\nglyphs 3 0.42 -0.23 15.89 205.39 Helvetica"},
    };
    pstest::checkDrawCases(cases);

    // With a pattern fill colour the glyphs arrive only as the cells' fills.
    const QByteArray pattern = pstest::psDraw(
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop 0 0 5 5 "
        "rectfill } >> matrix makepattern setpattern /Helvetica 100 selectfont 0 0 moveto (I) show");
    EXPECT_TRUE(pattern.contains("\nfill ")) << pattern.constData();
    EXPECT_FALSE(pattern.contains("glyphs")) << pattern.constData();
}

// Text as fonts: a glyph the font cannot carry (its text is U+FFFD) is drawn as its outline
// where it is shown, so the page looks as it does with all text as outlines.
TEST(PsFonts, GlyphsWithoutTextAreDrawnWhereShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("job.ps"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("/NimbusSans-Regular findfont dup length dict copy dup /Encoding StandardEncoding 256 array copy dup 66 "
               "/uniFFFD put put /S exch definefont pop\n"
               "/S 60 selectfont 100 500 moveto 20 rotate 1 0.6 scale (ABAB) show showpage\n");
    file.close();
    const auto render = [&](const QString &name, const QStringList &modes) {
        const QString pdf = dir.filePath(name + QStringLiteral(".pdf"));
        QStringList args{QStringLiteral("ps-to-pdf")};
        for (const QString &mode : modes)
            args << QStringLiteral("-M") << mode;
        const testsupport::ToolResult run = testsupport::runTool(QStringLiteral(TESKPROBE_PATH), args << input << pdf);
        EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
        EXPECT_EQ(testsupport::runTool(QStringLiteral("pdftoppm"),
                                       {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"),
                                        QStringLiteral("-singlefile"), pdf, dir.filePath(name)})
                      .exitCode,
                  0);
        return QImage(dir.filePath(name + QStringLiteral(".pgm")));
    };
    const QImage fonts = render(QStringLiteral("fonts"), {QStringLiteral("psdocument")});
    const QImage outlines = render(QStringLiteral("outlines"),
                                   {QStringLiteral("psdocument"), QStringLiteral("pstextoutlines")});
    const QString fontList = QString::fromUtf8(
        testsupport::runTool(QStringLiteral("pdffonts"), {dir.filePath(QStringLiteral("fonts.pdf"))}).out);
    EXPECT_TRUE(fontList.contains(QStringLiteral("NimbusSans"))) << fontList.toStdString();
    ASSERT_FALSE(fonts.isNull());
    ASSERT_EQ(fonts.size(), outlines.size());
    // Edges differ by sub-pixel amounts between a font's glyph and its filled outline: compare
    // the mean grey of 4x4 blocks, and that both pages carry the same ink.
    int inkFonts = 0, inkOutlines = 0, differing = 0;
    for (int y = 0; y + 4 <= fonts.height(); y += 4) {
        for (int x = 0; x + 4 <= fonts.width(); x += 4) {
            int a = 0, b = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    a += qGray(fonts.pixel(x + dx, y + dy));
                    b += qGray(outlines.pixel(x + dx, y + dy));
                }
            inkFonts += a < 16 * 250;
            inkOutlines += b < 16 * 250;
            differing += std::abs(a - b) > 16 * 48;
        }
    }
    EXPECT_GT(inkOutlines, 100);
    EXPECT_NEAR(inkFonts, inkOutlines, inkOutlines / 20);
    EXPECT_LE(differing, inkOutlines / 20);
}

// A device that takes fonts and records what reaches it: fonts loaded (handles from 7 up, or
// refused), glyph runs placed as glyphs of a loaded font or shown as outlines, fills (a run of
// them as one line), page rotations and page ends.
class FontTakingDevice : public teskpdf::NullGeraet {
public:
    bool refuse = false;
    QStringList calls;

    bool takesFonts() const override { return true; }
    int loadPsFont(const QByteArray &, int, const QByteArray &name, const QList<quint16> &used, QString *reason,
                   const QByteArray &) override
    {
        calls << QStringLiteral("load '%1' %2 glyphs").arg(QString::fromLatin1(name)).arg(used.size());
        if (refuse) {
            *reason = QStringLiteral("refused");
            return -1;
        }
        return 7 + loaded++;
    }
    void placeGlyphs(const teskpdf::GlyphRun &run, const teskpdf::DeviceGState &state, int fontHandle) override
    {
        QString text;
        for (const teskpdf::GlyphShape &shape : run)
            text += shape.glyphId != 0 ? shape.text : QStringLiteral("?");
        calls << QStringLiteral("place %1 of font %2 mode %3 '%4'")
                     .arg(run.size())
                     .arg(fontHandle)
                     .arg(state.textRenderMode)
                     .arg(text);
    }
    void showGlyphs(const teskpdf::GlyphRun &run, const teskpdf::DeviceGState &, const QString &, int) override
    {
        calls << QStringLiteral("outlines %1").arg(run.size());
    }
    void fillPath(const QPainterPath &, const teskpdf::DeviceGState &, bool) override
    {
        if (calls.isEmpty() || calls.last() != QStringLiteral("fill"))
            calls << QStringLiteral("fill");
    }
    void setPageRotation(int degrees) override { calls << QStringLiteral("rotate %1").arg(degrees); }
    void endPage() override { calls << QStringLiteral("end page"); }

private:
    int loaded = 0;
};

// Text as fonts reaches the page device through its font calls: a font is loaded once and its
// runs placed by the handle the device gave; what cannot go as font glyphs (a pattern fill, a
// font the device refuses, glyph procedures that only measure) arrives as it would on any
// other device.
TEST(PsFonts, TextAsFontsThroughTheDevice)
{
    QFile cidFile(QStringLiteral(TESK_SOURCE_DIR "/tests/data/postscript/cid_startdata.ps"));
    ASSERT_TRUE(cidFile.open(QIODevice::ReadOnly));
    const QByteArray helvetica = "/Helvetica 12 selectfont 72 700 moveto ";
    struct Case {
        const char *what;
        QByteArray program;
        bool refuse;
        QStringList calls;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"a font loaded once for two shows",
         helvetica + "(Hi) show (Ho) show showpage",
         false,
         {"load '' 2 glyphs", "place 2 of font 7 mode 0 'Hi'", "place 2 of font 7 mode 0 'Ho'", "end page"},
         {}},
        {"a refused font stays outlines",
         helvetica + "(Hi) show (Ho) show showpage",
         true,
         {"load '' 2 glyphs", "outlines 2", "outlines 2", "end page"},
         "cannot be embedded (refused): its text stays outlines"},
        {"a pattern fill paints the glyphs as cells",
         "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop 0 0 5 "
         "5 rectfill } >> matrix makepattern setpattern "
             + helvetica + "(I) show showpage",
         false,
         {"load '' 1 glyphs", "fill", "end page"},
         {}},
        {"measuring places nothing", helvetica + "(Hi) stringwidth pop pop showpage", false, {"end page"}, {}},
        {"glyph procedures that measure text place nothing",
         kType3
             + "/M 9 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1 1] def "
               "/Encoding StandardEncoding def /BuildChar { pop pop 500 0 setcharwidth /Helvetica 1000 selectfont "
               "0 0 moveto (x) show } def end definefont pop /M 10 selectfont (ab) stringwidth pop pop showpage",
         false,
         {"end page"},
         {}},
        {"Type 3 glyphs with text names add invisible text",
         kType3 + "/T3 20 selectfont 72 700 moveto (ab) show showpage",
         false,
         {"fill", "load '' 2 glyphs", "place 2 of font 7 mode 3 'ab'", "end page"},
         {}},
        {"a CIDFont of the job loads under its name", cidFile.readAll(), false, {}, {}},
        {"a page turned by its text",
         "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Page: 1 1\n/Helvetica 12 selectfont 90 rotate 100 -100 moveto "
         "(Up) show showpage\n",
         false,
         {"load '' 2 glyphs", "place 2 of font 7 mode 0 'Up'", "rotate 90", "end page"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FontTakingDevice device;
        device.refuse = c.refuse;
        QByteArray log;
        runPsProgram(c.program, nullptr, &device, &log, true);
        if (c.calls.isEmpty()) {
            ASSERT_EQ(device.calls.size(), 3) << device.calls.join(QLatin1Char('\n')).toStdString();
            // Without its subset tag.
            EXPECT_EQ(device.calls[0].toStdString(), "load 'NotoSansCJKjp-Regular' 5 glyphs");
            EXPECT_TRUE(device.calls[1].startsWith(QStringLiteral("place 5 of font 7 mode 0 ")))
                << device.calls[1].toStdString();
            EXPECT_EQ(device.calls[2].toStdString(), "end page");
        } else {
            EXPECT_EQ(device.calls, c.calls) << device.calls.join(QLatin1Char('\n')).toStdString();
        }
        if (c.logged.isEmpty())
            EXPECT_FALSE(log.contains("cannot be embedded")) << log.constData();
        else
            EXPECT_TRUE(log.contains(c.logged.toUtf8())) << log.constData();
    }
}

TEST(PsFonts, MissingFontsAreReportedOnce)
{
    const QRegularExpression standIn(QStringLiteral(
        "^log PSEngine: font '(.*)' is neither in the document nor on this computer, '(.+)' stands in for it$"));
    // Reported once over pages; charpath and stringwidth report nothing.
    QStringList lines = drawnText("/NoSuch-Font 12 selectfont 0 0 moveto (A) false charpath (A) stringwidth (a) show "
                                  "showpage 0 0 moveto (a) show showpage");
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(standIn.match(lines[0]).captured(1), QStringLiteral("NoSuch-Font"));
    // Names from the job are escaped; nothing stands in for ZapfDingbats when the host has no
    // face of its design.
    {
        QTemporaryDir dir;
        const testsupport::PinnedHostFonts pinned(dir.path());
        lines = drawnText("(Bad\\nName) cvn 12 selectfont (a) show /ZapfDingbats 12 selectfont (a) show");
    }
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(standIn.match(lines[0]).captured(1), QStringLiteral("Bad\\x0aName"));
    EXPECT_EQ(lines[2], QStringLiteral("log PSEngine: font 'ZapfDingbats' is neither in the document nor on this "
                                       "computer, and nothing stands in for it: its text is missing"));
    // The URW face of its design stands in for it.
    lines = drawnText("/ZapfDingbats 12 selectfont (a) show");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(standIn.match(lines[0]).captured(2), QStringLiteral("D050000L"));
    // Outside document mode nothing is reported.
    EXPECT_FALSE(pstest::psDraw("/NoSuch-Font 12 selectfont (a) show").contains("log "));
}

// A font nothing is found for takes a stand-in of the weight and slant its name tells; a
// CIDFont without a program one of the script its ordering names.
TEST(PsFonts, StandInsByWeightAndOrdering)
{
    const QRegularExpression standIn(QStringLiteral(
        "^log PSEngine: font '(.*)' is neither in the document nor on this computer, '(.+)' stands in for it$"));
    struct WeightRow {
        const char *name;
        const char *standIn;
    };
    for (const WeightRow &row : std::vector<WeightRow>{{"NoSuchFace", "NimbusSans-Regular"},
                                                       {"NoSuchFace-Bold", "NimbusSans-Bold"},
                                                       {"NoSuchFace-Italic", "NimbusSans-Italic"},
                                                       {"NoSuchFace,BoldItalic", "NimbusSans-BoldItalic"},
                                                       {"Arial,Bold", "LiberationSans-Bold"}}) {
        const QStringList lines = drawnText("/" + QByteArray(row.name) + " 12 selectfont 0 0 moveto (a) show");
        ASSERT_EQ(lines.size(), 2) << row.name;
        const QRegularExpressionMatch match = standIn.match(lines[0]);
        EXPECT_EQ(match.captured(1), QLatin1String(row.name));
        EXPECT_EQ(match.captured(2), QLatin1String(row.standIn)) << lines[0].toStdString();
    }
    // A CIDFont of each ordering without glyph data: the Noto CJK face of its script stands in,
    // in page mode and in document mode, and the log names the font asked for.
    struct OrderingRow {
        const char *ordering;
        const char *standIn;
    };
    for (const OrderingRow &row : std::vector<OrderingRow>{{"Japan1", "NotoSansCJKjp-Regular"},
                                                           {"GB1", "NotoSansCJKsc-Regular"},
                                                           {"CNS1", "NotoSansCJKtc-Regular"},
                                                           {"Korea1", "NotoSansCJKkr-Regular"}}) {
        const QByteArray program = "/CIDInit /ProcSet findresource begin 12 dict begin /CIDFontName /Stub def "
                                   "/CIDFontType 0 def /FontMatrix [1 0 0 1 0 0] def /CIDSystemInfo 3 dict dup begin "
                                   "/Registry (Adobe) def /Ordering ("
                                   + QByteArray(row.ordering)
                                   + ") def /Supplement 0 def end def /CIDCount 20000 def "
                                     "CIDFontName currentdict end /CIDFont defineresource pop end "
                                     "/C /Identity-H [/Stub /CIDFont findresource] composefont pop "
                                     "/C 12 selectfont 0 0 moveto <0022> show";
        for (const bool document : {false, true}) {
            const QByteArray out = pstest::psDraw(program,
                                                  document ? QStringList{QStringLiteral("--document")} : QStringList());
            EXPECT_TRUE(out.contains("log PSEngine: CID font 'Stub' (ordering '" + QByteArray(row.ordering)
                                     + "') comes without its program, '" + row.standIn + "' stands in for it"))
                << out.constData();
            // CID 34 is a Latin letter in each of these orderings: its glyph is drawn.
            EXPECT_TRUE(out.contains("glyphs 1 ")) << out.constData();
        }
    }
}

// findfont of a name that joins a CIDFont's name and a CMap's composes a Type 0 font of the two:
// a CIDFont the job lacks becomes one of the CMap's ordering, for which a face of that script
// stands in; one the job defined is used as it is.
TEST(PsFonts, CidFontAndCMapNames)
{
    struct NameRow {
        QByteArray program; // defines nothing or a CIDFont before the findfont
        const char *font;
        const char *codes; // two characters in the CMap's codes
        const char *cidFont;
        const char *ordering;
        const char *standIn;
    };
    const QByteArray stub = "/CIDInit /ProcSet findresource begin 12 dict begin /CIDFontName /Stub def "
                            "/CIDFontType 0 def /FontMatrix [1 0 0 1 0 0] def /CIDSystemInfo 3 dict dup begin "
                            "/Registry (Adobe) def /Ordering (Korea1) def /Supplement 0 def end def "
                            "/CIDCount 20000 def CIDFontName currentdict end /CIDFont defineresource pop end\n";
    for (const NameRow &row : std::vector<NameRow>{
             {"", "Ryumin-Light-UniJIS-UCS2-H", "65E5672C", "Ryumin-Light", "Japan1", "NotoSansCJKjp-Regular"},
             {"", "GothicBBB-Medium-90ms-RKSJ-H", "93FA967B", "GothicBBB-Medium", "Japan1", "NotoSansCJKjp-Regular"},
             {"", "STSong-Light-UniGB-UCS2-H", "4E2D6587", "STSong-Light", "GB1", "NotoSansCJKsc-Regular"},
             {"", "Ryumin-Light-H", "467C4B5C", "Ryumin-Light", "Japan1", "NotoSansCJKjp-Regular"},
             {stub, "Stub-UniKS-UCS2-H", "D55CAE00", "Stub", "Korea1", "NotoSansCJKkr-Regular"},
         }) {
        const QByteArray program = row.program + "/" + row.font + " findfont dup /FontType get exch /CMap get " + "/"
                                   + row.font + " 12 selectfont 0 0 moveto <" + row.codes + "> show";
        for (const bool document : {false, true}) {
            const QByteArray out = pstest::psDraw(program,
                                                  document ? QStringList{QStringLiteral("--document")} : QStringList());
            EXPECT_TRUE(out.contains("log PSEngine: CID font '" + QByteArray(row.cidFont) + "' (ordering '"
                                     + row.ordering + "') comes without its program, '" + row.standIn
                                     + "' stands in for it"))
                << row.font << "\n"
                << out.constData();
            EXPECT_TRUE(out.contains("glyphs 2 ")) << row.font << "\n" << out.constData();
            const QByteArray cmap = QByteArray(row.font).mid(qsizetype(strlen(row.cidFont)) + 1);
            EXPECT_TRUE(out.endsWith("stack\n0\n/" + cmap + "\n")) << row.font << "\n" << out.constData();
        }
    }
    // Names whose ending names no CMap stay fonts of their own.
    pstest::checkProgramCases(
        {{"/NoSuchFace-Bold findfont /FontType get /Helvetica-Narrow findfont /FontType get", "1 1"}});
}

TEST(PsFonts, Type3GlyphProcedures)
{
    pstest::checkProgramCases(
        {
            // Widths of the procedures.
            {kType3 + "/T3 findfont 20 scalefont setfont (abz) stringwidth runs", "25 0 3"},
            // Every character runs its procedure.
            {kType3 + "/T3 findfont setfont 0 0 moveto (aa) show runs", "2"},
            // Values left by a procedure are removed.
            {kType3
                 + "/T3 findfont dup length dict copy dup /BuildChar { pop pop 1 2 3 500 0 setcharwidth } put dup "
                   "/BuildGlyph undef /U exch definefont 10 scalefont setfont (ab) stringwidth",
             "10 0"},
            // Stop ends one character.
            {"/U 5 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /Encoding [] def /BuildChar "
             "{ exch pop dup 98 eq { 300 0 setcharwidth stop } if pop 500 0 setcharwidth } def end definefont 1000 "
             "scalefont setfont (abc) stringwidth",
             "1300 0"},
            // Nesting ends at the fifth level.
            {"/n 0 def /N 5 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /Encoding [] def "
             "/BuildChar { pop pop /n n 1 add def 0 0 moveto (a) show } def end definefont setfont (a) stringwidth pop pop n",
             "4"},
            // Charpath moves the point and keeps the path.
            {kType3
                 + "/T3 findfont 10 scalefont setfont newpath 0 0 moveto 10 10 lineto (ab) true charpath currentpoint "
                   "pathbbox",
             "20 10 0 0 10 10"},
            // Setcachedevice takes what the stack holds.
            {"/U 5 dict dup begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /Encoding [] def /BuildChar "
             "{ pop pop clear 700 800 900 setcachedevice } def end definefont 1000 scalefont setfont (a) stringwidth",
             "700 0"},
            // Glyphshow by name.
            {kType3 + "/T3 findfont 10 scalefont setfont 0 0 moveto /b glyphshow currentpoint", "4 0"},
        },
        true);
    // Painting reaches the device; measuring runs the procedures on a device that draws nothing.
    pstest::checkDrawCases({
        {kType3 + "/T3 findfont 10 scalefont setfont 0 0 moveto (a) stringwidth pop pop (b) show",
         "page 1 612 792\nfill gray 0 nonzero 0 0 5 5 clip none"},
    });
}

// Numbers of a program's final stack: ours and Ghostscript's at 7200 dpi, where its advances
// are exact to well below 0.01 point.
struct MeasureCase {
    const char *name;
    QByteArray program;
};

std::vector<double> numbersOf(const QStringList &forms)
{
    std::vector<double> numbers;
    for (const QString &form : forms)
        numbers.push_back(form.toDouble());
    return numbers;
}

TEST(PsFonts, AdvancesAgreeWithGhostscript)
{
    const QByteArray sans = "/NimbusSans-Regular findfont 12 scalefont setfont 100 100 moveto ";
    const std::vector<MeasureCase> cases = {
        {"stringwidth and show", sans + "(AVAWAY) stringwidth currentpoint (AB) show currentpoint"},
        {"ashow", sans + "1.5 0.5 (Tab) ashow currentpoint"},
        {"widthshow", sans + "3 1 32 (a b c) widthshow currentpoint"},
        {"awidthshow", sans + "3 1 32 0.5 0.25 (a b c) awidthshow currentpoint"},
        {"kshow", sans + "{ pop pop 2 0 rmoveto } (abc) kshow currentpoint"},
        // The procedure changes the glyph name of the code still to come: the later i's are m's.
        {"kshow changing the encoding",
         "/enc StandardEncoding 256 array copy def /NimbusSans-Regular findfont dup length dict copy dup /Encoding enc "
         "put /K exch definefont 12 scalefont setfont 100 100 moveto { pop pop enc 105 /m put } (iii) kshow "
         "currentpoint"},
        {"xshow", sans + "(abc) [10 20 30] xshow currentpoint"},
        {"yshow", sans + "(abc) [10 20 30] yshow currentpoint"},
        {"xyshow", sans + "(ab) [10 1 20 2] xyshow currentpoint"},
        {"charpath", sans + "(fish) false charpath currentpoint"},
        {"glyphshow", sans + "/A glyphshow /germandbls glyphshow currentpoint"},
        {"rotated and sheared", "30 rotate /NimbusSans-Regular findfont [12 2 1 10 0 0] makefont setfont 5 5 moveto "
                                "(Wave) show currentpoint (Wave) stringwidth pop"},
        {"Latin-1 encoding",
         "/NimbusSans-Regular findfont dup length dict copy dup /Encoding ISOLatin1Encoding put /S exch definefont 9 "
         "scalefont setfont 0 0 moveto (\\255-\\337\\351) show currentpoint"},
        {"Type 3 show",
         kType3 + "/T3 findfont 20 scalefont setfont 0 0 moveto (abz) show currentpoint (ab) stringwidth"},
        {"Type 3 widthshow", kType3
                                 + "/T3 findfont [20 0 5 20 0 0] makefont setfont 0 0 moveto 2 3 98 (abab) "
                                   "widthshow currentpoint"},
    };
    for (const MeasureCase &c : cases) {
        const PsRunOutcome ours = runDocument(c.program);
        ASSERT_FALSE(ours.aborted) << c.name;
        const testsupport::ToolResult gs = testsupport::runTool(QStringLiteral("gs"),
                                                                {QStringLiteral("-q"), QStringLiteral("-dNODISPLAY"),
                                                                 QStringLiteral("-r7200"), QStringLiteral("-dBATCH"),
                                                                 QStringLiteral("-dNOPAUSE"), QStringLiteral("-")},
                                                                "[ " + c.program + " ] { = } forall\n");
        QStringList gsForms;
        for (const QByteArray &line : gs.out.split('\n'))
            if (!line.trimmed().isEmpty())
                gsForms << QString::fromLatin1(line.trimmed());
        const std::vector<double> a = numbersOf(ours.stackForms());
        const std::vector<double> b = numbersOf(gsForms);
        ASSERT_EQ(a.size(), b.size()) << c.name << ": " << gs.out.constData();
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 0.01) << c.name << " value " << i;
    }
}

TEST(PsFonts, FontDataCountsTowardTheBudgets)
{
    // Fonts defined in a loop, each with a new megabyte of sfnts, end at the memory budget.
    teskpdf::PsJobLimits limits;
    limits.memoryBudget = 64 << 20;
    const PsRunOutcome loop = runPsProgram(
        "0 1 1000000 { /F exch 5 string cvs cvn 4 dict dup /FontType 42 put dup /sfnts [ 1048576 string ] put "
        "definefont pop } for",
        &limits);
    EXPECT_TRUE(loop.aborted);
    // So do ever new font names, each with a face of its own.
    const PsRunOutcome names = runPsProgram("0 1 1000000 { 7 string cvs cvn 10 selectfont (a) show } for", &limits);
    EXPECT_TRUE(names.aborted);
    // A header without eexec's end keeps the rest of the text out; showing still works.
    const PsRunOutcome open = runDocument("%!PS-AdobeFont-1.0: X\n/FontName /X def currentfile eexec 0000 cleartomark "
                                          "/X findfont 10 scalefont setfont (a) stringwidth");
    EXPECT_FALSE(open.aborted);
    EXPECT_TRUE(open.stack.empty());
}

} // namespace

// The store answers repeated lookups from its last hit per code: every change of the kept
// glyphs (a new glyph, a replaced one, a dropped face, the bound clearing all) must be seen,
// and a hit must match face, code and name, not only the code's low byte.
TEST(PsFonts, GlyphStoreFindsWhatItKeeps)
{
    teskpdf::PsFontStore store;
    const auto width = [&store](quint64 face, const char *name, quint32 code) {
        const teskpdf::FaceGlyph *glyph = store.findGlyph(face, QByteArray(name), code);
        return glyph ? glyph->width : -1.0;
    };
    const auto keep = [&store](quint64 face, const char *name, quint32 code, double w) {
        teskpdf::FaceGlyph glyph;
        glyph.width = w;
        store.keepGlyph(face, teskpdf::FaceGlyphKey{QByteArray(name), code}, std::move(glyph));
    };
    EXPECT_EQ(width(1, "a", 97), -1);
    keep(1, "a", 97, 10);
    EXPECT_EQ(width(1, "a", 97), 10);
    EXPECT_EQ(width(1, "a", 97), 10);
    EXPECT_EQ(store.findGlyph(1, teskpdf::FaceGlyphKey{"a", 97})->width, 10);
    EXPECT_EQ(width(1, "b", 97), -1);
    EXPECT_EQ(width(2, "a", 97), -1);
    EXPECT_EQ(width(1, "a", 97 + 256), -1);
    EXPECT_EQ(width(1, "", 97), -1);
    keep(2, "a", 97, 20);
    EXPECT_EQ(width(1, "a", 97), 10);
    EXPECT_EQ(width(2, "a", 97), 20);
    keep(1, "a", 97, 30);
    EXPECT_EQ(width(1, "a", 97), 30);
    store.dropGlyphs(1);
    EXPECT_EQ(width(1, "a", 97), -1);
    EXPECT_EQ(width(2, "a", 97), 20);
    // Enough glyphs to pass the store's bound: all are dropped once, the newest kept.
    for (quint32 code = 0; code < 100000 && width(2, "a", 97) == 20; ++code)
        keep(3, "g", 1000 + code, 1);
    EXPECT_EQ(width(2, "a", 97), -1);
    EXPECT_GT(store.glyphBytes, 0);
}
