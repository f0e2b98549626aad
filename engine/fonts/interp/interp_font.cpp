/*
 * Loads a PDF font dictionary and turns the bytes of strings into characters with glyph, text and
 * width, and glyphs into outlines. loadInterpFont picks the Type 0, Type 3 or simple reader; the
 * first and last read the encoding, then the descriptor with its embedded program, and turn to an
 * installed font when none opens. decodeString works from the tables they leave, through a CMap
 * for composite fonts and a per-code cache for the others. Lookups share the FreeType face's
 * active charmap, so methods that switch it for a lookup put it back.
 */
#include "engine/fonts/interp/interp_font.h"

#include "base/log_text.h"
#include "engine/context/engine_context.h"
#include "engine/cos/cos_read.h"
#include "engine/cos/hex_digits.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/cos/pdi_document.h"
#include "engine/fonts/font_names.h"
#include "engine/fonts/glyph_names.h"
#include "engine/fonts/interp/host_glyph_index.h"
#include "engine/resources/font_library.h"
#include "engine/resources/host_fonts.h"

#include <QFile>
#include <QMutex>
#include <QTransform>

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include FT_OUTLINE_H

namespace teskpdf {

namespace {

// A number made an integer: truncated, saturated to 32 bits, NaN as 0.
qint32 toInt32(double v)
{
    // The range is checked before the cast, since converting a double outside the integer's range
    // is undefined: 3e9 gives 2147483647, and -1.7 gives -1.
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (v <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(v);
}

// A number entry (booleans 1 or 0, anything else 0) made an integer as toInt32 does.
qint32 intOf(PdiDocument *doc, const CosObj &value)
{
    return toInt32(scalarOf(doc, value));
}

// Differences walked with a running code into the map; later entries replace earlier ones.
void readDifferences(PdiDocument *doc, const CosObj &differences, QHash<quint32, QByteArray> &out)
{
    // A number sets the code, and a name takes the code and moves it on: [65 /A /B 97 /a] gives 65
    // A, 66 B and 97 a. Items of other kinds are passed over without moving the code.
    qint64 code = 0;
    for (const CosObj &item : arrayOf(doc->resolve(differences))) {
        const CosObj v = doc->resolve(item);
        if (v.kind == CosObj::Integer || v.kind == CosObj::Real) {
            code = toInt32(v.toDouble());
        } else if (v.kind == CosObj::Name) {
            out.insert(quint32(code), v.byteValue);
            code = std::min<qint64>(code + 1, std::numeric_limits<qint32>::max());
        }
    }
}

// The glyph name of a code in a base encoding: StandardEncoding's names, the characters of
// WinAnsiEncoding, MacRomanEncoding and PDFDocEncoding named by the glyph list, or "uniXXXX"
// where it names none (printable codes only); empty where the encoding has no character, and
// for any other encoding name.
QByteArray baseEncodingGlyphName(const QByteArray &encoding, quint32 code)
{
    if (code > 255)
        return {};
    if (encoding == "StandardEncoding")
        return standardEncodingGlyphName(int(code));
    if (encoding != "WinAnsiEncoding" && encoding != "MacRomanEncoding" && encoding != "PDFDocEncoding")
        return {};
    if (code < 32 || code == 127 || (code >= 128 && code < 160 && encoding == "PDFDocEncoding"))
        return {};
    const quint32 u = encodingToUnicode(encoding, code);
    // WinAnsiEncoding's five undefined codes come back unchanged.
    if (u >= 128 && u < 160)
        return {};
    const QByteArray name = unicodeGlyphName(u);
    // The number is padded to four digits, so U+E7 without a listed name would be uni00E7.
    return name.isEmpty() ? "uni" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0') : name;
}

// The Mac OS Roman code of a character; 0 when it has none.
quint32 macRomanCode(quint32 u)
{
    if (u >= 32 && u < 127)
        return u;
    // Built once by turning the decoding table round for the upper half: U+00C4, at 0x80 in Mac OS
    // Roman, is found as 128. A character that is not in the table comes back as 0, which
    // trueTypeGlyphId takes as no code.
    static const QHash<quint32, quint32> codes = [] {
        QHash<quint32, quint32> t;
        for (quint32 code = 128; code < 256; ++code)
            t.insert(encodingToUnicode("MacRomanEncoding", code), code);
        return t;
    }();
    return codes.value(u);
}

QString codePointText(quint32 u)
{
    const char32_t c = u;
    return QString::fromUcs4(&c, 1);
}

} // namespace

// Keeps two tables under one lock: mappings, held for good, and plain reads, remembered while
// someone holds them. A file that cannot be opened gives null; an empty one gives empty bytes,
// which openProgram refuses.
std::shared_ptr<const QByteArray> hostFileBytes(const QString &path)
{
    // A mapped file: its bytes are read from the page cache as the glyphs need them, so a large
    // face (a CJK collection) costs no read of the whole file. Mappings stay for the process:
    // copies of the bytes made by their users refer to the mapping, not to a copy.
    struct Mapped {
        // The bytes point into the file's mapping, which ends with the QFile, so both live in one
        // object.
        QFile file;
        QByteArray bytes;
    };
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<Mapped>> mapped;
    static QHash<QString, std::weak_ptr<const QByteArray>> files;
    QMutexLocker lock(&mutex);
    // The pointer aims at bytes but shares ownership of the whole Mapped, so the mapping lasts as
    // long as its users.
    if (const auto it = mapped.constFind(path); it != mapped.constEnd())
        return std::shared_ptr<const QByteArray>(*it, &(*it)->bytes);
    if (auto kept = files.value(path).lock())
        return kept;
    auto map = std::make_shared<Mapped>();
    map->file.setFileName(path);
    if (!map->file.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = map->file.size();
    if (const uchar *data = size > 0 && size < std::numeric_limits<qsizetype>::max() ? map->file.map(0, size)
                                                                                     : nullptr) {
        map->bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
        mapped.insert(path, map);
        return std::shared_ptr<const QByteArray>(map, &map->bytes);
    }
    auto bytes = std::make_shared<const QByteArray>(map->file.readAll());
    files.insert(path, bytes);
    return bytes;
}

namespace {

// What the four callbacks share: the path being built and the factor applied to font units.
struct OutlineSink {
    QPainterPath path;
    double scale = 1;
};

// Returning 0 lets FT_Outline_Decompose go on; another value would stop it. The callbacks below
// follow the same rule.
int outlineMoveTo(const FT_Vector *p, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->path.moveTo(p->x * sink->scale, p->y * sink->scale);
    return 0;
}

int outlineLineTo(const FT_Vector *p, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->path.lineTo(p->x * sink->scale, p->y * sink->scale);
    return 0;
}

int outlineConicTo(const FT_Vector *c, const FT_Vector *p, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->path.quadTo(c->x * sink->scale, c->y * sink->scale, p->x * sink->scale, p->y * sink->scale);
    return 0;
}

int outlineCubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *p, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    const double s = sink->scale;
    sink->path.cubicTo(c1->x * s, c1->y * s, c2->x * s, c2->y * s, p->x * s, p->y * s);
    return 0;
}

} // namespace

// The y axis stays upward as in the font. Contours are filled by nonzero winding, so two
// overlapping contours of the same direction stay solid, while a counter drawn the other way stays
// open.
QPainterPath convertGlyphOutline(FT_Outline *outline, double scale)
{
    static const FT_Outline_Funcs funcs = {outlineMoveTo, outlineLineTo, outlineConicTo, outlineCubicTo, 0, 0};
    OutlineSink sink;
    sink.scale = scale;
    FT_Outline_Decompose(outline, &funcs, &sink);
    sink.path.setFillRule(Qt::WindingFill);
    return sink.path;
}

// FreeType selects a Unicode map on opening where the face has one. Without an active map
// FT_Get_Char_Index finds nothing, so a symbol map, then Mac Roman, then the first map is taken.
void selectFallbackCharmap(FT_Face face)
{
    if (!face || face->charmap)
        return;
    if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0)
        return;
    if (FT_Select_Charmap(face, FT_ENCODING_APPLE_ROMAN) == 0)
        return;
    if (face->num_charmaps > 0)
        FT_Set_Charmap(face, face->charmaps[0]);
}

// Empty text counts as well, since no character speaks against it; the decoders rely on this to
// look for a host text when they have none at all.
bool isReplacementOnly(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() != 0xfffd)
            return false;
    return true;
}

