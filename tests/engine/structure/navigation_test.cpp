// Navigation written at end_document: outlines, destinations and deferred objects, layer order,
// document parts, embedded files and portfolio folders, and the AcroForm. The lists are filled
// through the test accessor; the files are read back with qpdf, mutool and poppler.
#include "engine/cos/cos_format.h"
#include "engine/pdf/pdf_engine.h"
#include "tests/engine/pdf/pdf_engine_test_access.h"
#include "tests/engine/pdf/pdf_test_support.h"
#include "tests/support/warning_capture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;
using testsupport::WarningCapture;
using Access = PdfEngineTestAccess;

namespace {

CosObj name(const char *text)
{
    return CosObj::fromName(text);
}
// The page may be a reference to a number that was only reserved, which the tests on missing pages
// rely on.
CosObj fitDest(const CosObj &page)
{
    return CosObj(CosArray{page, name("Fit")});
}

// The pages have no content; they are there so that page numbers and references have something to
// point to.
void addPages(PdfEngine &engine, int count)
{
    for (int i = 0; i < count; ++i) {
        engine.begin_page_ext(0, 0, {});
        engine.end_page_ext({});
    }
}

// Ends the document, writes it to dir/fileName and checks it with qpdf.
QString finish(PdfEngine &engine, QTemporaryDir &dir, const QString &fileName, const QString &endOptions = {})
{
    // The document was begun without a file name, so the result is taken from resultBuffer. Ending
    // the document empties the engine's lists, so a test that needs them afterwards copies them
    // before calling this. A failed qpdf check is recorded but the path is still returned, and the
    // caller's own checks go on.
    engine.end_document(endOptions);
    const QString path = dir.filePath(fileName);
    writeFile(path, engine.resultBuffer);
    const ToolResult check = runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << fileName.toStdString() << ": " << check.out.constData() << check.err.constData();
    return path;
}

// The second argument is what mutool show accepts, either a word such as "outline" or a path from
// the trailer such as "trailer/Root/Names".
QByteArray mutoolShow(const QString &path, const QString &what)
{
    const ToolResult result = runTool("mutool", {"show", path, what});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out;
}

QByteArray showObject(const QString &path, int objNum)
{
    // qpdf ends its output with a line break, which is trimmed so that callers can compare with
    // plain text such as "null" or "42".
    const ToolResult result = runTool("qpdf", {QStringLiteral("--show-object=%1").arg(objNum), path});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out.trimmed();
}

// qpdf's outline as one line: title, "@page", and for items with kids "+" (open) or "-"
// (closed) followed by the kids in brackets.
QString outlineTree(const QJsonArray &items)
{
    QStringList parts;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        QString text = item.value("title").toString();
        // An item without a resolved page gets no "@" part. An open item A on page 1 with kids on
        // pages 2 and 3 reads "A@1+[B@2 C@3]".
        if (item.contains("destpageposfrom1"))
            text += QStringLiteral("@%1").arg(item.value("destpageposfrom1").toInt());
        const QJsonArray kids = item.value("kids").toArray();
        if (!kids.isEmpty())
            text += (item.value("open").toBool() ? QStringLiteral("+[") : QStringLiteral("-[")) + outlineTree(kids)
                    + "]";
        parts.append(text);
    }
    return parts.join(' ');
}

QString qpdfOutline(const QString &path)
{
    const ToolResult result = runTool("qpdf", {"--json=2", "--json-key=outlines", path});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // Output that is not JSON gives an empty document and so an empty string, which differs from
    // the trees the tests expect.
    return outlineTree(QJsonDocument::fromJson(result.out).object().value("outlines").toArray());
}

struct ItemSpec {
    const char *title;
    int parent; // 1-based, 0 = top level
    bool open;
    int page; // destination page
};

// Fills the outline list with both directions of the tree.
void fillOutline(PdfEngine &engine, const std::vector<ItemSpec> &items)
{
    // An item's number is its position in the list counted from 1, so a parent must come before
    // its kids. After the append the list size is the number of the new item, and that is what the
    // parent's kids receive: B, second in the list with parent 1, puts 2 into the kids of A.
    for (const ItemSpec &spec : items) {
        OutlineItem item;
        item.title = QString::fromUtf8(spec.title);
        item.parent = spec.parent;
        item.open = spec.open;
        item.page = spec.page;
        // Takes the page's reference from the engine, so the callers add their pages before they
        // fill the outline.
        item.destination = fitDest(Access::pageRef(engine, spec.page));
        Access::outlines(engine).append(item);
        if (spec.parent > 0)
            Access::outlines(engine)[spec.parent - 1].kids.append(int(Access::outlines(engine).size()));
    }
}

struct OutlineNode {
    int objNum;
    QJsonObject dict;
};

// The outline items below a node in pre-order, followed through First and Next.
QList<OutlineNode> walkOutline(const PdfJson &json, const QJsonValue &node)
{
    QList<OutlineNode> items;
    // A missing First or Next gives reference number 0 and ends the loop. The limit of 1000 items
    // stops a Next chain that runs in a circle.
    for (QJsonValue ref = json.dict(node).value("/First"); refNum(ref) != 0 && items.size() < 1000;) {
        const QJsonObject item = json.dict(ref);
        items.append({refNum(ref), item});
        // Kids are added before the next sibling, which gives the same order as the item lists in
        // the tests.
        items.append(walkOutline(json, ref));
        ref = item.value("/Next");
    }
    return items;
}

// A: open with closed kids B and D (each with one kid), then a closed top-level F.
const std::vector<ItemSpec> nestedOutline = {
    {"A", 0, true, 1}, {"B", 1, true, 2},  {"C", 2, false, 3},       {"D", 1, false, 1},
    {"", 4, false, 2}, {"F", 0, false, 3}, {"Grüße ☺", 6, false, 1},
};
// The item below D has an empty title, so only its page shows, as "[@2]".
const char *const nestedTree = "A@1+[B@2+[C@3] D@1-[@2]] F@3-[Grüße ☺@1]";

} // namespace

