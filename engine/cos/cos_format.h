// PDF text of values and the small formatting helpers every writer of PDF syntax shares.
// All output is byte-exact and deterministic.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace teskpdf {

// Appends the PDF text of the value to out. Dictionaries are written in key (byte) order,
// each entry as "/Key value\n" between "<<" and ">>"; arrays as "[a b c]"; references as
// "N 0 R". A kind number outside 0..9 appends nothing.
void serializeObj(const CosObj &obj, QByteArray &out);

// Convenience: the PDF text of a value.
QByteArray serializeObj(const CosObj &obj);

// The PDF text of a number: NaN and infinities give 0; integral values below 1e15 in
// magnitude are written as integers; everything else in fixed point with four decimals,
// trailing zeros and a trailing point removed (C locale, no exponent).
QByteArray formatNumber(double value);
// The same, appended to `out`.
void appendNumber(double value, QByteArray &out);
// The bytes as hexadecimal digits, two per byte (upper case unless lowerCase), appended to `out`.
void appendHexDigits(QByteArrayView bytes, QByteArray &out, bool lowerCase = false);
// The same digits written to `out`, which has room for 2 * bytes.size(); returns their end.
char *writeHexDigits(QByteArrayView bytes, char *out, bool lowerCase = false);
// The most characters writeNumber writes: the largest double needs 309 digits before the point.
constexpr int kMaxNumberChars = 400;
// The same, written to `out`, which has room for kMaxNumberChars; returns the end of the text.
// Writers of long runs of numbers put whole lines together in a local buffer with it and
// append each line once.
char *writeNumber(double value, char *out);
// The same, with the value a reader gets back from the text in *written (as std::from_chars
// reads it), mostly without reading the text back.
char *writeNumber(double value, char *out, double *written);

// A name's bytes (without slash) with every byte outside 0x21..0x7E and each of
// # % ( ) / < > [ ] { } written as "#XX" (upper-case hexadecimal).
QByteArray escapeName(const QByteArray &name);

// A String value for a text: its Latin-1 bytes when every UTF-16 unit lies in 32..126,
// otherwise FE FF followed by the UTF-16BE units.
CosObj textString(const QString &text);

// An array of four Real values x1 y1 x2 y2.
CosObj rectObj(double x1, double y1, double x2, double y2);

// The non-empty words of a text separated by Unicode white space, in order.
QStringList splitWhitespace(const QString &text);

} // namespace teskpdf
