#include "engine/structure/optimizer.h"

namespace teskpdf {

QByteArray optimizePdf(const QByteArray &, PdfEncryptor *)
{
    return {};
}

QByteArray linearizePdf(const QByteArray &, PdfEncryptor *)
{
    return {};
}

} // namespace teskpdf
