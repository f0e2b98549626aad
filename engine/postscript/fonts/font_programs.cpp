// Font programs a job carries, the faces of font names with their cache, host fonts in place
// of fonts the job does not carry, and the embedding of a face's program.
#include "engine/postscript/fonts/ps_fonts.h"

#include "engine/context/engine_context.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/devices/ps_device.h"
#include "engine/fonts/glyph_names.h"
#include "engine/fonts/interp/interp_font.h"
#include "engine/postscript/program_text.h"
#include "engine/resources/font_library.h"
#include "engine/resources/host_fonts.h"
#include "platform/fonts/standard_fonts.h"

#include FT_TYPE1_TABLES_H

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

constexpr qsizetype kMaxType1Distance = 0x800000;
constexpr qsizetype kMaxSfntsBytes = 0x4000000;
const QByteArray kFontNameKey = QByteArrayLiteral("/FontName");
const QByteArray kDictBegin = QByteArrayLiteral("dict begin");
// How far before its FontName key the begin of a program without header is looked for.
constexpr qsizetype kMaxHeadDistance = 0x10000;
// What a face record with its FreeType face is charged beyond its program: FreeType's own
// tables for the face, and the work of opening it.
constexpr std::int64_t kFaceBytes = 64 * 1024;
constexpr std::int64_t kFaceWork = 1000;
// What the glyphs read from the faces may hold in memory before they are read anew.
constexpr std::int64_t kGlyphCacheBytes = 8 << 20;

void indexOccurrences(const QByteArray &text, const QByteArray &needle, std::vector<qsizetype> *out)
{
    for (qsizetype at = indexOfGivingBack(text, needle); at >= 0;
         at = indexOfGivingBack(text, needle, at + needle.size()))
        out->push_back(at);
}

// The bytes sfntsBytes would join, without joining them.
qsizetype sfntsSize(const PsObject &sfnts)
{
    qsizetype total = 0;
    for (const PsObject &e : *sfnts.elements)
        if (e.isString())
            total += e.stringLength & ~std::int32_t(1);
    return total;
}

// The encoding a face carries in itself, as glyph names for codes firstCode to 255 (lower
// codes are ".notdef"): the Standard Symbols and Dingbats faces map the font's codes through
// their character map (the Windows symbol faces at 0xF000 + code), a Type 1 program through the
// Encoding array of its own. Codes without a named glyph are ".notdef".
PsObject ownEncoding(FT_Face face, FT_ULong firstCode)
{
    const FT_CharMap selected = face->charmap;
    const bool symbolMap = FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0;
    PsElementList names;
    names.reserve(256);
    char name[128];
    for (FT_ULong code = 0; code < 256; ++code) {
        const FT_UInt glyph = code < firstCode ? 0 : FT_Get_Char_Index(face, symbolMap ? 0xF000 + code : code);
        if (glyph != 0 && FT_HAS_GLYPH_NAMES(face) && FT_Get_Glyph_Name(face, glyph, name, sizeof name) == 0 && name[0])
            names.append(PsObject::makeName(QByteArray(name)));
        else
            names.append(PsObject::makeName(QByteArrayLiteral(".notdef")));
    }
    FT_Set_Charmap(face, selected);
    return PsObject::makeArray(std::move(names));
}

// The face that stands in for a font nothing is found for: Helvetica in the weight and slant
// that the name tells ("NoSuchFace-Bold", "Arial,BoldItalic", "X-Oblique").
QString standInName(const QString &fontName)
{
    const QString lower = fontName.toLower();
    const bool bold = lower.contains(QLatin1String("bold")) || lower.contains(QLatin1String("black"))
                      || lower.contains(QLatin1String("heavy")) || lower.contains(QLatin1String("demi"));
    const bool slanted = lower.contains(QLatin1String("italic")) || lower.contains(QLatin1String("oblique"));
    if (bold && slanted)
        return QStringLiteral("Helvetica-BoldOblique");
    if (bold)
        return QStringLiteral("Helvetica-Bold");
    if (slanted)
        return QStringLiteral("Helvetica-Oblique");
    return QStringLiteral("Helvetica");
}

