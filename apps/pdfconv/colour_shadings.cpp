// Shadings of imported content: their functions resampled to CMYK, their Background and the
// vertex colours of meshes without a function converted, everything else copied.
#include "apps/pdfconv/colour_convert_internal.h"

#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/stream_filters.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdi_farbziel.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Decides how a shading is carried into the output, then builds its new dictionary and, where
// there is one, its stream. verlaufKopieren settles first whether colours are converted through a
// resampled function, through recoded mesh vertices, or not at all. That decision has to come
// before the entries are copied, because the copying loop leaves out what is written anew
// afterwards. For a mesh without a function, convertedMeshBound limits the size beforehand, and
// convertMeshData then moves each record from a BitReader to a BitWriter in step.
class BitReader {
public:
    explicit BitReader(const QByteArray &bytes)
        : data(reinterpret_cast<const uchar *>(bytes.constData())), size(bytes.size())
    {
    }

    // The next n bits (n <= 32), most significant first; bits past the end read 0.
    uint32_t read(int n)
    {
        uint64_t value = 0;
        while (n > 0) {
            const uint64_t byteIndex = position / 8;
            const int offset = int(position % 8);
            // A step stays within one byte. Reading 4 bits at position 6 takes 2 bits from the
            // first byte, then 2 from the next.
            const int take = std::min(n, 8 - offset);
            const uint32_t byte = byteIndex < uint64_t(size) ? data[byteIndex] : 0u;
            value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
            position += uint64_t(take);
            n -= take;
        }
        return uint32_t(value);
    }
    // Gives 0 rather than a wrapped difference once reads have run past the end, so the callers'
    // length tests still hold.
    uint64_t remaining() const
    {
        const uint64_t total = uint64_t(size) * 8;
        return position < total ? total - position : 0;
    }
    // Rounds up to the next byte boundary: position 13 becomes 16, while 16 stays 16.
    void alignToByte() { position = (position + 7) & ~uint64_t(7); }

private:
    // Borrowed from the byte array given to the constructor, which must outlive the reader and
    // stay unmodified.
    const uchar *data;
    qsizetype size;
    uint64_t position = 0;
};

// What follows the flag in one mesh record: points counts coordinate pairs, colours counts
// complete colours.
struct MeshRecord {
    int points = 0;
    int colours = 0;
};

// Flag 0 starts a patch of its own with four corner colours. Any other flag continues from the
// previous patch, whose shared edge supplies four points and two colours, so these are absent from
// the data.
MeshRecord patchRecord(int shadingType, uint32_t flag)
{
    const bool full = flag == 0;
    if (shadingType == 6)
        return {full ? 12 : 8, full ? 4 : 2};
    return {full ? 16 : 12, full ? 4 : 2};
}

bool isPresent(const CosObj &value)
{
    return value.kind != CosObj::Null;
}

} // namespace

// An upper bound in bytes, found by pairing the smallest possible input record with the largest
// output record. For type 4 with 8-bit flags, 16-bit coordinates and three 8-bit components, a
// vertex takes 64 bits in and 104 out. 640 bytes hold at most 80 such vertices, each counted as 14
// bytes, which gives 1120.
qint64 convertedMeshBound(const Raum &raum, int shadingType, qint64 dataBytes, int bitsPerCoordinate,
                          int bitsPerComponent, int bitsPerFlag)
{
    const qint64 colourIn = qint64(raum.components) * bitsPerComponent;
    const qint64 flag = shadingType == 5 ? 0 : bitsPerFlag;
    qint64 minIn = 0;
    qint64 maxOut = 0;
    if (shadingType == 4 || shadingType == 5) {
        minIn = flag + 2 * bitsPerCoordinate + colourIn;
        maxOut = flag + 2 * bitsPerCoordinate + 64;
    } else {
        const MeshRecord small = patchRecord(shadingType, 1);
        const MeshRecord full = patchRecord(shadingType, 0);
        minIn = flag + qint64(small.points) * 2 * bitsPerCoordinate + small.colours * colourIn;
        maxOut = flag + qint64(full.points) * 2 * bitsPerCoordinate + full.colours * 64;
    }
    // Padding between input records is ignored, which can only raise the count and so keeps the
    // result an upper bound.
    const qint64 records = dataBytes * 8 / std::max<qint64>(1, minIn);
    return records * ((maxOut + 7) / 8 + 1);
}

