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
#include "engine/postscript/program_text.h"

#include <QColor>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace teskpdf {

namespace {

// Images of more samples are drawn at a lower resolution that holds at most this many.
constexpr std::int64_t kMaxSamples = 50'000'000;
// Images of more samples than this, and masks of more pixels than kMaxMaskPixels, are left
// out (their data read and dropped): converting their samples would take minutes.
constexpr std::int64_t kMaxReducedSamples = 16 * kMaxSamples;
constexpr std::int64_t kMaxMaskPixels = 4 * kMaxSamples;
constexpr qsizetype kPixelCacheLimit = 262'144;

bool validBitsPerComponent(int bpc)
{
    return bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 12 || bpc == 16;
}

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

// Whether an image of that size is drawn: at full resolution up to kMaxSamples samples, at a
// lower one up to kMaxReducedSamples (masks: up to kMaxMaskPixels at full resolution).
bool drawable(std::int64_t width, std::int64_t height, bool mask)
{
    return width >= 1 && height >= 1 && width * height <= (mask ? kMaxMaskPixels : kMaxReducedSamples);
}

// The step k by which an image's resolution is divided each way so that its k x k boxes number
// at most kMaxSamples; 1 for an image within the limit.
int reductionFactor(std::int64_t width, std::int64_t height)
{
    int k = 1;
    while (((width + k - 1) / k) * ((height + k - 1) / k) > kMaxSamples)
        ++k;
    return k;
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
    case 16:
        p[0] = static_cast<unsigned char>(s >> 8);
        p[1] = static_cast<unsigned char>(s);
        return;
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
        const std::int64_t rows = std::min<std::int64_t>(height, planes[size_t(i)].size()
                                                                     / std::max<std::int64_t>(planeStride, 1));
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

inline int channel(double value)
{
    return int(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5);
}

} // namespace

// The sample rows of an image, stride bytes each: views of data read whole, or read as they
// are asked for from a procedure data source or from the program text, so that a large image
// is never held whole. After the data ends the rows are zeros (a last partial row is padded).
class ImageSampleRows {
public:
    // Rows of data read whole.
    ImageSampleRows(QByteArray data, std::int64_t stride) : m_stride(stride), m_data(std::move(data)) {}
    // Rows of `length` bytes of the program text from `start` (the read position already
    // moved behind them); the text behind the rows read is given back as they go.
    static ImageSampleRows programText(Interp &in, qsizetype start, qsizetype length, std::int64_t stride)
    {
        ImageSampleRows rows(QByteArray(), stride);
        rows.m_in = &in;
        rows.m_mode = Mode::Program;
        rows.m_end = start + length;
        rows.m_pos = start;
        rows.m_givenBack = start;
        return rows;
    }
    // Rows of the strings a procedure gives, run until `count` bytes came or it gives no
    // string (see Interp::readProcedureData).
    static ImageSampleRows procedure(Interp &in, const PsObject &procedure, std::int64_t count, std::int64_t stride)
    {
        ImageSampleRows rows(QByteArray(), stride);
        rows.m_in = &in;
        rows.m_mode = Mode::Procedure;
        rows.m_procedure = procedure;
        rows.m_count = count;
        rows.m_givenBack = in.readPosition;
        return rows;
    }

    // The data read whole (empty for streamed rows).
    const QByteArray &wholeData() const { return m_data; }

    // Whether the source gives at least one complete row (reading it ahead).
    bool hasCompleteRow()
    {
        switch (m_mode) {
        case Mode::Whole: return std::int64_t(m_data.size()) - m_pos >= m_stride;
        case Mode::Program: return m_end - m_pos >= m_stride;
        case Mode::Procedure: fill(); return std::int64_t(m_pending.size()) - m_pos >= m_stride;
        }
        return false;
    }

