#include "engine/resources/cff_program.h"

#include <QHash>
#include <QtDebug>

#include <algorithm>
#include <limits>

namespace teskpdf {

// --- Reading

quint32 CffReader::byte(qint64 position)
{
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

quint32 CffReader::number(qint64 position, int n)
{
    quint32 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | byte(position + i);
    return m_ok ? v : 0;
}

CffReader::Index CffReader::readIndex(qint64 position)
{
    Index index;
    index.start = position;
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
    if (!m_ok || previous == 0) {
        m_ok = false;
        return index;
    }
    index.elements.reserve(count);
    for (quint32 i = 1; i <= count; ++i) {
        const qint64 offset = number(offsets + qint64(i) * offSize, offSize);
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
            value = qint16(quint16((d[i + 1] << 8) | d[i + 2]));
            i += 3;
        } else if (b == 29) {
            if (i + 4 >= n)
                return false;
            value = qint32((quint32(d[i + 1]) << 24) | (quint32(d[i + 2]) << 16) | (quint32(d[i + 3]) << 8) | d[i + 4]);
            i += 5;
        } else if (b == 30) {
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
    const int offSize = last < 256 ? 1 : last <= 65535 ? 2 : last < (qint64(1) << 24) ? 3 : 4;
    out.reserve(out.size() + 1 + (count + 1) * offSize + total);
    out.append(char(offSize));
    auto putOffset = [&](qint64 v) {
        for (int k = offSize - 1; k >= 0; --k)
            out.append(char((v >> (8 * k)) & 0xFF));
    };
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

void appendCffCidOffsets(QByteArray &dict, qint64 charsetAt, qint64 fdSelectAt, qint64 charStringsAt, qint64 fdArrayAt)
{
    appendCffDictFixedInteger(dict, charsetAt);
    appendCffDictOperator(dict, 15);
    appendCffDictFixedInteger(dict, fdSelectAt);
    appendCffDictOperator(dict, 1237);
    appendCffDictFixedInteger(dict, charStringsAt);
    appendCffDictOperator(dict, 17);
    appendCffDictFixedInteger(dict, fdArrayAt);
    appendCffDictOperator(dict, 1236);
}

namespace {

// The one- and two-byte integer forms shared by DICTs and charstrings; false when the value
// needs a longer form.
bool appendShortInteger(QByteArray &bytes, qint64 v)
{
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
    const qint64 v = std::clamp<qint64>(value, -32768, 32767);
    const quint16 u = quint16(qint16(v));
    bytes.append(char(28)).append(char(u >> 8)).append(char(u & 0xFF));
}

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

// --- Rewriting CID-keyed programs

namespace {

const CffDictEntry *findEntry(const QList<CffDictEntry> &entries, int op)
{
    for (const CffDictEntry &e : entries)
        if (e.op == op)
            return &e;
    return nullptr;
}

// The identity charset of n glyphs: glyph i has CID i.
QByteArray identityCharset(qint64 n)
{
    if (n < 2)
        return QByteArray(1, '\0');
    QByteArray c = QByteArray::fromHex("020001");
    c.append(char(((n - 2) >> 8) & 0xFF)).append(char((n - 2) & 0xFF));
    return c;
}

struct PrivateBlock {
    qint64 size = 0;  // size of the Private DICT itself
    QByteArray bytes; // the DICT and everything up to the end of its local Subrs
    qint64 newOffset = 0;
};

} // namespace

QByteArray rewriteCff(const QByteArray &program, bool &rewritten, int &glyphCount)
{
    rewritten = false;
    auto fail = [&](const char *reason) {
        warnCffNotRewritten(reason);
        return program;
    };
    if (program.size() < 4 || uchar(program[0]) != 1)
        return program;

    CffReader r(program);
    const CffReader::Index names = r.readIndex(r.byte(2));
    const CffReader::Index topDicts = r.readIndex(names.end);
    const CffReader::Index strings = r.readIndex(topDicts.end);
    const CffReader::Index globalSubrs = r.readIndex(strings.end);
    if (!r.ok() || topDicts.elements.size() != 1)
        return program;
    QList<CffDictEntry> top;
    if (!parseCffDict(topDicts.elements.first(), top) || !findEntry(top, 1230))
        return program;

    const CffDictEntry *charStringsOp = findEntry(top, 17);
    const CffDictEntry *fdArrayOp = findEntry(top, 1236);
    const CffDictEntry *fdSelectOp = findEntry(top, 1237);
    if (!charStringsOp || !fdArrayOp || !fdSelectOp || charStringsOp->operands.size() != 1
        || fdArrayOp->operands.size() != 1 || fdSelectOp->operands.size() != 1)
        return fail("no CharStrings, FDArray or FDSelect");

    const CffReader::Index charStrings = r.readIndex(charStringsOp->operands.first());
    if (!r.ok() || charStrings.elements.isEmpty())
        return fail("CharStrings");
    const qint64 n = charStrings.elements.size();

    const CffDictEntry *charsetOp = findEntry(top, 15);
    if (!charsetOp || charsetOp->operands.size() != 1 || charsetOp->operands.first() == 0)
        return program;
    const qint64 charsetOffset = charsetOp->operands.first();
    if (charsetOffset != 1 && charsetOffset != 2) {
        const quint32 format = r.byte(charsetOffset);
        if (!r.ok())
            return fail("charset");
        bool identity = true;
        if (format == 0) {
            for (qint64 g = 1; g < n; ++g)
                identity = r.u16(charsetOffset + 1 + 2 * (g - 1)) == quint32(g) && identity;
        } else if (format == 1 || format == 2) {
            const int countSize = format == 1 ? 1 : 2;
            qint64 position = charsetOffset + 1;
            qint64 g = 1;
            while (g < n && r.ok()) {
                const qint64 first = r.u16(position);
                const qint64 left = r.number(position + 2, countSize);
                position += 2 + countSize;
                for (qint64 k = 0; k <= left && g < n; ++k, ++g)
                    identity = identity && first + k == g;
            }
        } else {
            return fail("charset format");
        }
        if (!r.ok())
            return fail("charset");
        if (identity)
            return program;
    }

    const qint64 fdSelectOffset = fdSelectOp->operands.first();
    const quint32 fdSelectFormat = r.byte(fdSelectOffset);
    qint64 fdSelectLength = 0;
    if (!r.ok())
        return fail("FDSelect");
    if (fdSelectFormat == 0)
        fdSelectLength = n + 1;
    else if (fdSelectFormat == 3)
        fdSelectLength = 3 * qint64(r.u16(fdSelectOffset + 1)) + 5;
    else
        return fail("FDSelect format");
    if (!r.ok() || fdSelectOffset + fdSelectLength > program.size())
        return fail("FDSelect");
    const QByteArray fdSelect = program.mid(fdSelectOffset, fdSelectLength);

    const CffReader::Index fdArray = r.readIndex(fdArrayOp->operands.first());
    if (!r.ok() || fdArray.elements.isEmpty())
        return fail("FDArray");

    QList<QList<CffDictEntry>> fontDicts;
    QList<PrivateBlock> blocks;
    QHash<qint64, qsizetype> blockByOffset; // old Private offset -> index in blocks
    for (const QByteArray &bytes : fdArray.elements) {
        QList<CffDictEntry> fd;
        if (!parseCffDict(bytes, fd))
            return fail("font dict");
        // A second Private operator would keep an offset into the old layout.
        if (std::count_if(fd.cbegin(), fd.cend(), [](const CffDictEntry &e) { return e.op == 18; }) > 1)
            return fail("font dict");
        const CffDictEntry *priv = findEntry(fd, 18);
        if (priv && priv->operands.size() == 2 && !blockByOffset.contains(priv->operands[1])) {
            const qint64 size = priv->operands[0];
            const qint64 offset = priv->operands[1];
            if (size < 0 || offset < 0 || offset + size > program.size())
                return fail("Private dict");
            const QByteArray dict = program.mid(offset, size);
            QList<CffDictEntry> privateEntries;
            if (!parseCffDict(dict, privateEntries))
                return fail("Private dict");
            qint64 blockEnd = offset + size;
            const CffDictEntry *subrs = findEntry(privateEntries, 19);
            if (subrs && subrs->operands.size() == 1) {
                const qint64 subrsOffset = subrs->operands.first();
                if (subrsOffset < size)
                    return fail("local Subrs");
                const CffReader::Index local = r.readIndex(offset + subrsOffset);
                if (!r.ok())
                    return fail("local Subrs");
                blockEnd = std::max(blockEnd, local.end);
            }
            blockByOffset.insert(offset, blocks.size());
            blocks.append({size, program.mid(offset, blockEnd - offset), 0});
        }
        fontDicts.append(std::move(fd));
    }

    QList<QByteArray> stringList = strings.elements;
    const int adobeId = cffStringId(stringList, "Adobe");
    const int identityId = cffStringId(stringList, "Identity");
    const QByteArray charset = identityCharset(n);

    auto writeTopDict = [&](qint64 charsetAt, qint64 fdSelectAt, qint64 charStringsAt, qint64 fdArrayAt) {
        QByteArray d;
        appendCffDictFixedInteger(d, adobeId);
        appendCffDictFixedInteger(d, identityId);
        appendCffDictFixedInteger(d, 0);
        appendCffDictOperator(d, 1230);
        static const int dropped[] = {1230, 14, 15, 16, 17, 18, 1234, 1235, 1236, 1237};
        for (const CffDictEntry &e : top) {
            if (std::find(std::begin(dropped), std::end(dropped), e.op) != std::end(dropped))
                continue;
            d.append(e.operandBytes);
            appendCffDictOperator(d, e.op);
        }
        appendCffDictFixedInteger(d, n);
        appendCffDictOperator(d, 1234);
        appendCffCidOffsets(d, charsetAt, fdSelectAt, charStringsAt, fdArrayAt);
        return writeCffIndex({d});
    };
    auto writeFdArray = [&]() {
        QList<QByteArray> dicts;
        for (const QList<CffDictEntry> &fd : fontDicts) {
            QByteArray d;
            for (const CffDictEntry &e : fd) {
                if (e.op == 18 && e.operands.size() == 2) {
                    const PrivateBlock &block = blocks[blockByOffset.value(e.operands[1])];
                    appendCffDictFixedInteger(d, block.size);
                    appendCffDictFixedInteger(d, block.newOffset);
                } else {
                    d.append(e.operandBytes);
                }
                appendCffDictOperator(d, e.op);
            }
            dicts.append(d);
        }
        return writeCffIndex(dicts);
    };

    const QByteArray header = QByteArray::fromHex("01000404");
    const QByteArray nameIndex = writeCffIndex(names.elements);
    const QByteArray stringIndex = writeCffIndex(stringList);
    const QByteArray globalSubrBytes = program.mid(globalSubrs.start, globalSubrs.end - globalSubrs.start);
    const QByteArray charStringBytes = program.mid(charStrings.start, charStrings.end - charStrings.start);

    const qint64 topSize = writeTopDict(0, 0, 0, 0).size();
    const qint64 charsetAt = header.size() + nameIndex.size() + topSize + stringIndex.size() + globalSubrBytes.size();
    const qint64 fdSelectAt = charsetAt + charset.size();
    const qint64 charStringsAt = fdSelectAt + fdSelect.size();
    const qint64 fdArrayAt = charStringsAt + charStringBytes.size();
    qint64 end = fdArrayAt + writeFdArray().size();
    for (PrivateBlock &block : blocks) {
        block.newOffset = end;
        end += block.bytes.size();
    }
    if (end > std::numeric_limits<qint32>::max())
        return fail("layout");

    QByteArray out;
    out.reserve(end);
    out += header;
    out += nameIndex;
    out += writeTopDict(charsetAt, fdSelectAt, charStringsAt, fdArrayAt);
    out += stringIndex;
    out += globalSubrBytes;
    out += charset;
    out += fdSelect;
    out += charStringBytes;
    out += writeFdArray();
    for (const PrivateBlock &block : blocks)
        out += block.bytes;
    if (out.size() != end)
        return fail("layout");
    rewritten = true;
    glyphCount = int(n);
    return out;
}

} // namespace teskpdf