TEST(Outlines, TreeCountsAndLinks)
{
    struct Row {
        const char *label;
        std::vector<ItemSpec> items;
        // Counts the items visible when the document is opened. In the nested outline these are A,
        // B, C, D and F, so 5; the kids of the closed items D and F are left out.
        qint64 outlinesCount;
        // An open item counts its visible descendants, a closed one has the negative of the number
        // that opening it would show. With A open over closed B and D this is 2, with A closed it
        // is -2, and the kids of B and D do not count in either case.
        std::vector<int> counts; // per item; 0 = no Count entry
        const char *tree;
    } rows[] = {
        {"single", {{"Only", 0, false, 2}}, 1, {0}, "Only@2"},
        {"open item, closed kids",
         {{"A", 0, true, 1}, {"B", 1, false, 2}, {"C", 2, false, 3}, {"D", 1, false, 1}, {"E", 4, false, 2}},
         3,
         {2, -1, 0, -1, 0},
         "A@1+[B@2-[C@3] D@1-[E@2]]"},
        {"closed item",
         {{"A", 0, false, 1}, {"B", 1, false, 2}, {"C", 2, false, 3}, {"D", 1, false, 1}, {"E", 4, false, 2}},
         1,
         {-2, -1, 0, -1, 0},
         "A@1-[B@2-[C@3] D@1-[E@2]]"},
        {"open kid inside, closed top level", nestedOutline, 5, {3, 1, 0, -1, 0, -1, 0}, nestedTree},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        PdfEngine engine;
        engine.begin_document({}, {});
        addPages(engine, 3);
        fillOutline(engine, row.items);
        const QString path = finish(engine, *dir, QStringLiteral("outline.pdf"));
        EXPECT_EQ(qpdfOutline(path), QString::fromUtf8(row.tree));

        const PdfJson json = readPdfJson(path);
        const QJsonValue outlinesRef = json.catalog().value("/Outlines");
        const QJsonObject outlines = json.dict(outlinesRef);
        EXPECT_EQ(outlines.value("/Type").toString(), "/Outlines");
        EXPECT_EQ(outlines.value("/Count").toInt(), row.outlinesCount);
        // The rows list their items in pre-order.
        const QList<OutlineNode> items = walkOutline(json, outlinesRef);
        // Stops here on a wrong number of items, since the loop below uses one index for both the
        // file's items and the row's.
        ASSERT_EQ(items.size(), qsizetype(row.items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject &item = items[i].dict;
            // The parent number is 1-based and the walk has the order of the row, so items[parent
            // - 1] is the parent's node. Top-level items point to the outlines dictionary instead.
            const int parent = row.items[size_t(i)].parent;
            EXPECT_EQ(refNum(item.value("/Parent")), parent == 0 ? refNum(outlinesRef) : items[parent - 1].objNum) << i;
            if (row.counts[size_t(i)] == 0)
                EXPECT_FALSE(item.contains("/Count")) << i;
            else
                EXPECT_EQ(item.value("/Count").toInt(), row.counts[size_t(i)]) << i;
            // Prev mirrors Next; Last names the kid without Next.
            if (item.contains("/Next")) {
                EXPECT_EQ(refNum(json.dict(item.value("/Next")).value("/Prev")), items[i].objNum) << i;
            }
            if (item.contains("/First")) {
                const QJsonObject last = json.dict(item.value("/Last"));
                EXPECT_FALSE(last.contains("/Next")) << i;
                EXPECT_EQ(refNum(last.value("/Parent")), items[i].objNum) << i;
            }
        }
        // The same rule for the top level: the outlines dictionary's Last is the end of its
        // sibling chain.
        EXPECT_FALSE(json.dict(outlines.value("/Last")).contains("/Next"));
        if (row.items.size() == 1) {
            const QJsonObject only = json.dict(outlines.value("/First"));
            // A lone item without kids, colour or style has exactly these three entries; keys()
            // returns them sorted.
            EXPECT_EQ(only.keys(), (QStringList{"/Dest", "/Parent", "/Title"}));
        }
    }
}

TEST(Outlines, ReadByMutoolAndSurvivesRewritingAndEncryption)
{
    auto dir = makeTempDir();
    const struct {
        const char *options;
        const char *file;
    } variants[] = {
        {"", "plain.pdf"},
        {"optimize=true", "optimized.pdf"},
        {"linearize=true", "linear.pdf"},
        {"masterpassword=master", "encrypted.pdf"}, // titles encrypted, read with the empty user password
    };
    for (const auto &variant : variants) {
        SCOPED_TRACE(variant.file);
        PdfEngine engine;
        // The options go to begin_document, although optimizing, linearizing and encrypting show
        // only in the finished file.
        engine.begin_document({}, variant.options);
        addPages(engine, 3);
        fillOutline(engine, nestedOutline);
        const QString path = finish(engine, *dir, variant.file);
        EXPECT_EQ(qpdfOutline(path), QString::fromUtf8(nestedTree));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const bool encrypted = QByteArray(variant.options).startsWith("masterpassword");
        EXPECT_EQ(bytes.contains("/Encrypt"), encrypted);
        // The title F is plain ASCII, so an unencrypted file holds it as a readable literal string
        // and an encrypted one must not. The optimized and linearized files are not checked for
        // it.
        if (variant.options[0] == 0 || encrypted) {
            EXPECT_EQ(bytes.contains("/Title (F)"), !encrypted);
        }
        // The --check run in finish is followed by qpdf's own linearization check, which has an
        // exit code of its own.
        if (QByteArray(variant.options).startsWith("linearize")) {
            const ToolResult check = runTool("qpdf", {"--check-linearization", path});
            EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
        }
        if (variant.options[0] == 0) {
            // In this listing "-" marks an open item, "+" a closed one and "|" one without kids,
            // and the number of tabs gives the depth.
            EXPECT_EQ(QString::fromUtf8(mutoolShow(path, "outline")),
                      QString::fromUtf8("-\t\"A\"\t#page=1&view=Fit\n"
                                        "-\t\t\"B\"\t#page=2&view=Fit\n"
                                        "|\t\t\t\"C\"\t#page=3&view=Fit\n"
                                        "+\t\t\"D\"\t#page=1&view=Fit\n"
                                        "|\t\t\t\"\"\t#page=2&view=Fit\n"
                                        "+\t\"F\"\t#page=3&view=Fit\n"
                                        "|\t\t\"Grüße ☺\"\t#page=1&view=Fit\n"));
        }
    }
}

TEST(Outlines, ItemEntries)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    addPages(engine, 2);
    // The action is kept as a direct dictionary and shared by value with the one item that asks
    // for it.
    CosDict uri;
    uri.insert("S", name("URI"));
    uri.insert("URI", CosObj(QByteArray("https://example.org/")));
    // Four items cover the combinations: colour with both styles, nothing set, italic with an
    // action, and bold alone.
    const struct {
        int color;
        bool bold;
        bool italic;
        bool action;
    } specs[] = {
        {0xFF8000, true, true, false},
        {0, false, false, false},
        {0x0000FF, false, true, true},
        {0, true, false, false},
    };
    for (const auto &spec : specs) {
        OutlineItem item;
        item.title = QStringLiteral("item");
        item.color = spec.color;
        item.bold = spec.bold;
        item.italic = spec.italic;
        item.page = 2;
        item.destination = fitDest(Access::pageRef(engine, 2));
        // The destination stays set beside the action, so that the checks below can show which of
        // the two is written.
        if (spec.action)
            item.action = CosObj(uri);
        Access::outlines(engine).append(item);
    }
    const QString path = finish(engine, *dir, "entries.pdf");
    const PdfJson json = readPdfJson(path);
    const QList<OutlineNode> items = walkOutline(json, json.catalog().value("/Outlines"));
    ASSERT_EQ(items.size(), 4);
    const auto item = [&](int index) { return items.at(index).dict; };
    // The colour is packed as red, green and blue bytes: 0xFF8000 gives 255 / 255 = 1, 128 / 255 =
    // 0.502 and 0. The middle value is compared with a tolerance because the file may hold it
    // rounded.
    const QJsonArray colour = item(0).value("/C").toArray();
    ASSERT_EQ(colour.size(), 3);
    EXPECT_DOUBLE_EQ(colour[0].toDouble(), 1.0);
    EXPECT_NEAR(colour[1].toDouble(), 128 / 255.0, 1e-3);
    EXPECT_DOUBLE_EQ(colour[2].toDouble(), 0.0);
    // Italic counts 1 and bold counts 2, so both together give 3; the items with one style below
    // give 2 and 1.
    EXPECT_EQ(item(0).value("/F").toInt(), 3);
    // Black, stored as 0, and no style are the defaults, and neither entry is written for them.
    EXPECT_FALSE(item(1).contains("/C"));
    EXPECT_FALSE(item(1).contains("/F"));
    EXPECT_EQ(item(3).value("/F").toInt(), 2);
    EXPECT_EQ(item(2).value("/F").toInt(), 1);
    // The item's own action wins over its destination.
    EXPECT_FALSE(item(2).contains("/Dest"));
    EXPECT_EQ(item(2).value("/A").toObject().value("/S").toString(), "/URI");
    EXPECT_TRUE(item(1).contains("/Dest"));
    EXPECT_FALSE(item(1).contains("/A"));
}

