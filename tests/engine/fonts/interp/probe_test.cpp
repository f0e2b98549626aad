// teskprobe cmap, substitute-font and interp-font, as the scripts and other tests call them.
#include "tests/engine/resources/font_test_support.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::runTool;

// Runs teskprobe's cmap command on a predefined CMap name, or on a CMap program read from a file,
// with codes given in hex. Its exit code and complete standard output are compared, so a change to
// the probe's print format has to be made here as well.
TEST(ProbeCMap, PrintsCodesCidsAndTexts)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog.cmap"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A one-byte codespace with a single mapping, 41 to CID 61. The program states no CMap name
    // and no ordering, so the probe prints "-" for both and has no collection from which to give
    // the code a text.
    file.write("/WMode 1 def 1 begincodespacerange <00> <ff> endcodespacerange 1 begincidchar <41> 61 endcidchar");
    // The probe is another process and sees only what has reached the disk, so the buffered bytes
    // must be written out before the loop starts it.
    file.close();

    struct Case {
        // The CMap comes first, either a name or "@" and a path to a program file, then the bytes
        // to split into codes.
        QStringList args;
        int exitCode;
        QByteArray out;
    };
    // In the first case the bytes 81 40 82 4F 81 split into 8140, 824F and a lone 81. That last
    // lead byte lacks its second byte, yet it is still reported, as CID 0 with U+FFFD. Identity-V
    // belongs to no ordering, so its CID 65 has no text. A name that cannot be found prints "none"
    // and ends with exit code 1.
    const Case cases[] = {
        {{"90ms-RKSJ-H", "8140824F81"},
         0,
         "cmap 90ms-RKSJ-H ordering Japan1 wmode 0 identity 0 unicode 0\ncode 8140 cid 633 text U+3000\n"
         "code 824F cid 780 text U+FF10\ncode 81 cid 0 text U+FFFD\n"},
        {{"Identity-V", "0041"},
         0,
         "cmap Identity-V ordering - wmode 1 identity 1 unicode 0\ncode 0041 cid 65 text -\n"},
        {{"@" + program, "41"}, 0, "cmap - ordering - wmode 1 identity 0 unicode 0\ncode 41 cid 61 text -\n"},
        {{"No-Such-CMap", "00"}, 1, "none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args{QStringLiteral("cmap")};
        args += c.args;
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
    }
}

