// The text-showing routine of base fonts (Type 1, Type 42 and fonts only named): each byte
// selects a glyph of the font's face, placed at the current point.
#include "engine/postscript/fonts/ps_fonts.h"

#include "engine/fonts/glyph_names.h"
#include "engine/resources/pdf_font.h"

#include <QTransform>

#include <array>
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

namespace {

// Whether the font shows through its glyph procedures: a Type 3 font with BuildGlyph or
// BuildChar.
bool showsThroughProcedures(const PsObject &font)
{
    if (!font.isDict())
        return false;
    const PsObject type = font.dictGet(QByteArrayLiteral("FontType"));
    return type.isNumber() && std::isfinite(type.number) && psToInt64(type.number) == 3
           && (font.dictHas(QByteArrayLiteral("BuildGlyph")) || font.dictHas(QByteArrayLiteral("BuildChar")));
}

// What a show with a base font keeps from glyph to glyph.
struct BaseFontShow {
    FontFacePtr face;
    PdfMatrix fontMatrix;
    // The font's Encoding; null when it holds fewer than 128 names (codes then select by the
    // face's own encoding).
    PsObject encoding;
    // Minus at 45 and hyphen at 173: that minus is shown with a hyphen's text.
    bool minusIsHyphen = false;
    // The glyphs go out as glyphs of the face's loaded font: only their widths are read.
    bool fontGlyphs = false;
    // What a kshow procedure may change: path space, its inverse and the font's
    // GlyphNames2Unicode table.
    PdfMatrix device;
    std::optional<QTransform> inverse;
    PsObject names2Unicode;
};

// Reads what a kshow procedure may change.
void takeShowSpace(const Interp &in, BaseFontShow &show)
{
    show.device = in.pathMatrix();
    show.inverse = in.pathInverse();
    show.names2Unicode = in.textAsFonts ? glyphNames2UnicodeTable(in.currentFont) : PsObject();
}

// The current font's face, matrix and encoding for a show; a missing font painted in document
// mode is reported.
BaseFontShow startBaseFontShow(Interp &in, bool paint, bool charpath, const ShowOptions *options)
{
    BaseFontShow show;
    show.face = in.fontFaceOf(in.currentFont);
    show.fontMatrix = in.currentFontMatrix();
    if (in.documentMode && paint && show.face->substituted && in.currentFont.isDict())
        in.reportMissingFont(*show.face);
    if (in.currentFont.isDict())
        show.encoding = in.currentFont.dictGet(QByteArrayLiteral("Encoding"));
    if (show.encoding.elementCount() < 128)
        show.encoding = PsObject();
    const QByteArray noName;
    show.minusIsHyphen = nameAtOr(show.encoding, 45, noName) == "minus"
                         && nameAtOr(show.encoding, 173, noName) == "hyphen";
    // A kshow procedure may change what paints the run, so its glyphs keep their outlines.
    show.fontGlyphs = paint && !charpath && !(options && options->proc.type == PsObjectType::Procedure)
                      && show.face->handle >= 0 && in.embedFontFace(show.face, {}) == show.face->handle
                      && in.paintsFontGlyphs(show.face->handle);
    takeShowSpace(in, show);
    return show;
}

// The glyph name that selects the glyph of a code: glyphshow's, else the encoding's (the
// array's own text, valid while the encoding is unchanged), else `none`.
const QByteArray &shownGlyphName(const BaseFontShow &show, const ShowOptions *options, quint32 code,
                                 const QByteArray &none)
{
    if (options && !options->glyphName.isEmpty())
        return options->glyphName;
    return nameAtOr(show.encoding, code, none);
}

// Where the glyph shown at the current point lies: glyph space to path space.
PdfMatrix glyphPlacement(const BaseFontShow &show, const QPointF &currentPoint)
{
    const QPointF at = show.inverse ? show.inverse->map(currentPoint) : QPointF(0, 0);
    return show.device.concat(PdfMatrix{1, 0, 0, 1, at.x(), at.y()}).concat(show.fontMatrix);
}

// The text a painted glyph stands for: with text as fonts, the font's GlyphNames2Unicode entry
// or the text its glyph name tells; otherwise the Unicode value of its name or code.
QString shownGlyphText(const Interp &in, const BaseFontShow &show, const FaceGlyph &glyph, const QByteArray &glyphName,
                       quint32 code)
{
    if (show.minusIsHyphen && code == 45 && glyphName == "minus")
        return QStringLiteral("-");
    if (!in.textAsFonts)
        return glyph.unicodeText;
    const QString text = glyphNames2UnicodeEntry(show.names2Unicode, glyphName);
    return text.isEmpty() && !show.face->symbol ? glyph.nameText : text;
}

// Makes the run's shape of a painted glyph: placement, text, glyph id and, unless it goes out
// as a glyph of the loaded font, its outline with the key that names it. Gives the glyph as
// finally read (read again with its outline where it was read without).
const FaceGlyph *describePaintedGlyph(Interp &in, const BaseFontShow &show, GlyphShape &shape, const FaceGlyph *glyph,
                                      const QByteArray &glyphName, quint32 code, const PdfMatrix &placement)
{
    placeGlyphShape(shape, placement, int(code));
    shape.text = shownGlyphText(in, show, *glyph, glyphName, code);
    shape.glyphId = in.textAsFonts ? int(glyph->index) : 0;
    if (!show.fontGlyphs || !Interp::placedAsFontGlyph(shape)) {
        if (show.fontGlyphs)
            glyph = &selectGlyph(in.fontStore(), *show.face, glyphName, code, true);
        shape.outline = glyph->outline;
        // The face's serial and the glyph's index decide its outline.
        if (glyph->index != 0 && show.face->serial <= 0xFFFFFFFFu)
            shape.outlineKey = show.face->serial << 32 | glyph->index;
    }
    if (in.documentMode)
        tallyTextDirection(in.textDirectionCounts, placement);
    return glyph;
}

// kshow's procedure between two characters, with both codes pushed; exit ends only this call.
void runBetweenCharacters(Interp &in, const PsObject &proc, quint32 code, quint32 next)
{
    in.pushNumber(code);
    in.pushNumber(next);
    try {
        in.executeObject(proc);
    } catch (const PsExit &) {
    }
}

} // namespace