// Families are in order of preference, and substituteHostFont takes the first installed one. The
// serif lists end in sans faces and the sans lists in a serif face, so a face of the right script
// in the other style is tried before giving up. An unknown ordering gives no names.
QStringList cjkHostFonts(const QByteArray &ordering, bool serif)
{
    if (ordering == "Japan1")
        return serif ? QStringList{"MS Mincho", "Yu Mincho", "Hiragino Mincho ProN", "Noto Serif CJK JP",
                                   "IPAMincho", "MS Gothic", "Noto Sans CJK JP"}
                     : QStringList{"MS Gothic",        "Yu Gothic", "Meiryo",   "Hiragino Sans",
                                   "Noto Sans CJK JP", "IPAGothic", "MS Mincho"};
    if (ordering == "GB1")
        return serif ? QStringList{"SimSun",          "NSimSun",         "Songti SC", "STSong", "Noto Serif CJK SC",
                                   "Microsoft YaHei", "Noto Sans CJK SC"}
                     : QStringList{"Microsoft YaHei", "SimHei", "PingFang SC", "Noto Sans CJK SC", "SimSun"};
    if (ordering == "CNS1")
        return serif ? QStringList{"MingLiU",           "PMingLiU",           "Songti TC",
                                   "Noto Serif CJK TC", "Microsoft JhengHei", "Noto Sans CJK TC"}
                     : QStringList{"Microsoft JhengHei", "PingFang TC", "Noto Sans CJK TC", "MingLiU"};
    if (ordering == "Korea1" || ordering == "KR")
        return serif ? QStringList{"Batang", "AppleMyungjo", "Noto Serif CJK KR", "Malgun Gothic", "Noto Sans CJK KR"}
                     : QStringList{"Malgun Gothic",    "Gulim", "Dotum", "Apple SD Gothic Neo",
                                   "Noto Sans CJK KR", "Batang"};
    return {};
}

// ---- ToUnicode -----------------------------------------------------------------------------

QByteArray ToUnicodeTokenizer::nextToken()
{
    const qsizetype n = data.size();
    pos = skipPdfWhitespace(data.constData(), n, pos);
    if (pos >= n)
        return QByteArray();
    const qsizetype start = pos;
    const char c = data[pos];
    if (c == '<') {
        const qsizetype end = data.indexOf('>', pos + 1);
        pos = end < 0 ? n : end + 1;
        return data.mid(start, pos - start);
    }
    if (c == '[' || c == ']') {
        ++pos;
        return QByteArray(1, c);
    }
    while (pos < n) {
        const char d = data[pos];
        if (isPdfWhitespace(d) || d == '%' || d == '<' || d == '[' || d == ']')
            break;
        ++pos;
    }
    return data.mid(start, pos - start);
}

namespace {

QByteArray hexDigitsOf(const QByteArray &token)
{
    QByteArray digits;
    for (qsizetype i = 1; i + 1 < token.size(); ++i)
        if (hexValue(uchar(token[i])) >= 0)
            digits += token[i];
    return digits;
}

// The digits 0041 give 65. A token that does not parse as a hexadecimal number of 32 bits counts
// as code 0.
quint32 sourceCode(const QByteArray &token)
{
    if (token.size() < 2 || token[0] != '<')
        return 0;
    bool ok = false;
    const QByteArray inner = token.mid(1, token.size() - 2);
    const quint32 v = inner.toUInt(&ok, 16);
    return ok ? v : 0;
}

} // namespace

// Reads big-endian UTF-16. An odd digit count gets a leading zero, so 041 is read as 0041, the
// letter A; D83DDE00 gives two units that form one surrogate pair. A last byte without a partner
// is dropped.
QString hexToUtf16(const QByteArray &token)
{
    if (token.size() <= 1 || token[0] != '<')
        return QString();
    QByteArray digits = hexDigitsOf(token);
    if (digits.size() % 2)
        digits.prepend('0');
    const QByteArray bytes = QByteArray::fromHex(digits);
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
    return text;
}

