/*
 * Turns the bytes of PDF text strings into character codes, the codes into CIDs, and CIDs of known
 * character collections into Unicode text. A map comes from one of three sources: a CMap program
 * parsed by parseCMapProgram, a record of a compressed built-in store, or one of two shared
 * identity maps. Maps chain through their parent, so a lookup or a code space test that fails in
 * one map goes on to the next. The store is inflated and indexed on first use, and one mutex
 * guards it together with its cache. Range lists must be sorted and free of overlaps before a
 * lookup, because lookups use binary search.
 */
#include "engine/fonts/interp/ps_cmap.h"

#include "engine/cos/hex_digits.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/cos/stream_filters.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <limits>
#include <map>

namespace teskpdf {

// The store as one zlib stream; predefinedCMaps inflates it once and keeps the result for the life
// of the process.
extern const unsigned char kCMapStoreZlib[];
extern const int kCMapStoreZlibSize;

namespace {

constexpr qsizetype kMaxCodeSpaceRanges = 256;
// Applies to each list of a map separately. Entries beyond it are still read from the program, so
// that parsing stays in step, but they are dropped.
constexpr qsizetype kMaxRangeEntries = 1048576;
// CIDs are held as qint32, so a larger value cannot be stored: parsing drops such an entry and
// lookup answers 0.
constexpr qint64 kMaxCid = std::numeric_limits<qint32>::max();

bool isCMapDelimiter(char c)
{
    return isPdfWhitespace(c) || isPdfDelimiter(c);
}

// Splits a CMap program into tokens. It keeps a reference to the text, which must outlive the
// tokenizer. An empty token means the end of the data, and the parse loops stop on it.
class CMapTokenizer {
public:
    explicit CMapTokenizer(const QByteArray &text) : data(text) {}

    QByteArray next()
    {
        const qsizetype n = data.size();
        pos = skipPdfWhitespace(data.constData(), n, pos);
        if (pos >= n)
            return QByteArray();
        const char c = data[pos];
        const qsizetype start = pos;
        if (c == '<') {
            if (pos + 1 < n && data[pos + 1] == '<') {
                pos += 2;
                return QByteArrayLiteral("<<");
            }
            // A hex string is returned whole, with its angle brackets, so hexCode can recognise
            // it. Without a closing bracket the token runs to the end of the data.
            const qsizetype end = data.indexOf('>', pos + 1);
            pos = end < 0 ? n : end + 1;
            return data.mid(start, pos - start);
        }
        if (c == '>') {
            pos += (pos + 1 < n && data[pos + 1] == '>') ? 2 : 1;
            return QByteArrayLiteral(">>");
        }
        if (c == '(') {
            // Literal strings carry nothing the parser uses, so the content is skipped and a fixed
            // token stands for it. The depth count lets nested parentheses pass: in (a(b)c) the
            // scan ends at the second closing one. A backslash skips the character after it, so an
            // escaped parenthesis is not counted.
            int depth = 0;
            while (pos < n) {
                const char d = data[pos++];
                if (d == '\\')
                    ++pos;
                else if (d == '(')
                    ++depth;
                else if (d == ')' && --depth == 0)
                    break;
            }
            return QByteArrayLiteral("()");
        }
        if (c == '[' || c == ']' || c == '{' || c == '}') {
            ++pos;
            return QByteArray(1, c);
        }
        // The first character is taken without a test. That keeps the slash, itself a delimiter,
        // at the front of a name such as /WMode, and it guarantees progress on a stray delimiter.
        ++pos;
        while (pos < n && !isCMapDelimiter(data[pos]))
            ++pos;
        return data.mid(start, pos - start);
    }

