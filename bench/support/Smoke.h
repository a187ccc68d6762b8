#pragma once

// The iteration count of a benchmark that fixes its own: as written, or 1 when the
// environment variable QVN_BENCH_SMOKE is set (scripts/bench --smoke, run by scripts/test to
// check that every benchmark still runs).

#include <cstdint>
#include <cstdlib>

namespace qvnbench {

inline std::int64_t iterations(std::int64_t count)
{
    static const bool smoke = std::getenv("QVN_BENCH_SMOKE") != nullptr;
    return smoke ? 1 : count;
}

} // namespace qvnbench
