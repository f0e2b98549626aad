// Decoding stream data by the filters named in a stream dictionary.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>

namespace teskpdf {

class PdiDocument;

// The bytes after all filters of the dictionary (Filter and DecodeParms, resolved through the
// document when one is given). No Filter returns the raw bytes as they are. Raises
// PdfException 6000 for a filter not handled here (image compressions included), for Flate data
// that cannot be inflated and for output beyond the decoders' bounds.
QByteArray decodeStream(const CosDict &dict, const QByteArray &raw, PdiDocument *doc);

// Undoes a PNG or TIFF predictor given by decode parameters (read unresolved); no parameters
// or parameters out of range leave the data unchanged.
QByteArray applyPredictor(const CosDict *params, QByteArray data);

} // namespace teskpdf
