#include "engine/postscript/cidfonts/cid_fonts.h"

#include "engine/postscript/fonts/ps_fonts.h"
#include "engine/postscript/interp.h"
#include "engine/resources/font_library.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace teskpdf {

namespace {

// The cache is emptied as a whole once it holds this many records. A record still in use elsewhere
// survives that, because its users hold a shared pointer.
constexpr int kMaxCidFontRecords = 32;

// A number entry truncated toward zero; fallback when missing, no number or not finite.
std::int64_t intEntry(const PsObject &dict, const QByteArray &key, std::int64_t fallback)
{
    const PsObject v = dict.dictGet(key);
    if (!v.isNumber() || !std::isfinite(v.number))
        return fallback;
    // The clamp comes before the cast because converting a double outside the 64-bit range is
    // undefined. The bound also stays below 2^53, so the result is still an exact whole number.
    return std::int64_t(std::trunc(std::clamp(v.number, -9.0e15, 9.0e15)));
}

// The value under a glyph index or CID in a dictionary keyed by number text.
PsObject numberKeyed(const PsObject &dict, std::int64_t n)
{
    return dict.dictGet(numberKeyText(double(n)));
}

// Index k of a stream of n-byte big-endian numbers spread over the strings; -1 when the entry
// crosses a string's end or lies beyond the last string.
std::int64_t glyphFromStrings(const PsObject &map, std::int64_t cid, int n)
{
    if (cid < 0)
        return -1;
    // k * n in 64 bits: cid is bounded by the callers' 64-bit CIDs, so guard the product.
    if (cid > (std::int64_t(1) << 40))
        return -1;
    // With cid at most 2^40 and n at most 4, the product stays within 2^42. The offset counts
    // bytes over all strings laid end to end.
    std::int64_t offset = cid * n;
    // The high byte comes first: with n = 2, the bytes 0x01 0x2C give 300. The uchar cast keeps
    // bytes from 0x80 up from being sign-extended into the result. The caller must have checked
    // that at + n bytes are there.
    const auto readAt = [n](const QByteArray &bytes, std::int64_t at) {
        std::int64_t g = 0;
        for (int i = 0; i < n; ++i)
            g = (g << 8) | uchar(bytes[qsizetype(at + i)]);
        return g;
    };
    if (map.isString()) {
        const QByteArray bytes = map.stringBytes();
        return offset + n <= bytes.size() ? readAt(bytes, offset) : -1;
    }
    // Walks the strings, taking each length off the offset until it falls inside one. With n = 2,
    // strings of 6 and 10 bytes and cid 4, the offset 8 is past the first string, becomes 2, and
    // bytes 2 and 3 of the second are read. The elements pointer is not tested here: cidToGlyph
    // passes only a string or an array with elements.
    for (const PsObject &e : *map.elements) {
        if (!e.isString())
            return -1;
        const std::int64_t size = e.stringLength;
        if (offset < size)
            return offset + n <= size ? readAt(e.stringBytes(), offset) : -1;
        offset -= size;
    }
    return -1;
}

} // namespace

// The body runs before the members are destroyed, so the program bytes and the incremental record
// that the face refers to still exist while it is closed.
CidFontData::~CidFontData()
{
    closeFontFace(face);
}

// The result points into glyphData, so it ends with forgetDirectoryGlyphs. An entry that is
// present but empty is kept as an empty description and returned as non-null, which lets callers
// tell a blank glyph from an absent one.
const QByteArray *CidFontData::directoryGlyph(int g)
{
    if (const auto kept = glyphData.find(g); kept != glyphData.end())
        return &kept->second;
    if (g < 0 || g >= numGlyphs)
        return nullptr;
    QByteArrayView entry;
    if (!glyphDirectoryEntry(directory, metricsBytes, g, &entry)) {
        // Remembered so that cidFontFace can notice when the glyph turns up later: outlines of
        // composites read without it would then be stale.
        readAbsent.insert(g);
        return nullptr;
    }
    // A glyph that would pass the limit is left out without being noted as absent, so a smaller
    // one may still fit afterwards. The flag only records the fact, and cidFontFace writes the
    // message.
    if (directoryBytes + entry.size() > kMaxDirectoryGlyphBytes) {
        droppedPastLimit = true;
        return nullptr;
    }
    directoryBytes += entry.size();
    charge.add(entry.size());
    // A deep copy, not a view: cidFontFace compares it with the directory's current bytes to find
    // out whether a program has changed the glyph.
    return &(glyphData[g] = entry.toByteArray());
}

