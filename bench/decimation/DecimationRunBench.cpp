// The whole decimator through decimateMesh, without attributes and with the parameters the
// decimation driver sets, on the generated 1,000,000-triangle grid (40,000 in a smoke run)
// reduced to 10 % and to 1 % of its faces. Run one case per process for its peak memory:
//   qvn_decimation_bench --benchmark_filter=BM_Decimate<name>

#include "bench/decimation/RunParameters.h"
#include "bench/decimation/SineGrid.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/support/Smoke.h"
#include "simplify/Decimator.h"

#include <benchmark/benchmark.h>

namespace {

void decimateGrid(benchmark::State& benchState, double fraction)
{
    std::vector<double> gridPositions;
    std::vector<std::uint32_t> gridIndices;
    const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
    qvnbench::makeSineGrid(size.columns, size.rows, gridPositions, gridIndices);
    const auto target = std::uint64_t(fraction * double(gridIndices.size() / 3));
    std::vector<double> resultPositions;
    std::vector<std::uint32_t> resultIndices;
    for (auto _ : benchState) {
        benchState.PauseTiming();
        qvn::DoubleVector positions;
        positions.vector() = gridPositions;
        qvn::UIntVector indices;
        indices.vector() = gridIndices;
        qvn::SimplificationParams params = benchRunParameters(target);
        qvn::Metrics metrics;
        benchState.ResumeTiming();

        const qvn::Result result =
            qvn::decimateMesh(indices, positions, nullptr, nullptr, params, nullptr, nullptr, nullptr, metrics);
        if (!result.ok()) {
            benchState.SkipWithError(result.message());
            return;
        }
        benchState.PauseTiming();
        resultPositions = positions.vector();
        resultIndices = indices.vector();
        benchState.ResumeTiming();
    }
    qvnbench::reportDecimationFigures(benchState, target, gridPositions, gridIndices, resultPositions, resultIndices);
}

void BM_DecimateGridToTenPercent(benchmark::State& state) { decimateGrid(state, 0.10); }
BENCHMARK(BM_DecimateGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateGridToOnePercent(benchmark::State& state) { decimateGrid(state, 0.01); }
BENCHMARK(BM_DecimateGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

} // namespace
