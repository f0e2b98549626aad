/*
 * Turns the bytes of an ICC profile into the curves, CLUT and matrix that PsIccProfile evaluates.
 * parse checks the header, then takes the first forward table among A2B1 and A2B0, or for gray and
 * RGB profiles without one the tone curves and colourants. For CMYK it then loads the output table
 * and measures the black point, in that order, because the measurement runs colours through the
 * forward table and may reuse the output table. The tag readers report unusable data by returning
 * false, while the byte readers give 0 outside the data.
 */
#include "engine/devices/icc/icc_profile.h"

#include <algorithm>
#include <cmath>
#include <optional>

// Reading of ICC profile bytes. Every size and offset comes from the file, so all arithmetic on
// them is done in 64 bits and checked against the data before anything is read or allocated.

namespace teskpdf {
namespace {

// The 128-byte header and the 4-byte tag count come before the first entry. Each entry holds a
// signature, an offset and a size of 4 bytes each.
constexpr qint64 kTagTableStart = 132;
constexpr qint64 kTagEntrySize = 12;
constexpr qint64 kMaxTagEntries = 1024;
// Limits the memory a CLUT can claim. With four inputs, 44 grid points each give 3,748,096 points
// and pass, while 45 give 4,100,625 and are refused.
constexpr qint64 kMaxClutPoints = 4000000;

uint8_t byteAt(const QByteArray &bytes, qint64 offset)
{
    return offset >= 0 && offset < bytes.size() ? uint8_t(bytes[offset]) : 0;
}

bool signatureIs(const QByteArray &bytes, qint64 offset, const char *signature)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return false;
    return bytes.mid(offset, 4) == QByteArray(signature, 4);
}

// Signed fixed point with 16 fraction bits: the bytes 00 01 80 00 give 98304 / 65536 = 1.5, and FF
// FF 80 00 give -32768 / 65536 = -0.5. Outside the data the result is 0.
double s15Fixed16(const QByteArray &bytes, qint64 offset)
{
    return readBe32(bytes, offset) / 65536.0;
}

// One entry of the tag table.
struct TagEntry {
    qint64 offset = 0;
    qint64 size = 0;
};

// Broken lets parse refuse the whole profile over a damaged forward table, whereas Missing lets
// the caller go on to the next signature or do without the tag.
enum class Lookup { Found, Missing, Broken };

// Walks the tag table for the first entry with the signature. An entry that runs past the data
// ends the walk: Broken when brokenEntryFails, else Missing. A matching entry is Found only when
// its offset is at least 1, its size at least minSize and it lies inside the data; otherwise
// it is Missing, or Broken for a forward table whose size or extent is bad.
Lookup lookupTag(const QByteArray &bytes, const char *signature, qint64 minSize, bool forwardTable, TagEntry &entry)
{
    const qint64 count = quint32(readBe32(bytes, 128));
    for (qint64 i = 0; i < count && i < kMaxTagEntries; ++i) {
        const qint64 at = kTagTableStart + i * kTagEntrySize;
        if (at + kTagEntrySize > bytes.size())
            return forwardTable ? Lookup::Broken : Lookup::Missing;
        if (!signatureIs(bytes, at, signature))
            continue;
        // Both fields are read as signed numbers, so values from 2^31 up turn negative: such an
        // offset counts as missing, and such a size fails the minSize test below.
        entry.offset = readBe32(bytes, at + 4);
        entry.size = readBe32(bytes, at + 8);
        if (entry.offset < 1)
            return Lookup::Missing;
        const bool fits = entry.size >= minSize && entry.offset + entry.size <= bytes.size();
        if (fits)
            return Lookup::Found;
        return forwardTable ? Lookup::Broken : Lookup::Missing;
    }
    return Lookup::Missing;
}

// The bytes of a found tag, without a copy: valid while `bytes` lives, which the readers,
// done within the parse, never outlive.
QByteArray tagBytes(const QByteArray &bytes, const TagEntry &entry)
{
    return QByteArray::fromRawData(bytes.constData() + entry.offset, entry.size);
}

// Reads count sampled entries (1 or 2 bytes each) from pos into a curve.
IccCurve sampledCurve(const QByteArray &tag, qint64 pos, qint64 count, int bytesPerEntry)
{
    IccCurve curve;
    // The callers have already checked that count entries fit in the data, so a forged count
    // cannot cause a huge allocation here.
    curve.samples.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 at = pos + i * bytesPerEntry;
        curve.samples.append(bytesPerEntry == 1 ? byteAt(tag, at) / 255.0 : readBe16(tag, at) / 65535.0);
    }
    return curve;
}

