// Small hand-written PDFs through `teskprobe pdf2pdf --cmyk`, read back with qpdf: what each
// kind of object becomes, what is written once, what stays byte for byte, and the counters.
#include "tests/engine/cos/test_support.h"
#include "tests/engine/devices/icc_oracle.h"

#include "tests/apps/pdfconv/file_helpers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

using teskpdf::testing::runTool;
using teskpdf::testing::TestPdf;
using teskpdf::testing::ToolResult;

using pdfconvtest::fileBytes;
using pdfconvtest::writeFile;

namespace {

// The same file goes to the probe as its output profile and to transicc for the expected colours,
// so both sides of a comparison rest on one profile. One fixture also embeds it as the profile of
// a DefaultCMYK space.
const QString kCmykProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");

// The objects of a PDF as qpdf's JSON shows them, streams decoded where qpdf can.
class QpdfFile {
public:
    explicit QpdfFile(const QString &path) : path(path)
    {
        // Only streams with generalized filters such as Flate come out decoded. JPEG data stays
        // encoded at this level, so data() gives samples for a Flate image but not for a DCT one.
        const ToolResult run = runTool(
            QStringLiteral("qpdf"),
            {"--json", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized", path});
        // A gtest ASSERT returns from its function and cannot be used in a constructor, so a
        // failed qpdf run is recorded here and the object is left with an empty map.
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QJsonArray parts = QJsonDocument::fromJson(run.out).object().value("qpdf").toArray();
        // The "qpdf" value is an array of two: a header first, then the map of objects. Entries
        // are keyed "obj:N 0 R", with the trailer beside them under "trailer".
        objects = parts.at(1).toObject();
    }

    // Reads the object number out of a reference: "12 0 R" gives 12. A name, a number, a direct
    // dictionary or a missing value gives 0, which is no valid object number, so 0 serves as "not
    // a reference" throughout.
    static int number(const QJsonValue &ref)
    {
        static const QRegularExpression pattern(QStringLiteral("^(\\d+) 0 R$"));
        const auto match = pattern.match(ref.toString());
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    // An unknown number gives an empty object instead of an error, so a long chain of lookups ends
    // in an empty value that the final EXPECT reports.
    QJsonObject entry(int n) const { return objects.value(QStringLiteral("obj:%1 0 R").arg(n)).toObject(); }
    // A value with references followed (a stream gives its dictionary).
    QJsonValue value(const QJsonValue &v) const
    {
        QJsonValue current = v;
        // The limit of 16 steps ends the loop on references that lead back to themselves. Only the
        // outermost value is resolved: references nested in a returned dictionary or array are
        // still "N 0 R" strings and need another call.
        for (int i = 0; i < 16 && number(current) > 0; ++i) {
            const QJsonObject e = entry(number(current));
            // qpdf writes a stream as "stream" with a "dict" and its "data", and any other object
            // as "value".
            current = e.contains("stream") ? e.value("stream").toObject().value("dict") : e.value("value");
        }
        return current;
    }
    // Anything that is not a dictionary or stream becomes an empty object, so the keys looked up
    // in it are simply missing.
    QJsonObject dict(const QJsonValue &v) const { return value(v).toObject(); }
    // Takes the reference itself, not the dictionary that dict() returns, because the bytes hang
    // on the object entry. A direct value has number 0 and gives empty bytes, which is why the
    // checks keep both the reference and its dictionary.
    QByteArray data(const QJsonValue &ref) const
    {
        return QByteArray::fromBase64(
            entry(number(ref)).value("stream").toObject().value("data").toString().toLatin1());
    }
    // The stream bytes as stored in the file.
    QByteArray rawData(const QJsonValue &ref) const
    {
        // Runs qpdf again on each call, so the file must still be on disk. The JSON cannot serve
        // here: it holds decoded data, which would look the same if a stream had been compressed
        // anew.
        return runTool(QStringLiteral("qpdf"),
                       {QStringLiteral("--show-object=%1").arg(number(ref)), "--raw-stream-data", path})
            .out;
    }
    // The resources of the form that stands for page n.
    QJsonObject pageResources(int n = 1) const
    {
        // The page's own resources lead to the form that wraps the original content, and the
        // resource names of the source PDF are found in the resources of that form, one level
        // further down.
        const QJsonObject root = dict(objects.value("trailer").toObject().value("value").toObject().value("/Root"));
        QJsonValue node = root.value("/Pages");
        // Pages count from 1 while the array counts from 0. The index goes straight into Kids of
        // the root node, so the page tree must be flat, as convert() builds it.
        const QJsonObject page = dict(dict(node).value("/Kids").toArray().at(n - 1));
        const QJsonObject xobjects = dict(page.value("/Resources")).value("/XObject").toObject();
        return dict(dict(xobjects.begin().value()).value("/Resources"));
    }
    QByteArray pageContent(int n = 1) const
    {
        const QJsonObject root = dict(objects.value("trailer").toObject().value("value").toObject().value("/Root"));
        const QJsonObject page = dict(dict(root.value("/Pages")).value("/Kids").toArray().at(n - 1));
        const QJsonObject xobjects = dict(page.value("/Resources")).value("/XObject").toObject();
        // Follows the same path as pageResources(), but passes the unresolved reference on, since
        // data() needs the object number.
        return data(xobjects.begin().value());
    }
    // Compact JSON text of a value wrapped in an array, for comparisons.
    std::string text(const QJsonValue &v) const
    {
        // A JSON document holds an array or object at its top, so the value is wrapped to let
        // plain numbers and names through. An array therefore shows two pairs of brackets: a Size
        // of [256] reads "[[256]]".
        return QJsonDocument(QJsonArray{value(v)}).toJson(QJsonDocument::Compact).toStdString();
    }

    // Kept for rawData(), and used by the rendering test to hand the written file to the readers.
    QString path;
    QJsonObject objects;
};

QByteArray stream(const QByteArray &data, const QByteArray &extra = QByteArray())
{
    return TestPdf::streamBody(data, extra);
}

// 8-bit CMYK of sRGB colours by LittleCMS (relative colorimetric, black-point compensation).
QList<QList<double>> cmykOfSrgb(const QList<QByteArray> &rgbLines)
{
    QList<QList<double>> out;
    // Gives one row of four inks for each input line, in the same order, so callers can pick
    // results by index.
    for (const QList<double> &v : icctest::transicc(QStringLiteral("*sRGB"), kCmykProfile, rgbLines, true, 4)) {
        QList<double> bytes;
        // The inks arrive as percentages and leave on the scale of 8-bit samples: 40 percent
        // becomes 40 * 2.55 = 102. Clamping first keeps a value slightly outside 0 to 100 within
        // what a byte can hold.
        for (double c : v)
            bytes << std::clamp(c, 0.0, 100.0) * 2.55;
        out << bytes;
    }
    return out;
}

// Compares one pixel. The position is a byte offset, not a pixel index, so with four bytes a pixel
// the second one starts at 4. The tolerance of 3 steps out of 255 leaves room for rounding and for
// sampled functions.
void expectCmykBytes(const QByteArray &samples, qsizetype at, const QList<double> &expected, const char *what)
{
    // Stops before reading past the end of short data. The ASSERT leaves only this helper; the
    // calling check goes on.
    ASSERT_GE(samples.size(), at + 4) << what;
    // The cast to uchar matters where char is signed: a full ink of 0xff would otherwise read as
    // -1.
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(double(uchar(samples[at + ch])), expected[ch], 3.0) << what << " channel " << ch;
}

// One source PDF and what is expected of it. The resources become object 3 and the content object
// 4, shared by the fixture's pages, and the extra objects refer to each other by the numbers given
// as map keys.
struct Fixture {
    const char *name;
    QByteArray resources;
    QByteArray content;
    QMap<int, QByteArray> extra; // objects from 10 on
    // Five numbers as the probe prints them. Going by the cases below, they count rewritten
    // content streams, converted colour spaces, converted images, converted shadings and dropped
    // transparency groups, in that order.
    const char *counters;
    // Called by the table-driven test after convert(), not by convert() itself, so a fixture
    // passed straight to convert() may leave it null.
    std::function<void(const QpdfFile &)> check;
    int pages = 1;
};

class ColourFixtures : public ::testing::Test {
protected:
    // Runs the fixture through the probe; the written file read back.
    std::unique_ptr<QpdfFile> convert(const Fixture &f)
    {
        // Builds the source with fixed numbers: 1 the catalog, 2 the page tree, 3 the resources, 4
        // the content, 100 and up the pages. Extra objects must keep clear of these, since they
        // are inserted last and would replace an entry with the same number.
        TestPdf pdf;
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        QByteArray kids;
        for (int p = 0; p < f.pages; ++p)
            kids += QByteArray::number(100 + p) + " 0 R ";
        // The 20 by 20 MediaBox sits on the tree node and is inherited by the pages. Drawing
        // commands and the sampling points of the rendering test rely on this size.
        pdf.objects.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(f.pages)
                                  + " /MediaBox [0 0 20 20] >>");
        pdf.objects.insert(3, f.resources);
        pdf.objects.insert(4, stream(f.content));
        // The pages point to the same resources and content objects, which is what lets a two-page
        // fixture show that a shared object is converted once.
        for (int p = 0; p < f.pages; ++p)
            pdf.objects.insert(100 + p, "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Contents 4 0 R >>");
        for (auto it = f.extra.cbegin(); it != f.extra.cend(); ++it)
            pdf.objects.insert(it.key(), it.value());
        // Advances the counter that the next line reads again, so the order of the two matters:
        // the first call makes 1.pdf and 1-out.pdf. Later calls in a test leave earlier files in
        // place for rawData() and rendering.
        const QString in = dir.filePath(QStringLiteral("%1.pdf").arg(++count));
        const QString out = dir.filePath(QStringLiteral("%1-out.pdf").arg(count));
        writeFile(in, pdf.build());
        const ToolResult run = runTool(TESKPROBE_PATH, {"pdf2pdf", "--cmyk", kCmykProfile, in, out});
        EXPECT_EQ(run.exitCode, 0) << f.name << ": " << run.err.toStdString();
        // The whole trimmed output has to match, so an additional line from the probe fails the
        // fixture as surely as a wrong count.
        EXPECT_EQ(run.out.trimmed().toStdString(), std::string("counters ") + f.counters) << f.name;
        // qpdf exits with 0 only if it finds neither errors nor warnings, so a file that it could
        // merely repair fails too.
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {"--check", out}).exitCode, 0) << f.name;
        return std::make_unique<QpdfFile>(out);
    }

