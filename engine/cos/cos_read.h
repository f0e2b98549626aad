// Typed reads of PDF values with the fallback a damaged file gets when a value has the wrong
// kind. The forms taking a PdiDocument resolve the value (or the dictionary's entry) first; a
// null document leaves the value as it is.
#pragma once

#include "engine/cos/cos_obj.h"

namespace teskpdf {

class PdiDocument;

// Boolean (1 or 0), Integer and Real as a double; `fallback` for every other kind. Non-finite
// reals are returned as they are.
double scalarOf(const CosObj &value, double fallback = 0.0);
double scalarOf(PdiDocument *doc, const CosObj &value, double fallback = 0.0);

// The number as CosObj::toDouble reads it (booleans 1 or 0, non-numbers their intValue, so 0),
// `fallback` when that is NaN or infinite.
double finiteNumberOf(const CosObj &value, double fallback = 0.0);
double finiteNumberOf(PdiDocument *doc, const CosObj &value, double fallback = 0.0);

// The bytes of a Name; empty for every other kind.
QByteArray nameOf(const CosObj &value);
QByteArray nameOf(PdiDocument *doc, const CosObj &value);
// The name entry of a dictionary for a key; empty when absent or of another kind.
QByteArray nameOf(PdiDocument *doc, const CosObj &dict, const char *key);

// The list of an Array (implicitly shared, not copied); empty for every other kind.
CosArray arrayOf(const CosObj &value);

// The entry of a dictionary for a key, resolved; null when absent or `dict` is no dictionary.
CosObj entryOf(PdiDocument *doc, const CosObj &dict, const char *key);

} // namespace teskpdf