// The glyph names of a face as a CharStrings dictionary (name -> glyph index), with .notdef.
// A face without names of its own (a TrueType file without them) lists the names of both
// standard encodings whose characters it has, which is how show finds its glyphs.
PsObject glyphNameDict(FT_Face face)
{
    PsObject dict = PsObject::makeDict();
    dict.dictPut(QByteArrayLiteral(".notdef"), PsObject::makeNumber(0));
    if (!face)
        return dict;
    char name[128];
    if (FT_HAS_GLYPH_NAMES(face)) {
        for (FT_Long g = 1; g < face->num_glyphs; ++g)
            if (FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name) == 0 && name[0])
                dict.dictPut(QByteArray(name), PsObject::makeNumber(double(g)));
        return dict;
    }
    const FT_CharMap selected = face->charmap;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        for (const int which : {0, 1}) {
            const PsObject encoding = buildStandardEncodings(which);
            for (const PsObject &e : *encoding.elements) {
                if (!e.isName() || dict.dictHas(e.text))
                    continue;
                const quint32 unicode = glyphNameToUnicode(e.text);
                if (const FT_UInt g = unicode ? FT_Get_Char_Index(face, unicode) : 0)
                    dict.dictPut(e.text, PsObject::makeNumber(double(g)));
            }
        }
    }
    FT_Set_Charmap(face, selected);
    return dict;
}

PsObject numberArray(const auto *values, int count)
{
    PsElementList list;
    for (int i = 0; i < count; ++i)
        list.append(PsObject::makeNumber(double(values[i])));
    return PsObject::makeArray(std::move(list));
}

// The Private dictionary of a face: the hinting values of a Type 1 or CFF program where
// FreeType gives them, else the defaults a Type 1 program has (lenIV 4, no blues).
PsObject privateDictOf(FT_Face face)
{
    PsObject dict = PsObject::makeDict();
    PS_PrivateRec priv{};
    const bool known = face && FT_Get_PS_Font_Private(face, &priv) == 0;
    dict.dictPut(QByteArrayLiteral("lenIV"), PsObject::makeNumber(known ? priv.lenIV : 4));
    dict.dictPut(QByteArrayLiteral("password"), PsObject::makeNumber(5839));
    dict.dictPut(QByteArrayLiteral("MinFeature"),
                 PsObject::makeArray(PsElementList{PsObject::makeNumber(16), PsObject::makeNumber(16)}));
    dict.dictPut(QByteArrayLiteral("BlueValues"), numberArray(priv.blue_values, known ? priv.num_blue_values : 0));
    if (!known)
        return dict;
    dict.dictPut(QByteArrayLiteral("OtherBlues"), numberArray(priv.other_blues, priv.num_other_blues));
    dict.dictPut(QByteArrayLiteral("BlueScale"), PsObject::makeNumber(double(priv.blue_scale) / 65536.0 / 1000.0));
    dict.dictPut(QByteArrayLiteral("BlueShift"), PsObject::makeNumber(priv.blue_shift));
    dict.dictPut(QByteArrayLiteral("BlueFuzz"), PsObject::makeNumber(priv.blue_fuzz));
    dict.dictPut(QByteArrayLiteral("StdHW"), numberArray(priv.standard_width, 1));
    dict.dictPut(QByteArrayLiteral("StdVW"), numberArray(priv.standard_height, 1));
    dict.dictPut(QByteArrayLiteral("StemSnapH"), numberArray(priv.snap_widths, priv.num_snap_widths));
    dict.dictPut(QByteArrayLiteral("StemSnapV"), numberArray(priv.snap_heights, priv.num_snap_heights));
    dict.dictPut(QByteArrayLiteral("ForceBold"), PsObject::makeBool(priv.force_bold != 0));
    dict.dictPut(QByteArrayLiteral("LanguageGroup"), PsObject::makeNumber(double(priv.language_group)));
    return dict;
}

} // namespace

FontFace::~FontFace()
{
    closeFontFace(face);
}

const FaceGlyph *PsFontStore::findGlyph(quint64 face, const FaceGlyphKey &key) const
{
    return findGlyph(face, key.name, key.code);
}

const FaceGlyph *PsFontStore::findGlyph(quint64 face, const QByteArray &name, quint32 code) const
{
    GlyphHit &hit = glyphHits[code & 0xFF];
    if (hit.generation == glyphsGeneration && hit.face == face && hit.code == code
        && (hit.name.constData() == name.constData() || hit.name == name))
        return hit.glyph;
    const auto set = glyphs.constFind(face);
    if (set == glyphs.cend())
        return nullptr;
    const auto it = set->glyphs.constFind(FaceGlyphKey{name, code});
    if (it == set->glyphs.cend())
        return nullptr;
    hit.generation = glyphsGeneration;
    hit.face = face;
    hit.code = code;
    hit.name = name;
    hit.glyph = &*it;
    return hit.glyph;
}

