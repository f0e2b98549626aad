/*
 * Reads and writes the building blocks of CFF programs, INDEXes, DICTs and numbers, and lays out
 * CID-keyed programs whose glyph i has CID i. A rewrite runs from rewriteCff through
 * identityParts, which reads the old program with CffReader and collects CidCffParts, to
 * assembleCidCff, which computes the offsets and joins the parts. Programs built from Type 1 faces
 * enter at assembleCidCff with parts of their own. Reading relies on a failure flag in CffReader
 * that stays set, so several reads can share one check. Two-byte DICT operators are numbered 1200
 * plus their second byte throughout.
 */
#include "engine/resources/cff_program.h"

#include <QHash>
#include <QtDebug>

#include <algorithm>
#include <limits>
#include <optional>
#include <variant>

namespace teskpdf {

// --- Reading

quint32 CffReader::byte(qint64 position)
{
    // The first read outside the data clears m_ok, and from then on each read returns 0 without
    // touching the bytes. Callers can therefore chain reads and test ok() once at the end, but
    // must not take a 0 for data before that test.
    if (!m_ok || position < 0 || position >= qint64(m_bytes.size())) {
        m_ok = false;
        return 0;
    }
    return uchar(m_bytes[position]);
}

quint32 CffReader::u16(qint64 position)
{
    return number(position, 2);
}

// Reads n bytes with the most significant first, so 01 02 gives 258. n may be at most 4, as more
// bytes would push the first ones out of the 32-bit result.
quint32 CffReader::number(qint64 position, int n)
{
    quint32 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | byte(position + i);
    // If the data ends inside the number, the bytes already gathered are dropped, so no partial
    // value gets out.
    return m_ok ? v : 0;
}

// Splits an INDEX into copies of its elements and records where it starts and ends, so that
// callers can find the next structure or copy the whole INDEX as it is. With count 2, offset size
// 1 and offsets 1, 4, 6 at position 0, the offsets start at 3, dataBase is 3 + 3 - 1 = 5, the
// elements are bytes 6 to 8 and 9 to 10, and end is 11.
CffReader::Index CffReader::readIndex(qint64 position)
{
    Index index;
    index.start = position;
    // An empty INDEX consists of its two count bytes alone, with no offset size and no offsets, so
    // this end is already right when count is 0.
    index.end = position + 2;
    const quint32 count = u16(position);
    if (!m_ok || count == 0)
        return index;
    const int offSize = int(byte(position + 2));
    if (!m_ok || offSize < 1 || offSize > 4) {
        m_ok = false;
        return index;
    }
    const qint64 offsets = position + 3;
    // Offsets count from 1 at the first data byte.
    const qint64 dataBase = offsets + qint64(count + 1) * offSize - 1;
    qint64 previous = number(offsets, offSize);
    // An offset of 0 would point at the last byte of the offset array instead of the data.
    if (!m_ok || previous == 0) {
        m_ok = false;
        return index;
    }
    index.elements.reserve(count);
    for (quint32 i = 1; i <= count; ++i) {
        const qint64 offset = number(offsets + qint64(i) * offSize, offSize);
        // Offsets may repeat, which gives an empty element, but may not decrease, since the length
        // passed to mid would be negative. The end of each element is also held within the program
        // before anything is copied.
        if (!m_ok || offset < previous || dataBase + offset > qint64(m_bytes.size())) {
            m_ok = false;
            return index;
        }
        index.elements.append(m_bytes.mid(dataBase + previous, offset - previous));
        previous = offset;
    }
    index.end = dataBase + previous;
    return index;
}

// Splits a DICT into operators with the operands before them. Each entry keeps its operands twice:
// as integers for interpretation, and as the original bytes so that it can be written back
// exactly. The result is false for a truncated number or operator, a reserved byte, or operands
// with no operator after them; entries may then already hold the part read before the failure. An
// empty DICT succeeds with no entries.
bool parseCffDict(const QByteArray &dict, QList<CffDictEntry> &entries)
{
    const auto *d = reinterpret_cast<const uchar *>(dict.constData());
    const qsizetype n = dict.size();
    CffDictEntry pending;
    qsizetype i = 0;
    while (i < n) {
        const uchar b = d[i];
        const qsizetype start = i;
        qint64 value = 0;
        if (b <= 21) {
            int op = b;
            if (b == 12) {
                if (i + 1 >= n)
                    return false;
                // The escape byte 12 and the byte after it form one operator: 12 30 becomes 1230,
                // which cannot collide with the one-byte operators 0 to 21.
                op = 1200 + d[i + 1];
                i += 2;
            } else {
                ++i;
            }
            pending.op = op;
            entries.append(std::move(pending));
            pending = CffDictEntry();
            continue;
        }
        if (b == 28) {
            if (i + 2 >= n)
                return false;
            // The cast through qint16 restores the sign: FF 9C is 65436 unsigned and becomes -100.
            value = qint16(quint16((d[i + 1] << 8) | d[i + 2]));
            i += 3;
        } else if (b == 29) {
            if (i + 4 >= n)
                return false;
            value = qint32((quint32(d[i + 1]) << 24) | (quint32(d[i + 2]) << 16) | (quint32(d[i + 3]) << 8) | d[i + 4]);
            i += 5;
        } else if (b == 30) {
            // A packed real holds two nibbles per byte and ends with the first byte that has F in
            // either half, so its length is known only after scanning it.
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    return false;
                const uchar c = d[j++];
                if ((c >> 4) == 0xF || (c & 0xF) == 0xF)
                    break;
            }
            i = j; // a real counts as 0
        } else if (b >= 32 && b <= 246) {
            value = qint64(b) - 139;
            ++i;
        } else if (b >= 247 && b <= 250) {
            if (i + 1 >= n)
                return false;
            // The first byte selects a block of 256 values: 247 0 is 108 and 250 255 is 3 * 256 +
            // 255 + 108 = 1131. The branch below mirrors this for -108 to -1131.
            value = (qint64(b) - 247) * 256 + d[i + 1] + 108;
            i += 2;
        } else if (b >= 251 && b <= 254) {
            if (i + 1 >= n)
                return false;
            value = -(qint64(b) - 251) * 256 - d[i + 1] - 108;
            i += 2;
        } else {
            return false;
        }
        // start still marks the prefix byte, so the stored bytes are the complete encoding. This
        // is what preserves reals, whose numeric value is recorded as 0.
        pending.operandBytes.append(dict.constData() + start, i - start);
        pending.operands.append(value);
    }
    return pending.operands.isEmpty();
}

