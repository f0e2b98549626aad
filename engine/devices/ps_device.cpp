/*
 * Gives a page device its behaviour where it overrides nothing: support queries such as those for
 * shadings, fonts, groups and soft masks answer false, while outlines, images and CMYK previews
 * are wanted. Such a device therefore receives plain paths, glyph outlines and decoded pictures.
 * Images delivered in rows are collected by a sink whose finish picks one of three drawing calls,
 * and the base JPEG and CMYK calls both end in drawImage. A query and the calls it announces
 * belong together, so overriding one usually means overriding the other.
 */
#include "engine/devices/ps_device.h"

#include <cstring>
#include <new>

namespace teskpdf {

namespace {

// The base sink: the whole image (and CMYK samples) gathered, drawn through the device's
// whole-image calls.
class GatheringImageSink final : public ImageRowSink {
public:
    // Keeps a reference to the device but its own copy of the info, so the device must outlive the
    // sink. An allocation failure here only sets m_failed, after which rows are ignored and finish
    // draws nothing.
    GatheringImageSink(PsDevice &device, const SampledImageInfo &info) : m_device(device), m_info(info)
    {
        try {
            // The width is widened before multiplying: 30000 by 30000 CMYK pixels need
            // 3,600,000,000 bytes, more than an int holds.
            if (info.cmyk)
                m_samples = QByteArray(qsizetype(info.width) * info.height * 4, Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            m_failed = true;
            return;
        }
        if (info.preview) {
            m_image = QImage(info.width, info.height, QImage::Format_ARGB32);
            // QImage reports a failed allocation, or a zero width or height, by being null instead
            // of throwing.
            m_failed = m_image.isNull();
        }
    }

    void addRow(const QRgb *colors, const unsigned char *cmyk) override
    {
        // Rows beyond the stated height are dropped, since copying them would write behind both
        // buffers.
        if (m_failed || m_row >= m_info.height)
            return;
        if (colors && !m_image.isNull())
            std::memcpy(m_image.scanLine(m_row), colors, size_t(m_info.width) * sizeof(QRgb));
        if (cmyk && !m_samples.isEmpty())
            std::memcpy(m_samples.data() + qsizetype(m_row) * m_info.width * 4, cmyk, size_t(m_info.width) * 4);
        // One counter serves colours and samples, so it advances even when a row brings only one
        // of them.
        ++m_row;
    }

    void finish(const PdfMatrix &imageToPage, const DeviceGState &state) override
    {
        if (m_failed)
            return;
        // The DCT data goes first because a CMYK image can carry it too; the gathered samples are
        // then left unused.
        if (!m_info.jpeg.isEmpty())
            m_device.drawJpegImage(m_info.jpeg, m_image, imageToPage, state);
        else if (m_info.cmyk)
            m_device.drawCmykImage(m_samples, m_info.width, m_info.height, m_image, imageToPage, state);
        else
            m_device.drawImage(m_image, imageToPage, state, false);
    }

private:
    PsDevice &m_device;
    const SampledImageInfo m_info;
    QImage m_image;
    QByteArray m_samples;
    int m_row = 0;
    bool m_failed = false;
};

} // namespace

ImageRowSink::~ImageRowSink() = default;

PsDevice::~PsDevice() = default;

void PsDevice::endPage() {}

void PsDevice::setPageRotation(int) {}

void PsDevice::clipPath(const QPainterPath &, const DeviceGState &, bool) {}

void PsDevice::beginText() {}

void PsDevice::endText() {}

void PsDevice::beginShading(int) {}

void PsDevice::endShading() {}

bool PsDevice::supportsShadings()
{
    return false;
}

bool PsDevice::placesGlyphOutlines() const
{
    return false;
}

bool PsDevice::takesFonts() const
{
    return false;
}

int PsDevice::loadPsFont(const QByteArray &, int, const QByteArray &, const QList<quint16> &, QString *reason,
                         const QByteArray &)
{
    if (reason)
        *reason = QStringLiteral("the device takes no fonts");
    return -1;
}

bool PsDevice::replaceFontProgram(int, const QByteArray &)
{
    return false;
}

void PsDevice::placeGlyphs(const GlyphRun &, const DeviceGState &, int) {}

bool PsDevice::fillShading(const DeviceShading &, const QPainterPath &, const DeviceGState &)
{
    return false;
}

void PsDevice::setSoftMaskOptions(bool, bool) {}

void PsDevice::beginSoftMask(bool) {}

QImage PsDevice::endSoftMask()
{
    return QImage();
}

void PsDevice::beginGroup(bool, bool, const QByteArray &) {}

void PsDevice::endGroup() {}

bool PsDevice::compositesGroups()
{
    return false;
}

void PsDevice::beginGroupWithState(const DeviceGState &groupState, bool isolated, bool knockout)
{
    // Only the blend mode of the group state gets through; a device that needs the rest of it must
    // override this method.
    beginGroup(isolated, knockout, groupState.blendMode);
}

void PsDevice::beginForm() {}

void PsDevice::endForm() {}

bool PsDevice::beginPatternCell(double, double, double, double)
{
    return false;
}

int PsDevice::endPatternCell()
{
    return -1;
}

void PsDevice::placePatternCells(int, const PdfMatrix &, const QList<QPointF> &, const QPainterPath &,
                                 const DeviceGState &)
{
}

bool PsDevice::wantsGlyphOutlines()
{
    return true;
}

double PsDevice::imagePixelScale()
{
    return 0;
}

bool PsDevice::wantsImages()
{
    return true;
}

bool PsDevice::supportsSoftMasks()
{
    return false;
}

void PsDevice::drawJpegImage(const QByteArray &, const QImage &image, const PdfMatrix &imageToPage,
                             const DeviceGState &state)
{
    drawImage(image, imageToPage, state, false);
}

void PsDevice::drawCmykImage(const QByteArray &, int, int, const QImage &image, const PdfMatrix &imageToPage,
                             const DeviceGState &state)
{
    // The samples are dropped and only the preview is drawn. A device that answers false to
    // wantsCmykImagePreview must therefore override this call too, or drawImage gets a null image.
    drawImage(image, imageToPage, state, false);
}

bool PsDevice::wantsCmykImagePreview()
{
    return true;
}

std::unique_ptr<ImageRowSink> PsDevice::beginImageRows(const SampledImageInfo &info)
{
    return std::make_unique<GatheringImageSink>(*this, info);
}

std::int64_t PsDevice::heldPageBytes() const
{
    return 0;
}

bool PsDevice::wantsContentTrace()
{
    return false;
}

void PsDevice::beginContentTrace(const ContentTraceOrigin &, const QByteArray &) {}

void PsDevice::endContentTrace() {}

void PsDevice::beginOperator(int, const QByteArray &) {}

void PsDevice::endOperator(int) {}

} // namespace teskpdf
