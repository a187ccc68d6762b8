// Chart segmentation of a generated sphere with noise displacement: 1,000,000 triangles
// (about 40,000 in a smoke run), cut angle 88, chart angle 130, at most 10000 triangles per
// chart. BM_SegmentSphere runs region growing, merging, duplicate separation, vertex splitting
// and cutting, and reports the time share of each step, the chart counts and its ratio to
// BM_UnavoidablePasses (corner adjacency plus triangle normals and areas, which every
// segmentation computes). BM_SegmentChartsSphere times the whole entry on the same sphere.
// BM_MeshSegmentChartsGrid recovers the charts of a UV layout with 10,000 islands on a
// generated 1,000,000-triangle grid (500 islands on 50,000 triangles in a smoke run) through
// Mesh::segmentCharts and the installed unwrapping service, beside the same unavoidable
// passes over the UV index buffer it segments. Rerun with
//   qvn_uv_bench --benchmark_filter='BM_SegmentSphere|BM_SegmentChartsSphere|BM_UnavoidablePasses'
//   qvn_uv_bench --benchmark_filter='BM_MeshSegmentChartsGrid'

#include "asset/Adjacency.h"
#include "asset/Mesh.h"
#include "asset/Normals.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "tests/support/LatLongSphere.h"
#include "uv/ChartCutting.h"
#include "uv/ChartMerging.h"
#include "uv/ChartMesh.h"
#include "uv/ChartOps.h"
#include "uv/RegionGrowing.h"
#include "uv/Segmentation.h"
#include "uv/UvServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Triangles over points, x, y, z per point.
struct SphereMesh {
    std::vector<std::uint32_t> indices;
    std::vector<double> positions;
};

// A latitude-longitude sphere of 2 x segments x (rings - 1) triangles, each vertex moved
// along its radius by a smooth deterministic noise of about 2 %.
SphereMesh noisySphere(std::uint32_t rings, std::uint32_t segments)
{
    qvntest::SphereArrays sphere = qvntest::latLongSphere(
        rings, segments, [](double theta, double phi, std::uint32_t, std::uint32_t) -> std::array<double, 3> {
            const double noise =
                0.01 * (std::sin(7.0 * theta + 3.0 * phi) + std::sin(23.0 * theta) * std::cos(17.0 * phi));
            const double r = 1.0 + noise;
            return {r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta)};
        });
    SphereMesh mesh;
    mesh.positions = std::move(sphere.positions);
    mesh.indices = std::move(sphere.indices);
    return mesh;
}

const SphereMesh& benchSphere()
{
    static const SphereMesh sphere = qvnbench::smokeMode() ? noisySphere(101, 200) : noisySphere(501, 1000);
    return sphere;
}

template <class T>
qvn::HandleVector<T> handleCopy(const std::vector<T>& values)
{
    qvn::HandleVector<T> copy;
    copy.vector() = values;
    return copy;
}

using qvnbench::secondsSince;

double unavoidablePasses(const SphereMesh& mesh)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> adjacency;
    qvn::computeCornerAdjacency(mesh.indices, mesh.positions.size() / 3, adjacency);
    std::vector<double> normals;
    std::vector<double> areas;
    qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, normals, &areas);
    benchmark::DoNotOptimize(normals.data());
    return secondsSince(start);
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
    const qvn::UIntVector indexBuffer = handleCopy(mesh.indices);
    const qvn::DoubleVector positionBuffer = handleCopy(mesh.positions);
    double growth = 0, merging = 0, cleanup = 0, cutting = 0, total = 0;
    std::uint64_t grown = 0, merged = 0, final = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint32_t> adjacency;
        qvn::computeCornerAdjacency(mesh.indices, vertexCount, adjacency);
        std::vector<double> normals, areas;
        qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, normals, &areas);
        qvn::DoubleVector centroids;
        qvn::computeTriangleCentroids(indexBuffer, positionBuffer, centroids);
        qvn::TriangleSurface surface{mesh.indices, adjacency, normals, areas, centroids.vector(), {}};

        auto step = std::chrono::steady_clock::now();
        qvn::ChartGrowthState growthState(triangleCount);
        while (growthState.assignedTriangles < triangleCount) {
            const std::vector<std::uint32_t> seeds = qvn::pickSeeds(1, growthState);
            qvn::growCharts(surface, seeds, growthState, params, qvn::GrowOptions());
        }
        growth += secondsSince(step);
        grown = growthState.chartCount();

        step = std::chrono::steady_clock::now();
        std::uint64_t count = grown;
        for (std::uint64_t before = 0; before != count;) {
            before = count;
            qvn::mergeCharts(growthState.chartIds, surface, count, qvn::MergeLimits{88, 130, 1});
        }
        merging += secondsSince(step);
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
        cleanup += secondsSince(step);

        step = std::chrono::steady_clock::now();
        qvn::cutChartsWhereNeeded(charts, {}, &triangleIds);
        cutting += secondsSince(step);
        final = charts.size();
        total += secondsSince(start);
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

