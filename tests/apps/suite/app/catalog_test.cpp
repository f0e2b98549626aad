// The product catalogue: the built-in content, the document reader and its failures, the
// lookups and the text selection by language.
#include "apps/suite/app/suite_catalog.h"

#include "apps/suite/app/service_hosts.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Checks the product catalogue from its source to the text a user sees: the catalogue built into
// the program, one parsed from a JSON document, and the choice of a text by language. Parsing
// either yields a catalogue of sorted, cleaned products or an empty one with an error text.
// Lookups return pointers, null when nothing matches, so they are checked before use wherever the
// content is not already certain. The readers for single values are tested apart; the helper wraps
// their text in an array because QJsonDocument accepts a bare value in no Qt version alike.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

QStringList ids(const SuiteCatalog &catalog)
{
    QStringList list;
    // Keeps the catalogue's order, so one comparison shows both which products were accepted and
    // how they were sorted.
    for (const SuiteProduct &product : catalog.products)
        list << product.id;
    return list;
}

} // namespace

TEST(Catalog, BuiltInProducts)
{
    const SuiteCatalog catalog = builtInCatalog();
    EXPECT_EQ(catalog.version, 1);
    EXPECT_TRUE(catalog.builtIn);
    EXPECT_TRUE(catalog.tips.isEmpty());
    const QStringList expectedIds{"teskdesigner",  "teskpdf",     "teskphoto",  "teskmovie", "teskcalc", "teskimpose",
                                  "teskposterize", "tesklisting", "teskvector", "teskteam",  "teskcloud"};
    // Matched to the ids by position. The ids are asserted before the loop, as a longer catalogue
    // would otherwise index past the end of this list.
    const QStringList installers{"des", "pdf", "photo", "video", "calc", "imp", "pos", "tkmf", "", "", ""};
    ASSERT_EQ(ids(catalog), expectedIds);
    for (int i = 0; i < catalog.products.size(); ++i) {
        const SuiteProduct &product = catalog.products[i];
        SCOPED_TRACE(product.id.toStdString());
        EXPECT_EQ(product.installer, installers[i]);
        // The orders run 10, 20 and so on up to 110, in the sequence of the list.
        EXPECT_EQ(product.order, (i + 1) * 10);
        // State 1 is what a document writes as "soon"; 2 is the ordinary state.
        EXPECT_EQ(product.state, product.id == QStringLiteral("teskvector") ? 1 : 2);
        EXPECT_FALSE(product.description.isEmpty());
        EXPECT_TRUE(product.links.contains(QStringLiteral("info")));
        // Products of the online group have no news link, and the others must have one.
        EXPECT_EQ(product.links.contains(QStringLiteral("news")), product.group != QStringLiteral("online"));
        EXPECT_EQ(product.ask.isEmpty(), product.id != QStringLiteral("teskpdf"));
    }
    const QString site = QString::fromLatin1(SuiteHosts::kSite);
    const SuiteProduct *pdf = catalog.product(QStringLiteral("teskpdf"));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->ask, QStringList{"pdf"});
    EXPECT_EQ(pdf->opens, (QStringList{"pdf", "eps"}));
    EXPECT_EQ(pdf->ident, QStringLiteral("TPDF"));
    const SuiteProduct *designer = catalog.product(QStringLiteral("teskdesigner"));
    ASSERT_TRUE(designer);
    EXPECT_EQ(designer->exe, QStringLiteral("Tesk Designer"));
    EXPECT_TRUE(designer->opens.contains(QStringLiteral("pdf")));
    // A product can open a type without having it among its defaults, as here with pdf.
    EXPECT_FALSE(designer->defaults.contains(QStringLiteral("pdf")));
    // The whole map is compared, so an added or a lost language fails as well.
    EXPECT_EQ(designer->links.value(QStringLiteral("manual")),
              (LocalizedText{{"en", site + "/download/?wpdmdl=107604"},
                             {"de", site + "/download/?wpdmdl=107605"},
                             {"fr", site + "/download/?wpdmdl=107606"},
                             {"es", site + "/download/?wpdmdl=107607"}}));
    EXPECT_EQ(designer->links.value(QStringLiteral("info")), (LocalizedText{{"en", site + "/designer/"}}));
    EXPECT_EQ(catalog.product(QStringLiteral("tesklisting"))->links.value(QStringLiteral("news")),
              (LocalizedText{{"en", site + "/tesk-listing/whats-new/"}}));
    EXPECT_EQ(catalog.product(QStringLiteral("teskteam"))->licenseText,
              QStringLiteral("Online · free for up to 10 people"));
    EXPECT_FALSE(catalog.product(QStringLiteral("teskcloud"))->web.isEmpty());
    EXPECT_EQ(catalog.help.keys(), (QStringList{"clips", "manuals", "message", "website", "whatsNew"}));
    EXPECT_EQ(catalog.help.value(QStringLiteral("message")).size(), 5);
    EXPECT_EQ(suiteVersionText(), QStringLiteral("12.0.0.9426"));
}

