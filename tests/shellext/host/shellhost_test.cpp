// The extensions end to end: registered into a registry file of the test, loaded by the host
// program from it, checked with jq, ImageMagick and nm.
#include "tests/shellext/common/container_writer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using teskshellext::testing::currentContainer;
using teskshellext::testing::oldContainer;

// The paths of the three built extension libraries, defined by the build. Registering,
// unregistering and the symbol check all go through this list.
const char *const kLibraries[] = {PROPERTYTAB_LIBRARY, TOOLTIP_LIBRARY, THUMBNAIL_LIBRARY};

// What one program run left behind. The exit code stays -1 if the program did not finish or
// crashed.
struct HostRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Each test has its own directory and registry file, into which SetUp registers all three
// libraries through the host program. Later host calls find the extensions through that same file,
// so the machine's own registration plays no part.
class ShellHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_registry = m_dir.filePath("registry.json");
        for (const char *library : kLibraries)
            ASSERT_EQ(host({"register", library}).out, "hresult 0x00000000\n");
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs a program to its end with the test's registry and a fixed language, region and time
    // zone, so that dates and numbers come out the same on every machine.
    HostRun run(const QString &program, const QStringList &args, const QMap<QString, QString> &env = {}) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESK_PLATFORM_REGISTRY", m_registry);
        environment.insert("LANGUAGE", "en");
        environment.insert("LC_ALL", "en_US.UTF-8");
        environment.insert("TZ", "UTC");
        // Inserted last, so that a caller's value replaces the fixed one above.
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        // Standard output is compared exactly in many tests, so messages on the error channel must
        // not be mixed in.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, args);
        HostRun result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            // Waits for the killed process to end, since destroying a QProcess that is still
            // running gives a warning and blocks.
            process.waitForFinished();
            ADD_FAILURE() << program.toStdString() << " did not finish";
            return result;
        }
        // After a crash exitCode() means nothing, so -1 stands in for it and cannot pass for a
        // normal failure with code 1.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    HostRun host(const QStringList &args, const QMap<QString, QString> &env = {}) const
    {
        return run(SHELLHOST_PATH, args, env);
    }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // A current-format document whose packet holds `body`.
    QString document(const QString &name, const QByteArray &body) const
    {
        // The misc entry comes first so that the reader has to walk past a tag it does not want.
        return write(name, currentContainer(1, {{"misc", 3}, {"txmp", -1}}, "<x:xmpmeta>" + body + "</x:xmpmeta>"));
    }

    QByteArray readFile(const QString &name) const
    {
        QFile file(path(name));
        // An unreadable file gives an empty array; the checks that use the bytes then fail.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_registry;
};

// Wraps the picture the way line-broken base64 appears in a packet, with an escaped line feed
// after each 76 characters. An inserted break is five characters long, so the next one goes 81
// further on: 76, 157, 238.
QByteArray thumbnailElement(const QByteArray &jpeg)
{
    QByteArray base64 = jpeg.toBase64();
    for (qsizetype i = 76; i < base64.size(); i += 76 + 5)
        base64.insert(i, "&#xA;");
    return "<xmpGImg:image>" + base64 + "</xmpGImg:image>";
}

