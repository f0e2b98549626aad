// The questions asked of font dictionaries, the current font's name and matrix, and
// composefont.
#include "engine/postscript/fonts/ps_fonts.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Descendants past this count are left out of the FDepVector.
constexpr qsizetype kMaxDescendants = 256;

// Does no bounds check, so callers must have passed the array through hasMatrix first or checked
// its length themselves. An element that is not a number reads as 0.
double numberAt(const PsObject &array, qsizetype i)
{
    const PsObject &e = (*array.elements)[i];
    return e.isNumber() ? e.number : 0.0;
}

// Checks only the length. The element types are left to numberAt, so an array of six names still
// counts as a matrix, of zeros.
bool hasMatrix(const PsObject &value)
{
    return value.isArrayLike() && value.elementCount() >= 6;
}

PdfMatrix matrixOf(const PsObject &value)
{
    return PdfMatrix{numberAt(value, 0), numberAt(value, 1), numberAt(value, 2),
                     numberAt(value, 3), numberAt(value, 4), numberAt(value, 5)};
}

} // namespace

// A FontType that is not a number or not finite matches no type; the finite test comes before the
// conversion to an integer.
bool isFontType(const PsObject &font, std::int64_t type)
{
    const PsObject t = font.dictGet(QByteArrayLiteral("FontType"));
    return t.isNumber() && std::isfinite(t.number) && psToInt64(t.number) == type;
}

// A non-empty CIDFontName wins over FontName. The result is empty for a dictionary with neither,
// and "(none)" only for a value that is no dictionary.
QByteArray fontLabel(const PsObject &font)
{
    if (!font.isDict())
        return QByteArrayLiteral("(none)");
    const PsObject cid = font.dictGet("CIDFontName");
    if (cid.isName() && !cid.text.isEmpty())
        return cid.text;
    const PsObject name = font.dictGet("FontName");
    return name.isName() ? name.text : QByteArray();
}

// The entry as written, with a default PdfMatrix when it is missing or too short. Unlike
// currentFontMatrix, it neither falls back to 0.001 nor scales Type 42 fonts.
PdfMatrix fontMatrixOf(const PsObject &font)
{
    const PsObject m = font.isDict() ? font.dictGet("FontMatrix") : PsObject();
    return hasMatrix(m) ? matrixOf(m) : PdfMatrix();
}

// The count is tested before elements is dereferenced, so a font without an FDepVector, or with an
// empty one, gives a default object.
PsObject firstDescendant(const PsObject &font)
{
    const PsObject v = font.isDict() ? font.dictGet("FDepVector") : PsObject();
    return v.elementCount() >= 1 ? (*v.elements)[0] : PsObject();
}

QString utf16BeText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    // High byte first: 00 41 becomes U+0041. An odd last byte is dropped, so five bytes give two
    // units. Surrogate pairs pass through as two units, which is how QString stores them.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])));
    return text;
}

// Looking up many glyph names of one font takes this call once and then glyphNames2UnicodeEntry
// for each name; glyphNames2Unicode fetches the table anew every time.
PsObject glyphNames2UnicodeTable(const PsObject &font)
{
    if (!font.isDict())
        return PsObject();
    const PsObject info = font.dictGet(QByteArrayLiteral("FontInfo"));
    const PsObject table = info.isDict() ? info.dictGet(QByteArrayLiteral("GlyphNames2Unicode")) : PsObject();
    return table.isDict() ? table : PsObject();
}

QString glyphNames2Unicode(const PsObject &font, const QByteArray &glyphName)
{
    if (glyphName.isEmpty())
        return QString();
    return glyphNames2UnicodeEntry(glyphNames2UnicodeTable(font), glyphName);
}

QString glyphNames2UnicodeEntry(const PsObject &table, const QByteArray &glyphName)
{
    if (glyphName.isEmpty() || !table.isDict())
        return QString();
    const PsObject entry = table.dictGet(glyphName);
    if (entry.isNumber()) {
        // NaN is replaced first because std::clamp would return it unchanged, and converting it to
        // an integer is undefined. So 65.7 gives U+0041, -5 gives 0 and thus no text, and 0x110000
        // gives U+10FFFF.
        const double clamped = std::isnan(entry.number) ? 0.0 : std::clamp(entry.number, 0.0, double(0x10FFFF));
        const char32_t cp = char32_t(clamped);
        return cp == 0 ? QString() : QString::fromUcs4(&cp, 1);
    }
    if (entry.isString())
        return utf16BeText(entry.stringBytes());
    return QString();
}

