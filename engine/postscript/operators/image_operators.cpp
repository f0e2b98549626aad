// image, imagemask and colorimage, and the decoding of samples into device images.
//
// Every sample goes through the image's Decode list into a colour; the device receives an
// opaque ARGB32 image with one pixel per sample, CMYK images also their 8-bit samples, images
// taken unchanged from a DCT chain the JPEG itself, and stencil masks a one-bit image.
#include "engine/postscript/interp.h"

#include "engine/devices/icc/default_cmyk_profile.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/devices/ps_device.h"
#include "engine/postscript/filters.h"
#include "engine/postscript/operators/operator_table.h"

#include <QColor>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace teskpdf {

namespace {

constexpr std::int64_t kMaxSamples = 50'000'000;
constexpr qsizetype kPixelCacheLimit = 262'144;

bool validBitsPerComponent(int bpc) { return bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 12 || bpc == 16; }

// Bytes of one row of samples; 0 for sizes that make no sense.
std::int64_t rowStride(std::int64_t bpc, std::int64_t components, std::int64_t width)
{
    if (bpc < 1 || bpc > 32 || components < 1 || width < 1)
        return 0;
    return (bpc * components * width + 7) / 8;
}

PdfMatrix matrixOf(const PsObject &value)
{
    if (value.elementCount() < 6)
        return PdfMatrix();
    const PsElementList &e = *value.elements;
    return PdfMatrix{e[0].number, e[1].number, e[2].number, e[3].number, e[4].number, e[5].number};
}

bool withinLimits(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width * height <= kMaxSamples;
}

// The raw sample at bit offset o of a row.
inline std::uint32_t sampleAt(const unsigned char *row, std::int64_t o, int bpc)
{
    const unsigned char *p = row + (o >> 3);
    switch (bpc) {
    case 8: return p[0];
    case 16: return (std::uint32_t(p[0]) << 8) | p[1];
    case 12:
        return (o & 7) == 4 ? ((std::uint32_t(p[0] & 0x0F) << 8) | p[1]) : ((std::uint32_t(p[0]) << 4) | (p[1] >> 4));
    default: return (p[0] >> (8 - (o & 7) - bpc)) & ((1u << bpc) - 1);
    }
}

inline void putSample(unsigned char *row, std::int64_t o, int bpc, std::uint32_t s)
{
    unsigned char *p = row + (o >> 3);
    switch (bpc) {
    case 8: p[0] = static_cast<unsigned char>(s); return;
    case 16: p[0] = static_cast<unsigned char>(s >> 8); p[1] = static_cast<unsigned char>(s); return;
    case 12:
        if ((o & 7) == 4) {
            p[0] = static_cast<unsigned char>((p[0] & 0xF0) | (s >> 8));
            p[1] = static_cast<unsigned char>(s);
        } else {
            p[0] = static_cast<unsigned char>(s >> 4);
            p[1] = static_cast<unsigned char>((p[1] & 0x0F) | ((s & 0x0F) << 4));
        }
        return;
    default: {
        const int shift = 8 - int(o & 7) - bpc;
        const unsigned mask = ((1u << bpc) - 1) << shift;
        p[0] = static_cast<unsigned char>((p[0] & ~mask) | ((s << shift) & mask));
    }
    }
}

// Interleaves one plane per component, row by row, into rows of whole pixels. Each plane row
// is padded to a byte; a plane that ends early leaves zero samples.
QByteArray interleavePlanes(Interp &in, const std::vector<QByteArray> &planes, int width, int height, int bpc)
{
    const int n = int(planes.size());
    const std::int64_t stride = rowStride(bpc, n, width);
    const std::int64_t planeStride = rowStride(bpc, 1, width);
    in.checkMemory(stride * height);
    QByteArray out(stride * height, '\0');
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    for (int i = 0; i < n; ++i) {
        const auto *plane = reinterpret_cast<const unsigned char *>(planes[size_t(i)].constData());
        const std::int64_t rows = std::min<std::int64_t>(height, planes[size_t(i)].size() / std::max<std::int64_t>(planeStride, 1));
        for (std::int64_t y = 0; y < rows; ++y) {
            const unsigned char *source = plane + y * planeStride;
            unsigned char *row = target + y * stride;
            if (bpc == 8) {
                for (std::int64_t x = 0; x < width; ++x)
                    row[x * n + i] = source[x];
            } else {
                for (std::int64_t x = 0; x < width; ++x)
                    putSample(row, (x * n + i) * bpc, bpc, sampleAt(source, x * bpc, bpc));
            }
        }
        // A last partial row still gives its samples (the 8-bit rule of "byte j of plane i").
        const std::int64_t rest = planes[size_t(i)].size() - rows * planeStride;
        if (rows < height && rest > 0) {
            const unsigned char *source = plane + rows * planeStride;
            unsigned char *row = target + rows * stride;
            const std::int64_t samples = std::min<std::int64_t>(width, rest * 8 / bpc);
            for (std::int64_t x = 0; x < samples; ++x)
                putSample(row, (x * n + i) * bpc, bpc, sampleAt(source, x * bpc, bpc));
        }
    }
    return out;
}

// Runs each source in rounds and appends the strings it gives to its plane until every plane
// holds target bytes or a round adds nothing.
std::vector<QByteArray> readPlanesInRounds(Interp &in, const std::vector<PsObject> &sources, std::int64_t target)
{
    std::vector<QByteArray> planes(sources.size());
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (planes[i].size() >= target)
                continue;
            in.countWork();
            in.executeObject(sources[i]);
            const PsObject value = in.pop();
            if (!value.isString() || value.stringLength < 1)
                continue;
            in.checkMemory(value.stringLength);
            planes[i] += value.stringBytes();
            grew = true;
        }
    }
    return planes;
}

