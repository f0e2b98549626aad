/*
 * Turns a PdfFont into the PDF objects that describe it. Simple fonts get a descriptor and one
 * font dictionary; the others get a Type0 font over a CIDFont whose CIDs are glyph ids. For those,
 * prepareProgram first settles the program bytes, the font name and whether it is a tagged subset,
 * and the later steps read these results. Objects are written from the leaves up, because each
 * dictionary refers to numbers returned by earlier writes, and the top dictionary goes last under
 * font.objNum.
 */
#include "engine/resources/font_resources.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_output.h"
#include "engine/fonts/font_names.h"
#include "engine/resources/cff_program.h"
#include "engine/resources/font_subset.h"
#include "engine/resources/pdf_font.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace teskpdf {
namespace {

CosObj name(const QByteArray &bytes)
{
    return CosObj::fromName(bytes);
}

CosObj ref(int objNum)
{
    return CosObj::makeRef(objNum);
}

// QSet has no fixed iteration order; sorting gives the W and W2 arrays ascending glyph ids and the
// same order on every run.
QList<quint16> sortedGlyphs(const QSet<quint16> &glyphs)
{
    QList<quint16> list(glyphs.begin(), glyphs.end());
    std::sort(list.begin(), list.end());
    return list;
}

double pdfVersion(const PdfOutput &output)
{
    bool ok = false;
    const double v = output.version().toDouble(&ok);
    // An unreadable version counts as 1.7, which allows the OpenType stream subtype (1.6 and up)
    // and still writes a CIDSet (below 2.0).
    return ok ? v : 1.7;
}

// The descriptor entries both kinds of font share.
CosDict descriptorBase(const PdfFont &font, const QByteArray &fontName, int flags)
{
    // The caller passes the symbolic (4) or nonsymbolic (32) bit and the style bits are added to
    // it: a fixed-pitch italic font passed 32 ends with 32 + 1 + 64 = 97.
    if (font.fixedPitch)
        flags |= 1;
    if (font.italicAngle != 0)
        flags |= 64;
    CosDict d;
    d.insert("Type", name("FontDescriptor"));
    d.insert("FontName", name(fontName));
    d.insert("Flags", CosObj(flags));
    // Only the box is in font units: with 2048 units per em, an xMax of 1024 becomes 500. The
    // ascender, descender and cap height are fractions of the em and just need the factor 1000.
    const double scale = 1000.0 / font.unitsPerEm;
    const FT_BBox box = font.face ? font.face->bbox : FT_BBox{0, 0, 0, 0};
    d.insert("FontBBox", rectObj(box.xMin * scale, box.yMin * scale, box.xMax * scale, box.yMax * scale));
    d.insert("ItalicAngle", CosObj(double(font.italicAngle)));
    d.insert("Ascent", CosObj(1000.0 * font.ascender));
    d.insert("Descent", CosObj(1000.0 * font.descender));
    d.insert("CapHeight", CosObj(1000.0 * font.capHeight));
    d.insert("StemV", CosObj(80));
    return d;
}

// The embedded program as it is prepared for the font dictionaries.
struct PreparedProgram {
    QByteArray program;
    QByteArray fontName;
    // Set only when glyphs were dropped; it decides both the name prefix and whether a CIDSet is
    // written.
    bool tagged = false;
    // Stays 0 where prepareProgram has no count, as for sfnt programs; writeFontResources then
    // reads it from the program itself.
    int glyphCount = 0;
};

// Picks one route by program kind: Type 1 is converted to CFF, bare CFF is rewritten where needed,
// a collection is reduced to one face, and other sfnt programs are subset. A font that is not
// embedded keeps its program here, because its first bytes still decide the CIDFont subtype later.
PreparedProgram prepareProgram(PdfFont &font)
{
    PreparedProgram p;
    p.program = font.program;
    const QByteArray psName = font.postScriptName.toLatin1();
    p.fontName = psName;
    const QSet<quint16> &used = font.usedGlyphs;
    if (!font.embed)
        return p;
    if (font.type1) {
        // With no used glyphs there is nothing to select by, so the whole font is converted and
        // the name stays untagged.
        const bool subset = font.subset && !used.isEmpty();
        p.program = buildCffFromType1(font.face, psName, used, subset, p.glyphCount);
        p.tagged = subset;
    } else if (font.bareCff) {
        p.glyphCount = font.face ? int(font.face->num_glyphs) : 0;
        bool rewritten = false;
        int count = 0;
        const QByteArray rewrittenProgram = rewriteCff(p.program, rewritten, count);
        if (rewritten) {
            p.program = rewrittenProgram;
            p.glyphCount = count;
        }
    } else if (p.program.startsWith("ttcf") && (!font.subset || used.isEmpty())) {
        // A whole collection cannot be embedded; take its face out as a single font.
        const int total = font.face ? int(qMin<FT_Long>(font.face->num_glyphs, 65536)) : 0;
        // Asking for every glyph id makes subsetFont extract the face without dropping glyphs, so
        // tagged stays false. The cap of 65536 keeps the cast to quint16 from wrapping.
        QSet<quint16> all;
        all.reserve(total);
        for (int g = 0; g < total; ++g)
            all.insert(quint16(g));
        const QByteArray single = subsetFont(p.program, font.faceIndex, all);
        if (!single.isEmpty())
            p.program = single;
    } else if (font.subset && !p.program.isEmpty() && !used.isEmpty()) {
        const QByteArray subset = subsetFont(p.program, font.faceIndex, used);
        // A result that is no smaller than the original is discarded like an empty one; the full
        // program then keeps its untagged name and gets no CIDSet.
        if (subset.isEmpty() || subset.size() >= p.program.size()) {
            qWarning("pdfrig: font subsetting failed for '%s' (%d glyphs, result %d bytes) - "
                     "embedding full font",
                     printableName(font.postScriptName).constData(), int(used.size()), int(subset.size()));
        } else {
            p.program = subset;
            p.tagged = true;
        }
    }
    // A font read from a file may carry the tag of an earlier subset; it gets one tag, ours.
    if (p.tagged)
        p.fontName = PdfFont::subsetTag(font.postScriptName, used) + '+' + stripSubsetTag(psName);
    return p;
}

// Builds a bitmap with one bit per CID, highest bit first, covering glyph 0, the used glyphs and
// all ids below count. For used {10} and count 3 the set is 0, 1, 2 and 10, which gives two bytes,
// E0 and 20 in hex.
QByteArray cidSetBytes(const QSet<quint16> &used, int count)
{
    QSet<quint16> set = used;
    set.insert(0);
    count = qMin(count, 65536);
    for (int g = 0; g < count; ++g)
        set.insert(quint16(g));
    int highest = 0;
    for (quint16 g : set)
        highest = qMax(highest, int(g));
    QByteArray bytes(highest / 8 + 1, '\0');
    for (quint16 g : set)
        bytes[g / 8] = char(uchar(bytes[g / 8]) | (0x80 >> (g % 8)));
    return bytes;
}

} // namespace

