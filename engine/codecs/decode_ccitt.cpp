#include "engine/codecs/decode_ccitt.h"

#include "engine/codecs/fax_rows.h"

#include <algorithm>
#include <cstdint>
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

// Damaged data ends the row it is in: the next row starts after the end-of-line code that
// follows, or where the data goes on.
struct CcittDamage {
    using Element = int64_t;
    // Six zero bits, the start of an end-of-line code or of damage.
    static constexpr int kMissingModeSkip = 6;
    static constexpr bool kCodesEndWithData = true;
    static int64_t unknownRun(fax::BitReader &reader, int64_t)
    {
        reader.skip(kInvalidCodeBits);
        return -1;
    }
    static void checkLine(size_t, int64_t) {}
};

using fax::BitReader;
using fax::RunTables;

// A one-dimensional row; answers as fax::decodeRow2D does whether the row reached its last column
// (false when the data or a damaged code ended it early).
bool decodeRow1D(BitReader &reader, const RunTables &tables, int64_t columns, std::vector<int64_t> &line)
{
    int64_t a0 = 0;
    bool white = true;
    while (a0 < columns) {
        const int64_t run = fax::readRun<CcittDamage>(reader, tables, white);
        if (run < 0)
            return false;
        a0 = std::min(a0 + run, columns);
        line.push_back(a0);
        white = !white;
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

// The end of embedded fax data after its last whole row, which ends at bit `end`: up to six
// end-of-line codes (each with its tag bit in mixed coding) and the fill to the next byte.
int64_t faxDataEnd(const QByteArray &data, int64_t end, int k)
{
    BitReader reader(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), end, int64_t(data.size()) * 8);
    for (int eol = 0; eol < 6; ++eol) {
        const int64_t start = reader.pos();
        const int64_t one = reader.nextOneBit();
        if (one >= reader.total() || one - start < 11)
            break;
        reader.skip(one + 1 - start);
        if (k > 0)
            reader.skip(1);
    }
    return (reader.pos() + 7) / 8;
}

} // namespace

QByteArray decodeCcittFax(const QByteArray &data, int columnsIn, int rowsIn, int k, bool encodedByteAlign,
                          int64_t *wholeRows, int64_t *consumedBytes)
{
    if (wholeRows)
        *wholeRows = 0;
    if (consumedBytes)
        *consumedBytes = 0;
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
    BitReader reader(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), 0, int64_t(data.size()) * 8);
    const RunTables tables = fax::runTables();
    const fax::LookupEntry *modes = fax::modeTable().entries.data();
    std::vector<int64_t> ref(kRefSentinels, columns);
    std::vector<int64_t> line;
    int64_t produced = 0;
    int64_t wholeEnd = 0; // the bit after the last whole row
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
        const bool whole = twoD ? fax::decodeRow2D<CcittDamage>(reader, tables, modes, columns, ref.data(), line)
                                : decodeRow1D(reader, tables, columns, line);
        if (line.empty() && reader.atEnd())
            break;
        if (consumedBytes && !whole)
            break;
        if (whole && wholeRows && *wholeRows == produced)
            ++*wholeRows;
        if (consumedBytes)
            wholeEnd = reader.pos();
        const qsizetype at = out.size();
        if (at + rowBytes > out.capacity()) // grow geometrically, never past the bound
            out.reserve(std::min<int64_t>(std::max<int64_t>(2 * out.capacity(), at + rowBytes), maxRows * rowBytes));
        out.resize(at + rowBytes, '\0');
        paintRow(reinterpret_cast<uint8_t *>(out.data() + at), columns, line);
        ++produced;
        ref.swap(line);
        ref.insert(ref.end(), kRefSentinels, columns);
    }
    if (consumedBytes)
        *consumedBytes = faxDataEnd(data, wholeEnd, k);
    if (rows > 0 && produced < rows)
        out.resize(rows * rowBytes, '\0');
    return out;
}

} // namespace teskpdf
