#pragma once

// The seconds a benchmark step took, for the counters that split a run into its steps.

#include <chrono>

namespace qvnbench {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace qvnbench
