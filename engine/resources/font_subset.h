// Subset font programs and ToUnicode CMap programs for the font resources.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace teskpdf {

// A subset of an sfnt program (face faceIndex of a collection) holding glyph 0 and the given
// glyphs under their own ids (unused ids below the highest one become empty glyphs). Empty when
// HarfBuzz cannot make one. Never throws.
QByteArray subsetFont(const QByteArray &program, int faceIndex, const QSet<quint16> &glyphs);

// The ToUnicode CMap program with two-byte codes (glyph ids) for the recorded texts.
QByteArray writeToUnicodeCMap(const QHash<quint16, quint32> &glyphCodePoints,
                              const QHash<quint16, QString> &glyphStrings);

// The ToUnicode CMap program with one-byte codes, for code -> text pairs (ascending codes).
QByteArray writeSimpleToUnicodeCMap(const QList<QPair<int, QString>> &entries);

} // namespace teskpdf