// Reads count tables of a lut8 or lut16 tag, one after the other from pos, each of `entries`
// entries of entryBytes bytes, into curves; pos moves past them. False when a table runs past
// the tag.
bool readCurveTables(const QByteArray &tag, qint64 &pos, int count, qint64 entries, int entryBytes,
                     QList<IccCurve> &curves)
{
    curves.clear();
    for (int i = 0; i < count; ++i) {
        if (pos + entries * entryBytes > tag.size())
            return false;
        curves.append(sampledCurve(tag, pos, entries, entryBytes));
        pos += entries * entryBytes;
    }
    return true;
}

// Reads the CLUT entries (precision 1 or 2 bytes) into clut, normalised to 0..1.
void readClutEntries(const QByteArray &tag, qint64 pos, qint64 count, int precision, QList<double> &clut)
{
    clut.clear();
    clut.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        clut.append(precision == 1 ? byteAt(tag, pos + i) / 255.0 : readBe16(tag, pos + 2 * i) / 65535.0);
}

// The matrix stage of lutAtoB and lutBtoA tags: nine numbers and three offsets.
void readAbMatrix(PsIccProfile &profile, const QByteArray &tag, qint64 offset)
{
    // Twelve numbers of 4 bytes make the 48 bytes. An absent matrix, or one that runs past the
    // tag, only drops this stage; the table itself stays usable.
    if (offset > 0 && offset + 48 <= tag.size()) {
        for (int i = 0; i < 9; ++i)
            profile.matrix[i] = s15Fixed16(tag, offset + 4 * i);
        for (int i = 0; i < 3; ++i)
            profile.matrixOffset[i] = s15Fixed16(tag, offset + 36 + 4 * i);
        profile.hasMatrix = true;
    } else {
        profile.hasMatrix = false;
    }
}

// The CLUT of lutAtoB and lutBtoA tags: grid points per input, precision, entries.
bool readAbClut(PsIccProfile &profile, const QByteArray &tag, qint64 offset, int inputs, int outputs)
{
    // The block opens with 16 bytes of grid sizes, one per input with the rest unused, then the
    // precision byte and three bytes of padding, so the entries start at 20. Callers pass only
    // offsets above 0.
    if (offset + 20 > tag.size())
        return false;
    QList<int32_t> grid;
    qint64 points = 1;
    for (int i = 0; i < inputs; ++i) {
        const int g = byteAt(tag, offset + i);
        // Interpolation needs two grid points to work between, so an input with fewer makes the
        // table unusable.
        if (g < 2)
            return false;
        grid.append(g);
        points *= g;
    }
    const int precision = byteAt(tag, offset + 16);
    if (precision != 1 && precision != 2)
        return false;
    // At most four inputs of up to 255 points each give about 4.2 * 10^9, so the product cannot
    // overflow 64 bits before this test.
    if (points > kMaxClutPoints)
        return false;
    const qint64 entries = points * outputs;
    if (offset + 20 + entries * precision > tag.size())
        return false;
    profile.gridPoints = grid;
    readClutEntries(tag, offset + 20, entries, precision, profile.clut);
    return true;
}

bool isOutputTableType(const QByteArray &tag)
{
    return tag.startsWith("mft1") || tag.startsWith("mft2") || tag.startsWith("mBA ");
}