TEST(Catalog, DocumentFailures)
{
    struct Case {
        const char *document;
        const char *error; // nullptr: the JSON parser's own text
    };
    // A version of 0 and a version given as a string both count as none. A name of blanks, a
    // hidden product and entries that are not objects are all skipped, so those documents end up
    // with no products. The last two rows fail in the JSON parser itself.
    const Case cases[] = {
        {"[1]", "not an object"},
        {"{}", "no version"},
        {R"({"version": 0, "products": [{"id": "a", "name": "A"}]})", "no version"},
        {R"({"version": "2", "products": [{"id": "a", "name": "A"}]})", "no version"},
        {R"({"version": 1, "products": [{"id": "a", "name": " ", "state": "soon"}]})", "no products"},
        {R"({"version": 1, "products": [{"id": "a", "name": "A", "state": "hidden"}, 7, "x"]})", "no products"},
        {R"({"version": 1, "products": {"id": "a", "name": "A"}})", "no products"},
        {"{\"version\": 1,", nullptr},
        {"", nullptr},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.document);
        QString error;
        const SuiteCatalog catalog = parseCatalog(item.document, &error);
        // The version is 0 even for documents that state version 1: a failure returns an empty
        // catalogue and not the part read so far.
        EXPECT_EQ(catalog.version, 0);
        EXPECT_TRUE(catalog.products.isEmpty());
        EXPECT_TRUE(catalog.help.isEmpty());
        EXPECT_FALSE(catalog.builtIn);
        // The wording of the parser's own messages belongs to Qt, so only their presence is
        // checked.
        if (item.error)
            EXPECT_EQ(error, QString::fromLatin1(item.error));
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Catalog, DocumentProducts)
{
    const SuiteCatalog catalog = parseCatalog(R"({"version": 1, "products": [
        {"id": " b ", "name": "B", "order": 30, "state": "Hidden"},
        {"id": "a", "name": "A", "order": 10, "state": "SOON"},
        {"id": "teskpdf", "name": " PDF ", "order": 30, "state": "soon",
         "opens": [" .PDF", "pdf", "", 5, "Eps"], "ask": ".pdf",
         "text": {"DE": "Hallo", "fr": "", "it": 3}, "license": "Hello",
         "links": {"info": {}, "news": "n", "x": 5}, "ident": " TPDF "},
        {"id": "c", "name": "C", "installer": " calc "}
      ], "help": {"Site": {"EN": "s"}, "empty": {}}, "tips": [1]})");
    // Product c gives no order and comes before 10. Products b and teskpdf share 30 and stay as
    // they stand in the document. The id " b " has been trimmed.
    EXPECT_EQ(ids(catalog), (QStringList{"c", "a", "b", "teskpdf"}));
    // State words are compared with their case: "SOON" and "Hidden" are not recognized and fall
    // back to 2, so b is not hidden.
    EXPECT_EQ(catalog.products[1].state, 2);
    EXPECT_EQ(catalog.products[2].state, 2);
    const SuiteProduct *pdf = catalog.product(QStringLiteral("teskpdf"));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->state, 1);
    EXPECT_EQ(pdf->name, QStringLiteral("PDF"));
    // The ident keeps its blanks, unlike the id, the name and the installer, which are trimmed.
    EXPECT_EQ(pdf->ident, QStringLiteral(" TPDF "));
    // " .PDF" is trimmed, loses its dot and becomes "pdf", so the second entry is a duplicate. The
    // empty string and the number are skipped.
    EXPECT_EQ(pdf->opens, (QStringList{"pdf", "eps"}));
    // A single string is not taken as a list of one.
    EXPECT_TRUE(pdf->ask.isEmpty());
    // Language keys are put in lower case, and entries with an empty or non-string value are
    // dropped.
    EXPECT_EQ(pdf->text, (LocalizedText{{"de", "Hallo"}}));
    // A plain string counts as the English text.
    EXPECT_EQ(pdf->license, (LocalizedText{{"en", "Hello"}}));
    // A link without any usable text is left out, so neither "info" nor "x" appears.
    EXPECT_EQ(pdf->links.keys(), QStringList{"news"});
    EXPECT_EQ(pdf->installer, QStringLiteral("pdf")); // version 1 fills it from the built-in twin
    // Nothing is filled in here, as no built-in product has the id "a".
    EXPECT_EQ(catalog.product(QStringLiteral("a"))->installer, QString());
    EXPECT_EQ(catalog.product(QStringLiteral("c"))->installer, QStringLiteral("calc"));
    // The entry names keep their case; only the language keys inside are lowered.
    EXPECT_EQ(catalog.help.keys(), QStringList{"Site"});
    EXPECT_EQ(catalog.help.value(QStringLiteral("Site")), (LocalizedText{{"en", "s"}}));
    EXPECT_TRUE(catalog.tips.isEmpty());
    EXPECT_FALSE(catalog.builtIn);

    const SuiteCatalog second = parseCatalog(R"({"version": 2, "products": [{"id": "teskpdf", "name": "P"},
        {"id": "x", "name": "X"}], "tips": {"b": 1, "a": [2]}})");
    EXPECT_EQ(second.product(QStringLiteral("teskpdf"))->installer, QString());
    // Tips that form an object are kept as compact JSON with sorted keys, so "a" comes before "b".
    // The array in the first document gave no tips.
    EXPECT_EQ(second.tips, QByteArray(R"({"a":[2],"b":1})"));
    // Both products here have an empty installer, yet an empty search text must match neither.
    EXPECT_EQ(second.productByInstaller(QString()), nullptr);
    EXPECT_EQ(second.productByInstaller(QStringLiteral("pdf")), nullptr);
    EXPECT_EQ(second.product(QStringLiteral("TESKPDF")), nullptr);
    // The temporary catalogue lives until the end of this full expression, so the returned pointer
    // is still valid when its id is read.
    EXPECT_EQ(builtInCatalog().productByInstaller(QStringLiteral("pdf"))->id, QStringLiteral("teskpdf"));
}