    // Searches the whole text, whatever has been read so far.
    bool contains(const char *word) const { return data.contains(word); }

private:
    const QByteArray &data;
    qsizetype pos = 0;
};

// Decoded bytes of a hex-string token; false when it is none or does not give 1 to 4 bytes.
bool hexCode(const QByteArray &token, int *numBytes, quint32 *value, std::array<quint8, 4> *bytes = nullptr)
{
    if (token.size() < 2 || token[0] != '<' || token == "<<")
        return false;
    // Characters that are not hex digits are skipped, so <81 40> and <8140> are the same code.
    // More than eight digits cannot fit four bytes and end the scan early.
    QByteArray digits;
    const qsizetype end = token.size() - 1; // the bytes between the first and the last
    for (qsizetype i = 1; i < end; ++i) {
        const char c = token[i];
        if (hexValue(uchar(c)) >= 0)
            digits += c;
        if (digits.size() > 8)
            return false;
    }
    // An odd last digit is the high half of its byte, as in PDF hex strings: <8> gives 0x80.
    if (digits.size() % 2)
        digits += '0';
    const int n = int(digits.size() / 2);
    if (n < 1 || n > 4)
        return false;
    *numBytes = n;
    *value = digits.toUInt(nullptr, 16);
    // The separate bytes are left-aligned and padded with zeros, since code space ranges are
    // compared byte by byte from the first one.
    if (bytes) {
        bytes->fill(0);
        for (int k = 0; k < n; ++k)
            (*bytes)[k] = quint8(digits.mid(2 * k, 2).toUInt(nullptr, 16));
    }
    return true;
}

// Byte length comes before value, because <20> and <0020> are different codes with the same
// number. Sorting and searching must share this order.
bool lessRange(const CodeRange &a, const CodeRange &b)
{
    return a.numBytes != b.numBytes ? a.numBytes < b.numBytes : a.low < b.low;
}

// Entries in program order become a sorted list without overlaps in which every code maps as
// the last entry covering it does. Later entries are placed first; each earlier one only
// fills the gaps left, found through a map of covered spans that merges as it grows, so the
// work stays O(n log n) for any overlap pattern.
QList<CodeRange> resolveRanges(const QList<CodeRange> &entries, bool constantCid)
{
    // Lists already in strictly ascending order without overlaps are returned as they are, which
    // spares well-formed programs the map below.
    bool sorted = true;
    for (qsizetype i = 1; i < entries.size() && sorted; ++i)
        sorted = lessRange(entries[i - 1], entries[i])
                 && (entries[i - 1].numBytes != entries[i].numBytes || entries[i - 1].high < entries[i].low);
    if (sorted)
        return entries;

    QList<CodeRange> result;
    std::map<std::pair<int, quint32>, quint32> covered; // (numBytes, low) -> high
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const CodeRange &e = entries[i];
        const auto key = std::make_pair(e.numBytes, e.low);
        // Finds the first covered span that could touch this entry. upper_bound gives the first
        // span starting after e.low, so the span before it is checked too, as it may reach across
        // e.low. One step back is enough because covered spans never overlap each other.
        auto it = covered.upper_bound(key);
        if (it != covered.begin()) {
            auto before = std::prev(it);
            if (before->first.first == e.numBytes && before->second >= e.low)
                it = before;
        }
        // Held in 64 bits because the step past a span ending at 0xFFFFFFFF would wrap to 0 in 32
        // bits, and the entry would then be added again over codes already covered.
        quint64 cursor = e.low;
        quint32 mergedLow = e.low;
        quint32 mergedHigh = e.high;
        auto addPiece = [&](quint64 lo, quint64 hi) {
            CodeRange piece = e;
            piece.low = quint32(lo);
            piece.high = quint32(hi);
            // A piece cut from the middle of an entry must start at the CID its first code had
            // before the cut. Notdef ranges give every code the same CID, so theirs is left alone.
            if (!constantCid)
                piece.cid = qint32(e.cid + qint64(lo - e.low));
            result.append(piece);
        };
        // Walks the covered spans inside the entry, emits the gap before each and absorbs the
        // span. Take 10-20 from CID 100 followed in the program by 14-16 from CID 500. The later
        // entry is placed first; the earlier one then yields 10-13 from CID 100 and 17-20 from CID
        // 107, and the covered span becomes 10-20. Each span is erased once, which bounds the
        // total work.
        while (it != covered.end() && it->first.first == e.numBytes && it->first.second <= e.high) {
            if (it->first.second > cursor)
                addPiece(cursor, it->first.second - 1);
            cursor = std::max<quint64>(cursor, quint64(it->second) + 1);
            mergedLow = std::min(mergedLow, it->first.second);
            mergedHigh = std::max(mergedHigh, it->second);
            it = covered.erase(it);
        }
        if (cursor <= e.high)
            addPiece(cursor, e.high);
        covered[{e.numBytes, mergedLow}] = mergedHigh;
    }
    // Pieces were appended from the last entry to the first, so the order lookups need has to be
    // restored.
    std::sort(result.begin(), result.end(), lessRange);
    return result;
}

// Needs a list sorted by lessRange without overlaps: only the last range starting at or before the
// code can then hold it. With ranges 10-14 and 20-30, code 15 lands on 10-14, fails the upper
// bound and gives null. The pointer is into the list and lasts only while the list is unchanged.
const CodeRange *findCodeRange(const QList<CodeRange> &list, quint32 code, int numBytes)
{
    const CodeRange probe{numBytes, code, code, 0};
    auto it = std::upper_bound(list.begin(), list.end(), probe, lessRange);
    if (it == list.begin())
        return nullptr;
    --it;
    if (it->numBytes == numBytes && it->low <= code && code <= it->high)
        return &*it;
    return nullptr;
}

// ---- The predefined store ----------------------------------------------------------------

struct CidUnicodeRange {
    qint64 firstCid = 0;
    qint64 count = 0;
    qint64 firstCode = 0;
};

// CID to Unicode data of one character collection. The ranges ascend by firstCid and map runs of
// CIDs to runs of code points; multi holds the CIDs whose text is listed explicitly, up to 16 code
// points each, and is consulted first.
struct CidUnicodeTable {
    QList<CidUnicodeRange> ranges;
    QHash<qint32, QString> multi;
};

// Reads the store's packed fields in sequence. A failed read sets error and returns zero or empty,
// and nothing clears the flag, so callers may read several fields and test once, before using the
// values.
class StoreReader {
public:
    StoreReader(const QByteArray &bytes, qsizetype offset) : data(bytes), pos(offset) {}

