/*
 * Cuts a font program down to the glyphs in use and writes the CMaps that turn character codes
 * back into text. Subsetting goes through HarfBuzz and keeps the glyph ids, which lets the
 * two-byte CMap use those ids as codes. Both CMap writers format one line per code and pass the
 * lines to a shared routine that adds the head, the code space and the tail. Nothing is kept
 * between calls.
 */
#include "engine/resources/font_subset.h"

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>

namespace teskpdf {
namespace {

// Four lower-case hex digits of the low 16 bits: 0x41 is written as 0041.
void appendHex4(QByteArray &out, quint32 value)
{
    out.append(QByteArray::number(value & 0xFFFF, 16).rightJustified(4, '0'));
}

// Ends by opening a block for exactly one code space range, so cmapProgram must be given one range
// line right after it.
const char kCMapHead[] = "/CIDInit /ProcSet findresource begin\n"
                         "12 dict begin\n"
                         "begincmap\n"
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                         "/CMapName /Adobe-Identity-UCS def\n"
                         "/CMapType 2 def\n"
                         "1 begincodespacerange\n";
const char kCMapTail[] = "endcmap\n"
                         "CMapName currentdict /CMap defineresource pop\n"
                         "end\n"
                         "end\n";

// Writes the entry lines in bfchar blocks of at most 100.
QByteArray cmapProgram(const char *codeSpace, const QList<QByteArray> &lines)
{
    QByteArray out(kCMapHead);
    out.append(codeSpace);
    out.append("endcodespacerange\n");
    // 250 lines become blocks of 100, 100 and 50, the most a CMap block may hold being 100.
    // Without lines no block is written and the CMap is still complete.
    for (qsizetype start = 0; start < lines.size(); start += 100) {
        const qsizetype n = qMin<qsizetype>(100, lines.size() - start);
        out.append(QByteArray::number(n) + " beginbfchar\n");
        for (qsizetype i = start; i < start + n; ++i)
            out.append(lines[i]);
        out.append("endbfchar\n");
    }
    out.append(kCMapTail);
    return out;
}

// QString already holds UTF-16, so surrogate pairs pass through unit by unit; "fi" becomes
// 00660069.
void appendUtf16Hex(QByteArray &out, const QString &text)
{
    for (QChar unit : text)
        appendHex4(out, unit.unicode());
}

} // namespace

QByteArray subsetFont(const QByteArray &program, int faceIndex, const QSet<quint16> &glyphs)
{
    if (program.isEmpty() || faceIndex < 0)
        return QByteArray();
    hb_blob_t *blob = hb_blob_create(program.constData(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    hb_face_t *face = hb_face_create(blob, unsigned(faceIndex));
    hb_blob_destroy(blob);
    QByteArray result;
    // hb_face_create does not return null for bytes it cannot read but a face without glyphs, so
    // the count is the test for a usable program.
    if (hb_face_get_glyph_count(face) >= 1) {
        if (hb_subset_input_t *input = hb_subset_input_create_or_fail()) {
            hb_set_t *set = hb_subset_input_glyph_set(input);
            // Glyph 0 is .notdef, which a font program needs even when no text uses it.
            hb_set_add(set, 0);
            for (quint16 g : glyphs)
                hb_set_add(set, g);
            // HarfBuzz would otherwise renumber the remaining glyphs, and codes that are glyph ids
            // would then select the wrong ones.
            hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
            if (hb_face_t *subset = hb_subset_or_fail(face, input)) {
                hb_blob_t *out = hb_face_reference_blob(subset);
                unsigned length = 0;
                const char *data = hb_blob_get_data(out, &length);
                // The bytes belong to the blob, so they are copied before it is destroyed.
                if (data && length > 0)
                    result = QByteArray(data, qsizetype(length));
                hb_blob_destroy(out);
                hb_face_destroy(subset);
            }
            hb_subset_input_destroy(input);
        }
    }
    hb_face_destroy(face);
    return result;
}

QByteArray writeToUnicodeCMap(const QHash<quint16, quint32> &glyphCodePoints,
                              const QHash<quint16, QString> &glyphStrings)
{
    // Takes the union of both maps' keys, each glyph once, then sorts it because QHash has no
    // stable order; the same input thus gives the same bytes.
    QList<quint16> gids = glyphCodePoints.keys();
    for (auto it = glyphStrings.cbegin(); it != glyphStrings.cend(); ++it) {
        if (!glyphCodePoints.contains(it.key()))
            gids.append(it.key());
    }
    std::sort(gids.begin(), gids.end());
    QList<QByteArray> lines;
    lines.reserve(gids.size());
    for (quint16 gid : gids) {
        QByteArray line("<");
        appendHex4(line, gid);
        line.append("> <");
        const auto s = glyphStrings.constFind(gid);
        // A recorded string wins over a code point when a glyph has both.
        if (s != glyphStrings.constEnd()) {
            appendUtf16Hex(line, *s);
        } else {
            const quint32 c = glyphCodePoints.value(gid, 0);
            if (c < 0x10000) {
                appendHex4(line, c);
            } else {
                // Splits a code point above U+FFFF into surrogates; 0xD7C0 is 0xD800 less 0x40,
                // the part 0x10000 adds after the shift. U+1F600 gives 0x7D + 0xD7C0 = D83D and
                // 0x200 | 0xDC00 = DE00.
                appendHex4(line, (c >> 10) + 0xD7C0);
                appendHex4(line, (c & 0x3FF) | 0xDC00);
            }
        }
        line.append(">\n");
        lines.append(line);
    }
    return cmapProgram("<0000> <FFFF>\n", lines);
}

// Entries are written in the order given, without sorting or merging. Code 0x41 with the text "fi"
// becomes <41> <00660069>.
QByteArray writeSimpleToUnicodeCMap(const QList<QPair<int, QString>> &entries)
{
    QList<QByteArray> lines;
    lines.reserve(entries.size());
    for (const auto &[code, text] : entries) {
        QByteArray line("<");
        line.append(QByteArray::number(code & 0xFF, 16).rightJustified(2, '0'));
        line.append("> <");
        appendUtf16Hex(line, text);
        line.append(">\n");
        lines.append(line);
    }
    return cmapProgram("<00> <FF>\n", lines);
}

} // namespace teskpdf
