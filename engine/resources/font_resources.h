// The font objects written at the end of a document: composite (Type0) fonts with their
// embedded, usually subsetted programs, and simple fonts that are not embedded.
#pragma once

namespace teskpdf {

class PdfFont;
class PdfOutput;

// Writes every object of a font that content uses (object number not 0): a simple font
// through writeSimpleFont, any other as a Type0 font with a CIDFontType0/2 descendant,
// descriptor, program, CIDSet (subsets below PDF 2.0), widths and ToUnicode map; the font
// dictionary takes the font's object number. Errors are those of the output.
void writeFontResources(PdfFont &font, PdfOutput &output);

// Writes a simple font (descriptor, widths of the codes used, WinAnsi/MacRoman or its
// built-in encoding with Differences and ToUnicode) under the font's object number.
void writeSimpleFont(PdfFont &font, PdfOutput &output);

} // namespace teskpdf