// Reads a tag of an output-table type into a fresh three-input table with four outputs. With an
// XYZ connection space the table takes normalised XYZ codes, and the matrix of a lut8 or lut16
// tag, which the ICC format applies only to XYZ input, comes first.
std::shared_ptr<PsIccProfile> readOutputTableTag(const QByteArray &tag, bool pcsIsLab)
{
    auto table = std::make_shared<PsIccProfile>();
    // Must be set before readLut, which compares the tag's input count with it.
    table->channelCount = 3;
    table->pcsIsLab = pcsIsLab;
    table->multilinearClut = pcsIsLab;
    const bool lutBtoA = tag.startsWith("mBA ");
    const bool ok = lutBtoA ? table->readLutBtoA(tag, 4) : table->readLut(tag, 4);
    if (!ok)
        return nullptr;
    // Has to follow readLut, which clears hasMatrix and has made sure that the tag holds at least
    // 48 bytes. The nine numbers fill bytes 12 to 47, directly before the tables of a lut8 tag.
    if (!lutBtoA && !pcsIsLab) {
        for (int i = 0; i < 9; ++i)
            table->matrix[i] = s15Fixed16(tag, 12 + 4 * i);
        table->matrixOffset = {0, 0, 0};
        table->hasMatrix = true;
    }
    return table;
}

} // namespace

int readBe16(const QByteArray &bytes, qint64 offset)
{
    if (offset < 0 || offset + 2 > bytes.size())
        return 0;
    return (uint8_t(bytes[offset]) << 8) | uint8_t(bytes[offset + 1]);
}

int32_t readBe32(const QByteArray &bytes, qint64 offset)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    // The bytes are combined unsigned, since shifting a byte of 128 or more into the sign bit of
    // an int is best avoided; the final cast then gives negative numbers their sign.
    const uint32_t v = (uint32_t(uint8_t(bytes[offset])) << 24) | (uint32_t(uint8_t(bytes[offset + 1])) << 16)
                       | (uint32_t(uint8_t(bytes[offset + 2])) << 8) | uint32_t(uint8_t(bytes[offset + 3]));
    return int32_t(v);
}

qint64 findIccTag(const QByteArray &bytes, const char *signature)
{
    TagEntry entry;
    // The type signature and the reserved word take eight bytes, so a tag needs at least nine to
    // hold any content.
    return lookupTag(bytes, signature, 9, false, entry) == Lookup::Found ? entry.offset : 0;
}

bool readXyzTag(const QByteArray &bytes, const char *signature, double xyz[3])
{
    const qint64 offset = findIccTag(bytes, signature);
    // The type signature and four reserved bytes come first, then three numbers of 4 bytes, which
    // makes the 20 bytes needed.
    if (offset == 0 || offset + 20 > bytes.size() || !signatureIs(bytes, offset, "XYZ "))
        return false;
    for (int i = 0; i < 3; ++i)
        xyz[i] = s15Fixed16(bytes, offset + 8 + 4 * i);
    return true;
}

bool readIccCurve(const QByteArray &bytes, qint64 offset, IccCurve &curve, qint64 &consumed)
{
    if (offset < 0 || offset + 12 > bytes.size())
        return false;
    curve = IccCurve();
    if (signatureIs(bytes, offset, "curv")) {
        const qint64 n = quint32(readBe32(bytes, offset + 8));
        if (offset + 12 + 2 * n > bytes.size())
            return false;
        // No entries mean the identity: the fresh curve keeps type -1 and an empty table.
        if (n == 0) {
            consumed = 12;
        } else if (n == 1) {
            // A single entry is a gamma with 8 fraction bits, not a table: 563 / 256 is about 2.2.
            // It becomes parametric type 0, whose only parameter is the exponent. The 14 bytes
            // used are padded to 16.
            curve.type = 0;
            curve.params[0] = readBe16(bytes, offset + 12) / 256.0;
            consumed = 16;
        } else {
            curve = sampledCurve(bytes, offset + 12, n, 2);
            // Curves that follow one another start at multiples of four bytes, so the length is
            // rounded up: three entries take 12 + 6 = 18 bytes and consumed is 20.
            consumed = (12 + 2 * n + 3) / 4 * 4;
        }
        return true;
    }
    if (signatureIs(bytes, offset, "para")) {
        // Parameters stored for function types 0 to 4. Type 3, for example, has five, so consumed
        // is 12 + 20 = 32, which needs no padding.
        static constexpr int kParamCounts[] = {1, 3, 4, 5, 7};
        const int functionType = readBe16(bytes, offset + 8);
        if (functionType > 4)
            return false;
        const int count = kParamCounts[functionType];
        if (offset + 12 + 4 * count > bytes.size())
            return false;
        curve.type = functionType;
        for (int i = 0; i < count; ++i)
            curve.params[i] = s15Fixed16(bytes, offset + 12 + 4 * i);
        consumed = 12 + 4 * count;
        return true;
    }
    return false;
}

