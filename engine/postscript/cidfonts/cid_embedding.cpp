// CID fonts written into the PDF as embedded TrueType fonts: the record of each instance, the
// font's name for the PDF, the embedding of a run's glyphs and the program replacement at the
// end of the job.
#include "engine/postscript/cidfonts/cid_fonts.h"

#include "engine/devices/ps_device.h"
#include "engine/postscript/fonts/ps_fonts.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/program_text.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Embeds the glyphs of CID font runs through the device and hands back its font handle, or -1 when
// the run gets no embedded font. CIDFontType 0 fonts keep their handle on the FreeType face; the
// others use a record in embeddedCidFonts, found by name, tables and instance number. In both
// places -2 means not yet loaded and -1 means failed, so loading is tried once. Glyphs that join a
// record after its load only mark it dirty, and reportUnwritableFonts must run after the last run
// to give the device the complete program.
const QByteArray kNameComment = QByteArrayLiteral("%Creating CID Keyed Font: ");
// Bounds the scan in cidFontName, so a very long comment line yields at most 128 bytes of name.
constexpr qsizetype kMaxCommentName = 128;

// Every comment of the text, filed under the name before " => " (on the same line).
CidNameComments indexNameComments(const QByteArray &text)
{
    // The search moves forward, so each list of positions is in ascending order, which the binary
    // search in cidFontName relies on. A position marks the start of the comment, not of the name.
    CidNameComments index;
    for (qsizetype at = indexOfGivingBack(text, kNameComment); at >= 0;
         at = indexOfGivingBack(text, kNameComment, at + 1)) {
        const qsizetype nameStart = at + kNameComment.size();
        qsizetype lineEnd = nameStart;
        while (lineEnd < text.size() && text[lineEnd] != '\n' && text[lineEnd] != '\r')
            ++lineEnd;
        // The search does not stop at the line end, so an arrow found on a later line must be
        // discarded. An arrow that ends exactly at the line end is kept; cidFontName then finds an
        // empty name and falls back.
        const qsizetype arrow = indexOfGivingBack(text, " => ", nameStart);
        if (arrow < 0 || arrow + 4 > lineEnd)
            continue;
        index.positions[text.mid(nameStart, arrow - nameStart)].push_back(at);
    }
    return index;
}

// True when every font dictionary of a CIDFontType 0 font maps charstring units to text space
// as 1000 units per em, as the embedded program's glyphs are measured.
bool thousandUnitsPerEm(const PsObject &font)
{
    const PsObject fdArray = font.dictGet("FDArray");
    if (!fdArray.isArrayLike() || fdArray.elementCount() < 1)
        return false;
    const PdfMatrix top = fontMatrixOf(font);
    for (const PsObject &fd : *fdArray.elements) {
        // Only the product of both matrices counts: a top scale of 1 with 0.001 in the font
        // dictionary passes, while 0.001 in both gives 0.000001 and fails.
        const PdfMatrix m = top.concat(fontMatrixOf(fd));
        const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
        if (!near(m.a, 0.001) || !near(m.b, 0) || !near(m.c, 0) || !near(m.d, 0.001) || !near(m.e, 0) || !near(m.f, 0))
            return false;
    }
    return true;
}

} // namespace

