// Placement of an object of known natural size (an image, an imported page) at a reference
// point: the options scale, rotate, orientate, boxsize, position and fitmethod.
#pragma once

#include "engine/cos/pdf_matrix.h"

#include <QPointF>

namespace teskpdf {

class OptionList;

struct FitResult {
    PdfMatrix matrix;          // first boxMatrix, then referenceMatrix
    double fittedWidth = 0;    // in the object's own (unrotated) orientation
    double fittedHeight = 0;
    QPointF origin;            // the object's (0, 0) mapped through matrix
    double boxWidth = 0;
    double boxHeight = 0;
    PdfMatrix referenceMatrix; // rotation, then translation to the reference point
    PdfMatrix boxMatrix;       // orientation, then the offset inside the box
    bool clip = false;         // clip to the box (fitmethod clip with a usable box)
};

// Reads the placement options (all marked evaluated) for an object of natural size width x
// height placed at (x, y). Throws only what the option getters throw (2102).
FitResult parseFitOptions(OptionList &options, double x, double y, double width, double height);

} // namespace teskpdf
