// The whole decimator through decimateMesh, without attributes and with the parameters the
// decimation driver sets, on the generated 1,000,000-triangle grid (2,500 in a smoke run)
// reduced to 10 % and to 1 % of its faces. Run one case per process for its peak memory:
//   qvn_decimation_bench --benchmark_filter=BM_Decimate<name>

#include "bench/decimation/SineGrid.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/decimation/TimedDecimation.h"
#include "bench/support/Smoke.h"

#include <benchmark/benchmark.h>

namespace {

void decimateGrid(benchmark::State& benchState, double fraction)
{
    qvnbench::DecimatorMesh grid;
    const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
    qvnbench::makeSineGrid(size.columns, size.rows, grid.positions, grid.indices);
    const auto target = std::uint64_t(fraction * double(grid.faces()));
    std::vector<double> resultPositions;
    std::vector<std::uint32_t> resultIndices;
    const double seconds = qvnbench::timeDecimation(benchState, grid, qvnbench::Carry::None, target,
                                                    [&](const qvnbench::DecimatorRun& run) {
                                                        resultPositions = run.positions.vector();
                                                        resultIndices = run.indices.vector();
                                                    });
    if (seconds < 0.0)
        return;
    qvnbench::reportDecimationFigures(benchState, target, grid.positions, grid.indices, resultPositions, resultIndices);
}

void BM_DecimateGridToTenPercent(benchmark::State& state) { decimateGrid(state, 0.10); }
BENCHMARK(BM_DecimateGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateGridToOnePercent(benchmark::State& state) { decimateGrid(state, 0.01); }
BENCHMARK(BM_DecimateGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

} // namespace
