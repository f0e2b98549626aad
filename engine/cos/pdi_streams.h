// Decoding stream data by the filters named in a stream dictionary.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/stream_filters.h"

#include <QByteArray>

namespace teskpdf {

class PdiDocument;

// The bytes after all filters of the dictionary (Filter and DecodeParms, resolved through the
// document when one is given). No Filter returns the raw bytes as they are. Raises
// PdfException 6000 for a filter not handled here (image compressions included), for Flate data
// that cannot be inflated and for output of any filter beyond `limit` (unfiltered bytes are
// returned whole: they are held already). `expected`, when not negative, is the size the
// caller expects the decoded bytes to have (an image's samples): a last Flate filter makes its
// output that size at once (see inflateBytes).
QByteArray decodeStream(const CosDict &dict, const QByteArray &raw, PdiDocument *doc,
                        qsizetype limit = kMaxDecodedBytes, qsizetype expected = -1);

// The predictor parameters of decode parameters (read unresolved; none: no predictor).
PredictorParams predictorParams(const CosDict *params);

// Undoes a PNG or TIFF predictor given by decode parameters (read unresolved); no parameters
// or parameters out of range leave the data unchanged.
QByteArray applyPredictor(const CosDict *params, QByteArray data);

// The content of a page from its Contents entry as stored: an array (possibly behind a
// reference) joins the decoded data of each element that is an indirect reference, each
// followed by a line feed, other elements skipped; a single reference gives its decoded data;
// anything else empty content. A stream named several times is decoded once, and the joined
// size is checked before anything is joined: each stream and the joined content are bounded by
// kMaxContentBytes ("Content stream expands beyond 128 MiB", or the filter's message). Decoding
// errors pass through (see decodeStream), unless `page` is given (1-based) and the document's
// skipsUndecodableContent is set: then a stream that cannot be decoded is left out, the rest
// joined, and the document notes it (PdiDocument::note) with the page and the object; a stream
// beyond the bound (or the joined content passing it there) ends the page's content before
// that stream, with an error note (PdiDocument::noteError) naming the stream and the bound.
QByteArray joinedPageContents(PdiDocument &doc, const CosObj &contents, int page = 0);

} // namespace teskpdf