// --- Writing

QByteArray writeCffIndex(const QList<QByteArray> &elements)
{
    QByteArray out;
    const qint64 count = elements.size();
    out.append(char((count >> 8) & 0xFF)).append(char(count & 0xFF));
    if (count == 0)
        return out;
    qint64 total = 0;
    for (const QByteArray &e : elements)
        total += e.size();
    const qint64 last = 1 + total;
    // The last offset is the largest and decides the width of them all. It is one more than the
    // data size, so 254 bytes of data still fit one-byte offsets while 255 bytes need two.
    const int offSize = last < 256 ? 1 : last <= 65535 ? 2 : last < (qint64(1) << 24) ? 3 : 4;
    out.reserve(out.size() + 1 + (count + 1) * offSize + total);
    out.append(char(offSize));
    auto putOffset = [&](qint64 v) {
        for (int k = offSize - 1; k >= 0; --k)
            out.append(char((v >> (8 * k)) & 0xFF));
    };
    // Each offset after the first marks the end of one element and the start of the next: sizes 3
    // and 2 give 1, 4, 6.
    qint64 offset = 1;
    putOffset(offset);
    for (const QByteArray &e : elements) {
        offset += e.size();
        putOffset(offset);
    }
    for (const QByteArray &e : elements)
        out.append(e);
    return out;
}

// The output is five bytes whatever the value, which lets a DICT be measured before its offsets
// are known. The value must fit a signed 32-bit integer.
void appendCffDictFixedInteger(QByteArray &bytes, qint64 value)
{
    const quint32 v = quint32(qint32(value));
    bytes.append(char(29));
    for (int k = 3; k >= 0; --k)
        bytes.append(char((v >> (8 * k)) & 0xFF));
}

void appendCffDictOperator(QByteArray &bytes, int op)
{
    if (op >= 1200)
        bytes.append(char(12)).append(char(op - 1200));
    else
        bytes.append(char(op));
}

