// Shared helpers of the font tests: installed fonts, byte patches, warning capture, a one-page
// PDF written around a font's resources, and the external tools that check it.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace teskpdf {
class PdfFont;
}

namespace fonttest {

inline const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char kDroidFallback[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
inline const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline const char kNotoCjk[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline const char kUrwSansT1[] = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
inline const char kUrwSansOtf[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// The whole file; fails the test (the set-up script installs the fonts) when it is missing.
QByteArray readFile(const QString &path);

// A copy of an sfnt program with the 16-bit value at offset `at` of table `tag` replaced.
QByteArray patchTableU16(const QByteArray &program, const char tag[4], int at, quint16 value);

// Loads a font with readFontProgram (fails the test on an exception).
std::unique_ptr<teskpdf::PdfFont> loadFont(const QString &path, const QString &encoding = "glyphid", int faceIndex = 0);

// Qt warnings emitted while the object lives.
struct WarningCapture {
    WarningCapture();
    ~WarningCapture();
    QStringList warnings;
};

// A fresh directory under TESK_TEST_TMP.
std::unique_ptr<QTemporaryDir> tempDir();

// Writes a one-page PDF (the given version) whose content shows the codes with the font as /F1
// at 12 pt from (72, 700), the font's resources written as at the end of a document. Returns
// the file path inside dir.
QString writeFontPdf(teskpdf::PdfFont &font, const QByteArray &codes, const QString &dir,
                     const QByteArray &version = "1.7", bool vertical = false);

// Runs a program; returns its standard output, and its exit code in *exitCode.
QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr,
               const QString &workingDirectory = QString());

// The objects of a PDF as qpdf's JSON shows them (names "/X", strings "u:text", references
// "N 0 R"); a stream shows its dictionary.
class PdfObjects {
public:
    explicit PdfObjects(const QString &pdf);
    // The object's value (a dictionary as a JSON object); `ref` is "N 0 R" or an integer.
    QJsonValue value(const QString &ref) const;
    QJsonObject dict(const QString &ref) const { return value(ref).toObject(); }
    // An entry of a dictionary, references followed.
    QJsonValue get(const QJsonObject &dict, const QString &key) const;
    // The decoded data of a stream object.
    QByteArray streamData(const QString &ref) const;

private:
    QString m_pdf;
    QJsonObject m_objects;
};

} // namespace fonttest

namespace fonttest {

// A minimal TrueType program with empty glyphs 0-3 (advance 500 of 1000 units), a Microsoft
// symbol charmap only (U+F041 -> 1, U+F042 -> 2, U+F061 -> 3), the given family name and,
// when not empty, PostScript name. Table offsets count from baseOffset (for collections);
// extraTables are added, or replace the built ones, by tag.
QByteArray makeSymbolFont(const QString &family, const QString &postScriptName = QString(), quint32 baseOffset = 0,
                          const QMap<QByteArray, QByteArray> &extraTables = {});
// A TrueType collection of such fonts, one per (family, PostScript name) pair.
QByteArray makeSymbolCollection(const QList<QPair<QString, QString>> &faces);

} // namespace fonttest