TEST_F(ShellHost, RegistrationIsRepeatableAndUndoneExactly)
{
    // jq sorts the keys, so the two dumps compare by content and not by the order of writing.
    const HostRun once = run("jq", {"-S", ".", m_registry});
    for (const char *library : kLibraries)
        ASSERT_EQ(host({"register", library}).exitCode, 0);
    EXPECT_EQ(run("jq", {"-S", ".", m_registry}).out, once.out);
    // The registry has to hold the absolute path, which still leads to the library when the host
    // starts in another directory.
    EXPECT_TRUE(once.out.contains(QFileInfo(PROPERTYTAB_LIBRARY).absoluteFilePath()));

    for (const char *library : kLibraries)
        ASSERT_EQ(host({"unregister", library}).out, "hresult 0x00000000\n");
    // Compact output makes an empty object print as "{}". Removal takes away the extensions' own
    // keys and values, while the shared parent keys stay behind, empty.
    const auto query = [this](const QString &filter) { return run("jq", {"-c", filter, m_registry}).out.trimmed(); };
    EXPECT_EQ(query(".HKEY_CLASSES_ROOT.keys.CLSID.keys"), "{}");
    EXPECT_EQ(query(".HKEY_CLASSES_ROOT.keys[\".tkma\"].keys.ShellEx.keys"), "{}");
    EXPECT_EQ(query(".HKEY_CLASSES_ROOT.keys[\".teskmovie\"].keys.ShellEx.keys"), "{}");
    EXPECT_EQ(query(".HKEY_CLASSES_ROOT.keys.SystemFileAssociations.keys[\".tkmi\"].keys.ShellEx.keys."
                    "PropertySheetHandlers.keys"),
              "{}");
    EXPECT_EQ(query(".HKEY_LOCAL_MACHINE.keys.Software.keys.Microsoft.keys.Windows.keys.CurrentVersion.keys[\"Shell "
                    "Extensions\"].keys.Approved.values"),
              "{}");

    for (const char *library : kLibraries) {
        // Lists the symbols each library exports. A line is address, type and name, so the third
        // field is the name.
        const HostRun symbols = run("nm", {"-D", "--defined-only", library});
        QStringList names;
        for (const QString &line : symbols.out.split('\n', Qt::SkipEmptyParts))
            names.append(line.section(' ', 2));
        // Sorted to match the expected list, which is complete: one more exported symbol would
        // fail the test too.
        names.sort();
        EXPECT_EQ(names,
                  (QStringList{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}))
            << library;
    }
}

