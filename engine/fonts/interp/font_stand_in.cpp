/*
 * Turns the installed font that draws a simple font without its own program into what a PDF font
 * dictionary needs: program bytes, descriptor numbers, and widths and glyph names for 256 codes.
 * makeFontStandIn loads the font, picks an embedding form from the file's bytes (CFF table, then
 * glyf table, then Type 1), and then reads the metrics from the open FreeType face. The Type 1
 * route goes through splitType1Program, which chooses the PFB or PFA splitter by the first
 * characters. A font of no usable form leaves before any metric is read.
 */
#include "engine/fonts/interp/font_stand_in.h"

#include "engine/cos/hex_digits.h"
#include "engine/cos/pdi_document.h"
#include "engine/fonts/interp/interp_font.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include FT_TRUETYPE_TABLES_H
#include FT_TYPE1_TABLES_H

namespace teskpdf {
namespace {

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

// Walks PFB segments: a 0x80 byte, a type byte, a 4-byte little-endian length, then the data. Text
// goes to clear until binary data has been seen and to trailer afterwards, so types 1, 2, 2, 1, 3
// give one clear part, two binary parts joined and a trailer. Binary data after a trailer is
// refused. The outputs are appended to, so they must be empty at the call.
bool splitPfb(const QByteArray &bytes, QByteArray &clear, QByteArray &encrypted, QByteArray &trailer)
{
    qsizetype at = 0;
    while (at + 2 <= bytes.size() && quint8(bytes[at]) == 0x80) {
        const int type = quint8(bytes[at + 1]);
        if (type == 3)
            return !clear.isEmpty() && !encrypted.isEmpty();
        if (at + 6 > bytes.size())
            return false;
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at + 2);
        at += 6;
        if (length > quint32(bytes.size() - at))
            return false;
        const QByteArray part = bytes.mid(at, qsizetype(length));
        at += qsizetype(length);
        if (type == 1)
            (encrypted.isEmpty() ? clear : trailer) += part;
        else if (type == 2 && trailer.isEmpty())
            encrypted += part;
        else
            return false;
    }
    return !clear.isEmpty() && !encrypted.isEmpty();
}

// A Type 1 program as text: the clear part up to the line end after "eexec", the encrypted part
// in hexadecimal, then 512 zeros and "cleartomark".
bool splitPfa(const QByteArray &bytes, QByteArray &clear, QByteArray &encrypted, QByteArray &trailer)
{
    qsizetype eexec = bytes.indexOf("eexec");
    if (eexec < 0)
        return false;
    qsizetype start = eexec + 5;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t'))
        ++start;
    if (start < bytes.size() && bytes[start] == '\r')
        ++start;
    if (start < bytes.size() && bytes[start] == '\n')
        ++start;
    const qsizetype mark = bytes.lastIndexOf("cleartomark");
    // Covers a missing mark too: lastIndexOf then gives -1, and start is at least 5.
    if (mark < start)
        return false;
    // Steps back from the mark until 512 zeros are counted, passing blanks. end then rests on the
    // 512th zero, so further zeros before it stay with the encrypted digits.
    qsizetype end = mark;
    int zeros = 0;
    while (end > start && zeros < 512) {
        const char c = bytes[end - 1];
        if (c == '0')
            ++zeros;
        else if (!isWhite(c))
            break;
        --end;
    }
    if (zeros < 512)
        return false;
    clear = bytes.left(start);
    trailer = bytes.mid(end);
    encrypted.reserve((end - start) / 2);
    int high = -1;
    for (qsizetype i = start; i < end; ++i) {
        const char c = bytes[i];
        if (isWhite(c))
            continue;
        const int value = hexValue(c);
        if (value < 0)
            return false;
        // Two digits make a byte and may be parted by blanks: 4 then A gives 4 * 16 + 10 = 74. A
        // digit left over at the end fails the split.
        if (high < 0) {
            high = value;
        } else {
            encrypted.append(char(high * 16 + value));
            high = -1;
        }
    }
    return high < 0 && !encrypted.isEmpty();
}

// The bytes of an sfnt table, or empty bytes; `found` tells whether the font has it.
QByteArray sfntTable(const QByteArray &font, const char *tag, bool *found = nullptr)
{
    if (found)
        *found = false;
    if (font.size() < 12)
        return {};
    const int count = qFromBigEndian<quint16>(font.constData() + 4);
    for (int i = 0; i < count; ++i) {
        // The directory follows the 12-byte header with 16 bytes a record: tag, checksum, offset
        // at 8, length at 12. The record with index 2 starts at byte 44.
        const qsizetype record = 12 + qsizetype(i) * 16;
        if (record + 16 > font.size())
            return {};
        if (std::memcmp(font.constData() + record, tag, 4) != 0)
            continue;
        const quint32 offset = qFromBigEndian<quint32>(font.constData() + record + 8);
        const quint32 length = qFromBigEndian<quint32>(font.constData() + record + 12);
        if (offset > quint32(font.size()) || length > quint32(font.size()) - offset)
            return {};
        // Set after the range check, so a table that runs past the file counts as absent, while
        // one of length zero is found with empty bytes.
        if (found)
            *found = true;
        return font.mid(qsizetype(offset), qsizetype(length));
    }
    return {};
}

} // namespace

