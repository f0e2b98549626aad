/*
 * Turns packed RGB bytes into packed CMYK bytes with one call of the profile; 7 input bytes give 2
 * pixels and 8 output bytes.
 */
#include "apps/pdfconv/colour_conversion.h"

#include "engine/devices/icc/icc_profile.h"

namespace teskpdf {

QByteArray convertRgbPixels(const PsIccProfile &profile, const QByteArray &rgb)
{
    const qsizetype pixels = rgb.size() / 3;
    QByteArray cmyk(pixels * 4, Qt::Uninitialized);
    profile.rgbToCmykRow(reinterpret_cast<const uint8_t *>(rgb.constData()), reinterpret_cast<uint8_t *>(cmyk.data()),
                         pixels);
    return cmyk;
}

} // namespace teskpdf