    // The next row, valid until the next call.
    const unsigned char *next()
    {
        const char *row = nullptr;
        std::int64_t have = 0;
        switch (m_mode) {
        case Mode::Whole:
            have = std::int64_t(m_data.size()) - m_pos;
            row = m_data.constData() + m_pos;
            break;
        case Mode::Program:
            have = m_end - m_pos;
            row = m_in->program.constData() + m_pos;
            if (m_pos - m_givenBack >= kProgramTextStep) {
                programTextGiveBack(m_in->program, m_givenBack, m_pos);
                m_givenBack = m_pos;
            }
            break;
        case Mode::Procedure:
            fill();
            have = std::int64_t(m_pending.size()) - m_pos;
            row = m_pending.constData() + m_pos;
            break;
        }
        if (have >= m_stride) {
            m_pos += m_stride;
            return reinterpret_cast<const unsigned char *>(row);
        }
        // Past the data: zeros after what is left.
        m_padded.assign(size_t(m_stride), 0);
        if (have > 0) {
            std::memcpy(m_padded.data(), row, size_t(have));
            m_pos += have;
        }
        return m_padded.data();
    }

    // Reads what the source still gives for `rows` rows (nothing is drawn from them); the rows
    // after the data ended hold nothing to read.
    void skip(std::int64_t rows)
    {
        for (std::int64_t i = 0; i < rows && !exhausted(); ++i)
            next();
    }

    // Whether the source has given all it will give.
    bool exhausted()
    {
        switch (m_mode) {
        case Mode::Whole: return m_pos >= std::int64_t(m_data.size());
        case Mode::Program: return m_pos >= m_end;
        case Mode::Procedure: fill(); return m_ended && m_pos >= std::int64_t(m_pending.size());
        }
        return true;
    }

private:
    enum class Mode { Whole, Program, Procedure };

    // Runs the procedure until a complete row waits, the count came or it ends.
    void fill()
    {
        if (std::int64_t(m_pending.size()) - m_pos >= m_stride || m_ended)
            return;
        if (m_pos > 0) {
            m_pending.remove(0, qsizetype(m_pos));
            m_pos = 0;
        }
        while (m_pending.size() < m_stride && !m_ended) {
            if (m_gathered >= m_count || m_calls >= kMaxDataSourceCalls) {
                m_ended = true;
                break;
            }
            ++m_calls;
            m_in->executeObject(m_procedure);
            const PsObject value = m_in->pop();
            if (!value.isString() || value.stringLength < 1) {
                m_ended = true;
                break;
            }
            // What waits here for its row counts against the budget, as a whole read did.
            m_in->checkMemory(m_pending.size() + value.stringLength);
            m_pending += value.stringView();
            m_gathered += value.stringLength;
            // A procedure that reads the program text (readstring of currentfile) moves through
            // it without the scanner, which gives back what lies behind: that is done here.
            if (m_in->readPosition - m_givenBack >= kProgramTextStep) {
                programTextGiveBack(m_in->program, m_givenBack, m_in->readPosition);
                m_givenBack = m_in->readPosition;
            }
        }
    }