TEST(Outlines, EmptyListWritesNothing)
{
    // An untagged plain document: the Catalog holds exactly Type and Pages, and no font or
    // navigation object is written.
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    addPages(engine, 1);
    const QString path = finish(engine, *dir, "plain.pdf");
    const PdfJson json = readPdfJson(path);
    // Compares the whole key list, so an extra entry in the Catalog makes this fail, not just a
    // missing one.
    EXPECT_EQ(json.catalog().keys(), (QStringList{"/Pages", "/Type"}));
    for (auto it = json.objects.begin(); it != json.objects.end(); ++it)
        EXPECT_FALSE(it.value().toObject().value("value").toObject().contains("/BaseFont")) << it.key().toStdString();
}

TEST(Destinations, MissingPagesRedirectToLastPage)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    PdfOutput &output = Access::output(engine);
    // Numbers reserved before their pages existed; page 2 comes, pages 7 and 9 never do.
    const int reserved2 = output.newObjNum();
    // Numbers for pages 7 and 9 are taken although the document ends with five pages, so
    // references to them are already in use when it turns out that no page will claim them.
    const int reserved7 = output.newObjNum();
    const int reserved9 = output.newObjNum();
    // Inserted as 2, 9, 7 to show that the warnings come in page order and not in the order of
    // insertion.
    Access::pendingPageObjects(engine).insert(2, reserved2);
    Access::pendingPageObjects(engine).insert(9, reserved9);
    Access::pendingPageObjects(engine).insert(7, reserved7);
    // The destination and the page number are stored separately: the number is what gets checked
    // against the page count, while the reference inside the destination may still name a reserved
    // object.
    const auto named = [&](const char *text, const CosObj &dest, int page) {
        Access::namedDestinations(engine).append(NamedDestination{QString::fromUtf8(text), dest, page});
    };
    named("two", fitDest(CosObj::makeRef(reserved2)), 2);
    named("seven", fitDest(CosObj::makeRef(reserved7)), 7);
    named("nine", CosObj(CosArray{CosObj::makeRef(reserved9), name("XYZ"), CosObj(0), CosObj(792), CosObj(0)}), 9);
    addPages(engine, 5);
    // The second page must have taken the number reserved for it, so that references made earlier
    // point to the real page without being changed.
    ASSERT_EQ(Access::pageObjNums(engine).at(1), reserved2);
    named("five", fitDest(Access::pageRef(engine, 5)), 5);
    named("first", fitDest(Access::pageRef(engine, 1)), 0);
    named("two", fitDest(Access::pageRef(engine, 4)), 4); // a repeated name keeps its first destination

    OutlineItem item;
    item.title = QStringLiteral("to seven");
    item.destination = fitDest(CosObj::makeRef(reserved7));
    item.page = 7;
    Access::outlines(engine).append(item);

    // The object's number is known now and its value is written at the end. Its D refers to the
    // number reserved for page 9 and so has to be redirected as well; the last two values are the
    // index 2 for StructParent and the page 9.
    const int deferredNum = output.newObjNum();
    CosDict deferredValue;
    deferredValue.insert("D", fitDest(CosObj::makeRef(reserved9)));
    deferredValue.insert("Kind", name("Test"));
    Access::deferredObjects(engine).append(DeferredObject{deferredNum, CosObj(deferredValue), 2, 9});

    // Copied before the document ends, because ending it empties the list.
    const QList<int> pages = Access::pageObjNums(engine);
    QString path;
    {
        WarningCapture warnings;
        path = finish(engine, *dir, "dests.pdf");
        // Each missing page is reported once, although page 7 is used by a name and an outline
        // item and page 9 by a name and a deferred object. The message on the missing structure
        // element also comes once, though several destinations end on page 5.
        EXPECT_EQ(warnings.warnings,
                  (QStringList{"TeskPDF: destination page 7 does not exist (the document has 5 pages), using page 5",
                               "TeskPDF: destination page 9 does not exist (the document has 5 pages), using page 5",
                               "TeskPDF: page 5 has no structure element, the destination gets no structure "
                               "destination"}));
    }

    const ToolResult dests = runTool("pdfinfo", {"-dests", path});
    ASSERT_EQ(dests.exitCode, 0) << dests.err.constData();
    QStringList rows;
    for (const QByteArray &line : dests.out.split('\n')) {
        // Keeps only lines that begin with a page number and have at least three words, which
        // drops the heading. The first and last words make a row such as 5 "nine", whatever the
        // kind of destination between them.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 3 && words[0].toInt() > 0)
            rows.append(QString::fromLatin1(words.first() + ' ' + words.last()));
    }
    // Sorted here so that the comparison does not depend on the order in which pdfinfo lists the
    // names.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"1 \"first\"", "2 \"two\"", "5 \"five\"", "5 \"nine\"", "5 \"seven\""}))
        << dests.out.constData();

    // No page took these reserved numbers, so they are written as null objects.
    EXPECT_EQ(showObject(path, reserved7), "null");
    EXPECT_EQ(showObject(path, reserved9), "null");
    EXPECT_EQ(qpdfOutline(path), "to seven@5");
    const PdfJson json = readPdfJson(path);
    const QJsonObject deferred = json.dict(QStringLiteral("%1 0 R").arg(deferredNum));
    // The reference to the number reserved for page 9 now names the object of page 5, the last
    // page.
    EXPECT_EQ(refNum(deferred.value("/D").toArray().at(0)), pages.at(4));
    // The page count 5 plus the index 2.
    EXPECT_EQ(deferred.value("/StructParent").toInt(), 7);
    EXPECT_FALSE(deferred.contains("/SD"));
    // The Dests tree holds its keys in byte order and nothing but Names.
    const QJsonObject tree = json.dict(json.catalog().value("/Names").toObject().value("/Dests"));
    // The tree is a single node: with Names as its only key there are neither Kids nor Limits.
    EXPECT_EQ(tree.keys(), QStringList{"/Names"});
    QStringList keys;
    const QJsonArray pairs = tree.value("/Names").toArray();
    // The array alternates key and value, so a step of 2 visits the keys. qpdf's JSON puts "u:"
    // before a text string.
    for (qsizetype i = 0; i < pairs.size(); i += 2)
        keys.append(pairs[i].toString());
    EXPECT_EQ(keys, (QStringList{"u:first", "u:five", "u:nine", "u:seven", "u:two"}));
}