// The font must be a dictionary, since its table is dereferenced unchecked. Only the table is
// copied: arrays inside it stay shared with the original, so changing an element of one shows in
// both fonts.
PsObject copyFontDict(const PsObject &font)
{
    PsObject copy = PsObject::makeDict();
    const qsizetype entries = font.dictionary->size();
    *copy.dictionary = *font.dictionary;
    // Only the bytes beyond those of an empty table are charged here.
    psChargePayloadBytes(psDictTableBytes(entries) - psDictTableBytes(0));
    psChargeWork(1);
    // The entries came in by assigning the whole table and not through dictPut, so the generation
    // is raised by hand.
    psRaiseDictGeneration();
    return copy;
}

QByteArray faceNameOf(const PsObject &font)
{
    if (!font.isDict())
        return QByteArrayLiteral("Helvetica");
    const PsObject name = font.dictGet(QByteArrayLiteral("FontName"));
    if (name.isName())
        return name.text;
    const PsObject alias = font.dictGet(QByteArrayLiteral("__name"));
    if (alias.type == PsObjectType::LiteralName)
        return alias.text;
    return QByteArrayLiteral("Helvetica");
}

QByteArray Interp::currentFontName() const
{
    return faceNameOf(currentFont);
}

PdfMatrix Interp::currentFontMatrix() const
{
    if (!currentFont.isDict())
        return PdfMatrix{0.001, 0, 0, 0.001, 0, 0};
    // The entries are looked up once per font dictionary and change of it; the matrix's numbers
    // are read every time.
    FontAnswers &last = m_fontAnswers;
    // The cached answer holds only for the same table with the same change count; replacing
    // FontMatrix or FontType in the dictionary therefore leads to a new lookup.
    if (!last.matrixKnown || last.matrixTableChanges != currentFont.dictionary->changes()
        || !sameTable(last.matrixTable, currentFont.dictionary)) {
        const PsObject m = currentFont.dictGet(QByteArrayLiteral("FontMatrix"));
        last.matrixTable = currentFont.dictionary;
        last.matrixTableChanges = currentFont.dictionary->changes();
        last.matrixKnown = true;
        // A plain pointer that owns nothing: the dictionary's entry keeps the elements alive, and
        // the change count guards against using it after that entry is replaced. Writing into the
        // array leaves the dictionary's count alone, which is why the numbers are not cached.
        last.matrixElements = m.isArrayLike() ? m.elements.get() : nullptr;
        last.type42 = isFontType(currentFont, 42);
    }
    if (!last.matrixElements || last.matrixElements->size() < 6)
        return PdfMatrix{0.001, 0, 0, 0.001, 0, 0};
    const PsElementList &e = *last.matrixElements;
    const auto number = [&e](int i) { return e[i].isNumber() ? e[i].number : 0.0; };
    PdfMatrix matrix{number(0), number(1), number(2), number(3), number(4), number(5)};
    // Type 42 glyphs are defined on a 1-unit em, so the linear part is brought to the 1/1000 scale
    // of the other fonts: [1 0 0 1 0 0] gives 0.001 for a and d. The translation is left as it is.
    if (last.type42) {
        matrix.a *= 0.001;
        matrix.b *= 0.001;
        matrix.c *= 0.001;
        matrix.d *= 0.001;
    }
    return matrix;
}

// Takes key, CMap and descendants from the operand stack, the descendants on top, and leaves the
// new font there. The font is entered in both the font directory and the Font resources, replacing
// an earlier one of that key.
void Interp::defineFont()
{
    const PsObject descendants = pop();
    const PsObject cmap = pop();
    const QByteArray key = pop().toBytes();

    PsObject font = PsObject::makeDict();
    const PsObject name = PsObject::makeName(key);
    font.dictPut("FontName", name);
    font.dictPut("__name", name);
    font.dictPut("FontType", PsObject::makeNumber(0));
    font.dictPut("FMapType", PsObject::makeNumber(9));
    font.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray()));

    if (cmap.isString() || cmap.isName()) {
        const QByteArray cmapName = cmap.isString() ? cmap.stringBytes() : cmap.text;
        defineCMapResource(cmapName);
        // Looked up only after defineCMapResource, which may have added the name. An unknown CMap
        // only warns; the font is still defined and carries the name.
        const auto category = resourceStore.constFind(QByteArrayLiteral("CMap"));
        if (category == resourceStore.cend() || !category->contains(cmapName))
            warnOnce("cmap-name " + cmapName, QStringLiteral("composefont: unknown CMap '%1', its text is left out")
                                                  .arg(escapeLatin1LogText(cmapName)));
        font.dictPut("CMap", PsObject::makeName(cmapName));
    } else {
        font.dictPut("CMap", cmap);
    }

    PsElementList vector;
    if (descendants.isArrayLike()) {
        const qsizetype n = std::min(descendants.elementCount(), kMaxDescendants);
        vector.reserve(n);
        // Points into resourceStore, so nothing in the loop below may insert into or remove from
        // the store.
        const PsDictTable *cidFonts = nullptr;
        const auto cidCategory = resourceStore.constFind(QByteArrayLiteral("CIDFont"));
        if (cidCategory != resourceStore.cend())
            cidFonts = &*cidCategory;
        for (qsizetype i = 0; i < n; ++i) {
            const PsObject &element = (*descendants.elements)[i];
            if (element.isDict()) {
                vector.push_back(element);
                continue;
            }
            const QByteArray text = element.toBytes();
            // A CIDFont wins over a font of the same name in the font directory. A name found in
            // neither still adds an element, so the later descendants keep their index.
            if (cidFonts && cidFonts->contains(text))
                vector.push_back(cidFonts->value(text));
            else
                vector.push_back(fontDirectory.dictGet(text));
        }
        countWork(n);
    }
    font.dictPut("FDepVector", PsObject::makeArray(std::move(vector)));

    fontDirectory.dictPut(key, font);
    resourceStore[QByteArrayLiteral("Font")].insert(key, font);
    checkMemory();
    push(font);
}

