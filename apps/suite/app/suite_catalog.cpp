/*
 * Supplies the product catalogue, either expanded from a constant table or parsed from a JSON
 * document; both ways fill the same `SuiteCatalog`. `parseCatalog` reads leniently field by field,
 * drops unusable products, sorts the rest, and gives an empty catalogue with a reason when nothing
 * usable remains. `builtInCatalog` needs no input and cannot fail, and its table also fills gaps
 * in older documents. Texts are kept per language under lower-case codes, and `localizedText`
 * picks one when it is needed.
 */
#include "apps/suite/app/suite_catalog.h"

#include "apps/suite/app/service_hosts.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// One product as plain constants, so that the table needs no set-up at run time. A value that does
// not apply is an empty string, not null, because the fields are converted without a test.
struct BuiltInRow {
    int order;
    const char *id;
    const char *ident;
    const char *name;
    const char *exe;
    const char *macBundleId;
    const char *group;
    // The same numbers as `readState` gives: 0 hidden, 1 soon, 2 for the rest.
    int state;
    const char *installer;
    // Path segment below the site address; `builtInCatalog` builds the info and news links from
    // it.
    const char *linkKey;
    // English source text, marked under the context in which `localizedText` translates. It is the
    // lookup key, so changing a word loses its translations until they are updated too.
    const char *description;
    // This and the next two fields are lists separated by spaces, in lower case and without dots,
    // the form that `readTypeList` also produces.
    const char *opens;
    const char *defaults;
    const char *ask;
};

// Position counts here: `builtInCatalog` does not sort, so rows must stand in ascending order, and
// it reaches rows 0, 9 and 10 by index. A row inserted before one of those needs the indexes
// changed as well. `parseCatalog` looks rows up by id.
constexpr BuiltInRow kBuiltIn[] = {
    {10, "teskdesigner", "TPPr", "TeskDesigner", "Tesk Designer", "com.tesk.designer", "dok", 2, "des", "designer",
     QT_TRANSLATE_NOOP("SuiteCatalog",
                       "The layout program at the heart of the family: everything becomes a page here. Opens InDesign, "
                       "Affinity, QuarkXPress, Scribus, Publisher, PDF and Word files, with AI assistant."),
     "tkma tkmb tkmc tkme indd idml qxp sla pub pages afpub afdesign af docx rtf txt html xml pdf svg",
     "tkma tkmb tkmc tkme indd idml qxp sla pub pages afpub afdesign af docx rtf txt html xml svg", ""},
    {20, "teskpdf", "TPDF", "TeskPDF", "TeskPDF", "com.tesk.teskpdf", "dok", 2, "pdf", "teskpdf",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Make finished PDFs accessible without changing how they look. Also read, "
                                       "comment, sign, compare, redact and recognise text in scans."),
     "pdf eps", "pdf eps", "pdf"},
    {30, "teskphoto", "TPHO", "TeskPhoto", "TeskPhoto", "com.tesk.teskphoto", "bild", 2, "photo", "teskphoto",
     QT_TRANSLATE_NOOP("SuiteCatalog",
                       "Correct, cut out and retouch photos: non-destructively, at full resolution and with AI."),
     "teskphoto tif tiff jpg jpeg png psd webp gif bmp afphoto kra ora dng cr2 cr3 nef arw raf orf rw2 afpub afdesign "
     "af pdf",
     "teskphoto tif tiff jpg jpeg png psd webp gif bmp afphoto kra ora dng cr2 cr3 nef arw raf orf rw2", ""},
    {40, "teskmovie", "TVPr", "TeskMovie", "TeskMovie", "com.tesk.teskmovie", "bild", 2, "video", "teskmovie",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Simple video editing with titles, music and voice. Titles with the "
                                       "typography of TeskDesigner, output as MP4."),
     "teskmovie mp4 mov", "teskmovie mp4 mov", ""},
    {50, "teskcalc", "TCPr", "TeskCalc", "TeskCalc", "com.tesk.teskcalc", "dok", 2, "calc", "teskcalc",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Spreadsheets. Ranges appear as linked tables in the layout and stay up to "
                                       "date. Opens workbooks from Excel, Numbers and LibreOffice."),
     "xlsx xlsm csv ods numbers", "xlsx xlsm csv ods numbers", ""},
    {60, "teskimpose", "TIMP", "TeskImpose", "TeskImpose", "com.tesk.impose", "dok", 2, "imp", "teskimpose",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Impose pages for print: sheets, multiple-ups and marks."), "tkmg", "tkmg", ""},
    {70, "teskposterize", "TPSZ", "TeskPosterize", "TeskPosterize", "com.tesk.posterize", "dok", 2, "pos",
     "teskposterize",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Split large formats into single sheets and print them as a poster."), "tkmh",
     "tkmh", ""},
    {80, "tesklisting", "TLST", "TeskListing", "TeskListing", "com.tesk.listing", "dok", 2, "tkmf", "tesk-listing",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Set catalogues, price lists and directories automatically from databases."),
     "tkmf", "tkmf", ""},
    {90, "teskvector", "", "TeskVector", "TeskVector", "com.tesk.teskvector", "bild", 1, "", "teskvector",
     QT_TRANSLATE_NOOP("SuiteCatalog",
                       "Illustration, diagrams and SVG: vector graphics beyond what a layout program offers."),
     "svg", "", ""},
    {100, "teskteam", "", "TeskTeam", "", "", "online", 2, "", "teskteam",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Meetings for up to 10 people and help right in the TeskDesigner window. "
                                       "End-to-end encrypted, servers in Germany."),
     "", "", ""},
    {110, "teskcloud", "", "TeskCloud", "", "", "online", 2, "", "teskcloud",
     QT_TRANSLATE_NOOP("SuiteCatalog", "Edit your documents in the browser, with the same programs as on the "
                                       "desktop. Plus groups, messages and appointments."),
     "", "", ""},
};

