// A tagged document written by teskprobe engine-script, checked with independent readers:
// qpdf (syntax, linearization, the objects as JSON), poppler (pdfinfo's structure text and
// metadata), mupdf (mutool show) and xmllint.
#include "tagged_test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace taggedtest;

namespace {

// Heading, paragraph with a Span closed inside it, a table with TH and TD, a Figure placed by
// fit_image, a Pagination Header artifact, an item closed with nothing drawn, an item open
// across a page end; extra lines go before the end of the document.
QString taggedScript(const QString &out, const QString &documentOptions, const QString &pageOptions,
                     const QString &extra = {})
{
    QString s;
    s += QStringLiteral("begin_document %1 \"%2\"\n").arg(out, documentOptions);
    s += QStringLiteral("f = load_font %1 winansi -\n").arg(QLatin1String(kDejaVuSans));
    s += QStringLiteral("im = load_image png %1 -\n").arg(QLatin1String(kIcon));
    s += QStringLiteral("begin_page_ext 0 0 \"%1\"\n").arg(pageOptions);
    s += QStringLiteral("begin_item H1 - 1\n") + textLine("Heading", 50, 780) + "closeItem 1\n";
    s += QStringLiteral("begin_item P - 1\n") + textLine("Para", 50, 740);
    s += QStringLiteral("begin_item Span - 1\n") + textLine("span", 120, 740) + "closeItem 3\n";
    s += textLine("more", 200, 740) + "closeItem 2\n";
    s += QStringLiteral("begin_item Table \"Summary={A table}\" 0\nbegin_item TR - 0\n");
    s += QStringLiteral("begin_item TH \"id=h1 Scope=Column\" 1\n") + textLine("Head", 50, 700) + "closeItem 6\n";
    s += QStringLiteral("begin_item TD \"RowSpan=2 Headers={h1}\" 1\n") + textLine("Cell", 150, 700) + "closeItem 7\n";
    s += QStringLiteral("closeItem 5\ncloseItem 4\n");
    s += QStringLiteral("fit_image $im 50 600 \"tag={tagname=Figure Alt={An icon}}\"\n");
    s += QStringLiteral("begin_item Artifact \"artifacttype=pagination artifactsubtype=Header\" 1\n")
         + textLine("header", 50, 820) + "closeItem 9\n";
    s += QStringLiteral("begin_item Caption - 1\ncloseItem 10\n");
    s += QStringLiteral("begin_item P - 1\n") + textLine("across", 50, 560);
    s += QStringLiteral("end_page_ext -\nbegin_page_ext 0 0 \"%1\"\n").arg(pageOptions);
    s += textLine("still", 50, 560) + "closeItem 11\n" + textLine("outside", 50, 520);
    s += extra;
    s += QStringLiteral("end_page_ext -\nend_document -\n");
    return s;
}

const char kExpectedStructure[] = R"(H1 (block)
  "Heading"
P (block)
  "Para"
  Span (inline)
    "span"
  "more"
Table (block):
   /Summary (A table)
  TR
    TH <h1>:
       /Scope /Column
      "Head"
    TD:
       /Headers [(h1)]
       /RowSpan 2
      "Cell"
Figure
  ""
Caption
P (block)
  "across"
)";

} // namespace

TEST(TaggedDocument, IndependentReadersSeeTheStructure)
{
    auto dir = makeTempDir();
    const QString pdf = dir->filePath("tagged.pdf");
    const ToolResult run = runScript(*dir, taggedScript(pdf, "tagged compatibility=1.7", {}));
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // Item ids as printed: 1..11, the image handle, and "ok" for the rest.
    EXPECT_TRUE(run.out.contains("\n11\n")) << run.out.constData();
    expectQpdfCheck(pdf);
    EXPECT_TRUE(runTool("pdfinfo", {pdf}).out.contains("Tagged:          yes"));
    EXPECT_EQ(structText(pdf), kExpectedStructure);

    QpdfObjects objects(pdf);
    ASSERT_TRUE(objects.isValid());
    const QList<int> pages = objects.pages();
    ASSERT_EQ(pages.size(), 2);
    const QByteArray content = objects.pageContent(pages[0]);
    for (const char *line :
         {"/H1 << /MCID 0 >> BDC", "/P << /MCID 1 >> BDC", "/Span << /MCID 2 >> BDC", "/P << /MCID 3 >> BDC",
          "/TH << /MCID 4 >> BDC", "/TD << /MCID 5 >> BDC", "/Figure << /MCID 6 >> BDC",
          "/Artifact << /Type /Pagination /Subtype /Header >> BDC", "/P << /MCID 7 >> BDC"}) {
        EXPECT_TRUE(content.contains(QByteArray(line) + "\n")) << line;
    }
    EXPECT_FALSE(content.contains("/Caption")); // closed with nothing drawn: no trace
    EXPECT_EQ(content.count("BDC"), content.count("EMC"));
    // The next page starts outside any sequence, and closing the root P resumes nothing.
    EXPECT_EQ(objects.pageContent(pages[1]).count("BDC"), 0);
    objects.expectMcidsReachTheirElements();
    objects.expectIdsReachTheirElements({"h1"});

    // Optimized and linearized: the same structure.
    const QString linearized = dir->filePath("linearized.pdf");
    ASSERT_EQ(runScript(*dir, taggedScript(linearized, "tagged compatibility=1.7 optimize linearize", {})).exitCode, 0);
    const ToolResult check = runTool("qpdf", {"--check-linearization", linearized});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();
    EXPECT_EQ(structText(linearized), kExpectedStructure);
    QpdfObjects(linearized).expectMcidsReachTheirElements();
}

