// The multicut partitioner on the triangle graph of a generated folded chart: a grid of
// 150 x 100 cells, two triangles each (30,000 triangles; 1,200 in a smoke run), whose last 30
// columns are folded back over the 30 before them. Neighbouring triangles are joined by weights
// near 1, every triangle of the folded part by a weight of -1e9 to each triangle it lies over.
// BM_MulticutContraction times the greedy contraction, BM_MulticutContractionAndSearch the
// contraction plus the local search; both report edges per second and their time as a
// multiple of a std::sort of the same edge list ("x_sort"; target at most 20 for the
// contraction), which BM_MulticutEdgeSort times on its own. Rerun with
//   qvn_uv_bench --benchmark_filter='BM_Multicut'

#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "uv/Multicut.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

struct FoldedGraph {
    qvn::MulticutGraph graph{true};
    std::vector<double> weights;

    void join(std::uint64_t a, std::uint64_t b, double weight)
    {
        graph.addEdge(a, b);
        weights.push_back(weight);
    }
};

FoldedGraph foldedChartGraph()
{
    const std::uint64_t width = qvnbench::smokeMode() ? 30 : 150, height = qvnbench::smokeMode() ? 20 : 100;
    const std::uint64_t fold = width - width / 5;
    FoldedGraph g;
    g.graph.insertVertices(2 * width * height);
    // Triangle 0 of a cell has the bottom and right edges, triangle 1 the top and left ones.
    const auto triangle = [&](std::uint64_t i, std::uint64_t j, std::uint64_t k) { return 2 * (j * width + i) + k; };
    const auto near1 = [](std::uint64_t t) { return 1.0 + 0.1 * std::sin(0.37 * double(t)); };
    for (std::uint64_t j = 0; j < height; ++j)
        for (std::uint64_t i = 0; i < width; ++i) {
            const std::uint64_t t0 = triangle(i, j, 0), t1 = triangle(i, j, 1);
            g.join(t0, t1, near1(t0));
            if (i + 1 < width)
                g.join(t0, triangle(i + 1, j, 1), near1(t0 + 1));
            if (j + 1 < height)
                g.join(t1, triangle(i, j + 1, 0), near1(t1 + 1));
            if (i >= fold) {
                const std::uint64_t mirrored = 2 * fold - 1 - i;
                for (const std::uint64_t k : {0u, 1u})
                    for (const std::uint64_t l : {0u, 1u})
                        g.join(triangle(i, j, k), triangle(mirrored, j, l), -1e9);
            }
        }
    return g;
}

const FoldedGraph& folded()
{
    static const FoldedGraph g = foldedChartGraph();
    return g;
}

using qvnbench::secondsSince;

// A std::sort of the edge list (weight, ends) by weight.
double sortSeconds()
{
    const FoldedGraph& g = folded();
    std::vector<std::tuple<double, std::uint64_t, std::uint64_t>> edges;
    edges.reserve(g.weights.size());
    for (std::uint64_t e = 0; e < g.graph.edgeCount(); ++e)
        edges.emplace_back(g.weights[e], g.graph.edge(e).first, g.graph.edge(e).second);
    const auto start = std::chrono::steady_clock::now();
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(edges.data());
    return seconds;
}

// The fastest of five sorts, the reference of the ratios.
double referenceSortSeconds()
{
    static const double seconds = [] {
        double best = 1e300;
        for (int k = 0; k < 5; ++k)
            best = std::min(best, sortSeconds());
        return best;
    }();
    return seconds;
}

void reportRates(benchmark::State& state, double seconds, std::int64_t runs, std::uint64_t sets)
{
    const double perRun = seconds / double(runs);
    state.counters["edges"] = double(folded().graph.edgeCount());
    state.counters["edges_per_s"] = double(folded().graph.edgeCount()) / perRun;
    state.counters["x_sort"] = perRun / referenceSortSeconds();
    state.counters["sets"] = double(sets);
}

std::uint64_t setCount(const std::vector<std::uint64_t>& labels)
{
    return labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
}

void BM_MulticutContraction(benchmark::State& state)
{
    const FoldedGraph& g = folded();
    double seconds = 0.0;
    std::int64_t runs = 0;
    std::uint64_t sets = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::uint64_t> labels = qvn::greedyAdditiveEdgeContraction(g.graph, g.weights);
        seconds += secondsSince(start);
        sets = setCount(labels);
        ++runs;
    }
    reportRates(state, seconds, runs, sets);
}

void BM_MulticutContractionAndSearch(benchmark::State& state)
{
    const FoldedGraph& g = folded();
    double seconds = 0.0;
    std::int64_t runs = 0;
    std::uint64_t sets = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::uint64_t> labels = qvn::kernighanLin(
            g.graph, g.weights, qvn::greedyAdditiveEdgeContraction(g.graph, g.weights), qvn::KernighanLinSettings{});
        seconds += secondsSince(start);
        sets = setCount(labels);
        ++runs;
    }
    reportRates(state, seconds, runs, sets);
}

void BM_MulticutEdgeSort(benchmark::State& state)
{
    double seconds = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        seconds += sortSeconds();
        ++runs;
    }
    state.counters["edges_per_s"] = double(folded().graph.edgeCount()) / (seconds / double(runs));
}

} // namespace

BENCHMARK(BM_MulticutContraction)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));
BENCHMARK(BM_MulticutContractionAndSearch)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_MulticutEdgeSort)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));
