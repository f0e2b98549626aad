// Fuzzes the table directory reader and the TrueType file rebuilt for embedding: the input is
// read as an sfnt, its glyphs (with the components of composite ones) are taken from glyf, and
// the rebuilt file must either be empty or carry a consistent directory with the checksum
// adjustment's sum; FreeType then opens it and loads the glyphs, or refuses it.
#include "engine/fonts/truetype_rebuild.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace teskpdf;
    static FT_Library library = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const SfntTableMap tables = sfntTables(input);
    std::int64_t gathered = 0;
    for (const auto &entry : tables)
        gathered += entry.second.size();
    if (gathered > 2 * std::int64_t(size))
        std::abort();

    const GlyphDataMap all = sfntGlyphData(tables);
    const int numGlyphs = sfntNumGlyphs(tables);
    // Every other glyph of the first 64, with their components, as a directory font would hold them.
    QList<quint16> shown;
    for (int g = 0; g < std::min(numGlyphs, 64); g += 2)
        shown.append(quint16(g));
    GlyphDataMap kept;
    for (const quint16 id : withComponentGlyphs(shown, all)) {
        const auto it = all.find(id);
        if (it != all.end())
            kept.insert(*it);
    }

    const QByteArray file = buildSfntForEmbedding(tables, kept, numGlyphs);
    if (file.isEmpty())
        return 0;
    if (sfntChecksum(file) != 0xB1B0AFBAu)
        std::abort();
    const SfntTableMap back = sfntTables(file);
    if (back.count(QByteArrayLiteral("glyf")) != 1 || back.count(QByteArrayLiteral("loca")) != 1
        || back.count(QByteArrayLiteral("gdir")) != 0)
        std::abort();
    // The kept glyphs come back (padded to 4 bytes), and nothing else.
    const GlyphDataMap read = sfntGlyphData(back);
    if (read.size() != kept.size())
        std::abort();
    for (const auto &[glyph, bytes] : kept) {
        const auto it = read.find(glyph);
        if (it == read.end() || it->second.left(bytes.size()) != bytes
            || it->second.size() != (bytes.size() + 3) / 4 * 4)
            std::abort();
    }

    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(file.constData()), FT_Long(file.size()), 0, &face)
        != 0)
        return 0;
    for (const auto &entry : kept)
        FT_Load_Glyph(face, FT_UInt(entry.first), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    FT_Done_Face(face);
    return 0;
}
