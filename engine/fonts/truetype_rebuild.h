// TrueType files of CID-keyed fonts: the table directory of an sfnts program, the glyph
// descriptions of its glyf table, the components composite glyphs name, and the TrueType file
// rebuilt for embedding from the tables and the glyphs downloaded so far.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <map>

namespace teskpdf {

// Table tag (4 bytes) -> table bytes, ordered by tag as bytes.
using SfntTableMap = std::map<QByteArray, QByteArray>;
// Glyph index -> glyph description (glyf bytes).
using GlyphDataMap = std::map<int, QByteArray>;

// The tables of a TrueType file by its table directory: nothing for 11 bytes or fewer; reading
// stops at the first entry that does not fit wholly in the bytes; an entry whose range does not
// lie inside the bytes is skipped; a later entry of a tag replaces an earlier one. Checksums are
// not verified. Entries are taken while the table bytes gathered stay within twice the file's
// size, so a directory whose entries overlap cannot multiply its size.
SfntTableMap sfntTables(const QByteArray &program);

// The glyph descriptions of the glyf table, cut by loca in head's format (short or long), for
// the glyphs maxp counts; empty descriptions and ranges outside glyf are left out.
GlyphDataMap sfntGlyphData(const SfntTableMap &tables);

// numGlyphs of maxp (its big-endian 16-bit number at byte 4); 0 when maxp has fewer than 6 bytes.
int sfntNumGlyphs(const SfntTableMap &tables);

// The ids followed by the glyphs that composite descriptions among them name as components
// (read from glyphData with bounds, followed to depth 8), each component once and only when it
// is not among the ids. Components are listed whether glyphData holds them or not.
QList<quint16> withComponentGlyphs(const QList<quint16> &ids, const GlyphDataMap &glyphData);

// Big-endian 16- and 32-bit numbers appended to out; zero bytes up to a multiple of 4.
void appendU16(QByteArray &out, std::uint32_t value);
void appendU32(QByteArray &out, std::uint32_t value);
void padTo4(QByteArray &out);

// glyf from the descriptions of glyphs 0 .. numGlyphs - 1 in order, each padded to 4 bytes, and
// long loca with the numGlyphs + 1 offsets into it; false when glyf would pass 32-bit offsets.
bool buildGlyfAndLoca(const GlyphDataMap &glyphs, int numGlyphs, QByteArray *glyf, QByteArray *loca);

// Sum modulo 2^32 of the big-endian 32-bit words of the bytes, a last partial word padded with
// zero bytes.
std::uint32_t sfntChecksum(const QByteArray &bytes);

// The TrueType file embedded for a font whose glyphs come from a glyph directory: every table
// but "gdir", glyf and loca (long) rebuilt from the glyphs 0 .. numGlyphs - 1, head with long
// loca and a checkSumAdjustment that makes the file's sum 0xB1B0AFBA, tables ordered by tag with
// correct checksums. Empty when head has 53 bytes or fewer, numGlyphs lies outside 0..65535, or
// the file would not fit the format's 16-bit table count and 32-bit offsets.
QByteArray buildSfntForEmbedding(const SfntTableMap &tables, const GlyphDataMap &glyphs, int numGlyphs);

} // namespace teskpdf