void writeFontResources(PdfFont &font, PdfOutput &output)
{
    if (font.objNum == 0)
        return;
    if (font.simple) {
        writeSimpleFont(font, output);
        return;
    }
    const double version = pdfVersion(output);
    PreparedProgram prepared = prepareProgram(font);
    // Tested on the prepared program, since this choice must agree with the bytes embedded below.
    // It selects the CIDFont subtype and whether a CIDToGIDMap is written.
    const bool cffBased = font.type1 || font.bareCff || prepared.program.startsWith("OTTO");
    const QList<quint16> used = sortedGlyphs(font.usedGlyphs);

    // Program stream.
    int programObj = 0;
    QByteArray fileKey;
    if (font.embed && !prepared.program.isEmpty()) {
        CosDict streamDict;
        QByteArray data = prepared.program;
        fileKey = "FontFile3";
        if (font.type1 || font.bareCff) {
            streamDict.insert("Subtype", name("CIDFontType0C"));
        } else if (prepared.program.startsWith("OTTO")) {
            // The CFF table goes out alone if it had to be rewritten, since the wrapper still
            // holds the old table, or if the PDF version is below 1.6, which lacks the OpenType
            // subtype. Otherwise the whole font file is embedded.
            const QByteArray cff = sfntTable(prepared.program, "CFF ");
            bool rewritten = false;
            int count = 0;
            const QByteArray rewrittenCff = cff.isEmpty() ? QByteArray() : rewriteCff(cff, rewritten, count);
            if (rewritten) {
                data = rewrittenCff;
                prepared.glyphCount = count;
                streamDict.insert("Subtype", name("CIDFontType0C"));
            } else if (!cff.isEmpty() && version < 1.6) {
                data = cff;
                streamDict.insert("Subtype", name("CIDFontType0C"));
            } else {
                streamDict.insert("Subtype", name("OpenType"));
            }
        } else {
            fileKey = "FontFile2";
        }
        programObj = output.writeStreamObj(streamDict, std::move(data), true);
    }

    // CIDSet of a subset.
    int cidSetObj = 0;
    // CIDSet is deprecated in PDF 2.0, so it is left out from that version on.
    if (prepared.tagged && version < 2.0) {
        int count = prepared.glyphCount;
        if (!font.type1 && !font.bareCff && count < 1)
            count = sfntGlyphCount(prepared.program);
        cidSetObj = output.writeStreamObj(CosDict(), cidSetBytes(font.usedGlyphs, count), true);
    }

    CosDict descriptor = descriptorBase(font, prepared.fontName, 32);
    if (programObj)
        descriptor.insert(fileKey, ref(programObj));
    if (cidSetObj)
        descriptor.insert("CIDSet", ref(cidSetObj));
    const int descriptorObj = output.writeObj(CosObj(descriptor));

    // CIDFont.
    CosDict cidFont;
    cidFont.insert("Type", name("Font"));
    cidFont.insert("Subtype", name(cffBased ? "CIDFontType0" : "CIDFontType2"));
    cidFont.insert("BaseFont", name(prepared.fontName));
    CosDict systemInfo;
    systemInfo.insert("Registry", CosObj(QByteArray("Adobe")));
    systemInfo.insert("Ordering", CosObj(QByteArray("Identity")));
    systemInfo.insert("Supplement", CosObj(0));
    cidFont.insert("CIDSystemInfo", CosObj(systemInfo));
    cidFont.insert("FontDescriptor", ref(descriptorObj));
    cidFont.insert("DW", CosObj(1000));
    CosArray widths;
    widths.reserve(used.size() * 2);
    // Each used glyph gets its own one-element group, so glyphs 5 and 9 give 5 [w5] 9 [w9]. CIDs
    // not listed fall back to the DW of 1000.
    for (quint16 g : used) {
        widths.append(CosObj(int(g)));
        widths.append(CosObj(CosArray{CosObj(font.glyphWidth(g))}));
    }
    cidFont.insert("W", CosObj(widths));
    if (font.vertical) {
        const double a = std::round(1000.0 * font.ascender);
        cidFont.insert("DW2", CosObj(CosArray{CosObj(a), CosObj(-1000)}));
        CosArray w2;
        const bool hasVertical = font.face && (font.face->face_flags & FT_FACE_FLAG_VERTICAL);
        for (quint16 g : used) {
            const double v = font.verticalAdvance(g);
            double y = 1000.0 * font.ascender;
            // The vertical origin lies vertBearingY above the top of the glyph, which itself lies
            // horiBearingY above the baseline. With 1400 + 200 in a 2000-unit em, y is 800.
            // Without vertical metrics, or if loading fails, y stays at the ascender.
            if (hasVertical && FT_Load_Glyph(font.face, g, FT_LOAD_NO_SCALE | FT_LOAD_VERTICAL_LAYOUT) == 0) {
                const FT_Glyph_Metrics &m = font.face->glyph->metrics;
                y = double(m.horiBearingY + m.vertBearingY) * 1000.0 / font.unitsPerEm;
            }
            // Only glyphs that differ from the DW2 defaults by at least half a unit are listed. An
            // ascender of 0.8804 gives a = 880 and y = 880.4, so a glyph with an advance of 1000
            // needs no entry. Half the width as the x origin centres the glyph on the vertical
            // line.
            if (std::abs(1000.0 - v) >= 0.5 || std::abs(y - a) >= 0.5) {
                w2.append(CosObj(int(g)));
                w2.append(CosObj(int(g)));
                w2.append(CosObj(-v));
                w2.append(CosObj(font.glyphWidth(g) / 2));
                w2.append(CosObj(y));
            }
        }
        if (!w2.isEmpty())
            cidFont.insert("W2", CosObj(w2));
    }
    if (!cffBased)
        cidFont.insert("CIDToGIDMap", name("Identity"));
    const int cidFontObj = output.writeObj(CosObj(cidFont));

    const int toUnicodeObj = output.writeStreamObj(CosDict(),
                                                   writeToUnicodeCMap(font.glyphCodePoints, font.glyphStrings), true);

    const QByteArray encoding = font.vertical ? "Identity-V" : "Identity-H";
    CosDict type0;
    type0.insert("Type", name("Font"));
    type0.insert("Subtype", name("Type0"));
    type0.insert("BaseFont", name(prepared.fontName + '-' + encoding));
    type0.insert("Encoding", name(encoding));
    type0.insert("DescendantFonts", CosObj(CosArray{ref(cidFontObj)}));
    type0.insert("ToUnicode", ref(toUnicodeObj));
    output.writeObj(CosObj(type0), font.objNum);
}

