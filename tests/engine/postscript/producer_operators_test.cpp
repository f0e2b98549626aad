// The operators and idioms that common producers of PostScript rely on (ImageMagick's EPS,
// Ghostscript's ps2write and eps2write, dvips, programs that redefine built-ins), one table of
// programs per group, and the warning for pages that unknown operators may have left blank.
#include "ps_draw_cases.h"
#include "ps_run_support.h"

#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

using namespace teskpdf;

namespace {

TEST(PsProducerOperators, TokenReadsOneTokenFromStringsAndFiles)
{
    pstest::checkProgramCases({
        // The white-space byte that ends a token is consumed with it; a delimiter is not.
        {"(15 (St1) {1 2 add}) token", "(\\(St1\\) {1 2 add}) 15 true"},
        {"((St1) {1 2 add}) token", "({1 2 add}) (St1) true"},
        {"({1 2 add}) token", "() {1 2 add} true"},
        {"(abc/def) token", "(/def) abc true"},
        {"(  % a comment\n 16#FF x) token", "(x) 255 true"},
        {"(<4142> [) token", "([) (AB) true"},
        {"(   ) token () token", "false false"},
        // The rest is a window on the operand's buffer.
        {"(1 2) dup token pop pop 0 (X) putinterval", "(1 X)"},
        // ImageMagick's EPS reads its header lines this way before the image data.
        {"currentfile 80 string readline\n12 34\npop token pop /x exch def token pop /y exch def pop x y", "12 34"},
        // The program file: the value (a procedure read whole), the text goes on after it.
        {"currentfile token {1 2 add} 7", "{1 2 add} true 7"},
        {"currentfile token", "false"},
        // A filter chain over the program text, read on from where the last token ended.
        {"/f currentfile /ASCIIHexDecode filter def f token 3132203334> f token f token", "12 true 34 true false"},
        {"5 token", "false"},
        // exec of a filter chain runs the program text it decodes; an exit in it reaches the loop.
        {"currentfile /ASCIIHexDecode filter cvx exec 3120322061646420> 4", "3 4"},
        {"{currentfile /ASCIIHexDecode filter cvx exec} loop 3520657869742036> 7", "5 7"},
    });
}

TEST(PsProducerOperators, GraphicsStateObjects)
{
    pstest::checkProgramCases({
        {"gstate type gstate dup eq gstate gstate eq", "/gstatetype true false"},
        // setgstate copies the object's state; the object and the gsave stack stay as they are.
        {"gstate 9 setlinewidth gsave setgstate currentlinewidth grestore currentlinewidth", "1 9"},
        {"2 setlinewidth gstate 5 setlinewidth dup setgstate currentlinewidth exch 7 setlinewidth setgstate currentlinewidth",
         "2 2"},
        {"gstate 3 setlinewidth currentgstate 7 setlinewidth setgstate currentlinewidth", "3"},
        {"1 0 0 setrgbcolor 10 20 moveto gstate 0 setgray newpath setgstate currentrgbcolor currentpoint",
         "1 0 0 10 20"},
        {"3 setlinewidth 5 setgstate currentlinewidth", "3"},
        // ps2write's prologue keeps the first state in userdict and goes back to it per page.
        {"userdict /InitialGS gstate put 4 setlinewidth gsave userdict /InitialGS get setgstate currentlinewidth grestore",
         "1"},
    });
}

TEST(PsProducerOperators, AccessPackingAndRadixConversions)
{
    pstest::checkProgramCases({
        {"(a) rcheck [1] readonly wcheck 1 dict wcheck {x} xcheck", "true true true true"},
        {"1 2 3 3 packedarray 4 5 1 packedarray 0 packedarray", "[1 2 3] 4 [5] []"},
        {"7 5 packedarray", "[7]"},
        {"true setpacking currentpacking {1} xcheck 1 2 2 packedarray xcheck", "false true false"},
        {"255 16 10 string cvrs -1 16 10 string cvrs 5 2 8 string cvrs 35 36 3 string cvrs",
         "(FF) (FFFFFFFF) (101) (Z)"},
        {"123.7 10 10 string cvrs 123.7 16 8 string cvrs 255 16 1 string cvrs /n 8 4 string cvrs",
         "(123.7) (7B) (F) (n)"},
        // dvips names the 256 characters of its bitmap fonts in base 36 this way.
        {"/IEn 256 array def 2 string 0 1 255 {IEn exch dup 360 add 36 4 index cvrs cvn put} for pop "
         "IEn 0 get IEn 255 get",
         "/A0 /H3"},
    });
}

TEST(PsProducerOperators, ImmediateNamesGiveOperatorsToo)
{
    pstest::checkProgramCases({
        {"1 2 //add", "3"},
        {"{//moveto //true} 0 get type", "/operatortype"},
        {"{//true} exec //nosuch /x 5 def //x", "true /nosuch 5"},
        // A program that redefines an operator in terms of the original (as escher.ps does).
        {"/moveto {2 {2 mul exch} repeat //moveto} def 1 2 moveto currentpoint", "2 4"},
        {"/p {//lineto} def /lineto {pop pop} def 0 0 moveto 3 4 p currentpoint", "3 4"},
        {"/p {5 3 //add} def /add {sub} def p 5 3 add", "8 2"},
        // The current definition, as for any other name.
        {"/add {sub} def 5 3 //add", "5 3 {sub}"},
    });
}

TEST(PsProducerOperators, ExitAndStopReachTheirLoopOrStopped)
{
    pstest::checkProgramCases({
        {"0 {1 add dup 5 eq {exit} if} loop", "5"},
        {"0 1 10 {dup 3 eq {exit} if} for", "0 1 2 3"},
        {"{1 {exit} exec 2} loop 3 {4 exit} repeat {5 exit} stopped", "1 4 5 false"},
        {"{1 2 stop 3} stopped", "1 2 true"},
        {"{[1 2 3] {dup 2 eq {stop} if} forall} stopped", "1 2 true"},
        {"{{stop} loop} stopped {{{exit} loop 6} stopped} exec", "true 6 false"},
        {"/d 1 dict def d /k 1 put d {pop pop exit} forall (s) {pop exit} forall 7", "7"},
        // Through operators of C++ that run procedures.
        {"newpath 0 0 moveto 1 1 lineto 2 2 lineto {pop pop 1} {pop pop 2 exit} {} {} pathforall 9", "1 2 9"},
        {"{newpath 0 0 moveto {pop pop stop} {} {} {} pathforall 8} stopped", "true"},
        {"mark [1 2] {1 eq {exit} {stop} ifelse} forall 5", "mark 5"},
    });
    pstest::checkProgramCases({
        {"stop 5 exit 6 {stop} exec 7", "5 6 7",
         "PSEngine WARNING: uncaught 'stop' in PostScript\nPSEngine WARNING: uncaught 'stop' in PostScript"},
    });
}

// Qt seeds its hash tables per process (unless QT_HASH_SEED fixes it): two processes walk a
// dictionary in the same order only when the interpreter's tables do not depend on that seed.
TEST(PsProducerOperators, DictionaryWalksKeepOneOrderAcrossProcesses)
{
    const QByteArray program = "/d 64 dict def 0 1 47 {d exch dup 3 string cvs cvn exch put} for "
                               "d /17 undef d /z 0 put [d {pop} forall]";
    QByteArray first;
    for (int run = 0; run < 4; ++run) {
        const QByteArray out = testsupport::runTool(QStringLiteral(TESKPROBE_PATH),
                                                    {QStringLiteral("ps-run"), QStringLiteral("-")}, program)
                                   .out;
        ASSERT_TRUE(out.startsWith("stack\n[/")) << out.constData();
        if (run == 0)
            first = out;
        EXPECT_EQ(out.toStdString(), first.toStdString());
    }
}

TEST(PsProducerOperators, PagesLeftBlankNameTheUnknownOperators)
{
    pstest::checkProgramCases({
        // Each name once; a page that painted says nothing, nor does an empty page without them.
        {"foo 10 10 moveto bar showpage 0 0 moveto 1 1 lineto stroke foo showpage foo baz showpage showpage", "",
         "PSEngine WARNING: unknown PS operator 'foo'\n"
         "PSEngine WARNING: unknown PS operator 'bar'\n"
         "PSEngine WARNING: page 1 drew nothing; unknown PS operator 'foo' was met before it ended\n"
         "PSEngine WARNING: page 1 drew nothing; unknown PS operator 'bar' was met before it ended\n"
         "PSEngine WARNING: unknown PS operator 'baz'\n"
         "PSEngine WARNING: page 3 drew nothing; unknown PS operator 'baz' was met before it ended"},
        {"showpage 0 0 1 1 rectfill showpage", ""},
        // Names met before the page began count for it (a prologue's operators).
        {"/Pro {qux} def Pro 1 1 moveto showpage", "",
         "PSEngine WARNING: unknown PS operator 'qux'\n"
         "PSEngine WARNING: page 1 drew nothing; unknown PS operator 'qux' was met before it ended"},
        // Text in input escaped like the first warning.
        {"(a\\nb) cvn cvx exec showpage", "",
         "PSEngine WARNING: unknown PS operator 'a\\x0ab'\n"
         "PSEngine WARNING: page 1 drew nothing; unknown PS operator 'a\\x0ab' was met before it ended"},
    });
}

} // namespace

