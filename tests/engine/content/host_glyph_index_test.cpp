// Text of embedded glyphs recovered from the installed font: a page written by the engine with
// DejaVu Sans addressed by glyph id, its ToUnicode key renamed away with qpdf, read back through
// teskprobe device-calls with the real host font list and with a pinned one lacking DejaVu.
#include "tests/support/tool_run.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::runTool;

// The TEXT field of every "g" line of device-calls, with TESK_HOST_FONTS set to `fonts` (or unset).
QStringList recordTexts(const QString &pdf, const QString &fonts)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (fonts.isEmpty())
        env.remove(QStringLiteral("TESK_HOST_FONTS"));
    else
        env.insert(QStringLiteral("TESK_HOST_FONTS"), fonts);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("device-calls"), pdf, QStringLiteral("1")});
    EXPECT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    QStringList texts;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n'))
        if (line.startsWith("g "))
            texts.append(QString::fromLatin1(line.split(' ').last()));
    return texts;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(HostGlyphIndex, EmbeddedGlyphsWithoutToUnicodeGetTheInstalledFontsText)
{
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.pdf"));
    QByteArray script = "begin_document " + written.toUtf8()
                        + " -\nbegin_page_ext 300 300 -\n"
                          "f = load_font DejaVuSans glyphid -\n";
    int x = 20;
    for (int glyph : {838, 839, 840, 939, 996, 36}) {
        script += "show_placed_glyphs $f \"" + QByteArray::number(glyph) + " 12 0 0 12 " + QByteArray::number(x)
                  + " 200\"\n";
        x += 20;
    }
    script += "end_page_ext -\nend_document -\n";
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("script.txt")), script));
    const auto made = runTool(QStringLiteral(TESKPROBE_PATH),
                              {QStringLiteral("engine-script"), dir.filePath(QStringLiteral("script.txt"))});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    ASSERT_FALSE(made.out.contains("-1")) << made.out.constData();

    // The ToUnicode key renamed to one of equal length, the file's offsets then fixed.
    const QString qdf = dir.filePath(QStringLiteral("qdf.pdf"));
    ASSERT_EQ(runTool(QStringLiteral("qpdf"),
                      {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), written, qdf})
                  .exitCode,
              0);
    QFile in(qdf);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    ASSERT_EQ(bytes.count("/ToUnicode"), 1);
    bytes.replace("/ToUnicode", "/ToUnicodX");
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("renamed.pdf")), bytes));
    const auto fixed = runTool(QStringLiteral("fix-qdf"), {dir.filePath(QStringLiteral("renamed.pdf"))});
    ASSERT_EQ(fixed.exitCode, 0);
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    ASSERT_TRUE(writeFile(pdf, fixed.out));

    // With the installed DejaVu Sans: its glyph index gives the letters. Glyph 36 has no
    // ToUnicode entry left and its code (0x24) is taken as the character.
    EXPECT_EQ(recordTexts(pdf, QString()), QStringList({"U+03B1", "U+03B2", "U+03B3", "U+0416", "U+044F", "U+0024"}));

    // A pinned host font list without DejaVu: the subset's own glyph names and Unicode map
    // give the letters.
    const QString fonts = dir.filePath(QStringLiteral("fonts.json"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"),
                            dir.filePath(QStringLiteral("arial.ttf"))));
    ASSERT_TRUE(
        writeFile(fonts, "{\"fontFolder\": \"" + dir.path().toUtf8()
                             + "\", \"machineFonts\": [{\"name\": \"Arial (TrueType)\", \"file\": \"arial.ttf\"}]}"));
    EXPECT_EQ(recordTexts(pdf, fonts), QStringList({"U+03B1", "U+03B2", "U+03B3", "U+0416", "U+044F", "U+0024"}));
}

} // namespace
