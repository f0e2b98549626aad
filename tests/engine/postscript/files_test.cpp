// Reading in-line data, filter chains, the eexec skip and the printing operators, checked by
// the stack and log lines a program leaves.
#include "ps_draw_cases.h"
#include "ps_run_support.h"

#include "engine/postscript/filters.h"

#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

using teskprobe::PsRunOutcome;
using teskprobe::runPsProgram;
using namespace teskpdf;

namespace {

QByteArray ascii85(const QByteArray &bytes)
{
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); i += 4) {
        const qsizetype n = std::min<qsizetype>(4, bytes.size() - i);
        quint32 group = 0;
        for (qsizetype j = 0; j < 4; ++j)
            group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
        char digits[5];
        for (int j = 4; j >= 0; --j, group /= 85)
            digits[j] = char('!' + group % 85);
        out.append(digits, n + 1);
    }
    return out + "~>";
}

// zlib data of the bytes (qCompress writes a four-byte length first).
QByteArray zlibData(const QByteArray &bytes)
{
    return qCompress(bytes).mid(4);
}

TEST(PsFiles, SearchAndReadingTheProgramText)
{
    pstest::checkProgramCases({
        {"(abcabc) (bc) search (abc) () search (abc) (x) search", "(abc) (bc) (a) true (abc) () () true (abc) false"},
        {"(abc) (ab) anchorsearch (abc) (bc) anchorsearch 5 (b) search", "(c) (ab) true (abc) false 5 false"},
        // The windows share the operand's buffer.
        {"(abcd) dup (b) search pop exch pop exch pop 0 88 put", "(Xbcd)"},
        // One separator after the operator is skipped: a blank, or only the CR of CR LF.
        {"currentfile 3 string readstring XYZ 5", "(XYZ) true 5"},
        {"currentfile 3 string readstring\r\nXY 5", "(\\nXY) true 5"},
        {"currentfile 5 string readstring AB", "(AB) false"},
        {"currentfile 10 string readline\r\nab\r\n5", "(ab) true 5"},
        {"currentfile 2 string readline\nabcd\n5", "(ab) true 5"},
        {"currentfile 10 string readline\nlast", "(last) false"},
        {"currentfile 2 string readhexstring 4 1 x 42 5", "(AB) true 5"},
        {"currentfile 3 string readhexstring 414", "(A) false"},
        {"currentfile null readhexstring 41 42> 5", "(AB) true 5"},
        {"currentfile read\nA currentfile read", "65 true false"},
        // The byte read takes the operand's place, whatever it was, or stands alone without one.
        {"(x) read\nB", "66 true"},
        {"read\nC", "67 true"},
        // A value that is no string: readstring gives it back, readline a new string of the line.
        {"currentfile 5 readstring 7", "5 true 7"},
        {"currentfile 5 readline\nab\n7", "(ab) true 7"},
        {"currentfile bytesavailable 1 token version languagelevel product revision serialnumber",
         "-1 false (3010) 3 (TESK PSEngine) 1 1"},
        // Without TESK_PS_PRINT the print family only removes its operand.
        {"1 2 [1 2] print = (x) == flush stack pstack", "1"},
    });
}

TEST(PsFiles, FilterChains)
{
    const QByteArray hello = ascii85(zlibData("Hello, world"));
    pstest::checkProgramCases({
        // Decoded on the first read, through the ">" of the data.
        {"currentfile /ASCIIHexDecode filter dup read\n414243> 2 index bytesavailable", "--filetype-- 65 true 2"},
        {"currentfile /ASCII85Decode filter /FlateDecode filter 100 string readstring\n" + hello + " 5",
         "(Hello, world) false 5"},
        // LZW data in the program text ends with its end-of-data code.
        {"currentfile /LZWDecode filter dup read\n" + QByteArray::fromHex("8010485010") + " 5 4 -1 roll read",
         "65 true 5 66 true"},
        {"currentfile (a\\nb) cvn filter read", "false",
         "PSEngine WARNING: filter 'a\\x0ab' on currentfile is not supported"},
        {"<0461620a636480> /RunLengthDecode filter dup bytesavailable exch dup 10 string readline 3 -1 roll "
         "10 string readline",
         "5 (ab) true (cd) false"},
        {"(ab) /CCITTFaxDecode filter bytesavailable", "0"},
        {"(6162) /ASCIIHexDecode filter 5 readstring currentfile 5 readstring", "() true 5 true"},
        {"(414243>) << /Predictor 12 >> /ASCIIHexDecode filter 3 string readstring", "(ABC) true"},
        // Copies of one chain share their read offset.
        {"(616263) /ASCIIHexDecode filter /f exch def f read pop f read pop f bytesavailable", "97 98 1"},
        {"currentfile /DCTDecode filter read\nnot a jpeg 5", "false",
         "PSEngine WARNING: DCTDecode image could not be decoded"},
        {"currentfile /RunLengthDecode filter 9 string readstring \x02"
         "abc\xfe"
         "d\x80 5",
         "(abcddd) false 5"},
    });
}