namespace {

TEST(PsProducerOperators, GlobalVmOutlivesRestore)
{
    pstest::checkProgramCases({
        // One globaldict (shareddict is the same), one serverdict; what goes there in global VM
        // stays after restore, local VM is restored.
        {"save true setglobal globaldict /a 1 put serverdict /b 2 put userdict /c 3 put restore "
         "globaldict /a get serverdict /b get userdict /c known",
         "1 2 false"},
        {"globaldict shareddict eq globaldict serverdict eq", "true false"},
        // A composite made in global VM keeps what is put into it after a later save.
        {"true setglobal /g 3 dict def false setglobal save g /k 5 put restore g /k known", "true"},
        {"save globaldict /d 3 dict put restore globaldict /d get gcheck", "false"},
        // The allocation mode: set by setglobal, back to its value at save after restore.
        {"currentglobal true setglobal currentglobal save false setglobal restore currentglobal", "false true true"},
        {"save true setglobal restore currentglobal", "false"},
        {"true setglobal 1 dict gcheck (s) gcheck [1] gcheck false setglobal 1 dict gcheck 5 gcheck",
         "true true true false true"},
    });
}

TEST(PsProducerOperators, DeviceSpaceIsTenUnitsToThePoint)
{
    pstest::checkProgramCases({
        {"matrix defaultmatrix matrix currentmatrix", "[10 0 0 10 0 0] [10 0 0 10 0 0]"},
        {"0.5 0 dtransform 5 0 idtransform", "5 0 0.5 0"},
        {"2 3 translate 1 1 transform", "30 40"},
        {"[20 0 0 20 5 5] setmatrix 1 0 dtransform matrix currentmatrix", "20 0 [20 0 0 20 5 5]"},
        {"currentpagedevice /HWResolution get", "[720 720]"},
        // Asymptote's width snapping keeps half a point.
        {"0.5 0 exch dtransform dup abs 1 lt {pop 0} {round} ifelse idtransform setlinewidth pop currentlinewidth",
         "0.5"},
    });
}

TEST(PsProducerOperators, UserPathsAndTheirOperators)
{
    pstest::checkProgramCases({
        // upath gives the current path in user space, with its bounding box and ucache first.
        {"newpath 10 20 moveto 30 20 lineto 30 40 lineto closepath false upath",
         "{10 20 30 40 setbbox 10 20 moveto 30 20 lineto 30 40 lineto closepath}"},
        {"newpath 1 2 moveto 3 4 lineto true upath 0 get", "ucache"},
        {"1 2 3 4 setbbox ucache ucachestatus counttomark /n exch def cleartomark n", "5"},
        // uappend adds to the current path; an encoded path with a number string does the same.
        {"newpath {0 0 8 8 setbbox 1 1 moveto 5 1 lineto 5 6 lineto} uappend pathbbox", "1 1 5 6"},
        {"newpath [<9520000a0000000000080008000100010005000100050006> <00012203>] uappend pathbbox", "1 1 5 6"},
        {"newpath [[0 0 8 8 1 1 5 1 5 6] <00012203>] uappend pathbbox", "1 1 5 6"},
        // Insideness: a point, or an aperture path, against the area the operator would paint.
        {"/p {0 0 10 10 setbbox 1 1 moveto 9 1 lineto 9 9 lineto 1 9 lineto closepath} def "
         "5 5 /p load inufill 0.5 0.5 /p load inufill 1 5 /p load inustroke [[2 2 3 3 2 2 3 2 3 3] <000103030a>] "
         "/p load inufill",
         "true false true true"},
        // A user path that is none ends in typecheck, and stopped takes it.
        {"{ [1 2 (x)] ufill } stopped $error /errorname get", "true /typecheck",
         "PSEngine WARNING: typecheck in 'ufill' ()"},
    });
}

TEST(PsProducerOperators, CodedDataOnCurrentfileEndsWhereItsCodeEnds)
{
    // "AB" deflated, then more program text; and the same two bytes as LZW codes.
    QByteArray flate = "currentfile /FlateDecode filter 5 string readstring\n";
    flate += QByteArray::fromHex("789c7374020000c60084");
    flate += " 7";
    QByteArray lzw = "currentfile /LZWDecode filter 5 string readstring\n";
    lzw += QByteArray::fromHex("8010485010");
    lzw += " 7";
    pstest::checkProgramCases({{flate, "(AB) false 7"}, {lzw, "(AB) false 7"}});
    // In a chain: Flate data whose output is Flate data again.
    QByteArray twice = "currentfile /FlateDecode filter /FlateDecode filter 5 string readstring\n";
    twice += QByteArray::fromHex("789cab98535cc2c4c0708ca1050013dc0348");
    twice += " 7";
    pstest::checkProgramCases({{twice, "(AB) false 7"}});
    // Group 4 fax: two white rows of 8 (a vertical-0 code each), then the end-of-block codes,
    // which the filter takes too; and the same rows with a row count and no end-of-block.
    QByteArray fax = "currentfile << /K -1 /Columns 8 >> /CCITTFaxDecode filter 5 string readstring\n";
    fax += QByteArray::fromHex("c0040040");
    fax += " exch length 7";
    QByteArray counted = "currentfile << /K -1 /Columns 8 /Rows 2 /EndOfBlock false >> /CCITTFaxDecode filter "
                         "5 string readstring\n";
    counted += QByteArray::fromHex("c0");
    counted += " exch length 7";
    pstest::checkProgramCases({{fax, "false 2 7"}, {counted, "false 2 7"}});
}

} // namespace