TEST(Destinations, DeferredObjects)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    const int withParent = Access::output(engine).newObjNum();
    const int withoutD = Access::output(engine).newObjNum();
    const int notDict = Access::output(engine).newObjNum();
    CosDict value;
    value.insert("Kind", name("Test"));
    // Index 2 with page 0: there is no destination to resolve, only a StructParent to add.
    Access::deferredObjects(engine).append(DeferredObject{withParent, CosObj(value), 2, 0});
    // Index -1 means no StructParent. Page 4 is looked up, but the untagged document has no
    // element for it, so the dictionary stays as it was given.
    Access::deferredObjects(engine).append(DeferredObject{withoutD, CosObj(value), -1, 4});
    // A value that is not a dictionary cannot take entries, so it is written as it is in spite of
    // its index and page.
    Access::deferredObjects(engine).append(DeferredObject{notDict, CosObj(qint64(42)), 3, 4});
    addPages(engine, 10);
    QString path;
    {
        WarningCapture warnings;
        path = finish(engine, *dir, "deferred.pdf");
        // Two deferred objects name page 4, yet the message appears once.
        EXPECT_EQ(
            warnings.warnings,
            QStringList{"TeskPDF: page 4 has no structure element, the destination gets no structure destination"});
    }
    const PdfJson json = readPdfJson(path);
    const QJsonObject first = json.dict(QStringLiteral("%1 0 R").arg(withParent));
    // Ten pages plus the index 2; the numbers below the page count are left to the pages.
    EXPECT_EQ(first.value("/StructParent").toInt(), 12);
    const QJsonObject second = json.dict(QStringLiteral("%1 0 R").arg(withoutD));
    EXPECT_EQ(second.keys(), QStringList{"/Kind"});
    EXPECT_EQ(showObject(path, notDict), "42");
}