// Skipping empty parts turns an empty string into an empty list, not into a list with one empty
// type.
QStringList typeList(const char *spaced)
{
    return QString::fromLatin1(spaced).split(u' ', Qt::SkipEmptyParts);
}

// Stores a text that has no language of its own under "en", the entry `localizedText` takes last
// when there is no fallback.
LocalizedText english(const QString &text)
{
    return LocalizedText{{QStringLiteral("en"), text}};
}

// Each value may be a plain string or an object by language. An entry that yields no text at all,
// such as a number, is left out, so a key in the result has at least one language.
QMap<QString, LocalizedText> readLinks(const QJsonValue &value)
{
    QMap<QString, LocalizedText> links;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        LocalizedText text = readLocalizedText(it.value());
        if (!text.isEmpty())
            links.insert(it.key(), text);
    }
    return links;
}

// Only the exact words "hidden" and "soon" are special. A missing or unknown state counts as 2, so
// a product with a state word this code does not know is still listed.
int readState(const QJsonValue &value)
{
    const QString text = value.toString();
    if (text == QStringLiteral("hidden"))
        return 0;
    if (text == QStringLiteral("soon"))
        return 1;
    return 2;
}

// Never fails: a missing field or one of the wrong type becomes empty or 0, and `parseCatalog`
// decides whether the product is usable. The fields `id`, `name` and `installer` are trimmed
// because they are tested for emptiness or compared later.
SuiteProduct readProduct(const QJsonObject &object)
{
    SuiteProduct product;
    product.id = object.value(QStringLiteral("id")).toString().trimmed();
    product.ident = object.value(QStringLiteral("ident")).toString();
    product.exe = object.value(QStringLiteral("exe")).toString();
    product.macBundleId = object.value(QStringLiteral("macBundleId")).toString();
    product.installer = object.value(QStringLiteral("installer")).toString().trimmed();
    product.state = readState(object.value(QStringLiteral("state")));
    product.group = object.value(QStringLiteral("group")).toString();
    product.order = object.value(QStringLiteral("order")).toInt();
    product.name = object.value(QStringLiteral("name")).toString().trimmed();
    product.text = readLocalizedText(object.value(QStringLiteral("text")));
    product.license = readLocalizedText(object.value(QStringLiteral("license")));
    product.links = readLinks(object.value(QStringLiteral("links")));
    product.web = object.value(QStringLiteral("web")).toString();
    product.icon = object.value(QStringLiteral("icon")).toString();
    product.opens = readTypeList(object.value(QStringLiteral("opens")));
    product.defaults = readTypeList(object.value(QStringLiteral("default")));
    product.ask = readTypeList(object.value(QStringLiteral("ask")));
    return product;
}

// Lets a failing check in `parseCatalog` leave in one line. Callers that do not want the reason
// may pass null for `error`.
SuiteCatalog failed(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return SuiteCatalog();
}

} // namespace

