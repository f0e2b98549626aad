// Text in composite (Type 0) fonts and in CIDFonts shown directly, and the cshow operator.
#include "engine/postscript/cidfonts/cid_fonts.h"

#include "engine/devices/ps_device.h"
#include "engine/postscript/fonts/ps_fonts.h"
#include "engine/postscript/interp.h"

#include <QTransform>

#include <cmath>

namespace teskpdf {

namespace {

// Gives the map from the units cidGlyph measures in to the font's own text space. A CIDFontType 0
// font with FDArray has its scale in one of two matrices, so their product is taken: identity with
// 0.001 or 0.001 with identity both turn a width of 500 into 0.5. In the other case the 0.001 is
// put in here.
PdfMatrix scaledGlyphMatrix(const PsObject &font)
{
    // A CIDFontType 0 font's glyphs come in charstring units, which its font dictionary's
    // matrix (the first one's of FDArray) and then its own map to text space. A font without
    // its program (and so without FDArray) shows a stand-in's glyphs, of 1000 units per em.
    const PsObject cidFontType = font.dictGet("CIDFontType");
    const PsObject fdArray = font.dictGet("FDArray");
    if (cidFontType.isNumber() && cidFontType.number == 0 && fdArray.elementCount() >= 1) {
        const PsObject fd = fdArray.elementCount() >= 1 ? (*fdArray.elements)[0] : PsObject();
        return fontMatrixOf(font).concat(fontMatrixOf(fd));
    }
    PdfMatrix m = fontMatrixOf(font);
    // Just the linear part is scaled: the translation of the matrix applies after scaling and is
    // already in text space.
    m.a *= 0.001;
    m.b *= 0.001;
    m.c *= 0.001;
    m.d *= 0.001;
    return m;
}

// Glyph space of 1000 units per em to user space: a Type 0 font's descendant matrix followed
// by its own, or a CIDFont's matrix.
PdfMatrix compositeFontMatrix(const PsObject &font, const PsObject &glyphFont)
{
    // concat applies its argument first: a glyph point passes through the descendant's matrix and
    // then through the Type 0 font's.
    if (font.isCompositeFont())
        return fontMatrixOf(font).concat(scaledGlyphMatrix(glyphFont));
    return scaledGlyphMatrix(font);
}

// The fonts, the root font and the code's high bits of the interpreter, restored when cshow ends
// by any way; the nesting count is raised meanwhile.
class CshowFontScope {
public:
    // The initialisers save the state before the body changes it, so the saved root font is the
    // one from before this cshow.
    explicit CshowFontScope(Interp &in)
        : m_in(in), m_font(in.currentFont), m_root(in.rootFont), m_highBits(in.codeHighBits), m_code(in.cshowCode),
          m_codeLength(in.cshowCodeLength)
    {
        // At the outermost level the font in use becomes the root. A cshow run inside another's
        // procedure keeps the outer root, since its current font is just the font that procedure
        // was given.
        if (in.showDepth == 0)
            in.rootFont = in.currentFont;
        ++in.showDepth;
    }
    ~CshowFontScope()
    {
        // Runs on a plain return, on PsExit and on other exceptions alike, so whatever font the
        // procedure selected does not outlive cshow.
        --m_in.showDepth;
        m_in.currentFont = m_font;
        m_in.rootFont = m_root;
        m_in.codeHighBits = m_highBits;
        m_in.cshowCode = m_code;
        m_in.cshowCodeLength = m_codeLength;
    }
    // A copy would lower showDepth a second time when destroyed.
    CshowFontScope(const CshowFontScope &) = delete;
    CshowFontScope &operator=(const CshowFontScope &) = delete;

private:
    Interp &m_in;
    PsObject m_font;
    PsObject m_root;
    std::int32_t m_highBits;
    std::int32_t m_code;
    std::int32_t m_codeLength;
};

// One decoded character. length is the number of bytes it took from the string and is at least 1;
// cid equals the byte itself when there is neither a CMap nor high bits.
struct CharacterCode {
    quint32 code = 0;
    std::int64_t cid = 0;
    int length = 1;
};

// The character at position: a code of the CMap and its CID; without a CMap one byte, whose
// bits above the lowest 8 come from highBits when it is not negative.
CharacterCode readCharacter(const PsCMap *cmap, const QByteArray &bytes, qsizetype position, std::int32_t highBits)
{
    CharacterCode c;
    if (cmap) {
        // The lower bound of 1 makes the callers' loops advance even if the CMap reports no length
        // for the bytes at hand.
        c.length = std::max(1, cmap->readCode(bytes, position, &c.code));
        c.cid = cmap->lookup(c.code, c.length);
    } else {
        c.code = uchar(bytes[position]);
        // With high bits 0x1234 and byte 0x41 the CID is 0x1241; with -1 it is 0x41.
        c.cid = highBits >= 0 ? (std::int64_t(highBits) & ~std::int64_t(0xFF)) | c.code : c.code;
    }
    return c;
}

} // namespace

// Takes each character from code to CID, to outline and width, to its place on the page, and then
// moves the current point. With neither paint nor charpath it just measures: the widths are summed
// and the current point stays put. The result is the sum of the x steps; its second member is 0
// even if the steps had a y part.
std::pair<double, double> Interp::showCompositeText(const QByteArray &bytes, bool paint, bool charpath,
                                                    const ShowOptions *options)
{
    if (options && !options->glyphName.isEmpty())
        return {0, 0};
    const PsObject font = currentFont;
    const bool composite = font.isCompositeFont();
    PsObject glyphFont = font;
    PsCMapPtr cmap;
    const QByteArray fontName = currentFontName();
    if (composite) {
        // An FMapType 2 font picks its descendants by bytes in the string and has no use for a
        // CMap, so it has to leave before the CMap check below rejects it.
        const PsObject mapType = font.dictGet("FMapType");
        if (mapType.isNumber() && mapType.number == 2)
            return showMappedText(bytes, paint, charpath, options);
        glyphFont = firstDescendant(font);
        cmap = fontCMap(font);
        if (!cmap) {
            warnOnce("cmap-none " + fontName,
                     QStringLiteral("composite font '%1' without a usable CMap, its text is left out")
                         .arg(QString::fromLatin1(fontName)));
            return {0, 0};
        }
    }
    // One matrix serves the whole string, as all its characters come from the same descendant.
    const PdfMatrix matrix = compositeFontMatrix(font, glyphFont);
    const bool outlines = paint || charpath;
    const bool withText = writesTextAsFonts();
    GlyphRun run;
    CharTextSources textSources;
    double total = 0;
    qsizetype i = 0;
    for (qsizetype position = 0; position < bytes.size(); ++i) {
        const CharacterCode c = readCharacter(cmap.get(), bytes, position, codeHighBits);
        const quint32 code = c.code;
        const std::int64_t cid = c.cid;
        const int n = c.length;
        position += n;

        QPainterPath outline;
        // One em, which stands if cidGlyph sets no width.
        double w = 1000;
        int glyphIndex = -1;
        quint64 outlineKey = 0;
        cidGlyph(glyphFont, cid, &outline, &w, &glyphIndex, &outlineKey);

        // Read again for each glyph, because the step at the end of the loop moves the current
        // point. The placement works from right to left: glyph to text space, shift to the current
        // point, then to the device.
        const PdfMatrix deviceMatrix = pathMatrix();
        const QPointF at = currentPointInUserSpace();
        const PdfMatrix placement = deviceMatrix.concat(PdfMatrix{1, 0, 0, 1, at.x(), at.y()}).concat(matrix);
        if (outlines) {
            if (charpath) {
                currentPath.addPath(toTransform(placement).map(outline));
            } else {
                GlyphShape shape = placedGlyphShape(outline, placement, int(code));
                shape.outlineKey = outlineKey;
                // Index 0 and the initial -1 name no glyph that could carry text, so such a shape
                // keeps just its outline.
                if (withText && glyphIndex > 0) {
                    shape.glyphId = glyphIndex;
                    // Within a cshow procedure the current font is a CIDFont and the byte shown is
                    // not the original code. The text is then looked up with the root font and the
                    // code that executeCshow stored.
                    shape.text = composite ? compositeCharText(textSources, glyphFont, font, code, n, cid, glyphIndex)
                                           : compositeCharText(textSources, font, rootFont, quint32(cshowCode),
                                                               cshowCodeLength, cid, glyphIndex);
                }
                run.append(std::move(shape));
                tallyTextDirection(textDirectionCounts, placement);
            }
        }
        // i counts characters, not bytes, since options hold their widths per character. With
        // matrix.a 0.012 and w 500 the natural step is 6.
        const QPointF step = showAdvance(options, i, code, matrix.a * w, matrix.b * w);
        total += step.x();
        if (outlines) {
            // The current point is kept in device space. A step is a displacement, so the matrix's
            // translation must not be added.
            currentPoint += QPointF(deviceMatrix.a * step.x() + deviceMatrix.c * step.y(),
                                    deviceMatrix.b * step.x() + deviceMatrix.d * step.y());
            hasCurrentPoint = true;
        }
        countWork();
    }
    // The glyphs are painted together after the loop, which lets embedCidFont see the complete run
    // first.
    if (paint)
        paintGlyphs(run, fontName, embedCidFont(glyphFont, run));
    return {total, 0};
}

// Reads the string as pairs of font number and character code and shows neighbouring pairs with
// the same number in one call. The bytes 00 41 00 42 01 43 give "AB" in font 0 and then "C" in
// font 1. A single byte left at the end is ignored.
std::pair<double, double> Interp::showMappedText(const QByteArray &bytes, bool paint, bool charpath,
                                                 const ShowOptions *options)
{
    const PsObject font = currentFont;
    const PsObject encoding = font.dictGet("Encoding");
    const PsObject descendants = font.dictGet("FDepVector");
    const PdfMatrix matrix = fontMatrixOf(font);
    // Widths of xshow and its kin are given per character: each run takes its own share.
    const int widthsPerCode = options ? (options->widthsMode == 3 ? 2 : options->widthsMode != 0 ? 1 : 0) : 0;
    double total = 0;
    // showText works on currentFont, so the composite font has to be put back even when it throws.
    try {
        for (qsizetype i = 0; i + 1 < bytes.size();) {
            const uchar fontNumber = uchar(bytes[i]);
            qsizetype end = i;
            QByteArray codes;
            while (end + 1 < bytes.size() && uchar(bytes[end]) == fontNumber) {
                codes += bytes[end + 1];
                end += 2;
            }
            // The font number goes through Encoding to an index into FDepVector. An entry that is
            // missing, not a number or not finite becomes -1 and selects nothing; converting a
            // non-finite double to an integer would be undefined.
            const PsObject index = fontNumber < encoding.elementCount() ? (*encoding.elements)[fontNumber] : PsObject();
            const qsizetype n = index.isNumber() && std::isfinite(index.number) ? qsizetype(index.number) : -1;
            const PsObject descendant = n >= 0 && n < descendants.elementCount() ? (*descendants.elements)[n]
                                                                                 : PsObject();
            // Just this run is dropped, without advancing the current point; the runs after it are
            // still shown.
            if (!descendant.isDict() || descendant.isCompositeFont() || descendant.isCidFont()) {
                const QByteArray name = currentFontName();
                warnOnce("fmap-font " + name,
                         QStringLiteral("composite font '%1': font number %2 selects no base font, "
                                        "its text is left out")
                             .arg(escapeLatin1LogText(name))
                             .arg(fontNumber));
                i = end;
                continue;
            }
            // The descendant may be in use elsewhere, so the combined matrix goes into a copy.
            // showText sees this font alone and would otherwise miss the composite font's scale.
            PsObject shown = copyFontDict(descendant);
            shown.dictPut("FontMatrix",
                          PsObject::makeArray(makeMatrixArray(matrixProduct(fontMatrixOf(descendant), matrix))));
            checkMemory();
            currentFont = shown;
            ShowOptions part;
            if (widthsPerCode != 0) {
                part = *options;
                // i is a byte offset, so i / 2 is the number of characters already passed. At i =
                // 4 with two numbers per character the run's widths start at number 4. The bound
                // keeps the start within a list that is too short.
                part.widths = options->widths.mid(std::min(options->widths.size(), (i / 2) * widthsPerCode));
            }
            total += showText(codes, paint, charpath, widthsPerCode != 0 ? &part : options).first;
            currentFont = font;
            i = end;
        }
    } catch (...) {
        currentFont = font;
        throw;
    }
    return {total, 0};
}

// For each character pushes its code and width and runs the procedure; cshow itself paints
// nothing. The string and the procedure are accepted in either order, and without a string the
// loop has nothing to do.
void executeCshow(Interp &in)
{
    const PsObject top = in.pop();
    const PsObject second = in.pop();
    const QByteArray bytes = top.isString()      ? top.stringBytes()
                             : second.isString() ? second.stringBytes()
                                                 : QByteArray();
    PsObject proc = top.isString() ? second : top;
    // A literal array runs its elements as a procedure would.
    if (proc.type == PsObjectType::Array)
        proc.type = PsObjectType::Procedure;

    CshowFontScope scope(in);
    const PsObject font = in.currentFont;
    const bool composite = font.isCompositeFont();
    const bool cidFont = !composite && font.isCidFont();
    PsObject glyphFont = font;
    PsObject procFont = font;
    PsCMapPtr cmap;
    double a = 0, b = 0;
    if (composite) {
        glyphFont = firstDescendant(font);
        cmap = in.fontCMap(font);
        if (!cmap || !glyphFont.isDict()) {
            const QByteArray name = in.currentFontName();
            in.warnOnce("cmap-none " + name,
                        QStringLiteral("composite font '%1' without a usable CMap or descendant, its text is left out")
                            .arg(QString::fromLatin1(name)));
            return;
        }
        // The procedure gets a copy of the descendant whose matrix includes the composite font's,
        // so what it shows comes out at the size of the composite font.
        procFont = copyFontDict(glyphFont);
        procFont.dictPut("FontMatrix",
                         PsObject::makeArray(makeMatrixArray(fontMatrixOf(font).concat(fontMatrixOf(glyphFont)))));
        in.checkMemory();
    }
    if (composite || cidFont) {
        const PdfMatrix m = compositeFontMatrix(font, glyphFont);
        a = m.a;
        b = m.b;
    }
    for (qsizetype position = 0; position < bytes.size();) {
        // The -1 keeps the high bits of an enclosing cshow away from the characters of this
        // string.
        const CharacterCode c = readCharacter(cmap.get(), bytes, position, -1);
        const quint32 code = c.code;
        const std::int64_t cid = c.cid;
        const int n = c.length;
        // The last round left procFont or a font of the procedure's choice here, and showText
        // below has to measure with the original one.
        in.currentFont = font;
        double wx = 0, wy = 0;
        if (composite || cidFont) {
            QPainterPath outline;
            double w = 1000;
            int glyphIndex = -1;
            in.cidGlyph(glyphFont, cid, &outline, &w, &glyphIndex);
            wx = a * w;
            wy = b * w;
        } else {
            wx = in.showText(bytes.mid(position, 1), false, false, nullptr).first;
        }
        position += n;
        in.currentFont = procFont;
        if (composite || cidFont) {
            // A one-byte show in the procedure takes the upper bits of its CID from here: CID
            // 0x1234 lends 0x1200. The mask keeps the value from being negative, which
            // readCharacter takes as no high bits.
            in.codeHighBits = std::int32_t(cid & 0x7FFFFFFF);
            in.cshowCode = std::int32_t(code);
            in.cshowCodeLength = n;
        }
        // The procedure finds wy on top, wx below it and the low byte of the code under both.
        in.pushNumber(code & 0xFF);
        in.pushNumber(wx);
        in.pushNumber(wy);
        try {
            in.executeObject(proc);
        } catch (const PsExit &) {
            // An exit in the procedure ends the whole cshow, not just this character.
            return;
        }
        in.countWork();
    }
}

} // namespace teskpdf