// Acts on beginbfchar and beginbfrange and passes over the tokens between the blocks. A later
// entry for a code replaces an earlier one as long as the limits hold.
QHash<quint32, QString> parseToUnicode(const QByteArray &data)
{
    QHash<quint32, QString> map;
    qsizetype units = 0;
    ToUnicodeTokenizer tokens(data);
    // Caps both the entries and the total text, so a small stream with wide ranges of long strings
    // cannot grow the map without end. Text that is replaced later still counts.
    auto put = [&](quint32 code, const QString &text) {
        if (map.size() >= kMaxFontMapEntries || units + text.size() > kMaxToUnicodeUnits)
            return;
        units += text.size();
        map.insert(code, text);
    };
    for (;;) {
        const QByteArray token = tokens.nextToken();
        if (token.isEmpty())
            break;
        if (token == "beginbfchar") {
            for (;;) {
                const QByteArray src = tokens.nextToken();
                if (src.isEmpty() || src == "endbfchar")
                    break;
                put(sourceCode(src), hexToUtf16(tokens.nextToken()));
            }
        } else if (token == "beginbfrange") {
            for (;;) {
                const QByteArray lo = tokens.nextToken();
                if (lo.isEmpty() || lo == "endbfrange")
                    break;
                // A stray token is skipped alone, which lets the loop find the next range start.
                if (!lo.startsWith('<'))
                    continue;
                const QByteArray hi = tokens.nextToken();
                const QByteArray dst = tokens.nextToken();
                // 64 bits keep the loop below from wrapping when a range ends at FFFFFFFF.
                const quint64 first = sourceCode(lo);
                const quint64 last = sourceCode(hi);
                if (dst != "[") {
                    QString base = hexToUtf16(dst);
                    // One start text serves the whole range, its last unit going up by one a code:
                    // codes 32 to 34 from 0041 give A, B and C. A range stops after 65,536 codes.
                    for (quint64 code = first; code <= last && code - first < 65536; ++code) {
                        put(quint32(code), base);
                        if (!base.isEmpty())
                            base.back() = QChar(char16_t(base.back().unicode() + 1));
                    }
                } else {
                    // With an array each code has its own text. Items past the range are still
                    // read, up to the closing bracket, so that parsing goes on at the right place.
                    for (quint64 k = 0;; ++k) {
                        const QByteArray item = tokens.nextToken();
                        if (item.isEmpty() || item == "]")
                            break;
                        if (first + k <= last && k < 65536)
                            put(quint32(first + k), hexToUtf16(item));
                    }
                }
            }
        }
    }
    return map;
}

// ---- The font ------------------------------------------------------------------------------

PsInterpFont::PsInterpFont() = default;

// The shaper's blob points into the program's bytes and the face was opened on them, so both go
// before the members, program among them, are destroyed.
PsInterpFont::~PsInterpFont()
{
    if (verticalShaper)
        hb_font_destroy(verticalShaper);
    closeFontFace(face);
    face = nullptr;
}

// Streams are indirect objects in PDF, so a direct value means there is none.
QByteArray PsInterpFont::streamBytes(const CosObj &value)
{
    if (value.kind != CosObj::Reference)
        return QByteArray();
    try {
        return document->streamData(int(value.intValue));
    } catch (const PdfException &) {
        return QByteArray(); // a damaged stream counts as a missing one
    }
}

// The new face is opened before the old one is closed, so a failure leaves the font as it was. The
// old face goes before program is replaced, because it was opened on those bytes.
bool PsInterpFont::openProgram(std::shared_ptr<const QByteArray> bytes, int faceIndex)
{
    FT_Library library = initFontLibrary();
    if (!library || !bytes || bytes->isEmpty())
        return false;
    FT_Face opened = nullptr;
    if (openFontFace(library, reinterpret_cast<const uchar *>(bytes->constData()), bytes->size(), faceIndex, &opened)
        != 0)
        return false;
    closeFontFace(face);
    face = opened;
    program = std::move(bytes);
    selectFallbackCharmap(face);
    programLoaded = true;
    // Widths and outlines are divided by this number, so a face that gives 0 is treated as having
    // 1000.
    unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    return true;
}

// Sets the flags that later choices read, then tries the font programs. It must run before
// substituteHostFont, which looks at programLoaded, serif and italic.
void PsInterpFont::readFontDescriptor(const CosObj &value)
{
    const CosObj desc = document->resolve(value);
    if (desc.kind != CosObj::Dictionary)
        return;
    missingWidth = scalarOf(document, desc.dictValue("MissingWidth"));
    const qint32 flags = intOf(document, desc.dictValue("Flags")) & 0xff;
    symbolic = flags & 4;
    serif = flags & 2;
    const double italicAngle = scalarOf(document, desc.dictValue("ItalicAngle"));
    // An angle between -45 and -1 degrees, both excluded, marks a font italic even without the
    // flag.
    italic = (flags & 64) || (std::isfinite(italicAngle) && italicAngle < -1 && italicAngle > -45);
    // A program that is empty or does not open lets the next key be tried. If none opens, embedded
    // stays false and an installed font can step in.
    for (const char *key : {"FontFile2", "FontFile3", "FontFile"}) {
        const QByteArray data = streamBytes(desc.dictValue(key));
        if (data.isEmpty())
            continue;
        if (openProgram(std::make_shared<const QByteArray>(data), 0)) {
            embedded = true;
            const QByteArray family = face->family_name ? QByteArray(face->family_name) : QByteArray();
            const QByteArray style = face->style_name ? QByteArray(face->style_name) : QByteArray();
            // The program's own family and style replace the dictionary's name, and
            // buildHostGlyphIndex later searches by it: Foo with style Bold becomes Foo-Bold, with
            // Regular just Foo.
            if (!family.isEmpty())
                name = style.isEmpty() || style == "Regular" ? family : family + '-' + style;
            return;
        }
    }
}