// Appends zero bytes up to size, within the job's memory budget.
void zeroFill(Interp &in, QByteArray &data, std::int64_t size)
{
    if (data.size() >= size)
        return;
    in.checkMemory(size - data.size());
    data.append(qsizetype(size - data.size()), '\0');
}

inline int channel(double value) { return int(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5); }

void opColorImage(Interp &in)
{
    const double count = in.popNumber();
    const std::int64_t n = std::isfinite(count) ? std::clamp<double>(std::trunc(count), -1.0, 1e9) : 0;
    const bool multi = in.pop().boolValue;
    // Only as many sources as the stack holds are taken; the others are null.
    std::vector<PsObject> sources{in.pop()};
    if (multi && n >= 2) {
        const std::int64_t more = std::min<std::int64_t>(n - 1, std::int64_t(in.operandStack.size()));
        for (std::int64_t i = 0; i < more; ++i)
            sources.insert(sources.begin(), in.pop());
        // The sources the stack did not hold are the deepest ones.
        const std::int64_t missing = std::min<std::int64_t>(n, 33) - std::int64_t(sources.size());
        if (missing > 0)
            sources.insert(sources.begin(), size_t(missing), PsObject());
    }
    const PdfMatrix matrix = matrixOf(in.pop());
    const int bpc = psToInt32(in.popNumber());
    const int height = psToInt32(in.popNumber());
    const int width = psToInt32(in.popNumber());
    if (!withinLimits(width, height) || n > 32)
        return;
    const int components = int(std::max<std::int64_t>(n, 0));
    const std::int64_t stride = rowStride(bpc, multi ? 1 : components, width);
    QByteArray data;
    if (multi && n >= 2) {
        const bool allProcedures = std::all_of(sources.begin(), sources.end(),
                                               [](const PsObject &s) { return s.type == PsObjectType::Procedure; });
        std::vector<QByteArray> planes;
        if (allProcedures) {
            planes = readPlanesInRounds(in, sources, stride * height);
        } else {
            for (const PsObject &source : sources)
                planes.push_back(in.readDataSource(source, stride * height));
        }
        if (!validBitsPerComponent(bpc))
            return;
        data = interleavePlanes(in, planes, width, height, bpc);
    } else {
        data = in.readDataSource(sources.front(), stride * height);
        if (!validBitsPerComponent(bpc))
            return;
    }
    zeroFill(in, data, rowStride(bpc, components, width) * height);
    const PsObject space = PsObject::makeName(n >= 4 ? QByteArrayLiteral("DeviceCMYK")
                                              : n == 3 ? QByteArrayLiteral("DeviceRGB")
                                                       : QByteArrayLiteral("DeviceGray"));
    const QByteArray jpeg = multi ? QByteArray() : in.jpegPassThrough(sources.front(), data.size());
    in.drawSampledImage(width, height, bpc, space, {}, data, matrix, jpeg);
}

} // namespace

