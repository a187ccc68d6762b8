// The cage estimate of a bake in whole-scene mode: edge samples of a sphere of about
// 1,000,000 triangles measured against a sphere of about 10,000 triangles just inside it.
// Its cost is the closest-point queries, so the plain query of the same samples on the same
// target scene runs first and the estimate reports its rate relative to that query's mean
// rate in the same process (ratio_to_plain_query); the edge sampling alone is timed too.
//
//   cmake --build build/release -j4 --target qvn_bake_bench &&
//   build/release/bench/bake/qvn_bake_bench --benchmark_repetitions=3

#include "asset/Asset.h"
#include "asset/WorldTriangles.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "core/Log.h"
#include "core/Services.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/bake/BakeContext.h"
#include "tests/support/MeshInstance.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

namespace rt = qvn::raytrace;

// A UV sphere of the radius centred at the origin: rings bands from pole to pole, segments
// around, one position per pole; its normals are the unit positions.
std::shared_ptr<qvnx::Mesh> sphere(std::uint32_t rings, std::uint32_t segments, double radius)
{
    const double pi = 3.141592653589793;
    auto mesh = std::make_shared<qvnx::Mesh>();
    qvn::DoubleVector& p = *mesh->positions;
    auto addPoint = [&](double x, double y, double z) {
        for (double c : {x, y, z}) {
            p.pushBack(radius * c);
            mesh->normals.pushBack(c);
        }
    };
    addPoint(0, 0, 1);
    addPoint(0, 0, -1);
    for (std::uint32_t r = 1; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double theta = pi * r / rings, phi = 2 * pi * s / segments;
            addPoint(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        }
    auto ring = [segments](std::uint32_t r, std::uint32_t s) { return 2 + (r - 1) * segments + s % segments; };
    auto triangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        for (std::uint32_t i : {a, b, c})
            mesh->positionIndices.pushBack(i);
    };
    for (std::uint32_t s = 0; s < segments; ++s) {
        triangle(0, ring(1, s), ring(1, s + 1));
        triangle(1, ring(rings - 1, s + 1), ring(rings - 1, s));
        for (std::uint32_t r = 1; r + 1 < rings; ++r) {
            triangle(ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
            triangle(ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
        }
    }
    mesh->normalIndices = mesh->positionIndices;
    return mesh;
}

// The world triangles of the one untransformed target mesh (the pipeline's mesh builders are
// not linked into this program).
class UntransformedWorldTriangles : public qvnx::IWorldTriangles {
public:
    std::uint32_t collectWorldTriangles(qvnx::Asset& asset, const std::vector<std::int32_t>& meshes,
                                        std::vector<qvnx::TriangleOwner>* owners,
                                        std::map<std::int32_t, Eigen::Matrix4d>*, bool callFinish) override
    {
        const qvnx::Mesh& mesh = *asset.meshes[std::size_t(meshes.front())];
        const std::uint32_t handle = rt::createEmbreeScene();
        rt::initEmbreeScene(handle, std::uint32_t(mesh.positions->size() / 3),
                            std::uint32_t(mesh.positionIndices.size() / 3));
        rt::beginEmbreeMesh(handle);
        rt::addEmbreeVertices(handle, *mesh.positions);
        rt::addEmbreeTriangles(handle, mesh.positionIndices);
        if (owners != nullptr)
            for (std::size_t t = 0; t < mesh.positionIndices.size() / 3; ++t)
                owners->emplace_back(meshes.front(), std::int32_t(t));
        if (callFinish)
            rt::commitEmbreeScene(handle);
        return handle;
    }
};

struct Scene {
    std::unique_ptr<qvnx::Asset> source = std::make_unique<qvnx::Asset>();
    std::unique_ptr<qvnx::Asset> target = std::make_unique<qvnx::Asset>();

    Scene()
    {
        const bool smoke = qvnbench::smokeMode();
        // 2 x 500 x 1000 - 2000 = 998,000 source and 9,800 target triangles (smoke: 6,320 and 380).
        qvntest::addMeshInstance(*source, smoke ? sphere(40, 80, 1.0) : sphere(500, 1000, 1.0));
        qvntest::addMeshInstance(*target, smoke ? sphere(10, 20, 0.98) : sphere(50, 100, 0.98));
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// The edge samples the estimate takes of the source, with its search reach.
struct CageSamples {
    qvn::DoubleVector points;
    qvn::DoubleVector normals;
    qvn::CageEstimateScale scale;

    CageSamples()
    {
        Scene& s = scene();
        qvn::BakeContext context(s.source.get(), s.target.get());
        scale = context.cageEstimateScale({0}, qvn::BakeParameters());
        const qvnx::Mesh& mesh = *s.source->meshes[0];
        rt::sampleEdgePointsWithNormals(mesh.positionIndices, *mesh.positions, mesh.normalIndices, mesh.normals,
                                        scale.spacing, points, normals);
    }

    double count() const { return double(points.size() / 3); }
};

const CageSamples& cageSamples()
{
    static const CageSamples samples;
    return samples;
}

// Samples per second of the plain query over its runs in this process, for the estimate's
// ratio (none until it ran).
double plainRateSum = 0.0;
int plainRuns = 0;

using qvnbench::secondsSince;

// The samples the estimate takes, queried directly (no normals, no per-triangle maxima) on a
// scene built once.
void BM_ClosestPointsOfCageSamples(benchmark::State& state)
{
    rt::installRayCastServices();
    Scene& s = scene();
    const CageSamples& samples = cageSamples();
    const double reach = 2.0 * samples.scale.base;
    const qvnx::Mesh& targetMesh = *s.target->meshes[0];
    const std::uint32_t handle = qvn::createRayScene(targetMesh.positionIndices, *targetMesh.positions);
    qvn::DistanceSummary summary;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rt::queryClosestPoints(samples.points, handle, reach, summary);
        benchmark::ClobberMemory();
    }
    const double seconds = secondsSince(start);
    rt::releaseEmbreeScene(handle);
    state.counters["samples"] = samples.count();
    state.counters["samples_per_s"] =
        benchmark::Counter(samples.count(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cores"] = double(omp_get_max_threads());
    plainRateSum += samples.count() * double(state.iterations()) / seconds;
    ++plainRuns;
}

// The whole estimate: sampling, scene build, query, release and the table fill.
void BM_EstimateCageDistancesWholeScene(benchmark::State& state)
{
    rt::installRayCastServices();
    qvn::Service<qvnx::IWorldTriangles>::Guard world(std::make_shared<UntransformedWorldTriangles>());
    Scene& s = scene();
    qvn::BakeContext context(s.source.get(), s.target.get());
    qvn::RenderInstanceList instances;
    s.target->collectRenderInstances(instances.meshes, instances.instances, {0}, 0);
    double cage = 0.0;
    qvn::setVerbosity(2); // no progress line per iteration
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        qvn::BakeParameters parameters;
        parameters.cageDistanceAbsolute = true;
        context.estimateCageDistances(instances, {0}, parameters);
        cage = parameters.cageDistance;
        benchmark::ClobberMemory();
    }
    const double seconds = secondsSince(start);
    qvn::setVerbosity(3);
    state.counters["cage"] = cage;
    const double samples = cageSamples().count();
    state.counters["samples"] = samples;
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
    if (plainRuns > 0)
        state.counters["ratio_to_plain_query"] =
            samples * double(state.iterations()) / seconds / (plainRateSum / plainRuns);
    state.counters["cores"] = double(omp_get_max_threads());
}

// The edge sampling of the source alone, the estimate's part that is not a query.
void BM_CageEdgeSamples(benchmark::State& state)
{
    const CageSamples& samples = cageSamples();
    const qvnx::Mesh& mesh = *scene().source->meshes[0];
    for (auto _ : state) {
        qvn::DoubleVector points;
        qvn::DoubleVector normals;
        rt::sampleEdgePointsWithNormals(mesh.positionIndices, *mesh.positions, mesh.normalIndices, mesh.normals,
                                        samples.scale.spacing, points, normals);
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = samples.count();
    state.counters["cores"] = double(omp_get_max_threads());
}

} // namespace

BENCHMARK(BM_CageEdgeSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClosestPointsOfCageSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateCageDistancesWholeScene)->Unit(benchmark::kMillisecond)->UseRealTime();
