// teskprobe cmap and substitute-font, as the scripts and other tests call them.
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::runTool;

TEST(ProbeCMap, PrintsCodesCidsAndTexts)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog.cmap"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("/WMode 1 def 1 begincodespacerange <00> <ff> endcodespacerange 1 begincidchar <41> 61 endcidchar");
    file.close();

    struct Case {
        QStringList args;
        int exitCode;
        QByteArray out;
    };
    const Case cases[] = {
        {{"90ms-RKSJ-H", "8140824F81"},
         0,
         "cmap 90ms-RKSJ-H ordering Japan1 wmode 0 identity 0 unicode 0\ncode 8140 cid 633 text U+3000\n"
         "code 824F cid 780 text U+FF10\ncode 81 cid 0 text U+FFFD\n"},
        {{"Identity-V", "0041"}, 0, "cmap Identity-V ordering - wmode 1 identity 1 unicode 0\ncode 0041 cid 65 text -\n"},
        {{"@" + program, "41"}, 0, "cmap - ordering - wmode 1 identity 0 unicode 0\ncode 41 cid 61 text -\n"},
        {{"No-Such-CMap", "00"}, 1, "none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args{QStringLiteral("cmap")};
        args += c.args;
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
    }
}

// substitute-font against a pinned host font list: every file is a copy of a known font under a
// name chosen here, so the printed path tells which rule of the substitution picked it.
TEST(ProbeSubstituteFont, PinnedHostFontList)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Fonts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString sans = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const QString serif = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    const QString bold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    ASSERT_TRUE(QFile::copy(bold, folder + "/sample-bold.ttf"));
    ASSERT_TRUE(QFile::copy(sans, folder + "/msgothic.ttf"));
    ASSERT_TRUE(QFile::copy(serif, folder + "/msmincho.ttf"));
    ASSERT_TRUE(QFile::copy(liberation, folder + "/arial.ttf"));
    auto entry = [](const char *name, const char *file) {
        return QJsonObject{{"name", QString::fromLatin1(name)}, {"file", QString::fromLatin1(file)}};
    };
    const QString json = dir.filePath(QStringLiteral("fonts.json"));
    {
        QFile file(json);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"fontFolder", folder},
                                             {"machineFonts",
                                              QJsonArray{entry("Sample Bold (TrueType)", "sample-bold.ttf"),
                                                         entry("MS Gothic (TrueType)", "msgothic.ttf"),
                                                         entry("MS Mincho (TrueType)", "msmincho.ttf"),
                                                         entry("Arial (TrueType)", "arial.ttf")}}})
                       .toJson());
    }

    const QString sampleBold = folder + "/sample-bold.ttf";
    const QString gothic = folder + "/msgothic.ttf";
    const QString mincho = folder + "/msmincho.ttf";
    const QString arial = folder + "/arial.ttf";
    struct Case {
        QStringList args;
        QString path; // the file substituted
    };
    const Case cases[] = {
        // The name itself, then with "," and "-" made blanks.
        {{"Sample Bold"}, sampleBold},
        {{"Sample,Bold"}, sampleBold},
        {{"Sample-Bold"}, sampleBold},
        // Japan1 without style words: the sans list first; the Serif flag: the serif list first.
        {{"KozGo", "--composite", "--ordering", "Japan1"}, gothic},
        {{"KozGo", "--composite", "--serif", "--ordering", "Japan1"}, mincho},
        // Style words of the name: serif words set the style, sans words win over them.
        {{"RyuminMincho", "--composite", "--ordering", "Japan1"}, mincho},
        {{"Foo-Min-Light", "--composite", "--ordering", "Japan1"}, mincho},
        {{"Foo-Min-Hei", "--composite", "--serif", "--ordering", "Japan1"}, gothic},
        {{"SomeGothic", "--composite", "--serif", "--ordering", "Japan1"}, gothic},
        // No CJK font of the ordering, an empty or an unknown ordering, a simple font: Helvetica.
        {{"SimSunLike", "--composite", "--ordering", "GB1"}, arial},
        {{"Mincho", "--composite"}, arial},
        {{"Mincho", "--composite", "--ordering", "Identity"}, arial},
        {{"Unknown-Font"}, arial},
        {{"Mincho", "--ordering", "Japan1"}, arial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESK_HOST_FONTS"), json);
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TESKPROBE_PATH), QStringList{QStringLiteral("substitute-font")} + c.args);
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()),
                  QStringLiteral("path %1 face 0 units 2048\n").arg(c.path))
            << probe.readAllStandardError().constData();
    }
}

// With the installed fonts a Japan1 font lands on the Noto CJK collection of its style, at the
// face whose name ends in "JP".
TEST(ProbeSubstituteFont, InstalledCjkCollections)
{
    struct Case {
        QStringList args;
        QString file;
    };
    const Case cases[] = {
        {{"KozGo", "--composite", "--ordering", "Japan1"},
         QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")},
        {{"KozMin", "--composite", "--serif", "--ordering", "Japan1"},
         QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TESK_HOST_FONTS"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TESKPROBE_PATH), QStringList{QStringLiteral("substitute-font")} + c.args);
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QStringList words = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(' ');
        ASSERT_EQ(words.size(), 6) << words.join(' ').toStdString();
        EXPECT_EQ(words[1], c.file);
        // The face's family name, as fc-query reads it from the collection.
        const auto query = runTool(QStringLiteral("fc-query"),
                                   {QStringLiteral("-i"), words[3], QStringLiteral("-f"), QStringLiteral("%{family}\n"), words[1]});
        EXPECT_TRUE(query.out.contains(" JP")) << query.out.constData();
    }
}

} // namespace
