// cidfont2 FONT NAME [options]: writes a CIDFontType 2 resource made from a TrueType file to
// standard output, ending with "/CIDFont defineresource pop".
//
//   --cidmap FORM     none (CIDs are glyph indices), number:N (glyph = CID + N), string (one
//                     string, GDBytes 2), strings (several strings), dict (CID -> glyph)
//   --ordering ORD    Adobe-ORD CIDs: each CID maps to the glyph the font's cmap gives its
//                     character in the CMap store's CID-to-Unicode table (not with none or number)
//   --directory       glyphs in a GlyphDirectory dictionary; sfnts keep glyf and loca empty
//   --metrics N       MetricsCount N (0..4): each directory string starts with the glyph's
//                     advance and left side bearing, then zeros, 2 N bytes in all
//   --names2unicode   FontInfo's GlyphNames2Unicode: the CID -> its character's UTF-16BE text
//
// The sfnts strings end only at table boundaries and, in glyf, at glyph boundaries (a table
// longer than a string may be is cut at even offsets); each is at most 65,534 bytes.
#include "probe.h"

#include "engine/fonts/interp/ps_cmap.h"
#include "engine/fonts/truetype_rebuild.h"

#include <QFile>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <set>

using namespace teskpdf;

namespace {

// Builds a PostScript CIDFont resource around a TrueType file. cidFont2 checks the options, loads
// the font both as a table map and as a FreeType face, and derives two sorted maps, CID to glyph
// and CID to text, on which CIDCount, the CIDMap and the Unicode names depend. The resource is
// then assembled in one buffer, with the font program last. splitSfnts cuts that program into
// strings at the places cutPoints collects, and the be16At and be32At readers serve both the
// cutting and the metrics.
constexpr qsizetype kMaxString = 65534;

quint32 be32At(const QByteArray &b, qsizetype at)
{
    // A read past the end gives 0, so a truncated font yields zero offsets and lengths instead of
    // an access outside the buffer.
    if (at + 4 > b.size())
        return 0;
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
           | quint8(b[at + 3]);
}

quint16 be16At(const QByteArray &b, qsizetype at)
{
    return at + 2 > b.size() ? 0 : quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

// Keeps only the low 16 bits, high byte first: 0x1234 becomes the bytes 12 34.
QByteArray be16(quint32 v)
{
    return QByteArray(1, char((v >> 8) & 0xff)) + char(v & 0xff);
}

// Offsets at which an sfnts string may end: table starts and ends, and glyph starts in glyf.
std::set<qsizetype> cutPoints(const QByteArray &program)
{
    // The end of the program is always a cut point, and the set sorts the points and drops
    // duplicates, such as a table that starts where the one before it ends.
    std::set<qsizetype> points{program.size()};
    const int count = be16At(program, 4);
    qsizetype glyfOffset = -1, locaOffset = -1, locaLength = 0, headOffset = -1;
    for (int i = 0; i < count; ++i) {
        // The table directory follows a 12-byte header with 16 bytes per record, so record 2
        // starts at byte 44; the table's offset is at 8 and its length at 12 within the record.
        const qsizetype entry = 12 + 16 * i;
        const QByteArray tag = program.mid(entry, 4);
        const qsizetype offset = be32At(program, entry + 8);
        const qsizetype length = be32At(program, entry + 12);
        points.insert(offset);
        points.insert(offset + length);
        if (tag == "glyf")
            glyfOffset = offset;
        else if (tag == "loca")
            locaOffset = offset, locaLength = length;
        else if (tag == "head")
            headOffset = offset;
    }
    if (glyfOffset >= 0 && locaOffset >= 0 && headOffset >= 0) {
        // The format field at byte 50 of head tells how loca stores glyph offsets: as 32-bit
        // values, or as 16-bit values holding half the offset. A short entry of 150 therefore
        // means byte 300 of glyf.
        const bool longLoca = be16At(program, headOffset + 50) != 0;
        for (qsizetype at = 0; at < locaLength; at += longLoca ? 4 : 2)
            points.insert(glyfOffset
                          + (longLoca ? qsizetype(be32At(program, locaOffset + at))
                                      : 2 * qsizetype(be16At(program, locaOffset + at))));
    }
    return points;
}

// Takes the longest piece that ends at a cut point, again and again. With points at 60000, 100000
// and 150000, the last being the program's end, the strings cover 0 to 60000, 60000 to 100000 and
// 100000 to 150000.
QList<QByteArray> splitSfnts(const QByteArray &program)
{
    const std::set<qsizetype> points = cutPoints(program);
    QList<QByteArray> strings;
    qsizetype start = 0;
    while (start < program.size()) {
        // The fallback cut, kept when no usable point lies within the window, as inside a very
        // large table. It is even unless it is the program's end, because start and kMaxString are
        // both even.
        qsizetype end = std::min(program.size(), start + kMaxString);
        // The first point beyond the window; stepping back from it visits the points inside,
        // largest first. Points past the end of a damaged file are never reached.
        auto it = points.upper_bound(end);
        while (it != points.begin()) {
            --it;
            if (*it <= start)
                break;
            // An odd cut is allowed only at the very end. Elsewhere the padding below would put an
            // extra byte in the middle of the program and shift all that follows.
            if (*it % 2 == 0 || *it == program.size()) {
                end = *it;
                break;
            }
        }
        QByteArray piece = program.mid(start, end - start);
        // A string of odd length loses its last byte when the strings are joined.
        if (piece.size() % 2 != 0)
            piece.append('\0');
        strings << piece;
        start = end;
    }
    return strings;
}

QByteArray hexString(const QByteArray &bytes)
{
    QByteArray out = "<";
    // 32 bytes make a line of 64 digits; PostScript ignores white space inside a hex string, so
    // the breaks do not change the value.
    for (qsizetype i = 0; i < bytes.size(); i += 32)
        out += bytes.mid(i, 32).toHex() + (i + 32 < bytes.size() ? "\n" : "");
    return out + ">";
}

QByteArray utf16Be(const QString &text)
{
    QByteArray out;
    // Goes by UTF-16 code units, so a character above U+FFFF comes out as its surrogate pair:
    // U+20000 gives D840 DC00.
    for (const QChar c : text)
        out += be16(c.unicode());
    return out;
}

struct Options {
    QString cidmap = QStringLiteral("none");
    QByteArray ordering;
    bool directory = false;
    // Counted in 2-byte values, and used only together with directory.
    int metrics = 0;
    bool names2unicode = false;
};

// Returns 0 on success, 64 for wrong usage and 1 when the font cannot be used or its map does not
// fit.
int cidFont2(const QStringList &args)
{
    const QString usage = QStringLiteral(
        "usage: teskprobe cidfont2 FONT NAME [--cidmap none|number:N|string|strings|dict] [--ordering ORD] "
        "[--directory] [--metrics N] [--names2unicode]\n");
    if (args.size() < 2) {
        teskprobe::err(usage);
        return 64;
    }
    Options options;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        // An option that needs a value but stands last fails its test, falls through the chain and
        // ends in the usage error.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--cidmap") && hasValue)
            options.cidmap = args[++i];
        else if (a == QLatin1String("--ordering") && hasValue)
            options.ordering = args[++i].toLatin1();
        else if (a == QLatin1String("--metrics") && hasValue)
            options.metrics = args[++i].toInt();
        else if (a == QLatin1String("--directory"))
            options.directory = true;
        else if (a == QLatin1String("--names2unicode"))
            options.names2unicode = true;
        else {
            teskprobe::err(usage);
            return 64;
        }
    }
    const bool numberMap = options.cidmap.startsWith(QLatin1String("number:"));
    // An ordering needs a written table to carry its mapping; with none or number the resource has
    // no such table, so the combination is refused.
    if (options.metrics < 0 || options.metrics > 4
        || !(numberMap || QStringList{"none", "string", "strings", "dict"}.contains(options.cidmap))
        || (!options.ordering.isEmpty() && (numberMap || options.cidmap == QLatin1String("none")))) {
        teskprobe::err(usage);
        return 64;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        teskprobe::err(QStringLiteral("cannot open '%1'\n").arg(args[0]));
        return 1;
    }
    // FreeType does not copy memory it opens a face from, so program has to stay alive and
    // unchanged until FT_Done_Face. The later rebuild therefore works on sfnt, a separate
    // variable.
    const QByteArray program = file.readAll();
    const SfntTableMap tables = sfntTables(program);
    const GlyphDataMap glyphs = sfntGlyphData(tables);
    const int numGlyphs = sfntNumGlyphs(tables);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (numGlyphs == 0 || FT_Init_FreeType(&library) != 0
        || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(program.constData()), FT_Long(program.size()),
                              0, &face)
               != 0) {
        teskprobe::err(QStringLiteral("'%1' is no TrueType font\n").arg(args[0]));
        if (library)
            FT_Done_FreeType(library);
        return 1;
    }

