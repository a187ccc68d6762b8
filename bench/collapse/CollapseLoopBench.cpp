// The plain decimator (through decimateMesh, with the parameters of the decimation switches)
// beside meshopt_simplify on the same closed generated torus, at 200,000 and 2,000,000
// triangles reduced to 10 % and 1 % of its faces, one thread each. Each case reports the
// faces reached. With QVN_BENCH_SMOKE set every case runs once on a 24,000-triangle torus.
//   taskset -c 2 qvn_collapse_bench --benchmark_filter=<name>

#include "bench/collapse/BumpyTorus.h"
#include "bench/decimation/RunParameters.h"
#include "bench/support/Smoke.h"
#include "core/ProcessFacts.h"
#include "simplify/Decimator.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstdlib>

namespace {

struct TorusSize {
    std::size_t around;
    std::size_t across;
};

TorusSize torusSize(std::size_t triangles)
{
    if (std::getenv("QVN_BENCH_SMOKE") != nullptr)
        return {200, 60};
    return triangles >= 1000000 ? TorusSize{2000, 500} : TorusSize{632, 158};
}

void decimateTorus(benchmark::State& benchState, std::size_t triangles, double fraction)
{
    const TorusSize size = torusSize(triangles);
    std::vector<double> torusPositions;
    std::vector<std::uint32_t> torusIndices;
    qvnbench::makeBumpyTorus(size.around, size.across, torusPositions, torusIndices);
    const auto target = std::uint64_t(fraction * double(torusIndices.size() / 3));
    qvn::setThreadCount(1);
    std::size_t reached = 0;
    for (auto _ : benchState) {
        benchState.PauseTiming();
        qvn::DoubleVector positions;
        positions.vector() = torusPositions;
        qvn::UIntVector indices;
        indices.vector() = torusIndices;
        qvn::SimplificationParams params = benchRunParameters(target);
        qvn::Metrics metrics;
        benchState.ResumeTiming();
        const qvn::Result result =
            qvn::decimateMesh(indices, positions, nullptr, nullptr, params, nullptr, nullptr, nullptr, metrics);
        if (!result.ok()) {
            benchState.SkipWithError(result.message());
            return;
        }
        reached = indices.size() / 3;
    }
    qvn::setThreadCount(0);
    benchState.counters["faces"] = double(reached);
}

void meshoptTorus(benchmark::State& benchState, std::size_t triangles, double fraction)
{
    const TorusSize size = torusSize(triangles);
    std::vector<double> torusPositions;
    std::vector<std::uint32_t> torusIndices;
    qvnbench::makeBumpyTorus(size.around, size.across, torusPositions, torusIndices);
    const std::vector<float> floatPositions(torusPositions.begin(), torusPositions.end());
    const auto target = std::uint64_t(fraction * double(torusIndices.size() / 3));
    std::vector<std::uint32_t> result;
    std::size_t count = 0;
    for (auto _ : benchState) {
        benchState.PauseTiming();
        result.assign(torusIndices.size(), 0);
        benchState.ResumeTiming();
        count =
            meshopt_simplify(result.data(), torusIndices.data(), torusIndices.size(), floatPositions.data(),
                             floatPositions.size() / 3, 3 * sizeof(float), std::size_t(3 * target), 1.0f, 0, nullptr);
    }
    benchState.counters["faces"] = double(count / 3);
}

void BM_PlainTorus200kToTenPercent(benchmark::State& state) { decimateTorus(state, 200000, 0.10); }
void BM_PlainTorus200kToOnePercent(benchmark::State& state) { decimateTorus(state, 200000, 0.01); }
void BM_PlainTorus2MToTenPercent(benchmark::State& state) { decimateTorus(state, 2000000, 0.10); }
void BM_PlainTorus2MToOnePercent(benchmark::State& state) { decimateTorus(state, 2000000, 0.01); }
void BM_MeshoptTorus200kToTenPercent(benchmark::State& state) { meshoptTorus(state, 200000, 0.10); }
void BM_MeshoptTorus200kToOnePercent(benchmark::State& state) { meshoptTorus(state, 200000, 0.01); }
void BM_MeshoptTorus2MToTenPercent(benchmark::State& state) { meshoptTorus(state, 2000000, 0.10); }
void BM_MeshoptTorus2MToOnePercent(benchmark::State& state) { meshoptTorus(state, 2000000, 0.01); }

BENCHMARK(BM_PlainTorus200kToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_PlainTorus200kToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_PlainTorus2MToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));
BENCHMARK(BM_PlainTorus2MToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));
BENCHMARK(BM_MeshoptTorus200kToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_MeshoptTorus200kToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_MeshoptTorus2MToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));
BENCHMARK(BM_MeshoptTorus2MToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

} // namespace