bool readIccCurves(const QByteArray &bytes, qint64 offset, int count, QList<IccCurve> &curves)
{
    curves.clear();
    // Offset 0 marks a stage the tag does not have. That is a success with an empty list, not an
    // error.
    if (offset <= 0)
        return true;
    for (int i = 0; i < count; ++i) {
        IccCurve curve;
        qint64 consumed = 0;
        if (!readIccCurve(bytes, offset, curve, consumed))
            return false;
        curves.append(curve);
        offset += consumed;
    }
    return true;
}

std::unique_ptr<PsIccProfile> PsIccProfile::fromData(const QByteArray &bytes)
{
    // A failed parse can leave fields partly set, so the object is dropped rather than handed out.
    auto profile = std::make_unique<PsIccProfile>();
    if (!profile->parse(bytes))
        return nullptr;
    return profile;
}

bool PsIccProfile::parse(const QByteArray &bytes)
{
    if (bytes.size() < kTagTableStart)
        return false;
    if (signatureIs(bytes, 16, "CMYK"))
        channelCount = 4;
    else if (signatureIs(bytes, 16, "RGB "))
        channelCount = 3;
    else if (signatureIs(bytes, 16, "GRAY"))
        channelCount = 1;
    else
        return false;
    if (signatureIs(bytes, 20, "Lab "))
        pcsIsLab = true;
    else if (signatureIs(bytes, 20, "XYZ "))
        pcsIsLab = false;
    else
        return false;
    // lookupTag stops at the same limit, so a longer table is refused here instead of having its
    // later tags silently overlooked.
    if (quint32(readBe32(bytes, 128)) > kMaxTagEntries)
        return false;

    // A2B1 is preferred to A2B0. Only a missing tag moves on to the next choice: once a table is
    // found its result is final, so an unreadable A2B1, or one of another type, fails the profile
    // even if A2B0 or tone curves exist.
    for (const char *signature : {"A2B1", "A2B0"}) {
        TagEntry entry;
        const Lookup found = lookupTag(bytes, signature, 13, true, entry);
        if (found == Lookup::Broken)
            return false;
        if (found == Lookup::Missing)
            continue;
        const QByteArray tag = tagBytes(bytes, entry);
        bool ok = false;
        if (tag.startsWith("mft1") || tag.startsWith("mft2"))
            ok = readLut(tag, 3);
        else if (tag.startsWith("mAB "))
            ok = readLutAtoB(tag);
        if (ok && channelCount == 4) {
            loadOutputTable(bytes);
            detectBlackPoint(bytes);
        }
        return ok;
    }
    // Matrix and tone curves describe only gray and RGB devices, so a CMYK profile without a
    // forward table cannot be used.
    if (channelCount == 4)
        return false;
    return readMatrixTrc(bytes);
}

bool PsIccProfile::readLut(const QByteArray &tag, int expectedOutputs)
{
    if (tag.size() < 48)
        return false;
    const int inputs = byteAt(tag, 8);
    const int outputs = byteAt(tag, 9);
    const int grid = byteAt(tag, 10);
    if (inputs != channelCount || outputs != expectedOutputs || grid < 2)
        return false;
    const bool lut8 = tag.startsWith("mft1");
    outputCount = outputs;
    isLutAtoB = false;
    isLut8 = lut8;
    hasMatrix = false;

    // A lut8 tag has fixed curve tables of 256 one-byte entries from byte 48. A lut16 tag stores
    // its two table lengths at bytes 48 and 50, and its two-byte entries start at 52.
    qint64 inEntries = 256, outEntries = 256, pos = 48;
    const int entryBytes = lut8 ? 1 : 2;
    if (!lut8) {
        inEntries = readBe16(tag, 48);
        outEntries = readBe16(tag, 50);
        if (inEntries < 2 || outEntries < 2)
            return false;
        pos = 52;
    }

    // The tag stores input tables, CLUT and output tables back to back, and pos carries the end of
    // one part to the start of the next, so the three reads must keep this order.
    if (!readCurveTables(tag, pos, inputs, inEntries, entryBytes, inputCurves))
        return false;

    qint64 points = 1;
    for (int i = 0; i < inputs; ++i)
        points *= grid;
    if (points > kMaxClutPoints)
        return false;
    // For CMYK to Lab with 9 grid points this is 9^4 * 3 = 19683 entries.
    const qint64 entries = points * outputs;
    if (pos + entries * entryBytes > tag.size())
        return false;
    gridPoints = QList<int32_t>(inputs, grid);
    readClutEntries(tag, pos, entries, entryBytes, clut);
    pos += entries * entryBytes;

    if (!readCurveTables(tag, pos, outputs, outEntries, entryBytes, outputCurves))
        return false;
    middleCurves.clear();
    return true;
}