void Interp::imageOperator(bool mask)
{
    countPathDirection();
    const PsObject top = pop();
    int width = 0, height = 0, bpc = 1, n = 1;
    PdfMatrix matrix;
    PsObject source;
    bool multi = false;
    QList<double> decode;
    PsObject space = PsObject::makeName(QByteArrayLiteral("DeviceGray"));
    if (!top.isDict()) {
        source = top;
        matrix = matrixOf(pop());
        if (mask)
            decode = pop().boolValue ? QList<double>{1, 0} : QList<double>{0, 1};
        else
            bpc = psToInt32(popNumber());
        height = psToInt32(popNumber());
        width = psToInt32(popNumber());
    } else {
        width = psToInt32(top.dictGet(QByteArrayLiteral("Width")).number);
        height = psToInt32(top.dictGet(QByteArrayLiteral("Height")).number);
        bpc = psToInt32(top.dictGet(QByteArrayLiteral("BitsPerComponent")).number);
        matrix = matrixOf(top.dictGet(QByteArrayLiteral("ImageMatrix")));
        source = top.dictGet(QByteArrayLiteral("DataSource"));
        multi = top.dictGet(QByteArrayLiteral("MultipleDataSources")).boolValue;
        const PsObject decodeValue = top.dictGet(QByteArrayLiteral("Decode"));
        if (decodeValue.type == PsObjectType::Array && decodeValue.elements)
            for (const PsObject &v : *decodeValue.elements)
                decode << v.number;
        if (!mask) {
            space = currentColorSpace;
            const QByteArray family = colorSpaceFamily(space);
            if (family == "Pattern")
                return;
            n = family == "Indexed" || family == "Separation" ? 1 : std::max(1, space.colorComponentCount());
        }
    }
    if (!withinLimits(width, height))
        return;
    const std::int64_t stride = rowStride(bpc, n, width);
    const std::int64_t count = stride * height;
    QByteArray data;
    if (multi && n > 1 && source.elementCount() >= n) {
        const std::vector<PsObject> sources(source.elements->cbegin(), source.elements->cbegin() + n);
        const std::vector<QByteArray> planes = readPlanesInRounds(*this, sources, rowStride(bpc, 1, width) * height);
        if (!validBitsPerComponent(bpc))
            return;
        data = interleavePlanes(*this, planes, width, height, bpc);
    } else {
        data = readDataSource(source, count);
    }
    if (stride < 1 || data.size() < stride || !validBitsPerComponent(bpc))
        return;
    zeroFill(*this, data, count);
    if (!mask) {
        drawSampledImage(width, height, bpc, space, decode, data, matrix, jpegPassThrough(source, data.size()));
        return;
    }
    checkMemory((std::int64_t(width) + 7) / 8 * height);
    QImage stencil(width, height, QImage::Format_Mono);
    if (stencil.isNull())
        return;
    stencil.fill(0);
    const bool invert = !decode.isEmpty() && decode.first() == 1.0;
    const qsizetype bytes = std::min<std::int64_t>((std::int64_t(width) + 7) / 8, stride);
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const unsigned char *>(data.constData()) + y * stride;
        uchar *line = stencil.scanLine(y);
        for (qsizetype i = 0; i < bytes; ++i)
            line[i] = invert ? static_cast<uchar>(~row[i]) : row[i];
    }
    const PdfMatrix placed = imageToDeviceMatrix(matrix, width, height);
    beginPageIfNeeded();
    if (device) {
        ++pageMarks;
        device->drawImage(stencil, placed, gstate, true);
    }
}