    std::int64_t m_stride = 1;
    Mode m_mode = Mode::Whole;
    QByteArray m_data;
    std::int64_t m_pos = 0;
    std::vector<unsigned char> m_padded;
    Interp *m_in = nullptr;
    // Program text: the end of the rows, and how far the text is given back.
    qsizetype m_end = 0;
    std::int64_t m_givenBack = 0;
    // Procedure.
    PsObject m_procedure;
    QByteArray m_pending;
    std::int64_t m_count = 0, m_gathered = 0;
    int m_calls = 0;
    bool m_ended = false;
};

std::optional<ImageSampleRows> Interp::streamedSampleRows(const PsObject &source, std::int64_t count,
                                                          std::int64_t stride)
{
    if (source.type == PsObjectType::Procedure)
        return ImageSampleRows::procedure(*this, source, count, stride);
    if (source.type != PsObjectType::File || !source.text.isEmpty() || source.isFilterChain())
        return std::nullopt;
    const std::optional<ProgramSamples> range = takeProgramSamples(qsizetype(count));
    if (!range) {
        // Hex samples are read as a string, whole.
        return ImageSampleRows(readHexString(), stride);
    }
    return ImageSampleRows::programText(*this, range->start, range->length, stride);
}

namespace {

// Leaves out an image too large to draw: the log names it, and the data of each source is read
// and dropped (`stride` bytes a row, `height` rows) so that none of it runs as program text.
void leaveOutImage(Interp &in, const char *op, std::int64_t width, std::int64_t height,
                   const std::vector<PsObject> &sources, std::int64_t stride)
{
    in.warnRepeated(QByteArrayLiteral("image left out"),
                    QStringLiteral("%1 of %2 x %3 samples is too large to draw, left out")
                        .arg(QLatin1String(op))
                        .arg(width)
                        .arg(height));
    if (width < 1 || height < 1 || stride < 1)
        return;
    for (const PsObject &source : sources) {
        if (std::optional<ImageSampleRows> rows = in.streamedSampleRows(source, stride * height, stride))
            rows->skip(height);
        else
            in.readDataSource(source, qsizetype(std::min<std::int64_t>(stride * height, kMaxReducedSamples)));
    }
}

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
    if (width < 1 || height < 1 || n > 32)
        return;
    const int components = int(std::max<std::int64_t>(n, 0));
    const std::int64_t stride = rowStride(bpc, multi ? 1 : components, width);
    if (!drawable(width, height, false)) {
        leaveOutImage(in, "colorimage", width, height, sources, stride);
        return;
    }
    const PsObject space = PsObject::makeName(n >= 4   ? QByteArrayLiteral("DeviceCMYK")
                                              : n == 3 ? QByteArrayLiteral("DeviceRGB")
                                                       : QByteArrayLiteral("DeviceGray"));
    if (!(multi && n >= 2) && validBitsPerComponent(bpc)) {
        if (std::optional<ImageSampleRows> rows = in.streamedSampleRows(sources.front(), stride * height, stride)) {
            in.drawSampledImage(width, height, bpc, space, {}, *rows, matrix, QByteArray());
            return;
        }
    }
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
    const QByteArray jpeg = multi ? QByteArray() : in.jpegPassThrough(sources.front(), data.size());
    ImageSampleRows rows(std::move(data), rowStride(bpc, components, width));
    in.drawSampledImage(width, height, bpc, space, {}, rows, matrix, jpeg);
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
    if (width < 1 || height < 1)
        return;
    const std::int64_t stride = rowStride(bpc, n, width);
    const std::int64_t count = stride * height;
    if (!drawable(width, height, mask)) {
        std::vector<PsObject> sources{source};
        std::int64_t sourceStride = stride;
        if (multi && n > 1 && source.elementCount() >= n) {
            sources.assign(source.elements->cbegin(), source.elements->cbegin() + n);
            sourceStride = rowStride(bpc, 1, width);
        }
        leaveOutImage(*this, mask ? "imagemask" : "image", width, height, sources, sourceStride);
        return;
    }
    if (!mask && !(multi && n > 1) && stride >= 1 && validBitsPerComponent(bpc)) {
        if (std::optional<ImageSampleRows> rows = streamedSampleRows(source, count, stride)) {
            // Less than one row of data draws nothing.
            if (!rows->hasCompleteRow()) {
                rows->skip(height);
                return;
            }
            drawSampledImage(width, height, bpc, space, decode, *rows, matrix, QByteArray());
            return;
        }
    }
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
        const QByteArray jpeg = jpegPassThrough(source, data.size());
        ImageSampleRows rows(std::move(data), stride);
        drawSampledImage(width, height, bpc, space, decode, rows, matrix, jpeg);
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

namespace {

// Hands an image's rows to the device's sink at a k-th of their resolution each way: each
// pixel is the mean of its k x k box of samples (boxes at the right and bottom edges hold fewer).
// Colours and CMYK bytes are averaged alike, whichever the rows carry.
class ReducingRowSink : public ImageRowSink {
public:
    ReducingRowSink(std::unique_ptr<ImageRowSink> inner, int width, int height, int factor)
        : m_inner(std::move(inner)), m_width(width), m_height(height), m_factor(factor),
          m_boxes((width + factor - 1) / factor), m_sums(size_t(m_boxes) * 7, 0), m_colors(size_t(m_boxes)),
          m_cmyk(size_t(m_boxes) * 4)
    {
    }
    bool wantsRows() const override { return m_inner->wantsRows(); }
    void addRow(const QRgb *colors, const unsigned char *cmyk) override
    {
        m_hasColors = colors != nullptr;
        m_hasCmyk = cmyk != nullptr;
        for (int x = 0; x < m_width; ++x) {
            std::uint64_t *sum = m_sums.data() + size_t(x / m_factor) * 7;
            if (colors) {
                sum[0] += qRed(colors[x]);
                sum[1] += qGreen(colors[x]);
                sum[2] += qBlue(colors[x]);
            }
            if (cmyk)
                for (int c = 0; c < 4; ++c)
                    sum[3 + c] += cmyk[x * 4 + c];
        }
        ++m_bandRows;
        ++m_row;
        if (m_bandRows == m_factor || m_row == m_height)
            flush();
    }
    void finish(const PdfMatrix &imageToPage, const DeviceGState &state) override
    {
        if (m_bandRows > 0)
            flush();
        m_inner->finish(imageToPage, state);
    }

private:
    void flush()
    {
        for (int b = 0; b < m_boxes; ++b) {
            const std::uint64_t count = std::uint64_t(std::min(m_factor, m_width - b * m_factor)) * m_bandRows;
            std::uint64_t *sum = m_sums.data() + size_t(b) * 7;
            const auto mean = [&](int c) { return int((sum[c] + count / 2) / count); };
            m_colors[size_t(b)] = qRgb(mean(0), mean(1), mean(2));
            for (int c = 0; c < 4; ++c)
                m_cmyk[size_t(b) * 4 + size_t(c)] = static_cast<unsigned char>(mean(3 + c));
            std::fill(sum, sum + 7, 0);
        }
        m_bandRows = 0;
        m_inner->addRow(m_hasColors ? m_colors.data() : nullptr, m_hasCmyk ? m_cmyk.data() : nullptr);
    }

