// openmode, pagelayout and viewerpreferences as the Catalog shows them.
#include "engine/pdf/pdf_engine.h"

#include "pdf_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

// Builds a one-page document in memory for each row and reads the Catalog back as JSON, so the
// test sees the written file and not the engine's state.
TEST(ViewerSettings, CatalogEntries)
{
    struct Row {
        // Some values are replaced or dropped: pagelayout=default writes no entry,
        // nonfullscreenpagemode=fullscreen becomes /UseNone, and pdfua turns DisplayDocTitle on
        // although the option says false.
        const char *options;
        const char *pageMode;          // "" = no PageMode
        const char *pageLayout;        // "" = no PageLayout
        // Keys must be listed alphabetically, because QJsonObject sorts them whatever the order of
        // the options. Page numbers are cut toward zero: 2.9 gives 2 and -7.5 gives -7. An empty
        // printpagerange still writes an array, while empty viewerpreferences write no dictionary.
        const char *viewerPreferences; // compact JSON of the dictionary, "" = none
    } rows[] = {
        {"openmode=none", "/UseNone", "", ""},
        {"openmode=Bookmarks pagelayout=twocolumnright", "/UseOutlines", "/TwoColumnRight", ""},
        {"openmode=layers pagelayout=default", "/UseOC", "", ""},
        {"openmode=attachments pagelayout=singlepage", "/UseAttachments", "/SinglePage", ""},
        {"viewerpreferences={printarea=trim}", "", "", R"({"/PrintArea":"/TrimBox"})"},
        {"viewerpreferences={nonfullscreenpagemode=fullscreen}", "", "", R"({"/NonFullScreenPageMode":"/UseNone"})"},
        {"viewerpreferences={hidetoolbar fitwindow=false direction=r2l}", "", "",
         R"({"/Direction":"/R2L","/FitWindow":false,"/HideToolbar":true})"},
        {"viewerpreferences={printscaling=none duplex=duplexfliplongedge numcopies=2}", "", "",
         R"({"/Duplex":"/DuplexFlipLongEdge","/NumCopies":2,"/PrintScaling":"/None"})"},
        {"viewerpreferences={printpagerange={1 2.9 5 -7.5}}", "", "", R"({"/PrintPageRange":[1,2,5,-7]})"},
        {"viewerpreferences={printpagerange={}}", "", "", R"({"/PrintPageRange":[]})"},
        {"viewerpreferences={viewclip=media displaydoctitle=false} pdfua=PDF/UA-1", "", "",
         R"({"/DisplayDocTitle":true,"/ViewClip":"/MediaBox"})"},
        {"viewerpreferences={}", "", "", ""},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        // A new engine per row keeps settings of one row out of the next.
        PdfEngine engine;
        engine.begin_document({}, row.options);
        engine.begin_page_ext(0, 0, QByteArray(row.options).contains("pdfua") ? "taborder=structure" : "");
        engine.end_page_ext({});
        engine.end_document({});
        const QString path = dir->filePath("viewer.pdf");
        // With an empty file name the document ends up in resultBuffer, which is complete only
        // after end_document. It goes to disk because the JSON reader takes a path.
        writeFile(path, engine.resultBuffer);
        const QJsonObject catalog = readPdfJson(path).catalog();
        // A missing key yields an undefined value whose toString() is empty, so "" in the table
        // asserts absence.
        EXPECT_EQ(catalog.value("/PageMode").toString(), row.pageMode);
        EXPECT_EQ(catalog.value("/PageLayout").toString(), row.pageLayout);
        const QJsonValue prefs = catalog.value("/ViewerPreferences");
        // The object test separates a missing dictionary, which gives an empty array, from an
        // empty one, which would print as {}.
        EXPECT_EQ(prefs.isObject() ? QJsonDocument(prefs.toObject()).toJson(QJsonDocument::Compact) : QByteArray(),
                  QByteArray(row.viewerPreferences));
    }
}

// These values must be refused by begin_document itself, before any page exists.
TEST(ViewerSettings, IllegalValues)
{
    struct Row {
        const char *options;
        // There is no code column, as these rows all expect PdfErrOptionValue. Three page numbers
        // fail because the last has no partner.
        const char *message;
    } rows[] = {
        {"viewerpreferences={numcopies=0}", "numcopies must be >= 1"},
        {"viewerpreferences={printpagerange={1 2 3}}", "printpagerange expects pairs of page numbers"},
        {"openmode=sideways", "Illegal keyword 'sideways' for option 'openmode'"},
        {"pagelayout=grid", "Illegal keyword 'grid' for option 'pagelayout'"},
        {"viewerpreferences={viewarea=paper}", "Illegal keyword 'paper' for option 'viewarea'"},
        {"viewerpreferences={hidemenubar=perhaps}", "Illegal boolean value 'perhaps' for option 'hidemenubar'"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        PdfEngine engine;
        try {
            engine.begin_document({}, row.options);
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, PdfErrOptionValue);
            EXPECT_EQ(e.message, row.message);
        }
        // Stands after the try block, so the scope is checked for each row, whichever way the call
        // ended.
        EXPECT_EQ(engine.currentScope(), int(ScopeObject));
    }
}
