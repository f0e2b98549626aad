/*
 * Opens font bytes with FreeType and turns them into a PdfFont record: metrics scaled to em, flags
 * for the kind of program, the built-in code table of a Type 1 font and a selected charmap. The
 * remaining code tests whether the program can be embedded, swaps it for other bytes, measures
 * glyphs, or reads sfnt tables straight from the bytes without FreeType. The face and the shaping
 * font read the record's program in place, so both must be released before those bytes go.
 */
#include "engine/resources/pdf_font.h"

#include "base/byte_order.h"
#include "base/log_text.h"
#include "engine/cos/pdf_exception.h"
#include "engine/resources/font_library.h"
#include "engine/resources/font_subset.h"

#include <hb.h>

#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H

namespace teskpdf {
namespace {

const uchar *programData(const QByteArray &bytes)
{
    return reinterpret_cast<const uchar *>(bytes.constData());
}

// FreeType reads bits 16-30 of the face index as a named instance; only plain indexes are
// accepted here.
FT_Error openProgramFace(const QByteArray &bytes, int faceIndex, FT_Face *face)
{
    *face = nullptr;
    if (faceIndex < 0 || faceIndex > 0xFFFF)
        return FT_Err_Invalid_Argument;
    return openFontFace(fontLibrary(), programData(bytes), bytes.size(), faceIndex, face);
}

bool isSfnt(FT_Face face)
{
    return face && (face->face_flags & FT_FACE_FLAG_SFNT);
}

// "Family Style", the style left off when it is Regular, in lower case.
QString familyStyleKey(FT_Face face)
{
    QString name = QString::fromLatin1(face->family_name ? face->family_name : "");
    const QString style = QString::fromLatin1(face->style_name ? face->style_name : "");
    // Family Foo with style Bold gives "foo bold"; with style Regular, or with no style at all, it
    // gives "foo".
    if (!style.isEmpty() && style.compare(QLatin1String("Regular"), Qt::CaseInsensitive) != 0)
        name += QLatin1Char(' ') + style;
    return name.toLower();
}

} // namespace

QByteArray printableName(const QString &name)
{
    return tesk::escapeLogText(name).toUtf8();
}

PdfFont::~PdfFont()
{
    // The shaping font goes before the face, and both go before the members: `program` is freed
    // only after this body, so neither is left reading freed bytes.
    destroyShapingFont();
    closeFontFace(face);
    face = nullptr;
}

void PdfFont::forgetDocument()
{
    objNum = 0;
    usedGlyphs.clear();
    glyphCodePoints.clear();
    glyphStrings.clear();
    codeMap.clear();
    // An entry left here would make placedBefore report a glyph as settled although usedGlyphs no
    // longer holds it.
    placedWidths.clear();
}

void PdfFont::destroyShapingFont()
{
    if (shapingFont) {
        hb_font_destroy(shapingFont);
        shapingFont = nullptr;
    }
}

std::unique_ptr<PdfFont> readFontProgram(const QByteArray &program, int faceIndex, const QString &fontName,
                                         const QString &encodingName)
{
    // Tested before FreeType sees the bytes, because FreeType can open WOFF itself and the record
    // would then hold a program that PDF has no way to embed.
    if (program.startsWith("wOFF") || program.startsWith("wOF2"))
        throwPdfException(
            PdfErrFontProgram,
            QStringLiteral("WOFF font '%1' can't be embedded; use the TrueType or OpenType file").arg(fontName));

    auto font = std::make_unique<PdfFont>();
    font->program = program;
    font->faceIndex = faceIndex;
    font->fontName = fontName;
    font->encodingName = encodingName;

    // Opened over the record's own copy and not over the parameter, since that copy lives as long
    // as the face does.
    const FT_Error error = openProgramFace(font->program, faceIndex, &font->face);
    if (error != 0)
        throwPdfException(
            PdfErrFontProgram,
            QStringLiteral("Corrupt or unsupported font '%1' (FreeType error %2)").arg(fontName).arg(int(error)));
    FT_Face face = font->face;

    // A face without a design grid reports 0, which would make the divisions below fail. With 2048
    // units an ascender of 1901 becomes about 0.928 em.
    font->unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    const double upem = font->unitsPerEm;
    font->ascender = face->ascender / upem;
    font->descender = face->descender / upem;

    if (face->family_name)
        font->familyName = QString::fromLatin1(face->family_name);
    const char *psName = FT_Get_Postscript_Name(face);
    font->postScriptName = psName ? QString::fromLatin1(psName) : fontName;

    if (auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // A height of 0 says that the font states none, so the record keeps its default for
        // capHeight here and for xHeight below.
        if (os2->sCapHeight != 0)
            font->capHeight = os2->sCapHeight / upem;
        if (os2->sxHeight != 0)
            font->xHeight = os2->sxHeight / upem;
    }
    if (auto *post = static_cast<TT_Postscript *>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
        // The angle is a 16.16 fixed-point number: -786432 / 65536 gives -12 degrees.
        font->italicAngle = double(post->italicAngle) / 65536.0;
        font->fixedPitch = post->isFixedPitch != 0;
        font->underlinePosition = post->underlinePosition / upem;
        font->underlineThickness = post->underlineThickness / upem;
    }

    if (!isSfnt(face)) {
        const QByteArray &p = font->program;
        // A PFB file opens with a segment header, 0x80 and then 1 for an ASCII segment; the PFA
        // form is recognised by its "%!" line below.
        const bool pfb = p.size() > 2 && uchar(p[0]) == 0x80 && uchar(p[1]) == 0x01;
        // A CID-keyed Type 1 program (CIDFontType 0) is written as the same CID-keyed CFF
        // program, its glyph ids being its CIDs.
        const char *format = FT_Get_Font_Format(face);
        const bool cidType1 = format && qstrcmp(format, "CID Type 1") == 0;
        if (pfb || p.startsWith("%!PS-AdobeFont") || p.startsWith("%!FontType1") || cidType1) {
            font->type1 = true;
            font->fixedPitch = (face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) != 0;
        } else if (p.size() > 4 && p[0] == 1 && p[1] == 0 && uchar(p[2]) > 3) {
            // The test matches a CFF header: major version 1, minor version 0 and a header size of
            // at least 4.
            font->bareCff = true;
        }
    }

    // This has to run before the Unicode charmap is selected below, because FT_Get_Char_Index
    // looks codes up in the current charmap. The font's custom encoding is preferred; a standard
    // or expert one serves only when there is no custom one.
    if (font->type1) {
        FT_CharMap chosen = nullptr;
        for (int i = 0; i < face->num_charmaps; ++i) {
            if (face->charmaps[i]->encoding == FT_ENCODING_ADOBE_CUSTOM)
                chosen = face->charmaps[i];
        }
        if (!chosen) {
            for (int i = 0; i < face->num_charmaps; ++i) {
                const FT_Encoding e = face->charmaps[i]->encoding;
                if (e == FT_ENCODING_ADOBE_STANDARD || e == FT_ENCODING_ADOBE_EXPERT) {
                    chosen = face->charmaps[i];
                    break;
                }
            }
        }
        if (chosen && FT_Set_Charmap(face, chosen) == 0) {
            for (int code = 0; code < 256; ++code) {
                const FT_UInt gid = FT_Get_Char_Index(face, FT_ULong(code));
                // Index 0 means that the charmap has no glyph for the code, so such codes get no
                // entry.
                if (gid != 0)
                    font->builtinEncoding.insert(code, quint16(gid));
            }
        }
    }

    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0)
        font->symbolicCharmap = true;