    // CID -> glyph, and CID -> character for GlyphNames2Unicode.
    std::map<int, int> cidToGlyph;
    std::map<int, QString> cidText;
    // Skips the 7 characters of "number:". With number:5 and 100 glyphs, CIDs 0 to 94 map to
    // glyphs 5 to 99 and CIDCount becomes 95.
    const int offset = numberMap ? options.cidmap.mid(7).toInt() : 0;
    if (!options.ordering.isEmpty()) {
        for (int cid = 0; cid <= 0xffff; ++cid) {
            const QString text = cidToUnicode(options.ordering, cid);
            const QList<uint> codePoints = text.toUcs4();
            // Drops CIDs without a character and those that stand for a sequence, since the cmap
            // lookup takes a single code point. toUcs4 has already joined surrogate pairs.
            if (codePoints.size() != 1)
                continue;
            const FT_UInt gid = FT_Get_Char_Index(face, codePoints[0]);
            // Glyph 0 means that the font lacks the character; such a CID stays out of both maps.
            if (gid != 0) {
                cidToGlyph[cid] = int(gid);
                cidText[cid] = text;
            }
        }
    } else {
        // Characters of glyphs through the font's Unicode charmap (the first code found).
        std::map<int, QString> glyphText;
        FT_UInt gid = 0;
        for (FT_ULong code = FT_Get_First_Char(face, &gid); gid != 0; code = FT_Get_Next_Char(face, code, &gid))
            glyphText.emplace(int(gid), QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1));
        for (int cid = 0; cid < numGlyphs; ++cid) {
            const int glyph = cid + offset;
            if (glyph >= 0 && glyph < numGlyphs) {
                cidToGlyph[cid] = glyph;
                if (glyphText.count(glyph))
                    cidText[cid] = glyphText[glyph];
            }
        }
    }
    // One more than the highest mapped CID, gaps included: CIDs 1, 34 and 8000 give 8001. It is at
    // least 1, so the table below is never empty.
    const int cidCount = cidToGlyph.empty() ? 1 : cidToGlyph.rbegin()->first + 1;

    QByteArray ps;
    const QByteArray name = args[1].toLatin1();
    // Leaves two dictionaries open, CIDInit and the font's own; the closing text at the end of the
    // resource has to end both.
    ps += "%!PS-Adobe-3.0 Resource-CIDFont\n%%DocumentNeededResources: ProcSet (CIDInit)\n%%BeginResource: CIDFont ("
          + name + ")\n/CIDInit /ProcSet findresource begin\n20 dict begin\n/CIDFontName /" + name
          + " def\n/CIDFontType 2 def\n/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n  /Ordering ("
          + (options.ordering.isEmpty() ? QByteArray("Identity") : options.ordering)
          + ") def\n  /Supplement 0 def\nend def\n/FontMatrix [1 0 0 1 0 0] def\n";
    const FT_BBox &box = face->bbox;
    // The box is scaled to 1000 units per em: with 2048 units, a yMax of 1901 becomes 928. The
    // fallback avoids a division by zero.
    const double em = face->units_per_EM ? face->units_per_EM : 1000;
    ps += QStringLiteral("/FontBBox [%1 %2 %3 %4] def\n")
              .arg(qRound(box.xMin * 1000 / em))
              .arg(qRound(box.yMin * 1000 / em))
              .arg(qRound(box.xMax * 1000 / em))
              .arg(qRound(box.yMax * 1000 / em))
              .toLatin1();
    ps += "/CIDCount " + QByteArray::number(cidCount) + " def\n/GDBytes 2 def\n";

    if (numberMap) {
        ps += "/CIDMap " + QByteArray::number(offset) + " def\n";
    } else if (options.cidmap == QLatin1String("dict")) {
        ps += "/CIDMap " + QByteArray::number(cidToGlyph.size()) + " dict dup begin\n";
        for (const auto &[cid, glyph] : cidToGlyph)
            ps += "  " + QByteArray::number(cid) + ' ' + QByteArray::number(glyph) + " def\n";
        ps += "end def\n";
    } else if (options.cidmap != QLatin1String("none")) {
        QByteArray map;
        // An entry's position is its CID, so gaps must be filled with glyph 0. CIDs 0 and 2 mapped
        // to glyphs 0 and 7 give 0000 0000 0007.
        for (int cid = 0; cid < cidCount; ++cid) {
            const auto it = cidToGlyph.find(cid);
            map += be16(it == cidToGlyph.end() ? 0 : quint32(it->second));
        }
        // At two bytes per CID, 32767 CIDs still fit a PostScript string and 32768 do not.
        if (options.cidmap == QLatin1String("string") && map.size() > 65535) {
            teskprobe::err(QStringLiteral("%1 CIDs do not fit one string\n").arg(cidCount));
            FT_Done_Face(face);
            FT_Done_FreeType(library);
            return 1;
        }
        // Several strings break at entry boundaries, at most 4,000 entries each.
        const qsizetype piece = options.cidmap == QLatin1String("strings") ? 8000 : map.size();
        ps += "/CIDMap [\n";
        for (qsizetype at = 0; at < map.size(); at += std::max<qsizetype>(piece, 2))
            ps += hexString(map.mid(at, piece)) + '\n';
        // The map is written as an array in both forms; for string, "0 get" takes out its single
        // element so that CIDMap is a string and not an array.
        ps += "]" + QByteArray(options.cidmap == QLatin1String("string") ? " 0 get" : "") + " def\n";
    }

    QByteArray sfnt = program;
    if (options.directory) {
        // Rebuilt without glyph data because the outlines go into GlyphDirectory; the glyph count
        // is still passed on.
        sfnt = buildSfntForEmbedding(tables, {}, numGlyphs);
        const auto hmtx = tables.find(QByteArrayLiteral("hmtx"));
        const auto hhea = tables.find(QByteArrayLiteral("hhea"));
        const int longMetrics = hhea != tables.end() ? be16At(hhea->second, 34) : 0;
        ps += "/MetricsCount " + QByteArray::number(options.metrics) + " def\n/GlyphDirectory "
              + QByteArray::number(glyphs.size()) + " dict dup begin\n";
        for (const auto &[glyph, data] : glyphs) {
            QByteArray entry;
            if (options.metrics > 0 && hmtx != tables.end()) {
                // Glyphs from longMetrics on share the last advance, and their side bearings
                // follow the 4-byte records as 2-byte values. With 3 long metrics, glyph 5 takes
                // its advance from byte 8 and its bearing from byte 16.
                const int m = std::min(glyph, std::max(longMetrics - 1, 0));
                const quint16 advance = be16At(hmtx->second, 4 * m);
                const quint16 lsb = glyph < longMetrics
                                        ? be16At(hmtx->second, 4 * glyph + 2)
                                        : be16At(hmtx->second, 4 * longMetrics + 2 * (glyph - longMetrics));
                entry = be16(advance) + be16(lsb);
            }
            // Padded and then cut to the 2 N bytes that MetricsCount announces. N = 1 keeps only
            // the advance, N = 4 adds four zero bytes after the bearing, and a font without hmtx
            // gets zeros throughout.
            entry = (entry + QByteArray(2 * options.metrics, '\0')).left(2 * options.metrics) + data;
            ps += "  " + QByteArray::number(glyph) + ' ' + hexString(entry) + " def\n";
        }
        ps += "end def\n";
    }
    if (options.names2unicode) {
        ps += "/FontInfo 1 dict dup begin\n  /GlyphNames2Unicode " + QByteArray::number(cidText.size())
              + " dict dup begin\n";
        for (const auto &[cid, text] : cidText)
            ps += "    " + QByteArray::number(cid) + " <" + utf16Be(text).toHex() + "> def\n";
        ps += "  end def\nend def\n";
    }
    ps += "/sfnts [\n";
    for (const QByteArray &string : splitSfnts(sfnt))
        ps += hexString(string) + '\n';
    ps += "] def\n/CharStrings 1 dict dup begin /.notdef 0 def end def\n"
          "CIDFontName currentdict end /CIDFont defineresource pop\nend\n%%EndResource\n";
    // The face goes first, since FT_Done_FreeType also destroys the faces its library still owns.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Printed only here, after the last error exit, so a failed run leaves no partial resource on
    // standard output.
    teskprobe::out(QString::fromLatin1(ps));
    return 0;
}

} // namespace

// The options are listed here, in the usage text and in the parsing loop; a new one has to be
// added to all three.
TESKPROBE_COMMAND("cidfont2",
                  "FONT NAME [--cidmap none|number:N|string|strings|dict] [--ordering ORD] [--directory] "
                  "[--metrics N] [--names2unicode]  write a CIDFontType 2 resource made from a TrueType file",
                  cidFont2);