// Writes widths and an encoding but embeds no font program, so the descriptor has no FontFile
// entry.
void writeSimpleFont(PdfFont &font, PdfOutput &output)
{
    static const char *const kStandardNames[] = {
        "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
        "Symbol",      "ZapfDingbats"};
    QByteArray fontName;
    for (const char *standard : kStandardNames) {
        // The match ignores case and takes over the standard spelling, so "helvetica-bold" becomes
        // Helvetica-Bold. Such a name also forces the Type1 subtype below.
        if (font.fontName.compare(QLatin1String(standard), Qt::CaseInsensitive) == 0)
            fontName = standard;
    }
    const bool standardName = !fontName.isEmpty();
    if (!standardName)
        fontName = font.postScriptName.toLatin1().replace(" ", "");

    const int descriptorObj = output.writeObj(CosObj(descriptorBase(font, fontName, font.encodingKind == 2 ? 4 : 32)));

    // An empty code map still yields a valid range: the single code 32 with width 0.
    const int firstChar = font.codeMap.isEmpty() ? 32 : font.codeMap.firstKey();
    const int lastChar = font.codeMap.isEmpty() ? 32 : font.codeMap.lastKey();
    CosArray widths;
    widths.reserve(lastChar - firstChar + 1);
    for (int code = firstChar; code <= lastChar; ++code) {
        // Widths must cover the range without gaps, so codes 65 and 67 give three entries, with 0
        // for the unmapped 66.
        const auto it = font.codeMap.constFind(code);
        widths.append(CosObj(it == font.codeMap.constEnd() ? 0.0 : font.glyphWidth(*it)));
    }

    CosDict dict;
    dict.insert("Type", name("Font"));
    dict.insert("Subtype", name(font.type1 || font.bareCff || standardName ? "Type1" : "TrueType"));
    dict.insert("BaseFont", name(fontName));
    dict.insert("FirstChar", CosObj(firstChar));
    dict.insert("LastChar", CosObj(lastChar));
    dict.insert("Widths", CosObj(widths));
    dict.insert("FontDescriptor", ref(descriptorObj));
    if (font.encodingKind == 0) {
        dict.insert("Encoding", name("WinAnsiEncoding"));
    } else if (font.encodingKind == 1) {
        dict.insert("Encoding", name("MacRomanEncoding"));
    } else {
        if (font.type1 && font.face && (font.face->face_flags & FT_FACE_FLAG_GLYPH_NAMES)) {
            CosArray differences;
            // Starting at -2 makes even code 0 differ from previous + 1, so the first name is
            // preceded by its code. Names for 65, 66 and 70 give 65 /A /B 70 /F. A skipped code
            // leaves previous alone, so the next name gets a number again.
            int previous = -2;
            for (auto it = font.codeMap.cbegin(); it != font.codeMap.cend(); ++it) {
                if (it.value() == 0)
                    continue;
                char glyphName[128] = {};
                if (FT_Get_Glyph_Name(font.face, it.value(), glyphName, sizeof glyphName) != 0 || glyphName[0] == '\0')
                    continue;
                if (it.key() != previous + 1)
                    differences.append(CosObj(it.key()));
                differences.append(name(QByteArray(glyphName)));
                previous = it.key();
            }
            CosDict encoding;
            encoding.insert("Type", name("Encoding"));
            encoding.insert("Differences", CosObj(differences));
            dict.insert("Encoding", CosObj(encoding));
        }
        QList<QPair<int, QString>> entries;
        for (auto it = font.codeMap.cbegin(); it != font.codeMap.cend(); ++it) {
            // Glyph 0 stands for a missing character, so its codes get no text in the map.
            const QString text = it.value() == 0 ? QString() : font.glyphText(it.value());
            if (!text.isEmpty())
                entries.append({it.key(), text});
        }
        const int cmapObj = output.writeStreamObj(CosDict(), writeSimpleToUnicodeCMap(entries), true);
        dict.insert("ToUnicode", ref(cmapObj));
    }
    output.writeObj(CosObj(dict), font.objNum);
}

} // namespace teskpdf
