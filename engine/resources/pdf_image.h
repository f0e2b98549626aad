// A loaded image of the engine (handle = index in the engine's image list).
// Holds what the document bookkeeping reads; image loading and writing add their own fields.
#pragma once

namespace teskpdf {

struct PdfImage {
    int bitsPerComponent = 8;
    int objNum = 0;      // XObject written in the current document, 0 while not written
    bool closed = false; // close_image marks the record and keeps it
};

} // namespace teskpdf