// Tries the exact name, the name with commas and hyphens as blanks, for composite fonts the
// families of the ordering, and at last Helvetica. Does nothing for a font that has its program or
// draws by code. hostPath and hostFace may be null and are set on success.
void PsInterpFont::substituteHostFont(QString *hostPath, int *hostFace)
{
    if (programLoaded || glyphIsCode)
        return;
    int faceIndex = 0;
    const QString fontName = QString::fromLatin1(name);
    QString path = findHostFont(fontName, &faceIndex);
    if (path.isEmpty()) {
        QString spaced = fontName;
        spaced.replace(QLatin1Char(','), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
        path = findHostFont(spaced, &faceIndex);
    }
    if (path.isEmpty() && composite) {
        const QByteArray lower = name.toLower();
        bool useSerif = serif;
        // The sans words come second and win, so a name with sans-serif in it, which matches both
        // lists, ends as sans.
        for (const char *word : {"mincho", "min-", "song", "ming", "myeongjo", "batang", "serif", "kai", "fangsong"})
            if (lower.contains(word))
                useSerif = true;
        for (const char *word : {"gothic", "hei", "gulim", "dotum", "sans", "kaku", "yahei"})
            if (lower.contains(word))
                useSerif = false;
        for (const QString &family : cjkHostFonts(ordering, useSerif)) {
            path = findHostFont(family, &faceIndex);
            if (!path.isEmpty())
                break;
        }
    }
    if (path.isEmpty())
        path = findHostFont(QStringLiteral("Helvetica"), &faceIndex);
    if (path.isEmpty())
        return;
    if (openProgram(hostFileBytes(path), faceIndex)) {
        // Set for whatever kind of file was found; decodeSimpleCode tells an installed font from
        // an embedded TrueType program by hostSubstitute.
        trueTypeLike = true;
        hostSubstitute = true;
        // An italic or oblique font drawn with an upright stand-in is slanted by 12 degrees.
        const QByteArray lower = name.toLower();
        const bool wantsItalic = italic || lower.contains("italic") || lower.contains("oblique");
        if (wantsItalic && !(face->style_flags & FT_STYLE_FLAG_ITALIC))
            slant = 0.2126;
        if (hostPath)
            *hostPath = path;
        if (hostFace)
            *hostFace = faceIndex;
    }
}

void PsInterpFont::readSimpleFont(const CosObj &dict)
{
    trueTypeLike = nameOf(document, dict, "Subtype") == "TrueType";
    fontType = trueTypeLike ? 42 : 1;
    firstChar = intOf(document, dict.dictValue("FirstChar"));
    for (const CosObj &w : arrayOf(entryOf(document, dict, "Widths")))
        widths.append(scalarOf(document, w));
    bool named = false;
    const CosObj encoding = entryOf(document, dict, "Encoding");
    if (encoding.kind == CosObj::Name) {
        baseEncoding = encoding.byteValue;
        named = true;
    } else if (encoding.kind == CosObj::Dictionary) {
        const QByteArray base = nameOf(document, encoding, "BaseEncoding");
        // A BaseEncoding that is an empty name still counts as named; a missing one leaves named
        // false even where there are Differences.
        if (!base.isEmpty() || entryOf(document, encoding, "BaseEncoding").kind == CosObj::Name) {
            baseEncoding = base;
            named = true;
        }
        readDifferences(document, encoding.dictValue("Differences"), differences);
    }
    // encodingNamed tells a base encoding the document chose from the StandardEncoding filled in
    // below, and encodingGiven is also true for Differences alone. trueTypeGlyphId picks its
    // charmap by the two.
    encodingNamed = named;
    encodingGiven = named || !differences.isEmpty();
    if (baseEncoding.isEmpty())
        baseEncoding = "StandardEncoding";
    readFontDescriptor(dict.dictValue("FontDescriptor"));
    // Kept before the call below, which sets trueTypeLike for an installed font of any kind.
    const bool trueTypeDict = trueTypeLike;
    substituteHostFont();
    // Without a named encoding the font's own encoding holds: the embedded program's, or the
    // installed font's in its place (the dingbats and symbol faces carry theirs).
    if (!named && !trueTypeDict && face)
        readBuiltInEncoding();
}

// Takes the first Adobe charmap that can be made active and records glyphs and names for codes 0
// to 255 from it. Without such a map both tables stay empty. The former map is restored, as
// glyphIdForCode looks up characters in it.
void PsInterpFont::readBuiltInEncoding()
{
    FT_CharMap before = face->charmap;
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        const FT_Encoding enc = map->encoding;
        if (enc != FT_ENCODING_ADOBE_CUSTOM && enc != FT_ENCODING_ADOBE_STANDARD && enc != FT_ENCODING_ADOBE_EXPERT
            && enc != FT_ENCODING_ADOBE_LATIN_1)
            continue;
        if (FT_Set_Charmap(face, map) != 0)
            continue;
        const bool hasNames = FT_HAS_GLYPH_NAMES(face);
        for (quint32 code = 0; code < 256; ++code) {
            const FT_UInt gid = FT_Get_Char_Index(face, code);
            if (!gid)
                continue;
            builtInGlyphs.insert(code, int(gid));
            char buffer[128] = {};
            if (hasNames && FT_Get_Glyph_Name(face, gid, buffer, sizeof buffer) == 0 && buffer[0])
                builtInNames.insert(code, QByteArray(buffer));
        }
        break;
    }
    if (before)
        FT_Set_Charmap(face, before);
}

// A name gives a predefined CMap, a stream one parsed from its program. Where neither can be had,
// encodingCMap stays null and decodeString uses the horizontal identity CMap.
void PsInterpFont::readEncodingCMap(const CosObj &value)
{
    const CosObj resolved = document->resolve(value);
    if (resolved.kind == CosObj::Name) {
        encodingCMap = cmapByName(resolved.byteValue);
        if (!encodingCMap) {
            encodingCMap = identityCMap(resolved.byteValue.endsWith("-V"));
            logMessage(QStringLiteral("PSEngine WARNING: unknown CMap '%1' approximated as Identity")
                           .arg(tesk::escapeLogText(QString::fromLatin1(resolved.byteValue))));
        }
        vertical = encodingCMap->wmode == 1;
        return;
    }
    if (value.kind != CosObj::Reference)
        return;
    const CosObj streamDict = document->resolve(value);
    if (streamDict.kind != CosObj::Dictionary)
        return;
    PsCMapPtr parent;
    // The parent is taken by name or from one stream, and that stream's own UseCMap is not
    // followed, so CMaps that refer to each other cannot loop. A stream naming itself is passed
    // over.
    const CosObj useRaw = streamDict.dictValue("UseCMap");
    const CosObj use = document->resolve(useRaw);
    if (use.kind == CosObj::Name)
        parent = cmapByName(use.byteValue);
    else if (useRaw.kind == CosObj::Reference && useRaw.intValue != value.intValue)
        parent = parseCMapProgram(streamBytes(useRaw), nullptr);
    const CosObj wmodeObj = document->resolve(streamDict.dictValue("WMode"));
    const QByteArray data = streamBytes(value);
    if (data.isEmpty() && !parent) {
        encodingCMap.reset(); // undecodable: Identity-H
        return;
    }
    encodingCMap = parseCMapProgram(data, parent);
    // An integer WMode in the dictionary goes before the program's, and any value but 0 counts as
    // vertical.
    const int wmode = wmodeObj.kind == CosObj::Integer ? (wmodeObj.intValue != 0 ? 1 : 0) : encodingCMap->wmode;
    vertical = wmode == 1;
}