// Gives null for an unknown id, and the first match if an id occurs twice. The pointer leads into
// `products`, so it must not be kept beyond a change or the end of the catalogue.
const SuiteProduct *SuiteCatalog::product(const QString &id) const
{
    for (const SuiteProduct &item : products) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

const SuiteProduct *SuiteCatalog::productByInstaller(const QString &installerId) const
{
    // Several products have no installer. Without this test an empty id would match the first of
    // them.
    if (installerId.isEmpty())
        return nullptr;
    for (const SuiteProduct &item : products) {
        if (item.installer == installerId)
            return &item;
    }
    return nullptr;
}

// A plain string counts as English, an object as one text per language, and anything else gives an
// empty map. The lifetime of no input matters, since the texts are stored in the result.
LocalizedText readLocalizedText(const QJsonValue &value)
{
    if (value.isString())
        return english(value.toString());
    LocalizedText map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString text = it.value().toString();
        // Empty and non-string texts are skipped, so that a lookup goes on to the next choice and
        // does not stop at a blank. Keys are lowered to suit `localizedText`: "pt_BR" is stored as
        // "pt_br".
        if (it.value().isString() && !text.isEmpty())
            map.insert(it.key().toLower(), text);
    }
    return map;
}

// Brings file types into one form and keeps the first of equal ones: ".PDF", "pdf", " Tif "
// becomes "pdf", "tif". The order of the document is kept. One leading dot is removed, and
// whatever is empty after that is dropped.
QStringList readTypeList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        QString type = element.toString().trimmed().toLower();
        if (type.startsWith(u'.'))
            type.remove(0, 1);
        if (!type.isEmpty() && !list.contains(type))
            list.append(type);
    }
    return list;
}

// Returns either a catalogue with at least one product or an empty one with the reason in `error`.
// On success `error` is left untouched, so the caller should judge by the result and not by an old
// text in it.
SuiteCatalog parseCatalog(const QByteArray &document, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed(error, parseError.errorString());
    if (!json.isObject())
        return failed(error, QStringLiteral("not an object"));
    const QJsonObject root = json.object();
    SuiteCatalog catalog;
    catalog.version = root.value(QStringLiteral("version")).toInt();
    // A missing or non-numeric version reads as 0 and is refused here, which also turns away JSON
    // objects that are not catalogues.
    if (catalog.version <= 0)
        return failed(error, QStringLiteral("no version"));
    for (const QJsonValue &element : root.value(QStringLiteral("products")).toArray()) {
        SuiteProduct product = readProduct(element.toObject());
        // One unusable or hidden product is skipped without rejecting the document. Only if none
        // is left does the parse fail below.
        if (product.id.isEmpty() || product.name.isEmpty() || product.state == 0)
            continue;
        catalog.products.append(std::move(product));
    }
    if (catalog.products.isEmpty())
        return failed(error, QStringLiteral("no products"));
    // Products with equal `order` stay in document order. A product without `order` has 0 and so
    // comes before those with positive numbers.
    std::stable_sort(catalog.products.begin(), catalog.products.end(),
                     [](const SuiteProduct &a, const SuiteProduct &b) { return a.order < b.order; });
    // In documents of version 1 an absent installer id is filled in from the built-in row with the
    // same id; the row with order 20, for example, supplies "pdf". An id without a row stays
    // without an installer. From version 2 on, an empty value is kept as it is.
    if (catalog.version < 2) {
        for (SuiteProduct &product : catalog.products) {
            if (!product.installer.isEmpty())
                continue;
            for (const BuiltInRow &row : kBuiltIn) {
                if (product.id == QLatin1String(row.id)) {
                    product.installer = QString::fromLatin1(row.installer);
                    break;
                }
            }
        }
    }
    catalog.help = readLinks(root.value(QStringLiteral("help")));
    const QJsonValue tips = root.value(QStringLiteral("tips"));
    // The tips are not interpreted here but passed on as compact JSON text. If they are missing or
    // not an object, the field keeps its initial value.
    if (tips.isObject())
        catalog.tips = QJsonDocument(tips.toObject()).toJson(QJsonDocument::Compact);
    catalog.builtIn = false;
    return catalog;
}

