/*
 * Checks how a font name is turned into a font file and a face number. HostFixture lays out a
 * temporary machine folder, a user folder and lists of registered fonts, and passes them to
 * HostFontLookup, whose find() goes through several sources. Two tests change the environment
 * variable TESK_HOST_FONTS, which belongs to the whole process, so they save its value and put it
 * back. The last test shares one cache file between several lookups and uses the count of opened
 * font files to tell cached answers from fresh ones.
 */
#include "engine/resources/host_fonts.h"
#include "platform/fonts/standard_fonts.h"

#include "font_test_support.h"
#include "tests/support/require_tool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace fonttest;

namespace {

void copyFont(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so an existing target has to go first. The cache test
    // depends on this when it swaps one font for another under the same path.
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << qPrintable(to);
}

// A machine folder with the standard Helvetica file (a Liberation copy) and a few other files,
// a user folder, and registered fonts in both.
struct HostFixture {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration. The temporary folder lives as long as the
    // fixture does.
    std::unique_ptr<QTemporaryDir> dir = tempDir();
    QString machine = dir->path() + "/Fonts";
    QString user = dir->path() + "/User/Fonts";

    HostFixture()
    {
        // The files carry names that differ from the fonts inside: arial.ttf holds Liberation Sans
        // and TimesNewRoman.ttf holds DejaVu Sans. This shows whether a name was found through the
        // file name and the registry or through the names stored in the font.
        copyFont(kLiberationSans, machine + "/arial.ttf");
        copyFont(kDejaVuSans, machine + "/TimesNewRoman.ttf");
        copyFont(kNotoCjk, machine + "/cambria.ttc");
        copyFont(kDroidFallback, machine + "/onlyhere.ttf");
        // Placed one level above the machine folder, as the target that a name such as
        // "../outside" would reach if it were used as a path.
        copyFont(kLiberationSans, dir->path() + "/outside.ttf");
        // The user folder stays empty, so the font registered for the user as onlyhere.ttf can
        // only be found in the machine folder.
        QDir().mkpath(user);
    }

    HostFontLookup lookup(const QString &indexCacheFile = QString())
    {
        // Each call makes a new lookup with the same lists. "Cambria & Cambria Math" is one entry
        // that names two faces of a collection. The files readme.txt, gone.ttf and other.ttf are
        // registered but never created, so those entries lead to no file.
        return HostFontLookup(machine, user,
                              {{"Arial (TrueType)", "arial.ttf"},
                               {"Cambria & Cambria Math (TrueType)", "cambria.ttc"},
                               {"Readme (TrueType)", "readme.txt"},
                               {"Gone (TrueType)", "gone.ttf"}},
                              {{"Fallback (TrueType)", "onlyhere.ttf"}, {"Arial (TrueType)", "other.ttf"}},
                              indexCacheFile);
    }
};

} // namespace

TEST(HostFonts, LookupKeys)
{
    // The name is trimmed and lower-cased, then tried with the dash as a space, then with
    // "regular" added.
    EXPECT_EQ(hostFontKeys(" Arial-Bold "), QStringList({"arial-bold", "arial bold", "arial bold regular"}));
    // There is no dash to replace, so the second key repeats the first, and the duplicate is kept.
    // As the name already ends in "regular", the last key drops that word instead of adding it.
    EXPECT_EQ(hostFontKeys("Arial Regular"), QStringList({"arial regular", "arial regular", "arial"}));
}

