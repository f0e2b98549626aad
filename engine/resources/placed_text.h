// Turning text into the byte codes of a font, as show_placed_glyphs writes them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace teskpdf {

class PdfFont;

// Code point -> one-byte code of WinAnsiEncoding (0) or MacRomanEncoding (1); where two codes
// share a code point the lower code is kept. Built once per process; thread-safe.
const QHash<quint32, int> &encodingReverseMap(int encoding);
// The map itself, built anew.
QHash<quint32, int> buildEncodingReverseMap(int encoding);

// Encodes text with the font: one-byte codes for a simple font, two-byte glyph ids otherwise
// (the text read as glyph ids for "glyphid", mapped through the charmap or the built-in
// encoding, or shaped for a vertical font). Marks the glyphs used, records their texts for the
// ToUnicode map and, when widthSum is given, stores the sum of the advances in 1/1000 em.
// A character a simple font cannot encode becomes '?' with one warning per font. Never throws.
QByteArray encodePlacedText(PdfFont &font, const QString &text, double *widthSum = nullptr);
// One glyph id of a "glyphid" font as encodePlacedText encodes it, appended to `bytes`;
// returns its advance in 1/1000 em. Never throws.
double appendPlacedGlyphId(PdfFont &font, quint16 gid, QByteArray &bytes);
// What appendPlacedGlyphId does but the bytes: marks the glyph used, records its text and
// returns its advance in 1/1000 em. For writers that put the code into the content themselves.
// Never throws.
double markPlacedGlyphId(PdfFont &font, quint16 gid);

} // namespace teskpdf
