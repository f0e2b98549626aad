// Building a CID-keyed CFF program from the outlines of a Type 1 face (declared in
// cff_program.h).
#include "engine/resources/cff_program.h"

#include FT_OUTLINE_H

#include <algorithm>

namespace teskpdf {
namespace {

enum CharStringOp : char { RLineTo = 5, RRCurveTo = 8, EndChar = 14, RMoveTo = 21 };

// One glyph as a Type 2 charstring in font units: the width, then (when withOutline) each
// contour as rmoveto, rlineto and rrcurveto from the current point, then endchar.
QByteArray type1GlyphCharString(FT_Face face, FT_UInt glyph, bool withOutline)
{
    QByteArray cs;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
        cffCharStringNumber(cs, 0);
        cs.append(EndChar);
        return cs;
    }
    const FT_GlyphSlot slot = face->glyph;
    cffCharStringNumber(cs, slot->metrics.horiAdvance);
    if (withOutline && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        const FT_Outline &outline = slot->outline;
        qint64 cx = 0, cy = 0;
        auto moveTo = [&](const FT_Vector &p, char op) {
            cffCharStringNumber(cs, p.x - cx);
            cffCharStringNumber(cs, p.y - cy);
            cx = p.x;
            cy = p.y;
            if (op)
                cs.append(op);
        };
        int start = 0;
        for (int c = 0; c < outline.n_contours; ++c) {
            const int end = outline.contours[c];
            if (end < start || end >= outline.n_points) // a damaged contour list ends the glyph
                break;
            const int count = end - start + 1;
            auto tag = [&](int k) { return FT_CURVE_TAG(outline.tags[start + (k % count)]); };
            auto point = [&](int k) -> const FT_Vector & { return outline.points[start + (k % count)]; };
            int first = -1;
            for (int k = 0; k < count && first < 0; ++k)
                if (tag(k) == FT_CURVE_TAG_ON)
                    first = k;
            if (first >= 0) {
                moveTo(point(first), RMoveTo);
                // Steps 1..count walk around the contour back to the first point.
                int step = 1;
                while (step <= count) {
                    const int k = first + step;
                    if (tag(k) == FT_CURVE_TAG_ON) {
                        moveTo(point(k), RLineTo);
                        ++step;
                    } else if (tag(k) == FT_CURVE_TAG_CUBIC && step + 2 <= count) {
                        moveTo(point(k), 0);
                        moveTo(point(k + 1), 0);
                        moveTo(point(k + 2), RRCurveTo);
                        step += 3;
                    } else {
                        ++step;
                    }
                }
            }
            start = end + 1;
        }
    }
    cs.append(EndChar);
    return cs;
}

// The FontMatrix of a face whose units per em are not 1000, and the face's FontBBox.
QByteArray type1TopDictEntries(FT_Face face)
{
    const int upem = face && face->units_per_EM != 0 ? face->units_per_EM : 1000;
    const FT_BBox box = face ? face->bbox : FT_BBox{0, 0, 0, 0};
    QByteArray d;
    if (upem != 1000) {
        appendCffDictReal(d, 1.0 / upem);
        appendCffDictInteger(d, 0);
        appendCffDictInteger(d, 0);
        appendCffDictReal(d, 1.0 / upem);
        appendCffDictInteger(d, 0);
        appendCffDictInteger(d, 0);
        appendCffDictOperator(d, 1207);
    }
    appendCffDictInteger(d, box.xMin);
    appendCffDictInteger(d, box.yMin);
    appendCffDictInteger(d, box.xMax);
    appendCffDictInteger(d, box.yMax);
    appendCffDictOperator(d, 5);
    return d;
}

} // namespace

QByteArray buildCffFromType1(FT_Face face, const QByteArray &fontName, const QSet<quint16> &usedGlyphs, bool subset,
                             int &glyphCount)
{
    qint64 n = face ? face->num_glyphs : 0;
    if (subset && !usedGlyphs.isEmpty()) {
        const quint16 highest = *std::max_element(usedGlyphs.cbegin(), usedGlyphs.cend());
        n = std::min<qint64>(n, qint64(highest) + 1);
    }
    n = std::clamp<qint64>(n, 1, 65535);
    glyphCount = int(n);

    QList<QByteArray> charStrings;
    charStrings.reserve(n);
    for (qint64 g = 0; g < n; ++g) {
        const bool outline = !subset || g == 0 || usedGlyphs.contains(quint16(g));
        if (face) {
            charStrings.append(type1GlyphCharString(face, FT_UInt(g), outline));
        } else {
            QByteArray cs;
            cffCharStringNumber(cs, 0);
            cs.append(char(EndChar));
            charStrings.append(cs);
        }
    }

    QByteArray name = fontName.isEmpty() ? QByteArray("Type1") : fontName;
    name.replace(' ', '-');

    CidCffParts parts;
    parts.names = {name};
    parts.topDictEntries = type1TopDictEntries(face);
    parts.globalSubrs = QByteArray(2, '\0');
    parts.charStrings = writeCffIndex(charStrings);
    parts.glyphCount = n;
    // Format 3: one range from glyph 0 with font DICT 0, then the sentinel.
    parts.fdSelect = QByteArray::fromHex("030001000000");
    parts.fdSelect.append(char((n >> 8) & 0xFF)).append(char(n & 0xFF));
    parts.fontDicts = {{{}, 0, {}}};
    // defaultWidthX and nominalWidthX 0: every charstring carries its width.
    parts.privates = {{4, QByteArray::fromHex("8B148B15")}};
    return assembleCidCff(parts);
}

} // namespace teskpdf
