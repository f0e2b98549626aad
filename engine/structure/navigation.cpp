// Document-level navigation written by end_document: destinations, AcroForm, document parts
// and embedded files. No call of the engine fills their lists yet, and with empty lists each
// writer leaves the Catalog unchanged, which is its behaviour for such documents.
#include "engine/pdf/pdf_engine.h"

namespace teskpdf {

void PdfEngine::writeDestinations()
{
}

void PdfEngine::writeAcroForm(QMap<QByteArray, CosObj> &)
{
}

void PdfEngine::writeDocumentParts(QMap<QByteArray, CosObj> &)
{
}

void PdfEngine::writeEmbeddedFiles(QMap<QByteArray, CosObj> &)
{
}

} // namespace teskpdf