    // TESK_TEST_TMP, when set, replaces the system's temporary directory as the parent. The
    // directory goes away with the test object, so a QpdfFile can read raw streams only while its
    // test is running.
    QTemporaryDir dir{qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/colourfix-XXXXXX")};
    // gtest makes a new object for each test, so numbering starts again in a fresh directory.
    int count = 0;
};

// Two pixels in one row, six bytes in all. The text has no closing part, so a fixture can append
// entries such as a Mask.
const QByteArray kRgbImage =
    "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
// The literal macro keeps the length of the array. Building it from a plain C string would stop at
// the first zero byte, right after the first 0xff.
const QByteArray kRedBlue = QByteArrayLiteral("\xff\x00\x00\x00\x00\xff");

QByteArray jpegOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

} // namespace

TEST_F(ColourFixtures, ObjectsAndTheirCounters)
{
    // An RGB profile other than sRGB, so the space it defines has to be converted through a
    // profile and is not just another name for DeviceRGB.
    const QByteArray ownProfile = fileBytes(QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"));
    const QByteArray rgbProfile = fileBytes(QStringLiteral("/usr/share/color/icc/sRGB.icc"));
    QImage gray(4, 4, QImage::Format_Grayscale8);
    gray.fill(128);
    // Qt writes a Grayscale8 image as a JPEG with a single component. One fixture puts it under an
    // RGB colour space to make data and dictionary disagree.
    const QByteArray grayJpeg = jpegOf(gray);
    const QByteArray fontProgram = QByteArrayLiteral("x\x9c+I-.\x01\x00\x04]\x01\xc1"); // Flate of "test"
    // Despite its name the list holds five colours: 0 red, 1 blue, 2 green, 3 a near black and 4 a
    // darker red. The checks below pick them by these positions, so new colours belong at the end.
    const QList<QList<double>> red = cmykOfSrgb({"255 0 0", "0 0 255", "0 255 0", "5 5 5", "200 0 0"});

    const Fixture fixtures[] = {
        {"an image reached through two forms is written once",
         "<< /XObject << /F1 10 0 R /F2 11 0 R >> >>",
         "/F1 Do /F2 Do",
         {{10, stream("/Im Do",
                      "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im 12 0 R >> >>")},
          {11, stream("/Im Do",
                      "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im 12 0 R >> >>")},
          {12, stream(kRedBlue, kRgbImage)}},
         "0 0 1 0 0",
         [&](const QpdfFile &q) {
             const QJsonObject xo = q.pageResources().value("/XObject").toObject();
             const QJsonValue im1 =
                 q.dict(q.dict(xo.value("/F1")).value("/Resources")).value("/XObject").toObject().value("/Im");
             const QJsonValue im2 =
                 q.dict(q.dict(xo.value("/F2")).value("/Resources")).value("/XObject").toObject().value("/Im");
             // Two missing images would both give 0 and compare equal; the checks on the image
             // dictionary below rule that out.
             EXPECT_EQ(QpdfFile::number(im1), QpdfFile::number(im2));
             const QJsonObject image = q.dict(im1);
             EXPECT_EQ(image.value("/ColorSpace").toString(), "/DeviceCMYK");
             EXPECT_EQ(image.value("/BitsPerComponent").toInt(), 8);
             const QByteArray samples = q.data(im1);
             // Two pixels of four inks make 8 bytes. An ASSERT in these lambdas ends only the
             // current check, and the loop goes on to the next fixture.
             ASSERT_EQ(samples.size(), 8);
             expectCmykBytes(samples, 0, red[0], "red");
             expectCmykBytes(samples, 4, red[1], "blue");
         }},
        {"a form naming itself ends the copy at its own number",
         "<< /XObject << /Me 10 0 R >> >>",
         "/Me Do",
         {{10, stream("0 1 0 rg",
                      "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Me 10 0 R >> >>")}},
         "1 0 0 0 0",
         [](const QpdfFile &q) {
             const QJsonValue me = q.pageResources().value("/XObject").toObject().value("/Me");
             const QJsonValue inner = q.dict(q.dict(me).value("/Resources")).value("/XObject").toObject().value("/Me");
             // The cycle has to survive in the copy: the form's inner /Me names the number the
             // form itself was given. Comparing numbers avoids walking round the loop.
             EXPECT_EQ(QpdfFile::number(me), QpdfFile::number(inner));
             // The RGB operator "rg" with three operands has become "k" with four, and nothing is
             // added after it.
             EXPECT_TRUE(q.data(me).endsWith(" k")) << q.data(me).toStdString();
         }},
        {"an indirect space on two pages is converted and counted once",
         "<< /ColorSpace << /C 10 0 R >> >>",
         "/C cs 1 0 0 sc",
         {{10, "[/ICCBased 11 0 R]"}, {11, stream(ownProfile, "/N 3")}},
         "2 1 0 0 0",
         [](const QpdfFile &q) {
             // The expected counters are 2 and 1: the content is counted for each of the two
             // pages, though both use object 4, while the space they share counts once.
             for (int page : {1, 2}) {
                 EXPECT_EQ(q.pageResources(page).value("/ColorSpace").toObject().value("/C").toString(), "/DeviceCMYK");
                 EXPECT_TRUE(q.pageContent(page).startsWith("/DeviceCMYK cs ")) << q.pageContent(page).toStdString();
             }
         },
         2},
        {"Separation with an RGB alternate gets a sampled CMYK function",
         "<< /ColorSpace << /S [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>] >> >>",
         "/S cs 1 sc",
         {},
         "0 1 0 0 0",
         [&](const QpdfFile &q) {
             // A Separation array holds its family name, the colorant, the alternate space and the
             // tint function. Only the last two may change, because the colorant name identifies
             // the ink.
             const QJsonArray space = q.pageResources().value("/ColorSpace").toObject().value("/S").toArray();
             ASSERT_EQ(space.size(), 4);
             EXPECT_EQ(space.at(0).toString(), "/Separation");
             EXPECT_EQ(space.at(1).toString(), "/Spot");
             EXPECT_EQ(space.at(2).toString(), "/DeviceCMYK");
             const QJsonObject fn = q.dict(space.at(3));
             // Type 0 is a sampled function. The source function gave RGB values, so it is
             // replaced by a table of CMYK results over the tint.
             EXPECT_EQ(fn.value("/FunctionType").toInt(), 0);
             EXPECT_EQ(q.text(fn.value("/Size")), "[[256]]");
             EXPECT_EQ(q.text(fn.value("/Range")), "[[0,1,0,1,0,1,0,1]]");
             EXPECT_EQ(fn.value("/BitsPerSample").toInt(), 16);
             const QByteArray samples = q.data(space.at(3));
             // 256 points of 4 inks at 2 bytes each make 2048 bytes. The last point starts at 255
             // * 8 = 2040, and as samples are stored high byte first, its high bytes are at the
             // even offsets.
             ASSERT_EQ(samples.size(), 2048);
             // Tint 1 is red: the last point's high bytes.
             const QByteArray last = QByteArray() + samples[2040] + samples[2042] + samples[2044] + samples[2046];
             expectCmykBytes(last, 0, red[0], "tint 1");
         }},
        {"DeviceN of three colorants with a Lab alternate; attributes converted",
         "<< /ColorSpace << /N [/DeviceN [/A /B /C] [/Lab << /WhitePoint [0.9505 1 1.089] >>] "
         "<< /FunctionType 2 /Domain [0 1 0 1 0 1] /C0 [100 0 0] /C1 [50 20 20] /N 1 >> "
         "<< /Process << /ColorSpace /DeviceRGB /Components [/R /G /B] >> /Colorants << /A [/Separation /A /DeviceRGB "
         "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 1 0] /N 1 >>] >> >>] >> >>",
         "",
         {},
         "0 2 0 0 0",
         [](const QpdfFile &q) {
             const QJsonArray space = q.pageResources().value("/ColorSpace").toObject().value("/N").toArray();
             // The attributes dictionary is the optional fifth entry, and it must still be there
             // after conversion.
             ASSERT_EQ(space.size(), 5);
             EXPECT_EQ(space.at(2).toString(), "/DeviceCMYK");
             EXPECT_EQ(q.text(q.dict(space.at(3)).value("/Size")), "[[17,17,17]]");
             // Three inputs with 17 points each give 17 * 17 * 17 = 4913 grid points, and each
             // takes 4 inks of 2 bytes.
             EXPECT_EQ(q.data(space.at(3)).size(), 4913 * 8);
             const QJsonObject attributes = space.at(4).toObject();
             // The entry described an RGB process space and is dropped, not converted. The
             // Separation under Colorants is converted like any other, which makes the second
             // space in the counter.
             EXPECT_FALSE(attributes.contains("/Process"));
             EXPECT_EQ(attributes.value("/Colorants").toObject().value("/A").toArray().at(2).toString(), "/DeviceCMYK");
         }},
        {"Separation with a CMYK alternate stays as it is",
         "<< /ColorSpace << /S [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>] >> >>",
         "",
         {},
         "0 0 0 0 0",
         [](const QpdfFile &q) {
             const QJsonArray space = q.pageResources().value("/ColorSpace").toObject().value("/S").toArray();
             // Still the original exponential function: nothing is sampled when the alternate
             // space is CMYK already, and the counter stays at 0.
             EXPECT_EQ(space.at(3).toObject().value("/FunctionType").toInt(), 2);
         }},
        {"Indexed spaces: table converted, hival limited",
         "<< /ColorSpace << /I1 [/Indexed /DeviceRGB 2 <FF00000000FF00FF00>] /I2 [/Indexed /DeviceRGB 300 <FF0000>] >> >>",
         "",
         {},
         "0 2 0 0 0",
         [&](const QpdfFile &q) {
             const QJsonObject spaces = q.pageResources().value("/ColorSpace").toObject();
             const QJsonArray i1 = spaces.value("/I1").toArray();
             EXPECT_EQ(i1.at(1).toString(), "/DeviceCMYK");
             EXPECT_EQ(i1.at(2).toInt(), 2);
             // qpdf writes a binary string as "b:" followed by hex digits, so the first two
             // characters are cut off before decoding. Three entries of 4 inks give 12 bytes where
             // the RGB table had 9.
             const QByteArray table = QByteArray::fromHex(i1.at(3).toString().mid(2).toLatin1());
             ASSERT_EQ(table.size(), 12);
             expectCmykBytes(table, 0, red[0], "entry 0");
             expectCmykBytes(table, 4, red[1], "entry 1");
             expectCmykBytes(table, 8, red[2], "entry 2");
             EXPECT_EQ(spaces.value("/I2").toArray().at(2).toInt(), 255);
             // The source claims 301 entries but supplies one. The written table is filled up to
             // match the limited hival: 256 entries of 4 bytes are 2048 hex digits, plus 2 for the
             // "b:" prefix.
             EXPECT_EQ(spaces.value("/I2").toArray().at(3).toString().size(), 2 + 256 * 8);
         }},
        {"axial RGB shading: sampled function, Background converted, geometry kept",
         "<< /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Extend [true true] "
         "/Background [1 0 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>",
         "/Sh sh",
         {},
         "0 1 0 1 0",
         [&](const QpdfFile &q) {
             const QJsonObject sh = q.pageResources().value("/Shading").toObject().value("/Sh").toObject();
             EXPECT_EQ(sh.value("/ColorSpace").toString(), "/DeviceCMYK");
             EXPECT_EQ(q.text(sh.value("/Coords")), "[[0,0,1,0]]");
             EXPECT_EQ(q.text(sh.value("/Extend")), "[[true,true]]");
             EXPECT_EQ(q.text(q.dict(sh.value("/Function")).value("/Size")), "[[256]]");
             const QJsonArray background = sh.value("/Background").toArray();
             ASSERT_EQ(background.size(), 4);
             for (int ch = 0; ch < 4; ++ch)
                 EXPECT_NEAR(background.at(ch).toDouble() * 255, red[0][ch], 3.0);
         }},
        {"Gouraud mesh without function: 16-bit CMYK vertices",
         "<< /Shading << /M 10 0 R >> >>",
         "/M sh",
         {{10, stream(QByteArrayLiteral("\x00\x00\x00\x00\x00\xff\x00\x00"
                                        "\x00\xff\xff\x00\x00\x00\x00\xff"
                                        "\x00\x00\x00\xff\xff\x00\xff\x00"),
                      "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                      "/BitsPerFlag 8 /Decode [0 20 0 20 0 1 0 1 0 1]")}},
         "0 1 0 1 0",
         [&](const QpdfFile &q) {
             const QJsonValue ref = q.pageResources().value("/Shading").toObject().value("/M");
             const QJsonObject mesh = q.dict(ref);
             EXPECT_EQ(mesh.value("/BitsPerComponent").toInt(), 16);
             // The two coordinate ranges are unchanged, followed by four colour ranges where the
             // source had three.
             EXPECT_EQ(q.text(mesh.value("/Decode")), "[[0,20,0,20,0,1,0,1,0,1,0,1]]");
             EXPECT_EQ(mesh.value("/ColorSpace").toString(), "/DeviceCMYK");
             const QByteArray data = q.data(ref);
             // A source vertex takes 8 bytes: 1 for the flag, 4 for two 16-bit coordinates and 3
             // for the colour. With four 16-bit inks it takes 1 + 4 + 8 = 13, so three vertices
             // make 39.
             ASSERT_EQ(data.size(), 39);
             // The second vertex starts at byte 13. Its flag and coordinates must equal those in
             // the source, since only the colour part is rewritten.
             EXPECT_EQ(data.mid(13, 5), QByteArrayLiteral("\x00\xff\xff\x00\x00"));
             // The inks of vertex 0 follow its 5 bytes of flag and coordinates, and the high byte
             // of each 16-bit value is taken.
             const QByteArray firstColour = QByteArray() + data[5] + data[7] + data[9] + data[11];
             expectCmykBytes(firstColour, 0, red[0], "vertex 0");
         }},
        {"Coons mesh with a function in Lab keeps its data",
         "<< /Shading << /M 10 0 R >> >>",
         "/M sh",
         {{10, stream(QByteArray(1 + 24 + 4, '\x10'),
                      "/ShadingType 6 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /BitsPerCoordinate 8 "
                      "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 20 0 20 0 1] "
                      "/Function << /FunctionType 2 /Domain [0 1] /C0 [100 0 0] /C1 [30 40 -40] /N 1 >>")}},
         "0 1 0 1 0",
         [](const QpdfFile &q) {
             const QJsonValue ref = q.pageResources().value("/Shading").toObject().value("/M");
             const QJsonObject mesh = q.dict(ref);
             EXPECT_EQ(mesh.value("/BitsPerComponent").toInt(), 8);
             EXPECT_EQ(q.text(mesh.value("/Decode")), "[[0,20,0,20,0,1]]");
             // With a function, the mesh stores one parameter per corner instead of a colour.
             // Sampling the function into CMYK is therefore enough, and the vertex data need no
             // change.
             EXPECT_EQ(q.text(q.dict(mesh.value("/Function")).value("/Size")), "[[256]]");
             // One patch has 1 flag byte, 12 points of 2 coordinates and 4 corner parameters, so 1
             // + 24 + 4 = 29 bytes.
             EXPECT_EQ(q.data(ref), QByteArray(29, '\x10'));
         }},
        {"Type 3 glyphs are rewritten once and shared",
         "<< /Font << /T 10 0 R >> >>",
         "BT /T 1 Tf (ab) Tj ET",
         {{10,
           "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 97 /LastChar 98 "
           "/Widths 12 0 R /Encoding << /Differences [97 /a /b] >> /CharProcs 11 0 R >>"},
          {11, "<< /a 13 0 R /b 13 0 R >>"},
          {12, "[1 1]"},
          {13, stream("1 0 0 rg 0 0 1 1 re f", "/Extra true")}},
         "1 0 0 0 0",
         [](const QpdfFile &q) {
             const QJsonObject font = q.dict(q.pageResources().value("/Font").toObject().value("/T"));
             // Read without following references on purpose: a reference would give an empty
             // object here and fail the next line.
             const QJsonObject procs = font.value("/CharProcs").toObject();
             ASSERT_FALSE(procs.isEmpty()) << "CharProcs must be direct";
             // Both glyph names pointed to object 13, so both must point to one rewritten stream,
             // and the content counter stands at 1.
             EXPECT_EQ(QpdfFile::number(procs.value("/a")), QpdfFile::number(procs.value("/b")));
             EXPECT_FALSE(q.dict(procs.value("/a")).contains("/Extra"));
             // Only the colour operator changes; the path and fill operators after it come through
             // as they were.
             EXPECT_TRUE(q.data(procs.value("/a")).endsWith(" k 0 0 1 1 re f"));
             EXPECT_EQ(q.text(q.value(font.value("/Widths"))), "[[1,1]]");
         }},
        {"a soft mask's group is dropped, its backdrop kept",
         "<< /ExtGState << /G << /SMask << /S /Luminosity /G 10 0 R /BC [0 0 0] >> >> >> >>",
         "/G gs",
         {{10, stream("1 1 1 rg 0 0 1 1 re f", "/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                               "/Group << /S /Transparency /CS /DeviceRGB >>")}},
         "1 0 0 0 1",
         [](const QpdfFile &q) {
             const QJsonObject mask =
                 q.pageResources().value("/ExtGState").toObject().value("/G").toObject().value("/SMask").toObject();
             // Still the three numbers from the source, not four inks. The counters show the other
             // two effects: the mask's content was rewritten once and one group was dropped.
             EXPECT_EQ(q.text(mask.value("/BC")), "[[0,0,0]]");
             EXPECT_FALSE(q.dict(mask.value("/G")).contains("/Group"));
         }},
        {"font programs and the profile of a default space stay byte for byte",
         "<< /Font << /F 10 0 R >> /ColorSpace << /DefaultRGB [/ICCBased 13 0 R] /DefaultCMYK [/ICCBased 14 0 R] >> >>",
         "",
         {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor 11 0 R >>"},
          {11, "<< /Type /FontDescriptor /FontName /X /FontFile2 12 0 R >>"},
          {12, stream(fontProgram, "/Filter /FlateDecode")},
          {13, stream(rgbProfile, "/N 3")},
          {14, stream(fileBytes(kCmykProfile), "/N 4")}},
         "0 1 0 0 0",
         [&](const QpdfFile &q) {
             const QJsonObject resources = q.pageResources();
             const QJsonObject descriptor = q.dict(
                 q.dict(resources.value("/Font").toObject().value("/F")).value("/FontDescriptor"));
             // Compares the stored bytes, because a font program unpacked and compressed again
             // would look the same in decoded form.
             EXPECT_EQ(q.rawData(descriptor.value("/FontFile2")), fontProgram);
             const QJsonObject spaces = resources.value("/ColorSpace").toObject();
             const QJsonArray defaultRgb = spaces.value("/DefaultRGB").toArray();
             ASSERT_EQ(defaultRgb.size(), 2);
             EXPECT_EQ(q.rawData(defaultRgb.at(1)), rgbProfile);
             // The CMYK default is replaced by the plain device space and is the one space
             // counted. The RGB default above keeps its ICCBased array and its profile.
             EXPECT_EQ(spaces.value("/DefaultCMYK").toString(), "/DeviceCMYK");
         }},
        {"gray images, image masks and gray JPEG data in an RGB space are copied as they are",
         "<< /XObject << /G 10 0 R /M 11 0 R /J 12 0 R >> >>",
         "/G Do /M Do /J Do",
         {{10, stream("\x80",
                      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray")},
          {11, stream("\x80", "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1 /ImageMask true")},
          {12, stream(grayJpeg, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                                "/ColorSpace /DeviceRGB /Filter /DCTDecode")}},
         "0 0 0 0 0",
         [&](const QpdfFile &q) {
             const QJsonObject xo = q.pageResources().value("/XObject").toObject();
             EXPECT_EQ(q.dict(xo.value("/G")).value("/ColorSpace").toString(), "/DeviceGray");
             EXPECT_TRUE(q.dict(xo.value("/M")).value("/ImageMask").toBool());
             EXPECT_EQ(q.dict(xo.value("/J")).value("/ColorSpace").toString(), "/DeviceRGB");
             // The dictionary says RGB but the JPEG has one gray component. Such an image keeps
             // both its mismatched space and its bytes, and none of the three images is counted.
             EXPECT_EQ(q.rawData(xo.value("/J")), grayJpeg);
         }},
        {"a colour-key mask becomes a stencil",
         "<< /XObject << /I 10 0 R >> >>",
         "/I Do",
         {{10, stream(QByteArrayLiteral("\x05\x05\x05\xc8\x00\x00"), kRgbImage + " /Mask [0 10 0 10 0 10]")}},
         "0 0 1 0 0",
         [&](const QpdfFile &q) {
             const QJsonValue ref = q.pageResources().value("/XObject").toObject().value("/I");
             const QJsonValue mask = q.dict(ref).value("/Mask");
             ASSERT_GT(QpdfFile::number(mask), 0) << "a reference to a stencil";
             EXPECT_TRUE(q.dict(mask).value("/ImageMask").toBool());
             // The first pixel, 5 5 5, lies within 0 to 10 in each component and is masked out;
             // the second, 200 0 0, is not. In a stencil with the default Decode a 1 bit masks and
             // a 0 bit paints, so the row is binary 10 padded to one byte, 0x80.
             EXPECT_EQ(q.data(mask), QByteArray("\x80", 1));
             // The masked pixel gets converted samples as well, so the image data keep their full
             // size of two pixels.
             expectCmykBytes(q.data(ref), 0, red[3], "dark");
             expectCmykBytes(q.data(ref), 4, red[4], "red");
         }},
        {"what cannot be converted keeps its space and is not counted",
         "<< /ColorSpace << /N [/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceRGB 10 0 R] >> "
         "/Shading << /A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function 5 >> /M 11 0 R >> >>",
         "/A sh /M sh",
         {{10, "<< /FunctionType 2 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>"},
          {11, stream(QByteArray(26, '\x20'), "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 40 "
                                              "/BitsPerComponent 8 /BitsPerFlag 8")}},
         "0 0 0 0 0",
         [](const QpdfFile &q) {
             // Three objects that have to come through untouched: a DeviceN space with nine
             // colorants, a shading whose Function is the number 5, and a mesh with 40-bit
             // coordinates and no Decode. Each check looks at the colour space and, for the
             // shadings, at the data that go with it.
             const QJsonObject resources = q.pageResources();
             EXPECT_EQ(resources.value("/ColorSpace").toObject().value("/N").toArray().at(2).toString(), "/DeviceRGB");
             const QJsonObject shadings = resources.value("/Shading").toObject();
             EXPECT_EQ(shadings.value("/A").toObject().value("/ColorSpace").toString(), "/DeviceRGB");
             EXPECT_EQ(shadings.value("/A").toObject().value("/Function").toInt(), 5);
             const QJsonValue mesh = shadings.value("/M");
             EXPECT_EQ(q.dict(mesh).value("/ColorSpace").toString(), "/DeviceRGB");
             EXPECT_EQ(q.dict(mesh).value("/BitsPerComponent").toInt(), 8);
             EXPECT_EQ(q.data(mesh), QByteArray(26, '\x20'));
         }},
        {"a 4-bit Lab image decodes across its range; a huge image is declined",
         "<< /XObject << /L 10 0 R /H 11 0 R >> >>",
         "/L Do /H Do",
         {{10, stream(QByteArrayLiteral("\x84\xc0"),
                      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 4 "
                      "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-50 50 -60 60] >>]")},
          {11,
           stream(
               "abc",
               "/Type /XObject /Subtype /Image /Width 20000 /Height 15000 /BitsPerComponent 8 /ColorSpace /DeviceRGB")}},
         "0 0 1 0 0",
         [](const QpdfFile &q) {
             const QJsonObject xo = q.pageResources().value("/XObject").toObject();
             QList<double> expected;
             // The samples are the 4-bit values 8, 4 and 12, out of 15. L is 8 / 15 * 100 =
             // 53.3333, a is -50 + 4 / 15 * 100 = -23.3333 and b is -60 + 12 / 15 * 120 = 36. The
             // last 4 bits only pad the row to a whole byte.
             for (double v :
                  icctest::transicc(QStringLiteral("*Lab"), kCmykProfile, {"53.3333 -23.3333 36"}, true, 4).value(0))
                 expected << std::clamp(v, 0.0, 100.0) * 2.55;
             expectCmykBytes(q.data(xo.value("/L")), 0, expected, "Lab");
             // 20000 by 15000 is 300 million pixels. The image keeps its space and its three bytes
             // of data, and only the Lab image is counted.
             EXPECT_EQ(q.dict(xo.value("/H")).value("/ColorSpace").toString(), "/DeviceRGB");
             EXPECT_EQ(q.rawData(xo.value("/H")), QByteArray("abc"));
         }},
        {"function-based shading over its domain; an ICC CMYK shading keeps its function",
         "<< /Shading << /F << /ShadingType 1 /ColorSpace /DeviceRGB "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> "
         "/R << /ShadingType 3 /ColorSpace [/ICCBased 10 0 R] /Coords [0 0 0 0 0 1] "
         "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >> >> >> >>",
         "/F sh /R sh",
         {{10, stream("not read", "/N 4")}},
         "0 2 0 1 0",
         [](const QpdfFile &q) {
             const QJsonObject shadings = q.pageResources().value("/Shading").toObject();
             const QJsonObject f = q.dict(shadings.value("/F").toObject().value("/Function"));
             // This shading type takes two inputs, so the table is a grid of 33 by 33 points. The
             // source gives the shading no Domain, and the written function covers the default
             // unit square.
             EXPECT_EQ(q.text(f.value("/Size")), "[[33,33]]");
             EXPECT_EQ(q.text(f.value("/Domain")), "[[0,1,0,1]]");
             const QJsonObject r = shadings.value("/R").toObject();
             // The profile stream holds plain text, so the replacement has to follow from the
             // component count of 4. The function gives CMYK values already and stays; this
             // shading adds to the space counter but not to the shading counter.
             EXPECT_EQ(r.value("/ColorSpace").toString(), "/DeviceCMYK");
             EXPECT_EQ(r.value("/Function").toObject().value("/FunctionType").toInt(), 2);
         }},
        {"16-bit RGB and an inverted Decode",
         "<< /XObject << /S 10 0 R /D 11 0 R >> >>",
         "/S Do /D Do",
         {{10, stream(QByteArrayLiteral("\xff\xff\x00\x00\x00\x00"),
                      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB")},
          {11, stream(QByteArrayLiteral("\x00\xff\xff"),
                      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                      "/Decode [1 0 1 0 1 0]")}},
         "0 0 2 0 0",
         [&](const QpdfFile &q) {
             const QJsonObject xo = q.pageResources().value("/XObject").toObject();
             expectCmykBytes(q.data(xo.value("/S")), 0, red[0], "16-bit red");
             // The stored cyan 00 ff ff is turned into ff 00 00 by the inverted Decode, so both
             // images must come out as the same red.
             expectCmykBytes(q.data(xo.value("/D")), 0, red[0], "inverted cyan");
             // The inversion is already worked into the written samples; an entry left behind
             // would invert them a second time.
             EXPECT_FALSE(q.dict(xo.value("/D")).contains("/Decode"));
         }},
    };
    for (const Fixture &f : fixtures) {
        // The checks share helper lines, so the fixture name in the trace tells which case a
        // failure belongs to.
        SCOPED_TRACE(f.name);
        const auto q = convert(f);
        f.check(*q);
    }
}

// A JPEG image is written again as a CMYK JPEG whose Decode undoes the stored inversion: it
// renders in three readers like the same picture converted from raw samples. A JPEG 2000 image
// without a colour space keeps its alpha as a soft mask.
TEST_F(ColourFixtures, JpegAndJpeg2000)
{
    QImage picture(32, 32, QImage::Format_RGB32);
    // The picture is four blocks of 16 by 16, chosen by integer division: x = 20, y = 3 gives
    // index 0 * 2 + 1 = 1, the green one. The edges at 16 fall on JPEG block borders, which limits
    // bleeding between the colours.
    const QRgb colours[4] = {qRgb(230, 30, 30), qRgb(30, 160, 60), qRgb(40, 60, 220), qRgb(240, 220, 40)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            picture.setPixel(x, y, colours[(y / 16) * 2 + x / 16]);
    const QByteArray jpeg = jpegOf(picture);
    // Taken from the original picture and not from the decoded JPEG, so the tolerance in the
    // comparison below also has to cover the JPEG losses.
    QByteArray raw;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            raw += QByteArray() + char(qRed(picture.pixel(x, y))) + char(qGreen(picture.pixel(x, y)))
                   + char(qBlue(picture.pixel(x, y)));
    const QByteArray image =
        "/Type /XObject /Subtype /Image /Width 32 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
    // Scales the unit square of the image to the full 20 by 20 page, so each colour block covers a
    // 10 by 10 quarter.
    const QByteArray place = "q 20 0 0 20 0 0 cm /I Do Q";

    // The check is null because convert() does not call it; the two written files are compared
    // with each other further down.
    const auto jpegRun = convert({"JPEG",
                                  "<< /XObject << /I 10 0 R >> >>",
                                  place,
                                  {{10, stream(jpeg, image + " /Filter /DCTDecode")}},
                                  "0 0 1 0 0",
                                  nullptr});
    const auto rawRun = convert(
        {"raw", "<< /XObject << /I 10 0 R >> >>", place, {{10, stream(raw, image)}}, "0 0 1 0 0", nullptr});
    const QJsonObject written = jpegRun->dict(jpegRun->pageResources().value("/XObject").toObject().value("/I"));
    EXPECT_EQ(written.value("/Filter").toString(), "/DCTDecode");
    EXPECT_EQ(jpegRun->text(written.value("/Decode")), "[[1,0,1,0,1,0,1,0]]");
    EXPECT_EQ(written.value("/ColorSpace").toString(), "/DeviceCMYK");

    // Each reader renders both files alike.
    const auto render = [](const QString &tool, const QString &pdf, const QString &png) {
        QStringList args;
        if (tool == "pdftoppm")
            args = {"-r", "72", "-singlefile", "-png", pdf, png.chopped(4)};
        else if (tool == "mutool")
            args = {"draw", "-q", "-r", "72", "-o", png, pdf, "1"};
        else
            args = {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72", "-sOutputFile=" + png, pdf};
        EXPECT_EQ(runTool(tool == "gs" ? QStringLiteral("gs") : tool, args).exitCode, 0) << tool.toStdString();
    };
    for (const QString tool : {"pdftoppm", "mutool", "gs"}) {
        const QString a = dir.filePath(tool + "-jpeg.png");
        const QString b = dir.filePath(tool + "-raw.png");
        render(tool, jpegRun->path, a);
        render(tool, rawRun->path, b);
        const QImage ia(a);
        const QImage ib(b);
        // Reading pixels from an image that failed to load gives nothing useful, so the test stops
        // here.
        ASSERT_FALSE(ia.isNull()) << tool.toStdString();
        ASSERT_EQ(ia.size(), ib.size()) << tool.toStdString();
        // Sample the middle of each colour block.
        for (const QPoint &p : {QPoint(5, 5), QPoint(15, 5), QPoint(5, 15), QPoint(15, 15)}) {
            // The points are on the 20-unit page and are scaled to the size of the rendering. At
            // 72 dpi the page is 20 pixels wide, and 5 and 15 are the centres of the blocks, away
            // from edges that readers smooth differently.
            const QRgb ca = ia.pixel(p.x() * ia.width() / 20, p.y() * ia.height() / 20);
            const QRgb cb = ib.pixel(p.x() * ib.width() / 20, p.y() * ib.height() / 20);
            EXPECT_NEAR(qRed(ca), qRed(cb), 12) << tool.toStdString();
            EXPECT_NEAR(qGreen(ca), qGreen(cb), 12) << tool.toStdString();
            EXPECT_NEAR(qBlue(ca), qBlue(cb), 12) << tool.toStdString();
        }
    }

    const QString jp2 = dir.filePath(QStringLiteral("alpha.jp2"));
    // ImageMagick makes a plain red with half opacity. The PDF around it names no colour space, so
    // that has to come from the JPEG 2000 data.
    ASSERT_EQ(runTool(QStringLiteral("convert"), {"-size", "4x4", "xc:rgba(255,0,0,0.5)", jp2}).exitCode, 0);
    const auto jpxRun = convert({"JPEG 2000 with alpha",
                                 "<< /XObject << /I 10 0 R >> >>",
                                 "/I Do",
                                 {{10, stream(fileBytes(jp2), "/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                                              "/Filter /JPXDecode")}},
                                 "0 0 1 0 0",
                                 nullptr});
    const QJsonValue ref = jpxRun->pageResources().value("/XObject").toObject().value("/I");
    const QJsonObject jpx = jpxRun->dict(ref);
    EXPECT_EQ(jpx.value("/ColorSpace").toString(), "/DeviceCMYK");
    EXPECT_FALSE(jpx.contains("/Filter") && jpx.value("/Filter").toString() == "/JPXDecode");
    const QJsonObject alpha = jpxRun->dict(jpx.value("/SMask"));
    EXPECT_EQ(alpha.value("/ColorSpace").toString(), "/DeviceGray");
    const QByteArray plane = jpxRun->data(jpx.value("/SMask"));
    // One byte for each of the 4 by 4 pixels. An opacity of 0.5 is about 128 out of 255, with 2
    // steps allowed for rounding.
    ASSERT_EQ(plane.size(), 16);
    EXPECT_NEAR(uchar(plane[0]), 128, 2);
    expectCmykBytes(jpxRun->data(ref), 0, cmykOfSrgb({"255 0 0"}).value(0), "red");
}

// The probe takes only four-channel profiles with an output table.
TEST_F(ColourFixtures, ProfileMustBeCmykWithOutputTable)
{
    const QString in = dir.filePath(QStringLiteral("plain.pdf"));
    writeFile(in, TestPdf::onePage().build());
    const QString noTable = dir.filePath(QStringLiteral("no-b2a.icc"));
    writeFile(noTable, pdfconvtest::cmykProfileWithoutOutputTable());
    // Three ways to be refused: a profile with three channels, one with four but no output table,
    // and a file that does not exist. The source PDF is the same valid one each time, so the
    // profile alone decides.
    for (const QString &profile :
         {QStringLiteral("/usr/share/color/icc/sRGB.icc"), noTable, dir.filePath(QStringLiteral("missing.icc"))}) {
        const ToolResult run = runTool(TESKPROBE_PATH, {"pdf2pdf", "--cmyk", profile, in, dir.filePath("out.pdf")});
        EXPECT_EQ(run.exitCode, 64) << profile.toStdString();
        // The iterations share one output name, so a file left by one refused profile would also
        // fail the ones after it. A refusal has to come before any output is created, or clean up
        // after itself.
        EXPECT_FALSE(QFile::exists(dir.filePath("out.pdf")));
    }
}