// Leaves the face open, since it fetches descriptions anew through directoryGlyph. Outlines
// already in the font store are not touched here, so the caller must also drop them and renew
// glyphSerial.
void CidFontData::forgetDirectoryGlyphs()
{
    glyphData.clear();
    readAbsent.clear();
    // The charge is lowered by the old total before that total is reset, otherwise the bytes would
    // stay charged.
    charge.add(-directoryBytes);
    directoryBytes = 0;
}

// The type of CIDMap selects the rule. A number is an offset: CID 100 with CIDMap 5 gives glyph
// 105. A dictionary is looked up by CID, strings are read as packed numbers, and a missing map, an
// empty array or another type leaves the CID as the glyph index. An offset can give a result below
// 0 or above 65535, so callers must check the range.
std::int64_t cidToGlyph(const PsObject &font, std::int64_t cid)
{
    const PsObject map = font.dictGet("CIDMap");
    if (map.isNumber()) {
        if (!std::isfinite(map.number))
            return cid;
        return cid + std::int64_t(std::clamp(map.number, -65536.0, 65536.0));
    }
    if (map.isDict()) {
        const PsObject v = numberKeyed(map, cid);
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!v.isNumber() || !(v.number >= 0 && v.number < 65536))
            return -1;
        return std::int64_t(v.number);
    }
    if (map.isString() || (map.isArrayLike() && map.elementCount() > 0)) {
        // GDBytes is the size of one packed number and counts as 2 when missing. The clamp to 1..4
        // keeps glyphFromStrings from dividing the data into empty steps or shifting past its
        // 64-bit result.
        const int n = int(std::clamp<std::int64_t>(intEntry(font, "GDBytes", 2), 1, 4));
        return glyphFromStrings(map, cid, n);
    }
    return cid;
}

// On false, out is left as it was. A string no longer than skip still returns true with an empty
// view: the glyph exists but has no outline.
bool glyphDirectoryEntry(const PsObject &directory, int skip, std::int64_t glyph, QByteArrayView *out)
{
    PsObject v;
    if (directory.isDict())
        v = numberKeyed(directory, glyph);
    else if (directory.isArrayLike() && glyph >= 0 && glyph < directory.elementCount())
        v = (*directory.elements)[qsizetype(glyph)];
    if (!v.isString())
        return false;
    const QByteArrayView bytes = v.stringView();
    *out = skip < bytes.size() ? bytes.sliced(skip) : QByteArrayView();
    return true;
}

// Lays the file out as a 12-byte header, six 16-byte directory records and then the tables.
// Returns an empty array when glyf and loca cannot be built, which cidFontFace treats as a font
// that cannot be read.
QByteArray buildSfntFromGlyphs(const CidFontData &data, int numGlyphs)
{
    QByteArray glyf;
    QByteArray loca;
    if (!buildGlyfAndLoca(data.glyphData, numGlyphs, &glyf, &loca))
        return QByteArray();
    QByteArray head = data.head;
    if (head.size() >= 52) {
        // Bytes 50 and 51 of head are indexToLocFormat, big-endian. The value 1 tells the reader
        // that loca holds 32-bit offsets, as built here.
        head[50] = 0;
        head[51] = 1;
    }
    // Both arrays must keep the same order, and the tags must ascend, as the sfnt table directory
    // requires. The loop over tables below writes the data in this order as well.
    const QByteArray *tables[6] = {&glyf, &head, &data.hhea, &data.hmtx, &loca, &data.maxp};
    const char *tags[6] = {"glyf", "head", "hhea", "hmtx", "loca", "maxp"};
    QByteArray out;
    appendU32(out, 0x00010000);
    appendU16(out, 6);
    appendU16(out, 0);
    appendU16(out, 0);
    appendU16(out, 0);
    quint32 offset = 12 + 6 * 16;
    for (int i = 0; i < 6; ++i) {
        out.append(tags[i], 4);
        appendU32(out, 0);
        appendU32(out, offset);
        appendU32(out, quint32(tables[i]->size()));
        // The record holds the true length while the offset moves on by the length rounded up to
        // 4. A first table of 10 bytes starts at 108, is listed with length 10, and the next
        // starts at 120. padTo4 below must pad the data in the same way or the offsets would miss
        // their tables.
        offset += quint32((tables[i]->size() + 3) & ~qsizetype(3));
    }
    for (const QByteArray *table : tables) {
        out += *table;
        padTo4(out);
    }
    return out;
}