    return font;
}

int findCollectionFace(const QByteArray &program, const QString &fontName)
{
    if (!program.startsWith("ttcf") || fontName.isEmpty())
        return -1;
    const QString key = fontName.toLower();
    // A PostScript name match returns at once, while a family and style match is only remembered.
    // A later face with the exact PostScript name therefore wins over an earlier family match, and
    // among family matches the first one wins.
    int familyMatch = -1;
    for (int index = 0;; ++index) {
        FT_Face face = nullptr;
        if (openProgramFace(program, index, &face) != 0)
            break;
        const char *psName = FT_Get_Postscript_Name(face);
        if (psName && QString::fromLatin1(psName).toLower() == key) {
            closeFontFace(face);
            return index;
        }
        if (familyMatch < 0 && familyStyleKey(face) == key)
            familyMatch = index;
        // Read before the face is closed, because the count lives in the face.
        const FT_Long faces = face->num_faces;
        closeFontFace(face);
        if (index + 1 >= faces || index + 1 >= 1000)
            break;
    }
    return familyMatch;
}

bool PdfFont::replaceProgram(const QByteArray &bytes)
{
    // Holds the bytes even if the caller passed this record's own `program`. The new face reads
    // this buffer, and assigning it to `program` below shares the buffer instead of moving it, so
    // the face's pointers stay valid.
    const QByteArray copy = bytes;
    FT_Face newFace = nullptr;
    if (openProgramFace(copy, faceIndex, &newFace) != 0)
        return false;
    // The shaping font reads the old bytes in place; the next shaping builds it anew.
    destroyShapingFont();
    // Closed only after the new face has opened, so a failed open leaves the record as it was.
    closeFontFace(face);
    face = newFace;
    program = copy;
    // Glyph ids may now name other outlines, widths and characters.
    widthCache.clear();
    placedWidths.clear();
    codePointCache.clear();
    charmapMap.clear();
    charmapMapBuilt = false;
    glyphTextMap.clear();
    glyphTextMapBuilt = false;
    return true;
}

