// Installed fonts as programs to embed in place of those a document leaves out: outputs whose
// standard requires every font embedded (PDF/A, PDF/X) carry the installed font that the pages
// are drawn with, in the form a font dictionary takes it.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace teskpdf {

class PdiDocument;

struct FontStandIn {
    // The key of the font descriptor that takes the program ("FontFile", "FontFile2" or
    // "FontFile3"), and the program's Subtype for FontFile3 ("Type1C").
    QByteArray fileKey;
    QByteArray fileSubtype;
    QByteArray program;
    // FontFile: the lengths of the clear-text, encrypted and trailing parts; FontFile2: Length1.
    qint64 length1 = 0, length2 = 0, length3 = 0;
    // The font dictionary's Subtype with this program ("Type1" or "TrueType").
    QByteArray fontSubtype;
    QByteArray postScriptName; // the installed font's
    // Descriptor values in glyph space (1000 units an em).
    double bbox[4] = {0, 0, 0, 0};
    double ascent = 0, descent = 0, capHeight = 0, italicAngle = 0;
    int flags = 0;
    // Widths of codes 0..255 as the pages are drawn with this font, and the names of the
    // program's glyphs that draw them (empty: none, or a program without names).
    QList<double> widths;
    QList<QByteArray> glyphNames;
};

// The stand-in for a simple font (Type1, MMType1, TrueType) without an embedded program: the
// installed font that draws it. False, with the reason, when there is none or its file is of no
// form a font dictionary takes (a collection, an unreadable file).
bool makeFontStandIn(PdiDocument *document, const CosObj &font, FontStandIn &standIn, QString *reason);

// The parts of a Type 1 program (PFB segments or PFA text, the encrypted part made binary), for
// embedding; false when the bytes are neither.
bool splitType1Program(const QByteArray &bytes, QByteArray &program, qint64 &clearText, qint64 &encrypted,
                       qint64 &trailer);

} // namespace teskpdf
