// The built-in CMYK output profile: the colour management for CMYK colours and image samples
// that come without a profile of their own.
#pragma once

namespace teskpdf {

class PsIccProfile;

// The built-in profile, inflated and parsed on the first call and shared by the whole process
// until it ends; callers do not own it. Null only when the built-in data does not parse.
// Safe from any thread: concurrent first callers wait while one builds it. When the data
// cannot be inflated the PdfException passes to the caller and a later call tries again.
const PsIccProfile *defaultCmykProfile();

} // namespace teskpdf
