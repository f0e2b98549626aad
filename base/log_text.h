// Text from input (file names, option values, paths, product names) made safe for one log or
// warning line.
#pragma once

#include <QString>

namespace tesk {

// Line feed, carriage return and tab become \n, \r and \t; other control characters \xNN;
// C1 controls, the line and paragraph separators and unpaired surrogates \uNNNN. Everything
// else is kept, so the text cannot start a new line, move the cursor or yield invalid UTF-8.
QString escapeLogText(const QString &text);

} // namespace tesk
