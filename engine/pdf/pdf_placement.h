// Placement of an object of known natural size (an image, an imported page) at a reference
// point of a content stream, from the placement options scale, rotate, orientate, boxsize,
// position and fitmethod.
#pragma once

#include "engine/cos/pdf_matrix.h"

#include <QPointF>

namespace teskpdf {

class OptionList;

// Where and how big an object is drawn. The caller draws the object in its own coordinate box
// scaled to fittedWidth x fittedHeight inside the system that referenceMatrix and boxMatrix
// establish (PdfContent::applyPlacement writes those two and the clip).
struct FitResult {
    PdfMatrix matrix;       // first boxMatrix, then referenceMatrix
    double fittedWidth = 0; // in the object's own (unturned) orientation
    double fittedHeight = 0;
    QPointF origin;      // the object's (0, 0) mapped through matrix
    double boxWidth = 0; // boxsize, 0 when absent
    double boxHeight = 0;
    PdfMatrix referenceMatrix; // rotation by rotate, then translation to the reference point
    PdfMatrix boxMatrix;       // orientation, then the offset inside the box
    bool clip = false;         // fitmethod clip with a usable box
};

// Reads the placement options of an already parsed list (each key is marked evaluated) for an
// object of natural size width x height placed at (x, y). Raises only what the option getters
// raise (2102 for an ill-formed number, list or keyword).
FitResult parseFitOptions(const OptionList &options, double x, double y, double width, double height);

} // namespace teskpdf