    std::unique_ptr<ImageRowSink> m_inner;
    int m_width, m_height, m_factor, m_boxes;
    int m_row = 0, m_bandRows = 0;
    bool m_hasColors = false, m_hasCmyk = false;
    std::vector<std::uint64_t> m_sums;
    std::vector<QRgb> m_colors;
    std::vector<unsigned char> m_cmyk;
};

enum SampleKind { SampleGray, SampleRgb, SampleCmyk, SampleGeneral };

// The samples of an image as its rows are converted: size, components, decoding, and whether
// screen colours are wanted.
struct SampleLayout {
    int width = 0;
    int height = 0;
    int bpc = 8;
    int n = 1;
    double maxSample = 255;
    const QList<double> &decode;
    SampleKind kind = SampleGeneral;
    bool preview = true;
};

// Rows of Gray, RGB and CMYK samples: a table per component from raw sample to 8-bit channel,
// screen colours of CMYK through the default CMYK profile. Each converted row goes to the sink.
void convertDeviceRows(const SampleLayout &l, ImageSampleRows &rows, ImageRowSink *sink, bool convert)
{
    const int width = l.width, height = l.height, bpc = l.bpc, n = l.n;
    const double maxSample = l.maxSample;
    const QList<double> &decode = l.decode;
    const bool preview = l.preview;
    std::vector<QRgb> line(preview ? size_t(width) : 0);
    std::vector<unsigned char> cmykOut(l.kind == SampleCmyk ? size_t(width) * 4 : 0);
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
    if (l.kind == SampleCmyk) {
        try {
            profile = defaultCmykProfile();
        } catch (...) {
            profile = nullptr;
        }
    }
    // Screen colours of CMYK samples, direct-mapped by the four bytes (a tag bit marks a
    // filled slot): photographs repeat their colours often, the profile lookup is costly.
    std::vector<std::pair<std::uint64_t, QRgb>> rgbCache(l.kind == SampleCmyk && preview ? 4096 : 0);
    int c[4] = {0, 0, 0, 0};
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = rows.next();
        if (!convert)
            continue;
        if (!preview) {
            // Only the CMYK bytes.
            for (std::int64_t x = 0; x < width * 4; ++x) {
                const std::uint32_t s = bpc == 8 ? row[x] : sampleAt(row, x * bpc, bpc);
                cmykOut[size_t(x)] = tableSize ? tables[size_t(x & 3)][s]
                                               : static_cast<unsigned char>(channelOf(int(x & 3), s));
            }
            if (sink)
                sink->addRow(nullptr, cmykOut.data());
            continue;
        }
        if (bpc == 8 && (l.kind == SampleRgb || l.kind == SampleGray)) {
            // The common 8-bit rows, a table lookup a sample.
            const unsigned char *t0 = tables[0].data();
            if (l.kind == SampleGray) {
                for (std::int64_t x = 0; x < width; ++x)
                    line[size_t(x)] = 0xFF000000u | std::uint32_t(t0[row[x]]) * 0x010101u;
            } else {
                const unsigned char *t1 = tables[1].data();
                const unsigned char *t2 = tables[2].data();
                for (std::int64_t x = 0; x < width; ++x, row += 3)
                    line[size_t(x)] = 0xFF000000u | std::uint32_t(t0[row[0]]) << 16 | std::uint32_t(t1[row[1]]) << 8
                                      | t2[row[2]];
            }
            if (sink)
                sink->addRow(line.data(), nullptr);
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            for (int j = 0; j < n && j < 4; ++j) {
                const std::uint32_t s = bpc == 8 ? row[x * n + j] : sampleAt(row, (x * n + j) * bpc, bpc);
                c[j] = tableSize ? tables[size_t(j)][s] : channelOf(j, s);
            }
            if (l.kind == SampleGray) {
                line[size_t(x)] = qRgb(c[0], c[0], c[0]);
            } else if (l.kind == SampleRgb) {
                line[size_t(x)] = qRgb(c[0], c[1], c[2]);
            } else {
                unsigned char *out = cmykOut.data() + x * 4;
                out[0] = static_cast<unsigned char>(c[0]);
                out[1] = static_cast<unsigned char>(c[1]);
                out[2] = static_cast<unsigned char>(c[2]);
                out[3] = static_cast<unsigned char>(c[3]);
                const std::uint32_t key = (std::uint32_t(c[0]) << 24) | (c[1] << 16) | (c[2] << 8)
                                          | std::uint32_t(c[3]);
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
                line[size_t(x)] = slot.second;
            }
        }
        if (sink)
            sink->addRow(line.data(), l.kind == SampleCmyk ? cmykOut.data() : nullptr);
    }
}

// Rows of other spaces, each new sample combination through `colorOf`, with a cache keyed by
// the raw samples. Each converted row goes to the sink.
template <typename ColorOf>
void convertOtherRows(const SampleLayout &l, ImageSampleRows &rows, ImageRowSink *sink, bool convert,
                      const ColorOf &colorOf)
{
    const int width = l.width, height = l.height, bpc = l.bpc, n = l.n;
    const double maxSample = l.maxSample;
    const QList<double> &decode = l.decode;
    std::vector<QRgb> line(static_cast<size_t>(width));
    const bool keyed = std::int64_t(bpc) * n <= 64;
    QHash<quint64, QRgb> cache;
    QList<double> values(n);
    std::vector<std::uint32_t> raw(static_cast<size_t>(n));
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = rows.next();
        if (!convert)
            continue;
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
                    line[size_t(x)] = *found;
                    continue;
                }
            }
            for (int j = 0; j < n; ++j)
                values[j] = decode[2 * j] + double(raw[size_t(j)]) * (decode[2 * j + 1] - decode[2 * j]) / maxSample;
            const QRgb pixel = colorOf(values);
            line[size_t(x)] = pixel;
            if (keyed) {
                if (cache.size() > kPixelCacheLimit)
                    cache.clear();
                cache.insert(key, pixel);
            }
        }
        if (sink)
            sink->addRow(line.data(), nullptr);
    }
}

} // namespace