// Flags and coordinates pass through bit for bit; only colours are recoded, to four 16-bit values.
// The bit widths must already have been checked, as verlaufKopieren does. An incomplete record at
// the end of the data is dropped.
QByteArray convertMeshData(Kontext &k, const Raum &raum, int shadingType, const QByteArray &data, int bitsPerCoordinate,
                           int bitsPerComponent, int bitsPerFlag, const QList<double> &decode)
{
    const int n = raum.components;
    const double maxValue = double((uint64_t(1) << bitsPerComponent) - 1);
    const bool patches = shadingType == 6 || shadingType == 7;
    BitReader reader(data);
    BitWriter writer;
    auto convertColour = [&]() {
        double values[4] = {};
        for (int i = 0; i < n; ++i) {
            const uint32_t v = reader.read(bitsPerComponent);
            // Components past the fourth are still read, so that the reader stays in step with the
            // record, but toTarget takes just four values.
            if (i >= 4)
                continue;
            // The first four Decode numbers belong to x and y, so colour pairs start at index 4.
            // An 8-bit value of 51 with the pair 0 100 becomes 20.
            const double lo = 4 + 2 * i < decode.size() ? decode[4 + 2 * i] : 0.0;
            const double hi = 5 + 2 * i < decode.size() ? decode[5 + 2 * i] : 1.0;
            values[i] = lo + v * (hi - lo) / maxValue;
        }
        double cmyk[4];
        raum.toTarget(*k.profile, values, cmyk);
        for (double c : cmyk) {
            const double v = std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0;
            // The scale matches the 0 1 Decode pairs and the 16 bits per component that
            // verlaufKopieren declares; 0.5 is stored as 32768.
            writer.putBits(uint32_t(std::lround(v * 65535.0)), 16);
        }
    };
    const uint64_t colourBits = uint64_t(n) * uint64_t(bitsPerComponent);
    for (;;) {
        MeshRecord record{1, 1};
        uint32_t flag = 0;
        if (!patches) {
            const uint64_t need = (shadingType == 4 ? bitsPerFlag : 0) + 2 * uint64_t(bitsPerCoordinate) + colourBits;
            // Tested before anything is written, since the reader would supply zeros past the end
            // and a false vertex would result.
            if (reader.remaining() < need)
                break;
            if (shadingType == 4)
                writer.putBits(reader.read(bitsPerFlag), bitsPerFlag);
        } else {
            if (reader.remaining() < uint64_t(bitsPerFlag))
                break;
            // The flag has to be read before the rest can be measured, because it determines how
            // many points and colours follow.
            flag = reader.read(bitsPerFlag);
            record = patchRecord(shadingType, flag);
            if (reader.remaining() < uint64_t(record.points) * 2 * bitsPerCoordinate + record.colours * colourBits)
                break;
            writer.putBits(flag, bitsPerFlag);
        }
        for (int p = 0; p < 2 * record.points; ++p)
            writer.putBits(reader.read(bitsPerCoordinate), bitsPerCoordinate);
        for (int c = 0; c < record.colours; ++c)
            convertColour();
        // Both sides are padded separately because their colour widths differ. With 12-bit
        // coordinates and three 4-bit components, a type 5 vertex takes 36 bits and is padded to
        // 40, while its output fills 88 bits exactly.
        reader.alignToByte();
        writer.alignToByte();
    }
    return writer.bytes();
}

