// A loaded font of the engine (handle = index in the engine's font list).
// Holds what the document bookkeeping reads; loading and writing fonts add their own fields.
#pragma once

#include <QByteArray>
#include <QString>

namespace teskpdf {

struct PdfFont {
    QString fontName;  // the name given to load_font
    bool embed = false;
    QByteArray program; // the font program, empty when none was loaded
    int objNum = 0;     // font object of the current document, 0 while unused in it

    // Drops what belongs to the finished document; the handle and the program stay.
    void forgetDocument() { objNum = 0; }
};

} // namespace teskpdf