// Expands the table into a full catalogue without reading a file or the network. First come the
// fields that each row has, then the additions for single products, and last the help links.
SuiteCatalog builtInCatalog()
{
    const QString site = QString::fromLatin1(SuiteHosts::kSite);
    SuiteCatalog catalog;
    catalog.version = 1;
    // Tells this catalogue apart from a parsed one, where `parseCatalog` sets the flag to false.
    catalog.builtIn = true;
    for (const BuiltInRow &row : kBuiltIn) {
        SuiteProduct product;
        product.order = row.order;
        product.id = QString::fromLatin1(row.id);
        product.ident = QString::fromLatin1(row.ident);
        product.name = QString::fromLatin1(row.name);
        product.exe = QString::fromLatin1(row.exe);
        product.macBundleId = QString::fromLatin1(row.macBundleId);
        product.group = QString::fromLatin1(row.group);
        product.state = row.state;
        product.installer = QString::fromLatin1(row.installer);
        product.description = QString::fromLatin1(row.description);
        product.opens = typeList(row.opens);
        product.defaults = typeList(row.defaults);
        product.ask = typeList(row.ask);
        // Ends in a slash, so a page name can be appended directly. The link key "designer" gives
        // site + "/designer/", and its news page adds "whats-new/".
        const QString linkBase = site + u'/' + QString::fromLatin1(row.linkKey) + u'/';
        product.links.insert(QStringLiteral("info"), english(linkBase));
        // Products of the group "online" get the info link only.
        if (product.group != QStringLiteral("online"))
            product.links.insert(QStringLiteral("news"), english(linkBase + QStringLiteral("whats-new/")));
        catalog.products.append(std::move(product));
    }
    // Indexes are those of the rows in the table. The references are taken only after the loop,
    // because appending to the list could move its elements.
    SuiteProduct &designer = catalog.products[0];
    const QString manual = site + QStringLiteral("/download/?wpdmdl=");
    // Manuals exist here in four languages. For another one, such as "it", `localizedText` without
    // a fallback gives the English address.
    designer.links.insert(QStringLiteral("manual"),
                          LocalizedText{{QStringLiteral("en"), manual + QStringLiteral("107604")},
                                        {QStringLiteral("de"), manual + QStringLiteral("107605")},
                                        {QStringLiteral("fr"), manual + QStringLiteral("107606")},
                                        {QStringLiteral("es"), manual + QStringLiteral("107607")}});
    SuiteProduct &team = catalog.products[9];
    team.web = QString::fromLatin1(SuiteHosts::kMeeting);
    // Read as UTF-8, because the text holds a middle dot outside ASCII. The row texts above
    // contain ASCII only, so Latin-1 is enough for them.
    team.licenseText = QString::fromUtf8(QT_TRANSLATE_NOOP("SuiteCatalog", "Online · free for up to 10 people"));
    SuiteProduct &cloud = catalog.products[10];
    cloud.web = QString::fromLatin1(SuiteHosts::kCloud);
    cloud.licenseText = QString::fromUtf8(QT_TRANSLATE_NOOP("SuiteCatalog", "Online · with TESK account"));

    catalog.help.insert(QStringLiteral("whatsNew"), english(site + QStringLiteral("/designer/whats-new/")));
    catalog.help.insert(QStringLiteral("manuals"), english(site));
    catalog.help.insert(QStringLiteral("clips"), english(site));
    catalog.help.insert(QStringLiteral("website"), english(site));
    // Has an address for each of five languages, while the help links above have just the English
    // entry and so serve all languages through it.
    catalog.help.insert(QStringLiteral("message"),
                        LocalizedText{{QStringLiteral("en"), site + QStringLiteral("/service/message-to-tesk/")},
                                      {QStringLiteral("de"), site + QStringLiteral("/de/service/nachricht-an-tesk/")},
                                      {QStringLiteral("fr"), site + QStringLiteral("/fr/service/message-a-tesk/")},
                                      {QStringLiteral("es"), site + QStringLiteral("/es/servicio/mensaje-a-tesk/")},
                                      {QStringLiteral("it"), site + QStringLiteral("/it/servizio/messaggio-a-tesk/")}});
    return catalog;
}

// Chooses in this order: the exact code, the part before the underscore, then the fallback. With
// "pt_BR" it tries "pt_br" and then "pt".
QString localizedText(const LocalizedText &map, const QString &language, const QString &fallback)
{
    const QString code = language.toLower();
    auto it = map.constFind(code);
    if (it != map.constEnd())
        return *it;
    const qsizetype underscore = code.indexOf(u'_');
    if (underscore > 0) {
        it = map.constFind(code.left(underscore));
        if (it != map.constEnd())
            return *it;
    }
    // The map's English text is used only when no fallback is given. With a fallback, a map
    // holding just "en" and the language "de" yields the translated fallback, not the English
    // entry. If no translation is installed, `translate` returns the fallback itself.
    if (fallback.isEmpty())
        return map.value(QStringLiteral("en"));
    return QCoreApplication::translate("SuiteCatalog", fallback.toUtf8().constData());
}

// Exact lookup without lowering the key or trying another language; an absent key gives an empty
// string.
QString localizedEntry(const LocalizedText &map, const QString &key)
{
    return map.value(key);
}

QString suiteVersionText()
{
    return QStringLiteral("%1.%2.%3.%4").arg(12).arg(0).arg(0).arg(kSuiteBuild);
}
