/*
 * Builds small PDF documents for the rewrite tests and checks the results with outside tools. A
 * document is a map of numbered objects with a trailer; basicDoc and richDoc fill it, and its
 * bytes can be used as a file or read back as rewrite input. Results go through writeTemp to a
 * directory shared by the whole run, where qpdf, pdfinfo and pdftoppm open them by path. Failures
 * are reported as test expectations inside the helpers, so most helpers still return a value after
 * one.
 */
#include "rewrite_fixture.h"

#include "engine/cos/cos_format.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rewritetest {

using namespace teskpdf;

// Writes the objects in ascending number, noting where each begins, and then the cross-reference
// table from those offsets. Size is the highest number plus one, so an empty document still has
// the entry for object 0.
QByteArray FixtureDoc::bytes() const
{
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const int size = objects.isEmpty() ? 1 : objects.lastKey() + 1;
    // The value -1 marks a number without an object. In basicDoc(2) the highest number is 13, so
    // there are 14 entries, and 6 to 9 keep the -1.
    QList<qint64> offsets(size, -1);
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        // Taken before the header is appended, because the table must point at the object number
        // itself.
        offsets[it.key()] = out.size();
        out += QByteArray::number(it.key()) + " 0 obj\n";
        if (it->stream) {
            CosDict dict = *it->value.dictData;
            // A Length set by the test is kept. It is added to a copy of the dictionary, so the
            // fixture itself does not change.
            if (!dict.contains("Length"))
                dict.insert("Length", CosObj(qint64(it->stream->size())));
            out += serializeObj(CosObj(dict)) + "\nstream\n" + *it->stream + "\nendstream\nendobj\n";
        } else {
            out += serializeObj(it->value) + "\nendobj\n";
        }
    }
    const qint64 xref = out.size();
    out += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
    for (int n = 1; n < size; ++n) {
        // Gaps in the numbering are written as free entries, as the single section has to list
        // every number from 0 up to Size.
        if (offsets[n] < 0)
            out += "0000000000 65535 f \n";
        else
            out += QByteArray::number(offsets[n]).rightJustified(10, '0') + " 00000 n \n";
    }
    CosDict t = trailer;
    // Replaces any Size the trailer may hold, so it fits the table just written.
    t.insert("Size", CosObj(qint64(size)));
    out += "trailer\n" + serializeObj(CosObj(t)) + "\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// If the reader refuses the bytes, the test is marked as failed and goes on with an empty input.
RewriteInput FixtureDoc::input() const
{
    std::optional<RewriteInput> input = loadRewriteInput(bytes());
    EXPECT_TRUE(input.has_value()) << "the reader refused the fixture";
    return input.value_or(RewriteInput{});
}

