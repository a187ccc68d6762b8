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

// The size of a generated input: `full` in the measured run, `small` in the smoke run, where
// the sanitizers make every step many times slower and only the running counts.
template <class T>
T smokeSize(T full, T small)
{
    return smokeMode() ? small : full;
}

} // namespace qvnbench
