// Base encodings and glyph names of simple fonts, turned into Unicode.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace teskpdf {

// Unicode of a code in a base encoding. "WinAnsiEncoding" maps 128..159 through Windows-1252
// (its five undefined codes map to themselves); "MacRomanEncoding" maps 128..255 through the
// Mac OS Roman character set. Every other code, every code above 255 and every other encoding
// name (StandardEncoding included) comes back unchanged. Never fails.
quint32 encodingToUnicode(const QByteArray &encodingName, quint32 code);

// Unicode of a glyph name: "uniXXXX" (more characters after the four hex digits are ignored),
// "uXXXX" to "uXXXXXX", a single ASCII letter, or a name of the built-in table (the Adobe
// Glyph List's names with one code point). 0 when the name gives none. Thread-safe; the table is built at the first call.
quint32 glyphNameToUnicode(const QByteArray &glyphName);

// The text a glyph name stands for, by the glyph list's rules: the part before the first
// period only ("zero.os" gives "0", "a.sc" "a"), split at underscores into components whose
// texts are joined ("f_f" gives "ff", "T_h" "Th"); a component is "uni" with one or more groups
// of four hexadecimal digits (one character each, surrogates excluded), or any name
// glyphNameToUnicode reads. A component that gives nothing adds nothing; empty when no
// component gives a character (".notdef", "g12"). Thread-safe.
QString glyphNameText(const QByteArray &glyphName);

// glyphNameText's text, and whether the name was read whole: every component gave its whole
// text (false for ".notdef", "A_", "a_g12_b", "uniD800", "u110000"). Readers that take a
// glyph name's text only when all of it reads look at `whole`.
struct GlyphNameReading {
    QString text;
    bool whole = false;
};
GlyphNameReading readGlyphName(const QByteArray &glyphName);

// Whether a font name names a font of the Dingbats design: it holds "Dingbats" (ZapfDingbats,
// ITCZapfDingbats, copies such as "ZapfDingbats-Reverse") or is URW's "D050000L", also after a
// subset tag.
bool isDingbatsFontName(QByteArrayView fontName);

// Unicode of a glyph name of the Dingbats font: a1 to a206, through the Unicode table of its
// encoding (the bracket ornaments at U+2768 to U+2775). 0 for any other name. Text extractors
// read these names so only in fonts of that design (see isDingbatsFontName).
quint32 dingbatsGlyphUnicode(const QByteArray &glyphName);

// Standard glyph name of a printable ASCII code (32..126): "space", "quotesingle", "grave",
// the letter itself for A-Z and a-z. Empty for any other code.
QByteArray asciiGlyphName(int code);

// Glyph name of a code in StandardEncoding: asciiGlyphName for 32..126, the encoding's names
// for 161..251 ("fi" for 174). Empty for undefined codes.
QByteArray standardEncodingGlyphName(int code);

// A glyph name of a character: the ASCII names of asciiGlyphName, else a name of the built-in
// table for it (the shortest, then the first in byte order, where several share it). Empty when the table
// names none. Thread-safe.
QByteArray unicodeGlyphName(quint32 u);

} // namespace teskpdf
