// Colour components, coverages and alphas limited to the unit range.
#pragma once

namespace teskpdf {

// v limited to 0..1; NaN gives 0.
inline double clamp01(double v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

} // namespace teskpdf