    // Seven bits a byte, lowest group first, with the top bit set on all but the last byte: AC 02
    // gives 0x2C + (2 << 7) = 300. A number not finished after five bytes is an error.
    quint32 readVarint()
    {
        quint32 value = 0;
        for (int i = 0; i < 5; ++i) {
            if (pos >= data.size()) {
                error = true;
                return 0;
            }
            const quint8 b = quint8(data[pos++]);
            value |= quint32(b & 0x7f) << (7 * i);
            if (!(b & 0x80))
                return value;
        }
        error = true;
        return 0;
    }
    // The lowest bit carries the sign, so small negative numbers stay short: 4 gives 2, and 3
    // gives 1 ^ -1 = -2.
    qint64 readZigzag()
    {
        const quint32 v = readVarint();
        return qint64(v >> 1) ^ -qint64(v & 1);
    }
    int readByte()
    {
        if (pos >= data.size()) {
            error = true;
            return 0;
        }
        return quint8(data[pos++]);
    }
    QByteArray readBytes()
    {
        const quint32 n = readVarint();
        // The length is checked against the bytes left before anything is taken, so pos cannot
        // pass the end. An empty result can also be a valid empty string; only error tells them
        // apart.
        if (error || n > quint32(data.size() - pos)) {
            error = true;
            return QByteArray();
        }
        const QByteArray out = data.mid(pos, n);
        pos += n;
        return out;
    }
    // Ranges are stored as differences from the previous range of the same byte length; a change
    // of length starts again from absolute values. After 0x20-0x7E from CID 1, whose last CID is
    // 95, the differences 1 and 1 give low 0x7F and CID 96.
    QList<CodeRange> readCodeRanges()
    {
        QList<CodeRange> list;
        const quint32 count = readVarint();
        CodeRange prev;
        for (quint32 i = 0; i < count && !error; ++i) {
            CodeRange r;
            r.numBytes = readByte();
            const quint32 a = readVarint();
            const quint32 b = readVarint();
            const qint64 c = readZigzag();
            if (i > 0 && r.numBytes == prev.numBytes) {
                r.low = prev.high + a;
                r.cid = qint32(prev.cid + qint64(prev.high - prev.low) + c);
            } else {
                r.low = a;
                r.cid = qint32(c);
            }
            r.high = r.low + b;
            list.append(r);
            prev = r;
        }
        return list;
    }

