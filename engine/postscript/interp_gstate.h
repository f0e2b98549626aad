// One entry of the interpreter's graphics-state stack.
#pragma once

#include "engine/devices/device_state.h"
#include "engine/postscript/ps_object.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QTransform>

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

// The same affine map as Qt's transform, and back (both use row vectors).
inline QTransform toTransform(const PdfMatrix &m)
{
    return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}

inline PdfMatrix fromTransform(const QTransform &t)
{
    return PdfMatrix{t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
}

} // namespace teskpdf
