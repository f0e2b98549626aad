// Reading the few header and tag fields of ICC profiles that the engine needs, and the
// built-in sRGB profile.
#pragma once

#include <QByteArray>
#include <QString>

namespace teskpdf {

// What the header's colour-space signature (bytes 16..19) says about a profile.
struct IccHeaderInfo {
    // Components as the PDF object gets them: 1 for GRAY, 4 for CMYK, 3 for anything else
    // (including Lab, multi-channel spaces and data too short to hold the signature).
    int components = 3;
    // "DeviceGray", "DeviceRGB" or "DeviceCMYK", matching components.
    QByteArray alternate = "DeviceRGB";
    // Channels the signature really names (2 for "2CLR", 5 for "5CLR", 3 for "Lab ");
    // 3 when the signature is unknown or the data is shorter than 20 bytes.
    int signatureChannels = 3;
};

IccHeaderInfo iccHeaderInfo(const QByteArray &profile);

// The profile's description: the first "desc" tag (textDescriptionType or the first record
// of multiLocalizedUnicodeType); otherwise the complete base name of profileName, or
// profileName itself when that is empty. Never fails; every offset is checked against the data.
QString iccProfileDescription(const QByteArray &profile, const QString &profileName);

// The built-in sRGB display profile of ICC version 2.1, 2524 bytes, built afresh on each call.
QByteArray buildSrgbIccProfile();

} // namespace teskpdf