// The CMap comes first because it decides whether DW2 and W2 are read, and its ordering fills in
// for a missing one. The descriptor and the substitution come last, since the choice of an
// installed font needs the name and the ordering.
void PsInterpFont::readType0Font(const CosObj &dict)
{
    composite = true;
    fontType = 0;
    readEncodingCMap(dict.dictValue("Encoding"));
    const CosArray descendants = arrayOf(entryOf(document, dict, "DescendantFonts"));
    if (descendants.isEmpty())
        return;
    const CosObj d = document->resolve(descendants.first());
    if (d.kind != CosObj::Dictionary)
        return;
    const QByteArray base = stripSubsetTag(nameOf(document, d, "BaseFont"));
    if (!base.isEmpty())
        name = base;
    // A DW of 0 is kept (glyphs that do not advance); only a missing, negative or unreadable
    // one gives the default of 1000.
    const CosObj dw = document->resolve(d.dictValue("DW"));
    defaultWidth = dw.kind == CosObj::Integer || dw.kind == CosObj::Real ? finiteNumberOf(dw, -1) : -1;
    if (!(defaultWidth >= 0))
        defaultWidth = 1000;

    const CosArray w = arrayOf(entryOf(document, d, "W"));
    // W mixes two forms, a start with an array and a range with one width: [10 [500 600] 20 22
    // 700] gives 500 to CID 10, 600 to 11 and 700 to 20 through 22. The index moves by 2 or 3
    // accordingly.
    for (qsizetype i = 0; i + 1 < w.size() && cidWidths.size() < kMaxFontMapEntries;) {
        const qint64 c = intOf(document, w[i]);
        const CosObj next = document->resolve(w[i + 1]);
        if (next.kind == CosObj::Array) {
            const CosArray list = arrayOf(next);
            for (qsizetype k = 0; k < list.size() && cidWidths.size() < kMaxFontMapEntries; ++k)
                cidWidths.insert(toInt32(double(c + k)), scalarOf(document, list[k]));
            i += 2;
        } else {
            if (i + 2 >= w.size())
                break;
            const qint64 c2 = intOf(document, next);
            const double width = scalarOf(document, w[i + 2]);
            for (qint64 cid = c; cid <= c2 && cid - c < 65536 && cidWidths.size() < kMaxFontMapEntries; ++cid)
                cidWidths.insert(qint32(cid), width);
            i += 3;
        }
    }

    const CosObj mapRaw = d.dictValue("CIDToGIDMap");
    if (mapRaw.kind == CosObj::Reference && document->resolve(mapRaw).kind != CosObj::Name) {
        const QByteArray data = streamBytes(mapRaw);
        if (!data.isEmpty()) {
            cidToGid.reserve(data.size() / 2);
            // Two bytes a CID, high byte first: 00 05 at bytes 6 and 7 sends CID 3 to glyph 5. An
            // odd last byte is ignored.
            for (qsizetype i = 0; i + 1 < data.size(); i += 2)
                cidToGid.append(quint16((quint8(data[i]) << 8) | quint8(data[i + 1])));
            cidToGidIdentity = false;
        }
    }

    const CosObj info = entryOf(document, d, "CIDSystemInfo");
    if (info.kind == CosObj::Dictionary) {
        const CosObj registry = entryOf(document, info, "Registry");
        const CosObj order = entryOf(document, info, "Ordering");
        if (registry.kind == CosObj::String && registry.byteValue == "Adobe" && order.kind == CosObj::String)
            ordering = order.byteValue;
    }
    if ((ordering.isEmpty() || ordering == "Identity") && encodingCMap && !encodingCMap->ordering.isEmpty())
        ordering = encodingCMap->ordering;

    if (vertical) {
        const CosArray dw2 = arrayOf(entryOf(document, d, "DW2"));
        if (dw2.size() >= 2) {
            defaultVy = scalarOf(document, dw2[0]);
            defaultW1y = scalarOf(document, dw2[1]);
        }
        const CosArray w2 = arrayOf(entryOf(document, d, "W2"));
        // W2 has the same two forms with three numbers a CID, the advance and the two parts of the
        // position vector. An array of six numbers from CID 50 covers 50 and 51; the range form
        // takes five items.
        for (qsizetype i = 0; i + 1 < w2.size() && cidVerticalMetrics.size() < kMaxFontMapEntries;) {
            const qint64 c = intOf(document, w2[i]);
            const CosObj next = document->resolve(w2[i + 1]);
            const CosArray list = arrayOf(next);
            if (next.kind == CosObj::Array && list.size() >= 3) {
                for (qsizetype k = 0; k + 2 < list.size() && cidVerticalMetrics.size() < 65536; k += 3)
                    cidVerticalMetrics.insert(toInt32(double(c + k / 3)),
                                              {scalarOf(document, list[k]), scalarOf(document, list[k + 1]),
                                               scalarOf(document, list[k + 2])});
                i += 2;
            } else {
                if (i + 4 >= w2.size())
                    break;
                const qint64 c2 = intOf(document, next);
                const VerticalMetrics m{scalarOf(document, w2[i + 2]), scalarOf(document, w2[i + 3]),
                                        scalarOf(document, w2[i + 4])};
                for (qint64 cid = c; cid <= c2 && cid - c < 65536 && cidVerticalMetrics.size() < kMaxFontMapEntries;
                     ++cid)
                    cidVerticalMetrics.insert(qint32(cid), m);
                i += 5;
            }
        }
    }

    readFontDescriptor(d.dictValue("FontDescriptor"));
    substituteHostFont();
    // An installed font numbers its glyphs its own way, so CIDs cannot index it. Where CIDs or
    // codes lead to Unicode, decodeString goes by the character instead.
    glyphByUnicode = !embedded && programLoaded
                     && (hasCidToUnicode(ordering) || (encodingCMap && encodingCMap->unicodeCodes));
}

// The glyphs are content streams, so no font program is opened here, and the descriptor is read
// for MissingWidth alone.
void PsInterpFont::readType3Font(const CosObj &dict)
{
    glyphIsCode = true;
    fontType = 3;
    const CosArray matrix = arrayOf(entryOf(document, dict, "FontMatrix"));
    if (matrix.size() > 5) {
        for (int i = 0; i < 6; ++i)
            fontMatrix[i] = scalarOf(document, matrix[i]);
    } else {
        fontMatrix = {0.001, 0, 0, 0.001, 0, 0};
    }
    charProcs = entryOf(document, dict, "CharProcs");
    resources = entryOf(document, dict, "Resources");
    firstChar = intOf(document, dict.dictValue("FirstChar"));
    for (const CosObj &w : arrayOf(entryOf(document, dict, "Widths")))
        widths.append(scalarOf(document, w));
    const CosObj encoding = entryOf(document, dict, "Encoding");
    QByteArray base;
    if (encoding.kind == CosObj::Dictionary) {
        readDifferences(document, encoding.dictValue("Differences"), type3GlyphNames);
        base = nameOf(document, encoding, "BaseEncoding");
    } else if (encoding.kind == CosObj::Name) {
        base = encoding.byteValue;
    }
    // Codes the Differences leave out take their names from a base encoding the font names.
    if (!base.isEmpty()) {
        for (quint32 code = 0; code < 256; ++code) {
            if (type3GlyphNames.contains(code))
                continue;
            const QByteArray glyphName = baseEncodingGlyphName(base, code);
            if (!glyphName.isEmpty())
                type3GlyphNames.insert(code, glyphName);
        }
    }
    const CosObj descriptor = entryOf(document, dict, "FontDescriptor");
    if (descriptor.kind == CosObj::Dictionary)
        missingWidth = scalarOf(document, descriptor.dictValue("MissingWidth"));
}

// A ToUnicode given as a name has no stream and is ignored, leaving the map empty.
void PsInterpFont::readToUnicode(const CosObj &value)
{
    const QByteArray data = streamBytes(value);
    if (!data.isEmpty())
        toUnicode = parseToUnicode(data);
}

