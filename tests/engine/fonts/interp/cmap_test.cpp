// CMaps: code splitting and lookups of program text and the built-in identities, the store
// against the poppler-data CMaps it was made from, and its CID-to-Unicode tables against the
// Adobe-*-UCS2 mappings.
#include "engine/fonts/interp/interp_font.h"
#include "engine/fonts/interp/ps_cmap.h"
#include "tests/support/test_pdf.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace teskpdf;

const QString kCMapRoot = QStringLiteral("/usr/share/poppler/cMap");

// Codes and CIDs of a byte string: "HEX=CID" joined by blanks.
QByteArray split(const PsCMap &map, const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    QByteArrayList parts;
    qsizetype pos = 0;
    quint32 code = 0;
    // A length of 0 ends the loop. The length goes to lookup together with the code, since the
    // same number can be written with one byte or two: under Identity-H the bytes 41 42 43 split
    // into 4142, CID 16706, and a last single byte 43, CID 67.
    while (int n = map.readCode(bytes, pos, &code)) {
        parts.append(bytes.mid(pos, n).toHex() + '=' + QByteArray::number(map.lookup(code, n)));
        pos += n;
    }
    return parts.join(' ');
}

QString posterPath(const QString &name)
{
    // A CMap's name does not tell which collection it belongs to, so the Adobe folders are
    // searched in turn and the first hit is taken. If none has it, the empty path makes fileBytes
    // return nothing, which the tests notice by the empty text or the size of the result.
    for (const QString &dir : QDir(kCMapRoot).entryList({QStringLiteral("Adobe-*")}, QDir::Dirs)) {
        const QString path = kCMapRoot + '/' + dir + '/' + name;
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CMaps, ProgramTextAndIdentities)
{
    struct Case {
        const char *name;
        QByteArray program; // empty: the named CMap
        QByteArray cmapName;
        QByteArray hex;
        QByteArray expected;
    };
    // One-byte codes 00 to 80 and two-byte codes 8140 to 9ffc. A byte such as ff starts neither.
    const QByteArray twoSpaces = "1 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange ";
    // In the overlap row, 8144 is 100 + 4 and 8150 is 100 + 16, while 8145 takes 900 from the
    // later entry and 8147 falls back to 100 + 7. A notdef range gives the same CID 7 to its
    // codes, without counting up, and here also to 10, inside the range. In the last row 0000 gets
    // the largest 31-bit number, and 0001 would pass it, so it gives 0.
    const Case cases[] = {
        {"identity takes 2 then 1 byte", "", "Identity-H", "414243", "4142=16706 43=67"},
        {"RKSJ double byte, then a lone lead byte", "", "90ms-RKSJ-H", "814081", "8140=633 81=0"},
        {"no code-space range start: 1 byte", twoSpaces + "1 begincidrange <8140> <817e> 100 endcidrange", "", "ff8140",
         "ff=0 8140=100"},
        {"notdef range for uncovered codes", twoSpaces + "1 beginnotdefrange <00> <1f> 7 endnotdefrange", "", "0510",
         "05=7 10=7"},
        {"later overlapping entry wins", twoSpaces + "2 begincidrange <8140> <8150> 100 <8145> <8146> 900 endcidrange",
         "", "8144814581478150", "8144=104 8145=900 8147=107 8150=116"},
        {"no code space and no usecmap: 2 bytes", "1 begincidchar <0041> 5 endcidchar", "", "0041", "0041=5"},
        {"CID beyond 31 bits is skipped", "1 begincidrange <0000> <00ff> 4294967295 endcidrange", "", "0001", "0001=0"},
        {"range overflowing 31 bits gives 0", "1 begincidrange <0000> <ffff> 2147483647 endcidrange", "", "00000001",
         "0000=2147483647 0001=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A row either names a built-in CMap or brings its own program text; an empty program
        // picks the first way.
        const PsCMapPtr map = c.program.isEmpty() ? cmapByName(c.cmapName) : parseCMapProgram(c.program, nullptr);
        ASSERT_TRUE(map);
        EXPECT_EQ(split(*map, c.hex), c.expected);
    }

    // The writing mode comes along with the CMap named by usecmap, unless the program sets its
    // own: the WMode 0 in the next program holds although it stands before the usecmap.
    const PsCMapPtr vertical = parseCMapProgram("/Identity-V usecmap", nullptr);
    EXPECT_EQ(vertical->wmode, 1);
    EXPECT_EQ(parseCMapProgram("/WMode 0 def /Identity-V usecmap", nullptr)->wmode, 0);
    const PsCMapPtr uni = cmapByName("UniJIS-UCS2-H");
    ASSERT_TRUE(uni);
    EXPECT_TRUE(uni->unicodeCodes);
    EXPECT_EQ(uni->ordering, "Japan1");
    EXPECT_TRUE(cmapByName("Identity-H")->identity);
    // An unknown name gives a null pointer, so callers have to test the result before they use it.
    EXPECT_FALSE(cmapByName("No-Such-CMap"));
    EXPECT_EQ(cidToUnicode("Japan1", 61), QString(QChar(0xa5)));
    EXPECT_TRUE(cidToUnicode("Nowhere", 61).isEmpty());
    EXPECT_TRUE(hasCidToUnicode("KR"));
}

// Every CMap of the store maps the bounds of every range of its source, and their neighbours,
// as the source parsed on its own does.
TEST(CMaps, StoreAgreesWithItsSources)
{
    const QList<QByteArray> names = predefinedCMapNames();
    // The count is fixed, so a CMap that gets lost from the store fails here instead of just
    // making the loop shorter.
    ASSERT_EQ(names.size(), 59);
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.constData());
        const QByteArray text = fileBytes(posterPath(QString::fromLatin1(name)));
        ASSERT_FALSE(text.isEmpty());
        const PsCMapPtr stored = cmapByName(name);
        // Parsed from the text of the source, this map is the reference; the lookups below compare
        // the stored map with it.
        const PsCMapPtr parsed = parseCMapProgram(text, nullptr);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->wmode, parsed->wmode);
        for (const PsCMap *m = parsed.get(); m == parsed.get(); m = nullptr) {
            for (const CodeRange &r : m->cidRanges) {
                // Both ends of a range and the codes just outside are where a wrong bound shows.
                // The numbers are 64 bits wide so that high + 1 does not wrap to 0 for a four-byte
                // code of ffffffff.
                for (quint64 code : {quint64(r.low) - 1, quint64(r.low), quint64(r.high), quint64(r.high) + 1}) {
                    // Skips neighbours that do not fit in the code's byte count. For a two-byte
                    // range up to ffff, high + 1 is 10000 and leaves 1 after the shift by 16; for
                    // a low of 0, low - 1 wraps to a huge number and is skipped too.
                    if (code >> (8 * r.numBytes))
                        continue;
                    ASSERT_EQ(stored->lookup(quint32(code), r.numBytes), parsed->lookup(quint32(code), r.numBytes))
                        << std::hex << code;
                }
            }
        }
    }
}

