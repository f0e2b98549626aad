/*
 * Checks how a host font name is turned into a file path, a face index and a flag for the standard
 * table. HostFixture lays out font files in a temporary folder and passes the same registration
 * lists to a lookup it creates, so the result depends on that arrangement. The last test covers
 * the platform functions that supply such folders and lists, first from a JSON file named by
 * TESK_HOST_FONTS and then from the installed fonts. That variable belongs to the whole process,
 * so its earlier value is kept and put back.
 */
#include "engine/resources/host_fonts.h"

#include "font_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace fonttest;

namespace {

// The old target is removed first because QFile::copy refuses to overwrite. A failed assertion
// leaves only this function; the caller carries on with the file missing.
void copyFont(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << qPrintable(to);
}

// A machine folder with the standard Helvetica file (a Liberation copy) and a few other files,
// a user folder, and registered fonts in both.
struct HostFixture {
    // Declared before the two folder paths, whose initializers read it; members are initialized in
    // this order.
    std::unique_ptr<QTemporaryDir> dir = tempDir();
    QString machine = dir->path() + "/Fonts";
    QString user = dir->path() + "/User/Fonts";

    HostFixture()
    {
        copyFont(kLiberationSans, machine + "/arial.ttf");
        copyFont(kDejaVuSans, machine + "/TimesNewRoman.ttf");
        copyFont(kNotoCjk, machine + "/cambria.ttc");
        copyFont(kDroidFallback, machine + "/onlyhere.ttf");
        copyFont(kLiberationSans, dir->path() + "/outside.ttf");
        QDir().mkpath(user);
    }

    // Neither readme.txt nor gone.ttf is created by the constructor, and the user's second "Arial"
    // names a file that is absent too. The user's onlyhere.ttf exists in the machine folder alone.
    HostFontLookup lookup()
    {
        return HostFontLookup(machine, user,
                              {{"Arial (TrueType)", "arial.ttf"},
                               {"Cambria & Cambria Math (TrueType)", "cambria.ttc"},
                               {"Readme (TrueType)", "readme.txt"},
                               {"Gone (TrueType)", "gone.ttf"}},
                              {{"Fallback (TrueType)", "onlyhere.ttf"}, {"Arial (TrueType)", "other.ttf"}});
    }
};

} // namespace

TEST(HostFonts, LookupKeys)
{
    EXPECT_EQ(hostFontKeys(" Arial-Bold "), QStringList({"arial-bold", "arial bold", "arial bold regular"}));
    // The dash form and the space form of this name are equal, so the first key appears twice; the
    // last key drops the "regular" suffix.
    EXPECT_EQ(hostFontKeys("Arial Regular"), QStringList({"arial regular", "arial regular", "arial"}));
}

TEST(HostFonts, StagesInOrder)
{
    HostFixture fx;
    HostFontLookup lookup = fx.lookup();
    struct Case {
        const char *name;
        QString path;
        int face;
        bool standard;
    };
    const Case cases[] = {
        {"Helvetica", fx.machine + "/arial.ttf", 0, true},              // standard file table
        {"helvetica", fx.machine + "/arial.ttf", 0, false},             // alias row -> registry "arial"
        {"Times New Roman", fx.machine + "/TimesNewRoman.ttf", 0, false}, // file name without spaces
        {"TimesNewRoman", fx.machine + "/TimesNewRoman.ttf", 0, false},
        {"Cambria", fx.machine + "/cambria.ttc", 0, false},             // registry, first face
        {"cambria math", fx.machine + "/cambria.ttc", 1, false},        // registry, second face
        {"Fallback", fx.machine + "/onlyhere.ttf", 0, false},           // user value found in the machine folder
        {"Liberation Sans", fx.machine + "/arial.ttf", 0, false},       // file index: family
        {"LiberationSans", fx.machine + "/arial.ttf", 0, false},        // file index: PostScript name
        {"NotoSansCJKkr-Regular", fx.machine + "/cambria.ttc", -1, false},
        {"Courier", "", 0, false},
        {"../outside", "", 0, false},                                   // never a file name
        {"x/../../outside", "", 0, false},
        {"C:outside", "", 0, false},
        {"", "", 0, false},
    };
    for (const Case &c : cases) {
        // No case expects -2, so find has to write the face even when it returns an empty path.
        // Starting standard at true likewise shows that the flag is cleared.
        int face = -2;
        bool standard = true;
        EXPECT_EQ(lookup.find(c.name, &face, &standard), c.path) << c.name;
        // A face of -1 in the table means that the exact index is left open: the match must only
        // be a later face of the collection.
        if (c.face >= 0)
            EXPECT_EQ(face, c.face) << c.name;
        else
            EXPECT_GT(face, 0) << c.name;
        EXPECT_EQ(standard, c.standard) << c.name;
    }
    EXPECT_FALSE(lookup.registryIndex().contains("readme"));
    EXPECT_FALSE(lookup.registryIndex().contains("gone"));
    // The machine's "arial" wins over the user's registration of the same name.
    EXPECT_EQ(lookup.registryIndex().value("arial").path, fx.machine + "/arial.ttf");
}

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

    // qgetenv gives a null array for an unset variable, which the isNull test at the end tells
    // apart from one set to nothing.
    const QByteArray saved = qgetenv("TESK_HOST_FONTS");
    qputenv("TESK_HOST_FONTS", jsonPath.toUtf8());
    EXPECT_EQ(teskplatform::machineFontFolder(), fx.machine);
    EXPECT_EQ(teskplatform::userFontFolder(), fx.user);
    const auto machine = teskplatform::machineRegisteredFonts();
    ASSERT_EQ(machine.size(), 1);
    EXPECT_EQ(machine[0].name, "Arial (TrueType)");
    EXPECT_EQ(machine[0].file, "arial.ttf");
    EXPECT_TRUE(teskplatform::userRegisteredFonts().isEmpty());

    // A path that cannot be read gives an empty list and one warning, with no fallback to the
    // installed fonts.
    qputenv("TESK_HOST_FONTS", QByteArray(fx.dir->path().toUtf8() + "/missing.json"));
    {
        WarningCapture capture;
        EXPECT_TRUE(teskplatform::machineRegisteredFonts().isEmpty());
        EXPECT_EQ(capture.warnings.size(), 1);
    }

    // Without the variable the lists come from the installed font directories.
    qunsetenv("TESK_HOST_FONTS");
    bool dejavu = false;
    for (const auto &font : teskplatform::machineRegisteredFonts()) {
        EXPECT_TRUE(QFileInfo(font.file).isAbsolute());
        dejavu = dejavu || font.name == "DejaVuSans (TrueType)";
    }
    EXPECT_TRUE(dejavu);
    if (!saved.isNull())
        qputenv("TESK_HOST_FONTS", saved);
}