// A subtype other than Type0 and Type3, a missing one too, is read as a simple font. Null comes
// back for a value that is no dictionary and when a PdfException breaks off the load, in which
// case the half-read font is dropped.
PsInterpFontPtr loadInterpFont(PdiDocument *document, const CosObj &value)
{
    if (!document)
        return nullptr;
    try {
        const CosObj dict = document->resolve(value);
        if (dict.kind != CosObj::Dictionary)
            return nullptr;
        auto font = std::make_shared<PsInterpFont>();
        font->document = document;
        const QByteArray base = stripSubsetTag(nameOf(document, dict, "BaseFont"));
        if (!base.isEmpty())
            font->name = base;
        const QByteArray subtype = nameOf(document, dict, "Subtype");
        if (subtype == "Type0")
            font->readType0Font(dict);
        else if (subtype == "Type3")
            font->readType3Font(dict);
        else
            font->readSimpleFont(dict);
        font->readToUnicode(dict.dictValue("ToUnicode"));
        return font;
    } catch (const PdfException &) {
        return nullptr;
    }
}

// ---- Decoding ------------------------------------------------------------------------------

QString PsInterpFont::cidCharText(quint32 code, int numBytes, qint32 cid) const
{
    // The sources are asked in turn: ToUnicode, codes that are Unicode themselves, the ordering's
    // CID table, the ToUnicode entry after all, then printable ASCII. An entry that is empty or
    // all U+FFFD has to wait, so that a later source can give readable text.
    const auto mapped = toUnicode.constFind(code);
    const bool hasEntry = mapped != toUnicode.constEnd();
    if (hasEntry && !isReplacementOnly(*mapped))
        return *mapped;
    if (encodingCMap && encodingCMap->unicodeCodes) {
        if (numBytes == 2 && (code < 0xd800 || code > 0xdfff))
            return QString(QChar(char16_t(code)));
        if (numBytes == 4) {
            const quint32 hi = code >> 16, lo = code & 0xffff;
            // The code is a surrogate pair: D840 DC00 gives 0x10000 + 0x40 * 0x400 + 0 = 0x20000.
            if (hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff)
                return codePointText(0x10000 + ((hi - 0xd800) << 10) + (lo - 0xdc00));
        }
    }
    if (!ordering.isEmpty()) {
        const QString text = cidToUnicode(ordering, cid);
        if (!text.isEmpty())
            return text;
    }
    if (hasEntry)
        return *mapped;
    if (code >= 32 && code <= 126)
        return QString(QChar(char16_t(code)));
    return QString();
}

// Asks by name, then the program's own encoding, then the character, then symbol codes; 0 means no
// glyph. A code listed in Differences skips the built-in encoding, whose glyph is the one it
// replaces.
int PsInterpFont::glyphIdForCode(quint32 code, const QByteArray &glyphName, quint32 u) const
{
    if (!face)
        return 0;
    if (!glyphName.isEmpty() && FT_HAS_GLYPH_NAMES(face)) {
        QByteArray zeroTerminated = glyphName;
        if (const FT_UInt gid = FT_Get_Name_Index(face, zeroTerminated.data()))
            return int(gid);
    }
    if (!differences.contains(code)) {
        const auto built = builtInGlyphs.constFind(code);
        if (built != builtInGlyphs.constEnd())
            return *built;
    }
    if (u)
        if (const FT_UInt gid = FT_Get_Char_Index(face, u))
            return int(gid);
    if (symbolic) {
        // Symbol maps often put code 0x41 at 0xF041; the plain code is the last try.
        if (const FT_UInt gid = FT_Get_Char_Index(face, 0xf000 + code))
            return int(gid);
        return int(FT_Get_Char_Index(face, code));
    }
    return 0;
}

// Chooses one charmap and a way to ask it, looks up there, restores the active map and, where
// nothing was found, asks by glyph name. textU, the character from ToUnicode, is used in a Unicode
// lookup for a code without a name.
int PsInterpFont::trueTypeGlyphId(quint32 code, const QByteArray &differencesName, quint32 textU) const
{
    if (!face)
        return 0;
    FT_CharMap unicodeMap = nullptr, symbolMap = nullptr, macMap = nullptr;
    // The first symbol (3, 0) and Mac (1, 0) maps are kept; among Unicode maps, one for Windows
    // (platform 3) replaces one for another platform.
    for (int i = 0; i < face->num_charmaps; ++i) {
        const FT_CharMap map = face->charmaps[i];
        if (map->platform_id == 3 && map->encoding_id == 0 && !symbolMap)
            symbolMap = map;
        else if (map->platform_id == 1 && map->encoding_id == 0 && !macMap)
            macMap = map;
        else if (map->encoding == FT_ENCODING_UNICODE
                 && (!unicodeMap || (map->platform_id == 3 && unicodeMap->platform_id != 3)))
            unicodeMap = map;
    }
    // The code's glyph name: its Differences entry, else its name in the base encoding, which
    // is StandardEncoding for a font that is not symbolic and names none.
    QByteArray glyphName = differencesName;
    if (glyphName.isEmpty() && (encodingNamed || !symbolic))
        glyphName = baseEncodingGlyphName(encodingNamed ? baseEncoding : QByteArray("StandardEncoding"), code);
    const quint32 u = glyphName.isEmpty() ? 0 : glyphNameToUnicode(glyphName);

    enum class Lookup { ByCode, ByUnicode, ByMacRoman };
    FT_CharMap map = nullptr;
    Lookup lookup = Lookup::ByCode;
    // The order of the cases matters: a symbolic font that names MacRomanEncoding goes by Mac
    // codes if it has a Mac map, before its symbol map is thought of. Other symbolic fonts are
    // asked by plain code, and fonts that are not symbolic by character where a Unicode map
    // exists. Without an encoding the code itself is looked up.
    if (encodingGiven) {
        if (encodingNamed && baseEncoding == "MacRomanEncoding" && macMap) {
            map = macMap;
            lookup = Lookup::ByMacRoman;
        } else if (!symbolic && unicodeMap) {
            map = unicodeMap;
            lookup = Lookup::ByUnicode;
        } else if (symbolic && symbolMap) {
            map = symbolMap;
        } else if (symbolic && macMap) {
            map = macMap;
        } else if (macMap) {
            map = macMap;
            lookup = Lookup::ByMacRoman;
        }
    } else if (symbolMap) {
        map = symbolMap;
    } else if (macMap) {
        map = macMap;
    }
    // No map fitted, so the first one is asked by plain code.
    if (!map && face->num_charmaps > 0)
        map = face->charmaps[0];

    FT_UInt gid = 0;
    const FT_CharMap before = face->charmap;
    if (map && FT_Set_Charmap(face, map) == 0) {
        switch (lookup) {
        case Lookup::ByUnicode:
            // WinAnsiEncoding's 0x80 stands for the euro sign, so U+20AC is looked up and not
            // 0x80.
            if (const quint32 character = glyphName.isEmpty() ? textU : u)
                gid = FT_Get_Char_Index(face, character);
            break;
        case Lookup::ByMacRoman:
            if (const quint32 mac = macRomanCode(u))
                gid = FT_Get_Char_Index(face, mac);
            break;
        case Lookup::ByCode:
            // Symbol subtables place the codes at 0xF000 (some at 0xF100 or 0xF200).
            gid = FT_Get_Char_Index(face, code);
            for (quint32 page : {0xF000u, 0xF100u, 0xF200u}) {
                if (gid || map != symbolMap)
                    break;
                gid = FT_Get_Char_Index(face, page + code);
            }
            break;
        }
    }
    if (before)
        FT_Set_Charmap(face, before);
    // Names the subtable does not reach are looked up in the post table.
    if (!gid && !glyphName.isEmpty() && FT_HAS_GLYPH_NAMES(face)) {
        QByteArray zeroTerminated = glyphName;
        gid = FT_Get_Name_Index(face, zeroTerminated.data());
    }
    return int(gid);
}