TEST(StructureDestinations, ElementChosenForAPage)
{
    // Items and per-page lists as tagging and placed pages leave them.
    const auto element = [](QList<PageMcid> mcids, QList<McrEntry> streams = {}, bool artifact = false) {
        // The first list pairs a page index with a content id. The second describes placed pages,
        // and there the third number is the page index and the fourth must not be 0 for the entry
        // to count.
        StructItem item;
        item.structType = artifact ? "Artifact" : "P";
        item.isArtifact = artifact;
        item.mcids = mcids;
        item.streamMcrs = streams;
        return item;
    };
    struct Row {
        const char *label;
        QList<StructItem> items;
        // For a page, the indexes of the items with content on it. An empty list, or none at all,
        // makes the search turn to the placed-page entries.
        QList<QList<int>> pageLists;
        int pageIndex;
        // An index into items, or -1 when no element fits. In the first row page index 1 lists
        // items 0, 1 and 2: item 0 is an artifact, item 1 has content from page index 0 on, and
        // item 2 begins on this page, so the answer is 2.
        int expected;
    } rows[] = {
        {"an element begun on the page wins over earlier ones",
         {element({}, {}, true), element({{0, 0}, {1, 0}}), element({{1, 1}})},
         {{1}, {0, 1, 2}},
         1,
         2},
        {"else the first element met", {element({}, {}, true), element({{0, 0}, {1, 0}})}, {{1}, {0, 1}}, 1, 1},
        {"indexes outside the list are skipped", {element({{0, 0}})}, {{7, -1, 0}}, 0, 0},
        {"placed pages: the element whose lowest page it is",
         {element({}, {{5, 0, 2, 40}, {5, 1, 1, 40}}), element({}, {{6, 0, 2, 41}})},
         {},
         2,
         1},
        {"placed pages: else the first with content there",
         {element({}, {{5, 0, 2, 40}, {5, 1, 1, 40}}), element({}, {{6, 0, 0, 41}, {6, 1, 2, 41}})},
         {},
         2,
         0},
        {"placed pages: unplaced entries and artifacts do not count",
         {element({}, {{5, 0, 3, 0}}), element({}, {{5, 0, -1, 40}}), element({}, {{6, 0, 3, 41}}, true)},
         {},
         3,
         -1},
        {"an empty page list falls back to placed pages", {element({}, {{5, 0, 0, 40}})}, {{}}, 0, 0},
        {"no page", {element({{0, 0}})}, {{0}}, -1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        PdfEngine engine;
        // The search reads only these two lists, so no document has to be begun for it.
        Access::structItems(engine) = row.items;
        Access::pageParentLists(engine) = row.pageLists;
        EXPECT_EQ(Access::findStructElemForPage(engine, row.pageIndex), row.expected);
    }

    // The structure destination replaces the page by the element, numbering it when needed.
    PdfEngine engine;
    engine.begin_document({}, {});
    Access::structItems(engine) = {element({{0, 0}}), element({{1, 0}})};
    // The second element already has a number and the first has none, which gives one case for
    // reusing a number and one for assigning it.
    Access::structItems(engine)[1].objNum = 41;
    Access::pageParentLists(engine) = {{0}, {1}};
    // The reference 7 stands in the page's place and must be gone from the result, while the
    // entries from XYZ on are kept.
    const CosObj xyz(CosArray{CosObj::makeRef(7), name("XYZ"), CosObj(0), CosObj(792), CosObj(0)});
    // writeDestination counts pages from 1, unlike the search above, which takes an index from 0.
    // Page 2 is therefore the list {1} and the element with number 41.
    EXPECT_EQ(serializeObj(Access::writeDestination(engine, xyz, 2)), "[41 0 R /XYZ 0 792 0]");
    // The first element has no number yet, so the call has to assign one and store it in the item;
    // the next two checks read it back from there.
    const QByteArray first = serializeObj(Access::writeDestination(engine, xyz, 1));
    EXPECT_NE(Access::structItems(engine).at(0).objNum, 0);
    EXPECT_EQ(first, "[" + QByteArray::number(Access::structItems(engine).at(0).objNum) + " 0 R /XYZ 0 792 0]");
}

TEST(StructureDestinations, TaggedDocuments)
{
    // Page 1: a P with a Span kid, both across the page end. Page 2: the Span ends there, so
    // the P's content goes on there, then (when asked) a Figure. Page 3: no element. Page 4:
    // an H1, the element of every page number beyond the last.
    struct Row {
        const char *label;
        const char *options;
        // Decides whether page 2 has an element that begins on it, and so which element stands for
        // the page.
        bool figure;
        // Only the PDF 2.0 rows expect this; named destinations and deferred objects get their
        // structure destination in all rows.
        bool structureDestinations; // outline items get GoTo actions
    } rows[] = {
        {"PDF 2.0 with a Figure on the page", "tagged=true compatibility=2.0", true, true},
        {"PDF 2.0, the P begun earlier", "tagged=true compatibility=2.0", false, true},
        {"PDF 1.7", "tagged=true", true, false},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        PdfEngine engine;
        engine.begin_document({}, row.options);
        // Some content has to be drawn inside an item, since an element is found for a page
        // through its content there.
        const auto draw = [&] {
            engine.moveto(10, 10);
            engine.lineto(100, 100);
            engine.stroke();
        };
        engine.begin_page_ext(0, 0, {});
        const int p = engine.begin_item("P", {}, true);
        draw();
        const int span = engine.begin_item("Span", {}, true);
        draw();
        // Ends the page while P and Span are both open, so both carry over to the next page.
        engine.end_page_ext({});
        engine.begin_page_ext(0, 0, {});
        // The Span closes before anything is drawn on page 2, so the content that follows belongs
        // to the P.
        engine.closeItem(span);
        draw();
        int figure = 0;
        if (row.figure) {
            figure = engine.begin_item("Figure", "Alt={a line}", true);
            // The Figure has its first content on this page, which lets it win over the P that
            // began on page 1.
            draw();
            engine.closeItem(figure);
        }
        engine.closeItem(p);
        engine.end_page_ext({});
        addPages(engine, 1);
        engine.begin_page_ext(0, 0, {});
        const int heading = engine.begin_item("H1", {}, true);
        draw();
        engine.closeItem(heading);
        engine.end_page_ext({});
        // Read now because the list of page objects is empty once the document has ended.
        const int page2Num = Access::pageObjNums(engine).at(1);

        const CosObj page2(CosArray{Access::pageRef(engine, 2), name("XYZ"), CosObj(0), CosObj(792), CosObj(0)});
        const auto outline = [&](const char *title, const CosObj &dest, int page) {
            OutlineItem item;
            item.title = QString::fromLatin1(title);
            item.destination = dest;
            item.page = page;
            Access::outlines(engine).append(item);
        };
        outline("to page 2", page2, 2);
        outline("to page 3", fitDest(Access::pageRef(engine, 3)), 3);
        // The reference names page 3 but the number is 9, beyond the four pages. The number
        // decides: it is taken as page 4, so the expected element is the H1 and not the missing
        // one of page 3.
        outline("beyond the last page", fitDest(Access::pageRef(engine, 3)), 9);
        Access::namedDestinations(engine).append(NamedDestination{"second", page2, 2});
        const int deferredNum = Access::output(engine).newObjNum();
        CosDict link;
        // Uses the same destination as the outline item and the name, so that the three results
        // can be compared with each other.
        link.insert("D", page2);
        Access::deferredObjects(engine).append(DeferredObject{deferredNum, CosObj(link), 0, 2});

        QString path;
        {
            WarningCapture warnings;
            path = finish(engine, *dir, "tagged.pdf");
            const QStringList expected{
                "TeskPDF: page 3 has no structure element, the destination gets no structure destination"};
            // Page 3 is asked for only by outline items.
            EXPECT_EQ(warnings.warnings, row.structureDestinations ? expected : QStringList())
                << warnings.warnings.join('\n').toStdString();
        }
        const PdfJson json = readPdfJson(path);
        const QJsonObject outlines = json.dict(json.catalog().value("/Outlines"));
        // The three outline items are followed by their links in the order in which they were
        // added.
        const QJsonObject toPage2 = json.dict(outlines.value("/First"));
        const QJsonObject toPage3 = json.dict(toPage2.value("/Next"));
        const QJsonObject beyond = json.dict(toPage3.value("/Next"));
        // Page 3 has no element, so the item keeps a plain destination in PDF 2.0 too.
        EXPECT_TRUE(toPage3.contains("/Dest"));
        // Names holds key and value in turn, so index 1 is the value of the single name.
        const QJsonObject named = json.dict(
            json.dict(json.catalog().value("/Names").toObject().value("/Dests")).value("/Names").toArray().at(1));
        const QJsonObject deferred = json.dict(QStringLiteral("%1 0 R").arg(deferredNum));
        // Named destinations and deferred objects get theirs whatever the version.
        const QJsonArray sd = deferred.value("/SD").toArray();
        // The element followed by XYZ and its three numbers, which makes five entries.
        ASSERT_EQ(sd.size(), 5);
        EXPECT_EQ(sd.at(1).toString(), "/XYZ");
        // The element standing for page 2: the Figure begun there, else the P.
        EXPECT_EQ(json.dict(sd.at(0)).value("/S").toString(), row.figure ? "/Figure" : "/P");
        EXPECT_EQ(deferred.value("/StructParent").toInt(), 4); // page count + index 0
        EXPECT_EQ(named.value("/SD").toArray(), sd);
        // The D entry beside SD still names the page object.
        EXPECT_EQ(refNum(named.value("/D").toArray().at(0)), page2Num);
        // Below PDF 2.0 the outline items keep their plain destinations, and the rest of the loop,
        // which reads the actions, does not apply.
        if (!row.structureDestinations) {
            EXPECT_TRUE(beyond.contains("/Dest"));
            EXPECT_TRUE(toPage2.contains("/Dest"));
            EXPECT_FALSE(toPage2.contains("/A"));
            continue;
        }
        const QJsonObject action = json.dict(toPage2.value("/A"));
        // With a structure destination the item's Dest gives way to a GoTo action that carries
        // both D and SD.
        EXPECT_FALSE(toPage2.contains("/Dest"));
        EXPECT_EQ(action.value("/Type").toString(), "/Action");
        EXPECT_EQ(action.value("/S").toString(), "/GoTo");
        EXPECT_EQ(refNum(action.value("/D").toArray().at(0)), page2Num);
        EXPECT_EQ(action.value("/SD").toArray(), sd);
        // Page 9 is taken as the last page.
        const QJsonArray beyondSd = json.dict(beyond.value("/A")).value("/SD").toArray();
        ASSERT_FALSE(beyondSd.isEmpty());
        EXPECT_EQ(json.dict(beyondSd.at(0)).value("/S").toString(), "/H1");
    }
}

TEST(Layers, PanelOrder)
{
    // Parent and label are indexes, into the layer list and into the labels; -1 stands for none.
    struct Layer {
        const char *name;
        int parent;
        int label;
    };
    struct Row {
        const char *label;
        std::vector<Layer> layers;
        QStringList labels;
        // In the second row A opens the group named Print, C joins it there because it has the
        // same label, and D follows inside as the child of C. B stands between A and C in the list
        // but comes after the group.
        const char *order;
    } rows[] = {
        {"child after its parent", {{"A", -1, -1}, {"B", 0, -1}, {"C", -1, -1}}, {}, "[ A [ B ] C ]"},
        {"labelled group at its first member",
         {{"A", -1, 0}, {"B", -1, -1}, {"C", -1, 0}, {"D", 2, -1}},
         {"Print"},
         "[ [ (Print) A C [ D ] ] B ]"},
        {"parent out of range", {{"A", -1, -1}, {"X", 9, -1}}, {}, "[ A ]"},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        PdfEngine engine;
        engine.begin_document({}, {});
        addPages(engine, 1);
        // Maps a reference as mutool prints it to the layer's name, so that the order can be
        // compared as readable text.
        QHash<QString, QString> names;
        for (const Layer &layer : row.layers) {
            const int objNum = Access::output(engine).newObjNum();
            Access::layers(engine).append(LayerEntry{QString::fromUtf8(layer.name), objNum, layer.parent, layer.label});
            names.insert(QStringLiteral("%1 0 R").arg(objNum), QString::fromUtf8(layer.name));
        }
        Access::layerLabels(engine) = row.labels;
        const QString path = finish(engine, *dir, "layers.pdf");
        QString order = QString::fromLatin1(mutoolShow(path, "trailer/Root/OCProperties/D/Order")).simplified();
        static const QRegularExpression ref(QStringLiteral("\\d+ 0 R"));
        QRegularExpressionMatch match;
        // Searches from the start again after a replacement because the text changes length. A
        // replaced reference no longer matches, as the names and "?" contain no digits, so the
        // loop comes to an end.
        while ((match = ref.match(order)).hasMatch())
            order.replace(match.capturedStart(), match.capturedLength(), names.value(match.captured(0), "?"));
        EXPECT_EQ(order, QString::fromUtf8(row.order));

        // Every layer is an OCG in list order, also the one the panel leaves out.
        const PdfJson json = readPdfJson(path);
        const QJsonArray ocgs = json.catalog().value("/OCProperties").toObject().value("/OCGs").toArray();
        // A layer whose parent index is out of range, like X, is missing from the order but still
        // counted here.
        ASSERT_EQ(ocgs.size(), qsizetype(row.layers.size()));
        for (qsizetype i = 0; i < ocgs.size(); ++i) {
            const QJsonObject ocg = json.dict(ocgs[i]);
            EXPECT_EQ(ocg.value("/Type").toString(), "/OCG");
            EXPECT_EQ(ocg.value("/Name").toString(), "u:" + QString::fromUtf8(row.layers[size_t(i)].name));
        }
    }
}

TEST(Layers, DeepParentChainStopsAt256Levels)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    addPages(engine, 1);
    // Layer i is the child of layer i - 1 and the first has parent -1, which gives a single chain
    // 300 levels deep.
    for (int i = 0; i < 300; ++i)
        Access::layers(engine).append(
            LayerEntry{QStringLiteral("L%1").arg(i), Access::output(engine).newObjNum(), i - 1, -1});
    const QString path = finish(engine, *dir, "deep.pdf");
    // Read with qpdf: mutool refuses arrays nested this deep.
    const QJsonObject properties = readPdfJson(path).catalog().value("/OCProperties").toObject();
    // The depth limit applies to the panel order only; the list of groups stays complete.
    EXPECT_EQ(properties.value("/OCGs").toArray().size(), 300);
    int refs = 0;
    int deepest = 0;
    // Counts the references in the nested arrays and notes the greatest depth, with the outermost
    // array as depth 1.
    const std::function<void(const QJsonArray &, int)> walk = [&](const QJsonArray &array, int depth) {
        deepest = std::max(deepest, depth);
        for (const QJsonValue &value : array) {
            if (value.isArray())
                walk(value.toArray(), depth + 1);
            else
                refs += refNum(value) > 0;
        }
    };
    walk(properties.value("/D").toObject().value("/Order").toArray(), 1);
    // The top layer and 256 nested levels below it.
    EXPECT_EQ(refs, 257);
    // One array per level: L0 is at depth 1 and L256 at depth 257. The layers from L257 on are
    // left out of the order.
    EXPECT_EQ(deepest, 257);
}

