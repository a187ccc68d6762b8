#pragma once

// The clamping rule of the decimation parameters: the smaller of the value and the upper
// bound, then the larger of that and 0, so that a value that compares false against the
// bound (not a number) becomes the upper bound.

namespace qvn {

inline double clampParameter(double value, double upper)
{
    const double limited = value < upper ? value : upper;
    return limited > 0.0 ? limited : 0.0;
}

inline double clampToUnit(double value) { return clampParameter(value, 1.0); }

} // namespace qvn