CosObj verlaufKopieren(Kontext &k, const CosDict &dict, const QByteArray *data, int objectNumber)
{
    PdiDocument &document = *k.document;
    // Clamped before narrowing, so that a huge number cannot wrap round to a valid type.
    const int shadingType = int(std::clamp<qint64>(resolvedEntry(k, dict, "ShadingType").toInteger(), -1, 8));
    const Raum raum = analyseColorSpace(document, *k.target, dict.value("ColorSpace"), 0);
    bool converting = raum.convertsValues();
    // A converting shading whose colours cannot be converted keeps its colour space, so that
    // what it carries still means what it meant.
    bool keepSpace = false;

    const QList<double> decode = readNumberArray(&document, resolvedEntry(k, dict, "Decode"));
    const bool hasFunction = isPresent(resolvedEntry(k, dict, "Function"));
    CosObj function;
    int bitsPerCoordinate = 0;
    int bitsPerComponent = 0;
    int bitsPerFlag = 0;
    if (converting && hasFunction) {
        const FunctionList list = loadFunctionList(document, dict.value("Function"), raum.components);
        if (!list.empty()) {
            const int inputs = shadingType == 1 ? 2 : 1;
            QList<double> domain;
            // With a function, a mesh vertex carries one parameter instead of a colour, and its
            // range is the fifth and sixth Decode number. The other types state their input range
            // in Domain.
            if (shadingType >= 4)
                domain << (decode.size() > 4 ? decode[4] : 0.0) << (decode.size() > 5 ? decode[5] : 1.0);
            else
                domain = readNumberArray(&document, resolvedEntry(k, dict, "Domain")).mid(0, 2 * inputs);
            function = writeSampledFunction(k, inputs, domain, list.cost,
                                            convertingTransform(list, inputs, raum, *k.profile));
        }
        // Still null if the functions could not be loaded or the resampling budget is spent.
        keepSpace = function.kind == CosObj::Null;
    } else if (converting) {
        auto bits = [&](const char *key) {
            return int(std::clamp<qint64>(resolvedEntry(k, dict, key).toInteger(), -1, 64));
        };
        bitsPerCoordinate = bits("BitsPerCoordinate");
        bitsPerComponent = bits("BitsPerComponent");
        bitsPerFlag = bits("BitsPerFlag");
        // The order matters: data is tested for null before its size is taken, and the bit widths
        // are tested before they enter the size bound.
        keepSpace = shadingType < 4 || !data || bitsPerCoordinate < 1 || bitsPerCoordinate > 32 || bitsPerComponent < 1
                    || bitsPerComponent > 16 || (shadingType != 5 && (bitsPerFlag < 1 || bitsPerFlag > 8))
                    || convertedMeshBound(raum, shadingType, data->size(), bitsPerCoordinate, bitsPerComponent,
                                          bitsPerFlag)
                           > kMaxDecodedBytes;
    }
    // From here on the shading is handled as unconverted, so the loop below copies its Function,
    // Background and Decode as well.
    if (keepSpace)
        converting = false;

    CosDict result;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        const QByteArray &key = it.key();
        if (key == "Length" || key == "Filter" || key == "DecodeParms")
            continue;
        if (key == "ColorSpace") {
            result.insert(key,
                          keepSpace ? copyConverted(k, it.value(), CosObj()) : convertColorSpace(k, it.value(), 0));
            continue;
        }
        // These are set again below in their new form. A Background with too few numbers is not
        // set again and so drops out.
        if (converting && (key == "Function" || key == "Background" || key == "Decode" || key == "BitsPerComponent"))
            continue;
        result.insert(key, copyConverted(k, it.value(), CosObj()));
    }

    QByteArray newData = data ? *data : QByteArray();
    if (converting) {
        ++k.target->shadings;
        const CosObj background = resolvedEntry(k, dict, "Background");
        if (background.kind == CosObj::Array && background.arrayData->size() >= raum.components) {
            const QList<double> numbers = readNumberArray(&document, background);
            double values[4] = {};
            for (int i = 0; i < std::min(raum.components, 4); ++i)
                values[i] = numbers[i];
            double cmyk[4];
            raum.toTarget(*k.profile, values, cmyk);
            result.insert("Background",
                          CosObj(CosArray{CosObj(cmyk[0]), CosObj(cmyk[1]), CosObj(cmyk[2]), CosObj(cmyk[3])}));
        }
        if (function.kind != CosObj::Null) {
            result.insert("Function", function);
            // The vertex data still holds the function's parameter, so the entries that describe
            // its encoding must return unchanged.
            if (shadingType >= 4) {
                for (const char *key : {"Decode", "BitsPerComponent"}) {
                    if (dict.contains(key))
                        result.insert(key, copyConverted(k, dict.value(key), CosObj()));
                }
            }
        } else {
            // Reached only for a mesh without a function: a failed function or missing data has
            // already switched converting off.
            newData = convertMeshData(k, raum, shadingType, *data, bitsPerCoordinate, bitsPerComponent, bitsPerFlag,
                                      decode);
            // Coordinates were not recoded, so their two ranges are kept; the four CMYK components
            // each get 0 1, twelve numbers in all.
            CosArray newDecode;
            for (int i = 0; i < 4; ++i)
                newDecode << CosObj(i < decode.size() ? decode[i] : 0.0);
            for (int i = 0; i < 4; ++i)
                newDecode << CosObj(0) << CosObj(1);
            result.insert("Decode", CosObj(newDecode));
            result.insert("BitsPerComponent", CosObj(16));
        }
    }
    // Without a stream the dictionary itself is the answer, and objectNumber is not used.
    if (!data)
        return CosObj(result);
    k.output->writeStreamObj(std::move(result), std::move(newData), true, objectNumber);
    return CosObj::makeRef(objectNumber);
}

} // namespace teskpdf