namespace {

// The one- and two-byte integer forms shared by DICTs and charstrings; false when the value
// needs a longer form.
bool appendShortInteger(QByteArray &bytes, qint64 v)
{
    // The three ranges invert the decoding in parseCffDict: 100 becomes the byte 239, 1000 becomes
    // 250 124 because 892 is 3 * 256 + 124, and -1000 becomes 254 124. Nothing is appended on a
    // false return, so the caller can write its longer form straight away.
    if (v >= -107 && v <= 107) {
        bytes.append(char(v + 139));
    } else if (v >= 108 && v <= 1131) {
        bytes.append(char(247 + (v - 108) / 256)).append(char((v - 108) % 256));
    } else if (v >= -1131 && v <= -108) {
        bytes.append(char(251 + (-v - 108) / 256)).append(char((-v - 108) % 256));
    } else {
        return false;
    }
    return true;
}

} // namespace

void appendCffDictInteger(QByteArray &bytes, qint64 value)
{
    if (!appendShortInteger(bytes, value))
        appendCffDictFixedInteger(bytes, value);
}

// Turns the decimal text of the value into nibbles: digits as themselves, A for the point, E for
// minus, B for a positive exponent and C for a negative one. For -0.5 the nibbles are E 0 A 5 and
// the closing F, padded with another F, giving the bytes 1E E0 A5 FF.
void appendCffDictReal(QByteArray &bytes, double value)
{
    const QByteArray text = QByteArray::number(value, 'g', 10);
    QList<uchar> nibbles;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            nibbles.append(uchar(c - '0'));
        } else if (c == '.') {
            nibbles.append(0xA);
        } else if (c == '-') {
            nibbles.append(0xE);
        } else if (c == 'E' || c == 'e') {
            if (i + 1 < text.size() && text[i + 1] == '-') {
                // C stands for the exponent mark and its minus together, so the sign is skipped
                // here and does not add an E nibble.
                nibbles.append(0xC);
                ++i;
            } else {
                nibbles.append(0xB);
                if (i + 1 < text.size() && text[i + 1] == '+')
                    ++i;
            }
        }
    }
    nibbles.append(0xF);
    if (nibbles.size() % 2 != 0)
        nibbles.append(0xF);
    bytes.append(char(30));
    for (qsizetype i = 0; i < nibbles.size(); i += 2)
        bytes.append(char((nibbles[i] << 4) | nibbles[i + 1]));
}

void cffCharStringNumber(QByteArray &bytes, qint64 value)
{
    if (appendShortInteger(bytes, value))
        return;
    // Charstrings cannot use the five-byte DICT form, because 29 is an operator there. Larger
    // values are limited to 16 bits instead: 1200 becomes 28 04 B0, and 40000 is written as 32767.
    const qint64 v = std::clamp<qint64>(value, -32768, 32767);
    const quint16 u = quint16(qint16(v));
    bytes.append(char(28)).append(char(u >> 8)).append(char(u & 0xFF));
}

// Custom strings are numbered after the 391 standard ones, so the first in the list has id 391. A
// string not found is appended, which means the String INDEX must be written only after all ids
// have been requested. The standard strings themselves are not searched.
int cffStringId(QList<QByteArray> &strings, const QByteArray &string)
{
    qsizetype i = strings.indexOf(string);
    if (i < 0) {
        strings.append(string);
        i = strings.size() - 1;
    }
    return int(391 + i);
}

void warnCffNotRewritten(const char *reason)
{
    qWarning("pdfrig: CID-keyed CFF program not rewritten (%s) - glyphs may be missing in viewers", reason);
}

// --- Assembling CID-keyed programs