TEST(Catalog, ValueReaders)
{
    // A plain empty string is kept as an English entry, whereas an empty value inside an object is
    // dropped.
    EXPECT_EQ(readLocalizedText(json(R"("")")), (LocalizedText{{"en", ""}}));
    EXPECT_TRUE(readLocalizedText(json("5")).isEmpty());
    EXPECT_TRUE(readLocalizedText(json("[\"a\"]")).isEmpty());
    // Only one leading dot is removed: "..x" becomes ".x", and "." becomes empty and is skipped.
    // "TIF" repeats "tif", and null is no string.
    EXPECT_EQ(readTypeList(json(R"([" .Tif ", "..x", "TIF", null, "."])")), (QStringList{"tif", ".x"}));
    EXPECT_TRUE(readTypeList(json(R"("pdf")")).isEmpty());
}

TEST(Catalog, LocalizedTextByLanguage)
{
    struct Case {
        LocalizedText map;
        const char *language;
        const char *fallback;
        const char *expected;
    };
    // The full code is tried first in lower case, so "es_LA" finds "es_la" before "es"; "de_CH"
    // has no entry and falls back to "de". If the language is absent, a given fallback text wins
    // over English, and English is used when the fallback is empty. "_de" has nothing before the
    // underscore and finds no text.
    const Case cases[] = {
        {{{"de", "Hallo"}, {"en", "Hello"}}, "de_CH", "", "Hallo"},
        {{{"de", "Hallo"}, {"en", "Hello"}}, "DE", "", "Hallo"},
        {{{"es_la", "Hola!"}, {"es", "Hola"}}, "es_LA", "", "Hola!"},
        {{{"en", "Hello"}}, "pt", "", "Hello"},
        {{{"en", "Hello"}}, "pt", "Fallback", "Fallback"},
        {{{"de", "Hallo"}}, "_de", "", ""},
        {{}, "de", "", ""},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.language);
        EXPECT_EQ(localizedText(item.map, QString::fromLatin1(item.language), QString::fromLatin1(item.fallback)),
                  QString::fromLatin1(item.expected));
    }
    EXPECT_EQ(localizedEntry({{"de", "Hallo"}}, QStringLiteral("de")), QStringLiteral("Hallo"));
    // The single lookup takes the key as it is; lowering the case is done by localizedText, which
    // finds "Hallo" for "DE" above.
    EXPECT_EQ(localizedEntry({{"de", "Hallo"}}, QStringLiteral("DE")), QString());
}