const FaceGlyph &PsFontStore::keepGlyph(quint64 face, const FaceGlyphKey &key, FaceGlyph glyph)
{
    const std::int64_t bytes = 128 + key.name.size() + glyph.outline.elementCount() * 24;
    ++glyphsGeneration;
    if (glyphBytes + bytes > kGlyphCacheBytes) {
        glyphs.clear();
        glyphBytes = 0;
    }
    FaceGlyphs &set = glyphs[face];
    set.bytes += bytes;
    glyphBytes += bytes;
    FaceGlyph &kept = set.glyphs[key];
    kept = std::move(glyph);
    return kept;
}

void PsFontStore::dropGlyphs(quint64 face)
{
    const auto set = glyphs.constFind(face);
    if (set == glyphs.cend())
        return;
    glyphBytes -= set->bytes;
    glyphs.erase(set);
    ++glyphsGeneration;
}

void PsFontStore::dropFace(const QByteArray &name)
{
    ++facesChanges;
    const auto face = faces.constFind(name);
    if (face == faces.cend())
        return;
    dropGlyphs((*face)->serial);
    faces.erase(face);
}

PsFontStore &Interp::fontStore()
{
    if (!m_fontStore)
        m_fontStore = std::make_shared<PsFontStore>();
    return *m_fontStore;
}

QPainterPath glyphSlotPath(FT_GlyphSlot slot, double scale)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return QPainterPath();
    return convertGlyphOutline(&slot->outline, scale);
}

QByteArray sfntsBytes(const PsObject &sfnts)
{
    QByteArray out;
    if (!sfnts.isArrayLike() || !sfnts.elements)
        return out;
    const qsizetype total = sfntsSize(sfnts);
    if (total > kMaxSfntsBytes)
        return out;
    out.reserve(total);
    for (const PsObject &e : *sfnts.elements) {
        if (!e.isString())
            continue;
        const QByteArray bytes = e.stringBytes();
        out.append(bytes.constData(), bytes.size() & ~qsizetype(1));
    }
    psChargeWork(total / 1024 + sfnts.elementCount());
    return out;
}

namespace {

const char *const kType1Headers[] = {"%!PS-AdobeFont", "%!FontType1", "%!PS-Adobe-3.0 Resource-Font"};

// The name after the "/FontName" key at keyAt of text, which must lie before end; empty when
// none follows there.
QByteArray type1FontName(const QByteArray &text, qsizetype keyAt, qsizetype end)
{
    if (keyAt < 0 || keyAt + kFontNameKey.size() > end)
        return QByteArray();
    qsizetype i = keyAt + kFontNameKey.size();
    while (i < end && isPdfWhitespace(text.at(i)))
        ++i;
    if (i >= end || text.at(i) != '/')
        return QByteArray();
    const qsizetype nameStart = ++i;
    while (i < end && !isPdfWhitespace(text.at(i)) && text.at(i) != '/' && text.at(i) != '(' && text.at(i) != '{')
        ++i;
    return text.mid(nameStart, i - nameStart);
}

// Stores a Type 1 program under the name (nothing for an empty name), in place of what the
// name had, and forgets the name's face; and under a key of its own (type1Keys). Gives the name.
QByteArray storeType1Program(PsFontStore &store, const QByteArray &name, FontProgram program)
{
    if (name.isEmpty())
        return name;
    const QByteArray key = name + '\x01' + QByteArray::number(++store.lastProgramSerial);
    store.programs.insert(name, program);
    program.fontName = name;
    store.programs.insert(key, std::move(program));
    ++store.facesChanges;
    store.type1Keys.insert(name, key);
    store.glyphMaps.remove(name);
    store.dropFace(name);
    return name;
}

} // namespace