// Filters given a parameter dictionary decode with it: PNG predictors after Flate, the CCITT
// fax parameters (here Group 4 rows of 8 pixels: the first row black at its first pixel, the
// second white; a black pixel is a 0 bit unless BlackIs1).
TEST(PsFiles, FilterParameters)
{
    const QByteArray predicted = zlibData(QByteArray("\x00"
                                                     "AB"
                                                     "\x02\x01\x01",
                                                     6))
                                     .toHex();
    pstest::checkProgramCases({
        {"<" + predicted + "> << /Predictor 12 /Columns 2 >> /FlateDecode filter 10 string readstring", "(ABBC) false"},
        {"<26AA30> << /K -1 /Columns 8 /Rows 2 >> /CCITTFaxDecode filter 10 string readstring pop {} forall",
         "127 255"},
        {"<26AA30> << /K -1 /Columns 8 /Rows 2 /BlackIs1 true >> /CCITTFaxDecode filter 10 string readstring pop {} forall",
         "128 0"},
        // A fax stage over in-line data, as an image mask's data source.
        {"currentfile /ASCIIHexDecode filter << /K -1 /Columns 8 /Rows 2 >> /CCITTFaxDecode filter 10 string readstring\n"
         "26AA30> pop {} forall 5",
         "127 255 5"},
    });
}

TEST(PsFiles, FiltersOverProcedures)
{
    const QByteArray zlib = zlibData("Hello, world").toHex();
    const QByteArray hello = ascii85(zlibData("Hello, world"));
    pstest::checkProgramCases({
        // The procedure is called for more data while it gives strings; the calls stop once the
        // data holds the end of the first filter's data, so the third part is never asked for.
        {"/i 0 def /parts [(4142) (43>) (junk)] def { parts i get /i i 1 add def } /ASCIIHexDecode filter "
         "10 string readstring i",
         "(ABC) false 2"},
        // An empty string ends the data; nothing is called before the first read.
        {"/k 0 def { k 0 eq { /k 1 def <" + zlib
             + "> } { () } ifelse } /FlateDecode filter k exch "
               "100 string readstring k",
         "0 (Hello, world) false 1"},
        // A procedure reading the program text line by line stops after the line with "~>",
        // so the program goes on after the data.
        {"{ currentfile 100 string readline pop } /ASCII85Decode filter /FlateDecode filter 100 string readstring\n"
             + hello + "\n5",
         "(Hello, world) false 5"},
        // A value that is no string ends the data; a procedure reading its own filter finds it
        // empty.
        {"{ 1 } /ASCIIHexDecode filter read", "false"},
        {"/f { f read } /ASCIIHexDecode filter def f read", "false"},
        // A reusable stream takes its data when it is made, before the program goes on.
        {"currentfile /ASCIIHexDecode filter /ReusableStreamDecode filter\n414243> 5 exch 3 string readstring",
         "5 (ABC) true"},
    });
    // A procedure that never ends its data is stopped by the memory budget, which counts all
    // that was gathered.
    teskpdf::PsJobLimits limits;
    limits.memoryBudget = std::int64_t(64) << 20;
    const PsRunOutcome endless = runPsProgram("/s 1048576 string def { s } /FlateDecode filter read", &limits);
    EXPECT_TRUE(endless.aborted);
    EXPECT_EQ(endless.logLines,
              QStringList{QStringLiteral(
                  "PSEngine ERROR: VMerror -- PostScript job passed its memory budget of 67108864 bytes")});
}

TEST(PsFiles, SubFileDecodeSkipsThroughItsEnd)
{
    pstest::checkProgramCases({
        // The image reads its data through the sub-file, which takes the text up to its end
        // string (the closefile included); the copy of the file stays on the stack.
        {"currentfile 0 (%%EOD) /SubFileDecode filter dup 1 1 8 [1 0 0 1 0 0] 5 -1 roll image closefile junk\n%%EOD 5",
         "--filetype-- 5"},
        {"currentfile 1 (E) /SubFileDecode filter closefile junk E junk E 5 E 6", "5 6",
         "PSEngine WARNING: unknown PS operator 'E'"},
        {"currentfile << /EODCount 0 /EODString (E) >> /SubFileDecode filter flushfile xE 5", "5"},
        // A huge count stops at the first failed search.
        {"currentfile 1e300 (E) /SubFileDecode filter closefile E E 5", ""},
        // Over a string, or without an end string, closing does nothing.
        {"(x) 0 (E) /SubFileDecode filter closefile currentfile 0 () /SubFileDecode filter closefile 5", "5"},
    });
}