    const QByteArray &data;
    qsizetype pos;
    bool error = false;
};

// The inflated store and what has been built from it. index holds the offset at which each map's
// record begins, at its name, and cache holds the maps built so far. Every access is made under
// cmapStoreMutex.
struct CMapStore {
    bool loaded = false;
    QByteArray bytes;
    QHash<QByteArray, qsizetype> index;
    QList<QByteArray> names;
    QHash<QByteArray, CidUnicodeTable> tables;
    QHash<QByteArray, PsCMapPtr> cache;
};

QMutex &cmapStoreMutex()
{
    static QMutex mutex;
    return mutex;
}

// Records carry no length, so the only way to the next one is to read through this one. The fields
// and their order must match those loadPredefinedCMap reads after the name.
void skipRecordBody(StoreReader &r)
{
    r.readBytes(); // ordering
    r.readByte();  // wmode
    r.readBytes(); // usecmap
    const quint32 k = r.readVarint();
    for (quint32 i = 0; i < k && !r.error; ++i) {
        r.readByte();
        r.readVarint();
        r.readVarint();
    }
    for (int list = 0; list < 2 && !r.error; ++list) {
        const quint32 c = r.readVarint();
        for (quint32 i = 0; i < c && !r.error; ++i) {
            r.readByte();
            r.readVarint();
            r.readVarint();
            r.readVarint();
        }
    }
}

// The store, loaded at the first call; the caller holds cmapStoreMutex.
CMapStore &predefinedCMaps()
{
    static CMapStore store;
    if (store.loaded)
        return store;
    // Set before the attempt, so a store that fails to load stays empty and is not inflated again
    // on every call.
    store.loaded = true;
    try {
        store.bytes = inflateBytes(
            QByteArray::fromRawData(reinterpret_cast<const char *>(kCMapStoreZlib), kCMapStoreZlibSize),
            64 * 1024 * 1024);
    } catch (const PdfException &) {
        store.bytes.clear();
    }
    // Without the expected five leading bytes the store stays empty, and lookups of names and
    // collections simply find nothing.
    if (!store.bytes.startsWith(QByteArrayLiteral("TPCM\x03")))
        return store;
    StoreReader r(store.bytes, 5);
    const quint32 n = r.readVarint();
    for (quint32 i = 0; i < n && !r.error; ++i) {
        // The offset is taken before the name, since loadPredefinedCMap reads the name again from
        // there.
        const qsizetype start = r.pos;
        const QByteArray name = r.readBytes();
        skipRecordBody(r);
        if (!r.error) {
            store.index.insert(name, start);
            store.names.append(name);
        }
    }
    const quint32 t = r.readVarint();
    for (quint32 i = 0; i < t && !r.error; ++i) {
        const QByteArray ordering = r.readBytes();
        CidUnicodeTable table;
        const quint32 count = r.readVarint();
        CidUnicodeRange prev;
        for (quint32 k = 0; k < count && !r.error; ++k) {
            CidUnicodeRange range;
            const quint32 d1 = r.readVarint();
            const quint32 d2 = r.readVarint();
            const qint64 d3 = r.readZigzag();
            // Here the difference counts from just past the previous range, so 0 means adjacent:
            // after firstCid 10 with count 5, a difference of 0 starts at 15. The stored count is
            // one less than the real one.
            range.firstCid = k == 0 ? d1 : prev.firstCid + prev.count + d1;
            range.count = qint64(d2) + 1;
            range.firstCode = k == 0 ? d3 : prev.firstCode + prev.count + d3;
            table.ranges.append(range);
            prev = range;
        }
        const quint32 m = r.readVarint();
        qint64 cid = 0;
        for (quint32 k = 0; k < m && !r.error; ++k) {
            // These CIDs are stored as steps from the one before, so the sum must run over all
            // entries in order.
            cid += r.readVarint();
            const quint32 points = r.readVarint();
            if (points < 1 || points > 16) {
                r.error = true;
                break;
            }
            QString text;
            for (quint32 p = 0; p < points; ++p) {
                const char32_t u = r.readVarint();
                text += QString::fromUcs4(&u, 1);
            }
            table.multi.insert(qint32(cid), text);
        }
        store.tables.insert(ordering, std::move(table));
    }
    // An error anywhere makes the offsets and tables after it unreliable, so everything is dropped
    // rather than part of it kept.
    if (r.error) {
        store.index.clear();
        store.names.clear();
        store.tables.clear();
    }
    return store;
}

// Builds a map from its record, then its parent by recursion, and caches it. The caller holds
// cmapStoreMutex, as the cache is changed here. Null for an unknown name or a damaged record;
// neither is cached.
PsCMapPtr loadPredefinedCMap(CMapStore &store, const QByteArray &name, int depth)
{
    if (const auto cached = store.cache.constFind(name); cached != store.cache.constEnd())
        return *cached;
    const auto found = store.index.constFind(name);
    // A map enters the cache only after its parent is loaded, so the cache would not stop maps
    // that name each other; the depth limit does.
    if (found == store.index.constEnd() || *found < 0 || depth > 8)
        return nullptr;
    StoreReader r(store.bytes, *found);
    auto cmap = std::make_shared<PsCMap>();
    cmap->name = r.readBytes();
    cmap->ordering = r.readBytes();
    cmap->wmode = r.readByte() ? 1 : 0;
    const QByteArray useName = r.readBytes();
    const quint32 k = r.readVarint();
    for (quint32 i = 0; i < k && !r.error; ++i) {
        CodeSpaceRange range;
        range.numBytes = r.readByte();
        const quint32 lo = r.readVarint();
        const quint32 hi = r.readVarint();
        if (range.numBytes < 1 || range.numBytes > 4) {
            r.error = true;
            break;
        }
        // Splits the packed bounds into bytes, the most significant first: with two bytes, 0x8140
        // becomes 81 and 40.
        for (int b = 0; b < range.numBytes; ++b) {
            const int shift = 8 * (range.numBytes - 1 - b);
            range.low[b] = quint8(lo >> shift);
            range.high[b] = quint8(hi >> shift);
        }
        cmap->codeSpaceRanges.append(range);
    }
    cmap->cidRanges = r.readCodeRanges();
    cmap->notdefRanges = r.readCodeRanges();
    if (r.error)
        return nullptr;
    // Matches UniJIS-UTF16-H, for example, but not UniJIS-UTF8-H.
    cmap->unicodeCodes = name.startsWith("Uni") && (name.contains("-UCS2") || name.contains("-UTF16"));
    if (!useName.isEmpty())
        cmap->parent = loadPredefinedCMap(store, useName, depth + 1);
    store.cache.insert(name, cmap);
    return cmap;
}

PsCMapPtr makeIdentity(bool vertical)
{
    auto cmap = std::make_shared<PsCMap>();
    cmap->name = vertical ? "Identity-V" : "Identity-H";
    cmap->wmode = vertical ? 1 : 0;
    cmap->identity = true;
    return cmap;
}

} // namespace

