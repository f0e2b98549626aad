// Replacing a finished output file with new bytes without ever leaving a cut file behind.
#pragma once

#include "base/replacing_file.h"

namespace teskpdf {

// Writes bytes to a new file beside fileName and renames it over the old one, keeping the old
// file's permissions; a symbolic link is followed and its target replaced, a device or pipe is
// written in place. On failure the old file stays as it was and the reason is returned;
// success returns an empty text.
using tesk::replaceFileContents;

} // namespace teskpdf