// The whole segmentation entry on the sphere, as the unwrapper calls it.
void BM_SegmentChartsSphere(benchmark::State& state)
{
    const SphereMesh& mesh = benchSphere();
    const qvn::UIntVector indices = handleCopy(mesh.indices);
    const qvn::DoubleVector positions = handleCopy(mesh.positions);
    std::uint64_t chartCount = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qvn::ChartList charts;
        qvn::UIntVector triangleIds;
        if (!qvn::segmentIntoCharts(indices, positions, nullptr, charts, {88.0, 130.0, 10000}, triangleIds, nullptr)
                 .ok())
            state.SkipWithError("segmentation failed");
        chartCount = charts.size();
        total += secondsSince(start);
    }
    const double baseline = unavoidablePasses(mesh);
    state.counters["triangles/s"] =
        benchmark::Counter(double(mesh.indices.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["charts"] = double(chartCount);
    state.counters["ratio_to_unavoidable"] = total / double(state.iterations()) / baseline;
}
BENCHMARK(BM_SegmentChartsSphere)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

// A grid of quadsX by quadsY unit quads, two triangles each, whose UV layout cuts it into
// islands of islandX by islandY quads: each island has UV points of its own, laid out apart
// from the others, so the islands share positions along their borders but no UV point.
qvnx::Mesh islandGrid(std::uint32_t quadsX, std::uint32_t quadsY, std::uint32_t islandX, std::uint32_t islandY)
{
    qvnx::Mesh mesh;
    std::vector<double>& positions = mesh.positions->vector();
    for (std::uint32_t j = 0; j <= quadsY; ++j)
        for (std::uint32_t i = 0; i <= quadsX; ++i)
            positions.insert(positions.end(), {double(i), double(j), 0.0});
    mesh.addUvSet();
    std::vector<double>& uvs = mesh.uvSets[0].vector();
    std::vector<std::uint32_t>& uvIndices = mesh.uvIndexSets[0].vector();
    std::vector<std::uint32_t>& indices = mesh.positionIndices.vector();
    const std::uint32_t pointsX = islandX + 1, pointsY = islandY + 1;
    for (std::uint32_t bj = 0; bj < quadsY / islandY; ++bj)
        for (std::uint32_t bi = 0; bi < quadsX / islandX; ++bi) {
            const auto firstPoint = static_cast<std::uint32_t>(uvs.size() / 2);
            for (std::uint32_t y = 0; y < pointsY; ++y)
                for (std::uint32_t x = 0; x < pointsX; ++x)
                    uvs.insert(uvs.end(), {double(bi * pointsX + x) * 1.1, double(bj * pointsY + y) * 1.1});
            for (std::uint32_t y = 0; y < islandY; ++y)
                for (std::uint32_t x = 0; x < islandX; ++x) {
                    const std::uint32_t i = bi * islandX + x, j = bj * islandY + y;
                    const std::uint32_t v00 = j * (quadsX + 1) + i, v10 = v00 + 1;
                    const std::uint32_t v01 = v00 + quadsX + 1, v11 = v01 + 1;
                    const std::uint32_t p00 = firstPoint + y * pointsX + x, p10 = p00 + 1;
                    const std::uint32_t p01 = p00 + pointsX, p11 = p01 + 1;
                    indices.insert(indices.end(), {v00, v10, v11, v00, v11, v01});
                    uvIndices.insert(uvIndices.end(), {p00, p10, p11, p00, p11, p01});
                }
        }
    return mesh;
}

// The 10,000-island grid: 1000 x 500 quads in islands of 10 x 5; a smoke run takes 250 x 100.
const qvnx::Mesh& benchGrid()
{
    static const qvnx::Mesh grid = qvnbench::smokeMode() ? islandGrid(250, 100, 10, 5) : islandGrid(1000, 500, 10, 5);
    return grid;
}

void BM_MeshSegmentChartsGrid(benchmark::State& state)
{
    qvn::installUvUnwrapServices();
    const qvnx::Mesh& grid = benchGrid();
    const std::uint64_t triangleCount = grid.positionIndices.size() / 3;
    std::uint64_t chartCount = 0;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Mesh mesh = grid;
        qvn::ChartList charts;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        mesh.segmentCharts(charts, 0);
        total += secondsSince(start);
        chartCount = charts.size();
    }
    // The passes any segmentation of this layout makes: over the UV index buffer it
    // segments, with one all-zero point per UV point.
    SphereMesh layout;
    layout.indices = grid.uvIndexSets[0].vector();
    layout.positions.assign(3 * (grid.uvSets[0].size() / 2), 0.0);
    const double baseline = unavoidablePasses(layout);
    state.counters["triangles/s"] =
        benchmark::Counter(double(triangleCount), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["charts"] = double(chartCount);
    state.counters["ratio_to_unavoidable"] = total / double(state.iterations()) / baseline;
}
BENCHMARK(BM_MeshSegmentChartsGrid)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

} // namespace