TEST(DocumentParts, TreeAndOpenParts)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, "compatibility=2.0");
    CosDict metadata;
    metadata.insert("DPM", CosObj(CosDict{{"Chapter", CosObj(QByteArray("one"))}}));
    // A reference to the engine's own list, so it shows pages joining a part without being fetched
    // again.
    QList<DocumentPart> &parts = Access::documentParts(engine);
    // The fields are the parent's index, extra dictionary entries, the child parts, the pages and
    // the object number. A has no parent and holds the parts 1 and 2.
    parts.append(DocumentPart{-1, metadata, {1, 2}, {}, Access::output(engine).newObjNum()});
    parts.append(DocumentPart{0, {}, {}, {}, Access::output(engine).newObjNum()});
    // Part C lists page index 7, which the document never reaches.
    parts.append(DocumentPart{0, {}, {}, {7}, Access::output(engine).newObjNum()});
    // Pages begun while part B is the innermost open part join it; a page that cannot be
    // written leaves it again, since its index passes to the next page.
    Access::openDocumentParts(engine) = {0, 1};
    engine.begin_page_ext(0, 0, {});
    // No asset exists, so handle 5 is invalid and ending the page throws after the page had joined
    // part B.
    EXPECT_THROW(engine.end_page_ext("associatedfiles={5}"), PdfException);
    EXPECT_TRUE(parts.at(1).pages.isEmpty());
    addPages(engine, 2);
    // With no part open, the third page joins none, which is why B ends up with the indexes 0 and
    // 1 only.
    Access::openDocumentParts(engine).clear();
    addPages(engine, 1);
    EXPECT_EQ(parts.at(1).pages, (QList<int>{0, 1}));
    // end_document empties the lists.
    const QList<DocumentPart> written = parts;
    const QList<int> pages = Access::pageObjNums(engine);
    const QString path = finish(engine, *dir, "dparts.pdf");

    const PdfJson json = readPdfJson(path);
    const QJsonObject root = json.dict(json.catalog().value("/DPartRoot"));
    EXPECT_EQ(root.value("/Type").toString(), "/DPartRoot");
    EXPECT_EQ(root.value("/NodeNameList").toArray(), QJsonArray());
    // A node made by the engine stands above the parts given here and holds the top-level ones, in
    // this case A alone.
    const QJsonObject node = json.dict(root.value("/DPartRootNode"));
    EXPECT_EQ(node.keys(), (QStringList{"/DParts", "/Type"}));
    const QString refA = QStringLiteral("%1 0 R").arg(written.at(0).objNum);
    const QString refB = QStringLiteral("%1 0 R").arg(written.at(1).objNum);
    const QString refC = QStringLiteral("%1 0 R").arg(written.at(2).objNum);
    EXPECT_EQ(node.value("/DParts").toArray(), QJsonArray{refA});
    const QJsonObject a = json.dict(refA);
    EXPECT_EQ(a.value("/Type").toString(), "/DPart");
    EXPECT_EQ(refNum(a.value("/Parent")), refNum(json.catalog().value("/DPartRoot")));
    EXPECT_EQ(a.value("/DParts").toArray(), (QJsonArray{refB, refC}));
    EXPECT_EQ(a.value("/DPM").toObject().value("/Chapter").toString(), "u:one");
    const QJsonObject b = json.dict(refB);
    EXPECT_EQ(refNum(b.value("/Parent")), written.at(0).objNum);
    // The page indexes are turned into references to the page objects, in the order in which the
    // pages were added.
    EXPECT_EQ(b.value("/DParts").toArray(),
              (QJsonArray{QStringLiteral("%1 0 R").arg(pages.at(0)), QStringLiteral("%1 0 R").arg(pages.at(1))}));
    EXPECT_FALSE(b.contains("/Start"));
    // The page with index 7 does not exist and is dropped, leaving an empty array and no broken
    // reference.
    EXPECT_EQ(json.dict(refC).value("/DParts").toArray(), QJsonArray());
}

