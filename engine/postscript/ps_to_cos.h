// PostScript values as PDF objects, so that code reading functions from PDF objects can read
// PostScript function dictionaries.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/postscript/ps_object.h"

#include <cstdint>

namespace teskpdf {

class PdiDocument;

// What one conversion may produce. Values that share composites can stand for far more than
// they hold (an array whose elements are that array), so a conversion is bounded by the
// values it converts and the string bytes it copies as well as by its depth; past a bound
// values become null. One budget may serve several conversions that belong together.
struct PsToCosBudget {
    std::int64_t values = 100'000;
    std::int64_t stringBytes = std::int64_t(256) << 20;
};

// The PDF value of a PostScript value: numbers as reals, booleans, strings, names, arrays and
// dictionaries converted element by element (null below depth 16 and for values without a PDF
// counterpart). A dictionary with a string DataSource becomes a new object in document, with
// the string as its stream data, and the result is a reference to it. Callers pass depth 0.
// Without a budget each call gets a fresh one.
CosObj psValueToCos(const PsObject &value, PdiDocument &document, int depth = 0, PsToCosBudget *budget = nullptr);

} // namespace teskpdf
