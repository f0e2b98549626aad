// PdfFont: one font the engine can place, with its program, FreeType face, descriptor metrics,
// load options, and everything placing text gathers (used glyphs, glyph texts, simple codes).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <memory>
#include <vector>

struct hb_font_t;

namespace teskpdf {

struct PdfFont {
    PdfFont() = default;
    // Destroys the shaping font, closes the face (under the FreeType lock), frees the rest.
    ~PdfFont();
    PdfFont(const PdfFont &) = delete;
    PdfFont &operator=(const PdfFont &) = delete;

    // --- Identity and options
    QString fontName;       // the name given to load_font
    QString postScriptName; // the face's PostScript name, else the font name
    QString familyName;     // Latin-1; empty when the face has none
    QString encodingName;   // the encoding given to load_font
    bool embed = true;
    bool subset = true;
    bool vertical = false;

    // --- Program. The face reads `program` in place: it must not change while the face lives.
    QByteArray program;
    int faceIndex = 0;
    FT_Face face = nullptr;
    bool type1 = false;                  // PFA or PFB Type 1 program
    bool bareCff = false;                // a CFF program outside an sfnt
    bool symbolicCharmap = false;        // no Unicode charmap, a Microsoft symbol one selected
    QHash<int, quint16> builtinEncoding; // one-byte code -> glyph id (Type 1 only)

    // --- Metrics, in em unless noted
    int unitsPerEm = 1000;
    double ascender = 0.8;
    double descender = -0.2;
    double capHeight = 0.7;
    double xHeight = 0.5;
    double italicAngle = 0; // degrees
    double underlinePosition = -0.1;
    double underlineThickness = 0.05;
    bool fixedPitch = false;
    bool serif = false;
    bool symbolic = false;

    // --- Use and text, gathered while text is placed
    QSet<quint16> usedGlyphs;
    QHash<quint16, quint32> glyphCodePoints; // glyph -> one code point
    QHash<quint16, QString> glyphStrings;    // glyph -> text of several code points
    bool simple = false;
    int encodingKind = 0;       // 0 WinAnsi, 1 MacRoman, 2 built-in
    QMap<int, quint16> codeMap; // one-byte code -> glyph id, ordered by code
    bool warned = false;

    // --- Caches
    QHash<quint32, quint16> codePointCache;
    QHash<quint16, double> widthCache;
    // Glyph ids that markPlacedGlyphId has settled (used, text recorded) -> their advance; NaN
    // for the others. Grown to the largest id placed; dropped with the used glyphs and with
    // the widths.
    std::vector<double> placedWidths;
    QHash<quint16, quint32> charmapMap;
    bool charmapMapBuilt = false;
    QHash<quint16, QString> glyphTextMap;
    bool glyphTextMapBuilt = false;
    hb_font_t *shapingFont = nullptr;

    // --- Output: the number of the font dictionary, 0 until content first uses the font.
    int objNum = 0;

    // Drops what belongs to the finished document (object number, used glyphs, recorded
    // texts, simple codes); the program, face, options and caches stay.
    void forgetDocument();

    // Opens a face over new program bytes with the record's face index. On success the old
    // face is closed, the bytes become the program, the caches built from the old face (widths,
    // charmap, glyph texts, code points) and the shaping font are dropped, and true is
    // returned; otherwise the record is unchanged and false is returned.
    bool replaceProgram(const QByteArray &bytes);

    // Whether the program may be embedded (Type 1 and bare CFF always; sfnt programs by their
    // licence bits, their tables, and a trial subset of the glyphs). On false, *reason (when
    // given) receives why. Never throws.
    bool canEmbed(const QList<quint16> &glyphs, QString *reason = nullptr);

    // Advance width in 1/1000 em; 0 when FreeType has none for the glyph. Cached.
    double glyphWidth(quint32 gid);
    // Vertical advance in 1/1000 em; 1000 when the face has no vertical metrics for the glyph.
    double verticalAdvance(quint32 gid);

    // Six capital letters derived from the PostScript name and the glyph set; order-free.
    static QByteArray subsetTag(const QString &postScriptName, const QSet<quint16> &glyphs);

    // --- Encodings of placed text
    // Marks the font simple and picks WinAnsi, MacRoman or its built-in encoding by name.
    void chooseEncoding();
    bool isGlyphIdEncoding() const;
    bool isBuiltinEncoding() const;
    // Glyph of a code point on the selected charmap (the symbol area retried for symbolic
    // fonts); 0 when none. Cached.
    quint16 gidForCodePoint(quint32 codePoint);
    // Glyph of a one-byte code of the built-in encoding, else of the code as a code point.
    quint16 gidForBuiltinCode(quint32 code);
    // One-byte code of the simple encoding for a code point, or -1; *gid receives its glyph.
    int codeForUnicode(quint32 codePoint, quint16 *gid);

    // --- Glyph text
    void buildGlyphCodePointMap();
    void buildGlyphTextMap();
    // The Unicode text of a glyph (charmap, GSUB, glyph name, Symbol table), ligatures
    // expanded; empty when none is found.
    QString glyphText(quint32 gid);
    // Records text for the ToUnicode map unless the glyph has one or the text is empty.
    void recordGlyphText(quint16 gid, const QString &text);
    // The recorded text of a glyph, empty when none.
    QString recordedGlyphText(quint16 gid) const;
    bool hasRecordedText(quint16 gid) const { return glyphCodePoints.contains(gid) || glyphStrings.contains(gid); }
    // Whether markPlacedGlyphId settled the glyph: it is used and has its text recorded.
    bool placedBefore(quint16 gid) const { return gid < placedWidths.size() && !std::isnan(placedWidths[gid]); }

    // --- Shaping: glyph ids of the text shaped with HarfBuzz (top to bottom for a vertical
    // font). features: HarfBuzz feature strings separated by commas or white space. With
    // record set, the glyphs are marked used and the first glyph of each cluster gets the
    // cluster's text.
    QList<quint16> shapeText(const QString &text, const QString &features, const QString &script,
                             const QString &language, bool record);

private:
    void destroyShapingFont();
};

// Reads a font program into a new record. Throws PdfException 4001 for WOFF/WOFF2 programs and
// for programs FreeType refuses, and 1000 when FreeType cannot be initialised.
std::unique_ptr<PdfFont> readFontProgram(const QByteArray &program, int faceIndex, const QString &fontName,
                                         const QString &encodingName);

// Face index of the face of a TrueType collection whose PostScript name (or else family and
// style) equals the font name ignoring case; -1 when the program is no collection or no face
// matches.
int findCollectionFace(const QByteArray &program, const QString &fontName);

// The bytes of an sfnt table of a single font (not a collection); empty when the directory or
// table is missing or runs past the program.
QByteArray sfntTable(const QByteArray &program, const char tag[4]);
// numGlyphs of the maxp table, 0 without one.
int sfntGlyphCount(const QByteArray &program);

// A name from a caller or a font file made safe for a log line: control characters become '?'.
QByteArray printableName(const QString &name);

// Code point ranges used by the glyph text rules.
bool isPrivateUse(quint32 codePoint);
bool isCjkRadicalOrCompatibility(quint32 codePoint);

// The text with the Latin ligature characters U+FB00..U+FB06 spelled out.
QString expandLigatures(const QString &text);
// The text of a code (0x20..0xFE) of the Symbol font's built-in encoding; empty for codes it
// leaves undefined and for any other code.
QString symbolEncodingText(quint32 code);

} // namespace teskpdf