// The caller makes sure there is a face. The result starts as the glyph for horizontal text and
// stays so when the font has no substitutions or shaping gives anything but one glyph other than
// 0.
int PsInterpFont::verticalGlyphForCharacter(uint codePoint)
{
    const auto cached = verticalGlyphs.constFind(codePoint);
    if (cached != verticalGlyphs.constEnd())
        return *cached;
    int glyph = int(FT_Get_Char_Index(face, codePoint));
    if (!verticalShaperTried) {
        verticalShaperTried = true;
        if (program && !program->isEmpty()) {
            // The blob reads the program's bytes in place: the font keeps them while it lives.
            hb_blob_t *blob = hb_blob_create(program->constData(), unsigned(program->size()), HB_MEMORY_MODE_READONLY,
                                             nullptr, nullptr);
            // The low 16 bits of FreeType's face index are the face in the file; the higher ones
            // select a named variation and are masked off.
            hb_face_t *shaperFace = hb_face_create(blob, unsigned(std::max<FT_Long>(face->face_index & 0xffff, 0)));
            if (hb_ot_layout_has_substitution(shaperFace))
                verticalShaper = hb_font_create(shaperFace);
            // Releases this function's references; the font keeps its face, and the face its blob.
            hb_face_destroy(shaperFace);
            hb_blob_destroy(blob);
        }
    }
    if (verticalShaper && glyph) {
        // Shaped top to bottom, a character takes its vertical form through the face's vert
        // and vrt2 features.
        hb_buffer_t *buffer = hb_buffer_create();
        const hb_codepoint_t character = codePoint;
        hb_buffer_add_codepoints(buffer, &character, 1, 0, 1);
        hb_buffer_guess_segment_properties(buffer);
        // The guess fills in script and language; the direction it chose is replaced here.
        hb_buffer_set_direction(buffer, HB_DIRECTION_TTB);
        const hb_feature_t features[] = {{HB_TAG('v', 'e', 'r', 't'), 1, 0, unsigned(-1)},
                                         {HB_TAG('v', 'r', 't', '2'), 1, 0, unsigned(-1)}};
        hb_shape(verticalShaper, buffer, features, 2);
        unsigned count = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
        if (count == 1 && info[0].codepoint != 0)
            glyph = int(info[0].codepoint);
        hb_buffer_destroy(buffer);
    }
    verticalGlyphs.insert(codePoint, glyph);
    return glyph;
}

QList<InterpChar> PsInterpFont::decodeString(const QByteArray &bytes)
{
    QList<InterpChar> chars;
    decodeString(bytes, chars);
    return chars;
}

void PsInterpFont::decodeString(const QByteArray &bytes, QList<InterpChar> &chars)
{
    // resize(0) keeps the list's memory for callers that pass the same one again.
    chars.resize(0);
    if (composite) {
        const PsCMapPtr cmap = encodingCMap ? encodingCMap : identityCMap(false);
        qsizetype position = 0;
        while (position < bytes.size()) {
            quint32 code = 0;
            const int n = cmap->readCode(bytes, position, &code);
            // Stops where no code can be read. Identity codes take two bytes, so an odd last byte
            // is dropped.
            if (n < 1 || (cmap->identity && n < 2))
                break;
            position += n;
            InterpChar ch;
            ch.code = qint32(code);
            const qint32 cid = cmap->lookup(code, n);
            ch.text = cidCharText(code, n, cid);
            if (glyphByUnicode) {
                // The first character of the text chooses the glyph, and no text gives glyph 0.
                const uint first = ch.text.isEmpty() ? 0 : ch.text.toUcs4().value(0);
                if (!face || !first)
                    ch.glyphId = 0;
                else if (vertical)
                    ch.glyphId = verticalGlyphForCharacter(first);
                else
                    ch.glyphId = int(FT_Get_Char_Index(face, first));
            } else if (cidToGidIdentity) {
                ch.glyphId = cid;
            } else {
                ch.glyphId = cid >= 0 && cid < cidToGid.size() ? cidToGid[cid] : 0;
            }
            ch.width = cidWidths.value(cid, defaultWidth);
            if (vertical) {
                const auto m = cidVerticalMetrics.constFind(cid);
                if (m != cidVerticalMetrics.constEnd()) {
                    ch.w1y = m->w1y;
                    ch.vx = m->vx;
                    ch.vy = m->vy;
                } else {
                    // The default position vector is half the width across and the height from
                    // DW2: a width of 1000 gives vx 500.
                    ch.w1y = defaultW1y;
                    ch.vx = ch.width * 0.5;
                    ch.vy = defaultVy;
                }
            }
            if (isReplacementOnly(ch.text)) {
                // Runs after the glyph is known, since the search goes by its outline.
                const QString host = hostGlyphText(ch.glyphId);
                if (!host.isEmpty())
                    ch.text = host;
            }
            // Word spacing applies to the single-byte code 32, so a two-byte 0020 does not count.
            ch.wordSpace = n == 1 && code == 32;
            chars.append(std::move(ch));
        }
        return;
    }

    chars.resize(bytes.size());
    InterpChar *out = chars.data();
    for (const char byte : bytes) {
        const quint8 b = quint8(byte);
        // The 256 codes are split into eight blocks of 32, made on first use: code 65 is slot 1 of
        // block 2. A decoded code is kept, so decodeSimpleCode runs once for it.
        std::unique_ptr<SimpleCodeBlock> &block = simpleCodes[b / 32];
        if (!block)
            block = std::make_unique<SimpleCodeBlock>();
        SimpleCode &known = (*block)[b % 32];
        if (!known.known) {
            InterpChar ch = decodeSimpleCode(b);
            known.text = std::move(ch.text);
            known.width = ch.width;
            known.glyphId = ch.glyphId;
            known.wordSpace = ch.wordSpace;
            known.known = true;
        }
        // Every field: the buffer may hold the characters of an earlier string.
        InterpChar &ch = *out++;
        ch = InterpChar();
        ch.code = qint32(b);
        ch.glyphId = known.glyphId;
        ch.text = known.text;
        ch.width = known.width;
        ch.wordSpace = known.wordSpace;
    }
}