// The numbers are fixed and the tests rely on them: catalog 1, page tree 2, font 3, image 4, Info
// 5, then page k (from 0) as 10 + 2k and its content as 11 + 2k. Three pages are therefore objects
// 10, 12 and 14.
FixtureDoc basicDoc(int pageCount)
{
    FixtureDoc doc;
    CosArray kids;
    for (int k = 0; k < pageCount; ++k)
        kids.append(ref(10 + 2 * k));
    doc.add(1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    doc.add(2, dict({{"Type", name("Pages")}, {"Kids", arr(kids)}, {"Count", num(pageCount)}}));
    doc.add(3, dict({{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
    // The length is given because the pixels contain zero bytes, at the first of which a plain C
    // string would end.
    const QByteArray pixels("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x80\x80\x80", 12);
    doc.addStream(4,
                  {{"Type", name("XObject")},
                   {"Subtype", name("Image")},
                   {"Width", num(2)},
                   {"Height", num(2)},
                   {"ColorSpace", name("DeviceRGB")},
                   {"BitsPerComponent", num(8)}},
                  pixels);
    doc.add(5, dict({{"Producer", CosObj(QByteArray("fixture"))}}));
    for (int k = 0; k < pageCount; ++k) {
        const CosObj resources = dict({{"Font", dict({{"F1", ref(3)}})}, {"XObject", dict({{"Im", ref(4)}})}});
        doc.add(10 + 2 * k, dict({{"Type", name("Page")},
                                  {"Parent", ref(2)},
                                  {"MediaBox", arr({num(0), num(0), num(200), num(200)})},
                                  {"Resources", resources},
                                  {"Contents", ref(11 + 2 * k)}}));
        // The rectangle is 20 units wide on the first page and 10 wider on each further one, and
        // the page number is drawn too, so no two contents are equal and swapped pages show in the
        // rendering.
        const QByteArray content = "0 0.5 0 rg 20 20 " + QByteArray::number(20 + 10 * k)
                                   + " 40 re f\nBT /F1 18 Tf 30 150 Td (Page " + QByteArray::number(k + 1)
                                   + ") Tj ET\nq 60 0 0 60 100 60 cm /Im Do Q\n";
        doc.addStream(11 + 2 * k, {}, content);
    }
    doc.trailer.insert("Root", ref(1));
    doc.trailer.insert("Info", ref(5));
    doc.trailer.insert("ID", arr({CosObj(QByteArray(16, 'a')), CosObj(QByteArray(16, 'b'))}));
    return doc;
}

// Extends the three-page document with outlines, a form field, a link, a structure tree and
// metadata, which refer to pages and to one another. Existing objects are changed by copying the
// dictionary, adding keys and storing it again under its number.
FixtureDoc richDoc(bool outlinesShown)
{
    FixtureDoc doc = basicDoc(3);
    CosDict catalog = *doc.objects[1].value.dictData;
    catalog.insert("Outlines", ref(50));
    if (outlinesShown)
        catalog.insert("PageMode", name("UseOutlines"));
    catalog.insert("AcroForm", dict({{"Fields", arr({ref(60)})},
                                     {"DA", CosObj(QByteArray("/Helv 0 Tf 0 g"))},
                                     {"DR", dict({{"Font", dict({{"Helv", ref(3)}})}})}}));
    catalog.insert("StructTreeRoot", ref(70));
    catalog.insert("MarkInfo", dict({{"Marked", CosObj(true)}}));
    catalog.insert("Metadata", ref(80));
    catalog.insert("OpenAction", arr({ref(10), name("Fit")}));
    doc.add(1, dict(catalog));

    doc.add(50, dict({{"Type", name("Outlines")}, {"First", ref(51)}, {"Last", ref(52)}, {"Count", num(2)}}));
    doc.add(51, dict({{"Title", CosObj(QByteArray("First page"))},
                      {"Parent", ref(50)},
                      {"Next", ref(52)},
                      {"Dest", arr({ref(10), name("Fit")})}}));
    doc.add(52, dict({{"Title", CosObj(QByteArray("Third page"))},
                      {"Parent", ref(50)},
                      {"Prev", ref(51)},
                      {"Dest", arr({ref(14), name("Fit")})}}));

    // Field and widget share one dictionary, so object 60 is listed both in the form's Fields and
    // in the Annots of the first page.
    doc.add(60, dict({{"Type", name("Annot")},
                      {"Subtype", name("Widget")},
                      {"FT", name("Tx")},
                      {"T", CosObj(QByteArray("name"))},
                      {"V", CosObj(QByteArray("Value"))},
                      {"Rect", arr({num(20), num(100), num(180), num(130)})},
                      {"P", ref(10)},
                      {"F", num(4)},
                      {"AP", dict({{"N", ref(61)}})}}));
    // The field has a ready appearance, so its look in the rendering does not depend on a viewer
    // making one.
    doc.addStream(61,
                  {{"Type", name("XObject")},
                   {"Subtype", name("Form")},
                   {"BBox", arr({num(0), num(0), num(160), num(30)})},
                   {"Resources", dict({{"Font", dict({{"Helv", ref(3)}})}})}},
                  "/Tx BMC 0 0 1 rg 0 0 160 30 re f BT /Helv 12 Tf 1 g 5 10 Td (Value) Tj ET EMC\n");
    doc.add(62, dict({{"Type", name("Annot")},
                      {"Subtype", name("Link")},
                      {"Border", arr({num(0), num(0), num(0)})},
                      {"Rect", arr({num(10), num(10), num(60), num(60)})},
                      {"Dest", arr({ref(10), name("Fit")})}}));

    doc.add(70, dict({{"Type", name("StructTreeRoot")},
                      {"K", ref(71)},
                      {"ParentTree", ref(72)},
                      {"ParentTreeNextKey", num(1)}}));
    // The K value 0 is the marked-content number used in the content of page object 10.
    doc.add(71, dict({{"Type", name("StructElem")}, {"S", name("P")}, {"P", ref(70)}, {"Pg", ref(10)}, {"K", num(0)}}));
    // Leads back from the page to the structure: key 0 is the page's StructParents, and entry 0 of
    // its array, for marked content 0, is element 71.
    doc.add(72, dict({{"Nums", arr({num(0), arr({ref(71)})})}}));
    doc.addStream(80, {{"Type", name("Metadata")}, {"Subtype", name("XML")}},
                  "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"
                  "<?xpacket end=\"w\"?>");
    // Nothing refers to this object, so a rewrite that keeps only reachable objects drops it.
    doc.add(90, dict({{"Unused", CosObj(true)}}));

    CosDict page1 = *doc.objects[10].value.dictData;
    page1.insert("Annots", arr({ref(60)}));
    page1.insert("StructParents", num(0));
    doc.add(10, dict(page1));
    // The content is fetched before object 11 is stored anew with the marked-content operators
    // around it.
    QByteArray content1 = *doc.objects[11].stream;
    doc.addStream(11, {}, "/P <</MCID 0>> BDC\n" + content1 + "EMC\n");
    CosDict page2 = *doc.objects[12].value.dictData;
    page2.insert("Annots", arr({ref(62)}));
    doc.add(12, dict(page2));
    return doc;
}

// Accepts only data marked with this very number. The colon ends the number, so the mark E1: does
// not match data that begins with E12:. Other data gives a fixed word that tests can search for.
QByteArray TagCipher::decrypt(const QByteArray &data, int objNum) const
{
    const QByteArray tag = "E" + QByteArray::number(objNum) + ":";
    return data.startsWith(tag) ? data.mid(tag.size()) : QByteArray("WRONG");
}

// Puts the number in front: en in object 12 becomes E12:en. The same data thus differs from object
// to object, and data moved without being encrypted anew can be noticed.
QByteArray TagCipher::encrypt(const QByteArray &data, int objNum) const
{
    return "E" + QByteArray::number(objNum) + ":" + data;
}

// Works on a copy and leaves the trailer and the objects listed in plain as they are.
FixtureDoc encryptedWith(const FixtureDoc &doc, const RewriteCipher &cipher, const QSet<int> &plain)
{
    FixtureDoc out = doc;
    for (auto it = out.objects.begin(); it != out.objects.end(); ++it) {
        if (plain.contains(it.key()))
            continue;
        const int n = it.key();
        // The callback encrypts under the number of the object that holds the string, just as the
        // stream below is encrypted.
        it->value = *rewriteValue(it->value, {}, false,
                                  [&](const QByteArray &bytes) { return cipher.encrypt(bytes, n); });
        // Encryption makes the data longer: the 12 bytes of image 4 become 15 with E4: in front.
        // The fixtures here set no Length, so bytes() works it out from the new size.
        if (it->stream)
            it->stream = cipher.encrypt(*it->stream, n);
    }
    return out;
}

// Maps each object number to the text between its header and the next endobj, so stream data must
// not contain that word. If a number occurs twice, the later object replaces the earlier.
QMap<int, QByteArray> splitObjects(const QByteArray &pdf)
{
    QMap<int, QByteArray> objects;
    const QRegularExpression header("(?:^|\n)(\\d+) 0 obj\n");
    // Latin-1 turns each byte into one character, so positions found in the string are valid
    // offsets in the bytes.
    auto it = header.globalMatch(QString::fromLatin1(pdf));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedEnd();
        const qsizetype end = pdf.indexOf("endobj", start);
        objects.insert(match.captured(1).toInt(), pdf.mid(start, end - start));
    }
    return objects;
}

// The name is made of suite, test and fileName, so a second call with the same fileName in one
// test overwrites the first file.
QString writeTemp(const QByteArray &bytes, const QString &fileName)
{
    // Removed when the program ends.
    static QTemporaryDir dir = [] {
        // The environment variable can move the files elsewhere. The directory is created first,
        // as the temporary one is made inside it.
        const QString root = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
        QDir().mkpath(root);
        return QTemporaryDir(root + "/structure-XXXXXX");
    }();
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    QString base = info ? QString::fromUtf8(info->test_suite_name()) + "-" + QString::fromUtf8(info->name())
                        : QStringLiteral("test");
    // Names of parameterized tests contain slashes, which would otherwise be taken for
    // directories.
    base.replace('/', '-');
    const QString path = dir.filePath(base + "-" + fileName);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    // The file is closed when the function returns, so the data is written out before a tool opens
    // the path.
    file.write(bytes);
    return path;
}

QByteArray qpdfRewrite(const QByteArray &input, const QStringList &options)
{
    const QString in = writeTemp(input, "qpdf-in.pdf");
    const QString out = in + "-out.pdf";
    // The options stand between the input and output paths. The result is read into memory, so a
    // later call in the same test may reuse both file names.
    const ToolResult result = runTool("qpdf", QStringList{in} + options + QStringList{out});
    EXPECT_EQ(result.exitCode, 0) << result.out.constData();
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only the key is read from qpdf's output; the other two values come from the caller and must fit
// the file.
PdfEncryptor encryptorOf(const QByteArray &encrypted, const QString &password, int revision, bool encryptMetadata)
{
    const QString path = writeTemp(encrypted, "encrypted-key.pdf");
    const ToolResult shown = runTool("qpdf",
                                     {"--show-encryption-key", "--show-encryption", "--password=" + password, path});
    const QRegularExpressionMatch key =
        QRegularExpression("Encryption key = ([0-9a-f]+)").match(QString::fromLatin1(shown.out));
    EXPECT_TRUE(key.hasMatch()) << shown.out.constData();
    PdfEncryptor encryptor;
    encryptor.revision = revision;
    encryptor.encryptMetadata = encryptMetadata;
    // Two hex digits make one byte, so a 128-bit key is 32 digits and gives 16 bytes. Without a
    // match the key is empty and the test has already failed.
    encryptor.fileKey = QByteArray::fromHex(key.captured(1).toLatin1());
    return encryptor;
}

// Success needs all three: exit code 0, no warning in the output and the sentence that reports no
// errors.
void expectQpdfCheckClean(const QString &path, const QString &password)
{
    QStringList args{"--check"};
    if (!password.isEmpty())
        args << "--password=" + password;
    args << path;
    const ToolResult check = runTool("qpdf", args);
    EXPECT_EQ(check.exitCode, 0) << qPrintable(path) << "\n" << check.out.constData();
    EXPECT_FALSE(check.out.contains("WARNING")) << check.out.constData();
    EXPECT_TRUE(check.out.contains("No syntax or stream encoding errors")) << check.out.constData();
}

void expectLinearized(const QString &path, const QString &password)
{
    QStringList args{"--check-linearization"};
    if (!password.isEmpty())
        args << "--password=" + password;
    args << path;
    const ToolResult check = runTool("qpdf", args);
    EXPECT_EQ(check.exitCode, 0) << qPrintable(path) << "\n" << check.out.constData();
    EXPECT_TRUE(check.out.contains("no linearization errors")) << check.out.constData();
    // Unlike qpdf, pdfinfo takes the password as a separate argument and, with -upw, as the user
    // password, so the owner password does not fit here.
    QStringList infoArgs;
    if (!password.isEmpty())
        infoArgs << "-upw" << password;
    infoArgs << path;
    const ToolResult info = runTool("pdfinfo", infoArgs);
    EXPECT_EQ(info.exitCode, 0) << info.out.constData();
    // pdfinfo reports a linearized file as optimized. The multiline option lets the pattern match
    // a single line of the output.
    EXPECT_TRUE(QString::fromUtf8(info.out).contains(
        QRegularExpression("^Optimized: +yes$", QRegularExpression::MultilineOption)))
        << info.out.constData();
}

namespace {

// Draws the pages as images at 30 dots per inch, which makes a 200-point page about 83 pixels wide
// and keeps the comparison quick. A firstPage of 0 or less means the whole document.
QList<QImage> render(const QString &path, const QString &password, int firstPage, int lastPage)
{
    QStringList args{"-r", "30", "-png"};
    if (firstPage > 0)
        args << "-f" << QString::number(firstPage) << "-l" << QString::number(lastPage);
    if (!password.isEmpty())
        args << "-upw" << password;
    const QString prefix = path + "-render";
    args << path << prefix;
    const ToolResult result = runTool("pdftoppm", args);
    EXPECT_EQ(result.exitCode, 0) << result.out.constData();
    QList<QImage> pages;
    const QFileInfo info(prefix);
    // pdftoppm pads page numbers with zeros to equal width, so sorting by name gives page order.
    QStringList files = info.dir().entryList({info.fileName() + "-*.png"}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        pages.append(QImage(info.dir().filePath(file)));
    return pages;
}

} // namespace

// Renders both files with the same password and page range and compares them pixel by pixel,
// without tolerance.
void expectSameRendering(const QString &before, const QString &after, const QString &password, int firstPage,
                         int lastPage)
{
    const QList<QImage> a = render(before, password, firstPage, lastPage);
    const QList<QImage> b = render(after, password, firstPage, lastPage);
    // Without this check two renderings that produced no images would count as equal.
    ASSERT_FALSE(a.isEmpty());
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        EXPECT_TRUE(a[i] == b[i]) << "page " << i + 1 << " renders differently";
}

} // namespace rewritetest
