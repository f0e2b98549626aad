// The PNG output: every page of the range as a PNG image with an alpha channel.
#pragma once

#include "engine/context/engine_options.h"

#include <QString>

namespace teskpdf {

class PdiDocument;

// The file of the k-th page of the range (k from 1): `outputPath` with ".png" appended unless
// it ends so (any case), and for k above 1 "_k" before the name's last '.'.
QString pngPageFileName(const QString &outputPath, int k);

// Renders each page of the range (`pngDpi`, 150 when 0 or less) on a transparent background
// and saves it. Returns 0, 2 when a page cannot be rendered or 253 when a file cannot be
// written; the first failure ends the output, earlier files stay. Pages are drawn on one thread
// per core, each with the document opened again; files, log lines and the document's notes
// come in page order, as from one thread.
int writePngOutput(const PsEngineOptions &options, PdiDocument &document);

} // namespace teskpdf
