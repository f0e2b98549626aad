// The ICCBased colour space of a PDF file ([/ICCBased stream]), read one way for rendering and
// for the CMYK conversion: its embedded profile, whether colours go through it, and its number
// of components.
#pragma once

#include "engine/cos/cos_obj.h"

#include <memory>

namespace teskpdf {

class PdiDocument;
class PsIccProfile;

// The embedded profile of the stream `stream` refers to; null when there is none or its data is
// no profile PsIccProfile reads (`unreadable`, when given, then tells the second case).
std::shared_ptr<PsIccProfile> readIccBasedProfile(PdiDocument &document, const CosObj &stream,
                                                  bool *unreadable = nullptr);

// The number of components of an ICCBased space: the profile's channel count when there is a
// profile (N follows it), otherwise N when it is 1, 3 or 4, and 3 for any other N.
int iccBasedComponents(const PsIccProfile *profile, qint64 n);

// Whether colours of the space go through the profile: not without one, nor for a three-channel
// profile equivalent to sRGB (device RGB is sRGB already).
bool convertsThroughProfile(const PsIccProfile *profile);

struct IccBasedSpace {
    int components = 3;
    std::shared_ptr<PsIccProfile> profile; // the profile colours go through, or null
    bool unreadableProfile = false;
};

// All of the above for the space's second element `stream`.
IccBasedSpace readIccBasedSpace(PdiDocument &document, const CosObj &stream);

} // namespace teskpdf
