// Which pages use transparency, and flattening: the page written as one image, which fails
// while pages cannot be rendered.
#include "apps/pdfconv/transparency.h"

#include "apps/pdfconv/colour_conversion.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/pdf/pdi_farbziel.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace teskpdf;
using teskpdf::testing::TestPdf;

namespace {

// A one-page document whose page has `resources` (objects from 10 on are the extra ones).
std::unique_ptr<PdiDocument> pageWithResources(const QByteArray &resources, const QMap<int, QByteArray> &extra = {})
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The resources and the MediaBox sit on the Pages node and not on the page, so the scan finds
    // them only by inheritance. With "null" passed in, the page has no resources at all.
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] /Resources " + resources
                              + " >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    pdf.objects.insert(4, TestPdf::streamBody("0 0 m 10 10 l S"));
    // An extra object numbered 1 to 4 would replace the document's own, which is why callers start
    // at 10.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        pdf.objects.insert(it.key(), it.value());
    return PdiDocument::open(pdf.build(), QStringLiteral("t.pdf"), QString(), false);
}

// Forms 10 .. 10 + levels - 1, each using the next; the innermost uses `innermostResources`.
QMap<int, QByteArray> nestedForms(int levels, const QByteArray &innermostResources)
{
    QMap<int, QByteArray> forms;
    for (int i = 0; i < levels; ++i) {
        // With 8 levels the forms are 10 to 17: form 10 names 11, form 16 names 17, and form 17
        // gets the innermost resources. The page's own resources count as depth 0 and form 10's as
        // depth 1, so those of form 17 are at depth 8. A ninth level puts them at depth 9.
        const QByteArray resources = i + 1 < levels ? "<< /XObject << /F " + QByteArray::number(11 + i) + " 0 R >> >>"
                                                    : innermostResources;
        forms.insert(10 + i,
                     TestPdf::streamBody("", "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + resources));
    }
    return forms;
}

} // namespace

TEST(Transparency, PageScan)
{
    // A plain grey image without any mask entry, so that the one entry a case appends decides its
    // result.
    const QByteArray image =
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    // The extra objects are the targets of the references in the resources. In the case of alpha
    // through a reference, /G leads to object 10, whose /ca leads to object 11 with 0.25, so both
    // references must be followed before the value can be compared with 1.
    struct Case {
        const char *name;
        QByteArray resources;
        QMap<int, QByteArray> extra;
        bool transparent;
    } cases[] = {
        {"no resources at all", "null", {}, false},
        {"fill alpha 0.5", "<< /ExtGState << /G << /ca 0.5 >> >> >>", {}, true},
        {"stroke alpha 0 as an integer", "<< /ExtGState << /G << /CA 0 >> >> >>", {}, true},
        {"alpha 1", "<< /ExtGState << /G << /ca 1 /CA 1.0 >> >> >>", {}, false},
        {"alpha through a reference",
         "<< /ExtGState << /G 10 0 R >> >>",
         {{10, "<< /ca 11 0 R >>"}, {11, "0.25"}},
         true},
        {"blend mode Multiply", "<< /ExtGState << /G << /BM /Multiply >> >> >>", {}, true},
        {"blend mode Compatible", "<< /ExtGState << /G << /BM /Compatible >> >> >>", {}, false},
        {"blend mode Normal", "<< /ExtGState << /G << /BM /Normal >> >> >>", {}, false},
        {"blend mode array counts as normal", "<< /ExtGState << /G << /BM [/Multiply] >> >> >>", {}, false},
        {"soft mask dictionary", "<< /ExtGState << /G << /SMask << /S /Luminosity >> >> >> >>", {}, true},
        {"soft mask None", "<< /ExtGState << /G << /SMask /None >> >> >>", {}, false},
        {"image with SMask None still counts",
         "<< /XObject << /I 10 0 R >> >>",
         {{10, TestPdf::streamBody("x", image + " /SMask /None")}},
         true},
        {"image with SMaskInData 1",
         "<< /XObject << /I 10 0 R >> >>",
         {{10, TestPdf::streamBody("x", image + " /SMaskInData 1")}},
         true},
        {"image with SMaskInData 0",
         "<< /XObject << /I 10 0 R >> >>",
         {{10, TestPdf::streamBody("x", image + " /SMaskInData 0")}},
         false},
        {"form eight levels deep", "<< /XObject << /F 10 0 R >> >>",
         nestedForms(8, "<< /ExtGState << /G << /ca 0.5 >> >> >>"), true},
        {"form nine levels deep is not examined", "<< /XObject << /F 10 0 R >> >>",
         nestedForms(9, "<< /ExtGState << /G << /ca 0.5 >> >> >>"), false},
        {"tiling pattern's resources",
         "<< /Pattern << /P 10 0 R >> >>",
         {{10, TestPdf::streamBody("", "/PatternType 1 /Resources << /ExtGState << /G << /BM /Screen >> >> >>")}},
         true},
        {"a form's own Group is not examined",
         "<< /XObject << /F 10 0 R >> >>",
         {{10, TestPdf::streamBody("", "/Subtype /Form /Group << /S /Transparency >> /Resources << >>")}},
         false},
        {"a form that uses itself ends",
         "<< /XObject << /F 10 0 R >> >>",
         {{10, TestPdf::streamBody("", "/Subtype /Form /Resources << /XObject << /Self 10 0 R >> >>")}},
         false},
        {"broken resources", "<< /ExtGState 99 0 R /XObject [1 2] >>", {}, false},
    };
    for (const Case &c : cases) {
        const auto doc = pageWithResources(c.resources, c.extra);
        // Fatal, because the next line dereferences the document. The scan result is checked
        // without stopping, so one wrong case does not hide the ones after it.
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(pageUsesTransparency(*doc, 1), c.transparent) << c.name;
    }
}

TEST(Transparency, SharedFormExaminedOncePerPage)
{
    // The same form under two names is entered into the page's set once.
    const auto doc = pageWithResources("<< /XObject << /A 10 0 R /B 10 0 R >> >>",
                                       {{10, TestPdf::streamBody("", "/Subtype /Form /Resources << >>")}});
    // The scan starts empty and is filled as the resources are walked. It belongs to one page,
    // since what it remembers depends on where that page's walk has been.
    TransparencyScan seen;
    EXPECT_FALSE(resourcesUseTransparency(*doc, doc->inheritedAttr(doc->page(1), "Resources"), seen, 0));
    // The set holds object numbers and not resource names, so /A and /B both stand for 10.
    EXPECT_EQ(seen.xobjects, QSet<int>{10});
    // Starting past the depth limit finds nothing, whatever the resources hold.
    const auto transparent = pageWithResources("<< /ExtGState << /G << /ca 0.5 >> >> >>");
    // Both calls below share this scan and these resources, and they differ in the starting depth
    // alone.
    TransparencyScan none;
    const CosObj resources = transparent->inheritedAttr(transparent->page(1), "Resources");
    // Depth 8 is the last one examined and depth 9 the first one refused. The nested forms of the
    // page scan meet the same limit from the page downwards.
    EXPECT_TRUE(resourcesUseTransparency(*transparent, resources, none, 8));
    EXPECT_FALSE(resourcesUseTransparency(*transparent, resources, none, 9));
}

TEST(Transparency, PatternsNamingEachOtherAreWalkedOncePerDepth)
{
    // Pattern 10 names itself under twenty keys: walked naively, eight levels of twenty
    // branches would never end.
    QByteArray names;
    // Gives "/P0 10 0 R /P1 10 0 R " and so on. The space at the end of each entry keeps it apart
    // from the next name.
    for (int i = 0; i < 20; ++i)
        names += "/P" + QByteArray::number(i) + " 10 0 R ";
    // Nothing in the loop is transparent, so the scan cannot stop early at a find and has to come
    // to an end by itself. Twenty branches over eight levels would be 20 to the power of 8, about
    // 25.6 billion visits.
    const QByteArray selfNaming = "/PatternType 1 /Resources << /Pattern << " + names + ">> >>";
    const auto loop = pageWithResources("<< /Pattern << /P 10 0 R >> >>", {{10, TestPdf::streamBody("", selfNaming)}});
    EXPECT_FALSE(pageUsesTransparency(*loop, 1));

    // A pattern first met deep, where the depth limit hides its transparent graphics state,
    // is walked again when it is met higher up: 11 reaches 10 through eight levels, so 10's
    // resources would sit at depth 9; then the page names 10 directly under a later key.
    QMap<int, QByteArray> objects;
    objects.insert(10, TestPdf::streamBody("", "/PatternType 1 /Resources << /ExtGState << /G << /ca 0.5 >> >> >>"));
    // The chain runs from 11 to 18 and then to 10. Pattern 11's resources are at depth 1, those of
    // 18 at depth 8, and those of 10 at depth 9, one past the limit.
    for (int i = 11; i <= 18; ++i) {
        const int next = i == 18 ? 10 : i + 1;
        objects.insert(i, TestPdf::streamBody("", "/PatternType 1 /Resources << /Pattern << /N "
                                                      + QByteArray::number(next) + " 0 R >> >>"));
    }
    // The chain alone finds nothing, which shows that the positive result below comes from the
    // direct entry /B. The temporary document lives until the end of this full expression, so
    // passing a reference to it is valid.
    EXPECT_FALSE(pageUsesTransparency(*pageWithResources("<< /Pattern << /A 11 0 R >> >>", objects), 1));
    // Keys in order: /A (the deep chain) is walked before /B (pattern 10 directly).
    const auto deepFirst = pageWithResources("<< /Pattern << /A 11 0 R /B 10 0 R >> >>", objects);
    // Pattern 10 was already met at depth 9 through /A and is now met at depth 1. A scan that
    // remembered only the object number would skip it here and miss the alpha of 0.5, so the depth
    // of the earlier visit has to count too.
    EXPECT_TRUE(pageUsesTransparency(*deepFirst, 1));
}

TEST(Transparency, PageOutOfRangeCountsAsOpaque)
{
    // The only page is transparent, so the false results for pages 2 and 0 come from the page
    // number and not from the content. Pages count from 1.
    const auto doc = pageWithResources("<< /ExtGState << /G << /ca 0.5 >> >> >>");
    EXPECT_TRUE(pageUsesTransparency(*doc, 1));
    EXPECT_FALSE(pageUsesTransparency(*doc, 2));
    EXPECT_FALSE(pageUsesTransparency(*doc, 0));
}

TEST(Transparency, FlatteningAPageThatCannotBeRenderedFails)
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // At 144 dots per inch a point is two pixels, so a side of 1e7 points needs 20000000 pixels,
    // the size named in the message expected below.
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1e7 1e7] >>");
    const auto doc = PdiDocument::open(pdf.build(), QStringLiteral("in.pdf"), QString(), false);
    // No output document is begun on this engine, and the expected error is still the one about
    // the page image.
    PdfEngine engine;
    // A try block is used instead of a throw assertion because both the code and the text of the
    // exception are checked.
    try {
        flattenPage(engine, *doc, 1, 144);
        // Reached only when nothing was thrown; FAIL records the failure and returns from the
        // test.
        FAIL() << "no exception";
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, 1000);
        EXPECT_EQ(e.message.toStdString(),
                  "flattening page 1 failed: page image of 20000000 x 20000000 pixels is too large");
    }
}

