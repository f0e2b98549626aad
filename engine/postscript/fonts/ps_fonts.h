// Fonts of the PostScript interpreter: the questions asked of font dictionaries, the font
// programs a job carries, the FreeType faces of font names, and the glyph outlines.
#pragma once

#include "engine/fonts/interp/host_glyph_index.h"
#include "engine/postscript/interp.h"

#include <QHash>
#include <QPainterPath>
#include <QSet>
#include <QString>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <memory>
#include <vector>

namespace teskpdf {

// --- Font dictionaries (any value is accepted; missing keys read as null) -------------------

// The name for messages: CIDFontName when it is a non-empty name, else FontName when it is a
// name, else empty; "(none)" for a value that is no dictionary.
QByteArray fontLabel(const PsObject &font);
// The name a font's face is looked up by: FontName when it is a name, else __name when it is
// a literal name, else "Helvetica" (also for a value that is no dictionary).
QByteArray faceNameOf(const PsObject &font);
// Whether the font's FontType is a finite number whose integer is type.
bool isFontType(const PsObject &font, std::int64_t type);
// The first six numbers of FontMatrix when it has at least six elements, else the identity.
PdfMatrix fontMatrixOf(const PsObject &font);
// Element 0 of FDepVector, or null.
PsObject firstDescendant(const PsObject &font);
// The Unicode text FontInfo's GlyphNames2Unicode gives a glyph name; empty when none.
QString glyphNames2Unicode(const PsObject &font, const QByteArray &glyphName);
// The same from the GlyphNames2Unicode table itself (a font's FontInfo entry).
QString glyphNames2UnicodeEntry(const PsObject &table, const QByteArray &glyphName);
// The GlyphNames2Unicode table of a font's FontInfo; null when there is none.
PsObject glyphNames2UnicodeTable(const PsObject &font);
// Big-endian UTF-16 code units; an odd last byte is ignored.
QString utf16BeText(const QByteArray &bytes);
// A new dictionary sharing the entries of a dictionary until one side changes.
PsObject copyFontDict(const PsObject &font);

// --- Programs and faces --------------------------------------------------------------------

using GlyphNameMap = QHash<QByteArray, std::int32_t>;

// The face of one font name. Closes its FreeType face when the last reference goes.
struct FontFace {
    QByteArray name;
    // The bytes the face reads; shared with other faces on the same program or host file.
    std::shared_ptr<const QByteArray> program;
    FT_Face face = nullptr;
    double unitsPerEm = 1000;
    bool fromDocument = false;
    // The font's own encoding charmap is selected: codes map through it.
    bool customEncoding = false;
    bool hasGlyphMap = false;
    // A Type 42 font's CharStrings (may be null while hasGlyphMap is set).
    std::shared_ptr<const GlyphNameMap> glyphMap;
    int faceIndex = 0;
    // -2 not tried, -1 not embeddable, else the engine's font handle.
    int handle = -2;
    bool substituted = false;
    // Nothing was found for the name: Helvetica's face (or none) stands in.
    bool lastResort = false;
    // The host's face of the Symbol design for the standard name: its character map maps the
    // codes of Symbol's own encoding, whose texts are known.
    bool symbolCodes = false;
    // The host's Symbol face with its symbol charmap: codes are looked up as 0xF000 + code.
    bool symbol = false;
    // A font of the Dingbats design by its name: its glyph names a1 to a206 tell its texts.
    bool dingbats = false;
    // Tells this face's glyphs apart from those of a face made earlier under the same name.
    quint64 serial = 0;
    // The CharStrings and Private dictionaries that font dictionaries of this face show to
    // PostScript, made at the first request (null until then).
    PsObject charStrings;
    PsObject privateDict;

    FontFace() = default;
    FontFace(const FontFace &) = delete;
    FontFace &operator=(const FontFace &) = delete;
    ~FontFace();
};

using FontFacePtr = std::shared_ptr<FontFace>;

// The TrueType file of an sfnts array: its strings joined, each string of odd length without
// its last byte, other elements skipped; empty past 64 MiB.
QByteArray sfntsBytes(const PsObject &sfnts);

// The advance of character i (code) in user space: the glyph's own (dx, dy), replaced by the
// options' widths or increased by their extra advances.
QPointF showAdvance(const ShowOptions *options, qsizetype i, std::int64_t code, double dx, double dy);

// The outline of the glyph loaded in the slot, every coordinate times scale, nonzero fill.
QPainterPath glyphSlotPath(FT_GlyphSlot slot, double scale);

// A glyph shown at placement (glyph space to device space): its outline, still in glyph space
// (paintGlyphs maps the outlines it draws by the glyph's matrix), its code, origin and matrix;
// text and glyph id are the caller's.
GlyphShape placedGlyphShape(const QPainterPath &outline, const PdfMatrix &placement, int code);
// The same placement given to a shape in place (its outline and text left as they are).
void placeGlyphShape(GlyphShape &shape, const PdfMatrix &placement, int code);

// Counts a shown glyph toward the directions of its baseline (right, up, left, down), which
// decide whether a page is turned.
void tallyTextDirection(std::int32_t (&counts)[4], const PdfMatrix &placement);

// A font program the job carries: a Type 1 program as a range of the program text, or the
// joined bytes of a Type 42 font.
struct FontProgram {
    qsizetype start = 0;
    qsizetype end = 0;
    std::shared_ptr<const QByteArray> bytes;
    // The font's name when the program is stored under another key (a Type 42 font whose name
    // another program holds already); empty when the key is the name.
    QByteArray fontName;
    // A Type 1 program without a header line of its own (its text begins at the font
    // dictionary): a header is put before it when its face is opened.
    bool headerless = false;
    // The font's index in a CFF font set that holds several fonts.
    int faceIndex = 0;
};

// A glyph read from a face: its index (0: none), advance in 1000ths of the em, outline (read
// only when asked for), and the Unicode character and text of its glyph name (or of its code
// in the standard encoding when it has no name).
struct FaceGlyph {
    FT_UInt index = 0;
    double width = 500;
    QPainterPath outline;
    bool hasOutline = false;
    QString unicodeText;
    QString nameText;
};

// A glyph of a face by its glyph name and code: these decide the glyph a face gives, so a text
// shown again reads nothing from FreeType. CID-keyed faces use the glyph index as code.
struct FaceGlyphKey {
    QByteArray name;
    quint32 code = 0;
    bool operator==(const FaceGlyphKey &o) const { return code == o.code && name == o.name; }
};

// The interpreter's key hash for the name: shows look a glyph up by its short name for every
// character.
inline size_t qHash(const FaceGlyphKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.code, psKeyHash(key.name.constData(), key.name.size(), seed));
}