QByteArray Interp::cidFontName(const PsObject &font)
{
    QByteArray name = fontLabel(font);
    // Drops a six-character subset prefix: "ABCDEF+Foo" becomes "Foo". A first plus sign at any
    // other place leaves the name whole.
    if (name.indexOf('+') == 6)
        name = name.mid(7);
    // The suffix is removed only for the lookup: "Foo_CIDFont" is searched as "Foo", but the
    // fallback returns "Foo_CIDFont".
    QByteArray base = name;
    if (base.endsWith("_CIDFont"))
        base.chop(8);
    // The program is scanned once and the index reused by later calls; its positions are offsets
    // into that text.
    if (!cidNameComments) {
        cidNameComments = std::make_shared<CidNameComments>(indexNameComments(program));
        countWork(program.size() / 4096);
    }
    const auto found = cidNameComments->positions.constFind(base);
    if (found == cidNameComments->positions.cend())
        return name;
    // The last comment that begins before the read position.
    const auto after = std::lower_bound(found->cbegin(), found->cend(), qsizetype(readPosition));
    // Comments for this name exist, but all of them start at or after the read position, so none
    // applies yet.
    if (after == found->cbegin())
        return name;
    // Skips the prefix, the name and the four characters of " => ". The sum is exact because the
    // index key is the very text between prefix and arrow.
    const qsizetype start = *(after - 1) + kNameComment.size() + base.size() + 4;
    qsizetype end = start;
    while (end < program.size() && end - start < kMaxCommentName && program.at(end) != '\n' && program.at(end) != '\r')
        ++end;
    const QByteArray given = program.mid(start, end - start).trimmed();
    return given.isEmpty() ? name : given;
}

std::shared_ptr<EmbeddedCidFont> Interp::embeddedCidFont(const CidFontData &data, const PsObject &font,
                                                         std::int32_t instance)
{
    const QByteArray name = cidFontName(font);
    // Fonts with equal name and tables share one record, and so its glyphs and handle. The
    // instance number is appended after the digest, which lets one font have several records.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(name);
    if (data.tables)
        for (const auto &[tag, bytes] : *data.tables) {
            hash.addData(tag);
            hash.addData(bytes);
        }
    const QByteArray key = hash.result() + QByteArray::number(instance);
    if (const auto hit = embeddedCidFonts.constFind(key); hit != embeddedCidFonts.cend())
        return *hit;
    auto record = std::make_shared<EmbeddedCidFont>();
    record->key = key;
    record->instance = instance;
    record->name = name;
    record->tables = data.tables;
    record->numGlyphs = data.tables ? sfntNumGlyphs(*data.tables) : 0;
    // The map shares ownership with the caller and keeps the record reachable for
    // reportUnwritableFonts.
    embeddedCidFonts.insert(key, record);
    return record;
}

