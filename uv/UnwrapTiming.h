#pragma once

#include "core/Chart.h"

#include <chrono>
#include <cstdint>

// Small measures the unwrapping and packing drivers share.

namespace qvn {

// Seconds since start on the steady clock: nanoseconds divided by 1e9.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
           1e9;
}

inline std::uint64_t chartTriangleCount(const Chart& chart) { return chart.positionIndices.size() / 3; }

} // namespace qvn