bool PsIccProfile::readLutAtoB(const QByteArray &tag)
{
    if (tag.size() < 32)
        return false;
    const int inputs = byteAt(tag, 8);
    if (inputs != channelCount || byteAt(tag, 9) != 3)
        return false;
    outputCount = 3;
    isLutAtoB = true;
    isLut8 = false;
    const qint64 offB = readBe32(tag, 12), offMatrix = readBe32(tag, 16), offM = readBe32(tag, 20),
                 offClut = readBe32(tag, 24), offA = readBe32(tag, 28);
    // The A curves lie on the device side and the B curves on the connection-space side, so here A
    // becomes the input stage and B the output stage; readLutBtoA assigns them the other way
    // round.
    if (!readIccCurves(tag, offA, inputs, inputCurves) || !readIccCurves(tag, offM, 3, middleCurves)
        || !readIccCurves(tag, offB, 3, outputCurves))
        return false;
    readAbMatrix(*this, tag, offMatrix);
    // A tag without a CLUT is accepted; the lists are emptied so that the stage is absent.
    if (offClut < 1) {
        gridPoints.clear();
        clut.clear();
        return true;
    }
    return readAbClut(*this, tag, offClut, inputs, 3);
}

bool PsIccProfile::readLutBtoA(const QByteArray &tag, int expectedOutputs)
{
    if (tag.size() < 32)
        return false;
    const int outputs = byteAt(tag, 9);
    if (byteAt(tag, 8) != 3 || outputs != expectedOutputs)
        return false;
    channelCount = 3;
    outputCount = outputs;
    isLutBtoA = true;
    const qint64 offB = readBe32(tag, 12), offMatrix = readBe32(tag, 16), offM = readBe32(tag, 20),
                 offClut = readBe32(tag, 24), offA = readBe32(tag, 28);
    inputCurves.clear();
    if (offB > 0 && !readIccCurves(tag, offB, 3, inputCurves))
        return false;
    if (!readIccCurves(tag, offM, 3, middleCurves) || !readIccCurves(tag, offA, outputs, outputCurves))
        return false;
    readAbMatrix(*this, tag, offMatrix);
    // Unlike in readLutAtoB the CLUT is required, as only it can turn three inputs into another
    // number of outputs.
    if (offClut <= 0)
        return false;
    return readAbClut(*this, tag, offClut, 3, outputs);
}

bool PsIccProfile::readMatrixTrc(const QByteArray &bytes)
{
    inputCurves.clear();
    middleCurves.clear();
    outputCurves.clear();
    gridPoints.clear();
    clut.clear();
    const auto readCurveTag = [&](const char *signature) -> std::optional<IccCurve> {
        const qint64 offset = findIccTag(bytes, signature);
        IccCurve curve;
        qint64 consumed = 0;
        if (offset == 0 || !readIccCurve(bytes, offset, curve, consumed))
            return std::nullopt;
        return curve;
    };
    if (channelCount == 3) {
        double r[3], g[3], b[3];
        if (!readXyzTag(bytes, "rXYZ", r) || !readXyzTag(bytes, "gXYZ", g) || !readXyzTag(bytes, "bXYZ", b))
            return false;
        for (const char *signature : {"rTRC", "gTRC", "bTRC"}) {
            const std::optional<IccCurve> curve = readCurveTag(signature);
            if (!curve)
                return false;
            inputCurves.append(*curve);
        }
        // Each colourant fills one column, so multiplying the matrix by linear (r, g, b) adds up
        // the three XYZ values weighted by their channel.
        for (int row = 0; row < 3; ++row) {
            matrix[row * 3 + 0] = r[row];
            matrix[row * 3 + 1] = g[row];
            matrix[row * 3 + 2] = b[row];
        }
    } else if (channelCount == 1) {
        const std::optional<IccCurve> curve = readCurveTag("kTRC");
        if (!curve)
            return false;
        inputCurves.append(*curve);
        // Must be noted before pcsIsLab is reset below; afterwards the header's connection space
        // is no longer known.
        grayCurveIsLightness = pcsIsLab;
    } else {
        return false;
    }
    isMatrixTrc = true;
    pcsIsLab = false;
    outputCount = 3;
    return true;
}