std::shared_ptr<CidFontData> Interp::cidFontData(const PsObject &font)
{
    const PsObject sfnts = font.dictGet("sfnts");
    if (!sfnts.isArrayLike() || !sfnts.elements)
        return nullptr;
    // The address of the array's storage is the key, so font dictionaries that share one sfnts
    // array share one record. The record holds the array, so the address cannot be reused while
    // the entry exists.
    const void *identity = sfnts.elements.get();
    if (const auto hit = cidFonts.constFind(identity); hit != cidFonts.cend())
        return *hit;
    if (cidFonts.size() >= kMaxCidFontRecords)
        cidFonts.clear();
    auto data = std::make_shared<CidFontData>();
    data->sfnts = sfnts;
    data->program = sfntsBytes(sfnts);
    countWork(psElementWork(sfnts.elementCount()) + data->program.size() / 4096);
    auto tables = std::make_shared<SfntTableMap>(sfntTables(data->program));
    // A table the font lacks comes back as an empty array. cidFontFace tests the sizes before it
    // builds on them.
    const auto table = [&tables](const char *tag) {
        const auto it = tables->find(QByteArray(tag));
        return it == tables->end() ? QByteArray() : it->second;
    };
    data->head = table("head");
    data->hhea = table("hhea");
    data->hmtx = table("hmtx");
    data->maxp = table("maxp");
    std::int64_t tableBytes = 0;
    for (const auto &[tag, bytes] : *tables)
        tableBytes += bytes.size();
    data->tables = std::move(tables);
    // The tables are charged beside the program because they stay held when a directory font
    // replaces the program. The charge is added before the memory check, and the record enters the
    // cache only after it.
    data->charge.add(data->program.size() + tableBytes);
    checkMemory();
    cidFonts.insert(identity, data);
    return data;
}

