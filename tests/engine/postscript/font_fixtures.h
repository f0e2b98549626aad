// Font programs for tests: host Type 1 and TrueType fonts turned into programs a job carries.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

namespace pstest {

inline const char *const kNimbusRoman = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
inline const char *const kNimbusSans = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
inline const char *const kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

inline QByteArray readFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

// A Type 1 program of the host renamed, so that only the job's copy carries the name.
inline QByteArray type1Program(const char *path, const QByteArray &fontName, const QByteArray &padding = QByteArray())
{
    QByteArray text = readFile(path);
    const qsizetype key = text.indexOf("/FontName /");
    const qsizetype end = text.indexOf(" def", key);
    text.replace(key, end - key, "/FontName /" + fontName);
    // Padding between the header and the font dictionary moves eexec away from the header.
    text.insert(text.indexOf('\n') + 1, padding);
    return text + "\ncleardictstack\n";
}

// A Type 42 font of a TrueType file, its sfnts in strings of at most 60000 bytes, each with
// the padding byte that makes its length odd. charStrings is the text of the CharStrings entry (empty: none).
inline QByteArray type42Program(const QByteArray &name, const QByteArray &ttf, const QByteArray &charStrings)
{
    QByteArray out = "12 dict begin /FontName /" + name
                     + " def /FontType 42 def /FontMatrix [1 0 0 1 0 0] def\n"
                       "/Encoding StandardEncoding def /FontBBox [0 0 0 0] def /PaintType 0 def\n/sfnts [\n";
    for (qsizetype at = 0; at < ttf.size(); at += 60000)
        out += '<' + ttf.mid(at, 60000).toHex() + "00>\n";
    out += "] def\n";
    if (!charStrings.isEmpty())
        out += "/CharStrings " + charStrings + " def\n";
    return out + "FontName currentdict end definefont pop\n";
}

} // namespace pstest