// Tries to split the key into a CIDFont name and a CMap name at each dash, from the left.
// "Foo-Bar-H" is tried as "Foo" with "Bar-H"; if that gives no CMap dictionary, as "Foo-Bar" with
// "H". The first split with a CMap wins, and a default object means none did.
PsObject Interp::composedFont(const QByteArray &key)
{
    // Font names are short; the predefined CMaps' names all end in "H" or "V" after a dash (or
    // are those letters), so names of other fonts do not load the CMap store.
    if (key.size() > 128)
        return PsObject();
    // CIDSystemInfo may be an array, of which the first element counts. Without an Ordering there,
    // the parsed CMap's own is used, or an empty one.
    const auto orderingOf = [this](const PsObject &cmapDict) {
        PsObject info = cmapDict.dictGet("CIDSystemInfo");
        if (info.isArrayLike() && info.elementCount() >= 1)
            info = (*info.elements)[0];
        const PsObject ordering = info.isDict() ? info.dictGet("Ordering") : PsObject();
        if (ordering.isString() || ordering.isName())
            return ordering.toBytes();
        const auto record = cmapResources.constFind(cmapDict.dictionary.get());
        return record != cmapResources.cend() && record->cmap ? record->cmap->ordering : QByteArray();
    };
    // A dash at offset 0 ends the loop as well as a missing one, so a key that starts with a dash
    // is never split.
    for (qsizetype dash = key.indexOf('-'); dash > 0; dash = key.indexOf('-', dash + 1)) {
        const QByteArray cmapName = key.mid(dash + 1);
        const bool predefinedForm = cmapName == "H" || cmapName == "V" || cmapName.endsWith("-H")
                                    || cmapName.endsWith("-V");
        // A CMap already in the store may have any name; one that is not there is loaded only if
        // its name has the predefined form.
        const auto cmaps = resourceStore.constFind(QByteArrayLiteral("CMap"));
        const bool jobCMap = cmaps != resourceStore.cend() && cmaps->contains(cmapName);
        if (!jobCMap && !predefinedForm)
            continue;
        if (!jobCMap)
            defineCMapResource(cmapName);
        const PsObject cmapDict = resourceStore.value(QByteArrayLiteral("CMap")).value(cmapName);
        if (!cmapDict.isDict())
            continue;
        const QByteArray cidName = key.left(dash);
        PsObject cidFont = resourceStore.value(QByteArrayLiteral("CIDFont")).value(cidName);
        // Without a CIDFont of that name, a substitute takes the CMap's ordering, so that both
        // speak of the same character collection. It goes only into the composed font, not into
        // the CIDFont resources.
        if (!cidFont.isDict()) {
            PsObject info = PsObject::makeDict();
            info.dictPut("Registry", PsObject::makeString(QByteArrayLiteral("Adobe")));
            info.dictPut("Ordering", PsObject::makeString(orderingOf(cmapDict)));
            info.dictPut("Supplement", PsObject::makeNumber(0));
            cidFont = PsObject::makeDict();
            cidFont.dictPut("CIDFontName", PsObject::makeName(cidName));
            cidFont.dictPut("__name", PsObject::makeName(cidName));
            cidFont.dictPut("CIDFontType", PsObject::makeNumber(0));
            cidFont.dictPut("FontType", PsObject::makeNumber(9));
            cidFont.dictPut("CIDSystemInfo", info);
            // An identity matrix, as the composite font from defineFont already carries the
            // scaling matrix.
            cidFont.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray({1, 0, 0, 1, 0, 0})));
        }
        // Pushed in the order defineFont expects. It registers the font under the full key, and
        // popping its result leaves the operand stack as it was.
        push(PsObject::makeName(key));
        push(PsObject::makeName(cmapName));
        push(PsObject::makeArray(PsElementList{cidFont}));
        defineFont();
        return pop();
    }
    return PsObject();
}

} // namespace teskpdf