QByteArray Interp::recordFontProgram(qsizetype start, qsizetype end)
{
    PsFontStore &store = fontStore();
    if (!store.indexed) {
        // One pass per job over the text: every later eexec finds its header and name by search
        // in these lists instead of scanning the text again.
        store.indexed = true;
        for (const char *header : kType1Headers)
            indexOccurrences(program, QByteArray(header), &store.headers);
        std::sort(store.headers.begin(), store.headers.end());
        indexOccurrences(program, kFontNameKey, &store.fontNames);
        countWork(psByteWork(program.size()) * 4);
    }
    end = std::min(end, program.size());
    // A program begins after the section of the one before it: a header further back is that
    // program's, not this one's.
    const qsizetype earliest = std::exchange(store.lastSectionEnd, std::max(store.lastSectionEnd, end));
    const auto header = std::upper_bound(store.headers.cbegin(), store.headers.cend(), start);
    qsizetype from = header == store.headers.cbegin() ? -1 : *(header - 1);
    auto key = std::lower_bound(store.fontNames.cbegin(), store.fontNames.cend(), from);
    bool headerless = false;
    if (from < earliest) {
        // No header of its own (the fragments pdftops writes begin at "dict begin"): the
        // program is the font dictionary's text from its begin, before its FontName key.
        key = std::lower_bound(store.fontNames.cbegin(), store.fontNames.cend(), start);
        if (key == store.fontNames.cbegin() || *(key - 1) < earliest)
            return QByteArray();
        --key;
        const qsizetype window = std::max(earliest, *key - kMaxHeadDistance);
        const qsizetype begin = QByteArrayView(program).sliced(window, *key - window).lastIndexOf(kDictBegin);
        from = begin < 0 ? *key : window + begin;
        headerless = true;
    }
    if (from >= end || end - from > kMaxType1Distance)
        return QByteArray();
    if (key == store.fontNames.cend())
        return QByteArray();
    return storeType1Program(store, type1FontName(program, *key, end), FontProgram{from, end, nullptr, {}, headerless});
}

QByteArray Interp::recordCffProgram(const QByteArray &name, std::shared_ptr<const QByteArray> bytes, int index)
{
    return storeType1Program(fontStore(), name, FontProgram{0, 0, std::move(bytes), {}, false, index});
}

QByteArray Interp::recordFontProgram(const QByteArray &text, qsizetype start, qsizetype end)
{
    end = std::min(end, text.size());
    qsizetype from = -1;
    for (const char *header : kType1Headers)
        from = std::max(from, text.lastIndexOf(QByteArray(header), start));
    if (from < 0 || from >= end || end - from > kMaxType1Distance)
        return QByteArray();
    countWork(psByteWork(end - from));
    const QByteArray name = type1FontName(text, text.indexOf(kFontNameKey, from), end);
    if (name.isEmpty())
        return name;
    auto bytes = std::make_shared<const QByteArray>(text.mid(from, end - from));
    fontStoreBytes += bytes->size();
    checkMemory();
    return storeType1Program(fontStore(), name, FontProgram{0, 0, std::move(bytes), {}});
}

void Interp::defineEexecFont(const QByteArray &name)
{
    if (name.isEmpty() || operandStack.empty())
        return;
    const PsObject font = operandStack.back();
    if (!font.isDict() || !font.dictGet(QByteArrayLiteral("FontName")).isName()
        || font.dictGet(QByteArrayLiteral("FontName")).text != name || !fontStore().type1Keys.contains(name))
        return;
    // The entries findfont would give the program's font fill in what the clear text left
    // out; what the clear text says (FontInfo, Encoding, FontMatrix ...) stays.
    const PsObject host = hostFontDict(name);
    for (auto it = host.dictionary->cbegin(); it != host.dictionary->cend(); ++it)
        if (it.key() == "__program" || !font.dictHas(it.key()))
            font.dictPut(it.key(), it.value());
    countWork(psElementWork(host.dictionary->size()));
    // "dup /FontName get exch definefont pop", as the section ends.
    operandStack.pop_back();
    push(PsObject::makeName(name));
    push(font);
    executeOperator(*this, QByteArrayLiteral("definefont"));
    if (!operandStack.empty())
        operandStack.pop_back();
}