namespace {

// The identity charset of n glyphs: glyph i has CID i.
QByteArray identityCharset(qint64 n)
{
    // Glyph 0 has no charset entry, so a single glyph needs just the format byte. Otherwise one
    // format 2 range starts at CID 1 and stores how many glyphs follow its first: 300 glyphs store
    // 298 and cover CIDs 1 to 299.
    if (n < 2)
        return QByteArray(1, '\0');
    QByteArray c = QByteArray::fromHex("020001");
    c.append(char(((n - 2) >> 8) & 0xFF)).append(char((n - 2) & 0xFF));
    return c;
}

// Where the parts after the String and Global Subr INDEXes start.
struct CidCffOffsets {
    qint64 charset = 0;
    qint64 fdSelect = 0;
    qint64 charStrings = 0;
    qint64 fdArray = 0;
    QList<qint64> privates;
};

// The ROS Adobe-Identity-0 opening the Top DICT, and the Top DICT entries after it: the
// caller's, CIDCount, and the offsets, each offset in the 5-byte form so that the DICT keeps its
// size once the real offsets are known.
QByteArray cidTopDictIndex(const CidCffParts &parts, int adobeId, int identityId, const CidCffOffsets &at)
{
    // The flag extends the five-byte form to the string ids, the supplement and CIDCount; without
    // it they take their shortest form. The offsets further down do not depend on it.
    const auto integer = parts.fixedSizeRosAndCount ? appendCffDictFixedInteger : appendCffDictInteger;
    QByteArray d;
    integer(d, adobeId);
    integer(d, identityId);
    integer(d, 0);
    appendCffDictOperator(d, 1230);
    d += parts.topDictEntries;
    integer(d, parts.glyphCount);
    appendCffDictOperator(d, 1234);
    appendCffDictFixedInteger(d, at.charset);
    appendCffDictOperator(d, 15);
    appendCffDictFixedInteger(d, at.fdSelect);
    appendCffDictOperator(d, 1237);
    appendCffDictFixedInteger(d, at.charStrings);
    appendCffDictOperator(d, 17);
    appendCffDictFixedInteger(d, at.fdArray);
    appendCffDictOperator(d, 1236);
    return writeCffIndex({d});
}

// The FDArray, each Private operator naming its block's size and offset in the 5-byte form.
QByteArray cidFdArrayIndex(const CidCffParts &parts, const CidCffOffsets &at)
{
    QList<QByteArray> dicts;
    dicts.reserve(parts.fontDicts.size());
    for (const CidCffParts::FontDict &fd : parts.fontDicts) {
        QByteArray d = fd.before;
        if (fd.privateBlock >= 0) {
            appendCffDictFixedInteger(d, parts.privates[fd.privateBlock].dictSize);
            // While assembleCidCff is still measuring, at.privates is empty and value() returns 0.
            // The five-byte form gives that 0 the same length as the real offset, so the measured
            // size holds.
            appendCffDictFixedInteger(d, at.privates.value(fd.privateBlock));
            appendCffDictOperator(d, 18);
        }
        d += fd.after;
        dicts.append(d);
    }
    return writeCffIndex(dicts);
}

} // namespace

// Lays out the program in two passes: the DICTs are first built with zero offsets just to learn
// their sizes, then built again with the real ones. An empty result means that the layout failed.
QByteArray assembleCidCff(const CidCffParts &parts)
{
    // A copy is needed because the two ids may add strings, and it must be complete before
    // stringIndex is written below.
    QList<QByteArray> strings = parts.strings;
    const int adobeId = cffStringId(strings, "Adobe");
    const int identityId = cffStringId(strings, "Identity");
    const QByteArray header = QByteArray::fromHex("01000404");
    const QByteArray nameIndex = writeCffIndex(parts.names);
    const QByteArray stringIndex = writeCffIndex(strings);
    const QByteArray charset = identityCharset(parts.glyphCount);

    // The DICTs write every offset in the 5-byte form: their sizes do not depend on the offsets.
    CidCffOffsets at;
    // The sums follow the order in which the parts are appended to out below. Moving a part in one
    // place without the other would leave the DICTs pointing at the wrong data.
    at.charset = header.size() + nameIndex.size() + cidTopDictIndex(parts, adobeId, identityId, at).size()
                 + stringIndex.size() + parts.globalSubrs.size();
    at.fdSelect = at.charset + charset.size();
    at.charStrings = at.fdSelect + parts.fdSelect.size();
    at.fdArray = at.charStrings + parts.charStrings.size();
    qint64 end = at.fdArray + cidFdArrayIndex(parts, at).size();
    at.privates.reserve(parts.privates.size());
    for (const CidCffParts::PrivateBlock &block : parts.privates) {
        at.privates.append(end);
        end += block.bytes.size();
    }
    // Offsets are written as signed 32-bit integers, so a larger program is given up before the
    // second pass could cut them off.
    if (end > std::numeric_limits<qint32>::max())
        return {};

    QByteArray out;
    out.reserve(end);
    out += header;
    out += nameIndex;
    out += cidTopDictIndex(parts, adobeId, identityId, at);
    out += stringIndex;
    out += parts.globalSubrs;
    out += charset;
    out += parts.fdSelect;
    out += parts.charStrings;
    out += cidFdArrayIndex(parts, at);
    for (const CidCffParts::PrivateBlock &block : parts.privates)
        out += block.bytes;
    // A length that differs from the computed end means that the offsets do not match the bytes,
    // so the result is discarded.
    return out.size() == end ? out : QByteArray();
}

