// The interpreter's graphics state: saving, restoring and resetting it.
#include "engine/postscript/interp.h"

#include "engine/devices/ps_device.h"

namespace teskpdf {

// Copies the interpreter's drawing state out to a record and back, and puts it to its starting
// values. A record pairs the device's part, gstate, with the interpreter's own path, point, font,
// colour and page settings, so a field added to saveGraphicsState also needs its line in
// restoreGraphicsState. The byte count uses device unchecked; liveBytes tests it for null first.
std::int64_t Interp::deviceHeldBytes() const
{
    return device->heldPageBytes();
}

InterpGState Interp::saveGraphicsState() const
{
    InterpGState state;
    state.device = gstate;
    state.currentPath = currentPath;
    state.currentPoint = currentPoint;
    state.hasCurrentPoint = hasCurrentPoint;
    state.currentFont = currentFont;
    state.currentColorSpace = currentColorSpace;
    state.colorComponents = colorComponents;
    state.currentPattern = currentPattern;
    state.patternBaseColor = patternBaseColor;
    state.pageSizeOverride[0] = pageSizeOverride[0];
    state.pageSizeOverride[1] = pageSizeOverride[1];
    state.pageOrientation = pageOrientationSetting;
    return state;
}

void Interp::restoreGraphicsState(const InterpGState &state)
{
    gstate = state.device;
    currentPath = state.currentPath;
    currentPoint = state.currentPoint;
    hasCurrentPoint = state.hasCurrentPoint;
    currentFont = state.currentFont;
    currentColorSpace = state.currentColorSpace;
    colorComponents = state.colorComponents;
    currentPattern = state.currentPattern;
    patternBaseColor = state.patternBaseColor;
    // Outside document mode, page settings changed since the save outlive the restore: an override
    // saved as 0 and then set to 300 stays 300.
    if (documentMode) {
        pageSizeOverride[0] = state.pageSizeOverride[0];
        pageSizeOverride[1] = state.pageSizeOverride[1];
        pageOrientationSetting = state.pageOrientation;
    }
}

// The current font, page size override and orientation keep their values.
void Interp::resetGraphicsState()
{
    gstate = DeviceGState();
    currentPath = QPainterPath();
    currentPoint = QPointF(0, 0);
    hasCurrentPoint = false;
    currentPattern = PsObject();
    patternBaseColor = DeviceColor();
    currentColorSpace = PsObject::makeName(QByteArrayLiteral("DeviceGray"));
    colorComponents = {0.0};
    // Must follow the new gstate, which would overwrite the colours, and the space and components
    // it converts.
    gstate.fillColor = deviceColor(currentColorSpace, colorComponents);
    gstate.strokeColor = gstate.fillColor;
}

void Interp::erasePage()
{
    if (!pageOpen || !device)
        return;
    // A state of its own keeps the program's current colours out of the erasing fill.
    DeviceGState state;
    state.fillColor = deviceColor(PsObject::makeName(QByteArrayLiteral("DeviceGray")), {1.0});
    state.strokeColor = state.fillColor;
    QPainterPath page;
    page.setFillRule(Qt::WindingFill);
    page.addRect(QRectF(pageOrigin[0], pageOrigin[1], pageSize[0], pageSize[1]));
    device->fillPath(page, state, false);
}

} // namespace teskpdf