TEST(EmbeddedFiles, NameTreeFoldersAndAssociatedFiles)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    // The two names that differ only in case show that keys are compared as written. The unlisted
    // file is used by a folder and a page but must stay out of the name tree.
    const struct {
        const char *name;
        QByteArray data;
        bool listed;
    } files[] = {
        {"b.pdf", "%PDF-1.4 lower case b\n", true},
        {"B.pdf", "%PDF-1.4 upper case B\n", true},
        {"a.txt", "plain text a\n", true},
        {"hidden.txt", "only in a folder\n", false},
    };
    // The handle of a file is its position in this table, so the handles below run from 0 to 3.
    for (const auto &file : files)
        Access::addAsset(engine, QString::fromUtf8(file.name), file.data, file.listed);
    // Both calls give associated files. The page ends up with those given at its end, 0 and 3, and
    // without 2.
    engine.begin_page_ext(0, 0, "associatedfiles={2}");
    engine.end_page_ext("associatedfiles={0 3}");
    const QList<PdfAsset> assets = Access::assets(engine);
    // Parents and children are indexes into the folder list, and both directions are filled by
    // hand here; the handles refer to the assets.
    const auto folder = [&](int parent, const char *text, QList<int> children, QList<int> handles) {
        Access::folders(engine).append(
            PortfolioFolder{parent, QString::fromUtf8(text), Access::output(engine).newObjNum(), children, handles});
    };
    folder(-1, "Root", {1, 2}, {});
    // The handles are given as 3, 2 to show that the folder keeps this order and does not sort by
    // name.
    folder(0, "Sub one", {}, {3, 2});
    folder(0, "Sub two", {}, {});
    Access::namedDestinations(engine).append(NamedDestination{"start", fitDest(Access::pageRef(engine, 1)), 0});
    // The folder numbers are copied for the same reason as the assets above: both lists are gone
    // after finish.
    const QList<PortfolioFolder> folders = Access::folders(engine);
    const QString path = finish(engine, *dir, "files.pdf", "associatedfiles={1}");

    // The tree's order: upper case sorts before lower case.
    const QByteArray names = mutoolShow(path, "trailer/Root/Names/EmbeddedFiles/Names");
    // Takes the text between parentheses, which are the keys; the values are references and have
    // none.
    static const QRegularExpression key(QStringLiteral("\\(([^)]*)\\)"));
    QStringList order;
    for (auto it = key.globalMatch(QString::fromLatin1(names)); it.hasNext();)
        order.append(it.next().captured(1));
    EXPECT_EQ(order, (QStringList{"B.pdf", "a.txt", "b.pdf"})) << names.constData();

    const ToolResult list = runTool("pdfdetach", {"-list", path});
    ASSERT_EQ(list.exitCode, 0) << list.err.constData();
    // Three of the four assets, as hidden.txt is not listed.
    EXPECT_TRUE(list.out.startsWith("3 embedded files")) << list.out.constData();
    const QString saved = dir->filePath("saved");
    QDir().mkpath(saved);
    const ToolResult save = runTool("pdfdetach", {"-saveall", "-o", saved, path});
    ASSERT_EQ(save.exitCode, 0) << save.err.constData();
    EXPECT_EQ(QDir(saved).entryList(QDir::Files, QDir::Name), (QStringList{"B.pdf", "a.txt", "b.pdf"}));
    for (const auto &file : files) {
        QFile back(saved + "/" + QString::fromUtf8(file.name));
        // Reads a saved file back and compares its bytes, for the listed files only, as the other
        // is not saved.
        if (file.listed) {
            ASSERT_TRUE(back.open(QIODevice::ReadOnly)) << file.name;
            EXPECT_EQ(back.readAll(), file.data) << file.name;
        }
    }

    const PdfJson json = readPdfJson(path);
    const auto specRef = [&](int handle) { return QStringLiteral("%1 0 R").arg(assets.at(handle).fileSpecObjNum); };
    const QJsonObject catalogNames = json.catalog().value("/Names").toObject();
    EXPECT_EQ(catalogNames.keys(), (QStringList{"/Dests", "/EmbeddedFiles"}));
    EXPECT_FALSE(json.dict(catalogNames.value("/EmbeddedFiles")).value("/Names").toArray().contains(specRef(3)));
    // The document's own associated file comes from the options passed to end_document.
    EXPECT_EQ(json.catalog().value("/AF").toArray(), QJsonArray{specRef(1)});
    EXPECT_EQ(json.pages().at(0).value("/AF").toArray(), (QJsonArray{specRef(0), specRef(3)}));

    const QJsonObject collection = json.catalog().value("/Collection").toObject();
    EXPECT_EQ(collection.value("/View").toString(), "/D");

    const auto folderRef = [&](int index) { return QStringLiteral("%1 0 R").arg(folders.at(index).objNum); };
    EXPECT_EQ(collection.value("/Folders").toString(), folderRef(0));
    const QJsonObject root = json.dict(folderRef(0));
    EXPECT_EQ(root.value("/Type").toString(), "/Folder");
    // The ID is the index in the folder list plus one.
    EXPECT_EQ(root.value("/ID").toInt(), 1);
    EXPECT_EQ(root.value("/Name").toString(), "u:Root");
    // Child names the first subfolder only; the second is reached from there through Next.
    EXPECT_EQ(root.value("/Child").toString(), folderRef(1));
    EXPECT_FALSE(root.contains("/Next"));
    EXPECT_FALSE(root.contains("/Parent"));
    EXPECT_FALSE(root.contains("/CI"));
    const QJsonObject one = json.dict(folderRef(1));
    EXPECT_EQ(one.value("/ID").toInt(), 2);
    EXPECT_EQ(one.value("/Next").toString(), folderRef(2));
    EXPECT_EQ(one.value("/Parent").toString(), folderRef(0));
    const QJsonObject items = json.dict(one.value("/CI"));
    EXPECT_EQ(items.keys(), QStringList{"/Names"});
    // The folder's files are pairs of name and file specification in the order of the handles, and
    // the unlisted file is among them.
    EXPECT_EQ(items.value("/Names").toArray(), (QJsonArray{"u:hidden.txt", specRef(3), "u:a.txt", specRef(2)}));
    const QJsonObject two = json.dict(folderRef(2));
    // The last of its siblings and without subfolders, so both links are absent.
    EXPECT_FALSE(two.contains("/Next"));
    EXPECT_FALSE(two.contains("/Child"));
}

TEST(EmbeddedFiles, CollectionCases)
{
    struct Row {
        const char *label;
        // Runs after one page has been added and before the document ends, so it can reserve
        // object numbers.
        std::function<void(PdfEngine &)> fill;
        std::function<void(const PdfJson &, const QList<PortfolioFolder> &)> check;
    } rows[] = {
        {"folders without assets: an empty tree",
         [](PdfEngine &engine) {
             Access::folders(engine).append(PortfolioFolder{-1, "Only", Access::output(engine).newObjNum(), {}, {}});
         },
         [](const PdfJson &json, const QList<PortfolioFolder> &) {
             const QJsonObject tree = json.dict(json.catalog().value("/Names").toObject().value("/EmbeddedFiles"));
             // Folders alone are enough to have the name tree written, here with an empty array.
             EXPECT_EQ(tree.value("/Names").toArray(), QJsonArray());
             EXPECT_TRUE(json.catalog().value("/Collection").toObject().contains("/Folders"));
         }},
        {"two top-level folders: the first is the root, no Next",
         [](PdfEngine &engine) {
             Access::folders(engine).append(PortfolioFolder{-1, "First", Access::output(engine).newObjNum(), {}, {}});
             Access::folders(engine).append(PortfolioFolder{-1, "Second", Access::output(engine).newObjNum(), {}, {}});
         },
         [](const PdfJson &json, const QList<PortfolioFolder> &folders) {
             // Folders can name a single root, so the second top-level folder is not linked as a
             // sibling of the first.
             EXPECT_EQ(refNum(json.catalog().value("/Collection").toObject().value("/Folders")), folders.at(0).objNum);
             for (const PortfolioFolder &folder : folders)
                 EXPECT_FALSE(json.dict(QStringLiteral("%1 0 R").arg(folder.objNum)).contains("/Next"));
         }},
        {"portfolio view without folders",
         [](PdfEngine &engine) {
             Access::addAsset(engine, "listed.txt", "x", true);
             Access::portfolioView(engine) = true;
         },
         [](const PdfJson &json, const QList<PortfolioFolder> &) {
             // One listed asset and the view flag give a Collection without a Folders entry.
             EXPECT_EQ(json.catalog().value("/Collection").toObject().keys(), (QStringList{"/Type", "/View"}));
         }},
        {"assets, none listed: no tree, no Collection",
         [](PdfEngine &engine) { Access::addAsset(engine, "unlisted.txt", "x", false); },
         [](const PdfJson &json, const QList<PortfolioFolder> &) {
             EXPECT_FALSE(json.catalog().contains("/Names"));
             EXPECT_FALSE(json.catalog().contains("/Collection"));
         }},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        PdfEngine engine;
        engine.begin_document({}, {});
        addPages(engine, 1);
        row.fill(engine);
        // The check needs the object numbers of the folders, so the list is copied before finish
        // empties it.
        const QList<PortfolioFolder> folders = Access::folders(engine);
        const QString path = finish(engine, *dir, "collection.pdf");
        row.check(readPdfJson(path), folders);
    }
}

