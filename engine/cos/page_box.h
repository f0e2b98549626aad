// A page's boxes (MediaBox, CropBox, BleedBox, TrimBox, ArtBox) as the page tree gives them.
#pragma once

#include <QByteArray>

#include <optional>

namespace teskpdf {

class CosObj;
class PdiDocument;

// A page box with its corners ordered: (x0, y0) lower left, (x1, y1) upper right.
struct PageBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

// The box `key` ("MediaBox", "CropBox", ...) of the page or its nearest ancestor holding it:
// an array whose first four entries are numbers (also through references), its corners
// ordered; none when missing or malformed.
std::optional<PageBox> pageBox(PdiDocument &document, const CosObj &page, const QByteArray &key);

} // namespace teskpdf