TEST(HostFonts, StagesInOrder)
{
    HostFixture fx;
    HostFontLookup lookup = fx.lookup();
    // An empty path means that nothing is found. A face of -1 means any face but the first, for a
    // name whose place in the collection is not fixed here.
    struct Case {
        const char *name;
        QString path;
        int face;
        bool standard;
    };
    // "Helvetica" matches the standard table only in this exact spelling. The lower-case form
    // reaches the same file by another route, so just the standard flag tells the two apart.
    const Case cases[] = {
        {"Helvetica", fx.machine + "/arial.ttf", 0, true},                // standard file table
        {"helvetica", fx.machine + "/arial.ttf", 0, false},               // alias row -> registry "arial"
        {"Times New Roman", fx.machine + "/TimesNewRoman.ttf", 0, false}, // file name without spaces
        {"TimesNewRoman", fx.machine + "/TimesNewRoman.ttf", 0, false},
        {"Cambria", fx.machine + "/cambria.ttc", 0, false},       // registry, first face
        {"cambria math", fx.machine + "/cambria.ttc", 1, false},  // registry, second face
        {"Fallback", fx.machine + "/onlyhere.ttf", 0, false},     // user value found in the machine folder
        {"Liberation Sans", fx.machine + "/arial.ttf", 0, false}, // file index: family
        {"LiberationSans", fx.machine + "/arial.ttf", 0, false},  // file index: PostScript name
        {"NotoSansCJKkr-Regular", fx.machine + "/cambria.ttc", -1, false},
        {"Courier", "", 0, false},
        {"../outside", "", 0, false}, // never a file name
        {"x/../../outside", "", 0, false},
        {"C:outside", "", 0, false},
        {"", "", 0, false},
    };
    for (const Case &c : cases) {
        // Both start with values that no row expects from them at the outset, such as face -2, so
        // a find() that left them untouched would be noticed. A failed search must set them too,
        // to 0 and false.
        int face = -2;
        bool standard = true;
        EXPECT_EQ(lookup.find(c.name, &face, &standard), c.path) << c.name;
        if (c.face >= 0)
            EXPECT_EQ(face, c.face) << c.name;
        else
            EXPECT_GT(face, 0) << c.name;
        EXPECT_EQ(standard, c.standard) << c.name;
    }
    // Both names were registered, but their files are not in the folder, so the index must hold no
    // key for them.
    EXPECT_FALSE(lookup.registryIndex().contains("readme"));
    EXPECT_FALSE(lookup.registryIndex().contains("gone"));
    // The machine's "arial" wins over the user's registration of the same name.
    EXPECT_EQ(lookup.registryIndex().value("arial").path, fx.machine + "/arial.ttf");
}

// Follows TESK_HOST_FONTS through three states: naming a good JSON file, naming a missing one, and
// not set at all. The first two must not fall back to the fonts installed on the machine.
TEST(HostFonts, PlatformSourcesFromArrangedFile)
{
    HostFixture fx;
    const QString jsonPath = fx.dir->path() + "/hostfonts.json";
    QJsonObject root{{"fontFolder", fx.machine},
                     {"userFontFolder", fx.user},
                     {"machineFonts", QJsonArray{QJsonObject{{"name", "Arial (TrueType)"}, {"file", "arial.ttf"}}}},
                     {"userFonts", QJsonArray{}}};
    QFile json(jsonPath);
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(QJsonDocument(root).toJson());
    json.close();

    // A null array means that the variable was not set, which differs from set but empty. The
    // check at the end uses this to put back only a value that was there.
    const QByteArray saved = qgetenv("TESK_HOST_FONTS");
    qputenv("TESK_HOST_FONTS", jsonPath.toUtf8());
    EXPECT_EQ(teskplatform::machineFontFolder(), fx.machine);
    EXPECT_EQ(teskplatform::userFontFolder(), fx.user);
    const auto machine = teskplatform::machineRegisteredFonts();
    // The entries are read by index below, so a wrong count has to stop the test.
    ASSERT_EQ(machine.size(), 1);
    EXPECT_EQ(machine[0].name, "Arial (TrueType)");
    EXPECT_EQ(machine[0].file, "arial.ttf");
    EXPECT_TRUE(teskplatform::userRegisteredFonts().isEmpty());

    qputenv("TESK_HOST_FONTS", QByteArray(fx.dir->path().toUtf8() + "/missing.json"));
    {
        // The capture lives only in this block, so just the warnings of the one call inside it are
        // counted. A missing file gives an empty list and a single warning.
        WarningCapture capture;
        EXPECT_TRUE(teskplatform::machineRegisteredFonts().isEmpty());
        EXPECT_EQ(capture.warnings.size(), 1);
    }

    // Without the variable the lists come from the installed font directories.
    qunsetenv("TESK_HOST_FONTS");
    bool dejavu = false;
    for (const auto &font : teskplatform::machineRegisteredFonts()) {
        // Installed fonts are listed with full paths, unlike the arranged file above, whose bare
        // name "arial.ttf" came back as written.
        EXPECT_TRUE(QFileInfo(font.file).isAbsolute());
        dejavu = dejavu || font.name == "DejaVuSans (TrueType)";
    }
    // Holds only on a machine with DejaVu Sans installed.
    EXPECT_TRUE(dejavu);
    if (!saved.isNull())
        qputenv("TESK_HOST_FONTS", saved);
}

