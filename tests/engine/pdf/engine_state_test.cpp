// Scopes, error policies and the lifecycle of PdfEngine.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/option_list.h"
#include "pdf_test_support.h"

#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

// Drives PdfEngine directly and checks what a call leaves behind when it fails: the scope, the
// last error, the output file and the page content. Tables of rows feed a fresh engine per row, so
// no row inherits the policy or scope of another. The helper caught runs a step and hands back the
// exception; a code of 0 stands for a step that threw nothing. Documents begun with an empty name
// stay in memory, so just the tests about output files touch the disk.
TEST(EngineState, ScopeErrorsNameTheFunctionAndTheInnermostScope)
{
    struct Row {
        // Selects how far the engine is brought before the call: "new" does nothing, "document"
        // begins a document, and "page" also opens a page.
        const char *state; // "new", "document", "page"
        const char *call;
        std::function<void(PdfEngine &)> run;
        const char *message;
    };
    const Row rows[] = {
        {"new", "end_document", [](PdfEngine &e) { e.end_document({}); },
         "Function end_document() must not be called in 'object' scope"},
        {"new", "begin_page_ext", [](PdfEngine &e) { e.begin_page_ext(0, 0, {}); },
         "Function begin_page_ext() must not be called in 'object' scope"},
        {"new", "end_page_ext", [](PdfEngine &e) { e.end_page_ext({}); },
         "Function end_page_ext() must not be called in 'object' scope"},
        {"new", "load_iccprofile", [](PdfEngine &e) { e.load_iccprofile("sRGB", {}); }, "No document open"},
        {"new", "currentContent", [](PdfEngine &e) { e.currentContent(); }, "No page, template or pattern open"},
        {"document", "begin_document", [](PdfEngine &e) { e.begin_document({}, {}); },
         "Function begin_document() must not be called in 'document' scope"},
        {"document", "end_page_ext", [](PdfEngine &e) { e.end_page_ext({}); },
         "Function end_page_ext() must not be called in 'document' scope"},
        {"document", "currentContent", [](PdfEngine &e) { e.currentContent(); }, "No page, template or pattern open"},
        {"page", "begin_page_ext", [](PdfEngine &e) { e.begin_page_ext(0, 0, {}); },
         "Function begin_page_ext() must not be called in 'page' scope"},
        {"page", "end_document", [](PdfEngine &e) { e.end_document({}); },
         "Function end_document() must not be called in 'page' scope"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + row.call);
        PdfEngine engine;
        if (QByteArray(row.state) != "new")
            engine.begin_document({}, {});
        if (QByteArray(row.state) == "page")
            engine.begin_page_ext(0, 0, {});
        // Taken after the setup calls and before the failing one, so the comparison below shows
        // that a refused call moves no scope.
        const int scopeBefore = engine.currentScope();
        const PdfException e = caught([&] { row.run(engine); });
        EXPECT_EQ(e.code, PdfErrScope);
        EXPECT_EQ(e.message, QString::fromUtf8(row.message));
        EXPECT_EQ(engine.currentScope(), scopeBefore); // nothing of the call happened
    }
}