// The glyphs read from one face, and the bytes they are counted as.
struct FaceGlyphs {
    QHash<FaceGlyphKey, FaceGlyph> glyphs;
    std::int64_t bytes = 0;
};

// Per-job font state of the interpreter.
struct PsFontStore {
    QHash<QByteArray, FontProgram> programs;
    // Name -> CharStrings map of a Type 42 font; a null map when it had none.
    QHash<QByteArray, std::shared_ptr<const GlyphNameMap>> glyphMaps;
    QHash<QByteArray, FontFacePtr> faces;
    // Raised whenever programs or faces change: fontFaceOf keeps its last answer while it stays.
    quint64 facesChanges = 0;
    QSet<QByteArray> reportedMissing;
    // Host font files already charged to the job's memory.
    QSet<QString> chargedHostFiles;
    // Positions of the Type 1 headers and of "/FontName" in the program text, ascending;
    // made once per job at the first eexec.
    bool indexed = false;
    std::vector<qsizetype> headers;
    std::vector<qsizetype> fontNames;
    // Where the last eexec section recorded ended in the program text.
    qsizetype lastSectionEnd = 0;
    // The joined sfnts of an array, so re-encoded copies of a Type 42 font share one program.
    struct JoinedSfnts {
        PsObject array;
        std::shared_ptr<const QByteArray> bytes;
        // The key of programs the program is stored under.
        QByteArray key;
    };
    QHash<const void *, JoinedSfnts> joined;
    // Glyphs read from the faces by face serial, bounded by glyphBytes. A face made anew gets a
    // new serial, so the glyphs of the face it replaces are never found again; they are dropped
    // when that face is.
    QHash<quint64, FaceGlyphs> glyphs;
    std::int64_t glyphBytes = 0;
    // Counts the changes of glyphs: a change may move the kept glyphs, so the hits below
    // hold only while it stays what it was when they were taken.
    quint64 glyphsGeneration = 1;
    // The glyph last found for each code (by its low byte): text shows the same few codes of
    // a face again and again, and a hit answers without hashing the glyph name.
    struct GlyphHit {
        quint64 generation = 0;
        quint64 face = 0;
        quint32 code = 0;
        QByteArray name;
        const FaceGlyph *glyph = nullptr;
    };
    mutable std::array<GlyphHit, 256> glyphHits;
    quint64 lastFaceSerial = 0;
    // Faces of CIDFontType 0 data read by StartData, by the data's string buffer (kept alive
    // here, so that the key stays unique).
    struct CidType1Face {
        PsObject data;
        std::shared_ptr<FontFace> face;
        // The host's copy of the font by glyph outline (looked for once), and the texts it gave.
        std::shared_ptr<const PsHostGlyphIndex> hostIndex;
        bool hostIndexTried = false;
        QHash<int, QString> glyphTexts;
    };
    QHash<const void *, CidType1Face> cidType1Faces;
    // Numbers the keys of Type 42 programs that share a font name with another program, and
    // the keys of Type 1 programs.
    quint64 lastProgramSerial = 0;
    // Font name -> the key of the Type 1 program last recorded under it (the program is stored
    // under both). The dictionaries findfont makes carry that key, so that each keeps its
    // program when a later one (another subset of the same font) takes the name.
    QHash<QByteArray, QByteArray> type1Keys;

    // The glyph of a face under key, null when none is kept.
    const FaceGlyph *findGlyph(quint64 face, const FaceGlyphKey &key) const;
    // The same by the key's parts (no key is made when a recent hit answers).
    const FaceGlyph *findGlyph(quint64 face, const QByteArray &name, quint32 code) const;
    // Keeps a face's glyph under key (replacing what it held) and returns the kept copy, valid
    // until the next change; all glyphs are dropped first when the new one would pass the bound.
    const FaceGlyph &keepGlyph(quint64 face, const FaceGlyphKey &key, FaceGlyph glyph);
    // Drops the glyphs of a face that is no longer used.
    void dropGlyphs(quint64 face);
    // Removes the face of a font name, with its glyphs.
    void dropFace(const QByteArray &name);

    PsFontStore() = default;
    // The hits point into this store's glyphs: a copy would point into the original.
    PsFontStore(const PsFontStore &) = delete;
    PsFontStore &operator=(const PsFontStore &) = delete;
};

} // namespace teskpdf