// The standard PostScript names and their common aliases find the installed face of the same
// design among the host's fonts (Debian's URW base fonts and the Liberation fonts).
TEST(HostFonts, StandardPostScriptNamesFindTheirDesign)
{
    if (!QFileInfo::exists("/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf")
        || !QFileInfo::exists("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"))
        TESK_SKIP_MISSING() << "fonts-urw-base35 or fonts-liberation2 is not installed";
    const QByteArray saved = qgetenv("TESK_HOST_FONTS");
    // The variable must be gone before the next line, or the folder and the list would come from
    // an arranged file. Both are fetched as arguments there, so the old value can return right
    // after the lookup is built.
    qunsetenv("TESK_HOST_FONTS");
    HostFontLookup lookup(teskplatform::machineFontFolder(), QString(), teskplatform::machineRegisteredFonts(), {});
    if (!saved.isNull())
        qputenv("TESK_HOST_FONTS", saved);

    // A null standardName marks a name that standardFontFaces() must not know.
    struct Row {
        const char *name;
        const char *file; // base name of the face's file; empty: nothing found
        const char *standardName;
        bool symbolic;
    };
    // A shared standard name does not mean a shared file: "Helvetica" and "ArialMT" both have the
    // standard name Helvetica, but the first must find NimbusSans-Regular and the second
    // LiberationSans-Regular.
    const Row rows[] = {
        {"Times-Roman", "NimbusRoman-Regular", "Times-Roman", false},
        {"Times-BoldItalic", "NimbusRoman-BoldItalic", "Times-BoldItalic", false},
        {"Helvetica", "NimbusSans-Regular", "Helvetica", false},
        {"Helvetica-Oblique", "NimbusSans-Italic", "Helvetica-Oblique", false},
        {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold", "Helvetica-Narrow-Bold", false},
        {"Courier", "NimbusMonoPS-Regular", "Courier", false},
        {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic", "Courier-BoldOblique", false},
        {"AvantGarde-DemiOblique", "URWGothic-DemiOblique", "AvantGarde-DemiOblique", false},
        {"Bookman-Light", "URWBookman-Light", "Bookman-Light", false},
        {"NewCenturySchlbk-BoldItalic", "C059-BdIta", "NewCenturySchlbk-BoldItalic", false},
        {"Palatino-Roman", "P052-Roman", "Palatino-Roman", false},
        {"ZapfChancery-MediumItalic", "Z003-MediumItalic", "ZapfChancery-MediumItalic", false},
        {"Symbol", "StandardSymbolsPS", "Symbol", true},
        {"ZapfDingbats", "D050000L", "ZapfDingbats", true},
        // Aliases: the Liberation designs first for the names they follow.
        {"ArialMT", "LiberationSans-Regular", "Helvetica", false},
        {"TimesNewRomanPS-BoldMT", "LiberationSerif-Bold", "Times-Bold", false},
        {"CourierNewPSMT", "LiberationMono-Regular", "Courier", false},
        {"Helvetica-Italic", "NimbusSans-Italic", "Helvetica-Oblique", false},
        {"Dingbats", "D050000L", "ZapfDingbats", true},
        {"palatino", "P052-Roman", "Palatino-Roman", false},
        // Names that are no standard name: not mapped.
        {"Times-Roman@0", "", nullptr, false},
        {"Palatino-Roman-Latin1", "", nullptr, false},
    };
    for (const Row &row : rows) {
        const auto standard = teskplatform::standardFontFaces(QLatin1String(row.name));
        // Checked with ASSERT before the row's standard name is used: from here on a value is
        // present exactly when the row has a name to compare with.
        ASSERT_EQ(standard.has_value(), row.standardName != nullptr) << row.name;
        if (standard) {
            EXPECT_EQ(standard->standardName, QLatin1String(row.standardName)) << row.name;
            EXPECT_EQ(standard->symbolic, row.symbolic) << row.name;
        }
        int face = -1;
        bool isStandard = true, aliased = false;
        const QString path = lookup.find(QLatin1String(row.name), &face, &isStandard, &aliased);
        // The base name of an empty path is empty, so this one comparison also covers the rows
        // where nothing may be found.
        EXPECT_EQ(QFileInfo(path).completeBaseName(), QLatin1String(row.file)) << row.name;
        EXPECT_FALSE(isStandard) << row.name;
        // Each name that finds a file here must report aliased, even one like "Courier" that is
        // itself a standard name, because the file found holds a font of another name.
        EXPECT_EQ(aliased, !path.isEmpty()) << row.name;
    }
}

// The file index kept in its cache file: a later lookup opens no font file and finds what a
// lookup without the cache finds; a font file changed in size or time, and a damaged or missing
// cache file, are read again.
TEST(HostFonts, FileIndexCacheFollowsTheFiles)
{
    HostFixture fx;
    const QString cache = fx.dir->path() + "/cache/host-font-index";
    const HostFontIndex uncached = fx.lookup().fileIndex();
    // Guards the comparisons below: two empty indexes would count as the same.
    ASSERT_TRUE(uncached.contains("liberation sans"));
    // With equal sizes it is enough to find each key of the first index in the second; an extra
    // key in the second would make the sizes differ. Path and face number have to agree as well.
    auto same = [](const HostFontIndex &a, const HostFontIndex &b) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            const auto other = b.constFind(it.key());
            if (other == b.cend() || other->path != it->path || other->faceIndex != it->faceIndex)
                return false;
        }
        return true;
    };
    {
        // Neither the cache file nor its folder exists yet, so this lookup has to read the fonts
        // and create both.
        HostFontLookup first = fx.lookup(cache);
        EXPECT_TRUE(same(first.fileIndex(), uncached));
        EXPECT_EQ(first.filesOpened(), 3);
        ASSERT_TRUE(QFile::exists(cache));
    }
    {
        HostFontLookup again = fx.lookup(cache);
        EXPECT_TRUE(same(again.fileIndex(), uncached));
        EXPECT_EQ(again.filesOpened(), 0);
        // An index taken from the cache must also serve find(), not just compare as equal.
        EXPECT_EQ(again.find("Liberation Sans"), fx.machine + "/arial.ttf");
    }

    // The same path, another font: only it is read again, its old names are gone.
    const QString replaced = fx.machine + "/onlyhere.ttf";
    // Makes sure that the name was there before the swap; otherwise its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(uncached.contains("droid sans fallback"));
    copyFont(kDejaVuSans, replaced);
    // A new reference made without the cache, since the old one still holds the names of the
    // replaced font.
    const HostFontIndex changed = fx.lookup().fileIndex();
    {
        HostFontLookup after = fx.lookup(cache);
        EXPECT_TRUE(same(after.fileIndex(), changed));
        EXPECT_EQ(after.filesOpened(), 1);
        EXPECT_FALSE(after.fileIndex().contains("droid sans fallback"));
    }
    // Same size, another time.
    QFile touched(replaced);
    // The file has to be open for its time to be set. ReadWrite does not truncate, so size and
    // content stay as they were and only the time differs.
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // A full minute ahead differs from the time of the copy even where file times are coarse.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    {
        HostFontLookup after = fx.lookup(cache);
        EXPECT_TRUE(same(after.fileIndex(), changed));
        EXPECT_EQ(after.filesOpened(), 1);
    }

    // A cache file cut short or overwritten is not trusted.
    for (const QByteArray &damage : {QByteArray("TFIX"), QByteArray(64, '\xff')}) {
        QFile file(cache);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray whole = file.readAll();
        file.resize(0);
        file.seek(0);
        // The four-byte value is only a signal and is never written: it selects the first half of
        // the real cache file. The other value replaces the content with 64 bytes of 0xff. The
        // file was read in full before it was emptied, as the half is cut from that copy.
        file.write(damage.size() == 4 ? whole.left(whole.size() / 2) : damage);
        file.close();
        HostFontLookup rebuilt = fx.lookup(cache);
        EXPECT_TRUE(same(rebuilt.fileIndex(), changed));
        // As many files as in the very first run, so nothing was taken over from the damaged
        // cache.
        EXPECT_EQ(rebuilt.filesOpened(), 3);
    }
}