void PsIccProfile::loadOutputTable(const QByteArray &bytes)
{
    if (!signatureIs(bytes, 12, "prtr"))
        return;
    // A table that is missing or unreadable only leads to the next signature. If neither works,
    // outputTable stays null and the profile still serves for forward conversions.
    for (const char *signature : {"B2A1", "B2A0"}) {
        TagEntry entry;
        if (lookupTag(bytes, signature, 13, false, entry) != Lookup::Found)
            continue;
        const QByteArray tag = tagBytes(bytes, entry);
        if (!isOutputTableType(tag))
            continue;
        std::shared_ptr<PsIccProfile> table = readOutputTableTag(tag, pcsIsLab);
        if (!table)
            continue;
        outputTable = table;
        // A lut16 tag uses the older Lab encoding, in which L* 100 is code 65280 rather than
        // 65535, so its inputs need a different scale from the other two types.
        outputLabFullScale = !tag.startsWith("mft2");
        outputTableTag = {entry.offset, entry.size};
        return;
    }
}

void PsIccProfile::detectBlackPoint(const QByteArray &bytes)
{
    double lightness = 0;
    bool fromTable = false;
    TagEntry entry;
    if (signatureIs(bytes, 12, "prtr") && lookupTag(bytes, "B2A0", 13, false, entry) == Lookup::Found) {
        const QByteArray tag = tagBytes(bytes, entry);
        // Printer profiles often point several output tags at one table: the one loaded as the
        // output table is not read again.
        std::shared_ptr<PsIccProfile> table;
        if (outputTable && outputTableTag == std::pair<qint64, qint64>(entry.offset, entry.size))
            table = outputTable;
        else if (isOutputTableType(tag))
            table = readOutputTableTag(tag, pcsIsLab);
        if (table) {
            // The PCS code of black: L* 0 with neutral a* and b* in the table's Lab encoding, or
            // XYZ 0 for an XYZ connection space (a Lab code there would be a dark gray, not black).
            const double neutral = tag.startsWith("mft2") ? 32768.0 / 65535.0 : 128.0 / 255.0;
            const double pcsBlack[3] = {0, pcsIsLab ? neutral : 0, pcsIsLab ? neutral : 0};
            double device[4] = {0, 0, 0, 0};
            // Black goes through the output table to ink values and back through the forward
            // table, which gives the lightness the printer reaches when asked for black.
            table->evalOutputPipeline(pcsBlack, device);
            double lab[3];
            toLab(device, lab);
            lightness = lab[0];
            fromTable = true;
        }
    }
    if (!fromTable) {
        // Without a usable table, full ink in all four channels stands for the darkest colour.
        const double darkest[4] = {1, 1, 1, 1};
        double lab[3];
        toLab(darkest, lab);
        lightness = lab[0];
    }
    // Capped at L* 50, and a* and b* are set to 0 so that compensation does not shift hues.
    // std::min returns its first argument when the comparison is false, so a NaN gets through and
    // is replaced by 0 below.
    blackPointLab = {std::min(lightness, 50.0), 0, 0};
    if (std::isnan(lightness))
        blackPointLab[0] = 0;
    labToXyz(blackPointLab.data(), blackPointXyz.data());
    blackPointCompensation = blackPointXyz[1] > 0;
}

} // namespace teskpdf
