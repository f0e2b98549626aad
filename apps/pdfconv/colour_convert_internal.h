// The pieces of the colour conversion to a CMYK output profile that work together: the
// per-call context, the classification of source colour spaces, and the converters of
// colour spaces, dictionaries, images, content streams and shadings. colour_conversion.h is
// what the rest of the converter calls; this header is for the conversion's own files and
// its tests.
//
// Everything reads the input document and writes new objects through the output; nothing
// changes the input. Bad input never fails here: what cannot be converted is copied as it
// stands. Reader and decoder errors (PdfException) pass through to the page import.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdi_import.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace teskpdf {

class PdfOutput;
class PdiDocument;
class PsFunction;
class PsIccProfile;
struct PdiFarbziel;

// What one entry call of the conversion works with; owns nothing.
struct Kontext {
    PdiDocument *document = nullptr;
    PdiObjectMap *objectNumbers = nullptr;
    PdfOutput *output = nullptr;
    PdiFarbziel *target = nullptr;
    const PsIccProfile *profile = nullptr; // never null inside a conversion
};

// The classification of one source colour space.
struct Raum {
    enum Kind : int {
        Keep = 0,   // DeviceGray, DeviceCMYK, Separation, DeviceN, Indexed, Pattern, unknown
        Rgb = 1,    // DeviceRGB, CalRGB, ICCBased without a usable profile of its own
        IccRgb = 2, // ICCBased with a usable (non-sRGB) profile of its own
        Lab = 3,
        IccCmyk = 4,        // ICCBased N 4
        CalibratedGray = 5, // CalGray, ICCBased N 1
    };

    int kind = Keep;
    int components = 1;
    std::shared_ptr<PsIccProfile> profile; // kind IccRgb only
    double labRange[4] = {-100, 100, -100, 100};
    bool isPattern = false;
    std::shared_ptr<Raum> base; // the underlying space of a Pattern space

    // The kinds whose colour values are converted.
    bool convertsValues() const { return kind == Rgb || kind == IccRgb || kind == Lab; }

    // One colour value (up to four numbers; Lab numbers for Lab) to four CMYK values 0..1.
    // Non-finite inputs count as 0.
    void toTarget(const PsIccProfile &target, const double *values, double out[4]) const;
};

// ---- colour spaces and dictionaries ------------------------------------------------------

Raum analyseColorSpace(PdiDocument &document, PdiFarbziel &target, const CosObj &space, int depth);
CosObj convertColorSpace(Kontext &k, const CosObj &space, int depth);
// "DeviceGray" for calibrated gray, else "DeviceCMYK".
QByteArray targetColorSpaceName(const Raum &raum);
// "0" below 0.00005 in magnitude, else four decimals without trailing zeros (non-finite: 0).
QByteArray formatColorNumber(double value);
// The four values, each limited to 0..1, joined by single spaces.
QByteArray formatCmykValues(const double values[4]);
// The copy of one dictionary's entries: ColorSpace converted (unless keepColorSpace),
// transparency groups dropped and counted when the target asks, the rest copyConverted.
CosDict convertDictionaryEntries(Kontext &k, const CosDict &dict, const CosObj &resources, bool keepColorSpace = false);

// Bits appended most significant first.
class BitWriter {
public:
    void putBits(uint64_t value, int n);
    void alignToByte() { count = (count + 7) & ~uint64_t(7); }
    const QByteArray &bytes() const { return data; }
    uint64_t bitCount() const { return count; }

private:
    QByteArray data;
    uint64_t count = 0;
};

// ---- Separation, DeviceN, Indexed, and resampled functions ------------------------------------

struct FunctionList {
    std::vector<std::unique_ptr<PsFunction>> functions;
    int outputs = 1;
    // Evaluation cost of one point of the whole list (see functionCost).
    qint64 cost = 0;
    bool empty() const { return functions.empty(); }
};

FunctionList loadFunctionList(PdiDocument &document, const CosObj &function, int outputCount);
// Writes a FunctionType 0 function of four 16-bit outputs sampled from `transform` over the
// domain; a reference to it. Null when the target's resampling budget would be exceeded: the
// caller then keeps the source function.
using ConvertingTransform = std::function<void(const double *inputs, double out[4])>;
CosObj writeSampledFunction(Kontext &k, int inputs, const QList<double> &domain, qint64 pointCost,
                            const ConvertingTransform &transform);
// The transform of a function list followed by the conversion of its outputs from `raum`.
ConvertingTransform convertingTransform(const FunctionList &list, int inputs, const Raum &raum,
                                        const PsIccProfile &profile);
CosObj farbauszugKopieren(Kontext &k, const CosObj &space, const QByteArray &family, int depth);
CosObj convertIndexed(Kontext &k, const CosObj &space, int depth);

// ---- objects, images, content ---------------------------------------------------------------

CosObj copyConverted(Kontext &k, const CosObj &value, const CosObj &resources);

// The resolved value of a key; null when absent.
CosObj resolvedEntry(Kontext &k, const CosDict &dict, const QByteArray &key);
bool isDefaultDecode(int components, const QList<double> &decode);
bool convertImageXObject(Kontext &k, int sourceNumber, const CosDict &dict, int outputNumber);
QByteArray convertInlineImage(Kontext &k, const CosObj &colorSpaceResources, const QByteArray &dictText,
                              const QByteArray &data);
QByteArray expandFilterName(const QByteArray &name);
QByteArray rewriteContentStream(Kontext &k, const CosObj &resources, const QByteArray &content);

// ---- shadings --------------------------------------------------------------------------------

QByteArray convertMeshData(Kontext &k, const Raum &raum, int shadingType, const QByteArray &data, int bitsPerCoordinate,
                           int bitsPerComponent, int bitsPerFlag, const QList<double> &decode);
// An upper bound of the converted mesh data's size in bytes.
qint64 convertedMeshBound(const Raum &raum, int shadingType, qint64 dataBytes, int bitsPerCoordinate,
                          int bitsPerComponent, int bitsPerFlag);
CosObj verlaufKopieren(Kontext &k, const CosDict &dict, const QByteArray *data, int objectNumber);

} // namespace teskpdf