TEST_F(ShellHost, Thumbnails)
{
    // Four coloured fields of 512 x 256 are joined to a picture of 1024 x 512. The distinct
    // corners would show a thumbnail that is flipped or has its colour channels swapped.
    ASSERT_EQ(run("convert", {"-size", "512x256", "xc:red", "xc:lime", "+append", "(", "-size", "512x256", "xc:blue",
                              "xc:yellow", "+append", ")", "-append", path("in.jpg")})
                  .exitCode,
              0);
    ASSERT_EQ(run("convert", {"-size", "200x100", "xc:teal", path("small.jpg")}).exitCode, 0);
    const QString large = document("large.tkma", thumbnailElement(readFile("in.jpg")));
    HostRun result = host({"thumbnail", large, "256", path("large.png")});
    // The longer side is brought to 256 and the ratio is kept, so 1024 x 512 becomes 256 x 128.
    EXPECT_EQ(result.out, "hresult 0x00000000\nbitmap 256 128 alpha 1\n");
    EXPECT_EQ(run("identify", {"-format", "%w %h", path("large.png")}).out, "256 128");
    ASSERT_EQ(run("convert", {path("in.jpg"), "-resize", "256x256", path("expected.png")}).exitCode, 0);
    // The metric counts the pixels that differ. The tolerance of 10% allows for a different
    // scaling method along the colour edges, and the shell is needed because compare prints its
    // count on the error channel.
    const QString differing = run("sh", {"-c", QStringLiteral("compare -metric AE -fuzz 10% '%1' '%2' null: 2>&1")
                                                   .arg(path("large.png"), path("expected.png"))})
                                  .out;
    // 256 x 128 / 100 is 327 in whole numbers, so about one pixel in a hundred may differ.
    EXPECT_LE(differing.toDouble(), 256 * 128 / 100) << differing.toStdString();

    const QString small = document("small.teskphoto", thumbnailElement(readFile("small.jpg")));
    // A picture smaller than the requested 256 keeps its size and is not enlarged.
    EXPECT_EQ(host({"thumbnail", small, "256", path("small.png")}).out, "hresult 0x00000000\nbitmap 200 100 alpha 1\n");

    // An old-format document carries an opaque PNG, which comes back unchanged.
    ASSERT_EQ(run("convert", {"-size", "40x30", "gradient:red-blue", "-alpha", "off", "-depth", "8", "-define",
                              "png:color-type=2", path("old.png")})
                  .exitCode,
              0);
    const QString old = write("old.tkmf", oldContainer(24660, readFile("old.png")));
    EXPECT_EQ(host({"thumbnail", old, "256", path("old-out.png")}).out, "hresult 0x00000000\nbitmap 40 30 alpha 1\n");
    EXPECT_EQ(
        run("sh",
            {"-c", QStringLiteral("compare -metric AE '%1' '%2' null: 2>&1").arg(path("old.png"), path("old-out.png"))})
            .out,
        "0");

    // A JPEG whose frame header declares 30000 x 30000.
    QByteArray huge = readFile("small.jpg");
    // FF C0 opens the JPEG frame header. Two length bytes and one precision byte follow, then the
    // height at 5 and 6 and the width at 7 and 8, high byte first.
    const qsizetype sof = huge.indexOf("\xff\xc0");
    ASSERT_GT(sof, 0);
    // 30000 is stored as the bytes 117 and 48. Only the declared size changes, so the file stays
    // small while decoding it in full would take gigabytes.
    huge[sof + 5] = char(30000 >> 8);
    huge[sof + 6] = char(30000 & 0xff);
    huge[sof + 7] = char(30000 >> 8);
    huge[sof + 8] = char(30000 & 0xff);
    const QString declaredHuge = document("huge.tkma", thumbnailElement(huge));

    // The packet is valid but holds no image element, which fails for a thumbnail although the
    // document itself can be read.
    const QString noThumbnail = document("none.tkma", "<dc:creator><rdf:li>A</rdf:li></dc:creator>");
    const QString foreign = write("foreign.tkma", "This is not a document at all.");
    // The second row uses the document that succeeded above, so its failure comes from
    // --stat-fails alone.
    const QList<QStringList> failing = {
        {"thumbnail", noThumbnail, "256", path("x.png")},
        {"thumbnail", large, "256", path("x.png"), "--stat-fails"},
        {"thumbnail", foreign, "256", path("x.png")},
        {"thumbnail", declaredHuge, "256", path("x.png")},
    };
    for (const QStringList &args : failing) {
        result = host(args);
        // Whatever the cause, the caller gets the same result code and no bitmap line.
        EXPECT_EQ(result.out, "hresult 0x80004005\n") << args.join(' ').toStdString();
        // The error output names the result for a reader.
        EXPECT_TRUE(result.err.contains("shellhost: failed with 0x80004005: E_FAIL (unspecified failure)"))
            << result.err.toStdString();
        EXPECT_EQ(result.exitCode, 1);
    }
}

