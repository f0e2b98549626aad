// Reading substitutions out of an OpenType GSUB table, to trace a substituted or ligature
// glyph back to the glyphs (and so the characters) it stands for.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtGlobal>

namespace teskpdf {

// Substitute glyph -> the glyph it replaces.
using ReverseSubstitutionMap = QHash<quint32, quint32>;
// Ligature glyph -> its component glyphs in order.
using LigatureMap = QHash<quint32, QList<quint32>>;

// Collects single (type 1) and alternate (type 3) substitutions of every lookup, extension
// lookups (type 7) followed, as substitute -> base. Entries already in the map are kept, so the
// first lookup that names a substitute wins. A table that is not GSUB 1.x adds nothing; damaged
// parts are skipped, and the total work is bounded, so a malformed table only shortens the result.
void readGsubSingleSubstitutions(const QByteArray &gsub, ReverseSubstitutionMap &map);

// Collects ligatures (type 4) of 2 to 8 components of every lookup, extension lookups followed,
// as ligature -> components. Same header checks, first-wins rule and bounds as above.
void readGsubLigatures(const QByteArray &gsub, LigatureMap &map);

// Glyph ids of the Coverage table at offset, by coverage index (formats 1 and 2). Empty for
// another format, a table that runs past the bytes or a coverage of more than 65,536 entries.
QList<quint32> readCoverage(const QByteArray &bytes, qint64 offset);

// Adds the ligatures of the ligature substitution subtable (format 1) at offset.
void readLigatureSubtable(const QByteArray &bytes, qint64 offset, LigatureMap &map);

// map[substitute] = base unless either is 0, they are equal, or substitute is already mapped.
void addReverseSubstitution(ReverseSubstitutionMap &map, quint32 substitute, quint32 base);

} // namespace teskpdf