bool PdfFont::canEmbed(const QList<quint16> &glyphs, QString *reason)
{
    auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (type1 || bareCff)
        return true;
    if (!isSfnt(face))
        return refuse(QStringLiteral("not a TrueType, OpenType or Type 1 program"));
    if (auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        // FreeType uses version 0xFFFF for a font without an OS/2 table, whose fsType then says
        // nothing.
        if (os2->version != 0xFFFF) {
            const FT_UShort fsType = os2->fsType;
            // Value 2 alone in the low four bits is the restricted licence; 6, which also sets the
            // preview bit, passes. Bit 0x0200 allows only bitmaps to be embedded, which rules out
            // outlines.
            if ((fsType & 0x000F) == 2 || (fsType & 0x0200))
                return refuse(QStringLiteral("its licence bits forbid embedding"));
        }
    }
    // Collections are left out because sfntTable reads a single font's directory, and OTTO fonts
    // because they keep their outlines in a CFF table instead of glyf and loca.
    if (!program.startsWith("ttcf") && !program.startsWith("OTTO")) {
        for (const char *tag : {"glyf", "head", "hhea", "hmtx", "loca", "maxp"}) {
            if (sfntTable(program, tag).isEmpty())
                return refuse(QStringLiteral("no table '%1'").arg(QLatin1String(tag)));
        }
    }
    const QSet<quint16> set(glyphs.begin(), glyphs.end());
    const QByteArray subsetProgram = subsetFont(program, faceIndex, set);
    if (subsetProgram.isEmpty())
        return refuse(QStringLiteral("no subset can be made of it"));
    FT_Face trial = nullptr;
    // The subset is opened as face 0 whatever faceIndex is, since it is a font of its own.
    if (openProgramFace(subsetProgram, 0, &trial) != 0)
        return refuse(QStringLiteral("its subset cannot be read"));
    closeFontFace(trial);
    return true;
}

double PdfFont::glyphWidth(quint32 gid)
{
    // The cache key has 16 bits: without this test glyph 65537 would be stored and found as glyph
    // 1.
    if (gid > 0xFFFF)
        return 0;
    const auto it = widthCache.constFind(quint16(gid));
    if (it != widthCache.constEnd())
        return *it;
    double width = 0;
    FT_Fixed advance = 0;
    if (face && FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &advance) == 0)
        width = double(advance) * 1000.0 / unitsPerEm;
    // A failed lookup is cached as 0 too, so FreeType is asked once per glyph until the cache is
    // cleared.
    widthCache.insert(quint16(gid), width);
    return width;
}

double PdfFont::verticalAdvance(quint32 gid)
{
    if (face && (face->face_flags & FT_FACE_FLAG_VERTICAL)
        && FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_VERTICAL_LAYOUT) == 0)
        return double(face->glyph->metrics.vertAdvance) * 1000.0 / unitsPerEm;
    return 1000;
}

QByteArray PdfFont::subsetTag(const QString &postScriptName, const QSet<quint16> &glyphs)
{
    // The fixed seed keeps the hash from depending on Qt's per-process seed.
    quint32 h = quint32(qHash(postScriptName, size_t(0x9E3779B9u)));
    // Wrapping addition gives the same sum in whatever order the set yields its glyphs.
    for (quint16 g : glyphs)
        h += quint32(g) * 0x9E3779B1u;
    QByteArray tag;
    for (int i = 0; i < 6; ++i) {
        // Takes base-26 digits, lowest first: h = 27 gives B, B and then four times A.
        tag.append(char('A' + h % 26));
        h /= 26;
    }
    return tag;
}

QByteArray sfntTable(const QByteArray &program, const char tag[4])
{
    if (program.size() < 12)
        return QByteArray();
    // The directory is a 12-byte header, with the table count at byte 4, followed by 16-byte
    // records; 10 tables need 172 bytes.
    const qint64 tables = tesk::readBigEndianU16(program, 4);
    if (program.size() < 12 + 16 * tables)
        return QByteArray();
    for (qint64 i = 0; i < tables; ++i) {
        const qint64 record = 12 + 16 * i;
        if (memcmp(program.constData() + record, tag, 4) != 0)
            continue;
        const qint64 offset = tesk::readBigEndianU32(program, record + 8);
        const qint64 length = tesk::readBigEndianU32(program, record + 12);
        // Both values are 32-bit numbers held in 64 bits, so their sum can't wrap around and slip
        // past this test.
        if (offset + length > program.size())
            return QByteArray();
        return program.mid(offset, length);
    }
    return QByteArray();
}

int sfntGlyphCount(const QByteArray &program)
{
    const QByteArray maxp = sfntTable(program, "maxp");
    // The glyph count sits in bytes 4 and 5, after the 4-byte version.
    if (maxp.size() < 6)
        return 0;
    return int(tesk::readBigEndianU16(maxp, 4));
}

} // namespace teskpdf