TEST_F(ShellHost, InfoTips)
{
    // At 72 points to the inch, 595.3 x 841.9 is 210 x 297 mm after rounding.
    const QString doc = document("tip.tkma",
                                 "<stDim:w>595.3</stDim:w><stDim:h>841.9</stDim:h><tesk:Phone>   </tesk:Phone>"
                                 "<tesk:Fax>0123</tesk:Fax>");
    HostRun tip = host({"infotip", doc});
    EXPECT_EQ(tip.exitCode, 0);
    QStringList lines = tip.out.split('\n', Qt::SkipEmptyParts);
    // Stops here if lines are missing, since at() below must not go past the end of the list.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.at(0), "hresult 0x00000000");
    EXPECT_EQ(lines.at(1), "File name: tip.tkma");
    EXPECT_TRUE(lines.at(2).startsWith("Size: "));
    EXPECT_EQ(lines.at(3), "Page format: 210 x 297 mm");
    EXPECT_EQ(lines.at(4), "Fax: 0123"); // the phone of blanks gives no line
    EXPECT_EQ(lines.size(), 5);

    lines = host({"infotip", doc}, {{"LANGUAGE", "de"}, {"LC_ALL", "de_DE.UTF-8"}}).out.split('\n');
    EXPECT_EQ(lines.value(1), "Dateiname: tip.tkma");

    const QString bare = write("bare.tkmg", currentContainer(1, {}, {}));
    // One line for the result code, then name and size, which come from the file itself and are
    // there without any metadata.
    EXPECT_EQ(host({"infotip", bare}).out.split('\n', Qt::SkipEmptyParts).size(), 1 + 2);

    // A side that is zero or infinite drops the whole line. At the other end, 3e38 / 72 x 25.4 is
    // about 1.06e38, a number of 39 digits.
    struct PageRow {
        const char *w;
        const char *h;
        const char *line; // nullptr: no page-format line
    } rows[] = {{"0", "841.9", nullptr}, {"inf", "841.9", nullptr}, {"3e38", "3e38", "39 digits"}};
    for (const PageRow &row : rows) {
        const QString file = document("page.tkma",
                                      QByteArray("<stDim:w>") + row.w + "</stDim:w><stDim:h>" + row.h + "</stDim:h>");
        const QString out = host({"infotip", file}, {{"LC_ALL", "C"}}).out;
        SCOPED_TRACE(out.toStdString());
        const qsizetype at = out.indexOf("Page format: ");
        if (!row.line) {
            EXPECT_LT(at, 0);
            continue;
        }
        ASSERT_GE(at, 0);
        // "Page format: " has 13 characters, and the width runs from there to the next blank.
        const QString width = out.mid(at + 13).section(' ', 0, 0);
        // A minus sign or fewer digits would mean that the width had been forced into an integer
        // type too small for it.
        EXPECT_FALSE(width.contains('-'));
        EXPECT_EQ(QString(width).remove(QRegularExpression("[^0-9]")).size(), 39);
    }

    // The suffix is an accepted one, so the pipe gets as far as the extension, which must fail at
    // once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(QFile::encodeName(path("x.tkma")).constData(), 0600), 0);
    EXPECT_EQ(host({"infotip", path("x.tkma")}).out, "hresult 0x80004005\n");
}

// Picks the lines "control <id> <text>" out of the host's output. The text is everything after the
// second blank, so it may hold blanks itself, and an empty control still gets an entry.
QMap<int, QString> controls(const QString &out)
{
    QMap<int, QString> map;
    for (const QString &line : out.split('\n')) {
        if (line.startsWith("control "))
            map.insert(line.section(' ', 1, 1).toInt(), line.section(' ', 2));
    }
    return map;
}

