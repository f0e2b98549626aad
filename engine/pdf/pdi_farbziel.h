// The colour target of a PDF output: what the page import does with colours and transparency
// groups. The converter makes it and hands it to the engine, which holds it shared.
#pragma once

#include <memory>

namespace teskpdf {

class PsIccProfile;

struct PdiFarbziel {
    // The CMYK output profile colours are converted to; none = nothing is converted.
    std::shared_ptr<PsIccProfile> profile;
    // Transparency groups are left out of the copy and counted.
    bool dropTransparencyGroups = true;
    // Transparency groups left out so far.
    int droppedGroups = 0;

    bool hasConversion() const { return profile != nullptr; }
};

} // namespace teskpdf
