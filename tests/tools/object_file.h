// Object files of the probe: "N 0 obj ... endobj" objects (streams included) without header,
// cross-reference data or page tree, as tests write fixtures of single PDF objects.
#pragma once

#include "engine/cos/pdi_document.h"

#include <QString>

#include <functional>

namespace teskprobe {

// Reads FILE as a document: a header and a one-page tree are added after its objects, and the
// reader rebuilds the cross-reference data by its scan. Runs body on the document with the
// number of the first "N G obj" in the file and returns its exit code. An unreadable file
// prints the reason to standard error and gives 2; a file without object header or with object
// numbers above 99,999,999 likewise gives 1, and so does a PdfException from the reader or the
// body, printed as "error CODE: MESSAGE".
int runOnObjectFile(const QString &path, const std::function<int(teskpdf::PdiDocument &, int)> &body);

} // namespace teskprobe