TEST_F(ShellHost, PropertyPages)
{
    const QString doc = document(
        "page.tkma", "<dc:creator><rdf:li> Anna </rdf:li></dc:creator><xmpTPg:NPages>1234</xmpTPg:NPages>"
                     "<tesk:CreatedWith>Tesk 11</tesk:CreatedWith><tesk:ModifiedWith>Tesk 12</tesk:ModifiedWith>"
                     "<xmp:ModifyDate>2027-03-28T10:00:00+02:00</xmp:ModifyDate>");
    HostRun page = host({"propsheet", doc});
    EXPECT_EQ(page.exitCode, 0);
    EXPECT_TRUE(page.out.startsWith("initialize 0x00000000\naddpages 0x00000000\ntitle Tesk\n"))
        << page.out.toStdString();
    QMap<int, QString> c = controls(page.out);
    // The map is sorted, so 18 keys from 201 to 218 mean that no identifier is missing. Odd ones
    // are the labels, and each value has the even number after its label.
    EXPECT_EQ(c.keys().size(), 18);
    EXPECT_EQ(c.firstKey(), 201);
    EXPECT_EQ(c.lastKey(), 218);
    const QStringList labels = {"File name:",   "Size:",  "Author:",      "Created:",     "Last modified:",
                                "Last access:", "Pages:", "Application:", "Created with:"};
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(c.value(201 + 2 * j), labels.at(j));
    EXPECT_EQ(c.value(202), "page.tkma");
    // The packet has blanks around the name; the page shows it trimmed.
    EXPECT_EQ(c.value(206), "Anna");
    EXPECT_EQ(c.value(210), "3/28/27 8:00 AM"); // the document's date in local time (UTC)
    EXPECT_EQ(c.value(214), "1,234");
    // Application is filled from ModifiedWith, and Created with from CreatedWith.
    EXPECT_EQ(c.value(216), "Tesk 12");
    EXPECT_EQ(c.value(218), "Tesk 11");
    EXPECT_FALSE(c.value(212).isEmpty());

    // With two files selected the extension refuses at initialisation, so the host never gets to
    // adding pages.
    page = host({"propsheet", doc, doc});
    EXPECT_EQ(page.out, "initialize 0x80004005\n");

    page = host({"propsheet", doc}, {{"LANGUAGE", "it"}, {"LC_ALL", "it_IT.UTF-8"}});
    // The title is the brand name and stays the same in every language, unlike the labels.
    EXPECT_TRUE(page.out.contains("title Tesk\n"));
    EXPECT_EQ(controls(page.out).value(201), "Nome file:");

    // A page count of zero is treated as unknown and leaves the field empty instead of showing 0.
    const QString zero = document("zero.tkma", "<xmpTPg:NPages>0</xmpTPg:NPages>");
    EXPECT_EQ(controls(host({"propsheet", zero}).out).value(214), "");

    const QString bare = write("bare.tkma", currentContainer(1, {}, {}));
    // Without a modification date in the document the page falls back to the file's own, which
    // touch sets to a known moment.
    ASSERT_EQ(run("touch", {"-d", "2026-01-02 03:04:05 UTC", bare}).exitCode, 0);
    c = controls(host({"propsheet", bare}).out);
    EXPECT_EQ(c.value(210), "1/2/26 3:04 AM");
    // Author, pages, application and created with have no source outside the packet, so they stay
    // blank.
    for (int id : {206, 214, 216, 218})
        EXPECT_EQ(c.value(id), "") << id;
}

// Run by its own CTest case in a real X server (TESK_REAL_X=1 under with_xvfb.sh).
TEST_F(ShellHost, ScreenshotOfThePage)
{
    if (qEnvironmentVariable("TESK_REAL_X") != "1")
        GTEST_SKIP() << "needs a real X server";
    const QString doc = document("shot.tkma", "<dc:creator><rdf:li>Anna Bolt</rdf:li></dc:creator>"
                                              "<tesk:CreatedWith>Tesk 11</tesk:CreatedWith>"
                                              "<tesk:ModifiedWith>Tesk 12</tesk:ModifiedWith>");
    // A real window is needed for the picture, so the platform is set to xcb whatever the caller's
    // environment says.
    const HostRun page = host({"propsheet", doc, "--screenshot", path("page.png")}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_EQ(page.exitCode, 0) << page.out.toStdString();
    const QMap<int, QString> texts = controls(page.out);
    const QImage shot(path("page.png"));
    ASSERT_EQ(shot.size(), QSize(356, 314));
    // The top of each row in dialog units. A unit is a quarter of the base width across and an
    // eighth of the base height down, so the value column at 88 starts at pixel 88 x 6 / 4 = 132,
    // and the first row at 10 x 13 / 8 = 16.25, rounded to 16.
    const int rowY[9] = {10, 25, 40, 61, 76, 91, 114, 129, 144};
    // Tells whether a rectangle holds any pixel darker than grey level 96, which is taken as a
    // sign of drawn text.
    auto dark = [&shot](const QRect &rect) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 96)
                    return true;
        return false;
    };
    for (int row = 0; row < 9; ++row) {
        const int id = 202 + 2 * row;
        // Dialog units at 6 x 13 base units.
        const QRect rect((88 * 12 + 4) / 8, (rowY[row] * 26 + 8) / 16, (142 * 12 + 4) / 8, (8 * 26 + 8) / 16);
        // Works in both directions: a control with text must show dark pixels at its place, and
        // one without text must leave the place blank.
        EXPECT_EQ(dark(rect), !texts.value(id).isEmpty()) << id;
    }
    // The document has no page count, so the loop is sure to have met at least one blank row.
    EXPECT_TRUE(texts.value(214).isEmpty());
}

} // namespace