// The map's own CID ranges win, then any nonzero answer of the parent, then the map's own notdef
// ranges. A code inside an own CID range is settled there, even when its CID is 0. The byte length
// takes part in the match, so callers pass the length readCode returned. 0 when nothing matches.
qint32 PsCMap::lookup(quint32 code, int numBytes) const
{
    if (identity)
        return code > quint32(kMaxCid) ? 0 : qint32(code);
    if (const CodeRange *r = findCodeRange(cidRanges, code, numBytes)) {
        const qint64 cid = qint64(r->cid) + qint64(code - r->low);
        return cid > kMaxCid ? 0 : qint32(cid);
    }
    if (parent) {
        if (const qint32 cid = parent->lookup(code, numBytes))
            return cid;
    }
    // A notdef range gives one CID for all its codes, so no offset is added.
    if (const CodeRange *r = findCodeRange(notdefRanges, code, numBytes))
        return r->cid;
    return 0;
}

// Each byte must lie within its own bounds; comparing whole numbers would accept too much. For
// <8140> to <9FFC> the code 82 20 is outside, because 20 is below 40, although 0x8220 lies between
// the two numbers. An identity map in the chain accepts any two bytes.
bool PsCMap::inCodeSpace(const quint8 *bytes, int n) const
{
    for (const PsCMap *m = this; m; m = m->parent.get()) {
        for (const CodeSpaceRange &r : m->codeSpaceRanges) {
            if (r.numBytes != n)
                continue;
            bool inside = true;
            for (int k = 0; k < n && inside; ++k)
                inside = bytes[k] >= r.low[k] && bytes[k] <= r.high[k];
            if (inside)
                return true;
        }
        if (m->identity && n == 2)
            return true;
    }
    return false;
}

