// Chart segmentation of a generated sphere with noise displacement: 1,000,000 triangles
// (about 40,000 in a smoke run), cut angle 88, chart angle 130, at most 10000 triangles per
// chart. BM_SegmentSphere runs region growing, merging, duplicate separation, vertex splitting
// and cutting, and reports the time share of each step, the chart counts and its ratio to
// BM_UnavoidablePasses (corner adjacency plus triangle normals and areas, which every
// segmentation computes). Rerun with
//   qvn_uv_bench --benchmark_filter='BM_SegmentSphere|BM_UnavoidablePasses'

#include "asset/Adjacency.h"
#include "asset/Normals.h"
#include "bench/support/Smoke.h"
#include "uv/ChartCutting.h"
#include "uv/ChartMerging.h"
#include "uv/ChartMesh.h"
#include "uv/ChartOps.h"
#include "uv/RegionGrowing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct SphereMesh {
    std::vector<std::uint32_t> indices;
    std::vector<double> positions;
};

// A latitude-longitude sphere of 2 x segments x (rings - 1) triangles, each vertex moved
// along its radius by a smooth deterministic noise of about 2 %.
SphereMesh noisySphere(std::uint32_t rings, std::uint32_t segments)
{
    SphereMesh mesh;
    const auto addVertex = [&](double theta, double phi) {
        const double noise = 0.01 * (std::sin(7.0 * theta + 3.0 * phi) + std::sin(23.0 * theta) * std::cos(17.0 * phi));
        const double r = 1.0 + noise;
        mesh.positions.push_back(r * std::sin(theta) * std::cos(phi));
        mesh.positions.push_back(r * std::sin(theta) * std::sin(phi));
        mesh.positions.push_back(r * std::cos(theta));
    };
    addVertex(0.0, 0.0);
    for (std::uint32_t j = 1; j < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i)
            addVertex(std::numbers::pi * j / rings, 2.0 * std::numbers::pi * i / segments);
    addVertex(std::numbers::pi, 0.0);
    const std::uint32_t south = (rings - 1) * segments + 1;
    const auto ring = [&](std::uint32_t j, std::uint32_t i) { return 1 + (j - 1) * segments + i % segments; };
    for (std::uint32_t i = 0; i < segments; ++i)
        mesh.indices.insert(mesh.indices.end(), {0, ring(1, i), ring(1, i + 1)});
    for (std::uint32_t j = 1; j + 1 < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i) {
            mesh.indices.insert(mesh.indices.end(), {ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)});
            mesh.indices.insert(mesh.indices.end(), {ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)});
        }
    for (std::uint32_t i = 0; i < segments; ++i)
        mesh.indices.insert(mesh.indices.end(), {south, ring(rings - 1, i + 1), ring(rings - 1, i)});
    return mesh;
}

const SphereMesh& benchSphere()
{
    static const SphereMesh sphere = qvnbench::smokeMode() ? noisySphere(101, 200) : noisySphere(501, 1000);
    return sphere;
}

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double unavoidablePasses(const SphereMesh& mesh)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> adjacency;
    qvn::computeCornerAdjacency(mesh.indices, mesh.positions.size() / 3, adjacency);
    std::vector<double> normals;
    std::vector<double> areas;
    qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, normals, &areas);
    benchmark::DoNotOptimize(normals.data());
    return seconds(start);
}

void BM_UnavoidablePasses(benchmark::State& state)
{
    const SphereMesh& mesh = benchSphere();
    for (auto _ : state)
        unavoidablePasses(mesh);
    state.counters["triangles/s"] =
        benchmark::Counter(double(mesh.indices.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UnavoidablePasses)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

// The steps of the whole-mesh segmentation, each timed on its own.
void BM_SegmentSphere(benchmark::State& state)
{
    const SphereMesh& mesh = benchSphere();
    const std::uint64_t triangleCount = mesh.indices.size() / 3;
    const std::uint64_t vertexCount = mesh.positions.size() / 3;
    qvn::SegmentationParams params;
    params.cutAngleDeg = 88;
    params.chartAngleDeg = 130;
    params.maxPrimitivesPerChart = 10000;
    double growth = 0, merging = 0, cleanup = 0, cutting = 0, total = 0;
    std::uint64_t grown = 0, merged = 0, final = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint32_t> adjacency;
        qvn::computeCornerAdjacency(mesh.indices, vertexCount, adjacency);
        std::vector<double> normals, areas, centroids(3 * triangleCount);
        qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, normals, &areas);
        for (std::uint64_t t = 0; t < triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                centroids[3 * t + k] =
                    (mesh.positions[3 * mesh.indices[3 * t] + k] + mesh.positions[3 * mesh.indices[3 * t + 1] + k] +
                     mesh.positions[3 * mesh.indices[3 * t + 2] + k]) /
                    3.0;
        qvn::TriangleSurface surface{mesh.indices, adjacency, normals, areas, centroids, {}};

        auto step = std::chrono::steady_clock::now();
        qvn::ChartGrowthState growthState(triangleCount);
        while (growthState.assignedTriangles < triangleCount) {
            const std::vector<std::uint32_t> seeds = qvn::pickSeeds(1, growthState);
            qvn::growCharts(surface, seeds, growthState, params, qvn::GrowOptions());
        }
        growth += seconds(step);
        grown = growthState.chartCount();

        step = std::chrono::steady_clock::now();
        std::uint64_t count = grown;
        for (std::uint64_t before = 0; before != count;) {
            before = count;
            qvn::mergeCharts(growthState.chartIds, surface, count, qvn::MergeLimits{88, 130, 1});
        }
        merging += seconds(step);
        merged = count;

        step = std::chrono::steady_clock::now();
        qvn::ChartList charts;
        qvn::UIntVector triangleIds;
        qvn::buildChartList(mesh.indices, charts, &triangleIds, count, growthState.chartIds);
        for (std::uint64_t i = 0; i < charts.size(); ++i)
            qvn::initChartUvIndices(*charts.at(i));
        qvn::separateDuplicateTriangles(charts, &triangleIds);
        for (std::uint64_t i = 0; i < charts.size(); ++i) {
            std::uint64_t copies = 0;
            qvn::splitNonManifoldVertices(charts.at(i)->uvIndices, charts.at(i)->uvs, 2, copies);
        }
        cleanup += seconds(step);

        step = std::chrono::steady_clock::now();
        qvn::cutChartsWhereNeeded(charts, {}, &triangleIds);
        cutting += seconds(step);
        final = charts.size();
        total += seconds(start);
    }
    const double iterations = double(state.iterations());
    const double baseline = unavoidablePasses(mesh);
    state.counters["triangles/s"] =
        benchmark::Counter(double(triangleCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["charts_grown"] = double(grown);
    state.counters["charts_merged"] = double(merged);
    state.counters["charts_final"] = double(final);
    state.counters["share_growth"] = growth / total;
    state.counters["share_merging"] = merging / total;
    state.counters["share_cleanup"] = cleanup / total;
    state.counters["share_cutting"] = cutting / total;
    state.counters["ratio_to_unavoidable"] = total / iterations / baseline;
}
BENCHMARK(BM_SegmentSphere)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

} // namespace