namespace {

// pdfimages -list rows of a file: "color comp bpc enc" per image.
QStringList imageRows(const QString &path)
{
    const auto list = teskpdf::testing::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    // Not fatal: if the tool fails, the caller's comparison of the rows fails as well, and the
    // tool's error text is printed here.
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    QStringList rows;
    const QStringList lines = QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first two lines of the listing are the column titles and a row of dashes.
    for (const QString &line : lines.mid(2)) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The columns are page, number, type, width, height, colour, components, bits and
        // encoding, so fields 3 to 8 give a row such as "60 80 rgb 3 8 jpeg". The size check
        // covers the access to f[8]; shorter lines are dropped.
        if (f.size() > 8)
            rows.append(QStringList{f[3], f[4], f[5], f[6], f[7], f[8]}.join(QLatin1Char(' ')));
    }
    return rows;
}

} // namespace

TEST(Transparency, FlattenedPageHoldsOnlyTheImage)
{
    // Qt replaces the X letters with a unique suffix and removes the folder with the object, so
    // the output files last as long as this test.
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/flatten-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QFile profileFile(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
    ASSERT_TRUE(profileFile.open(QIODevice::ReadOnly));
    const std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(profileFile.readAll());
    ASSERT_TRUE(profile);

    // The pixel size differs from the page sizes below, so the listed 60 x 80 shows that the given
    // image is embedded with its own pixels, whatever page it is stretched over.
    QImage image(60, 80, QImage::Format_ARGB32);
    image.fill(qRgb(200, 30, 30));
    // A rotation of -270 equals 90, so the 600 x 800 page comes out as 800 x 600, while the image,
    // already upright, keeps its 60 x 80 pixels. A rotation of 180 leaves the sides alone, and the
    // box from 10 to 310 and from 10 to 410 gives 300 x 400. In the listing, "image" as the
    // encoding means samples that are not JPEG coded.
    struct Case {
        const char *name;
        QByteArray pageEntries;
        bool withProfile;
        QString size;
        QString imageRow; // width height color comp bpc enc
    } cases[] = {
        {"turned page as JPEG", "/MediaBox [0 0 600 800] /Rotate -270", false, "800 x 600", "60 80 rgb 3 8 jpeg"},
        {"no MediaBox: letter size", "", false, "612 x 792", "60 80 rgb 3 8 jpeg"},
        {"CMYK samples through the output profile", "/MediaBox [10 10 310 410] /Rotate 180", true, "300 x 400",
         "60 80 cmyk 4 8 image"},
    };
    int n = 0;
    for (const Case &c : cases) {
        TestPdf pdf;
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R " + c.pageEntries + " >>");
        const auto doc = PdiDocument::open(pdf.build(), QStringLiteral("in.pdf"), QString(), false);
        // The counter gives each case a file of its own: flat1.pdf, flat2.pdf and flat3.pdf.
        const QString path = dir.filePath(QStringLiteral("flat%1.pdf").arg(++n));
        PdfEngine engine;
        engine.begin_document(path, QStringLiteral("errorpolicy=exception"));
        // The colour target is set after the document is begun and before the page is placed.
        // Without one the image stays RGB and is written as JPEG; with one it becomes
        // four-component samples.
        if (c.withProfile) {
            auto target = std::make_shared<PdiFarbziel>();
            target->profile = profile;
            engine.setColorTarget(target);
        }
        // Takes a finished image, so this test covers the writing of the page without depending on
        // the renderer.
        placeFlattenedPage(engine, *doc, 1, image);
        // The document must be ended before the tools below read the file.
        engine.end_document(QString());

        const auto info = teskpdf::testing::runTool(QStringLiteral("pdfinfo"), {path});
        // The label is compared with the padding that pdfinfo prints, and the text after the size
        // is left open.
        EXPECT_TRUE(QString::fromUtf8(info.out).contains(QStringLiteral("Page size:       ") + c.size))
            << c.name << "\n"
            << info.out.toStdString();
        // The whole list is compared, so a second image on the page would fail too.
        EXPECT_EQ(imageRows(path), QStringList{c.imageRow}) << c.name;
        // The "-" sends the text to standard output. A page without text still yields a form feed,
        // which trimming removes.
        EXPECT_EQ(teskpdf::testing::runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).out.trimmed(),
                  QByteArray())
            << c.name;
    }
}

