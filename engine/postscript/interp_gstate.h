// One entry of the interpreter's graphics-state stack.
#pragma once

#include "engine/postscript/ps_object.h"

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace teskpdf {

// A colour as the graphics state keeps it: the kind (0 gray, 1 RGB, 2 CMYK, 3 spot,
// 4 pattern) and up to four components.
struct InterpColor {
    int kind = 0;
    double components[4] = {0, 0, 0, 0};
};

// The device part of the interpreter's graphics state: colours, line state, dash and
// overprint, as painting calls hand them to the page device.
struct InterpDeviceState {
    InterpColor fillColor;
    InterpColor strokeColor;
    double lineWidth = 1;
    int lineCap = 0;
    int lineJoin = 0;
    double miterLimit = 10;
    double flatness = 1;
    QList<double> dashArray;
    double dashPhase = 0;
    bool overprintFill = false;
    bool overprintStroke = false;
};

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
