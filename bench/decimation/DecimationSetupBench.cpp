// The decimator's set-up alone (clean-up and merging, connectivity, scaling, virtual edges,
// quadrics and the initial heap) on the generated 1,000,000-triangle grid (2,500 in a smoke
// run, as is the 100,000-triangle grid) and on the scoreboard's welded torus of 2,000,000 and 200,000
// triangles (4,000 in a smoke run), on one thread, with the parameters the decimation driver sets. Run one case per
// process for its peak memory:
//   qvn_decimation_bench --benchmark_filter=<name>

#include "bench/decimation/BumpyTorus.h"
#include "bench/decimation/DecimatorRun.h"
#include "bench/decimation/SineGrid.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/support/Smoke.h"
#include "core/FreeCores.h"
#include "core/ProcessFacts.h"
#include "tests/simplify/support/CollapseCore.h"

#include <benchmark/benchmark.h>

namespace {

void setUpMesh(benchmark::State& benchState, const std::vector<double>& gridPositions,
               const std::vector<std::uint32_t>& gridIndices)
{
    std::uint64_t edges = 0;
    for (auto _ : benchState) {
        benchState.PauseTiming();
        std::vector<double> positions = gridPositions;
        std::vector<std::uint32_t> indices = gridIndices;
        qvn::SimplificationParams params = benchRunParameters(0);
        qvn::PlainState state;
        state.params = &params;
        state.indices = &indices;
        state.positions = &positions;
        benchState.ResumeTiming();

        qvn::CollapseRun run;
        const qvn::Result result = qvn::setUpEdgeCollapse(state, run);
        if (!result.ok())
            benchState.SkipWithError(result.message());
        edges = run.edges.size();
        benchmark::DoNotOptimize(run.heap.data());
    }
    benchState.counters["triangles"] = double(gridIndices.size() / 3);
    benchState.counters["edges"] = double(edges);
    benchState.counters["peakMB"] = qvnbench::peakMegabytes();
}

void setUpGrid(benchmark::State& benchState, std::size_t columns, std::size_t rows)
{
    std::vector<double> gridPositions;
    std::vector<std::uint32_t> gridIndices;
    qvnbench::makeSineGrid(columns, rows, gridPositions, gridIndices);
    setUpMesh(benchState, gridPositions, gridIndices);
}

// The set-up of the collapse benchmark's plain runs: the welded torus, on `threads` threads
// (0: the default count, the cores this process may run on).
void setUpTorus(benchmark::State& benchState, std::uint64_t triangles, int threads = 1)
{
    const qvnbench::WeldedSurface torus =
        qvnbench::makeWeldedTorus(qvnbench::torusGridFor(qvnbench::smokeSize<std::uint64_t>(triangles, 4000)));
    qvn::setThreadCount(threads > 0 ? threads : qvn::defaultThreadCount());
    benchState.counters["threads"] = double(threads > 0 ? threads : qvn::defaultThreadCount());
    setUpMesh(benchState, torus.positions, torus.indices);
    qvn::setThreadCount(0);
}

void BM_SetUpMillionTriangleGrid(benchmark::State& state)
{
    const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
    setUpGrid(state, size.columns, size.rows);
}
BENCHMARK(BM_SetUpMillionTriangleGrid)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

void BM_SetUpHundredThousandTriangleGrid(benchmark::State& state)
{
    setUpGrid(state, qvnbench::smokeSize<std::size_t>(317, 51), qvnbench::smokeSize<std::size_t>(161, 26));
}
BENCHMARK(BM_SetUpHundredThousandTriangleGrid)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));

// The argument is the thread count (0: the default count).
void BM_SetUpTorus2M(benchmark::State& state) { setUpTorus(state, 2000000, int(state.range(0))); }
BENCHMARK(BM_SetUpTorus2M)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

void BM_SetUpTorus200k(benchmark::State& state) { setUpTorus(state, 200000); }
BENCHMARK(BM_SetUpTorus200k)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));

} // namespace
