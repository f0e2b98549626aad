// The drop rules over a fixture catalogue: which program opens a dropped item, when the user
// is asked, the options of the question and the hint line while dragging.
#include "apps/suite/app/suite_drop.h"

#include "apps/suite/app/suite_catalog.h"

#include "tests/apps/suite/app/suite_test_support.h"

namespace {

// The fixture is read at the first call and lives until the program ends. context() hands out its
// address, so it must not be a temporary. The checks in the initialiser report to whichever test
// calls first.
const SuiteCatalog &catalog()
{
    static const SuiteCatalog fixture = [] {
        QFile file(QStringLiteral(TESK_TEST_DATA "/suite_ui/drop_catalog.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        SuiteCatalog read = parseCatalog(file.readAll(), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return read;
    }();
    return fixture;
}

// TeskPDF and TeskDesigner installed, TeskPhoto and TeskVector installable, "A%1" soon.
SuiteDropContext context(const QString &variant = QString())
{
    // `variant` is a list of flags separated by spaces, so "noAsk alt" sets both the list of types
    // not to ask for and the wish to be asked. An empty string gives the plain context.
    SuiteDropContext c;
    c.catalog = &catalog();
    c.availability = {{"teskpdf", Installed},
                      {"teskdesigner", Installed},
                      {"teskphoto", Installable},
                      {"teskvector", Installable},
                      {"tesksoon", ComingSoon}};
    // 1572864 bytes are 1.5 times 1048576. TeskVector has no size here although it is installable
    // too.
    c.downloadSize = {{"teskphoto", 1572864}};
    for (const QString &flag : variant.split(u' ', Qt::SkipEmptyParts)) {
        if (flag == QLatin1String("alt"))
            c.ask = true;
        else if (flag == QLatin1String("noAsk"))
            c.noAsk = QStringList{"pdf", "afpub"};
        else if (flag == QLatin1String("vector"))
            c.availability["teskvector"] = Installed;
    }
    return c;
}

// Writes the options in their order as one string, "*" for the default and "!" for a locked one.
// "teskdesigner teskphoto tesksoon*!" therefore says that the default comes last and is locked.
QString optionSummary(const QList<SuiteDropOption> &options)
{
    QStringList parts;
    for (const SuiteDropOption &o : options)
        parts << QStringLiteral("%1%2%3").arg(o.id, o.isDefault ? "*" : "", o.locked ? "!" : "");
    return parts.join(u' ');
}

} // namespace

TEST(DropRules, Decisions)
{
    using D = SuiteDropDecision;
    // One row is one drop. An empty `target` means a free area, otherwise it is the id of the
    // tile; `variant` goes to context() and `options` is in the notation of optionSummary().
    // `program` is the one to open or install, or the one preselected when the user is asked.
    struct Case {
        const char *path;
        bool folder;
        const char *target;
        const char *variant;
        int kind;
        const char *type;
        const char *program;
        const char *message;
        bool offerNoAsk;
        const char *options;
    };
    // The first rows fix how the type is read: in lower case ("Report.PDF" gives pdf), from the
    // last suffix alone ("archive.tar.gz" gives gz), and empty for a name without a suffix. A
    // folder has no type even if its name ends in ".pdf", and a tile does not change that.
    const Case cases[] = {
        {"/d/Report.PDF", false, "", "", D::Ask, "pdf", "teskpdf", "", true, "teskpdf* teskdesigner teskphoto"},
        {"/d/archive.tar.gz", false, "", "", D::NotOpenable, "gz", "",
         "Files of type .gz open in no program of the suite.", false, ""},
        {"/d/README", false, "", "", D::NotOpenable, "", "", "Files without a type open in no program of the suite.",
         false, ""},
        {"/d/box.pdf", true, "teskpdf", "", D::NotOpenable, "", "", "Folders open in no program of the suite.", false,
         ""},
        // On a tile that opens the type: no question, whatever the ask lists or Alt say.
        {"/d/x.pdf", false, "teskpdf", "alt", D::Open, "pdf", "teskpdf", "", false, ""},
        {"/d/x.afpub", false, "teskphoto", "", D::InstallFirst, "afpub", "teskphoto", "", false, ""},
        {"/d/x.afpub", false, "tesksoon", "", D::NotOpenable, "afpub", "tesksoon", "A%1 is available soon.", false, ""},
        // On a tile that does not open it; a name holding "%1" is put in once.
        {"/d/x.jpg", false, "teskpdf", "", D::NotOpenable, "jpg", "",
         "TeskPDF opens no .jpg files. TeskPhoto can. Dropped on a free area, the suite chooses itself.", false, ""},
        {"/d/x.svg", false, "tesksoon", "", D::NotOpenable, "svg", "",
         "A%1 opens no .svg files. TeskDesigner can. Dropped on a free area, the suite chooses itself.", false, ""},
        {"/d/x.pdf", false, "teskunknown", "", D::NotOpenable, "pdf", "",
         "teskunknown opens no .pdf files. TeskPDF can. Dropped on a free area, the suite chooses itself.", false, ""},
        // ask lists, noAsk and Alt.
        {"/d/x.pdf", false, "", "noAsk", D::Open, "pdf", "teskpdf", "", false, ""},
        {"/d/x.pdf", false, "", "noAsk alt", D::Ask, "pdf", "teskpdf", "", true, "teskpdf* teskdesigner teskphoto"},
        {"/d/x.idml", false, "", "alt", D::Open, "idml", "teskdesigner", "Only TeskDesigner opens .idml files.", false,
         ""},
        {"/d/x.jpg", false, "", "", D::InstallFirst, "jpg", "teskphoto", "", false, ""},
        // svg is asked for while the vector program is installed.
        {"/d/x.svg", false, "", "vector", D::Ask, "svg", "teskdesigner", "", false, "teskdesigner* teskvector"},
        {"/d/x.svg", false, "", "", D::Open, "svg", "teskdesigner", "", false, ""},
        // The default is coming soon: the first unlocked option is preselected.
        {"/d/x.afpub", false, "", "", D::Ask, "afpub", "teskdesigner", "", true, "teskdesigner teskphoto tesksoon*!"},
        // Every option locked.
        {"/d/x.tks", false, "", "", D::NotOpenable, "tks", "", "A%1 is available soon.", true, "tesksoon*!"},
        // The online product is never a choice.
        {"/d/x.web", false, "", "", D::NotOpenable, "web", "", "Files of type .web open in no program of the suite.",
         false, ""},
    };
    for (const Case &item : cases) {
        // The trace names path, target and variant, because one path stands in several rows and
        // would not identify the failing one.
        SCOPED_TRACE(QStringLiteral("%1 on '%2' %3").arg(item.path, item.target, item.variant).toStdString());
        const SuiteDropDecision d = SuiteDrop::decide(context(item.variant), item.path, item.folder,
                                                      QString::fromLatin1(item.target));
        EXPECT_EQ(d.kind, item.kind);
        EXPECT_EQ(d.file, QString::fromLatin1(item.path));
        EXPECT_EQ(d.type, QString::fromLatin1(item.type));
        // A tile that opens the type but is coming soon keeps its id here, while a tile that does
        // not open the type leaves the program empty.
        EXPECT_EQ(d.program, QString::fromLatin1(item.program));
        EXPECT_EQ(d.message, QString::fromUtf8(item.message));
        // The offer does not follow from the kind: svg with the vector program is asked for
        // without it, and tks has it although nothing can be opened.
        EXPECT_EQ(d.offerNoAsk, item.offerNoAsk);
        EXPECT_EQ(optionSummary(d.options), QString::fromLatin1(item.options));
    }
}

TEST(DropRules, OptionsNotesAndSentences)
{
    // The size is rounded to whole megabytes of 1048576 bytes, and at least 1 is shown. 1572864 is
    // exactly 1.5 and becomes 2, one byte less becomes 1, and both 0 and a missing entry become 1.
    const struct {
        qint64 size; // -1: no entry
        const char *note;
    } sizes[] = {{1572864, "Is installed first (2 MB)."},
                 {1572863, "Is installed first (1 MB)."},
                 {0, "Is installed first (1 MB)."},
                 {-1, "Is installed first (1 MB)."}};
    for (const auto &item : sizes) {
        SuiteDropContext c = context();
        // Removes the size that context() sets, so that the row for -1 really runs without an
        // entry.
        c.downloadSize.clear();
        if (item.size >= 0)
            c.downloadSize.insert("teskphoto", item.size);
        const QList<SuiteDropOption> options = SuiteDrop::options(c, "pdf");
        // The index below relies on the order for pdf: teskpdf, teskdesigner, teskphoto. The last
        // is the installable one and so the one with an install note.
        ASSERT_EQ(options.size(), 3);
        EXPECT_EQ(options[2].note, QString::fromLatin1(item.note)) << item.size;
    }
    // The note depends on the availability: the installed program has none, the one coming soon
    // says so. Its name "A%1" must come through the sentence unchanged.
    const QList<SuiteDropOption> afpub = SuiteDrop::options(context(), "afpub");
    ASSERT_EQ(afpub.size(), 3);
    EXPECT_EQ(afpub[0].sentence, QStringLiteral("Open as layout."));
    EXPECT_EQ(afpub[0].note, QString());
    EXPECT_EQ(afpub[1].sentence, QStringLiteral("Open as a photo with layers."));
    EXPECT_EQ(afpub[2].sentence, QStringLiteral("Open in A%1."));
    EXPECT_EQ(afpub[2].note, QStringLiteral("Available soon."));
    EXPECT_EQ(afpub[2].availability, ComingSoon);
    // A type and a program with a wording of their own get it; af and afdesign share theirs with
    // afpub. Other pairs, such as svg with teskpdf, fall back to "Open in" and the name passed in.
    const struct {
        const char *type;
        const char *id;
        const char *sentence;
    } sentences[] = {
        {"pdf", "teskpdf", "View, comment, make accessible. The appearance stays the same."},
        {"pdf", "teskdesigner", "Open as layout: text, images and objects become editable."},
        {"pdf", "teskphoto", "Open a page as a photo, to retouch it or to save it as an image."},
        {"svg", "teskdesigner", "Open as a graphic in a new layout."},
        {"svg", "teskvector", "Edit as a vector graphic."},
        {"af", "teskdesigner", "Open as layout."},
        {"afdesign", "teskphoto", "Open as a photo with layers."},
        {"svg", "teskpdf", "Open in Name."},
        {"jpg", "teskphoto", "Open in Name."},
    };
    for (const auto &item : sentences)
        EXPECT_EQ(SuiteDrop::sentence(item.type, item.id, "Name"), QString::fromLatin1(item.sentence)) << item.type;
    // A context with nothing filled in must still give an answer: no programs, and the same
    // message as for an unknown type.
    SuiteDropContext none;
    EXPECT_TRUE(SuiteDrop::programsFor(none, "pdf").isEmpty());
    EXPECT_EQ(SuiteDrop::decide(none, "/x.pdf", false, {}).message,
              QStringLiteral("Files of type .pdf open in no program of the suite."));
}

TEST(DropRules, DragHints)
{
    // `types` holds the types of the dragged files, with "" for a file without one. An empty list
    // gets the same hint as several types. A single type gets a precise hint, and over a tile the
    // answer is about that tile: jpg goes to TeskPhoto on a free area but to TeskDesigner on its
    // tile.
    const struct {
        QStringList types;
        const char *target;
        const char *variant;
        const char *hint;
    } cases[] = {
        {{"pdf", "jpg"}, "", "", "Release: the suite chooses the right program for each file."},
        {{}, "", "", "Release: the suite chooses the right program for each file."},
        {{"pdf", ""}, "teskpdf", "", "Release: opens in TeskPDF what it can open."},
        {{""}, "", "", "Release: the suite chooses the right program."},
        {{"web"}, "", "", "No program of the suite opens .web files."},
        {{"pdf"}, "", "alt", "Release: the suite asks for the program (Alt key)."},
        {{"afpub"}, "", "", "Release: the suite asks; A%1 is preselected."},
        {{"jpg"}, "", "", "Release: opens in TeskPhoto. For another program, drag onto its tile."},
        {{"jpg"}, "teskdesigner", "", "Release: opens in TeskDesigner."},
        {{"jpg"}, "tesksoon", "", "A%1 opens no .jpg files."},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.types.join(u',').toStdString());
        EXPECT_EQ(SuiteDrop::dragHint(context(item.variant), item.types, QString::fromLatin1(item.target)),
                  QString::fromLatin1(item.hint));
    }
}