std::pair<double, double> Interp::showText(const QByteArray &bytes, bool paint, bool charpath,
                                           const ShowOptions *options)
{
    if (showsThroughProcedures(currentFont))
        return showType3Text(bytes, paint && !charpath, paint || charpath, options);
    if (currentFont.isCompositeFont() || currentFont.isCidFont())
        return showCompositeText(bytes, paint, charpath, options);
    return showBaseFontText(bytes, paint, charpath, options);
}

std::pair<double, double> Interp::showBaseFontText(const QByteArray &bytes, bool paint, bool charpath,
                                                   const ShowOptions *options)
{
    const QByteArray fontName = currentFontName();
    BaseFontShow show = startBaseFontShow(*this, paint, charpath, options);
    const bool outlines = paint || charpath;
    const bool kshow = paint && options && options->proc.type == PsObjectType::Procedure;
    PsFontStore &store = fontStore();
    // A painted show places one glyph per byte: the run is made at its size at once and filled
    // in place.
    GlyphRun run;
    if (paint && !charpath)
        run.resize(bytes.size());
    // Nothing else holds the run while it is filled: its data stays where it is.
    GlyphShape *const shapes = run.data();
    const QByteArray noName;
    // Without a kshow procedure nothing runs between the glyphs, so a code selects the same
    // name and glyph all through the show: each code is looked up once, its glyph found again
    // while the store has read no other glyph since.
    const bool sameGlyphPerCode = !kshow && !(options && !options->glyphName.isEmpty());
    struct CodeGlyph {
        quint64 generation;
        const QByteArray *name;
        const FaceGlyph *glyph;
    };
    std::array<CodeGlyph, 256> codeGlyphs;
    std::array<bool, 256> codeSeen{};
    double total = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint32 code = uchar(bytes[i]);
        CodeGlyph &seen = codeGlyphs[code];
        const bool again = sameGlyphPerCode && codeSeen[code] && seen.generation == store.glyphsGeneration;
        // Referred to, not copied: nothing changes the encoding until the kshow procedure
        // below, after the name's last use.
        const QByteArray &glyphName = again ? *seen.name : shownGlyphName(show, options, code, noName);
        // A pointer into the store, valid until the store reads the next glyph.
        const FaceGlyph *glyph = again ? seen.glyph
                                       : &selectGlyph(store, *show.face, glyphName, code, outlines && !show.fontGlyphs);
        if (sameGlyphPerCode && !again) {
            seen = CodeGlyph{store.glyphsGeneration, &glyphName, glyph};
            codeSeen[code] = true;
        }
        const PdfMatrix placement = glyphPlacement(show, currentPoint);
        if (charpath)
            currentPath.addPath(toTransform(placement).map(glyph->outline));
        else if (paint)
            glyph = describePaintedGlyph(*this, show, shapes[i], glyph, glyphName, code, placement);

        const QPointF step = showAdvance(options, i, code, show.fontMatrix.a * glyph->width,
                                         show.fontMatrix.b * glyph->width);
        total += step.x();
        if (outlines) {
            const PdfMatrix &m = show.device;
            currentPoint += QPointF(m.a * step.x() + m.c * step.y(), m.b * step.x() + m.d * step.y());
            hasCurrentPoint = true;
        }
        if (kshow && i + 1 < bytes.size()) {
            runBetweenCharacters(*this, options->proc, code, uchar(bytes[i + 1]));
            takeShowSpace(*this, show);
        }
        countWork();
    }
    if (paint)
        paintGlyphs(run, fontName, embedFontFace(show.face, run));
    return {total, 0};
}

} // namespace teskpdf
