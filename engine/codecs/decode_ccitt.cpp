#include "engine/codecs/decode_ccitt.h"

#include "engine/codecs/fax_codes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace teskpdf {
namespace {

constexpr int64_t kOutputLimit = int64_t(1) << 30;
constexpr int64_t kMaxColumns = int64_t(1) << 28;
// Elements at `columns` that end every reference line (two-dimensional rows read b1 and b2 past
// the last changing element without a bound check).
constexpr size_t kRefSentinels = 3;
// A run code that has not matched after this many bits is invalid (no code is longer than 13).
constexpr int kInvalidCodeBits = 14;

class BitReader {
public:
    explicit BitReader(const QByteArray &data)
        : bytes_(reinterpret_cast<const uint8_t *>(data.constData())), total_(int64_t(data.size()) * 8)
    {
    }

    int64_t pos() const { return pos_; }
    int64_t total() const { return total_; }
    bool atEnd() const { return pos_ >= total_; }
    int64_t remaining() const { return total_ - pos_; }
    void skip(int64_t n) { pos_ = std::min(pos_ + n, total_); }
    void alignToByte() { pos_ = std::min((pos_ + 7) & ~int64_t(7), total_); }

    // The next n (at most 24) bits, zero-padded past the end.
    uint32_t peek(int n) const { return fax::peekBits(bytes_, total_ >> 3, pos_, n); }

    // Whether eight whole bytes lie ahead: then a code of any length can be peeked and skipped
    // without the checks at the end of the data (peekAhead and advance).
    bool farFromEnd() const { return pos_ + 64 <= total_; }
    uint32_t peekAhead(int n) const
    {
        uint64_t word;
        std::memcpy(&word, bytes_ + (pos_ >> 3), 8);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        return uint32_t((word << (pos_ & 7)) >> (64 - n));
    }
    void advance(int n) { pos_ += n; }

    // Position of the next 1 bit at or after the current position, or the end. Remembers its
    // last answer so that repeated questions over one long run of zeros stay linear.
    int64_t nextOneBit()
    {
        if (pos_ >= scanFrom_ && pos_ <= scanFound_)
            return scanFound_;
        int64_t p = pos_;
        while (p < total_) {
            // The rest of the current byte at once, the first bit in the high place.
            const uint32_t rest = bytes_[p >> 3] & (0xFFu >> (p & 7));
            if (rest) {
                p = (p & ~int64_t(7)) + std::countl_zero(uint8_t(rest));
                break;
            }
            p = (p | 7) + 1;
        }
        scanFrom_ = pos_;
        scanFound_ = std::min(p, total_);
        return scanFound_;
    }

private:
    const uint8_t *bytes_;
    int64_t total_;
    int64_t pos_ = 0;
    int64_t scanFrom_ = -1;
    int64_t scanFound_ = -1;
};

// The run-length tables of both colours, looked up once per decoding call.
struct RunTables {
    const fax::LookupEntry *white;
    const fax::LookupEntry *black;
};

RunTables runTables()
{
    return {fax::whiteTable().entries.data(), fax::blackTable().entries.data()};
}

// Reads one run (make-up codes ended by a terminating code) of the colour whose table is given.
// Returns -1 when the run is invalid: no code matched within 14 bits, or the data ended.
template <int LookBits>
int64_t readRun(BitReader &reader, const fax::LookupEntry *table)
{
    int64_t run = 0;
    for (;;) {
        const fax::LookupEntry *entry;
        if (reader.farFromEnd()) {
            entry = &table[reader.peekAhead(LookBits)];
            if (entry->length == 0) {
                reader.skip(kInvalidCodeBits);
                return -1;
            }
            reader.advance(entry->length);
        } else {
            if (reader.atEnd())
                return -1;
            entry = &table[reader.peek(LookBits)];
            if (entry->length == 0 || entry->length > reader.remaining()) {
                reader.skip(kInvalidCodeBits);
                return -1;
            }
            reader.skip(entry->length);
        }
        run += entry->value;
        if (entry->value < 64)
            return run;
    }
}

int64_t readRun(BitReader &reader, const RunTables &tables, bool white)
{
    return white ? readRun<fax::WhiteLookBits>(reader, tables.white)
                 : readRun<fax::BlackLookBits>(reader, tables.black);
}

// Both row decoders answer whether the row reached its last column (false when the data or a
// damaged code ended it early).
bool decodeRow1D(BitReader &reader, const RunTables &tables, int64_t columns, std::vector<int64_t> &line)
{
    int64_t a0 = 0;
    bool white = true;
    while (a0 < columns) {
        const int64_t run = readRun(reader, tables, white);
        if (run < 0)
            return false;
        a0 = std::min(a0 + run, columns);
        line.push_back(a0);
        white = !white;
    }
    return true;
}

bool decodeRow2D(BitReader &reader, const RunTables &tables, const fax::LookupEntry *modes, int64_t columns,
                 const std::vector<int64_t> &ref, std::vector<int64_t> &line)
{
    int64_t a0 = -1;
    bool white = true;
    // Index of the last b1 found. The search goes on from there (one element back, which a
    // vertical-left code may need) instead of from the line's start, so a row costs time in
    // proportion to its changing elements. The reference line ends in kRefSentinels elements at
    // `columns`, past every a0 of the loop, so the search needs no bound of its own.
    size_t b1Index = 0;
    const int64_t *r = ref.data();
    while (a0 < columns) {
        size_t i = b1Index > 0 ? b1Index - 1 : 0;
        while (r[i] <= a0)
            ++i;
        if ((i & 1) != (white ? 0u : 1u))
            ++i;
        b1Index = i;
        const int64_t b1 = r[i];
        const int64_t b2 = r[i + 1];

        const bool far = reader.farFromEnd();
        if (!far && reader.atEnd())
            return false;
        const uint32_t look = far ? reader.peekAhead(fax::ModeLookBits) : reader.peek(fax::ModeLookBits);
        if (look <= 1) { // six zero bits: end-of-line or damage, the row ends
            reader.skip(6);
            return false;
        }
        const fax::LookupEntry &entry = modes[look];
        if (far) {
            reader.advance(entry.length);
        } else {
            if (entry.length > reader.remaining()) {
                reader.skip(entry.length);
                return false;
            }
            reader.skip(entry.length);
        }
        switch (entry.value) {
        case fax::ModePass: a0 = b2; break;
        case fax::ModeHorizontal: {
            const int64_t run1 = readRun(reader, tables, white);
            if (run1 < 0)
                return false;
            const int64_t run2 = readRun(reader, tables, !white);
            if (run2 < 0)
                return false;
            const int64_t a1 = std::min(std::max<int64_t>(a0, 0) + run1, columns);
            const int64_t a2 = std::min(a1 + run2, columns);
            line.push_back(a1);
            line.push_back(a2);
            a0 = a2;
            break;
        }
        default: {
            static constexpr int kOffsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
            const int64_t a1 = std::clamp<int64_t>(b1 + kOffsets[entry.value], 0, columns);
            line.push_back(a1);
            a0 = a1;
            white = !white;
            break;
        }
        }
    }
    return true;
}

// Paints the black spans of a row's changing elements (all at most `columns`) into a zeroed row:
// [line[0], line[1]), [line[2], line[3]) and so on, the last one up to the row's end.
void paintRow(uint8_t *row, int64_t columns, const std::vector<int64_t> &line)
{
    const size_t n = line.size();
    for (size_t i = 1; i < n; i += 2)
        if (line[i] > line[i - 1])
            fax::fillSpan(row, line[i - 1], line[i]);
    if ((n & 1) && columns > line[n - 1])
        fax::fillSpan(row, line[n - 1], columns);
}

} // namespace

