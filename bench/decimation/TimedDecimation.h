#pragma once

// The timed loop of the benchmarks that run the whole decimator on a generated mesh.

#include "bench/decimation/DecimatorRun.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace qvnbench {

// Decimates `mesh` to `targetFaces` once per iteration. The input is copied with the timer
// paused, and `done(run)` sees each result with the timer paused. Returns the seconds of the
// last decimation by a clock of its own, or a negative value after SkipWithError when the
// decimator fails.
template <class Done>
double timeDecimation(benchmark::State& benchState, const DecimatorMesh& mesh, Carry carry, std::uint64_t targetFaces,
                      Done&& done)
{
    double seconds = 0.0;
    for (auto _ : benchState) {
        benchState.PauseTiming();
        DecimatorRun run(mesh, carry);
        qvn::SimplificationParams params = benchRunParameters(targetFaces);
        benchState.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const qvn::Result result = run.decimate(params);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok()) {
            benchState.SkipWithError(result.message());
            return -1.0;
        }
        benchState.PauseTiming();
        done(run);
        benchState.ResumeTiming();
    }
    return seconds;
}

} // namespace qvnbench