void Interp::registerType42Font(const QByteArray &name, const PsObject &font)
{
    if (!font.isDict() || name.isEmpty() || !isFontType(font, 42))
        return;
    const PsObject sfnts = font.dictGet("sfnts");
    if (!sfnts.isArrayLike() || sfnts.elementCount() == 0)
        return;
    PsFontStore &store = fontStore();
    // Copies of a font share the sfnts array: it is joined once while the array stays the same.
    const void *identity = sfnts.elements.get();
    auto joined = store.joined.find(identity);
    if (joined != store.joined.end() && joined->bytes && joined->bytes->size() == sfntsSize(sfnts)
        && joined->array.elementCount() == sfnts.elementCount()) {
        countWork(psElementWork(sfnts.elementCount()));
    } else {
        auto bytes = std::make_shared<const QByteArray>(sfntsBytes(sfnts));
        fontStoreBytes += bytes->size();
        checkMemory();
        joined = store.joined.insert(identity, PsFontStore::JoinedSfnts{sfnts, std::move(bytes), QByteArray()});
    }
    const std::shared_ptr<const QByteArray> bytes = joined->bytes;
    if (bytes->size() <= 11)
        return;

    // Subsets of one font made by one producer share their FontName (each holds other glyphs):
    // a program that finds its name held by other bytes is stored under a key of its own,
    // which the dictionary (and every copy made of it) carries as __program.
    QByteArray key = name;
    const auto held = store.programs.constFind(name);
    if (held != store.programs.cend() && held->bytes != bytes && !(held->bytes && *held->bytes == *bytes)) {
        const auto own = store.programs.constFind(joined->key);
        if (joined->key.isEmpty() || own == store.programs.cend() || own->bytes != bytes || own->fontName != name)
            joined->key = name + '\x01' + QByteArray::number(++store.lastProgramSerial);
        key = joined->key;
        font.dictPut("__program", PsObject::makeName(key));
    }

    std::shared_ptr<const GlyphNameMap> map;
    const PsObject charStrings = font.dictGet("CharStrings");
    if (charStrings.isDict()) {
        GlyphNameMap entries;
        for (auto it = charStrings.dictionary->cbegin(); it != charStrings.dictionary->cend(); ++it)
            if (it.value().isNumber() && std::isfinite(it.value().number))
                entries.insert(it.key(), psToInt32(it.value().number));
        countWork(psElementWork(charStrings.dictionary->size()));
        if (!entries.isEmpty())
            map = std::make_shared<const GlyphNameMap>(std::move(entries));
    }
    store.programs.insert(key, FontProgram{0, 0, bytes, key == name ? QByteArray() : name});
    ++store.facesChanges;
    store.glyphMaps.insert(key, map);
    store.dropFace(key);
}

