// An installed font indexed by glyph outline, so that a glyph of an embedded subset of the same
// font finds the Unicode text of its host twin (or of the twin's ligature components).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace teskpdf {

class PsHostGlyphIndex {
public:
    ~PsHostGlyphIndex();

    std::shared_ptr<const QByteArray> fontData;
    FT_Face face = nullptr;
    QHash<QByteArray, QList<int>> glyphsByOutline;
    QHash<int, quint32> unicodeByGlyph;
    QHash<int, QList<int>> ligatureComponents;

    QString glyphText(int glyph, int depth) const;
    // The text of a glyph of another face whose outline equals a host glyph's; empty when none.
    QString textForFaceGlyph(FT_Face otherFace, int glyph) const;
};

// The index of the installed font of that name (not one found only through the standard-font
// aliases) when its units per em match; null otherwise. One index serves every caller of one
// file, face and units per em while any of them holds it.
std::shared_ptr<const PsHostGlyphIndex> buildHostGlyphIndex(const QByteArray &fontName, int unitsPerEm);

// Contour ends, points and their on/off tags of an unscaled glyph; empty without points.
QByteArray outlineKey(FT_Face face, int glyph);

} // namespace teskpdf
