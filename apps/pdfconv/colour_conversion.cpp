#include "apps/pdfconv/colour_conversion.h"

#include "engine/devices/icc/icc_profile.h"

namespace teskpdf {

QByteArray convertRgbPixels(const PsIccProfile &profile, const QByteArray &rgb)
{
    const qsizetype pixels = rgb.size() / 3;
    QByteArray cmyk(pixels * 4, Qt::Uninitialized);
    const uint8_t *in = reinterpret_cast<const uint8_t *>(rgb.constData());
    uint8_t *out = reinterpret_cast<uint8_t *>(cmyk.data());
    for (qsizetype i = 0; i < pixels; ++i)
        profile.rgbToCmyk(in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 4 * i);
    return cmyk;
}

} // namespace teskpdf
