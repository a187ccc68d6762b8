// The two atlas packers on generated chart sets (convex polygons, L-shapes, thin strips with
// log-uniform areas; 1,000 and 10,000 charts, 10 in a smoke run) at resolution 1024 and a
// pixel distance of 2, and the overlap repair on a folded grid chart of about 10,000
// triangles (800 in a smoke run). Both packers stretch the layout to fill the unit square,
// as the driver packing the charts of meshes asks of fast64. The packers report charts per
// second, "efficiency" (the charts' UV area over the unit square), "padded_share" (the
// charts' UV boxes grown by half the pixel distance on each side, over the unit square: what
// the layout could at best reach with that gap) and "of_padded" (efficiency over
// padded_share). The repair reports triangles per second. Rerun with
//   qvn_uv_bench --benchmark_filter='BM_Pack|BM_OverlapRepair'

#include "bench/support/Smoke.h"
#include "core/Chart.h"
#include "uv/OverlapRepair.h"
#include "uv/PackerFast64.h"
#include "uv/PackerHierarchy.h"
#include "uv/UvPredicates.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// The atlas side; a smoke run packs its few charts into a smaller atlas, so that CI's one pass
// over every benchmark stays quick.
std::int32_t atlasResolution() { return qvnbench::smokeMode() ? 128 : 1024; }
constexpr std::int32_t kPixelDistance = 2;

using OwnedCharts = std::vector<std::unique_ptr<qvn::Chart>>;

void addFan(qvn::Chart& chart, const std::vector<std::pair<double, double>>& corners)
{
    const std::uint32_t base = std::uint32_t(chart.uvs.size() / 2);
    for (const auto& [u, v] : corners) {
        chart.uvs.pushBack(u);
        chart.uvs.pushBack(v);
    }
    for (std::uint32_t k = 1; k + 1 < corners.size(); ++k)
        for (std::uint32_t index : {base, base + k, base + k + 1}) {
            chart.uvIndices.pushBack(index);
            chart.positionIndices.pushBack(index);
        }
}

OwnedCharts generatedCharts(std::uint32_t count)
{
    std::mt19937 random(1024 + count);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    OwnedCharts charts;
    for (std::uint32_t k = 0; k < count; ++k) {
        auto chart = std::make_unique<qvn::Chart>();
        const double size = std::exp(std::log(0.01) + unit(random) * std::log(100.0)); // log-uniform side
        switch (k % 3) {
        case 0: { // a convex polygon of 5 to 12 corners on a stretched circle
            const std::uint32_t corners = 5 + std::uint32_t(unit(random) * 8);
            const double stretch = 0.5 + unit(random);
            std::vector<std::pair<double, double>> ring;
            for (std::uint32_t c = 0; c < corners; ++c) {
                const double angle = 6.283185307179586 * c / corners;
                ring.emplace_back(size * stretch * std::cos(angle), size * std::sin(angle));
            }
            addFan(*chart, ring);
            break;
        }
        case 1: // an L of two rectangles
            addFan(*chart, {{0, 0}, {size, 0}, {size, size * 0.4}, {0, size * 0.4}});
            addFan(*chart, {{0, size * 0.4}, {size * 0.4, size * 0.4}, {size * 0.4, size}, {0, size}});
            break;
        default: // a thin strip
            addFan(*chart, {{0, 0}, {size * 3, 0}, {size * 3, size * 0.15}, {0, size * 0.15}});
            break;
        }
        qvn::rotateUvs(chart->uvs, unit(random) * 6.283185307179586);
        charts.push_back(std::move(chart));
    }
    return charts;
}

void reportLayout(benchmark::State& state, const std::vector<qvn::Chart*>& charts, std::uint32_t count)
{
    double area = 0.0;
    double padded = 0.0;
    const double grow = kPixelDistance * 0.5 / atlasResolution();
    for (const qvn::Chart* chart : charts) {
        area += qvn::chartUvArea(*chart);
        const qvn::UvBox box = qvn::chartUvBounds(*chart);
        padded += (box.maxU - box.minU + 2 * grow) * (box.maxV - box.minV + 2 * grow);
    }
    state.counters["charts_per_s"] =
        benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["efficiency"] = area;
    state.counters["padded_share"] = padded;
    state.counters["of_padded"] = padded > 0.0 ? area / padded : 0.0;
}

template <class Pack>
void runPacker(benchmark::State& state, Pack pack)
{
    const std::uint32_t count = qvnbench::smokeMode() ? 10 : std::uint32_t(state.range(0));
    std::vector<qvn::Chart*> charts;
    OwnedCharts owned;
    for (auto _ : state) {
        state.PauseTiming();
        owned = generatedCharts(count);
        charts.clear();
        qvn::DoubleVector targets;
        for (const auto& chart : owned) {
            charts.push_back(chart.get());
            targets.pushBack(qvn::chartUvArea(*chart));
        }
        state.ResumeTiming();
        pack(charts, targets);
    }
    reportLayout(state, charts, count);
}

void BM_PackFast64(benchmark::State& state)
{
    runPacker(state, [](std::vector<qvn::Chart*>& charts, const qvn::DoubleVector& targets) {
        qvn::packChartsFast64(charts, targets, 1.0, kPixelDistance, atlasResolution(), true, true, nullptr);
    });
}

void BM_PackHierarchy(benchmark::State& state)
{
    runPacker(state, [](std::vector<qvn::Chart*>& charts, const qvn::DoubleVector& targets) {
        qvn::HierarchyGrid grid(atlasResolution(), atlasResolution());
        qvn::packChartsHierarchy(charts, targets, false, grid, 1.0, 1.0 / atlasResolution(), nullptr);
    });
}

// A grid of n x n cells, two triangles each, whose last fifth is mirrored back over the rest.
std::unique_ptr<qvn::Chart> foldedGridChart(std::uint32_t n)
{
    auto chart = std::make_unique<qvn::Chart>();
    const double fold = 0.8 * n;
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            chart->uvs.pushBack(i > fold ? 2 * fold - i : double(i));
            chart->uvs.pushBack(double(j));
        }
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i;
            for (std::uint32_t index : {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1}) {
                chart->uvIndices.pushBack(index);
                chart->positionIndices.pushBack(index);
            }
        }
    return chart;
}

void BM_OverlapRepair(benchmark::State& state)
{
    const std::unique_ptr<qvn::Chart> chart = foldedGridChart(qvnbench::smokeMode() ? 20 : 71);
    const qvn::UIntVector noIds;
    std::uint64_t pieceCount = 0;
    for (auto _ : state) {
        qvn::ChartList pieces;
        std::vector<std::vector<std::uint64_t>> ids;
        qvn::repairOverlappingChart(*chart, noIds, pieces, ids, 0);
        pieceCount = pieces.size();
        benchmark::DoNotOptimize(pieceCount);
    }
    state.counters["triangles_per_s"] = benchmark::Counter(
        double(chart->uvIndices.size() / 3) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pieces"] = double(pieceCount);
}

BENCHMARK(BM_PackFast64)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackHierarchy)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverlapRepair)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