// --- Rewriting CID-keyed programs

namespace {

// How a step of the rewrite leaves the program unchanged: silently (nothing to do, or not a
// CID-keyed CFF program) when reason is null, else with the warning naming the damage.
struct Unchanged {
    const char *reason = nullptr;
};

// Returns the first entry with the operator, or null. The pointer refers into entries and is valid
// only while that list is unchanged.
const CffDictEntry *findEntry(const QList<CffDictEntry> &entries, int op)
{
    for (const CffDictEntry &e : entries)
        if (e.op == op)
            return &e;
    return nullptr;
}

// The tables of a CID-keyed program that the rewrite keeps or reads further.
struct CidTables {
    CffReader::Index names;
    CffReader::Index strings;
    CffReader::Index globalSubrs;
    CffReader::Index charStrings;
    QList<CffDictEntry> top;
    qint64 fdSelectOffset = 0;
    qint64 fdArrayOffset = 0;
};

// The INDEXes after the header, the one Top DICT (with ROS) and the CharStrings.
std::variant<CidTables, Unchanged> readCidTables(CffReader &r)
{
    const QByteArray &program = r.bytes();
    if (program.size() < 4 || uchar(program[0]) != 1)
        return Unchanged{};
    CidTables t;
    // Byte 2 of the header is its size, which is where the Name INDEX begins. The following
    // INDEXes have no stored offsets; each starts where the one before it ends.
    t.names = r.readIndex(r.byte(2));
    const CffReader::Index topDicts = r.readIndex(t.names.end);
    t.strings = r.readIndex(topDicts.end);
    t.globalSubrs = r.readIndex(t.strings.end);
    if (!r.ok() || topDicts.elements.size() != 1)
        return Unchanged{};
    // Operator 1230 is ROS, which marks a program as CID-keyed. Failures up to here are silent,
    // while those below carry a reason and lead to a warning.
    if (!parseCffDict(topDicts.elements.first(), t.top) || !findEntry(t.top, 1230))
        return Unchanged{};

    const CffDictEntry *charStringsOp = findEntry(t.top, 17);
    const CffDictEntry *fdArrayOp = findEntry(t.top, 1236);
    const CffDictEntry *fdSelectOp = findEntry(t.top, 1237);
    if (!charStringsOp || !fdArrayOp || !fdSelectOp || charStringsOp->operands.size() != 1
        || fdArrayOp->operands.size() != 1 || fdSelectOp->operands.size() != 1)
        return Unchanged{"no CharStrings, FDArray or FDSelect"};
    t.fdSelectOffset = fdSelectOp->operands.first();
    t.fdArrayOffset = fdArrayOp->operands.first();

    t.charStrings = r.readIndex(charStringsOp->operands.first());
    if (!r.ok() || t.charStrings.elements.isEmpty())
        return Unchanged{"CharStrings"};
    return t;
}

// Whether the charset maps glyph g to CID g for the n glyphs; false when reading it failed.
bool charsetIsIdentity(CffReader &r, qint64 charsetOffset, quint32 format, qint64 n)
{
    bool identity = true;
    if (format == 0) {
        // The read stands before the test of identity so that it is done even after a mismatch. A
        // charset that is cut short is thereby noticed through r.ok() in checkCharset.
        for (qint64 g = 1; g < n; ++g)
            identity = r.u16(charsetOffset + 1 + 2 * (g - 1)) == quint32(g) && identity;
    } else {
        const int countSize = format == 1 ? 1 : 2;
        qint64 position = charsetOffset + 1;
        qint64 g = 1;
        while (g < n && r.ok()) {
            const qint64 first = r.u16(position);
            const qint64 left = r.number(position + 2, countSize);
            position += 2 + countSize;
            // A range covers left + 1 glyphs, so first 1 and left 298 cover glyphs 1 to 299. The
            // test of g stops a range that claims more glyphs than the font has.
            for (qint64 k = 0; k <= left && g < n; ++k, ++g)
                identity = identity && first + k == g;
        }
    }
    return identity;
}

// Nothing when the charset needs the rewrite. A program without a charset, with the
// predefined ISOAdobe one or with one that already maps every glyph to the CID of the same
// number stays silently; the predefined Expert charsets are rewritten.
std::optional<Unchanged> checkCharset(CffReader &r, const QList<CffDictEntry> &top, qint64 n)
{
    const CffDictEntry *charsetOp = findEntry(top, 15);
    if (!charsetOp || charsetOp->operands.size() != 1 || charsetOp->operands.first() == 0)
        return Unchanged{};
    const qint64 charsetOffset = charsetOp->operands.first();
    // These two values name predefined charsets and are not positions, so they must be caught
    // before the format byte is read.
    if (charsetOffset == 1 || charsetOffset == 2)
        return std::nullopt;
    const quint32 format = r.byte(charsetOffset);
    if (!r.ok())
        return Unchanged{"charset"};
    if (format > 2)
        return Unchanged{"charset format"};
    const bool identity = charsetIsIdentity(r, charsetOffset, format, n);
    // A failed read also makes the comparison come out false, so the reader is checked before
    // identity is believed.
    if (!r.ok())
        return Unchanged{"charset"};
    if (identity)
        return Unchanged{};
    return std::nullopt;
}

// The FDSelect's bytes, copied as they are (format 0 or 3).
std::variant<QByteArray, Unchanged> copyFdSelect(CffReader &r, qint64 offset, qint64 n)
{
    const quint32 format = r.byte(offset);
    if (!r.ok())
        return Unchanged{"FDSelect"};
    qint64 length = 0;
    // Format 0 has its format byte and one byte per glyph. Format 3 has the format byte, a
    // two-byte count, three bytes per range and a two-byte sentinel, so two ranges take 3 * 2 + 5
    // = 11 bytes.
    if (format == 0)
        length = n + 1;
    else if (format == 3)
        length = 3 * qint64(r.u16(offset + 1)) + 5;
    else
        return Unchanged{"FDSelect format"};
    if (!r.ok() || offset + length > r.bytes().size())
        return Unchanged{"FDSelect"};
    return r.bytes().mid(offset, length);
}

// The Private DICT at offset and what follows it up to the end of its local Subrs.
std::variant<CidCffParts::PrivateBlock, Unchanged> readPrivateBlock(CffReader &r, qint64 size, qint64 offset)
{
    const QByteArray &program = r.bytes();
    if (size < 0 || offset < 0 || offset + size > program.size())
        return Unchanged{"Private dict"};
    QList<CffDictEntry> entries;
    if (!parseCffDict(program.mid(offset, size), entries))
        return Unchanged{"Private dict"};
    qint64 blockEnd = offset + size;
    const CffDictEntry *subrs = findEntry(entries, 19);
    if (subrs && subrs->operands.size() == 1) {
        const qint64 subrsOffset = subrs->operands.first();
        // The Subrs offset counts from the start of the Private DICT, so copying the DICT and the
        // Subrs as one block keeps it valid wherever the block lands. An offset below size would
        // place the Subrs inside the DICT itself.
        if (subrsOffset < size)
            return Unchanged{"local Subrs"};
        const CffReader::Index local = r.readIndex(offset + subrsOffset);
        if (!r.ok())
            return Unchanged{"local Subrs"};
        blockEnd = std::max(blockEnd, local.end);
    }
    // The size stays that of the DICT alone, because the Private operator must not count the Subrs
    // that follow in the block.
    return CidCffParts::PrivateBlock{size, program.mid(offset, blockEnd - offset)};
}

// The font DICTs of the FDArray with their Private blocks, each block once however many font
// DICTs name it.
std::optional<Unchanged> readFontDicts(CffReader &r, qint64 fdArrayOffset, CidCffParts &parts)
{
    const CffReader::Index fdArray = r.readIndex(fdArrayOffset);
    if (!r.ok() || fdArray.elements.isEmpty())
        return Unchanged{"FDArray"};
    QHash<qint64, int> blockByOffset; // old Private offset -> index in parts.privates
    for (const QByteArray &bytes : fdArray.elements) {
        QList<CffDictEntry> fd;
        if (!parseCffDict(bytes, fd))
            return Unchanged{"font dict"};
        // A second Private operator would keep an offset into the old layout.
        if (std::count_if(fd.cbegin(), fd.cend(), [](const CffDictEntry &e) { return e.op == 18; }) > 1)
            return Unchanged{"font dict"};
        CidCffParts::FontDict written;
        for (const CffDictEntry &e : fd) {
            if (e.op == 18 && e.operands.size() == 2) {
                const qint64 offset = e.operands[1];
                if (!blockByOffset.contains(offset)) {
                    auto block = readPrivateBlock(r, e.operands[0], offset);
                    if (const Unchanged *failed = std::get_if<Unchanged>(&block))
                        return *failed;
                    // The current size is the index that the append below will give the block, so
                    // the insert has to come first.
                    blockByOffset.insert(offset, int(parts.privates.size()));
                    parts.privates.append(std::get<CidCffParts::PrivateBlock>(std::move(block)));
                }
                written.privateBlock = blockByOffset.value(offset);
                continue;
            }
            // Entries are split around the Private operator, so cidFdArrayIndex can put the new
            // one in the same place and keep the original order.
            QByteArray &side = written.privateBlock < 0 ? written.before : written.after;
            side += e.operandBytes;
            appendCffDictOperator(side, e.op);
        }
        parts.fontDicts.append(std::move(written));
    }
    return std::nullopt;
}

// The Top DICT entries that stay: all but ROS, CIDCount, the offsets the new layout replaces
// and the entries of name-keyed fonts.
QByteArray keptTopDictEntries(const QList<CffDictEntry> &top)
{
    // cidTopDictIndex writes 1230, 1234, 15, 17, 1236 and 1237 itself, so keeping the old ones
    // would repeat operators with offsets into the old layout. Encoding (16) and Private (18) can
    // also hold such offsets.
    static const int dropped[] = {1230, 14, 15, 16, 17, 18, 1234, 1235, 1236, 1237};
    QByteArray d;
    for (const CffDictEntry &e : top) {
        if (std::find(std::begin(dropped), std::end(dropped), e.op) != std::end(dropped))
            continue;
        // The original bytes are used because the parsed operands would turn a real, such as those
        // in a FontMatrix, into 0.
        d.append(e.operandBytes);
        appendCffDictOperator(d, e.op);
    }
    return d;
}

// The rewritten program, or why the program stays as it is.
std::variant<CidCffParts, Unchanged> identityParts(CffReader &r)
{
    auto read = readCidTables(r);
    if (const Unchanged *kept = std::get_if<Unchanged>(&read))
        return *kept;
    const CidTables &t = std::get<CidTables>(read);
    const QByteArray &program = r.bytes();
    const qint64 n = t.charStrings.elements.size();
    if (const auto kept = checkCharset(r, t.top, n))
        return *kept;

    CidCffParts parts;
    auto fdSelect = copyFdSelect(r, t.fdSelectOffset, n);
    if (const Unchanged *kept = std::get_if<Unchanged>(&fdSelect))
        return *kept;
    parts.fdSelect = std::get<QByteArray>(std::move(fdSelect));
    if (const auto kept = readFontDicts(r, t.fdArrayOffset, parts))
        return *kept;

    parts.names = t.names.elements;
    // The strings keep their order, since the copied DICT entries refer to them by position;
    // assembleCidCff adds new ones only at the end.
    parts.strings = t.strings.elements;
    parts.topDictEntries = keptTopDictEntries(t.top);
    parts.fixedSizeRosAndCount = true;
    // Offsets inside an INDEX are relative to its own data, so the whole span can be moved without
    // changes.
    parts.globalSubrs = program.mid(t.globalSubrs.start, t.globalSubrs.end - t.globalSubrs.start);
    parts.charStrings = program.mid(t.charStrings.start, t.charStrings.end - t.charStrings.start);
    parts.glyphCount = n;
    return parts;
}

} // namespace

// Returns the program with an identity charset, or the given bytes when there is nothing to do or
// a part cannot be read. glyphCount is set only when rewritten becomes true, so callers must test
// that first.
QByteArray rewriteCff(const QByteArray &program, bool &rewritten, int &glyphCount)
{
    rewritten = false;
    CffReader r(program);
    const auto parts = identityParts(r);
    if (const Unchanged *kept = std::get_if<Unchanged>(&parts)) {
        if (kept->reason)
            warnCffNotRewritten(kept->reason);
        return program;
    }
    const CidCffParts &identity = std::get<CidCffParts>(parts);
    QByteArray out = assembleCidCff(identity);
    if (out.isEmpty()) {
        warnCffNotRewritten("layout");
        return program;
    }
    rewritten = true;
    glyphCount = int(identity.glyphCount);
    return out;
}

} // namespace teskpdf
