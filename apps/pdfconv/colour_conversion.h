// Conversion of colours to the CMYK output profile of a PDF output's colour target.
#pragma once

#include <QByteArray>

namespace teskpdf {

class PsIccProfile;

// Converts the whole pixels of `rgb` (R, G, B bytes; a remainder of one or two bytes is
// ignored) to C, M, Y, K bytes through the profile, in the same order.
QByteArray convertRgbPixels(const PsIccProfile &profile, const QByteArray &rgb);

} // namespace teskpdf
