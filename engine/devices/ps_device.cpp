#include "engine/devices/ps_device.h"

namespace teskpdf {

PsDevice::~PsDevice() = default;

void PsDevice::endPage() {}

void PsDevice::clipPath(const QPainterPath &, const DeviceGState &, bool) {}

void PsDevice::beginText() {}

void PsDevice::endText() {}

void PsDevice::beginShading(int) {}

void PsDevice::endShading() {}

bool PsDevice::supportsShadings()
{
    return false;
}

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
    drawImage(image, imageToPage, state, false);
}

bool PsDevice::wantsCmykImagePreview()
{
    return true;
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