// Works in a fixed order: name, character of the name, text, glyph, width. Later steps lean on
// earlier ones, as the host text needs the glyph and the fallback width its advance. The result
// does not depend on neighbouring codes, which is what lets decodeString keep it.
InterpChar PsInterpFont::decodeSimpleCode(quint32 b)
{
    const bool dingbats = isDingbatsFontName(name);
    InterpChar ch;
    ch.code = qint32(b);
    QByteArray glyphName = differences.value(b); // a Type 3 font's names stay apart
    // Differences naming .notdef take the code out of the encoding: no glyph is drawn for it.
    const bool notdef = glyphName == ".notdef";
    // A Type 3 font's names only give the text; its glyphs are chosen by code.
    if (glyphName.isEmpty() && fontType == 3)
        glyphName = type3GlyphNames.value(b);
    if (glyphName.isEmpty())
        glyphName = builtInNames.value(b);
    // An embedded TrueType program is addressed by code, not by standard names; every
    // other font (an installed one in place of any missing program too) has the standard
    // encoding's name.
    const bool standardNames = !trueTypeLike || hostSubstitute;
    if (glyphName.isEmpty() && standardNames && (b < 128 || baseEncoding == "StandardEncoding"))
        glyphName = standardEncodingGlyphName(int(b));
    // A code the encoding leaves without a glyph name draws nothing in a font that is not
    // symbolic (code 0xE0 of StandardEncoding); its text stays.
    const bool uncoded = glyphName.isEmpty() && standardNames && !glyphIsCode && !symbolic && !dingbats
                         && !builtInGlyphs.contains(b)
                         && (baseEncoding == "StandardEncoding" || baseEncodingGlyphName(baseEncoding, b).isEmpty());
    const bool embeddedTrueType = trueTypeLike && !hostSubstitute && embedded;
    // The character the code's name stands for chooses the glyph; ToUnicode only says
    // what the text is, and chooses glyphs only where no name can be had.
    // The text of the name by the glyph list's rules ("zero.os", "f_f", "uni00410042"); one
    // character of it also chooses the glyph of an installed font.
    QString nameText = glyphName.isEmpty() ? QString() : glyphNameText(glyphName);
    const QList<uint> nameCharacters = nameText.toUcs4();
    quint32 nameU = nameCharacters.size() == 1 ? nameCharacters.first() : 0;
    if (nameText.isEmpty() && dingbats) {
        nameU = dingbatsGlyphUnicode(glyphName);
        if (nameU)
            nameText = codePointText(nameU);
    }
    // From 128 up, a code without a name goes by its encoding: 0xE9 in WinAnsiEncoding is U+00E9.
    if (nameU == 0 && glyphName.isEmpty() && standardNames && b >= 128)
        nameU = encodingToUnicode(baseEncoding, b);
    // u is the first unit of the text, and 0 means none has been found yet, so the sources are
    // tried in turn: ToUnicode, the name, the base encoding.
    quint32 u = 0;
    const auto mapped = toUnicode.constFind(b);
    if (mapped != toUnicode.constEnd()) {
        ch.text = *mapped;
        u = ch.text.isEmpty() ? 0 : ch.text.at(0).unicode();
    }
    if (u == 0 && !nameText.isEmpty()) {
        ch.text = nameText;
        u = ch.text.at(0).unicode();
    }
    if (u == 0 && !notdef) {
        u = encodingToUnicode(baseEncoding, b);
        if (u)
            ch.text = codePointText(u);
    }
    if ((notdef || uncoded) && !glyphIsCode) {
        ch.glyphId = 0;
    } else if (glyphIsCode) {
        ch.glyphId = int(b);
    } else {
        // An embedded TrueType program gets u only when ToUnicode has an entry for the code, so a
        // character taken from the base encoding alone is not passed on.
        ch.glyphId = embeddedTrueType ? trueTypeGlyphId(b, glyphName, mapped != toUnicode.constEnd() ? u : 0)
                                      : glyphIdForCode(b, glyphName, nameU ? nameU : u);
        if (isReplacementOnly(ch.text)) {
            const QString host = hostGlyphText(ch.glyphId);
            if (!host.isEmpty())
                ch.text = host;
        }
    }
    // 64 bits, because FirstChar can be as low as the smallest 32-bit number and the difference
    // would overflow. With FirstChar 32, code 65 reads widths[33].
    const qint64 i = qint64(b) - qint64(firstChar);
    // For fonts other than Type 3 a listed width counts when it is positive; after it come
    // MissingWidth, 0 for an uncoded character, the glyph's own advance and at last 500.
    if (glyphIsCode) {
        // Type 3 widths are in glyph space: a code without one advances by MissingWidth,
        // else not at all.
        ch.width = i >= 0 && i < widths.size() ? widths[i] : missingWidth;
    } else if (i >= 0 && i < widths.size() && widths[i] > 0) {
        ch.width = widths[i];
    } else if (missingWidth > 0) {
        ch.width = missingWidth;
    } else if (uncoded) {
        ch.width = 0; // no glyph, no width
    } else if (face && ch.glyphId != 0
               && FT_Load_Glyph(face, FT_UInt(ch.glyphId), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
        // An advance of 1229 at 2048 units an em becomes about 600.1.
        ch.width = double(face->glyph->advance.x) * 1000 / unitsPerEm;
    } else {
        ch.width = 500;
    }
    ch.wordSpace = b == 32 || ch.text == QLatin1String(" ");
    return ch;
}

// Gives the outline at 1000 units an em. Glyphs that load no outline, or an empty one such as a
// space, are cached as empty paths and not loaded again.
QPainterPath PsInterpFont::glyphOutline(int glyphId)
{
    if (!face)
        return QPainterPath();
    const auto cached = outlineCache.constFind(glyphId);
    if (cached != outlineCache.constEnd())
        return *cached;
    QPainterPath path;
    if (glyphId >= 0
        && FT_Load_Glyph(face, FT_UInt(glyphId), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0
        && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
        path = convertGlyphOutline(&face->glyph->outline, 1000.0 / unitsPerEm);
    // Shears to the right by height: with a slant of 0.2126 a point at y = 700 moves by about 149,
    // and the baseline stays put.
    if (slant != 0 && !path.isEmpty())
        path = QTransform(1, 0, slant, 1, 0, 0).map(path);
    outlineCache.insert(glyphId, path);
    return path;
}

} // namespace teskpdf