FT_Face Interp::cidFontFace(CidFontData &data, const PsObject &font, std::int64_t glyph)
{
    // The font's name for messages, looked up only when one is written.
    const auto label = [&font] { return fontLabel(font); };
    // Keys made once: this runs for every glyph shown.
    static const QByteArray kDirectoryKey = QByteArrayLiteral("GlyphDirectory");
    static const QByteArray kMetricsKey = QByteArrayLiteral("MetricsCount");
    const PsObject directory = font.dictGet(kDirectoryKey);
    const bool hasDirectory = directory.isDict() || (directory.isArrayLike() && directory.elementCount() > 0);
    // One attempt is enough without a GlyphDirectory: faceBuilt is set even when opening fails, so
    // a null face is returned from then on without another try.
    if (!hasDirectory && data.faceBuilt)
        return data.face;
    if (hasDirectory) {
        // Each metrics value takes two bytes in front of the description, so a MetricsCount of 2
        // skips 4 bytes. The clamp limits the skip to 8.
        const int metricsBytes = int(2 * std::clamp<std::int64_t>(intEntry(font, kMetricsKey, 0), 0, 4));
        const std::int32_t count = directory.isDict() ? std::int32_t(directory.dictionary->size()) : -1;
        // The glyph asked for, when it is one the font can have (numGlyphs is known once the
        // face is made).
        const auto asked = [&] { return glyph >= 0 && glyph < data.numGlyphs ? int(glyph) : -1; };
        if (data.faceBuilt && data.fromDirectory) {
            const int g = asked();
            // What was read stays valid unless the glyph asked for changed since it was read, or a
            // glyph read as absent (a component of another) has come since.
            data.directory = directory;
            // Another MetricsCount moves the start of every description, so all those kept were
            // cut at the wrong place.
            bool changed = metricsBytes != data.metricsBytes;
            data.metricsBytes = metricsBytes;
            if (!changed && g >= 0) {
                QByteArrayView entry;
                const bool hasEntry = glyphDirectoryEntry(directory, metricsBytes, g, &entry);
                const auto kept = data.glyphData.find(g);
                // A kept glyph has changed when its entry is gone or its bytes differ. A glyph not
                // kept matters only if it was read as absent and is there now. A glyph never read
                // before changes nothing and is simply read below.
                changed = kept != data.glyphData.end() ? !hasEntry || QByteArrayView(kept->second) != entry
                                                       : hasEntry && data.readAbsent.count(g) > 0;
            }
            // Looks for absent components that have arrived. If glyph 5 was drawn while its
            // component 7 was missing, and 7 is added later, asking for 5 alone shows no
            // difference in its own bytes. The scan is made only when the number of entries
            // differs, to spare it for most glyphs shown.
            if (!changed && count != data.directorySize) {
                for (const int absent : data.readAbsent) {
                    QByteArrayView entry;
                    if (glyphDirectoryEntry(directory, metricsBytes, absent, &entry)) {
                        changed = true;
                        break;
                    }
                }
                countWork(psElementWork(qsizetype(data.readAbsent.size())));
            }
            data.directorySize = count;
            // These three steps belong together: forgetting the descriptions makes FreeType fetch
            // them again, and the new serial keeps cidGlyph from finding outlines kept under the
            // old one.
            if (changed) {
                data.forgetDirectoryGlyphs();
                fontStore().dropGlyphs(data.glyphSerial);
                data.glyphSerial = ++fontStore().lastFaceSerial;
            }
        } else {
            // The face is opened once, on the tables without glyphs.
            closeFontFace(data.face);
            data.face = nullptr;
            data.fromDirectory = true;
            data.directory = directory;
            data.metricsBytes = metricsBytes;
            data.directorySize = count;
            // Must come before buildSfntFromGlyphs, which writes whatever glyphData holds: the
            // file is meant to carry no glyphs, as they come through the incremental interface.
            data.forgetDirectoryGlyphs();
            data.program.clear();
            const int numGlyphs = data.tables ? sfntNumGlyphs(*data.tables) : 0;
            data.numGlyphs = numGlyphs;
            if (numGlyphs > 0 && data.head.size() > 53 && data.hhea.size() > 35) {
                data.program = buildSfntFromGlyphs(data, numGlyphs);
                countWork(data.program.size() / 4096);
                data.charge.add(data.program.size());
            }
            // Set before the outcome is known, so a font whose face cannot be opened is not tried
            // again for each glyph.
            data.faceBuilt = true;
            fontStore().dropGlyphs(data.glyphSerial);
            data.glyphSerial = ++fontStore().lastFaceSerial;
            // Static because FreeType keeps the pointer for as long as the face lives. The release
            // function is empty since the bytes belong to glyphData, and the null entry means that
            // metrics come from the font's own tables.
            static const FT_Incremental_FuncsRec functions = {
                [](FT_Incremental object, FT_UInt index, FT_Data *out) -> FT_Error {
                    out->pointer = nullptr;
                    out->length = 0;
                    // An exception must not pass through FreeType's C code, so a failed allocation
                    // is turned into an error code. An absent glyph is reported as success with
                    // length 0, which is why cidGlyph looks in glyphData to tell that a glyph is
                    // missing.
                    try {
                        auto *record = reinterpret_cast<CidFontData *>(object);
                        const QByteArray *bytes = index <= 65535 ? record->directoryGlyph(int(index)) : nullptr;
                        if (bytes && !bytes->isEmpty()) {
                            out->pointer = reinterpret_cast<const FT_Byte *>(bytes->constData());
                            out->length = FT_Int(bytes->size());
                        }
                    } catch (const std::bad_alloc &) {
                        return FT_Err_Out_Of_Memory;
                    }
                    return 0;
                },
                [](FT_Incremental, FT_Data *) {}, nullptr};
            data.incremental.funcs = &functions;
            // FreeType hands this pointer back on each read. It stays valid because the record
            // cannot be copied and closes its face when destroyed.
            data.incremental.object = reinterpret_cast<FT_Incremental>(&data);
            if (data.program.size() > 11) {
                if (const FT_Library library = initFontLibrary(); library) {
                    FT_Face face = nullptr;
                    if (openIncrementalFontFace(library, reinterpret_cast<const uchar *>(data.program.constData()),
                                                data.program.size(), &data.incremental, &face)
                        == 0)
                        data.face = face;
                }
            }
            if (!data.face)
                warnOnce("cid-sfnts " + label(),
                         QStringLiteral("CID font '%1': its /sfnts cannot be read, its text is left out")
                             .arg(QString::fromLatin1(label())));
        }
        // The glyph asked for is read now, so that a glyph the directory lacks shows as missing.
        if (asked() >= 0 && data.face)
            data.directoryGlyph(asked());
        if (data.droppedPastLimit)
            warnOnce("cid-directory-size " + label(),
                     QStringLiteral("CID font '%1': more than %2 bytes of glyphs, the rest is left out")
                         .arg(QString::fromLatin1(label()))
                         .arg(kMaxDirectoryGlyphBytes));
        // directoryGlyph only adds to the charge, so the check is made here, outside FreeType's
        // callback.
        checkMemory();
        return data.face;
    }
    data.faceBuilt = true;
    // The glyphs read from the face this one replaces are of no use any more.
    fontStore().dropGlyphs(data.glyphSerial);
    data.glyphSerial = ++fontStore().lastFaceSerial;
    if (data.program.size() > 11) {
        if (const FT_Library library = initFontLibrary(); library) {
            FT_Face face = nullptr;
            if (openFontFace(library, reinterpret_cast<const uchar *>(data.program.constData()), data.program.size(), 0,
                             &face)
                == 0) {
                data.face = face;
                return face;
            }
        }
    }
    warnOnce("cid-sfnts " + label(), QStringLiteral("CID font '%1': its /sfnts cannot be read, its text is left out")
                                         .arg(QString::fromLatin1(label())));
    return nullptr;
}

