// Classifying operator lines of content streams.
#pragma once

#include <QByteArray>

namespace teskpdf {

// True when the line holds an operator that may draw something: any operator other than the
// state, path, clipping, text-state, colour and marked-content operators and the keywords
// true, false and null. Numbers, names, strings, arrays, dictionaries and comments are skipped.
bool containsMarkingOperator(const QByteArray &line);

} // namespace teskpdf
