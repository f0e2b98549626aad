#include "engine/cos/stream_encoders.h"

#include <algorithm>
#include <vector>

namespace teskpdf {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFreeCode = 258;
// The table is cleared before it holds this many codes, well before the 12-bit limit.
constexpr int kCodeLimit = 4093;
constexpr int kHashSize = 8192; // a power of two above kCodeLimit
constexpr int kAscii85Line = 76;

// Packs codes most significant bit first into a buffer sized for the worst case.
class CodeWriter {
public:
    explicit CodeWriter(qsizetype size) : out(size / 2 * 3 + 16, Qt::Uninitialized), p(out.data()) {}
    void put(int code, int width)
    {
        bits = (bits << width) | quint32(code);
        count += width;
        while (count >= 8) {
            count -= 8;
            *p++ = char(bits >> count);
        }
        bits &= (1u << count) - 1;
    }
    qsizetype size() const { return p - out.constData(); }
    // The length finish() gives.
    qsizetype finishedSize() const { return size() + (count > 0 ? 1 : 0); }
    QByteArray finish()
    {
        if (count > 0)
            *p++ = char(bits << (8 - count));
        out.truncate(size());
        return std::move(out);
    }

private:
    QByteArray out;
    char *p;
    quint32 bits = 0;
    int count = 0;
};

} // namespace

QByteArray encodeLzw(const uchar *data, qsizetype size, qsizetype limit)
{
    // Open addressing on (prefix code, next byte); a slot holds the key in its high bits and
    // the code in the low 12, 0 when empty.
    std::vector<quint32> codeTable(kHashSize, 0);
    // The child last found or made for each code, tried before the hash: runs of one colour and
    // repeated rows follow the same children again and again. 0 when there is none.
    std::vector<quint16> lastChild(kCodeLimit, 0);
    std::vector<uchar> lastByte(kCodeLimit, 0);
    CodeWriter writer(size);
    int width = 9;
    int nextCode = kFirstFreeCode;
    writer.put(kClearCode, width);
    if (size == 0) {
        writer.put(kEndCode, width);
        return writer.finishedSize() > limit ? QByteArray() : writer.finish();
    }
    // The decoder adds an entry for every code after the first one and widens its codes when
    // the table, plus one for the early change, reaches the next power of two; the encoder is
    // one entry ahead, so it widens when its next code reaches that power.
    auto added = [&] {
        ++nextCode;
        if (nextCode >= (1 << width) && width < 12)
            ++width;
    };
    int prefix = data[0];
    for (qsizetype i = 1; i < size; ++i) {
        const uchar byte = data[i];
        const quint16 cached = lastChild[prefix];
        if (cached && lastByte[prefix] == byte) {
            prefix = cached;
            continue;
        }
        const quint32 key = (quint32(prefix) << 8 | byte) + 1; // never 0
        quint32 h = (key * 2654435761u) >> 19;
        int found = -1;
        while (codeTable[h]) {
            if ((codeTable[h] >> 12) == key) {
                found = int(codeTable[h] & 0xfff);
                break;
            }
            h = (h + 1) & (kHashSize - 1);
        }
        if (found >= 0) {
            lastChild[prefix] = quint16(found);
            lastByte[prefix] = byte;
            prefix = found;
            continue;
        }
        writer.put(prefix, width);
        if (writer.size() > limit)
            return QByteArray();
        codeTable[h] = key << 12 | quint32(nextCode);
        lastChild[prefix] = quint16(nextCode);
        lastByte[prefix] = byte;
        added();
        if (nextCode >= kCodeLimit) {
            writer.put(kClearCode, width);
            std::fill(codeTable.begin(), codeTable.end(), 0);
            std::fill(lastChild.begin(), lastChild.end(), 0);
            width = 9;
            nextCode = kFirstFreeCode;
        }
        prefix = byte;
    }
    writer.put(prefix, width);
    // The decoder adds an entry for this last code too before it reads the end code, unless it
    // is the first code after a clear.
    if (nextCode > kFirstFreeCode)
        added();
    writer.put(kEndCode, width);
    return writer.finishedSize() > limit ? QByteArray() : writer.finish();
}

qsizetype ascii85Bound(qsizetype size)
{
    // Every line holds at least kAscii85Line - 1 digits besides a blank and its line feed.
    const qsizetype digits = (size + 3) / 4 * 5;
    return digits + 2 * (digits / (kAscii85Line - 1) + 1) + 3;
}

void appendAscii85(QByteArray &out, const uchar *data, qsizetype size)
{
    const qsizetype start = out.size();
    out.resize(start + ascii85Bound(size));
    char *p = out.data() + start;
    int column = 0;
    auto put = [&](char ch) {
        if (column == 0 && ch == '%') {
            // Blanks are skipped by the decoder.
            *p++ = ' ';
            ++column;
        }
        *p++ = ch;
        if (++column >= kAscii85Line) {
            *p++ = '\n';
            column = 0;
        }
    };
    for (qsizetype i = 0; i < size; i += 4) {
        const qsizetype n = std::min<qsizetype>(4, size - i);
        quint32 value = 0;
        for (qsizetype k = 0; k < 4; ++k)
            value = value << 8 | (k < n ? data[i + k] : 0);
        if (value == 0 && n == 4) {
            put('z');
            continue;
        }
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = char('!' + value % 85);
            value /= 85;
        }
        // A partial group of n bytes is written as its first n + 1 digits.
        for (qsizetype k = 0; k <= n; ++k)
            put(digits[k]);
    }
    if (column)
        *p++ = '\n';
    *p++ = '~';
    *p++ = '>';
    *p++ = '\n';
    out.truncate(p - out.constData());
}

} // namespace teskpdf