QByteArray decodeCcittFax(const QByteArray &data, int columnsIn, int rowsIn, int k, bool encodedByteAlign,
                          int64_t *wholeRows)
{
    if (wholeRows)
        *wholeRows = 0;
    const int64_t columns = columnsIn < 1 ? 1728 : columnsIn;
    if (columns > kMaxColumns)
        return {};
    const int64_t rowBytes = (columns + 7) / 8;
    const int64_t rows = rowsIn < 1 ? 0 : rowsIn;
    if (rows * rowBytes > kOutputLimit)
        return {};
    const int64_t maxRows = rows > 0 ? rows : kOutputLimit / rowBytes;

    QByteArray out;
    if (rows > 0)
        out.reserve(rows * rowBytes);
    BitReader reader(data);
    const RunTables tables = runTables();
    const fax::LookupEntry *modes = fax::modeTable().entries.data();
    std::vector<int64_t> ref(kRefSentinels, columns);
    std::vector<int64_t> line;
    int64_t produced = 0;
    while (produced < maxRows && !reader.atEnd()) {
        bool twoD = k < 0;
        if (k < 0) {
            if (encodedByteAlign)
                reader.alignToByte();
        } else {
            const int64_t start = reader.pos();
            const int64_t one = reader.nextOneBit();
            if (one < reader.total() && one - start >= 11) {
                reader.skip(one + 1 - start);
                if (k > 0 && !reader.atEnd()) {
                    twoD = reader.peek(1) == 0;
                    reader.skip(1);
                }
            } else if (encodedByteAlign) {
                reader.alignToByte();
            }
        }
        line.clear();
        const bool whole = twoD ? decodeRow2D(reader, tables, modes, columns, ref, line)
                                : decodeRow1D(reader, tables, columns, line);
        if (line.empty() && reader.atEnd())
            break;
        if (whole && wholeRows && *wholeRows == produced)
            ++*wholeRows;
        const qsizetype at = out.size();
        if (at + rowBytes > out.capacity()) // grow geometrically, never past the bound
            out.reserve(std::min<int64_t>(std::max<int64_t>(2 * out.capacity(), at + rowBytes), maxRows * rowBytes));
        out.resize(at + rowBytes, '\0');
        paintRow(reinterpret_cast<uint8_t *>(out.data() + at), columns, line);
        ++produced;
        ref.swap(line);
        ref.insert(ref.end(), kRefSentinels, columns);
    }
    if (rows > 0 && produced < rows)
        out.resize(rows * rowBytes, '\0');
    return out;
}

} // namespace teskpdf
