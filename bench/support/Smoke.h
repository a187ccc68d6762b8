#pragma once

// The smoke run of the benchmarks: scripts/bench --smoke (run by scripts/test to check that
// every benchmark still runs) sets the environment variable QVN_BENCH_SMOKE. Benchmarks that
// fix their iteration count take 1 then, and those on large generated inputs take a small one.

#include <cstdint>
#include <cstdlib>

namespace qvnbench {

inline bool smokeMode()
{
    static const bool smoke = std::getenv("QVN_BENCH_SMOKE") != nullptr;
    return smoke;
}

inline std::int64_t iterations(std::int64_t count) { return smokeMode() ? 1 : count; }

} // namespace qvnbench
