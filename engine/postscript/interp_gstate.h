// One entry of the interpreter's graphics-state stack.
#pragma once

#include "engine/devices/device_state.h"
#include "engine/postscript/ps_object.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace teskpdf {

// What gsave keeps: the device state that painting calls carry, and what only the
// interpreter needs. Its PsObject fields share their payloads with the live values.
struct InterpGState {
    DeviceGState device;
    QPainterPath currentPath;
    QPointF currentPoint;
    bool hasCurrentPoint = false;
    PsObject currentFont;
    PsObject currentColorSpace;
    QList<double> colorComponents;
    PsObject currentPattern;
    DeviceColor patternBaseColor;
    double pageSizeOverride[2] = {0, 0};
    int pageOrientation = 0;
};

} // namespace teskpdf
