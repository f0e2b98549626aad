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
    // What the colour conversion has converted so far: colour operators rewritten in content
    // streams, image XObjects and inline images, colour spaces replaced, shadings.
    int colourValues = 0;
    int images = 0;
    int colourSpaces = 0;
    int shadings = 0;
    // Transparency groups left out so far (by the conversion and by the page import).
    int droppedGroups = 0;

    bool hasConversion() const { return profile != nullptr; }
};

} // namespace teskpdf