void Interp::drawSampledImage(int width, int height, int bpc, const PsObject &space, QList<double> decode,
                              const QByteArray &data, const PdfMatrix &imageMatrix, const QByteArray &jpeg)
{
    const QByteArray family = colorSpaceFamily(space);
    const bool indexed = family == "Indexed";
    const int n = indexed || family == "Separation" ? 1 : space.colorComponentCount();
    if (n < 1 || n > 32 || width <= 0 || height <= 0 || !validBitsPerComponent(bpc))
        return;
    const double maxSample = double((std::int64_t(1) << bpc) - 1);
    QList<double> defaults;
    for (int j = 0; j < n; ++j)
        defaults << 0.0 << (indexed ? maxSample : 1.0);
    if (decode.size() < 2 * n)
        decode = defaults;
    const bool defaultDecode = std::equal(defaults.cbegin(), defaults.cend(), decode.cbegin());
    const std::int64_t stride = rowStride(bpc, n, width);
    if (data.size() < stride * height)
        return;
    enum Kind { Gray, Rgb, Cmyk, General };
    const Kind kind = family == "DeviceGray" || family == "CalGray" ? Gray
                    : family == "DeviceRGB"                         ? Rgb
                    : family == "DeviceCMYK"                        ? Cmyk
                                                                    : General;
    const std::int64_t pixels = std::int64_t(width) * height;
    checkMemory(pixels * (kind == Cmyk ? 8 : 4));
    // A DCT-encoded image goes to the device as it is where its decoded samples mean what the
    // encoded ones do.
    static const QList<double> inverted{1, 0, 1, 0, 1, 0, 1, 0};
    const bool drawnAsJpeg = !jpeg.isEmpty() && bpc == 8 && kind != General && family != "CalGray"
                             && data.size() == pixels * n
                             && (kind == Cmyk && hasAdobeApp14(jpeg)
                                     ? std::equal(inverted.cbegin(), inverted.cend(), decode.cbegin())
                                     : defaultDecode);
    // CMYK samples drawn as they are need no screen colours when the device does not ask for them.
    const bool preview = kind != Cmyk || drawnAsJpeg || !device || device->wantsCmykImagePreview();
    QImage image;
    if (preview)
        image = QImage(width, height, QImage::Format_ARGB32);
    QByteArray samples;
    try {
        if (kind == Cmyk)
            samples = QByteArray(pixels * 4, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return;
    }
    if (preview && image.isNull())
        return;

    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    if (kind != General) {
        // The direct row path: a table per component from raw sample to 8-bit channel.
        const int tableSize = bpc <= 8 ? 1 << bpc : 0;
        std::vector<std::vector<unsigned char>> tables(static_cast<size_t>(n));
        const auto channelOf = [&](int j, std::uint32_t s) {
            return channel(decode[2 * j] + double(s) * (decode[2 * j + 1] - decode[2 * j]) / maxSample);
        };
        for (int j = 0; j < n && tableSize; ++j) {
            tables[size_t(j)].resize(size_t(tableSize));
            for (int s = 0; s < tableSize; ++s)
                tables[size_t(j)][size_t(s)] = static_cast<unsigned char>(channelOf(j, std::uint32_t(s)));
        }
        const PsIccProfile *profile = nullptr;
        if (kind == Cmyk) {
            try {
                profile = defaultCmykProfile();
            } catch (...) {
                profile = nullptr;
            }
        }
        // Screen colours of CMYK samples, direct-mapped by the four bytes (a tag bit marks a
        // filled slot): photographs repeat their colours often, the profile lookup is costly.
        std::vector<std::pair<std::uint64_t, QRgb>> rgbCache(kind == Cmyk && preview ? 4096 : 0);
        auto *cmykOut = reinterpret_cast<unsigned char *>(samples.data());
        int c[4] = {0, 0, 0, 0};
        for (int y = 0; y < height; ++y) {
            const unsigned char *row = bytes + std::int64_t(y) * stride;
            if (!preview) {
                // Only the CMYK bytes.
                unsigned char *out = cmykOut + std::int64_t(y) * width * 4;
                for (std::int64_t x = 0; x < width * 4; ++x) {
                    const std::uint32_t s = bpc == 8 ? row[x] : sampleAt(row, x * bpc, bpc);
                    out[x] = tableSize ? tables[size_t(x & 3)][s] : static_cast<unsigned char>(channelOf(int(x & 3), s));
                }
                continue;
            }
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (std::int64_t x = 0; x < width; ++x) {
                for (int j = 0; j < n && j < 4; ++j) {
                    const std::uint32_t s = bpc == 8 ? row[x * n + j] : sampleAt(row, (x * n + j) * bpc, bpc);
                    c[j] = tableSize ? tables[size_t(j)][s] : channelOf(j, s);
                }
                if (kind == Gray) {
                    line[x] = qRgb(c[0], c[0], c[0]);
                } else if (kind == Rgb) {
                    line[x] = qRgb(c[0], c[1], c[2]);
                } else {
                    unsigned char *out = cmykOut + (std::int64_t(y) * width + x) * 4;
                    out[0] = static_cast<unsigned char>(c[0]);
                    out[1] = static_cast<unsigned char>(c[1]);
                    out[2] = static_cast<unsigned char>(c[2]);
                    out[3] = static_cast<unsigned char>(c[3]);
                    const std::uint32_t key = (std::uint32_t(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | std::uint32_t(c[3]);
                    auto &slot = rgbCache[(key * 2654435761u) >> 20];
                    if (slot.first != (std::uint64_t(key) | (std::uint64_t(1) << 32))) {
                        QRgb rgb = 0;
                        if (profile) {
                            rgb = profile->cmykToRgb(c[0], c[1], c[2], c[3]);
                        } else {
                            const double k = 1 - c[3] / 255.0;
                            rgb = qRgb(channel((1 - c[0] / 255.0) * k), channel((1 - c[1] / 255.0) * k),
                                       channel((1 - c[2] / 255.0) * k));
                        }
                        slot = {std::uint64_t(key) | (std::uint64_t(1) << 32), rgb | 0xFF000000u};
                    }
                    line[x] = slot.second;
                }
            }
        }
    } else {
        // Other spaces through Interp::deviceColor, with a cache keyed by the raw samples.
        const bool keyed = std::int64_t(bpc) * n <= 64;
        QHash<quint64, QRgb> cache;
        QList<double> values(n);
        std::vector<std::uint32_t> raw(static_cast<size_t>(n));
        for (int y = 0; y < height; ++y) {
            const unsigned char *row = bytes + std::int64_t(y) * stride;
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (std::int64_t x = 0; x < width; ++x) {
                quint64 key = 0;
                for (int j = 0; j < n; ++j) {
                    raw[size_t(j)] = sampleAt(row, (x * n + j) * std::int64_t(bpc), bpc);
                    if (keyed)
                        key = (key << bpc) | raw[size_t(j)];
                }
                if (keyed) {
                    const auto found = cache.constFind(key);
                    if (found != cache.constEnd()) {
                        line[x] = *found;
                        continue;
                    }
                }
                for (int j = 0; j < n; ++j)
                    values[j] = decode[2 * j] + double(raw[size_t(j)]) * (decode[2 * j + 1] - decode[2 * j]) / maxSample;
                const QRgb pixel = deviceColor(space, values).toQColor().rgb() | 0xFF000000u;
                line[x] = pixel;
                if (keyed) {
                    if (cache.size() > kPixelCacheLimit)
                        cache.clear();
                    cache.insert(key, pixel);
                }
            }
        }
    }

    const PdfMatrix placed = imageToDeviceMatrix(imageMatrix, width, height);
    beginPageIfNeeded();
    if (!device)
        return;
    ++pageMarks;
    if (drawnAsJpeg) {
        device->drawJpegImage(jpeg, image, placed, gstate);
        return;
    }
    if (kind == Cmyk)
        device->drawCmykImage(samples, width, height, image, placed, gstate);
    else
        device->drawImage(image, placed, gstate, false);
}

void registerImageOperators(OperatorSink &sink)
{
    sink.add({"image", [](Interp &in) { in.imageOperator(false); }});
    sink.add({"imagemask", [](Interp &in) { in.imageOperator(true); }});
    sink.add({"colorimage", opColorImage});
}

} // namespace teskpdf
