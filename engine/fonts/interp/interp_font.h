// Fonts of PDF page content: PsInterpFont, read from a font dictionary of an input document
// (simple, Type 0 and Type 3 fonts), with its character decoding, glyph outlines, ToUnicode
// map and the installed font used in place of a program the document does not embed.
#pragma once

#include "engine/fonts/interp/ps_cmap.h"

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QString>

#include <array>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

struct hb_font_t;

namespace teskpdf {

class PdiDocument;
class PsHostGlyphIndex;

// One decoded character of a text operand.
struct InterpChar {
    qint32 code = 0;
    qint32 glyphId = 0; // glyph id in the face; the code for Type 3 fonts; 0 = none
    QString text;
    double width = 0; // thousandths of text space; glyph space for Type 3 fonts
    bool wordSpace = false;
    double w1y = -1000;
    double vx = 0;
    double vy = 880;
};

struct VerticalMetrics {
    double w1y = -1000;
    double vx = 0;
    double vy = 880;
};

class PsInterpFont {
public:
    PsInterpFont();
    ~PsInterpFont();
    PsInterpFont(const PsInterpFont &) = delete;
    PsInterpFont &operator=(const PsInterpFont &) = delete;

    QByteArray name = "Unknown";
    int fontType = 1; // 0 Type 0, 3 Type 3, 42 TrueType, 1 other simple fonts
    bool composite = false;
    bool glyphIsCode = false;
    bool programLoaded = false;
    std::array<double, 6> fontMatrix{1, 0, 0, 1, 0, 0};
    CosObj charProcs;
    CosObj resources;
    QHash<quint32, QByteArray> type3GlyphNames;
    PdiDocument *document = nullptr;
    std::shared_ptr<const QByteArray> program; // shared by every font substituted by one file
    FT_Face face = nullptr;
    double unitsPerEm = 1000;
    qint32 firstChar = 0;
    QList<double> widths;
    double missingWidth = 0;
    QByteArray baseEncoding;
    QHash<quint32, QByteArray> differences;
    QHash<quint32, QByteArray> builtInNames;
    QHash<quint32, int> builtInGlyphs;
    bool symbolic = false;
    bool serif = false;
    bool italic = false;        // FontDescriptor Flags value 64, or an italic angle
    double slant = 0;           // outlines sheared by x += slant * y: an upright stand-in for an italic font
    bool encodingGiven = false; // a simple font's Encoding names a base encoding or holds Differences
    bool encodingNamed = false; // ... names a base encoding
    bool trueTypeLike = false;
    bool hostSubstitute = false; // an installed font stands in for a missing program
    PsCMapPtr encodingCMap;
    QByteArray ordering;
    bool vertical = false;
    QList<quint16> cidToGid;
    bool cidToGidIdentity = true;
    QHash<qint32, double> cidWidths;
    double defaultWidth = 1000;
    QHash<qint32, VerticalMetrics> cidVerticalMetrics;
    double defaultVy = 880;
    double defaultW1y = -1000;
    bool glyphByUnicode = false;
    QHash<quint32, QString> toUnicode;
    QHash<int, QPainterPath> outlineCache;
    bool embedded = false;
    std::shared_ptr<const PsHostGlyphIndex> hostGlyphIndex;
    bool hostGlyphIndexTried = false;
    QHash<int, QString> hostTextCache;
    QHash<int, uint> programUnicode; // glyph -> character, from the embedded program's Unicode map
    bool programUnicodeRead = false;
    hb_font_t *verticalShaper = nullptr; // the face's GSUB for vertical forms, made on first use
    bool verticalShaperTried = false;
    QHash<uint, int> verticalGlyphs;

