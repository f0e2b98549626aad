// Viewer settings of begin_document: PageMode, PageLayout and ViewerPreferences.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/option_list.h"

namespace teskpdf {

namespace {

// Turns the viewer options of a new document into PDF names and values kept in members of the
// engine. Keyword tables pair an option's spelling with its PDF name, and keywordName uses a table
// both as the list of accepted words and as the translation. readViewerSettings clears the earlier
// results, reads the options that are present and hands the nested list to readViewerPreferences.
// That method adds one dictionary entry for each preference given, so an absent option leaves no
// trace in viewerPreferences.
struct KeywordName {
    const char *keyword;
    const char *name;
};

const KeywordName openModes[] = {
    {"none", "UseNone"},          {"bookmarks", "UseOutlines"}, {"thumbnails", "UseThumbs"},
    {"fullscreen", "FullScreen"}, {"layers", "UseOC"},          {"attachments", "UseAttachments"},
};

// The keyword "default" maps to an empty name, which leaves pageLayout as empty as if the option
// had not been given.
const KeywordName pageLayouts[] = {
    {"default", ""},
    {"singlepage", "SinglePage"},
    {"onecolumn", "OneColumn"},
    {"twocolumnleft", "TwoColumnLeft"},
    {"twocolumnright", "TwoColumnRight"},
    {"twopageleft", "TwoPageLeft"},
    {"twopageright", "TwoPageRight"},
};

// PDF has no full-screen value for this entry, so "fullscreen" is accepted but becomes UseNone,
// the same as "none".
const KeywordName nonFullScreenModes[] = {
    {"none", "UseNone"}, {"bookmarks", "UseOutlines"},      {"thumbnails", "UseThumbs"},
    {"layers", "UseOC"}, {"attachments", "UseAttachments"}, {"fullscreen", "UseNone"},
};

const KeywordName boxes[] = {
    {"media", "MediaBox"}, {"crop", "CropBox"}, {"bleed", "BleedBox"}, {"trim", "TrimBox"}, {"art", "ArtBox"},
};

const KeywordName duplexModes[] = {
    {"simplex", "Simplex"},
    {"duplexflipshortedge", "DuplexFlipShortEdge"},
    {"duplexfliplongedge", "DuplexFlipLongEdge"},
};

// Reads key as one of the table's keywords and returns its name.
template <size_t N>
QByteArray keywordName(OptionList &options, const char *key, const KeywordName (&table)[N])
{
    // Building the accepted words from the same table keeps them in step with the translation: a
    // new table row is accepted and mapped at once.
    QStringList allowed;
    for (const KeywordName &entry : table)
        allowed.append(QLatin1String(entry.keyword));
    const QString keyword = options.getKeyword(QLatin1String(key), QString(), allowed);
    for (const KeywordName &entry : table) {
        if (keyword == QLatin1String(entry.keyword))
            return QByteArray(entry.name);
    }
    // Reached when the keyword equals no table entry, for example the empty default passed to
    // getKeyword; the result is then an empty name.
    return {};
}

} // namespace

void PdfEngine::readViewerSettings(OptionList &options)
{
    // Cleared first because the settings live in the engine: otherwise options absent from this
    // call would keep the values of an earlier one.
    pageMode.clear();
    pageLayout.clear();
    viewerPreferences.clear();
    hasViewerPreferences = false;

    if (options.hasOption(QStringLiteral("openmode")))
        pageMode = keywordName(options, "openmode", openModes);
    if (options.hasOption(QStringLiteral("pagelayout")))
        pageLayout = keywordName(options, "pagelayout", pageLayouts);
    if (options.hasOption(QStringLiteral("viewerpreferences"))) {
        OptionList nested = options.getOptionList(QStringLiteral("viewerpreferences"));
        readViewerPreferences(nested);
    }
}

void PdfEngine::readViewerPreferences(OptionList &nested)
{
    // Inserting and raising the flag together means hasViewerPreferences turns true only once an
    // entry exists; an empty viewerpreferences list leaves it false.
    const auto set = [this](const char *key, const CosObj &value) {
        viewerPreferences.insert(QByteArray(key), value);
        hasViewerPreferences = true;
    };

    static const KeywordName booleans[] = {
        {"hidetoolbar", "HideToolbar"},
        {"hidemenubar", "HideMenubar"},
        {"hidewindowui", "HideWindowUI"},
        {"fitwindow", "FitWindow"},
        {"centerwindow", "CenterWindow"},
        {"displaydoctitle", "DisplayDocTitle"},
        {"picktraybypdfsize", "PickTrayByPDFSize"},
    };
    for (const KeywordName &entry : booleans) {
        // The test is for presence, not value, so an explicit false is written to the dictionary
        // as well.
        if (nested.hasOption(QLatin1String(entry.keyword)))
            set(entry.name, CosObj(nested.getBool(QLatin1String(entry.keyword), true)));
    }

    if (nested.hasOption(QStringLiteral("direction"))) {
        const QString direction = nested.getKeyword(QStringLiteral("direction"), QString(),
                                                    {QStringLiteral("l2r"), QStringLiteral("r2l")});
        set("Direction", CosObj::fromName(direction == QLatin1String("r2l") ? "R2L" : "L2R"));
    }
    static const KeywordName areas[] = {
        {"viewarea", "ViewArea"},
        {"viewclip", "ViewClip"},
        {"printarea", "PrintArea"},
        {"printclip", "PrintClip"},
    };
    // All four areas share the boxes table: viewarea with the keyword "crop" gives ViewArea the
    // name CropBox.
    for (const KeywordName &entry : areas) {
        if (nested.hasOption(QLatin1String(entry.keyword)))
            set(entry.name, CosObj::fromName(keywordName(nested, entry.keyword, boxes)));
    }
    if (nested.hasOption(QStringLiteral("printscaling"))) {
        const QString scaling = nested.getKeyword(QStringLiteral("printscaling"), QString(),
                                                  {QStringLiteral("appdefault"), QStringLiteral("none")});
        set("PrintScaling", CosObj::fromName(scaling == QLatin1String("none") ? "None" : "AppDefault"));
    }
    if (nested.hasOption(QStringLiteral("duplex")))
        set("Duplex", CosObj::fromName(keywordName(nested, "duplex", duplexModes)));
    if (nested.hasOption(QStringLiteral("numcopies"))) {
        const int copies = nested.getInt(QStringLiteral("numcopies"), 1);
        // The check comes before set, so a rejected count is never stored, though preferences read
        // earlier in this method are already in the dictionary when it throws.
        if (copies < 1)
            throwPdfException(PdfErrOptionValue, QStringLiteral("numcopies must be >= 1"));
        set("NumCopies", CosObj(qint64(copies)));
    }
    if (nested.hasOption(QStringLiteral("printpagerange"))) {
        const QList<double> numbers = nested.getNumberList(QStringLiteral("printpagerange"), {});
        // The flat list is read as first and last page in turn: 1 3 7 9 makes two ranges, while 1
        // 3 7 is rejected.
        if (numbers.size() % 2 != 0)
            throwPdfException(PdfErrOptionValue, QStringLiteral("printpagerange expects pairs of page numbers"));
        // The inner CosObj holds the double and the outer one its integer form, so 2.9 is stored
        // as the integer 2.
        QList<CosObj> range;
        for (double n : numbers)
            range.append(CosObj(CosObj(n).toInteger())); // truncated toward zero, clamped
        set("PrintPageRange", CosObj(range));
    }
    if (nested.hasOption(QStringLiteral("nonfullscreenpagemode"))) {
        set("NonFullScreenPageMode",
            CosObj::fromName(keywordName(nested, "nonfullscreenpagemode", nonFullScreenModes)));
    }
}

} // namespace teskpdf