bool splitType1Program(const QByteArray &bytes, QByteArray &program, qint64 &clearText, qint64 &encrypted,
                       qint64 &trailer)
{
    QByteArray clear, secret, rest;
    const bool split = bytes.startsWith("\x80\x01") ? splitPfb(bytes, clear, secret, rest)
                                                    : bytes.startsWith("%!") && splitPfa(bytes, clear, secret, rest);
    if (!split)
        return false;
    clearText = clear.size();
    encrypted = secret.size();
    trailer = rest.size();
    program = clear + secret + rest;
    return true;
}

bool makeFontStandIn(PdiDocument *document, const CosObj &fontValue, FontStandIn &standIn, QString *reason)
{
    const PsInterpFontPtr font = loadInterpFont(document, fontValue);
    if (!font || font->composite || font->fontType == 3) {
        *reason = QStringLiteral("not a simple font");
        return false;
    }
    if (!font->hostSubstitute || !font->program || !font->face) {
        *reason = QStringLiteral("no installed font stands in for it");
        return false;
    }
    const QByteArray &bytes = *font->program;
    standIn = FontStandIn();
    bool hasGlyf = false;
    const QByteArray cff = sfntTable(bytes, "CFF ");
    sfntTable(bytes, "glyf", &hasGlyf);
    // A collection starts with its own header instead of a table directory, so what the two
    // lookups above made of it is dropped here.
    if (bytes.startsWith("ttcf")) {
        *reason = QStringLiteral("its installed stand-in is a font collection");
        return false;
    }
    if (!cff.isEmpty()) {
        standIn.fileKey = "FontFile3";
        standIn.fileSubtype = "Type1C";
        standIn.program = cff;
        standIn.fontSubtype = "Type1";
    } else if (hasGlyf) {
        standIn.fileKey = "FontFile2";
        standIn.program = bytes;
        standIn.length1 = bytes.size();
        standIn.fontSubtype = "TrueType";
    } else if (splitType1Program(bytes, standIn.program, standIn.length1, standIn.length2, standIn.length3)) {
        standIn.fileKey = "FontFile";
        standIn.fontSubtype = "Type1";
    } else {
        *reason = QStringLiteral("its installed stand-in is of no embeddable form");
        return false;
    }

    const FT_Face face = font->face;
    if (const char *postScript = FT_Get_Postscript_Name(face))
        standIn.postScriptName = postScript;
    // Font units become thousandths of an em: with 2048 units an em, an ascender of 1434 becomes
    // about 700.2.
    const double scale = 1000.0 / (face->units_per_EM > 0 ? face->units_per_EM : 1000);
    standIn.bbox[0] = face->bbox.xMin * scale;
    standIn.bbox[1] = face->bbox.yMin * scale;
    standIn.bbox[2] = face->bbox.xMax * scale;
    standIn.bbox[3] = face->bbox.yMax * scale;
    standIn.ascent = face->ascender * scale;
    standIn.descent = face->descender * scale;
    standIn.capHeight = standIn.ascent;
    // sCapHeight exists from OS/2 version 2 on, and FreeType marks a missing table with version
    // 0xFFFF; in those cases the ascent set above stays.
    if (const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version >= 2 && os2->version != 0xFFFF && os2->sCapHeight > 0)
        standIn.capHeight = os2->sCapHeight * scale;
    // The post table holds the angle as 16.16 fixed point: -786432 / 65536 is -12 degrees.
    if (const auto *post = static_cast<const TT_Postscript *>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
        standIn.italicAngle = double(post->italicAngle) / 65536.0;
    PS_FontInfoRec info;
    if (FT_Get_PS_Font_Info(face, &info) == 0)
        standIn.italicAngle = info.italic_angle;
    // A program whose own encoding is not the standard one (Symbol, Dingbats) is symbolic:
    // readers then take its codes through that encoding.
    bool customEncoding = false, standardEncoding = false;
    for (int i = 0; i < face->num_charmaps; ++i) {
        customEncoding = customEncoding || face->charmaps[i]->encoding == FT_ENCODING_ADOBE_CUSTOM;
        standardEncoding = standardEncoding || face->charmaps[i]->encoding == FT_ENCODING_ADOBE_STANDARD;
    }
    // Symbolic (4) and nonsymbolic (32) exclude each other, so one of them is the start and the
    // rest are added: a serif italic text face gets 32 + 2 + 64 = 98.
    standIn.flags = font->symbolic || (customEncoding && !standardEncoding) ? 4 : 32;
    if (font->serif)
        standIn.flags |= 2;
    if (FT_IS_FIXED_WIDTH(face))
        standIn.flags |= 1;
    if (standIn.italicAngle != 0 || (face->style_flags & FT_STYLE_FLAG_ITALIC))
        standIn.flags |= 64;
    standIn.widths.reserve(256);
    standIn.glyphNames.reserve(256);
    for (int code = 0; code < 256; ++code) {
        // Decoding one code at a time gives the width the pages use, the document's Widths
        // included, and the glyph chosen under its encoding.
        const QList<InterpChar> chars = font->decodeString(QByteArray(1, char(code)));
        standIn.widths.append(chars.isEmpty() ? 0 : chars.first().width);
        char glyphName[128] = {};
        const int glyph = chars.isEmpty() ? 0 : chars.first().glyphId;
        if (glyph > 0 && FT_HAS_GLYPH_NAMES(face)
            && FT_Get_Glyph_Name(face, FT_UInt(glyph), glyphName, sizeof glyphName) == 0)
            standIn.glyphNames.append(QByteArray(glyphName));
        else
            standIn.glyphNames.append(QByteArray());
    }
    return true;
}

} // namespace teskpdf