    // Decoding (one InterpChar per character, in string order) and outlines at 1000 units per
    // em, y up, nonzero fill; empty when the glyph has none. The second form replaces the
    // contents of `chars`, so that a caller's buffer serves every string.
    QList<InterpChar> decodeString(const QByteArray &bytes);
    void decodeString(const QByteArray &bytes, QList<InterpChar> &chars);
    QPainterPath glyphOutline(int glyphId);
    QString cidCharText(quint32 code, int numBytes, qint32 cid) const;
    int glyphIdForCode(quint32 code, const QByteArray &glyphName, quint32 u) const;
    // The glyph of a code of an embedded TrueType program, by the cmap subtable the font's
    // encoding and Symbolic flag choose ((1,0) through Mac OS Roman codes, (3,1) and other
    // Unicode subtables through the glyph name's character, (3,0) and (1,0) by the code
    // itself), then by the glyph name in the post table. A code without a glyph name reaches a
    // Unicode subtable through its ToUnicode text (`textU`, 0 for none). 0 for none.
    int trueTypeGlyphId(quint32 code, const QByteArray &differencesName, quint32 textU) const;
    // The glyph of a character in vertical writing: the face's vertical form (its vrt2 or vert
    // substitution) where it has one, else its plain glyph. 0 when the face has neither.
    int verticalGlyphForCharacter(uint codePoint);

    // Loading steps (interp_font.cpp); streams that fail to decode count as missing.
    void readSimpleFont(const CosObj &dict);
    void readType0Font(const CosObj &dict);
    void readType3Font(const CosObj &dict);
    void readFontDescriptor(const CosObj &value);
    void readEncodingCMap(const CosObj &value);
    void readToUnicode(const CosObj &value);
    // The names and glyphs of the face's own (Adobe) encoding, codes 0..255.
    void readBuiltInEncoding();
    // Loads an installed font when no program is loaded; the path and face index taken are
    // reported when asked for.
    void substituteHostFont(QString *hostPath = nullptr, int *hostFace = nullptr);

    // Text of an embedded glyph that its code does not give: the installed font of the same
    // name, else the program's own glyph name or Unicode map (programGlyphText); empty when none.
    QString hostGlyphText(int glyphId);
    QString programGlyphText(int glyphId);

private:
    // The character of one code of a simple font (one byte a code).
    InterpChar decodeSimpleCode(quint32 code);
    // Simple fonts: each code's character, worked out on the code's first use. Decoding reads
    // only what loading set, so the answer never changes while the font lives. Kept in blocks
    // of 32 codes made when one of their codes is first met: a font's text uses few of them.
    struct SimpleCode {
        QString text;
        double width = 0;
        qint32 glyphId = 0;
        bool wordSpace = false;
        bool known = false;
    };
    using SimpleCodeBlock = std::array<SimpleCode, 32>;
    std::array<std::unique_ptr<SimpleCodeBlock>, 8> simpleCodes;

    bool openProgram(std::shared_ptr<const QByteArray> bytes, int faceIndex);
    QByteArray streamBytes(const CosObj &value);
};

using PsInterpFontPtr = std::shared_ptr<PsInterpFont>;

// The font of a font dictionary (reference or direct); null when the value is not a
// dictionary or the document fails while reading it. Raises nothing.
PsInterpFontPtr loadInterpFont(PdiDocument *document, const CosObj &value);

// Selects a charmap when FreeType chose none: Microsoft Symbol, Apple Roman, else the first.
void selectFallbackCharmap(FT_Face face);

// Family names of host CJK fonts for a character collection, in the order they are tried.
QStringList cjkHostFonts(const QByteArray &ordering, bool serif);

// A FreeType outline as a path, every coordinate times scale, nonzero fill.
QPainterPath convertGlyphOutline(FT_Outline *outline, double scale);

// An installed font file's bytes, mapped once per path (read when it cannot be mapped) and
// shared.
std::shared_ptr<const QByteArray> hostFileBytes(const QString &path);

// True when the text is empty or holds only U+FFFD.
bool isReplacementOnly(const QString &text);

// ToUnicode tokens and hex destinations.
class ToUnicodeTokenizer {
public:
    ToUnicodeTokenizer(const QByteArray &data, qsizetype position = 0) : data(data), pos(position) {}
    QByteArray nextToken();

private:
    const QByteArray &data;
    qsizetype pos;
};
QString hexToUtf16(const QByteArray &token);

// The map a ToUnicode CMap program gives (bfchar and bfrange entries, bounded).
QHash<quint32, QString> parseToUnicode(const QByteArray &data);

// Entries made per width, metrics or ToUnicode map at most; ToUnicode text units at most.
inline constexpr qsizetype kMaxFontMapEntries = 1048576;
inline constexpr qsizetype kMaxToUnicodeUnits = 16 * 1024 * 1024;

} // namespace teskpdf
