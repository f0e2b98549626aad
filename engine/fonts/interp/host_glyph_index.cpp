/*
 * Recovers the text of glyphs in an embedded font by finding the installed font of the same name
 * and matching glyph outlines. PsInterpFont::hostGlyphText is the entry: it tries to get an index
 * once per font through buildHostGlyphIndex, asks it for a host glyph with an equal outline, and
 * falls back to the program's own glyph names and Unicode map. indexFile fills three maps, from
 * outline to glyphs, glyph to character and ligature to components, and glyphText reads the last
 * two. Answers, empty ones included, are cached per glyph.
 */
#include "engine/fonts/interp/host_glyph_index.h"

#include "engine/fonts/glyph_names.h"
#include "engine/fonts/gsub_reader.h"
#include "engine/fonts/interp/interp_font.h"
#include "engine/resources/font_library.h"
#include "engine/resources/host_fonts.h"

#include <QFile>
#include <QMutex>

#include FT_TRUETYPE_TABLES_H

namespace teskpdf {

// The body runs before the members are destroyed, so the face closes while fontData still holds
// the bytes it was opened from.
PsHostGlyphIndex::~PsHostGlyphIndex()
{
    closeFontFace(face);
}

// Unscaled points compare exactly between faces of equal units per em. The key is 4 bytes for each
// contour end, a bar, then 9 bytes a point, so a triangle gives 4 + 1 + 27 = 32 bytes. Loading
// replaces the glyph in the face's slot, so a caller must not rely on one loaded before.
QByteArray outlineKey(FT_Face face, int glyph)
{
    if (!face || glyph < 0
        || FT_Load_Glyph(face, FT_UInt(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0
        || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points < 1)
        return QByteArray();
    const FT_Outline &o = face->glyph->outline;
    QByteArray key;
    key.reserve(o.n_contours * 4 + 1 + o.n_points * 9);
    auto put32 = [&key](quint32 v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        key.append(b, 4);
    };
    for (int i = 0; i < o.n_contours; ++i)
        put32(quint16(o.contours[i]));
    key.append('|');
    for (int i = 0; i < o.n_points; ++i) {
        put32(quint32(qint32(o.points[i].x)));
        put32(quint32(qint32(o.points[i].y)));
        // The low two tag bits tell curve points from control points; the higher ones carry
        // drop-out settings, which are no part of the shape.
        key.append(char(o.tags[i] & 3));
    }
    return key;
}

namespace {

// CJK radicals and compatibility ideographs: characters that share their glyph with a unified
// ideograph, which is the one text means.
bool isCjkVariantForm(quint32 c)
{
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

} // namespace

// A glyph's own character goes before its ligature parts. Parts are expanded at depths 0 to 2, so
// a ligature that names itself as a component ends instead of recursing forever. One part without
// text empties the whole answer, which keeps half a ligature from passing as its text.
QString PsHostGlyphIndex::glyphText(int glyph, int depth) const
{
    if (const auto u = unicodeByGlyph.constFind(glyph); u != unicodeByGlyph.constEnd()) {
        const char32_t c = *u;
        return QString::fromUcs4(&c, 1);
    }
    if (depth > 2)
        return QString();
    const auto parts = ligatureComponents.constFind(glyph);
    if (parts == ligatureComponents.constEnd())
        return QString();
    QString text;
    for (int part : *parts) {
        const QString piece = glyphText(part, depth + 1);
        if (piece.isEmpty())
            return QString();
        text += piece;
    }
    return text;
}

QString PsHostGlyphIndex::textForFaceGlyph(FT_Face otherFace, int glyph) const
{
    const QByteArray key = outlineKey(otherFace, glyph);
    if (key.isEmpty())
        return QString();
    // Several host glyphs can share one outline; they are tried in rising glyph order, the order
    // in which indexFile added them.
    for (int hostGlyph : glyphsByOutline.value(key)) {
        const QString text = glyphText(hostGlyph, 0);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

namespace {

std::shared_ptr<PsHostGlyphIndex> indexFile(const QString &path, int faceIndex, int unitsPerEm)
{
    auto index = std::make_shared<PsHostGlyphIndex>();
    index->fontData = hostFileBytes(path);
    FT_Library library = initFontLibrary();
    if (!library || !index->fontData
        || openFontFace(library, reinterpret_cast<const uchar *>(index->fontData->constData()), index->fontData->size(),
                        faceIndex, &index->face)
               != 0)
        return nullptr;
    FT_Face face = index->face;
    // Outline keys hold raw font units, so the same shape drawn on another em size would not
    // match.
    if (quint16(face->units_per_EM) != quint16(unitsPerEm))
        return nullptr;
    // Glyph 0 is left out so that the missing-glyph box lends no text.
    for (FT_Long g = 1; g < face->num_glyphs; ++g) {
        const QByteArray key = outlineKey(face, int(g));
        if (!key.isEmpty())
            index->glyphsByOutline[key].append(int(g));
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt gid = 0;
        FT_ULong code = FT_Get_First_Char(face, &gid);
        while (gid != 0) {
            // The first character of a glyph counts, except that a unified ideograph goes before
            // the radical or compatibility form that shares its glyph (U+65E5 before U+2F47).
            const auto kept = index->unicodeByGlyph.constFind(int(gid));
            if (kept == index->unicodeByGlyph.cend() || (isCjkVariantForm(*kept) && !isCjkVariantForm(quint32(code))))
                index->unicodeByGlyph.insert(int(gid), quint32(code));
            code = FT_Get_Next_Char(face, code, &gid);
        }
    }
    FT_ULong length = 0;
    const FT_ULong gsubTag = FT_MAKE_TAG('G', 'S', 'U', 'B');
    // The call without a buffer asks for the length alone. The table must be longer than its
    // 10-byte header and shorter than 64 MiB.
    if (FT_Load_Sfnt_Table(face, gsubTag, 0, nullptr, &length) == 0 && length > 10 && length < 0x4000000) {
        QByteArray gsub(qsizetype(length), Qt::Uninitialized);
        if (FT_Load_Sfnt_Table(face, gsubTag, 0, reinterpret_cast<FT_Byte *>(gsub.data()), &length) == 0) {
            LigatureMap ligatures;
            readGsubLigatures(gsub, ligatures);
            for (auto it = ligatures.constBegin(); it != ligatures.constEnd(); ++it) {
                QList<int> parts;
                for (quint32 part : it.value())
                    parts.append(int(part));
                index->ligatureComponents.insert(int(it.key()), parts);
            }
        }
    }
    return index;
}

} // namespace

std::shared_ptr<const PsHostGlyphIndex> buildHostGlyphIndex(const QByteArray &fontName, int unitsPerEm)
{
    int faceIndex = 0;
    bool aliased = false;
    QString name = QString::fromLatin1(fontName);
    QString path = findHostFont(name, &faceIndex, nullptr, &aliased);
    if (path.isEmpty()) {
        // Foo,Bold and Foo-Bold are both looked up again as Foo Bold.
        name.replace(QLatin1Char(','), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
        path = findHostFont(name, &faceIndex, nullptr, &aliased);
    }
    if (path.isEmpty() || aliased)
        return nullptr;

    // One index per file, face and units per em while any font holds it.
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<const PsHostGlyphIndex>> indexes;
    const QString key = path + QLatin1Char('\n') + QString::number(faceIndex) + QLatin1Char('\n')
                        + QString::number(quint16(unitsPerEm));
    // Held while the file is indexed, so two fonts asking for one file at the same time do not
    // both build it. The weak pointers let an index go with its last user. A failed build is not
    // stored and is tried again on the next call.
    QMutexLocker lock(&mutex);
    if (auto kept = indexes.value(key).lock())
        return kept;
    std::shared_ptr<const PsHostGlyphIndex> built = indexFile(path, faceIndex, unitsPerEm);
    if (built)
        indexes.insert(key, built);
    return built;
}

QString PsInterpFont::hostGlyphText(int glyphId)
{
    if (!embedded || !face || glyphId == 0)
        return QString();
    if (const auto cached = hostTextCache.constFind(glyphId); cached != hostTextCache.constEnd())
        return *cached;
    if (!hostGlyphIndexTried) {
        // Set before the attempt, so that a failure is remembered too.
        hostGlyphIndexTried = true;
        hostGlyphIndex = buildHostGlyphIndex(name, int(face->units_per_EM));
    }
    QString text = hostGlyphIndex ? hostGlyphIndex->textForFaceGlyph(face, glyphId) : QString();
    if (text.isEmpty())
        text = programGlyphText(glyphId);
    hostTextCache.insert(glyphId, text);
    return text;
}

QString PsInterpFont::programGlyphText(int glyphId)
{
    // The program's own name for the glyph ("uni0628.init", "afii57636") ...
    if (FT_HAS_GLYPH_NAMES(face)) {
        char glyphName[128] = {};
        if (FT_Get_Glyph_Name(face, FT_UInt(glyphId), glyphName, sizeof glyphName) == 0) {
            const GlyphNameReading reading = readGlyphName(QByteArray(glyphName));
            if (reading.whole && !reading.text.isEmpty())
                return reading.text;
        }
    }
    // ... or the character its Unicode map reaches it from (the lowest), read once.
    if (!programUnicodeRead) {
        programUnicodeRead = true;
        // Other lookups go through the face's active map, so it is put back after the scan.
        const FT_CharMap previous = face->charmap;
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
            FT_UInt glyph = 0;
            // Codes come in rising order, so the first one met for a glyph is the lowest.
            for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0 && programUnicode.size() < kMaxFontMapEntries;
                 c = FT_Get_Next_Char(face, c, &glyph))
                if (!programUnicode.contains(int(glyph)) && c != 0xFFFD)
                    programUnicode.insert(int(glyph), uint(c));
        }
        if (previous)
            FT_Set_Charmap(face, previous);
    }
    const auto mapped = programUnicode.constFind(glyphId);
    if (mapped == programUnicode.constEnd())
        return QString();
    const char32_t character = *mapped;
    return QString::fromUcs4(&character, 1);
}

} // namespace teskpdf