// Returns the number of bytes taken and stores the code. It is 0 only when position is outside the
// data; otherwise at least 1, so a loop over a string always advances.
int PsCMap::readCode(const QByteArray &bytes, qsizetype position, quint32 *code) const
{
    *code = 0;
    const qsizetype available = bytes.size() - position;
    if (position < 0 || available <= 0)
        return 0;
    quint8 buffer[4] = {};
    const int have = int(std::min<qsizetype>(available, 4));
    for (int k = 0; k < have; ++k)
        buffer[k] = quint8(bytes[position + k]);
    auto take = [&](int n) {
        quint32 value = 0;
        for (int k = 0; k < n; ++k)
            value = (value << 8) | buffer[k];
        *code = value;
        return n;
    };
    // Identity codes have two bytes; a single byte left at the end of a string becomes a code by
    // itself.
    if (identity)
        return take(have >= 2 ? 2 : 1);
    // The shortest length that fits a code space wins, so a one-byte range takes precedence over a
    // two-byte range with the same first byte.
    for (int n = 1; n <= have; ++n)
        if (inCodeSpace(buffer, n))
            return take(n);
    // No code space fits. The length then comes from the shortest range whose first byte matches,
    // which keeps the following codes aligned: with <8140> to <9FFC>, the bytes 81 20 are consumed
    // together. When no first byte matches, one byte is taken.
    int smallest = 0;
    for (const PsCMap *m = this; m; m = m->parent.get())
        for (const CodeSpaceRange &r : m->codeSpaceRanges)
            if (buffer[0] >= r.low[0] && buffer[0] <= r.high[0] && (smallest == 0 || r.numBytes < smallest))
                smallest = r.numBytes;
    return take(std::max(1, smallest == 0 ? 1 : std::min(have, smallest)));
}

// Must run after the lists are filled and before the first lookup, which searches them by
// bisection.
void PsCMap::sortRanges()
{
    cidRanges = resolveRanges(cidRanges, false);
    notdefRanges = resolveRanges(notdefRanges, true);
}

PsCMapPtr parseCMapProgram(const QByteArray &text, PsCMapPtr parent)
{
    auto cmap = std::make_shared<PsCMap>();
    CMapTokenizer tokens(text);
    QByteArray previous;
    QByteArray useName;
    bool wmodeSet = false;
    // Reads entries up to the end word or the end of the data. With triple set an entry is low,
    // high and CID; otherwise it is one code and its CID, stored as a range of one.
    auto readRanges = [&](const QByteArray &endWord, bool triple, QList<CodeRange> &list) {
        for (;;) {
            const QByteArray first = tokens.next();
            if (first.isEmpty() || first == endWord)
                return;
            QByteArray second = first;
            if (triple) {
                second = tokens.next();
                if (second.isEmpty() || second == endWord)
                    return;
            }
            const QByteArray cidToken = tokens.next();
            if (cidToken.isEmpty() || cidToken == endWord)
                return;
            int n1 = 0, n2 = 0;
            quint32 lo = 0, hi = 0;
            bool ok = false;
            const qulonglong cid = cidToken.toULongLong(&ok);
            // A malformed entry is dropped alone and reading goes on with the next. Both ends must
            // have the same byte length, and low must not exceed high.
            if (!ok || cid > quint64(kMaxCid) || !hexCode(first, &n1, &lo) || !hexCode(second, &n2, &hi) || n1 != n2
                || lo > hi || list.size() >= kMaxRangeEntries)
                continue;
            list.append(CodeRange{n1, lo, hi, qint32(cid)});
        }
    };
    for (;;) {
        const QByteArray token = tokens.next();
        if (token.isEmpty())
            break;
        // The operand comes before the operator, as in /Name usecmap, which is why the previous
        // token is kept.
        if (token == "usecmap") {
            if (previous.startsWith('/'))
                useName = previous.mid(1);
        } else if (token == "/WMode") {
            const QByteArray value = tokens.next();
            bool ok = false;
            const qlonglong w = value.toLongLong(&ok);
            if (ok) {
                cmap->wmode = w != 0 ? 1 : 0;
                wmodeSet = true;
            }
            previous = value;
            continue;
        } else if (token == "begincodespacerange") {
            for (;;) {
                const QByteArray lowToken = tokens.next();
                if (lowToken.isEmpty() || lowToken == "endcodespacerange")
                    break;
                const QByteArray highToken = tokens.next();
                if (highToken.isEmpty() || highToken == "endcodespacerange")
                    break;
                CodeSpaceRange range;
                int n1 = 0, n2 = 0;
                quint32 v1 = 0, v2 = 0;
                if (hexCode(lowToken, &n1, &v1, &range.low) && hexCode(highToken, &n2, &v2, &range.high) && n1 == n2
                    && cmap->codeSpaceRanges.size() < kMaxCodeSpaceRanges) {
                    range.numBytes = n1;
                    cmap->codeSpaceRanges.append(range);
                }
            }
        } else if (token == "begincidrange") {
            readRanges("endcidrange", true, cmap->cidRanges);
        } else if (token == "beginnotdefrange") {
            readRanges("endnotdefrange", true, cmap->notdefRanges);
        } else if (token == "begincidchar") {
            readRanges("endcidchar", false, cmap->cidRanges);
        } else if (token == "beginnotdefchar") {
            readRanges("endnotdefchar", false, cmap->notdefRanges);
        }
        previous = token;
    }
    (void)wmodeSet;
    if (!useName.isEmpty()) {
        PsCMapPtr named;
        if (useName == "Identity-H" || useName == "Identity-V") {
            named = identityCMap(useName == "Identity-V");
        } else {
            // Only the store needs the lock. cmapStoreMutex is not recursive, so code holding it
            // must not call functions here that take it, such as cmapByName.
            QMutexLocker lock(&cmapStoreMutex());
            named = loadPredefinedCMap(predefinedCMaps(), useName, 0);
        }
        // A map named in the program replaces the parent passed in; when the name is unknown, the
        // one passed in stays.
        if (named)
            parent = named;
    }
    cmap->parent = parent;
    if (parent) {
        cmap->ordering = parent->ordering;
        // The writing direction is inherited only by a program that does not mention /WMode; one
        // extending a parent with wmode 1 then gets 1 as well.
        if (!tokens.contains("/WMode"))
            cmap->wmode = parent->wmode;
    }
    // With no code space at all, readCode would take one byte at a time; the default makes codes
    // two bytes long.
    if (cmap->codeSpaceRanges.isEmpty() && !parent) {
        CodeSpaceRange range;
        range.numBytes = 2;
        range.high = {0xff, 0xff, 0, 0};
        cmap->codeSpaceRanges.append(range);
    }
    cmap->sortRanges();
    return cmap;
}

