// CIDFontType 2 fonts of the PostScript interpreter: the TrueType program of a CIDFont's sfnts
// (or rebuilt from the glyphs of its GlyphDirectory), CIDs mapped to glyph indices through
// CIDMap, and the FreeType face that answers for one glyph.
#pragma once

#include "engine/fonts/interp/host_glyph_index.h"
#include "engine/fonts/truetype_rebuild.h"
#include "engine/postscript/cmaps/cmap_program.h"
#include "engine/postscript/ps_object.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_INCREMENTAL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace teskpdf {

// A CID font as the PDF writer device embeds it; one per name, tables and instance for the
// whole job. A further instance is made only when a glyph's description changes.
struct EmbeddedCidFont {
    // SHA-1 of the name and the tables, followed by the decimal instance number.
    QByteArray key;
    std::int32_t instance = 0;
    // -2 not loaded yet, -1 refused, else the engine's font handle.
    std::int32_t handle = -2;
    QByteArray name;
    std::shared_ptr<const SfntTableMap> tables;
    // Glyph descriptions written into this instance so far (directory fonts only).
    GlyphDataMap glyphs;
    std::int32_t numGlyphs = 0;
    // Glyphs were added after the font was loaded: its program is replaced at the end.
    bool dirty = false;
    std::shared_ptr<const PsHostGlyphIndex> hostIndex;
    bool hostIndexTried = false;
    QHash<int, QString> glyphTexts;
    PsPayloadCharge charge;
};

using EmbeddedCidFontPtr = std::shared_ptr<EmbeddedCidFont>;

// Positions of the "%Creating CID Keyed Font: " comments in a job's program text, by the name
// before " => ", ascending; made once per job.
struct CidNameComments {
    QHash<QByteArray, std::vector<qsizetype>> positions;
};

// The font data of one sfnts array; shared by every font dictionary that carries the array.
// Closes its face when the last reference goes.
//
// A font with a GlyphDirectory opens its face once, on its tables without glyphs, and FreeType
// asks for each glyph's description as it reads the glyph (its incremental interface): the
// description is taken from the directory then and kept in glyphData, so a directory that
// gains glyphs costs only the glyphs read, never a rebuilt font.
struct CidFontData {
    // Kept so that the array's storage, the cache key, stays alive.
    PsObject sfnts;
    // The TrueType file the face reads: the joined sfnts, or (directory fonts) its tables
    // without glyphs.
    QByteArray program;
    FT_Face face = nullptr;
    bool faceBuilt = false;
    // Names the glyphs read from this face among the font store's glyphs; new whenever a glyph
    // read before may have changed.
    quint64 glyphSerial = 0;
    bool fromDirectory = false;
    // Entries of the GlyphDirectory dictionary when last looked at (-1 for an array).
    std::int32_t directorySize = -1;
    // The directory the face reads from and the metrics bytes before each description; set
    // before every read of a glyph.
    PsObject directory;
    int metricsBytes = 0;
    // The descriptions read from the directory since glyphSerial was made (directory fonts), by
    // glyph index; glyphs the face asked for that the directory did not hold, as components of
    // others, are in readAbsent.
    GlyphDataMap glyphData;
    std::set<int> readAbsent;
    QByteArray head, hhea, hmtx, maxp;
    std::shared_ptr<const SfntTableMap> tables;
    // numGlyphs of maxp, and whether a glyph was left out past the size limit.
    int numGlyphs = 0;
    bool droppedPastLimit = false;
    // Bytes of the descriptions in glyphData.
    std::int64_t directoryBytes = 0;
    // FreeType's handle on this record for the face's glyph reads (directory fonts).
    FT_Incremental_InterfaceRec incremental{};
    // The record of the instance the font's glyphs are embedded under (made on first use).
    EmbeddedCidFontPtr embedded;
    // Bytes charged to the job's live-byte budget for program, tables and glyph data.
    PsPayloadCharge charge;

    CidFontData() = default;
    CidFontData(const CidFontData &) = delete;
    CidFontData &operator=(const CidFontData &) = delete;
    ~CidFontData();

    // The description of glyph g as kept, or taken now from the directory (within the size
    // limit); null when the directory has none for it. What FreeType reads through.
    const QByteArray *directoryGlyph(int g);
    // Forgets every description read (their glyphs may have changed).
    void forgetDirectoryGlyphs();
};

using CidFontDataPtr = std::shared_ptr<CidFontData>;

// Where the texts of a string's characters come from: the root font's CMap resource, the CID
// font's GlyphNames2Unicode table and the ordering of its CIDSystemInfo when CIDs of it have
// known texts. Each is looked up at the first character that needs it and kept while one
// string is shown, as no PostScript runs meanwhile that could change the fonts.
struct CharTextSources {
    bool found = false;
    std::optional<CMapResource> resource;
    PsObject names2Unicode;
    bool orderingFound = false;
    bool orderingHasTexts = false;
    QByteArray ordering;
};

// The most glyph bytes one directory font collects.
inline constexpr std::int64_t kMaxDirectoryGlyphBytes = 0x4000000;

// CID -> glyph index by the CIDFont dictionary's CIDMap (and GDBytes); -1 when the map has no
// glyph for it. Results above 65535 mean "no glyph" as well.
std::int64_t cidToGlyph(const PsObject &font, std::int64_t cid);

// The GlyphDirectory entry of a glyph (dictionary keyed by number text, or array element): only
// a string counts, out views its bytes without the first skip bytes (valid while the directory
// holds that string unchanged).
bool glyphDirectoryEntry(const PsObject &directory, int skip, std::int64_t glyph, QByteArrayView *out);

// The TrueType file FreeType opens for a directory font: glyf and long loca from the collected
// glyphs 0 .. numGlyphs - 1, head with long loca, hhea, hmtx and maxp unchanged. Checksums are 0.
QByteArray buildSfntFromGlyphs(const CidFontData &data, int numGlyphs);

} // namespace teskpdf