// substitute-font against a pinned host font list: every file is a copy of a known font under a
// name chosen here, so the printed path tells which rule of the substitution picked it.
TEST(ProbeSubstituteFont, PinnedHostFontList)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Fonts"));
    // QFile::copy creates no directories, so the folder has to exist before the copies below.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString sans = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const QString serif = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    const QString bold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    // A copy returns false when its source is absent, so a host without these DejaVu and
    // Liberation files stops here instead of failing later with a puzzling path.
    ASSERT_TRUE(QFile::copy(bold, folder + "/sample-bold.ttf"));
    ASSERT_TRUE(QFile::copy(sans, folder + "/msgothic.ttf"));
    ASSERT_TRUE(QFile::copy(serif, folder + "/msmincho.ttf"));
    ASSERT_TRUE(QFile::copy(liberation, folder + "/arial.ttf"));
    // Builds one entry of the list: the font's listed name, with its "(TrueType)" suffix, and a
    // file name relative to fontFolder. The cases leave the suffix out, so "Sample Bold" has to
    // match "Sample Bold (TrueType)".
    auto entry = [](const char *name, const char *file) {
        return QJsonObject{{"name", QString::fromLatin1(name)}, {"file", QString::fromLatin1(file)}};
    };
    const QString json = dir.filePath(QStringLiteral("fonts.json"));
    {
        // The enclosing block ends this QFile's life, which flushes and closes the list before a
        // probe opens it.
        QFile file(json);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QJsonDocument(QJsonObject{{"fontFolder", folder},
                                      {"machineFonts", QJsonArray{entry("Sample Bold (TrueType)", "sample-bold.ttf"),
                                                                  entry("MS Gothic (TrueType)", "msgothic.ttf"),
                                                                  entry("MS Mincho (TrueType)", "msmincho.ttf"),
                                                                  entry("Arial (TrueType)", "arial.ttf")}}})
                .toJson());
    }

    // The probe prints the folder and the file name joined by a slash, and the comparison is
    // exact, so the expected paths are put together in the same way.
    const QString sampleBold = folder + "/sample-bold.ttf";
    const QString gothic = folder + "/msgothic.ttf";
    const QString mincho = folder + "/msmincho.ttf";
    const QString arial = folder + "/arial.ttf";
    struct Case {
        QStringList args;
        QString path; // the file substituted
    };
    // The first argument is the font's name, the others stand for what its dictionary would say.
    // Neighbouring cases differ in little, so a failure points at one rule: KozGo moves from
    // msgothic to msmincho by --serif alone, while Mincho with ordering Japan1 but without
    // --composite gets arial although msmincho is in the list.
    const Case cases[] = {
        // The name itself, then with "," and "-" made blanks.
        {{"Sample Bold"}, sampleBold},
        {{"Sample,Bold"}, sampleBold},
        {{"Sample-Bold"}, sampleBold},
        // Japan1 without style words: the sans list first; the Serif flag: the serif list first.
        {{"KozGo", "--composite", "--ordering", "Japan1"}, gothic},
        {{"KozGo", "--composite", "--serif", "--ordering", "Japan1"}, mincho},
        // Style words of the name: serif words set the style, sans words win over them.
        {{"RyuminMincho", "--composite", "--ordering", "Japan1"}, mincho},
        {{"Foo-Min-Light", "--composite", "--ordering", "Japan1"}, mincho},
        {{"Foo-Min-Hei", "--composite", "--serif", "--ordering", "Japan1"}, gothic},
        {{"SomeGothic", "--composite", "--serif", "--ordering", "Japan1"}, gothic},
        // No CJK font of the ordering, an empty or an unknown ordering, a simple font: Helvetica.
        {{"SimSunLike", "--composite", "--ordering", "GB1"}, arial},
        {{"Mincho", "--composite"}, arial},
        {{"Mincho", "--composite", "--ordering", "Identity"}, arial},
        {{"Unknown-Font"}, arial},
        {{"Mincho", "--ordering", "Japan1"}, arial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess probe;
        // setProcessEnvironment replaces the child's whole environment, so the copy of the current
        // one keeps PATH and library paths. Only the child sees the pinned list; the test process
        // keeps its own setting.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESK_HOST_FONTS"), json);
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TESKPROBE_PATH), QStringList{QStringLiteral("substitute-font")} + c.args);
        // False on a timeout and also when the program could not be started. The exit code and
        // output read below mean something only once the process has finished.
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0);
        // Each pinned file holds a single face, hence face 0, and each of the copied fonts has
        // 2048 units per em. Only the path tells the cases apart. The probe's error output is
        // added to the message on a failure.
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()),
                  QStringLiteral("path %1 face 0 units 2048\n").arg(c.path))
            << probe.readAllStandardError().constData();
    }
}