TEST(PsFiles, SubFileDecodeEndsItsData)
{
    const QByteArray program = zlibData("1 2 add");
    const QByteArray count = QByteArray::number(program.size());
    pstest::checkProgramCases({
        // A count over the program text: the bytes after the filter operator, then the program
        // goes on after them.
        {"currentfile 5 () /SubFileDecode filter 10 string readstring\nABCDE 7", "(ABCDE) false 7"},
        // Filters stacked on it run over those bytes only; executed, the data runs as program.
        {"currentfile " + count + " () /SubFileDecode filter /FlateDecode filter cvx exec\n" + program + " 5", "3 5"},
        {"currentfile 6 () /SubFileDecode filter /ASCIIHexDecode filter 10 string readstring\n414243 5",
         "(ABC) false 5"},
        // An end string, with a count of occurrences that belong to the data.
        {"currentfile 0 (EOD) /SubFileDecode filter 20 string readstring\nabcEOD 5", "(abc) false 5"},
        {"currentfile << /EODCount 1 /EODString (E) >> /SubFileDecode filter 20 string readstring\nxEyE 5",
         "(xEy) false 5"},
        // Over a filter, the sub-file takes only its part: the filter goes on after it.
        {"/a (4142434445) /ASCIIHexDecode filter def a 2 () /SubFileDecode filter 10 string readstring "
         "a 10 string readstring",
         "(AB) false (CDE) false"},
        // Over a filter on the program text that is first read through the sub-file.
        {"/a currentfile /ASCIIHexDecode filter def a 2 () /SubFileDecode filter dup read\n4142434445> pop pop "
         "10 string readstring a 10 string readstring 5",
         "(B) false (CDE) false 5"},
        {"(xEyEz) 1 (E) /SubFileDecode filter 10 string readstring", "(xEy) false"},
        {"(abc) 0 () /SubFileDecode filter 10 string readstring", "(abc) false"},
        // Over a procedure, the calls stop once the count has arrived.
        {"/i 0 def { /i i 1 add def (abcd) } 6 () /SubFileDecode filter 10 string readstring i", "(abcdab) false 2"},
    });
}

// Code that exec runs from a filter chain (a PDF reader written in PostScript runs content
// streams so) reads its in-line data from that chain through currentfile: a filter made over it
// takes only its own data, and the code goes on after it.
TEST(PsFiles, CodeRunFromAChainReadsItsOwnData)
{
    const QByteArray hello = ascii85("Hello");
    pstest::checkProgramCases({
        {"/ID {currentfile 2 string readstring} def currentfile 0 (!) /SubFileDecode filter cvx exec ID XY 5 ! 7",
         "(XY) true 5 7"},
        {"/ID {currentfile /ASCII85Decode filter 5 string readstring} def "
         "currentfile 0 (!) /SubFileDecode filter cvx exec ID "
             + hello + " 5 ! 7",
         "(Hello) true 5 7"},
        {"/ID {currentfile /ASCIIHexDecode filter /ASCIIHexDecode filter 1 string readstring} def "
         "currentfile 0 (!) /SubFileDecode filter cvx exec ID 3431> 5 ! 7",
         "(A) true 5 7"},
        // After the chain ends, currentfile is the program file again.
        {"currentfile 0 (!) /SubFileDecode filter cvx exec 1 ! currentfile 2 string readstring AB", "1 (AB) true"},
        // A chain over a procedure giving stored pieces of a stream, as such a reader runs
        // streams it kept; a chain run inside it is the innermost file while it runs.
        {"/ID {currentfile /ASCIIHexDecode filter 1 string readstring} def "
         "/i 0 def {i 0 eq {(ID 41> 2 currentfile 0 (!) /SubFileDecode filter cvx exec ID 42> 3 ! ID 43> 4)} {()} ifelse "
         "/i 1 def} 0 () /SubFileDecode filter cvx exec 5",
         "(A) true 2 (B) true 3 (C) true 4 5"},
    });
}

