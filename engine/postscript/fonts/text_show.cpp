// The text-showing routine of base fonts (Type 1, Type 42 and fonts only named): each byte
// selects a glyph of the font's face, placed at the current point.
#include "engine/postscript/fonts/ps_fonts.h"

#include "engine/fonts/glyph_names.h"
#include "engine/resources/pdf_font.h"

#include <QTransform>

#include <cmath>

namespace teskpdf {

namespace {

// The name at i of the array (the array's own text, valid while the array is unchanged), or
// `none` when there is no name.
const QByteArray &nameAtOr(const PsObject &array, qsizetype i, const QByteArray &none)
{
    if (i >= array.elementCount())
        return none;
    const PsObject &e = (*array.elements)[i];
    return e.isName() ? e.text : none;
}

// The glyph of a code in a face: by the Type 42 CharStrings, the glyph name, the font's own
// encoding or Unicode, in that order; a missing glyph advances by 500 units.
FaceGlyph readGlyph(const FontFace &face, const QByteArray &glyphName, quint32 code, quint32 unicode, bool outline)
{
    FaceGlyph glyph;
    if (!face.face)
        return glyph;
    FT_Face ft = face.face;
    FT_UInt g = 0;
    bool found = false;
    if (face.glyphMap && !glyphName.isEmpty()) {
        const auto it = face.glyphMap->constFind(glyphName);
        if (it != face.glyphMap->cend() && *it >= 0 && *it < ft->num_glyphs) {
            g = FT_UInt(*it);
            found = true;
        }
    }
    if (!found && !glyphName.isEmpty())
        g = FT_Get_Name_Index(ft, glyphName.constData());
    if (g == 0 && face.customEncoding)
        g = FT_Get_Char_Index(ft, code);
    if (g == 0 && !found) {
        if (unicode == 0 || face.customEncoding) {
            g = FT_Get_Char_Index(ft, code);
        } else {
            g = FT_Get_Char_Index(ft, unicode);
            if (g == 0)
                g = FT_Get_Char_Index(ft, code);
        }
    }
    if (face.symbol)
        g = FT_Get_Char_Index(ft, code + 0xF000);
    glyph.hasOutline = true;
    if (g == 0 || FT_Load_Glyph(ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return glyph;
    glyph.index = g;
    const double scale = 1000.0 / face.unitsPerEm;
    glyph.width = double(ft->glyph->metrics.horiAdvance) * scale;
    if (outline)
        glyph.outline = glyphSlotPath(ft->glyph, scale);
    glyph.hasOutline = outline;
    return glyph;
}

// readGlyph through the store's glyphs: each face, name and code is read once (its outline
// once more when it was first read without).
const FaceGlyph &selectGlyph(PsFontStore &store, const FontFace &face, const QByteArray &glyphName, quint32 code,
                             bool outline)
{
    const FaceGlyph *kept = store.findGlyph(face.serial, glyphName, code);
    if (kept && (kept->hasOutline || !outline))
        return *kept;
    const FaceGlyphKey key{glyphName, code};
    const quint32 dingbat = face.dingbats ? dingbatsGlyphUnicode(glyphName) : 0;
    const quint32 unicode = dingbat               ? dingbat
                            : glyphName.isEmpty() ? encodingToUnicode("StandardEncoding", code)
                                                  : glyphNameToUnicode(glyphName);
    FaceGlyph glyph = readGlyph(face, glyphName, code, unicode, outline);
    if (unicode != 0)
        glyph.unicodeText = QString(QChar(char16_t(unicode & 0xFFFF)));
    if (dingbat) {
        glyph.nameText = glyph.unicodeText;
    } else if (const GlyphNameReading reading = readGlyphName(glyphName); reading.whole) {
        // Only a name read whole gives text: a ligature read in part would give wrong text.
        glyph.nameText = expandLigatures(reading.text);
    }
    if (face.symbolCodes && glyph.index != 0 && (unicode == 0 || glyph.nameText.isEmpty())) {
        // Symbol's glyph names (alpha, arrowright) are no text names: the Symbol code the
        // face's character map gives the glyph under tells its text.
        for (FT_ULong symbolCode = 0x20; symbolCode <= 0xFE; ++symbolCode) {
            if (FT_Get_Char_Index(face.face, symbolCode) == glyph.index) {
                glyph.nameText = symbolEncodingText(quint32(symbolCode));
                glyph.unicodeText = glyph.nameText;
                break;
            }
        }
    }
    return store.keepGlyph(face.serial, key, std::move(glyph));
}

} // namespace

void placeGlyphShape(GlyphShape &shape, const PdfMatrix &placement, int code)
{
    shape.code = code;
    shape.origin = QPointF(placement.e, placement.f);
    shape.glyphMatrix = placement;
}

GlyphShape placedGlyphShape(const QPainterPath &outline, const PdfMatrix &placement, int code)
{
    GlyphShape shape;
    shape.outline = outline;
    placeGlyphShape(shape, placement, code);
    return shape;
}

void tallyTextDirection(std::int32_t (&counts)[4], const PdfMatrix &placement)
{
    if (std::fabs(placement.b) > std::fabs(placement.a))
        ++counts[placement.b > 0 ? 1 : 3];
    else
        ++counts[placement.a >= 0 ? 0 : 2];
}

QPointF showAdvance(const ShowOptions *options, qsizetype i, std::int64_t code, double dx, double dy)
{
    if (!options)
        return QPointF(dx, dy);
    const auto number = [options](qsizetype k) {
        if (k < 0 || k >= options->widths.size())
            return 0.0;
        const PsObject &e = options->widths[k];
        return e.isNumber() ? e.number : 0.0;
    };
    switch (options->widthsMode) {
    case 1: return QPointF(number(i), 0);
    case 2: return QPointF(0, number(i));
    case 3: return QPointF(number(2 * i), number(2 * i + 1));
    default:
        dx += options->ax;
        dy += options->ay;
        if (code == options->charCode) {
            dx += options->cx;
            dy += options->cy;
        }
        return QPointF(dx, dy);
    }
}

std::pair<double, double> Interp::showText(const QByteArray &bytes, bool paint, bool charpath,
                                           const ShowOptions *options)
{
    if (currentFont.isDict()) {
        const PsObject type = currentFont.dictGet(QByteArrayLiteral("FontType"));
        if (type.isNumber() && std::isfinite(type.number) && psToInt64(type.number) == 3
            && (currentFont.dictHas(QByteArrayLiteral("BuildGlyph"))
                || currentFont.dictHas(QByteArrayLiteral("BuildChar"))))
            return showType3Text(bytes, paint && !charpath, paint || charpath, options);
    }
    if (currentFont.isCompositeFont() || currentFont.isCidFont())
        return showCompositeText(bytes, paint, charpath, options);

    const QByteArray fontName = currentFontName();
    const FontFacePtr face = fontFaceOf(currentFont);
    const PdfMatrix fontMatrix = currentFontMatrix();
    if (documentMode && paint && face->substituted && currentFont.isDict())
        reportMissingFont(*face);

    PsObject encoding = currentFont.isDict() ? currentFont.dictGet(QByteArrayLiteral("Encoding")) : PsObject();
    if (encoding.elementCount() < 128)
        encoding = PsObject();
    const QByteArray noName;
    const bool minusIsHyphen = nameAtOr(encoding, 45, noName) == "minus" && nameAtOr(encoding, 173, noName) == "hyphen";

    const bool outlines = paint || charpath;
    // Glyphs that go out as glyphs of the face's font, once it is loaded, need no outline: only
    // their width is read. A kshow procedure may change what paints the run, so its glyphs
    // keep their outlines.
    const bool fontGlyphs = paint && !charpath && !(options && options->proc.type == PsObjectType::Procedure)
                            && face->handle >= 0 && embedFontFace(face, {}) == face->handle
                            && paintsFontGlyphs(face->handle);
    PsFontStore &store = fontStore();
    // A painted show places one glyph per byte: the run is made at its size at once and filled
    // in place.
    GlyphRun run;
    if (outlines && !charpath)
        run.resize(bytes.size());
    // What stays the same from glyph to glyph unless a kshow procedure runs in between.
    PdfMatrix device = pathMatrix();
    std::optional<QTransform> inverse = pathInverse();
    PsObject names2Unicode = textAsFonts ? glyphNames2UnicodeTable(currentFont) : PsObject();
    double total = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint32 code = uchar(bytes[i]);
        // Referred to, not copied: nothing changes the encoding until the kshow procedure
        // below, after the name's last use.
        const QByteArray &glyphName = options && !options->glyphName.isEmpty() ? options->glyphName
                                                                               : nameAtOr(encoding, code, noName);
        // A pointer into the store, valid until the store reads the next glyph.
        const FaceGlyph *glyph = &selectGlyph(store, *face, glyphName, code, outlines && !fontGlyphs);

        const QPointF at = inverse ? inverse->map(currentPoint) : QPointF(0, 0);
        const PdfMatrix placement = device.concat(PdfMatrix{1, 0, 0, 1, at.x(), at.y()}).concat(fontMatrix);

        if (outlines) {
            if (charpath) {
                currentPath.addPath(toTransform(placement).map(glyph->outline));
            } else {
                GlyphShape &shape = run.data()[i];
                placeGlyphShape(shape, placement, int(code));
                if (textAsFonts) {
                    shape.text = glyphNames2UnicodeEntry(names2Unicode, glyphName);
                    if (shape.text.isEmpty() && !face->symbol)
                        shape.text = glyph->nameText;
                } else {
                    shape.text = glyph->unicodeText;
                }
                if (minusIsHyphen && code == 45 && glyphName == "minus")
                    shape.text = QStringLiteral("-");
                shape.glyphId = textAsFonts ? int(glyph->index) : 0;
                if (!fontGlyphs || !placedAsFontGlyph(shape)) {
                    if (fontGlyphs)
                        glyph = &selectGlyph(store, *face, glyphName, code, true);
                    shape.outline = glyph->outline;
                    // The face's serial and the glyph's index decide its outline.
                    if (glyph->index != 0 && face->serial <= 0xFFFFFFFFu)
                        shape.outlineKey = face->serial << 32 | glyph->index;
                }
                if (documentMode)
                    tallyTextDirection(textDirectionCounts, placement);
            }
        }

        double dx = fontMatrix.a * glyph->width;
        double dy = fontMatrix.b * glyph->width;
        const QPointF step = showAdvance(options, i, code, dx, dy);
        dx = step.x();
        dy = step.y();
        total += dx;
        if (outlines) {
            currentPoint += QPointF(device.a * dx + device.c * dy, device.b * dx + device.d * dy);
            hasCurrentPoint = true;
        }
        if (paint && options && options->proc.type == PsObjectType::Procedure && i + 1 < bytes.size()) {
            pushNumber(code);
            pushNumber(uchar(bytes[i + 1]));
            try {
                executeObject(options->proc);
            } catch (const PsExit &) {
            }
            device = pathMatrix();
            inverse = pathInverse();
            names2Unicode = textAsFonts ? glyphNames2UnicodeTable(currentFont) : PsObject();
        }
        countWork();
    }
    if (paint)
        paintGlyphs(run, fontName, embedFontFace(face, run));
    return {total, 0};
}

} // namespace teskpdf
