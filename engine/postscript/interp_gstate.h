// One entry of the interpreter's graphics-state stack.
#pragma once

#include "engine/devices/device_state.h"
#include "engine/postscript/ps_object.h"

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace teskpdf {

// The device part of the interpreter's graphics state is the state every painting call
// hands to the page device; its colours are device colours.
using InterpColor = DeviceColor;
using InterpDeviceState = DeviceGState;

struct InterpGState {
    InterpDeviceState device;
    QPainterPath currentPath;
    QPointF currentPoint;
    bool hasCurrentPoint = false;
    PsObject currentFont;
    PsObject currentColorSpace;
    QList<double> colorComponents;
    PsObject currentPattern;
    InterpColor patternBaseColor;
    double pageSizeOverride[2] = {0, 0};
    int pageOrientation = 0;
};

} // namespace teskpdf