std::shared_ptr<FontFace> Interp::resolveFontFace(const QByteArray &name)
{
    PsFontStore &store = fontStore();
    if (const auto cached = store.faces.constFind(name); cached != store.faces.cend())
        return *cached;

    // A job that names ever new fonts opens a face for each: they count toward its budgets.
    fontStoreBytes += kFaceBytes;
    checkMemory();
    countWork(kFaceWork);
    auto face = std::make_shared<FontFace>();
    face->name = name;
    face->serial = ++store.lastFaceSerial;
    const FT_Library library = initFontLibrary();

    if (const auto stored = store.programs.constFind(name); stored != store.programs.cend() && library) {
        if (!stored->fontName.isEmpty())
            face->name = stored->fontName;
        std::shared_ptr<const QByteArray> bytes = stored->bytes;
        if (!bytes) {
            // FreeType reads a Type 1 program only after its header line: a program without
            // one gets one.
            QByteArray text = stored->headerless ? "%!PS-AdobeFont-1.0: " + name + '\n' : QByteArray();
            text.append(QByteArrayView(program).sliced(stored->start, stored->end - stored->start));
            bytes = std::make_shared<const QByteArray>(std::move(text));
            fontStoreBytes += bytes->size();
            checkMemory();
        }
        FT_Face ft = nullptr;
        if (openFontFace(library, reinterpret_cast<const uchar *>(bytes->constData()), bytes->size(), stored->faceIndex,
                         &ft)
            == 0) {
            face->face = ft;
            face->program = std::move(bytes);
            face->faceIndex = stored->faceIndex;
            face->unitsPerEm = ft->units_per_EM ? ft->units_per_EM : 1000;
            face->fromDocument = true;
            if (const auto map = store.glyphMaps.constFind(name); map != store.glyphMaps.cend()) {
                face->hasGlyphMap = true;
                face->glyphMap = *map;
            } else if (FT_Select_Charmap(ft, FT_ENCODING_ADOBE_CUSTOM) == 0) {
                face->customEncoding = true;
            }
            face->dingbats = isDingbatsFontName(face->name);
            store.faces.insert(name, face);
            ++store.facesChanges;
            return face;
        }
    }

    int faceIndex = 0;
    bool aliased = false;
    const QString latin = QString::fromLatin1(face->name);
    QString path = findHostFont(latin, &faceIndex, nullptr, &aliased);
    if (path.isEmpty() && latin.contains(QLatin1Char(','))) {
        // "Arial,Bold": a style of a face as PDF producers name it.
        QString dashed = latin;
        dashed.replace(QLatin1Char(','), QLatin1Char('-'));
        path = findHostFont(dashed, &faceIndex, nullptr, &aliased);
    }
    if (path.isEmpty() && latin.contains(QLatin1Char('-'))) {
        QString spaced = latin;
        spaced.replace(QLatin1Char('-'), QLatin1Char(' '));
        path = findHostFont(spaced, &faceIndex, nullptr, &aliased);
    }
    face->substituted = path.isEmpty() || aliased;
    face->lastResort = path.isEmpty();
    if (path.isEmpty())
        path = findHostFont(standInName(latin), &faceIndex);

    if (!path.isEmpty() && library) {
        if (std::shared_ptr<const QByteArray> bytes = hostFileBytes(path)) {
            if (!store.chargedHostFiles.contains(path)) {
                store.chargedHostFiles.insert(path);
                fontStoreBytes += bytes->size();
                checkMemory();
            }
            FT_Face ft = nullptr;
            if (openFontFace(library, reinterpret_cast<const uchar *>(bytes->constData()), bytes->size(), faceIndex,
                             &ft)
                == 0) {
                face->face = ft;
                face->program = std::move(bytes);
                face->faceIndex = faceIndex;
                if (documentMode && name == "Symbol" && FT_Select_Charmap(ft, FT_ENCODING_MS_SYMBOL) == 0)
                    face->symbol = true;
                const auto standard = teskplatform::standardFontFaces(latin);
                face->symbolCodes = !face->symbol && !face->lastResort && standard
                                    && standard->standardName == QLatin1String("Symbol");
                face->unitsPerEm = ft->units_per_EM ? ft->units_per_EM : 1000;
            }
        }
    }
    face->dingbats = isDingbatsFontName(face->name);
    store.faces.insert(name, face);
    ++store.facesChanges;
    return face;
}

FontFacePtr Interp::fontFaceOf(const PsObject &font)
{
    // Shows ask again and again about the same font: the last answer holds while that
    // dictionary's table and the font store are unchanged.
    if (font.isDict()) {
        FontAnswers &last = m_fontAnswers;
        if (last.face && last.faceTableChanges == font.dictionary->changes()
            && last.storeChanges == fontStore().facesChanges && sameTable(last.faceTable, font.dictionary))
            return last.face;
        FontFacePtr face = findFontFace(font);
        last.faceTable = font.dictionary;
        last.faceTableChanges = font.dictionary->changes();
        last.storeChanges = fontStore().facesChanges;
        last.face = face;
        return face;
    }
    return findFontFace(font);
}

FontFacePtr Interp::findFontFace(const PsObject &font)
{
    if (font.isDict()) {
        const PsObject program = font.dictGet(QByteArrayLiteral("__program"));
        if (program.isName() && fontStore().programs.contains(program.text))
            return resolveFontFace(program.text);
    }
    const QByteArray name = faceNameOf(font);
    FontFacePtr face = resolveFontFace(name);
    if (face->lastResort && font.isDict()) {
        const PsObject origin = font.dictGet(QByteArrayLiteral("__name"));
        if (origin.type == PsObjectType::LiteralName && origin.text != name) {
            FontFacePtr originFace = resolveFontFace(origin.text);
            if (!originFace->lastResort)
                return originFace;
        }
    }
    return face;
}

