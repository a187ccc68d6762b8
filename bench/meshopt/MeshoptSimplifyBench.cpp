// The comparison decimator: meshoptimizer's meshopt_simplify on the generated
// 1,000,000-triangle grid of qvn_decimation_bench (2,500 in a smoke run), reduced to 10 % and
// to 1 % of its faces with float positions, target index count 3 x the target faces, target
// error 1.0 (so that only the count stops it) and no options. Run one case per process for its
// peak memory:
//   qvn_meshopt_bench --benchmark_filter=BM_MeshoptGrid<name>

#include "bench/decimation/SineGrid.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/support/Smoke.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

namespace {

void simplifyGrid(benchmark::State& benchState, double fraction)
{
    std::vector<double> gridPositions;
    std::vector<std::uint32_t> gridIndices;
    const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
    qvnbench::makeSineGrid(size.columns, size.rows, gridPositions, gridIndices);
    const std::vector<float> floatPositions(gridPositions.begin(), gridPositions.end());
    const std::size_t vertexCount = floatPositions.size() / 3;
    const auto target = std::uint64_t(fraction * double(gridIndices.size() / 3));
    std::vector<std::uint32_t> resultIndices;
    for (auto _ : benchState) {
        benchState.PauseTiming();
        resultIndices.assign(gridIndices.size(), 0);
        benchState.ResumeTiming();

        const std::size_t count =
            meshopt_simplify(resultIndices.data(), gridIndices.data(), gridIndices.size(), floatPositions.data(),
                             vertexCount, 3 * sizeof(float), std::size_t(3 * target), 1.0f, 0, nullptr);
        resultIndices.resize(count);
    }
    // The simplifier moves no vertex: the result uses the grid's own positions.
    qvnbench::reportDecimationFigures(benchState, target, gridPositions, gridIndices, gridPositions, resultIndices);
}

void BM_MeshoptGridToTenPercent(benchmark::State& state) { simplifyGrid(state, 0.10); }
BENCHMARK(BM_MeshoptGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_MeshoptGridToOnePercent(benchmark::State& state) { simplifyGrid(state, 0.01); }
BENCHMARK(BM_MeshoptGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

} // namespace