// The CID-to-Unicode tables hold the UCS2 mapping of every CID, multi-code-point texts included.
TEST(CMaps, CidTextsEqualTheUcs2Mappings)
{
    for (const char *ordering : {"GB1", "CNS1", "Japan1", "Korea1", "KR"}) {
        SCOPED_TRACE(ordering);
        const QHash<quint32, QString> expected = parseToUnicode(
            fileBytes(posterPath(QStringLiteral("Adobe-%1-UCS2").arg(QLatin1String(ordering)))));
        // A missing or unreadable mapping would give an empty hash, and the loop below would then
        // pass without comparing a thing.
        ASSERT_GT(expected.size(), 10000);
        int multi = 0;
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            // Counted in UCS-4, so a character beyond U+FFFF, two QChars long, is still one code
            // point and not a longer text.
            multi += it.value().toUcs4().size() > 1;
            ASSERT_EQ(cidToUnicode(ordering, qint32(it.key())), it.value()) << it.key();
        }
        if (QByteArray(ordering) == "Japan1") {
            EXPECT_GT(multi, 0);
        }
    }
}

// A one-page PDF showing each code (hex) with its own Tj at its own place, in a Type 0 font of
// the named Encoding over a non-embedded CIDFontType2 of the ordering.
QByteArray codePage(const QByteArray &cmapName, const QByteArray &ordering, const QByteArrayList &codes)
{
    const int perRow = 50;
    // Rounds up, so 51 codes need two rows and the page becomes 20 + 24 = 44 units high.
    const int rows = int((codes.size() + perRow - 1) / perRow);
    const int height = 20 + rows * 12;
    QByteArray content = "BT\n/F1 8 Tf\n";
    // Tm sets an absolute place, so nothing depends on glyph widths, and a string of its own for
    // each code keeps a wrong split from reaching into the next one. In a page of two rows, code
    // 50 stands at x 10 and y 44 - 10 - 12 = 22.
    for (qsizetype i = 0; i < codes.size(); ++i)
        content += "1 0 0 1 " + QByteArray::number(10 + (i % perRow) * 12) + ' '
                   + QByteArray::number(height - 10 - (i / perRow) * 12) + " Tm <" + codes[i] + "> Tj\n";
    content += "ET\n";
    // The position in this list gives the object number, counting from 1, and the references such
    // as 4 0 R are written out by hand. Inserting or moving an entry means changing them all.
    const QByteArrayList objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(20 + perRow * 12) + ' '
            + QByteArray::number(height) + "] /Resources << /Font << /F1 4 0 R >> >> /Contents 7 0 R >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /CodeTest /Encoding /" + cmapName + " /DescendantFonts [5 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CodeTest /CIDSystemInfo << /Registry (Adobe) /Ordering ("
            + ordering + ") /Supplement 0 >> /FontDescriptor 6 0 R /DW 1000 >>",
        "<< /Type /FontDescriptor /FontName /CodeTest /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
        "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is written, because the cross-reference table needs the byte
        // position where it begins.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table has one entry more than there are objects: number 0 is the head of the free list.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // PDF wants entries of exactly 20 bytes: ten digits, then ten more characters counting the
    // blank and the line feed at the end.
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QString withoutBlanks(const QString &text)
{
    // pdftotext adds spaces and line breaks according to where the text stands, so only the other
    // characters can be compared. Both sides go through this, since the expected text may hold
    // blanks of its own, such as U+3000.
    QString out;
    for (QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

// Code splitting checked independently: for every predefined CMap not coded in Unicode, the
// bounds of each of its cidranges are shown on a page; pdftotext, which splits the bytes with
// its own reading of the same CMap, must give the characters that poppler-data's
// cidToUnicode table holds for the CIDs teskprobe cmap prints for those bytes.
TEST(CMaps, CodeSplittingAgreesWithPdftotext)
{
    QTemporaryDir dir;
    int checked = 0;
    for (const QByteArray &name : predefinedCMapNames()) {
        SCOPED_TRACE(name.constData());
        // Run with no codes, just to read the header line and find out whether the CMap is coded
        // in Unicode.
        const auto head = testsupport::runTool(QStringLiteral(TESKPROBE_PATH),
                                               {QStringLiteral("cmap"), QString::fromLatin1(name), QString()});
        ASSERT_EQ(head.exitCode, 0);
        if (head.out.startsWith("cmap ") && head.out.contains(" unicode 1"))
            continue; // coded in Unicode
        const PsCMapPtr parsed = parseCMapProgram(fileBytes(posterPath(QString::fromLatin1(name))), nullptr);
        ASSERT_TRUE(parsed);
        QByteArrayList codes;
        // A range of a single code has the same low and high and puts that code in the list twice;
        // the expected text is built from the same list, so both sides still match.
        for (const CodeRange &r : parsed->cidRanges)
            for (quint32 code : {r.low, r.high})
                codes.append(QByteArray::number(code, 16).rightJustified(2 * r.numBytes, '0'));
        // The codes are joined into one string without separators, so the tool has to find each
        // boundary itself. The order of its lines is then the order of the codes.
        const auto probe = testsupport::runTool(
            QStringLiteral(TESKPROBE_PATH),
            {QStringLiteral("cmap"), QString::fromLatin1(name), QString::fromLatin1(codes.join())});
        ASSERT_EQ(probe.exitCode, 0);
        QByteArrayList lines = probe.out.split('\n');
        const QByteArrayList header = lines.takeFirst().split(' ');
        // Checked before the words are picked by position, here and in the lines after it.
        ASSERT_EQ(header.size(), 10);
        ASSERT_EQ(header[9], "0");
        const QByteArray ordering = header[3];
        const QByteArray table = fileBytes(QStringLiteral("/usr/share/poppler/cidToUnicode/Adobe-")
                                           + QString::fromLatin1(ordering));
        if (table.isEmpty())
            continue; // poppler has no table of this ordering (KR): pdftotext gives no text
        // In this file the line number, counting from 0, is the CID, and the line holds a code
        // point in hex.
        const QByteArrayList unicodes = table.split('\n');
        QString expected;
        QByteArrayList split;
        for (const QByteArray &line : lines) {
            const QByteArrayList words = line.split(' ');
            // Passes over lines without enough words, such as the empty one after the last line
            // feed.
            if (words.size() < 6)
                continue;
            // QByteArray::number writes hex digits in lower case, so the tool's codes are brought
            // to the same form before the two lists are compared.
            split.append(words[1].toLower());
            const qsizetype cid = words[3].toLongLong();
            // CID 0 means that no character was found, and a CID past the end of the table or with
            // a blank line has no text, so none of these add to the expected string.
            if (cid > 0 && cid < unicodes.size() && !unicodes[cid].trimmed().isEmpty()) {
                const char32_t u = char32_t(unicodes[cid].trimmed().toUInt(nullptr, 16));
                if (u != 0) // 0000: no text
                    expected += QString::fromUcs4(&u, 1);
            }
        }
        // Every code is taken whole, as it was written.
        EXPECT_EQ(split, codes);
        const QString pdf = dir.filePath(QString::fromLatin1(name) + ".pdf");
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(codePage(name, ordering, codes));
        // Closed before the tool starts, so that the whole page is on disk when pdftotext opens
        // it.
        file.close();
        // The raw option keeps the text in the order of the content stream, which is the order of
        // the codes and so of the expected string.
        const auto text = testsupport::runTool(
            QStringLiteral("pdftotext"),
            {QStringLiteral("-raw"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
        ASSERT_EQ(text.exitCode, 0) << text.err.constData();
        EXPECT_EQ(withoutBlanks(QString::fromUtf8(text.out)).toStdString(), withoutBlanks(expected).toStdString());
        ++checked;
    }
    // Two kinds of CMap are skipped by the loop above; this lower bound keeps the test from
    // passing with nearly nothing compared.
    EXPECT_GT(checked, 40);
}

// A ToUnicode CMap read as pdftotext reads it, whatever ends its lines: a page shows the codes
// A to D through a simple font whose ToUnicode map (with a comment before the mappings) gives
// them other text, and the text of parseToUnicode must be what pdftotext extracts.
TEST(CMaps, ToUnicodeLineEndsAgreeWithPdftotext)
{
    // Codes 41 and 42 become X and Y. The range from 43 to 44 counts up from 005A, so 43 gives Z
    // and 44 gives 005B, the left square bracket.
    const QByteArray program = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                               "% the mappings follow\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                               "2 beginbfchar\n<41> <0058>\n<42> <0059>\nendbfchar\n"
                               "1 beginbfrange\n<43> <44> <005A>\nendbfrange\nendcmap\n"
                               "CMapName currentdict /CMap defineresource pop\nend\nend\n";
    struct Case {
        const char *name;
        QByteArray lineEnd;
    };
    const Case cases[] = {{"LF", "\n"}, {"CR", "\r"}, {"CR LF", "\r\n"}};
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray toUnicode = program;
        // Changes each line end, the one closing the comment included. With CR alone, a parser
        // that ended comments only at LF would swallow the mappings after it.
        toUnicode.replace("\n", c.lineEnd);
        const QHash<quint32, QString> map = parseToUnicode(toUnicode);
        QString ours;
        // A code without a mapping adds an empty string, so a lost entry shows as a shorter text.
        for (quint32 code = 'A'; code <= 'D'; ++code)
            ours += map.value(code);
        EXPECT_EQ(ours, QStringLiteral("XYZ["));

        testsupport::TestPdf pdf = testsupport::TestPdf::onePage("BT /F1 12 Tf 10 10 Td (ABCD) Tj ET");
        // The page is replaced so that it names font object 5, whose ToUnicode entry points to
        // stream 6; the content stays in object 4. These numbers must agree with one another.
        pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
        pdf.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
        pdf.objects[6] = testsupport::TestPdf::streamBody(toUnicode);
        const QString path = dir.filePath(QStringLiteral("tounicode.pdf"));
        QFile file(path);
        // The rows share one path, so the file of the row before is emptied first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pdf.build());
        file.close();
        const auto text = testsupport::runTool(
            QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
        ASSERT_EQ(text.exitCode, 0) << text.err.constData();
        // Trimming takes off the line ends and the form feed that pdftotext puts after a page.
        EXPECT_EQ(QString::fromUtf8(text.out).trimmed(), ours);
    }
}

} // namespace