PsObject Interp::hostFontDict(const QByteArray &name)
{
    PsObject font = PsObject::makeDict();
    font.dictPut("__name", PsObject::makeName(name));
    font.dictPut("FontName", PsObject::makeName(name));
    font.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray({0.001, 0, 0, 0.001, 0, 0})));
    font.dictPut("FontType", PsObject::makeNumber(1));
    const auto type1Key = fontStore().type1Keys.constFind(name);
    const bool pinned = type1Key != fontStore().type1Keys.cend();
    if (pinned)
        font.dictPut("__program", PsObject::makeName(*type1Key));
    const FontFacePtr face = resolveFontFace(pinned ? *type1Key : name);
    PsElementList box;
    const double scale = 1000.0 / face->unitsPerEm;
    for (const FT_Pos v : {face->face ? face->face->bbox.xMin : 0, face->face ? face->face->bbox.yMin : 0,
                           face->face ? face->face->bbox.xMax : 1000, face->face ? face->face->bbox.yMax : 1000})
        box.append(PsObject::makeNumber(std::round(double(v) * (face->face ? scale : 1.0))));
    font.dictPut("FontBBox", PsObject::makeArray(std::move(box)));
    const auto standard = teskplatform::standardFontFaces(QString::fromLatin1(name));
    const bool own = standard && standard->symbolic && face->face && !face->lastResort;
    // A program of the job with an Encoding array of its own is shown through that array, as
    // after the definefont in its encrypted part: the fragments pdftops makes of larger fonts
    // name their glyphs c00 to cff, whose codes StandardEncoding would give letters' names.
    if (face->fromDocument && face->customEncoding)
        font.dictPut("Encoding", ownEncoding(face->face, 0));
    else
        font.dictPut("Encoding", own ? ownEncoding(face->face, 32) : buildStandardEncodings(0));
    font.dictPut("PaintType", PsObject::makeNumber(0));
    // Programs that re-encode or copy a font look into these (dvips asks CharStrings which
    // glyph names the font has); they are made once per face and shared.
    if (!face->charStrings.isDict()) {
        face->charStrings = glyphNameDict(face->face);
        face->privateDict = privateDictOf(face->face);
        countWork(psElementWork(face->charStrings.dictionary->size()));
    }
    font.dictPut("CharStrings", face->charStrings);
    font.dictPut("Private", face->privateDict);
    countWork(256);
    checkMemory();
    return font;
}

int Interp::embedFontFace(const std::shared_ptr<FontFace> &face, const GlyphRun &run)
{
    if (!writesTextAsFonts() || !face || !face->face)
        return -1;
    if (face->handle == -2) {
        QList<quint16> glyphs;
        for (const GlyphShape &shape : run)
            if (shape.glyphId != 0)
                glyphs.append(quint16(shape.glyphId));
        if (glyphs.isEmpty())
            return -1;
        QString reason;
        if (face->fromDocument && face->faceIndex > 0) {
            // The engine embeds a whole program, of which viewers take the first font.
            face->handle = -1;
            warnOnce("text-font " + face->name,
                     QStringLiteral("font '%1' cannot be embedded (it is not the first font of its font set): its "
                                    "text stays outlines")
                         .arg(escapeLatin1LogText(face->name)));
            return -1;
        }
        face->handle = device->loadPsFont(*face->program, face->faceIndex,
                                          face->fromDocument ? face->name : QByteArray(), glyphs, &reason,
                                          QByteArray());
        if (face->handle < 0) {
            face->handle = -1;
            warnOnce("text-font " + face->name,
                     QStringLiteral("font '%1' cannot be embedded (%2): its text stays outlines")
                         .arg(escapeLatin1LogText(face->name), reason));
        }
    }
    return face->handle;
}

void Interp::reportMissingFont(const FontFace &face)
{
    PsFontStore &store = fontStore();
    if (store.reportedMissing.contains(face.name))
        return;
    store.reportedMissing.insert(face.name);
    QString substitute;
    // Helvetica's letters are no stand-in for dingbats.
    if (face.face && !(face.lastResort && face.name == "ZapfDingbats")) {
        if (const char *ps = FT_Get_Postscript_Name(face.face))
            substitute = QString::fromLatin1(ps);
        else if (face.face->family_name)
            substitute = QString::fromLatin1(face.face->family_name);
    }
    const QString name = escapeLatin1LogText(face.name);
    addFontSubstitution(name, substitute);
    if (substitute.isEmpty())
        psLog(QStringLiteral("PSEngine: font '%1' is neither in the document nor on this computer, and nothing "
                             "stands in for it: its text is missing")
                  .arg(name));
    else
        psLog(QStringLiteral("PSEngine: font '%1' is neither in the document nor on this computer, '%2' stands in "
                             "for it")
                  .arg(name, escapeLatin1LogText(substitute.toLatin1())));
}

} // namespace teskpdf
