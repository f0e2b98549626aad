// Post-processing of a finished document: optimizing and linearizing, and the reference
// renumbering they share with the writers of document-level objects.
//
// optimizePdf and linearizePdf are all-or-nothing: an empty result means the document could
// not be rewritten, and the caller keeps the bytes it has. Neither throws or reports.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QHash>

namespace teskpdf {

class PdfEncryptor;

// A smaller copy of a finished document: byte-for-byte equal objects merged, objects the
// trailer's Root, Info and Encrypt do not reach dropped, the rest renumbered 1..n in input
// order and re-encrypted with `encryptor` (null when the document is not encrypted), written
// with a classic cross-reference table. Empty when nothing was merged or dropped, or when the
// file cannot be rewritten (unreadable, object streams, direct Root, a reference that cannot be
// renumbered).
QByteArray optimizePdf(const QByteArray &pdf, const PdfEncryptor *encryptor);

// The linearized copy of a finished document (first page first, with a hint stream), every
// object renumbered in file order and re-encrypted with `encryptor` (null when the document is
// not encrypted). Empty when the file cannot be linearized (unreadable, object streams, direct
// Root, a page that inherits attributes from the page tree, a reference that cannot be
// renumbered, a result of 4 GiB or more).
QByteArray linearizePdf(const QByteArray &pdf, const PdfEncryptor *encryptor);

// A copy of the value in which every indirect reference whose number is a key of `renumber`
// carries the mapped number; other references stay as they are. Arrays and dictionary values
// are walked at any depth; other kinds are copied unchanged. The value passed in is not changed.
CosObj renumberRefs(const CosObj &value, const QHash<int, int> &renumber);

} // namespace teskpdf