TEST(PsFiles, ChainOverAnUndecodedChain)
{
    // The data of the inner chain is in the text after the first read of either chain.
    pstest::checkProgramCases({
        // The outer chain read first decodes the inner one to its end, so the text after the
        // data runs (the pattern of a flushfile after an image).
        {"/a currentfile /ASCIIHexDecode filter def a /ASCIIHexDecode filter 4 string readstring\n"
         "3431343234333434> a status { a flushfile } if a bytesavailable 5",
         "(ABCD) true 0 5"},
        // The inner chain read first: the outer one takes what remains of it.
        {"/a currentfile /ASCIIHexDecode filter def /b a /ASCIIHexDecode filter def a 2 string readstring\n"
         "3431343234333434> b 10 string readstring",
         "(41) true (BCD) false"},
        // A failed inner stage leaves the outer stage out.
        {"/a currentfile /ASCII85Decode filter /FlateDecode filter def a /ASCIIHexDecode filter read\nzz~> 5",
         "0 true 5", "PSEngine WARNING: filter chain could not be decoded"},
    });
    // Chains over chains decode in a loop, not by recursion. The 100,000 chains hold more than
    // the default memory budget.
    teskpdf::PsJobLimits limits;
    limits.memoryBudget = std::int64_t(2) << 30;
    const PsRunOutcome deep = runPsProgram(
        "currentfile /ASCIIHexDecode filter 1 1 100000 { pop /ASCIIHexDecode filter } for "
        "bytesavailable",
        &limits);
    EXPECT_EQ(deep.stackForms(), QStringList{QStringLiteral("-1")});
    const PsRunOutcome read = runPsProgram(
        "currentfile /ASCIIHexDecode filter 1 1 100000 { pop /ASCIIHexDecode filter } for "
        "read 414243> 5",
        &limits);
    EXPECT_EQ(read.stackForms().join(QLatin1Char(' ')), QStringLiteral("false 5"));
}

TEST(PsFiles, EexecSkipsToTheZeroBlock)
{
    QByteArray zeros;
    for (int i = 0; i < 8; ++i)
        zeros += QByteArray(64, '0') + "\n";
    pstest::checkProgramCases({
        {"currentfile eexec \x93\x01 binary junk\n" + zeros + "cleartomark 5", "5"},
        {"currentfile eexec junk\n" + QByteArray(63, '0') + "\ncleartomark 5", ""},
        {"currentfile eexec junk 0000 cleartomark\n" + zeros + "cleartomark 5 6", "5 6"},
        {"currentfile eexec", ""},
    });
}

TEST(PsFiles, PrintWritesLinesOnlyWhenAsked)
{
    const QByteArray program = "(a\\nb) print 2.5 = [1 2] == /n print true print 1e10 print";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const bool wanted : {true, false}) {
        QProcess probe;
        if (wanted)
            env.insert(QStringLiteral("TESK_PS_PRINT"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("TESK_PS_PRINT"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("ps-run"), QStringLiteral("-")});
        ASSERT_TRUE(probe.waitForStarted());
        probe.write(program);
        probe.closeWriteChannel();
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QByteArray expected = wanted ? "PS PRINT a\\x0ab\nPS PRINT 2.5\nPS PRINT --Typ 6--\nPS PRINT /n\n"
                                             "PS PRINT true\nPS PRINT 1e+10\nstack\n"
                                           : "stack\n";
        EXPECT_EQ(probe.readAllStandardOutput().toStdString(), expected.toStdString());
    }
}

TEST(PsFiles, JpegMarkersAreReadWithinBounds)
{
    const QByteArray sos = QByteArray::fromHex("ffda000c03010002110311003f00");
    struct Case {
        QByteArray bytes;
        qsizetype start;
        qsizetype end;
    };
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000") + sos
                            + QByteArray::fromHex("12ff0034ffd056ffff0078ffd9");
    for (const Case &c : {
             Case{jpeg, 0, jpeg.size()},
             Case{"xx" + jpeg + "tail", 2, jpeg.size() + 2},
             Case{jpeg.left(jpeg.size() - 2), 0, jpeg.size() - 2}, // no EOI
             Case{QByteArray::fromHex("ffd8ffe0"), 0, 4},          // a length past the end
             Case{QByteArray::fromHex("ffd8ffe00001ffd9"), 0, 8},  // a length below 2 stops
             Case{QByteArray::fromHex("ffd8ffffffd9"), 0, 6},      // fill bytes
             Case{"no jpeg", 0, 7},
             Case{QByteArray::fromHex("ffd8"), 5, 2},
         })
        EXPECT_EQ(jpegEndOffset(c.bytes, c.start), c.end) << c.bytes.toHex().constData();

    const QByteArray adobe = QByteArray::fromHex("ffd8ffee000e") + "Adobe" + QByteArray::fromHex("0064000000000000");
    EXPECT_TRUE(hasAdobeApp14(adobe + sos));
    EXPECT_TRUE(hasAdobeApp14(QByteArray::fromHex("ffd8ffe000041234") + adobe.mid(2)));
    EXPECT_FALSE(hasAdobeApp14(QByteArray::fromHex("ffd8") + sos + adobe.mid(2)));
    EXPECT_FALSE(hasAdobeApp14(QByteArray::fromHex("ffd8ffee0006") + "Adobe"));
    EXPECT_FALSE(hasAdobeApp14(QByteArray::fromHex("ffd8ffee000e") + "Ado"));
    EXPECT_FALSE(hasAdobeApp14(QByteArray::fromHex("ffd8ffe00001") + adobe.mid(2)));
    EXPECT_FALSE(hasAdobeApp14(QByteArray::fromHex("ffd800ee000e") + "Adobe"));
}

} // namespace
