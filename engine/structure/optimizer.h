// Post-processing of a finished document: optimizing and linearizing.
// Both are all-or-nothing: an empty result means "could not", and the caller keeps the
// document as it was written.
#pragma once

#include <QByteArray>

namespace teskpdf {

class PdfEncryptor;

// A rewritten, usually smaller copy of the document (unreferenced objects dropped, equal
// objects merged, objects renumbered, re-encrypted with the same handler); empty when it
// cannot do its work. Not built yet: always empty.
QByteArray optimizePdf(const QByteArray &document, PdfEncryptor *encryptor);

// The linearized copy of the document; empty when it cannot linearize. Not built yet:
// always empty.
QByteArray linearizePdf(const QByteArray &document, PdfEncryptor *encryptor);

} // namespace teskpdf