TEST(Transparency, RgbPixelsToCmyk)
{
    QFile profileFile(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
    ASSERT_TRUE(profileFile.open(QIODevice::ReadOnly));
    const std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(profileFile.readAll());
    ASSERT_TRUE(profile);
    // Two whole pixels and one byte left over: white and black.
    const QByteArray cmyk = convertRgbPixels(*profile, QByteArray("\xff\xff\xff\x00\x00\x00\x7f", 7));
    // Seven bytes hold two whole pixels, and two pixels of four bytes make 8; the odd byte 0x7f
    // yields no output. The input length is passed outright because the literal contains zero
    // bytes. This check also guards the indexes up to 7 below.
    ASSERT_EQ(cmyk.size(), 8);
    uint8_t expected[8];
    // The single-colour conversion of the same profile supplies the expected bytes, so no ink
    // values are tied to one profile. The second pixel goes to offset 4.
    profile->rgbToCmyk(255, 255, 255, expected);
    profile->rgbToCmyk(0, 0, 0, expected + 4);
    EXPECT_EQ(cmyk, QByteArray(reinterpret_cast<const char *>(expected), 8));
    // The casts matter where char is signed: a byte of 200 would otherwise count as -56 and spoil
    // the sum.
    EXPECT_LE(uchar(cmyk[0]) + uchar(cmyk[1]) + uchar(cmyk[2]) + uchar(cmyk[3]), 8); // white: almost no ink
    EXPECT_GE(uchar(cmyk[7]), 200);                                                  // black: strong K
}

TEST(Transparency, FlattenedPagesKeepBlendModesAndKnockoutGroups)
{
    // The comparison needs a second renderer, so without these tools there is nothing to compare
    // with.
    if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        TESK_SKIP_MISSING() << "mutool or pdftoppm missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/flatten-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Bars of colour under Hue and Luminosity bars, and a non-isolated knockout group whose
    // squares multiply with the page, not with each other.
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
                          "/ExtGState << /H << /BM /Hue >> /L << /BM /Luminosity >> /N << /BM /Normal >> >> "
                          "/XObject << /K 5 0 R >> >> >>");
    // The left half is blue and the right half yellow, so each bar blends with two backdrops. /N
    // sets the blend mode back to Normal before the group is drawn; otherwise the group as a whole
    // would be blended by Luminosity.
    pdf.objects.insert(4, TestPdf::streamBody("0 0 1 rg 0 0 50 100 re f 1 1 0 rg 50 0 50 100 re f "
                                              "/H gs 1 0 0 rg 5 80 90 15 re f /L gs 0.5 0.2 0.9 rg 5 60 90 15 re f "
                                              "/N gs /K Do"));
    // Without an /I entry the group is not isolated, so its squares blend with the page below.
    // They overlap from x 40 to 60 and y 10 to 45. Where yellow lies below, knockout gives green
    // times yellow, which is green; multiplying with the red square first would give black.
    pdf.objects.insert(5, TestPdf::streamBody("/M gs 1 0 0 rg 10 5 50 45 re f 0 1 0 rg 40 10 50 35 re f",
                                              "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                              "/Transparency /K true >> /Resources << /ExtGState << /M << /BM "
                                              "/Multiply >> >> >>"));
    const QString input = dir.filePath(QStringLiteral("in.pdf"));
    {
        // The inner scope closes the file, so its bytes are on disk before mutool reads it.
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf.build());
    }
    const auto doc = PdiDocument::open(pdf.build(), input, QString(), false);
    const QString flat = dir.filePath(QStringLiteral("flat.pdf"));
    PdfEngine engine;
    engine.begin_document(flat, QStringLiteral("errorpolicy=exception"));
    // At 72 dots per inch the page of 100 points becomes 100 pixels, the same resolution both
    // tools use below.
    flattenPage(engine, *doc, 1, 72);
    engine.end_document(QString());

    // The flattened page through pdftoppm against the original through mutool, which draws
    // knockout groups (pdftoppm does not).
    const auto flatRun = teskpdf::testing::runTool(
        QStringLiteral("pdftoppm"), {"-r", "72", "-png", "-singlefile", flat, dir.filePath(QStringLiteral("flat"))});
    // With -singlefile pdftoppm adds only ".png" to the given name and no page number, hence
    // flat.png below. mutool takes the complete file name.
    ASSERT_EQ(flatRun.exitCode, 0) << flatRun.err.constData();
    const auto peerRun = teskpdf::testing::runTool(
        QStringLiteral("mutool"), {"draw", "-q", "-r", "72", "-o", dir.filePath(QStringLiteral("peer.png")), input});
    ASSERT_EQ(peerRun.exitCode, 0) << peerRun.err.constData();
    // Both images are brought to one format, so that differences in how the tools store their PNG
    // files play no part.
    const QImage ours = QImage(dir.filePath(QStringLiteral("flat.png"))).convertToFormat(QImage::Format_RGB32);
    const QImage peer = QImage(dir.filePath(QStringLiteral("peer.png"))).convertToFormat(QImage::Format_RGB32);
    // Must hold before the same point is read from both images.
    ASSERT_EQ(ours.size(), peer.size());
    // The middle of each area (the page image is blurred a little by its JPEG coding): the
    // bars over blue and over yellow, the red square alone, the green square over red on blue
    // and on yellow (knocking the red out).
    const QPoint points[] = {{25, 12}, {75, 12}, {25, 32}, {75, 32}, {20, 92}, {45, 70}, {75, 70}};
    // One pixel is one point here, but image rows count from the top while page coordinates count
    // from the bottom. Row 12 is about y 88, in the Hue bar; row 32 is about y 68, in the
    // Luminosity bar; row 92 is about y 8, below the green square.
    for (const QPoint &p : points) {
        const QRgb a = ours.pixel(p), b = peer.pixel(p);
        // Up to 40 of 255 per channel is allowed, for the JPEG coding and for two renderers that
        // compute blends separately.
        EXPECT_TRUE(std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40
                    && std::abs(qBlue(a) - qBlue(b)) <= 40)
            << p.x() << "," << p.y() << ": " << QColor(a).name().toStdString() << " against "
            << QColor(b).name().toStdString();
    }
}