TEST(EngineState, OutputFileErrorFollowsThePolicy)
{
    auto dir = makeTempDir();
    // The parent folder is never created, so opening the file fails whatever rights the user
    // running the test has.
    const QString unwritable = dir->filePath("missing-folder/out.pdf");
    const QString message =
        QStringLiteral("Couldn't create output file '%1': No such file or directory").arg(unwritable);

    struct Row {
        const char *options;
        // True when the failure comes back as -1 with lastError filled; false when it is thrown.
        bool returnsMinusOne;
    } rows[] = {
        {"", true}, // "return" is the default of a new engine
        {"errorpolicy=return", true},
        {"errorpolicy=RETURN", true},
        {"errorpolicy=legacy", false},
        {"errorpolicy=exception", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        PdfEngine engine;
        if (row.returnsMinusOne) {
            EXPECT_EQ(engine.begin_document(unwritable, row.options), -1);
            EXPECT_EQ(engine.lastError.code, PdfErrOutputFile);
            EXPECT_EQ(engine.lastError.message, message);
            EXPECT_EQ(engine.lastError.apiName, "begin_document");
        } else {
            const PdfException e = caught([&] { engine.begin_document(unwritable, row.options); });
            EXPECT_EQ(e.code, PdfErrOutputFile);
            EXPECT_EQ(e.message, message);
            // A thrown error is not recorded as well: lastError keeps code 0, so a caller has to
            // read the exception.
            EXPECT_EQ(engine.lastError.code, 0);
        }
        // Either way the engine falls back to object scope, the one in which begin_document may be
        // called again.
        EXPECT_EQ(engine.currentScope(), int(ScopeObject));
    }

    // The policy stays in force for later documents of the same engine.
    PdfEngine engine;
    EXPECT_EQ(engine.begin_document({}, "errorpolicy=exception"), 1);
    engine.begin_page_ext(0, 0, {});
    engine.end_page_ext({});
    engine.end_document({});
    // The options are empty here, and a new engine would return -1, so the exception can come just
    // from the policy set by the first document.
    EXPECT_EQ(caught([&] { engine.begin_document(unwritable, {}); }).code, PdfErrOutputFile);

    // The policy option itself is checked too: an unknown keyword throws, although the engine
    // still has its default of returning errors.
    EXPECT_EQ(caught([&] { PdfEngine().begin_document({}, "errorpolicy=quiet"); }).message,
              "Illegal keyword 'quiet' for option 'errorpolicy'");
}

TEST(EngineState, UnfinishedOutputFileIsRemoved)
{
    auto dir = makeTempDir();
    struct Row {
        const char *name;
        std::function<void(PdfEngine &)> steps;
        // Whether the file exists once the engine is gone; of the four rows, just the one with a
        // successful end_document keeps it.
        bool fileStays;
    };
    const Row rows[] = {
        {"page open", [](PdfEngine &e) { e.begin_page_ext(0, 0, {}); }, false},
        {"pages closed",
         [](PdfEngine &e) {
             e.begin_page_ext(0, 0, {});
             e.end_page_ext({});
         },
         false},
        {"end_document failed",
         [](PdfEngine &e) {
             // A document without pages can't be ended, and the failed call leaves document scope
             // open, so the engine is destroyed with the file unfinished.
             EXPECT_EQ(caught([&] { e.end_document({}); }).message, "Document doesn't contain any pages");
             EXPECT_EQ(e.currentScope(), int(ScopeDocument));
         },
         false},
        {"finished",
         [](PdfEngine &e) {
             e.begin_page_ext(0, 0, {});
             e.end_page_ext({});
             e.end_document({});
         },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir->filePath(QString::fromLatin1(row.name) + ".pdf");
        {
            // The inner block ends the engine's life before the file is looked for, since its
            // destructor is part of what is tested.
            PdfEngine engine;
            ASSERT_EQ(engine.begin_document(path, {}), 1);
            EXPECT_FALSE(QFile::exists(path)); // named only when the document is finished
            row.steps(engine);
        }
        EXPECT_EQ(QFile::exists(path), row.fileStays);
    }
}

TEST(EngineState, TagOptionAndTaggedItems)
{
    struct Row {
        const char *documentOptions;
        const char *placingOptions;
        // 0 with an empty message means that the tag options are accepted.
        int code;
        const char *message;
    } rows[] = {
        {"", "tag={alt=x}", PdfErrOptionValue, "Option tag requires a tagname"},
        {"tagged", "tag={tagname={}}", PdfErrOptionValue, "Option tag requires a tagname"},
        {"", "tag={tagname=Figure}", PdfErrMissing, "begin_item() requires begin_document(tagged=true)"},
        // Opened and closed with nothing drawn: the item stays, its sequence is taken back.
        {"tagged", "tag={tagname=Figure Alt={a b}}", 0, ""},
        {"pdfua=PDF/UA-1", "tag={tagname=P}", 0, ""},
        {"", "", 0, ""}, // no tag option: nothing to open
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.placingOptions);
        PdfEngine engine;
        engine.begin_document({}, row.documentOptions);
        engine.begin_page_ext(0, 0, "taborder=structure");
        // Opening the page may already have written content, so the comparison is made with this
        // copy and not with an empty stream.
        const QByteArray before = engine.currentContent().data;
        const PdfException e = caught([&] {
            OptionList options(QString::fromUtf8(row.placingOptions));
            // The scope object dies at the end of the lambda, so the item is both opened and
            // closed before caught returns and the checks below see the finished state.
            TagScope scope(engine, options, true);
        });
        EXPECT_EQ(e.code, row.code);
        EXPECT_EQ(e.message, QString::fromUtf8(row.message));
        EXPECT_EQ(engine.currentContent().data, before); // nothing drawn
        // The last row also has code 0 but empty placing options, so it must leave no item; the
        // test for a non-empty string tells it from the rows that open one.
        const bool opened = row.code == 0 && *row.placingOptions;
        EXPECT_EQ(engine.structureItems().size(), opened ? 1 : 0);
        if (opened) {
            // The item is kept without any marked content, because the sequence begun for it was
            // withdrawn when nothing was drawn.
            EXPECT_TRUE(engine.structureItems().first().mcids.isEmpty());
        }
    }
}