// With the installed fonts a Japan1 font lands on the Noto CJK collection of its style, at the
// face whose name ends in "JP".
TEST(ProbeSubstituteFont, InstalledCjkCollections)
{
    struct Case {
        QStringList args;
        QString file;
    };
    // The paths are compared in full, so this test needs the Noto CJK collections at these places,
    // and fc-query on the PATH; it does not skip without them.
    const Case cases[] = {
        {{"KozGo", "--composite", "--ordering", "Japan1"},
         QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")},
        {{"KozMin", "--composite", "--serif", "--ordering", "Japan1"},
         QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A list pinned in the surrounding environment would hide the installed fonts, so the
        // child must not inherit one.
        env.remove(QStringLiteral("TESK_HOST_FONTS"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TESKPROBE_PATH), QStringList{QStringLiteral("substitute-font")} + c.args);
        ASSERT_TRUE(probe.waitForFinished(60000));
        // The line "path P face N units U" gives six words, with the path at index 1 and the face
        // number at index 3. The size check guards the indexing below, and trimming keeps the
        // newline out of the last word.
        const QStringList words = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(' ');
        ASSERT_EQ(words.size(), 6) << words.join(' ').toStdString();
        EXPECT_EQ(words[1], c.file);
        // The face's family name, as fc-query reads it from the collection.
        const auto query = runTool(QStringLiteral("fc-query"), {QStringLiteral("-i"), words[3], QStringLiteral("-f"),
                                                                QStringLiteral("%{family}\n"), words[1]});
        // Checking the family name instead of a fixed face number keeps this independent of the
        // order of the faces in the collection.
        EXPECT_TRUE(query.out.contains(" JP")) << query.out.constData();
    }
}

} // namespace

namespace {

// Writes the body of a PDF stream object, without the "obj" and "endobj" lines that the loop below
// adds. Length counts the data alone: "xx" gives /Length 2, and the line break before endstream is
// not part of it. Extra entries, such as a filter, go first in the dictionary.
QByteArray stream(const QByteArray &data, const QByteArray &entries = "")
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// An ASSERT cannot be used in a function that returns a value, so an unreadable file is recorded
// as a failure and the caller goes on with empty bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Font dictionaries in teskprobe's object-file form, read by the content interpreter's loader:
// the fields it keeps and the characters it decodes. No installed font stands in (an empty
// pinned host font list), so only embedded programs give glyphs and advances.
TEST(ProbeInterpFont, FontObjectsToFieldsAndCharacters)
{
    QTemporaryDir dir;
    const QString fontList = dir.filePath(QStringLiteral("fonts.json"));
    {
        QFile file(fontList);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"fontFolder", dir.path()}, {"machineFonts", QJsonArray{}}}).toJson());
    }
    // The probes started inherit the pinned list; the test's own setting ends with it.
    struct PinnedList {
        // This initializer runs before the constructor's body, so it takes the old value before
        // qputenv replaces it.
        QByteArray saved = qgetenv("TESK_HOST_FONTS");
        explicit PinnedList(const QString &path) { qputenv("TESK_HOST_FONTS", path.toUtf8()); }
        // Runs on each way out of the test, an ASSERT's early return included. As the object is
        // declared after the temporary directory it is destroyed first, so the variable stops
        // naming the list before the list is deleted.
        ~PinnedList()
        {
            // A null value means that the variable was not set at all; it is then removed again,
            // since an empty value would be a different state.
            if (saved.isNull())
                qunsetenv("TESK_HOST_FONTS");
            else
                qputenv("TESK_HOST_FONTS", saved);
        }
    } pinned(fontList);

    const QByteArray dejaVu = fileBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    const QByteArray dejaVuBold = fileBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    // Glyph 1 (U+F041) advances 700 units of 1000, glyphs 2 and 3 500.
    const QByteArray symbol = fonttest::patchTableU16(fonttest::makeSymbolFont(QStringLiteral("Sample")), "hmtx", 4,
                                                      700);
    // These two bytes are no zlib data, so decoding fails. The cases use the stream in three
    // roles: as a font program, as a CIDToGIDMap and as an embedded CMap.
    const QByteArray damaged = stream("xx", "/Filter /FlateDecode");
    QByteArray wideW = "/W [", wideW2 = "/W2 [";
    // Seventeen ranges of 65536 CIDs make 1114112 entries, one range more than the 1048576 that
    // the maps may hold. The first range is "0 65535 5" for W and "0 65535 -7 8 9" for W2, so the
    // low CIDs decoded in the cases have their values before the bound is reached.
    for (int i = 0; i < 17; ++i) {
        const QByteArray range = QByteArray::number(i * 65536) + ' ' + QByteArray::number(i * 65536 + 65535);
        wideW += range + " 5 ";
        wideW2 += range + " -7 8 9 ";
    }
    wideW += ']';
    wideW2 += ']';

    struct Case {
        const char *name;
        QList<QByteArray> objects; // objects 10, 11, ...; the font is object 10
        // The string to decode, in hex digits; blanks are allowed. "00200041 00" is five bytes:
        // two-byte codes 32 and 65, and an odd last byte that gives no character. "418140" under
        // the embedded CMap is the one-byte code 41 from its own program, then 8140 from the CMap
        // it uses.
        QByteArray hex;
        // All of standard output, log lines included. A char line gives code, glyph, width, word
        // space flag and text; a vertical font adds the vertical advance and the origin's x and y.
        // CID 633 has no W2 entry and takes DW2 [900 -950]: advance -950, x 500 as half of its
        // width 1000, y 900.
        QByteArray expected;
    };
    // Where Widths gives nothing, the embedded program's advance is scaled to 1000 units: 1585 of
    // 2048 becomes 773.9257813. FirstChar 4294967297 is held at 2147483647; cut to 32 bits it
    // would be 1 and code 1 would wrongly get width 700. In the Differences of that case the
    // string (x) uses up no code, so A follows at 2, and the second entry for 3 replaces Q by R.
    const Case cases[] = {
        {"embedded symbolic TrueType: family name, Symbol charmap, width fallbacks",
         {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Other /FirstChar 65 /Widths [0 0] "
          "/FontDescriptor 11 0 R >>",
          "<< /Type /FontDescriptor /Flags 4 /FontFile2 12 0 R >>", stream(symbol)},
         "414243",
         "font type 42 composite 0 glyphIsCode 0 vertical 0 program 1 embedded 1 truetype 1 "
         "units 1000 symbolic 1 serif 0 tounicode 0 name Sample\n"
         "simple first 65 widths 0,0 missing 0 encoding StandardEncoding differences - builtin 0\n"
         "char 65 1 700 ws 0 U+0041\n"
         "char 66 2 500 ws 0 U+0042\n"
         "char 67 0 500 ws 0 U+0043\n"},
        {"damaged and unreadable programs pass to the next key; family and style name the font",
         {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Sample /FontDescriptor 11 0 R >>",
          "<< /Type /FontDescriptor /Flags 2 /FontFile2 12 0 R /FontFile3 13 0 R /FontFile 14 0 R >>", damaged,
          stream("no font program"), stream(dejaVuBold)},
         "41",
         "font type 1 composite 0 glyphIsCode 0 vertical 0 program 1 embedded 1 truetype 0 "
         "units 2048 symbolic 0 serif 1 tounicode 0 name DejaVu Sans-Bold\n"
         "simple first 0 widths - missing 0 encoding StandardEncoding differences - builtin 0\n"
         "char 65 36 773.9257813 ws 0 U+0041\n"},
        {"simple font: encoding dictionary, saturated FirstChar, ToUnicode blank and ligature",
         {"<< /Type /Font /Subtype /TrueType /FirstChar 4294967297 /Widths [700] /Encoding << /BaseEncoding "
          "/WinAnsiEncoding /Differences [1 /u1F600 (x) /A 3 /Q 3 /R] >> /ToUnicode 11 0 R /FontDescriptor 12 0 R >>",
          stream("2 beginbfchar <04> <0020> <05> <0066 0069> endbfchar"),
          "<< /Type /FontDescriptor /FontFile2 13 0 R >>", stream(dejaVu)},
         "0102030405",
         "font type 42 composite 0 glyphIsCode 0 vertical 0 program 1 embedded 1 truetype 1 "
         "units 2048 symbolic 0 serif 0 tounicode 2 name DejaVu Sans-Book\n"
         "simple first 2147483647 widths 700 missing 0 "
         "encoding WinAnsiEncoding differences 1=u1F600,2=A,3=R builtin 0\n"
         "char 1 5857 1042.480469 ws 0 U+1F600\n"
         "char 2 36 684.0820313 ws 0 U+0041\n"
         "char 3 53 694.8242188 ws 0 U+0052\n"
         "char 4 3 317.8710938 ws 1 U+0020\n"
         "char 5 73 352.0507813 ws 0 U+0066,U+0069\n"},
        {"Type 0 without Encoding: Identity-H; DW 0 kept; a W entry of 0; two-byte 32 is no word space",
         {"<< /Type /Font /Subtype /Type0 /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType2 /DW 0 /W [32 [0]] /CIDSystemInfo << /Registry (Other) "
          "/Ordering (Japan1) >> >>"},
         "00200041 00",
         "font type 0 composite 1 glyphIsCode 0 vertical 0 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "cid ordering - cmap none dw 0 w 1 cidtogid identity dw2 880 -1000 w2 0 byunicode 0\n"
         "char 32 32 0 ws 0 U+0020\n"
         "char 65 65 0 ws 0 U+0041\n"},
        {"Adobe collection text; damaged CIDToGIDMap is the identity",
         {"<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType2 /CIDToGIDMap 12 0 R /CIDSystemInfo << /Registry (Adobe) "
          "/Ordering (Japan1) >> >>",
          damaged},
         "003D",
         "font type 0 composite 1 glyphIsCode 0 vertical 0 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "cid ordering Japan1 cmap Identity-H dw 1000 w 0 cidtogid identity dw2 880 -1000 w2 0 byunicode 0\n"
         "char 61 61 1000 ws 0 U+00A5\n"},
        {"embedded CMap with UseCMap and WMode; ordering from the CMap",
         {"<< /Type /Font /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType0 /DW2 [900 -950] /W2 [61 [-500 250 800]] /CIDSystemInfo << "
          "/Registry (Adobe) /Ordering (Identity) >> >>",
          stream("1 begincodespacerange <41> <41> endcodespacerange 1 begincidchar <41> 61 endcidchar",
                 "/Type /CMap /UseCMap /90ms-RKSJ-H /WMode 1")},
         "418140",
         "font type 0 composite 1 glyphIsCode 0 vertical 1 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "cid ordering Japan1 cmap - dw 1000 w 0 cidtogid identity dw2 900 -950 w2 1 byunicode 0\n"
         "char 65 61 1000 ws 0 U+00A5 v -500 250 800\n"
         "char 33088 633 1000 ws 0 U+3000 v -950 500 900\n"},
        {"unknown -V CMap: warning with the name escaped, Identity-V; W2 stops at the map bound",
         {"<< /Type /Font /Subtype /Type0 /Encoding /Nope#0A-V /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType0 " + wideW2 + " >>"},
         "0041",
         "log PSEngine WARNING: unknown CMap 'Nope\\n-V' approximated as Identity\n"
         "font type 0 composite 1 glyphIsCode 0 vertical 1 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "cid ordering - cmap Identity-V dw 1000 w 0 cidtogid identity dw2 880 -1000 w2 1048576 byunicode 0\n"
         "char 65 65 1000 ws 0 U+0041 v -7 8 9\n"},
        {"damaged embedded CMap: Identity-H; W stops at the map bound",
         {"<< /Type /Font /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType0 " + wideW + " >>", damaged},
         "0001",
         "font type 0 composite 1 glyphIsCode 0 vertical 0 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "cid ordering - cmap none dw 1000 w 1048576 cidtogid identity dw2 880 -1000 w2 0 byunicode 0\n"
         "char 1 1 5 ws 0 -\n"},
        {"Type 3: FontMatrix of six numbers; the text of a glyph from its name",
         {"<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /Widths [50] "
          "/Encoding << /Differences [65 /a] >> /CharProcs << >> >>"},
         "4142",
         "font type 3 composite 0 glyphIsCode 1 vertical 0 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "type3 matrix 0.01 0 0 0.01 0 0 names 65=a\n"
         "char 65 65 50 ws 0 U+0061\n"
         "char 66 66 0 ws 0 U+0042\n"},
        {"Type 3: a FontMatrix of five numbers is the default",
         {"<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0] >>"},
         "41",
         "font type 3 composite 0 glyphIsCode 1 vertical 0 program 0 embedded 0 truetype 0 "
         "units 1000 symbolic 0 serif 0 tounicode 0 name Unknown\n"
         "type3 matrix 0.001 0 0 0.001 0 0 names -\n"
         "char 65 65 0 ws 0 U+0041\n"},
        {"no font dictionary", {"[1 2]"}, "41", "none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("font.obj"));
        {
            // Opening for writing truncates, so the one path serves all cases and holds only the
            // objects of the current one. The block closes the file before the probe reads it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            for (qsizetype i = 0; i < c.objects.size(); ++i)
                file.write(QByteArray::number(10 + i) + " 0 obj\n" + c.objects[i] + "\nendobj\n");
        }
        // The arguments go to the program without a shell, so hex digits with a blank between them
        // still arrive as one argument.
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("interp-font"), path, c.hex});
        // The exit code follows from the expected text: 1 where no font could be loaded, otherwise
        // 0, even when a damaged stream was passed over.
        EXPECT_EQ(run.exitCode, c.expected == "none\n" ? 1 : 0);
        // As std::string, gtest shows texts of several lines readably and with a line-by-line
        // difference.
        EXPECT_EQ(run.out.toStdString(), c.expected.toStdString());
    }
}

} // namespace