// Both maps are made on first use and shared by all callers. They live outside the store, so no
// lock is needed.
PsCMapPtr identityCMap(bool vertical)
{
    static const PsCMapPtr horizontal = makeIdentity(false);
    static const PsCMapPtr verticalMap = makeIdentity(true);
    return vertical ? verticalMap : horizontal;
}

// Null when the store has no map of that name. The result is shared with the cache and stays valid
// after the lock is released.
PsCMapPtr cmapByName(const QByteArray &name)
{
    if (name == "Identity-H" || name == "Identity-V")
        return identityCMap(name == "Identity-V");
    QMutexLocker lock(&cmapStoreMutex());
    return loadPredefinedCMap(predefinedCMaps(), name, 0);
}

// Empty when the collection is unknown or no range covers the CID.
QString cidToUnicode(const QByteArray &ordering, qint32 cid)
{
    QMutexLocker lock(&cmapStoreMutex());
    const CMapStore &store = predefinedCMaps();
    const auto table = store.tables.constFind(ordering);
    if (table == store.tables.constEnd())
        return QString();
    if (const auto multi = table->multi.constFind(cid); multi != table->multi.constEnd())
        return *multi;
    const auto &ranges = table->ranges;
    // Finds the last range starting at or before the CID, which relies on the ranges ascending.
    // The CID may still fall in the gap after that range, so its end is tested next.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), qint64(cid),
                               [](qint64 value, const CidUnicodeRange &r) { return value < r.firstCid; });
    if (it == ranges.begin())
        return QString();
    --it;
    if (cid >= it->firstCid + it->count)
        return QString();
    // For a range from CID 34 with 26 entries starting at code point 0x41, CID 36 gives 0x43, the
    // letter C.
    const char32_t u = char32_t(it->firstCode + (cid - it->firstCid));
    return QString::fromUcs4(&u, 1);
}

bool hasCidToUnicode(const QByteArray &ordering)
{
    QMutexLocker lock(&cmapStoreMutex());
    return predefinedCMaps().tables.contains(ordering);
}

// The names in store order, returned by value so the caller can use the list after the lock is
// released. Empty when the store could not be loaded.
QList<QByteArray> predefinedCMapNames()
{
    QMutexLocker lock(&cmapStoreMutex());
    return predefinedCMaps().names;
}

} // namespace teskpdf