TEST(TaggedDocument, PdfUaIdentificationAndTheUa2Document)
{
    auto dir = makeTempDir();
    const QString ua1 = dir->filePath("ua1.pdf");
    ASSERT_EQ(runScript(*dir, taggedScript(ua1, "pdfua=PDF/UA-1 lang=en", "taborder=structure")).exitCode, 0);
    expectQpdfCheck(ua1);
    EXPECT_EQ(xmpValue(ua1, "part"), "1");
    EXPECT_EQ(structText(ua1), kExpectedStructure);

    const QString ua2 = dir->filePath("ua2.pdf");
    const QString chapter = QStringLiteral("begin_item Chapter - 1\n") + textLine("chapter", 50, 480)
                            + "closeItem 12\n";
    ASSERT_EQ(runScript(*dir, taggedScript(ua2, "pdfua=PDF/UA-2 lang=en", "taborder=structure", chapter)).exitCode, 0);
    expectQpdfCheck(ua2);
    EXPECT_EQ(xmpValue(ua2, "part"), "2");
    EXPECT_EQ(xmpValue(ua2, "rev"), "2024");
    EXPECT_TRUE(runTool("pdfinfo", {ua2}).out.contains("PDF version:     2.0"));
    // One Document over the former root kids, each one level deeper.
    QString expected = QStringLiteral("Document\n");
    for (const QString &line : QString::fromLatin1(kExpectedStructure).split('\n', Qt::SkipEmptyParts))
        expected += QStringLiteral("  ") + line + QLatin1Char('\n');
    expected += QStringLiteral("  Div\n    \"chapter\"\n"); // poppler shows the role-mapped type
    EXPECT_EQ(structText(ua2), expected.toStdString());

    // Namespaces: the PDF 2.0 one first; Chapter in the program's namespace, mapped to Div.
    const QByteArray first = runTool("mutool", {"show", ua2, "trailer/Root/StructTreeRoot/Namespaces/1/NS"}).out;
    EXPECT_TRUE(first.contains("(http://iso.org/pdf2/ssn)")) << first.constData();
    QpdfObjects objects(ua2);
    objects.expectMcidsReachTheirElements();
    const QJsonObject chapterElement = objects.elementOfType("/Chapter");
    const QJsonObject ns = objects.dict(chapterElement.value("/NS"));
    EXPECT_EQ(ns.value("/NS").toString(), "u:urn:tesk:pdf:structure");
    const QJsonArray mapping = ns.value("/RoleMapNS").toObject().value("/Chapter").toArray();
    ASSERT_EQ(mapping.size(), 2);
    EXPECT_EQ(mapping[0].toString(), "/Div");
    EXPECT_EQ(objects.dict(mapping[1]).value("/NS").toString(), "u:http://iso.org/pdf2/ssn");
}

TEST(TaggedDocument, ClosingAnItemKeepsWhatWasNotBegunInsideIt)
{
    // Item 5 is opened with parent 1 while item 3 is open. Closing 3 keeps 5 open (it was not
    // begun inside 3) and makes 3's parent, the Div, current; closing 5 makes its parent, the Sect, current.
    auto dir = makeTempDir();
    const QString script = QStringLiteral(
                               "begin_document - tagged\nbegin_page_ext 0 0 -\n"
                               "begin_item Sect - 0\nbegin_item Div - 0\nbegin_item P - 1\nbegin_item Span - 1\n"
                               "begin_item Note parent=1 1\nmoveto 0 0\nlineto 5 5\nlineto 5 0\nfill\n"
                               "closeItem 3\nmoveto 0 0\nlineto 5 5\nlineto 5 0\nfill\n"
                               "closeItem 5\nmoveto 0 0\nlineto 5 5\nlineto 5 0\nfill\nend_page_ext -\nend_document -\n"
                               "save_result %1\n")
                               .arg(dir->filePath("out.pdf"));
    const ToolResult run = runScript(*dir, script);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    QpdfObjects objects(dir->filePath("out.pdf"));
    ASSERT_TRUE(objects.isValid());
    QByteArray marked;
    for (const QByteArray &line : objects.pageContent(objects.pages().first()).split('\n')) {
        if (line.endsWith("BDC") || line == "EMC")
            marked += line + '\n';
    }
    EXPECT_EQ(marked,
              QByteArray("/Note << /MCID 0 >> BDC\nEMC\n/Div << /MCID 1 >> BDC\nEMC\n/Sect << /MCID 2 >> BDC\nEMC\n"));
}