// Width is in thousandths of the em and starts at 1000, so text still advances when nothing is
// drawn. The outline and glyph index are written only on success, so the caller must set them
// beforehand.
void Interp::cidGlyph(const PsObject &font, std::int64_t cid, QPainterPath *outline, double *width, int *glyphIndex,
                      quint64 *outlineKey)
{
    // The key of an outline the font store keeps under (serial, glyph).
    const auto keyOutline = [outlineKey](quint64 serial, std::int64_t glyph) {
        // The serial fills the upper 32 bits and the glyph the lower: serial 3 and glyph 5 give
        // 0x0000000300000005. Glyph 0 or a number that does not fit leaves the key at 0, meaning
        // none.
        if (outlineKey && serial <= 0xFFFFFFFFu && glyph > 0 && glyph <= 0xFFFFFFFF)
            *outlineKey = serial << 32 | quint64(glyph);
    };
    if (outlineKey)
        *outlineKey = 0;
    // The font's name for messages, looked up only when one is written.
    const auto label = [&font] { return fontLabel(font); };
    const auto name = [&label] { return QString::fromLatin1(label()); };
    *width = 1000;
    const PsObject type = font.dictGet("CIDFontType");
    const std::int64_t cidFontType = type.isNumber() && std::isfinite(type.number) ? psToInt64(type.number) : -1;
    if (cidFontType == 0) {
        if (const FontFacePtr face = cffCidFace(font)) {
            // The scale brings font units to thousandths of the em: at 2048 units per em, 1024
            // units become 500. A CID above 65535 keeps its outline and width but gets no glyph
            // index or key.
            if (cidType1Glyph(*face, font, cid, outline, width, 1000.0 / face->unitsPerEm) && cid <= 65535) {
                *glyphIndex = int(cid);
                keyOutline(face->serial, cid);
            }
            return;
        }
        if (const FontFacePtr face = cidType1Face(font)) {
            if (cidType1Glyph(*face, font, cid, outline, width) && cid <= 65535) {
                *glyphIndex = int(cid);
                keyOutline(face->serial, cid);
            }
            return;
        }
    }
    // Without an sfnts array there is no program to read, so an installed face is used. A type 0
    // font that has one, but no CFF or Type 1 face, goes on to the message below.
    if ((cidFontType == 0 || cidFontType == 2) && !font.dictGet("sfnts").isArrayLike()) {
        cidStandInGlyph(font, cid, outline, width);
        return;
    }
    if (cidFontType != 2) {
        warnOnce("cid-type " + label(),
                 QStringLiteral("font '%1': only CIDFontType 2 is supported in a composite font, its text is left out")
                     .arg(name()));
        return;
    }
    const CidFontDataPtr data = cidFontData(font);
    if (!data) {
        warnOnce("cid-sfnts " + label(), QStringLiteral("CID font '%1': no /sfnts, its text is left out").arg(name()));
        return;
    }
    const std::int64_t g = cidToGlyph(font, cid);
    if (g < 0 || g > 65535) {
        warnOnce("cid-map " + label(),
                 QStringLiteral("CID font '%1': CID %2 lies outside its /CIDMap, nothing drawn for it")
                     .arg(name())
                     .arg(cid));
        return;
    }
    // Must run before the store is searched: it may renew data->glyphSerial, and a search under
    // the old serial could return an outline the directory has since replaced.
    const FT_Face face = cidFontFace(*data, font, g);
    if (!face)
        return;
    // Only glyphs read without a fault are kept: a fault is reported for every font that meets it.
    PsFontStore &store = fontStore();
    const FaceGlyphKey key{QByteArray(), quint32(g)};
    if (const FaceGlyph *kept = store.findGlyph(data->glyphSerial, key)) {
        *width = kept->width;
        *glyphIndex = int(g);
        *outline = kept->outline;
        keyOutline(data->glyphSerial, g);
        return;
    }
    // For a directory font, cidFontFace has just tried to read g, so its absence from glyphData
    // means there is no description to draw. A blank glyph has an empty entry there and is not
    // missing.
    const bool missing = g >= face->num_glyphs || (data->fromDirectory && data->glyphData.count(int(g)) == 0);
    if (missing)
        warnOnce("cid-glyph " + label(),
                 QStringLiteral("CID font '%1': glyph %2 is missing from its font, nothing drawn for it")
                     .arg(name())
                     .arg(g));
    if (g >= face->num_glyphs)
        return;
    const double unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    FT_Fixed advance = 0;
    // Asked before the return for missing glyphs, so a glyph without a description still advances
    // by its width in the font's tables. A glyph past num_glyphs has no such width and keeps 1000.
    if (FT_Get_Advance(face, FT_UInt(g), FT_LOAD_NO_SCALE, &advance) == 0)
        *width = double(advance) * 1000.0 / unitsPerEm;
    if (missing)
        return;
    if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
        warnOnce("cid-outline " + label(),
                 QStringLiteral("CID font '%1': glyph %2 cannot be read, nothing drawn for it").arg(name()).arg(g));
        return;
    }
    *glyphIndex = int(g);
    FaceGlyph glyph;
    glyph.index = FT_UInt(g);
    glyph.width = *width;
    glyph.outline = glyphSlotPath(face->glyph, 1000.0 / unitsPerEm);
    glyph.hasOutline = true;
    *outline = store.keepGlyph(data->glyphSerial, key, std::move(glyph)).outline;
    keyOutline(data->glyphSerial, g);
}