void Interp::drawSampledImage(int width, int height, int bpc, const PsObject &space, QList<double> decode,
                              ImageSampleRows &rows, const PdfMatrix &imageMatrix, const QByteArray &jpeg)
{
    const QByteArray family = colorSpaceFamily(space);
    const bool indexed = family == "Indexed";
    const int n = indexed || family == "Separation" ? 1 : space.colorComponentCount();
    if (n < 1 || n > 32 || width <= 0 || height <= 0 || !validBitsPerComponent(bpc)) {
        rows.skip(height);
        return;
    }
    const double maxSample = double((std::int64_t(1) << bpc) - 1);
    QList<double> defaults;
    for (int j = 0; j < n; ++j)
        defaults << 0.0 << (indexed ? maxSample : 1.0);
    if (decode.size() < 2 * n)
        decode = defaults;
    const bool defaultDecode = std::equal(defaults.cbegin(), defaults.cend(), decode.cbegin());
    const SampleKind kind = family == "DeviceGray" || family == "CalGray" ? SampleGray
                            : family == "DeviceRGB"                       ? SampleRgb
                            : family == "DeviceCMYK"                      ? SampleCmyk
                                                                          : SampleGeneral;
    const std::int64_t pixels = std::int64_t(width) * height;
    // An image over the sample limit goes to the device at a lower resolution.
    const int factor = reductionFactor(width, height);
    const int drawnWidth = (width + factor - 1) / factor;
    const int drawnHeight = (height + factor - 1) / factor;
    if (factor > 1)
        warnRepeated(QByteArrayLiteral("image drawn at a lower resolution"),
                     QStringLiteral("image of %1 x %2 samples is over the limit of %3 samples, drawn at 1/%4 of its "
                                    "resolution")
                         .arg(width)
                         .arg(height)
                         .arg(kMaxSamples)
                         .arg(factor));
    checkMemory(std::int64_t(drawnWidth) * drawnHeight * (kind == SampleCmyk ? 8 : 4));
    // A DCT-encoded image goes to the device as it is where its decoded samples mean what the
    // encoded ones do.
    static const QList<double> inverted{1, 0, 1, 0, 1, 0, 1, 0};
    const bool drawnAsJpeg = !jpeg.isEmpty() && factor == 1 && bpc == 8 && kind != SampleGeneral && family != "CalGray"
                             && rows.wholeData().size() == pixels * n
                             && (kind == SampleCmyk && hasAdobeApp14(jpeg)
                                     ? std::equal(inverted.cbegin(), inverted.cend(), decode.cbegin())
                                     : defaultDecode);
    // CMYK samples drawn as they are need no screen colours when the device does not ask for them.
    const bool preview = kind != SampleCmyk || drawnAsJpeg || !device || device->wantsCmykImagePreview();
    // The device takes the rows as they are decoded: a device that writes them out holds no
    // whole image.
    std::unique_ptr<ImageRowSink> sink;
    if (device) {
        SampledImageInfo info;
        info.width = drawnWidth;
        info.height = drawnHeight;
        info.cmyk = kind == SampleCmyk;
        info.preview = preview;
        if (drawnAsJpeg)
            info.jpeg = jpeg;
        sink = device->beginImageRows(info);
        if (sink && factor > 1)
            sink = std::make_unique<ReducingRowSink>(std::move(sink), width, height, factor);
    }
    const bool convert = !sink || sink->wantsRows();
    const SampleLayout layout{width, height, bpc, n, maxSample, decode, kind, preview};
    if (kind != SampleGeneral) {
        convertDeviceRows(layout, rows, sink.get(), convert);
    } else {
        convertOtherRows(layout, rows, sink.get(), convert, [&](const QList<double> &values) {
            return deviceColor(space, values).toQColor().rgb() | 0xFF000000u;
        });
    }

    const PdfMatrix placed = imageToDeviceMatrix(imageMatrix, width, height);
    beginPageIfNeeded();
    if (!device || !sink)
        return;
    ++pageMarks;
    sink->finish(placed, gstate);
}

void registerImageOperators(OperatorSink &sink)
{
    sink.add({"image", [](Interp &in) { in.imageOperator(false); }});
    sink.add({"imagemask", [](Interp &in) { in.imageOperator(true); }});
    sink.add({"colorimage", opColorImage});
}

} // namespace teskpdf