TEST(AcroForm, FormDictionary)
{
    struct Row {
        const char *label;
        const char *options;
        bool loadedFont;
        bool needAppearances; // expected in the file
    } rows[] = {
        {"plain, built-in Helvetica", "", false, true},
        {"PDF/A: no NeedAppearances", "pdfa=PDF/A-2b", false, false},
        {"a loaded font as Helv", "", true, true},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        PdfEngine engine;
        engine.begin_document({}, row.options);
        // The PDF/A row loads an sRGB output intent before its first page.
        if (QByteArray(row.options).startsWith("pdfa"))
            engine.load_iccprofile("sRGB", "usage=outputintent");
        engine.begin_page_ext(0, 0, {});
        int font = -1;
        if (row.loadedFont) {
            font = engine.load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "glyphid", "");
            PlacedGlyph glyph;
            // The font is loaded with the encoding "glyphid", so this code is a glyph number and
            // not a character.
            glyph.code = 36;
            glyph.glyphMatrix[3] = 12;
            glyph.x = 100;
            glyph.y = 700;
            engine.show_placed_glyphs(font, {glyph});
            // Makes the loaded font the one that the form's Helv entry refers to; otherwise the
            // built-in Helvetica is used.
            Access::formFontHandle(engine) = font;
        }
        engine.end_page_ext({});

        // A group node with one text field below it, and a node without kids.
        const int group = Access::output(engine).newObjNum();
        const int lone = Access::output(engine).newObjNum();
        CosDict field;
        field.insert("FT", name("Tx"));
        field.insert("T", CosObj(QByteArray("name")));
        field.insert("Parent", CosObj::makeRef(group));
        field.insert("Type", name("Annot"));
        field.insert("Subtype", name("Widget"));
        field.insert("Rect", rectObj(100, 100, 300, 120));
        field.insert("P", Access::pageRef(engine, 1));
        // The field is written at once, and its number then goes into the kids of the group.
        const int fieldNum = Access::output(engine).writeObj(CosObj(field), 0);
        Access::formFieldParents(engine).append(
            FormFieldParent{"group", {{"T", CosObj(QByteArray("group"))}}, {CosObj::makeRef(fieldNum)}, group});
        Access::formFieldParents(engine).append(
            FormFieldParent{"lone", {{"T", CosObj(QByteArray("lone"))}, {"FT", name("Tx")}}, {}, lone});
        Access::formFields(engine) = {CosObj::makeRef(group), CosObj::makeRef(lone)};
        // Set in all rows, so the PDF/A row shows that the entry is held back there although it
        // was asked for.
        Access::needAppearances(engine) = true;
        const int helvetica = Access::builtinHelveticaFont(engine);
        // A second call must return the same object and not write another font.
        EXPECT_EQ(Access::builtinHelveticaFont(engine), helvetica);
        const QString path = finish(engine, *dir, "form.pdf");

        const ToolResult info = runTool("pdfinfo", {path});
        EXPECT_TRUE(QString::fromLatin1(info.out).contains(QRegularExpression("\\nForm: +AcroForm\\n")))
            << info.out.constData();
        const PdfJson json = readPdfJson(path);
        const QJsonObject form = json.dict(json.catalog().value("/AcroForm"));
        EXPECT_EQ(form.value("/Fields").toArray(),
                  (QJsonArray{QStringLiteral("%1 0 R").arg(group), QStringLiteral("%1 0 R").arg(lone)}));
        EXPECT_EQ(form.contains("/NeedAppearances"), row.needAppearances);
        EXPECT_EQ(form.value("/DA").toString(), "u:/Helv 0 Tf 0 g");
        const QJsonObject fonts = form.value("/DR").toObject().value("/Font").toObject();
        const QJsonObject helv = json.dict(fonts.value("/Helv"));
        if (row.loadedFont) {
            // The font object in the form has to be the loaded one, a Type0 font, and not the
            // Helvetica written above.
            EXPECT_NE(refNum(fonts.value("/Helv")), helvetica);
            EXPECT_EQ(helv.value("/Subtype").toString(), "/Type0");
        } else {
            EXPECT_EQ(refNum(fonts.value("/Helv")), helvetica);
            EXPECT_EQ(helv.value("/BaseFont").toString(), "/Helvetica");
            EXPECT_EQ(helv.value("/Encoding").toString(), "/WinAnsiEncoding");
        }
        const QJsonObject zadb = json.dict(fonts.value("/ZaDb"));
        EXPECT_EQ(zadb.value("/BaseFont").toString(), "/ZapfDingbats");
        // ZapfDingbats uses its built-in encoding, so no Encoding entry is expected, unlike for
        // Helvetica.
        EXPECT_FALSE(zadb.contains("/Encoding"));
        EXPECT_EQ(json.dict(QStringLiteral("%1 0 R").arg(group)).value("/Kids").toArray(),
                  QJsonArray{QStringLiteral("%1 0 R").arg(fieldNum)});
        // A parent without kids gets no Kids entry at all, not an empty array.
        EXPECT_FALSE(json.dict(QStringLiteral("%1 0 R").arg(lone)).contains("/Kids"));
        // Counts the Helvetica fonts in the whole file. The row with a loaded font has one as
        // well, because the test itself asked for it above.
        int helveticaObjects = 0;
        for (auto it = json.objects.begin(); it != json.objects.end(); ++it) {
            if (it.value().toObject().value("value").toObject().value("/BaseFont").toString() == "/Helvetica")
                ++helveticaObjects;
        }
        EXPECT_EQ(helveticaObjects, 1);
    }
}

TEST(EmbeddedFiles, AssociatedFilesOfItems)
{
    PdfEngine engine;
    engine.begin_document({}, "tagged=true");
    const int handle = Access::addAsset(engine, "data.csv", "a,b\n", true);
    engine.begin_page_ext(0, 0, {});
    const int item = engine.begin_item("Figure", QStringLiteral("associatedfiles={%1}").arg(handle), false);
    // Item handles start at 1 while the list starts at 0. The entry is checked before the document
    // ends, while the item and the asset can still be read from the engine.
    const CosObj af = engine.structureItems().at(item - 1).entries.value("AF");
    EXPECT_EQ(serializeObj(af), "[" + QByteArray::number(Access::assets(engine).at(handle).fileSpecObjNum) + " 0 R]");
    engine.closeItem(item);
    engine.end_page_ext({});
    auto dir = makeTempDir();
    // No further comparison follows; finish itself checks the file with qpdf.
    finish(engine, *dir, "item-af.pdf");
}
