// Shaping with HarfBuzz over the font program, for vertical text.
#include "engine/resources/pdf_font.h"

#include <QRegularExpression>

#include <hb.h>

#include <algorithm>

namespace teskpdf {

// Glyph ids come back in HarfBuzz's output order; empty text or an empty program gives an empty
// list. With record set, the glyphs also go into usedGlyphs and their source text through
// recordGlyphText; without it, shapingFont is the one member that can change.
QList<quint16> PdfFont::shapeText(const QString &text, const QString &features, const QString &script,
                                  const QString &language, bool record)
{
    QList<quint16> glyphs;
    if (text.isEmpty() || program.isEmpty())
        return glyphs;
    // Made on the first call and reused by later ones, so the program is not parsed again for each
    // text.
    if (!shapingFont) {
        // Read-only over the program bytes, which outlive the font (replaceProgram drops it).
        hb_blob_t *blob = hb_blob_create(program.constData(), unsigned(program.size()), HB_MEMORY_MODE_READONLY,
                                         nullptr, nullptr);
        hb_face_t *hbFace = hb_face_create(blob, unsigned(qMax(0, faceIndex)));
        shapingFont = hb_font_create(hbFace);
        // The font holds a reference to the face and the face one to the blob, so these two calls
        // give up just the local references.
        hb_blob_destroy(blob);
        hb_face_destroy(hbFace);
        hb_font_set_scale(shapingFont, unitsPerEm, unitsPerEm);
    }

    hb_buffer_t *buffer = hb_buffer_create();
    // HarfBuzz numbers clusters by UTF-16 unit here, the same unit QString counts in, so cluster
    // values index text directly further down.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t *>(text.utf16()), int(text.size()), 0,
                        int(text.size()));
    if (vertical)
        hb_buffer_set_direction(buffer, HB_DIRECTION_TTB);
    if (!script.isEmpty()) {
        const QByteArray s = script.toLatin1();
        hb_buffer_set_script(buffer, hb_script_from_string(s.constData(), int(s.size())));
    }
    if (!language.isEmpty()) {
        const QByteArray l = language.toLatin1();
        hb_buffer_set_language(buffer, hb_language_from_string(l.constData(), int(l.size())));
    }
    // Fills in just the properties still unset, so it has to follow the explicit direction, script
    // and language.
    hb_buffer_guess_segment_properties(buffer);

    QList<hb_feature_t> parsed;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &part : features.split(separators, Qt::SkipEmptyParts)) {
        const QByteArray f = part.toLatin1();
        hb_feature_t feature;
        // Takes HarfBuzz feature syntax: "vert, -liga" gives two entries, one on and one off. A
        // part that does not parse is skipped.
        if (hb_feature_from_string(f.constData(), int(f.size()), &feature))
            parsed.append(feature);
    }
    hb_shape(shapingFont, buffer, parsed.constData(), unsigned(parsed.size()));

    unsigned count = 0;
    const hb_glyph_info_t *infos = hb_buffer_get_glyph_infos(buffer, &count);
    QList<unsigned> clusters;
    clusters.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        clusters.append(infos[i].cluster);
    // Sorted and without duplicates, the list gives the start of the following cluster whatever
    // order the glyphs came out in.
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());

    QSet<unsigned> textGiven;
    glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const quint16 gid = quint16(infos[i].codepoint);
        glyphs.append(gid);
        if (!record)
            continue;
        usedGlyphs.insert(gid);
        const unsigned cluster = infos[i].cluster;
        // When one cluster becomes several glyphs, the first takes the whole text and the rest
        // none, so the text is not repeated.
        if (textGiven.contains(cluster))
            continue;
        textGiven.insert(cluster);
        const auto next = std::upper_bound(clusters.cbegin(), clusters.cend(), cluster);
        // A cluster runs to the next higher start, the last one to the end of the text. With
        // clusters 0 and 3 over "ffia", the first glyph gets "ffi" and the second "a".
        const qsizetype end = next == clusters.cend() ? text.size() : qsizetype(*next);
        const qsizetype start = qMin(qsizetype(cluster), text.size());
        recordGlyphText(gid, text.mid(start, qMax<qsizetype>(0, end - start)));
    }
    hb_buffer_destroy(buffer);
    return glyphs;
}

} // namespace teskpdf