// Reports neither a glyph index nor an outline key. When no glyph is found, width and outline stay
// as the caller set them.
void Interp::cidStandInGlyph(const PsObject &font, std::int64_t cid, QPainterPath *outline, double *width)
{
    const QByteArray label = fontLabel(font);
    const PsObject info = font.dictGet("CIDSystemInfo");
    const PsObject orderingValue = info.isDict() ? info.dictGet("Ordering") : PsObject();
    const QByteArray ordering = orderingValue.isString() || orderingValue.isName() ? orderingValue.toBytes()
                                                                                   : QByteArray();
    // A face that covers the ordering's script; other orderings take the face of the name.
    QByteArray standIn;
    if (ordering == "Japan1")
        standIn = "Noto Sans CJK JP";
    else if (ordering == "GB1")
        standIn = "Noto Sans CJK SC";
    else if (ordering == "CNS1")
        standIn = "Noto Sans CJK TC";
    else if (ordering == "Korea1")
        standIn = "Noto Sans CJK KR";
    const FontFacePtr face = resolveFontFace(standIn.isEmpty() ? label : standIn);
    const QByteArray reportKey = "cid-standin " + label;
    // Done before the tests of face and CID below, so that text left out for want of a face is
    // logged as well, once for each font label.
    if (!onceKeys.contains(reportKey)) {
        onceKeys.insert(reportKey);
        QString faceName;
        if (face->face && !face->lastResort) {
            if (const char *ps = FT_Get_Postscript_Name(face->face))
                faceName = QString::fromLatin1(ps);
        }
        const QString name = escapeLatin1LogText(label);
        if (faceName.isEmpty())
            psLog(QStringLiteral("PSEngine: CID font '%1' (ordering '%2') comes without its program, and no "
                                 "installed face covers it: its text is missing")
                      .arg(name, escapeLatin1LogText(ordering)));
        else
            psLog(QStringLiteral("PSEngine: CID font '%1' (ordering '%2') comes without its program, '%3' stands "
                                 "in for it")
                      .arg(name, escapeLatin1LogText(ordering), faceName));
    }
    if (!face->face || face->lastResort || cid < 0 || cid > 0x7FFFFFFF)
        return;
    // By the character of the CID in its ordering, or, for orderings without such a table,
    // the CID taken as the face's glyph index.
    const bool byText = hasCidToUnicode(ordering);
    const QString text = byText ? cidToUnicode(ordering, qint32(cid)) : QString();
    const quint32 unicode = text.isEmpty() ? 0 : text.toUcs4().value(0);
    if (byText && unicode == 0)
        return;
    PsFontStore &store = fontStore();
    const FaceGlyphKey key{QByteArray(), quint32(cid)};
    if (const FaceGlyph *kept = store.findGlyph(face->serial, key)) {
        *width = kept->width;
        *outline = kept->outline;
        return;
    }
    // FT_Get_Char_Index searches the charmap that is active, so the Unicode one has to be selected
    // first. It returns 0 when the face lacks the character, and glyph 0 is not drawn.
    if (byText)
        FT_Select_Charmap(face->face, FT_ENCODING_UNICODE);
    const FT_UInt g = byText ? FT_Get_Char_Index(face->face, unicode) : FT_UInt(cid);
    if (g == 0 || g >= FT_UInt(face->face->num_glyphs)
        || FT_Load_Glyph(face->face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return;
    const double scale = 1000.0 / face->unitsPerEm;
    FaceGlyph glyph;
    glyph.index = g;
    glyph.width = double(face->face->glyph->metrics.horiAdvance) * scale;
    glyph.outline = glyphSlotPath(face->face->glyph, scale);
    glyph.hasOutline = true;
    *width = glyph.width;
    *outline = store.keepGlyph(face->serial, key, std::move(glyph)).outline;
}

// The CID itself is the glyph index in these faces. Returns true only when both outline and width
// are set, which cidGlyph needs before it reports an index and a key.
bool Interp::cidType1Glyph(const FontFace &face, const PsObject &font, std::int64_t cid, QPainterPath *outline,
                           double *width, double scale)
{
    if (!face.face)
        return false;
    const auto label = [&font] { return QString::fromLatin1(fontLabel(font)); };
    if (cid < 0 || cid >= face.face->num_glyphs) {
        warnOnce("cid-glyph " + fontLabel(font),
                 QStringLiteral("CID font '%1': glyph %2 is missing from its font, nothing drawn for it")
                     .arg(label())
                     .arg(cid));
        return false;
    }
    PsFontStore &store = fontStore();
    // The key does not hold the scale, so a given face must be used with the same scale each time,
    // or a kept outline would come back in the wrong size.
    const FaceGlyphKey key{QByteArray(), quint32(cid)};
    if (const FaceGlyph *kept = store.findGlyph(face.serial, key)) {
        *width = kept->width;
        *outline = kept->outline;
        return true;
    }
    if (FT_Load_Glyph(face.face, FT_UInt(cid), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
        warnOnce("cid-outline " + fontLabel(font),
                 QStringLiteral("CID font '%1': glyph %2 cannot be read, nothing drawn for it").arg(label()).arg(cid));
        return false;
    }
    // Charstring units times scale: the font dictionary's matrix and the font's own map them to
    // text space (scaledGlyphMatrix in composite_text.cpp).
    FaceGlyph glyph;
    glyph.index = FT_UInt(cid);
    glyph.width = double(face.face->glyph->metrics.horiAdvance) * scale;
    glyph.outline = glyphSlotPath(face.face->glyph, scale);
    glyph.hasOutline = true;
    *width = glyph.width;
    *outline = store.keepGlyph(face.serial, key, std::move(glyph)).outline;
    return true;
}

// Tries the sources in order and returns the first text found: the root font's CMap,
// GlyphNames2Unicode by CID, the CID ordering, and last the host's fonts. An empty string means
// that no text is known.
QString Interp::compositeCharText(CharTextSources &sources, const PsObject &cidFont, const PsObject &rootFont,
                                  quint32 code, int codeLength, std::int64_t cid, int glyphIndex)
{
    if (!sources.found) {
        sources.found = true;
        if (rootFont.isDict())
            sources.resource = fontCMapResource(rootFont);
        sources.names2Unicode = glyphNames2UnicodeTable(cidFont);
    }
    if (const std::optional<CMapResource> &resource = sources.resource) {
        if (resource->codeTable) {
            const QString text = resource->codeTable->value(code);
            if (!text.isEmpty())
                return text;
        }
        if (resource->cmap && resource->cmap->unicodeCodes) {
            QByteArray bytes;
            // The code itself is the UTF-16 text here. A two-byte 0x0041 gives "A", and a
            // four-byte 0xD840DC0B is a surrogate pair for the one character U+2000B. Shorter
            // codes are widened to two bytes.
            if (codeLength < 4)
                appendU16(bytes, code & 0xFFFF);
            else
                appendU32(bytes, code);
            return utf16BeText(bytes);
        }
    }
    if (sources.names2Unicode.isDict()) {
        if (QString text = glyphNames2UnicodeEntry(sources.names2Unicode, numberKeyText(double(cid))); !text.isEmpty())
            return text;
    }
    if (!sources.orderingFound) {
        // Looked up only when reached: knowing the orderings with texts loads the CMaps.
        sources.orderingFound = true;
        const PsObject info = cidFont.dictGet("CIDSystemInfo");
        if (info.isDict()) {
            const PsObject ordering = info.dictGet("Ordering");
            if (ordering.isString() && hasCidToUnicode(ordering.stringBytes())) {
                sources.orderingHasTexts = true;
                sources.ordering = ordering.stringBytes();
            }
        }
    }
    // Final once the ordering has texts: a CID it does not know gives an empty string and the
    // host's fonts are not searched.
    if (sources.orderingHasTexts)
        return cid >= 0 && cid <= 0x7FFFFFFF ? cidToUnicode(sources.ordering, qint32(cid)) : QString();
    // The host's copy of the font, matched by glyph outline, answers for subsets without text.
    if (const PsObject type = cidFont.dictGet("CIDFontType"); type.isNumber() && type.number == 0)
        return cidType1HostText(cidFont, cid);
    const CidFontDataPtr data = cidFontData(cidFont);
    // No face is opened here. It is there only if cidFontFace has already run for this record, so
    // the glyph must be looked up before its text.
    if (!data || !data->face || glyphIndex < 0)
        return QString();
    if (!data->embedded)
        data->embedded = embeddedCidFont(*data, cidFont, 0);
    EmbeddedCidFont &record = *data->embedded;
    if (const auto known = record.glyphTexts.constFind(glyphIndex); known != record.glyphTexts.cend())
        return *known;
    if (!record.hostIndexTried) {
        // Set before the build so that a font without a host copy, whose index is null, is not
        // searched for again.
        record.hostIndexTried = true;
        record.hostIndex = buildHostGlyphIndex(record.name, data->face->units_per_EM);
    }
    const QString text = record.hostIndex ? record.hostIndex->textForFaceGlyph(data->face, glyphIndex) : QString();
    // Empty results are kept too, so a glyph without a match costs one comparison with the host
    // font and not one for each time it is shown.
    record.glyphTexts.insert(glyphIndex, text);
    return text;
}

} // namespace teskpdf