int Interp::embedCidFont(const PsObject &font, const GlyphRun &run)
{
    if (!writesTextAsFonts() || !font.isCidFont())
        return -1;
    // The glyphs the run shows (CID 0 is never embedded for a run).
    QList<quint16> ids;
    for (const GlyphShape &shape : run)
        if (shape.glyphId != 0)
            ids.append(quint16(shape.glyphId));
    const PsObject type = font.dictGet("CIDFontType");
    if (type.isNumber() && type.number == 0) {
        // The program FreeType opened from the StartData data: the engine embeds its outlines as
        // a CID-keyed CFF program whose glyph ids are the CIDs.
        const FontFacePtr face = cidType1Face(font);
        if (!face || !face->face || !face->program)
            return -1;
        // A run with only CID 0 leaves the handle at -2, so a later run with real glyphs can still
        // load the font.
        if (face->handle == -2) {
            if (ids.isEmpty())
                return -1;
            QByteArray psName = cidFontName(font);
            // Spaces are dropped and commas become hyphens: "Foo Sans,Bold" turns into
            // "FooSans-Bold".
            psName.replace(' ', QByteArray());
            psName.replace(',', '-');
            QString reason;
            if (thousandUnitsPerEm(font))
                face->handle = device->loadPsFont(*face->program, 0, psName, ids, &reason, QByteArray());
            else
                reason = QStringLiteral("its font matrices are not of 1000 units per em");
            // This also catches the -2 left in place when the matrices are refused; storing -1
            // keeps later runs from trying again.
            if (face->handle < 0) {
                face->handle = -1;
                warnOnce("text-font " + psName,
                         QStringLiteral("font '%1' cannot be embedded (%2): its text stays outlines")
                             .arg(escapeLatin1LogText(psName), reason));
            }
        }
        return face->handle;
    }
    const CidFontDataPtr data = cidFontData(font);
    if (!data || ids.isEmpty())
        return -1;
    // The record stays with the font data, so later runs continue with the instance chosen last.
    if (!data->embedded)
        data->embedded = embeddedCidFont(*data, font, 0);
    if (data->fromDirectory) {
        // A shown composite glyph draws only with its components: they travel with it.
        const QList<quint16> needed = withComponentGlyphs(ids, data->glyphData);
        // A conflict is the same glyph id with different bytes in the record and in the font now.
        // An id missing on either side is no conflict.
        const auto conflicts = [&](const EmbeddedCidFont &record) {
            return std::any_of(needed.cbegin(), needed.cend(), [&](quint16 id) {
                const auto kept = record.glyphs.find(id);
                const auto now = data->glyphData.find(id);
                return kept != record.glyphs.end() && now != data->glyphData.end() && kept->second != now->second;
            });
        };
        // If glyph 5 was kept in instance 0 and has since been redefined, the run moves to
        // instance 1, and text already shown keeps its old outline. The loop ends at the latest at
        // a new record, which holds no glyphs.
        while (conflicts(*data->embedded))
            data->embedded = embeddedCidFont(*data, font, data->embedded->instance + 1);
        // Taken only after the loop, which may have put another record in data->embedded.
        EmbeddedCidFont &record = *data->embedded;
        std::int64_t added = 0;
        for (const quint16 id : needed) {
            const auto now = data->glyphData.find(id);
            if (now == data->glyphData.end() || record.glyphs.count(id))
                continue;
            record.glyphs[id] = now->second;
            added += now->second.size();
            record.dirty = true;
        }
        // The new bytes are charged before the check so that checkMemory runs with them counted.
        record.charge.add(added);
        checkMemory();
    }
    EmbeddedCidFont &record = *data->embedded;
    // Only the first load happens here. Glyphs added to a record that already has a handle wait,
    // marked dirty, for reportUnwritableFonts.
    if (record.handle == -2) {
        QByteArray psName = record.name;
        psName.replace(' ', QByteArray());
        psName.replace(',', '-');
        QString reason;
        if (data->fromDirectory)
            record.handle = device->loadPsFont(buildSfntForEmbedding(*record.tables, record.glyphs, record.numGlyphs),
                                               0, psName, ids, &reason, record.key);
        else
            record.handle = device->loadPsFont(data->program, 0, psName, ids, &reason, QByteArray());
        // The program just built holds every glyph collected so far, so nothing is pending until
        // another one is added.
        record.dirty = false;
        if (record.handle < 0) {
            record.handle = -1;
            warnOnce("text-font " + record.name,
                     QStringLiteral("font '%1' cannot be embedded (%2): its text stays outlines")
                         .arg(escapeLatin1LogText(record.name), reason));
        }
    }
    return record.handle;
}

void Interp::reportUnwritableFonts()
{
    if (!device || !device->takesFonts())
        return;
    for (const EmbeddedCidFontPtr &record : std::as_const(embeddedCidFonts)) {
        // A negative handle means the device has no program to replace, and a record that is not
        // dirty gained no glyph since its load.
        if (record->handle < 0 || !record->dirty)
            continue;
        // Built from all collected glyphs, not just the late ones: loaded with 3 and 7 and later
        // given 9, the new program holds 3, 7 and 9.
        const QByteArray program = buildSfntForEmbedding(*record->tables, record->glyphs, record->numGlyphs);
        if (!device->replaceFontProgram(record->handle, program))
            warnOnce("text-font-end " + record->name,
                     QStringLiteral("font '%1': its glyphs cannot be written, some of its text may not show")
                         .arg(escapeLatin1LogText(record->name)));
        // Cleared after a failed replacement too, so a second call does not try that record again
        // unless it gains glyphs.
        record->dirty = false;
    }
}

} // namespace teskpdf
