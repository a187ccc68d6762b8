// The per-sample core of the texture baker on a generated sphere of about 1,000,000 source
// triangles with a concentric 10,000-triangle target inside it: source searches from random
// target points (the simple and the material-aware branch), ambient occlusion with 48 rays
// in packets of eight, and, as the reference rate of the scene itself, plain single rays
// without filter along the same normals. Every loop runs over all cores.
//
// Run: build/release/bench/bake/qvn_bake_bench --benchmark_filter='Tracer'

#include "bench/support/Smoke.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/RayCaster.h"
#include "raytrace/SamplePatterns.h"
#include "raytrace/bake/AmbientOcclusion.h"
#include "raytrace/bake/SourceSearch.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace rt = qvn::raytrace;

// A cube with k x k quads per face projected onto the sphere of the radius: 12 k^2
// triangles, with the unit radial direction as the normal of every vertex.
struct CubeSphere {
    qvn::UIntVector indices;
    qvn::DoubleVector positions;
    qvn::DoubleVector normals;

    CubeSphere(std::uint32_t k, double radius)
    {
        for (int face = 0; face < 6; ++face) {
            const int axis = face / 2;
            const double sign = face % 2 == 0 ? 1.0 : -1.0;
            const std::uint32_t base = std::uint32_t(positions.size() / 3);
            for (std::uint32_t j = 0; j <= k; ++j)
                for (std::uint32_t i = 0; i <= k; ++i) {
                    const double a = 2.0 * double(i) / double(k) - 1.0;
                    const double b = 2.0 * double(j) / double(k) - 1.0;
                    std::array<double, 3> p{};
                    p[std::size_t(axis)] = sign;
                    p[std::size_t((axis + 1) % 3)] = a;
                    p[std::size_t((axis + 2) % 3)] = b;
                    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                    for (double c : p) {
                        positions.pushBack(radius * c / length);
                        normals.pushBack(c / length);
                    }
                }
            for (std::uint32_t j = 0; j < k; ++j)
                for (std::uint32_t i = 0; i < k; ++i) {
                    const std::uint32_t v00 = base + j * (k + 1) + i, v10 = v00 + 1, v01 = v00 + k + 1, v11 = v01 + 1;
                    // Outward winding on both kinds of face.
                    const std::array<std::uint32_t, 6> quad =
                        sign > 0 ? std::array<std::uint32_t, 6>{v00, v10, v11, v00, v11, v01}
                                 : std::array<std::uint32_t, 6>{v00, v11, v10, v00, v01, v11};
                    for (std::uint32_t v : quad)
                        indices.pushBack(v);
                }
        }
    }

    std::shared_ptr<rt::RayCaster> caster() const
    {
        qvnx::RecordVector352 views;
        qvnx::MeshAttributeView view;
        view.positionIndices = &indices;
        view.positions = &positions;
        view.normalIndices = &indices;
        view.normals = &normals;
        view.materialIndex = 0;
        views.pushBack(view);
        qvnx::RecordVector136 instances;
        qvnx::MeshPlacement placement;
        placement.meshIndex = 0;
        placement.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        instances.pushBack(placement);
        auto c = std::make_shared<rt::RayCaster>();
        rt::buildBakeCaster(*c, views, instances);
        return c;
    }
};

std::size_t queryCount(std::size_t full) { return qvnbench::smokeMode() ? full / 100 : full; }

// The scenes and the baker shared by the benchmarks, built once.
struct TracerScene {
    CubeSphere source{qvnbench::smokeMode() ? 64u : 289u, 1.0};
    CubeSphere target{qvnbench::smokeMode() ? 8u : 29u, 0.99};
    std::shared_ptr<rt::RayCaster> sourceCaster;
    std::shared_ptr<rt::RayCaster> targetCaster;
    qvn::MaterialChannelList opaque;
    // Random target points: triangle and weights.
    std::vector<qvn::TexelHit> starts;

    TracerScene()
    {
        rt::installRayCastServices();
        sourceCaster = source.caster();
        targetCaster = target.caster();
        opaque.pushBack(qvn::MaterialChannel{});
        std::mt19937 random(17u);
        const std::uint32_t triangles = std::uint32_t(target.indices.size() / 3);
        std::uniform_int_distribution<std::uint32_t> triangle(0, triangles - 1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        starts.resize(queryCount(1000000));
        for (qvn::TexelHit& hit : starts) {
            double b0 = unit(random), b1 = unit(random);
            if (b0 + b1 > 1.0) {
                b0 = 1.0 - b0;
                b1 = 1.0 - b1;
            }
            hit.targetTriangle = triangle(random);
            hit.b0 = b0;
            hit.b1 = b1;
        }
    }

    qvn::TexelBaker baker(bool materialAware) const
    {
        qvn::TexelBaker b;
        b.width = b.height = 1024;
        b.sourceCaster = b.shader.source = sourceCaster;
        b.targetCaster = b.shader.target = targetCaster;
        b.cageDistance = 0.05;
        b.rayOffset = 0.0005;
        b.searchFloor = 0.0005;
        if (materialAware) {
            b.samplers.push_back(qvn::BakeSlotSampler{});
            b.samplers.back().sources = &opaque;
            b.opacityMap = 0;
        }
        return b;
    }
};

const TracerScene& tracerScene()
{
    static const TracerScene s;
    return s;
}

void reportCores(benchmark::State& state) { state.counters["cores"] = double(omp_get_max_threads()); }

// The reference: one plain ray per target point along its normal, through the source.
void BM_TracerPlainIntersect(benchmark::State& state)
{
    const TracerScene& s = tracerScene();
    const std::int64_t n = std::int64_t(s.starts.size());
    std::int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : hits)
        for (std::int64_t i = 0; i < n; ++i) {
            const qvn::TexelHit& start = s.starts[std::size_t(i)];
            const Eigen::Vector3d p = s.targetCaster->interpolatedPosition(start.targetTriangle, start.b0, start.b1);
            const Eigen::Vector3d d = s.targetCaster->interpolatedNormal(start.targetTriangle, start.b0, start.b1);
            hits += s.sourceCaster->intersect(p, d, rt::kNoFilter, rt::kInvalidIndex, 0.05).hit;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
    state.counters["hits"] = double(hits);
    reportCores(state);
}

void BM_TracerCastToSource(benchmark::State& state)
{
    const TracerScene& s = tracerScene();
    const qvn::TexelBaker baker = s.baker(state.range(0) != 0);
    const std::int64_t n = std::int64_t(s.starts.size());
    const std::size_t threads = std::size_t(omp_get_max_threads());
    std::vector<std::unique_ptr<qvn::SearchScratch>> scratch(threads);
    for (auto& entry : scratch)
        entry = std::make_unique<qvn::SearchScratch>();
    std::int64_t found = 0;
    for (auto _ : state) {
        found = 0;
#pragma omp parallel for schedule(dynamic, 256) reduction(+ : found)
        for (std::int64_t i = 0; i < n; ++i) {
            qvn::TexelHit hit = s.starts[std::size_t(i)];
            double reach = 0.0;
            const int kind = qvn::castToSource(baker, hit, reach, *scratch[std::size_t(omp_get_thread_num())]);
            found += kind != qvn::SourceNotFound ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
    state.counters["found"] = double(found);
    reportCores(state);
}

// 48 rays per point from the source surface into the sphere, long enough to reach its far
// side, so that every ray is blocked.
void BM_TracerAmbientOcclusion(benchmark::State& state)
{
    const TracerScene& s = tracerScene();
    qvn::AoSetup setup;
    setup.caster = s.sourceCaster;
    setup.distance = 2.5;
    setup.rayCount = 48;
    qvn::fibonacciSphereCap(setup.rayCount, setup.directions);
    const std::int64_t n = std::int64_t(queryCount(100000));
    double total = 0.0;
    std::vector<double> values(std::size_t(n), 0.0);
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 64)
        for (std::int64_t i = 0; i < n; ++i) {
            const qvn::TexelHit& start = s.starts[std::size_t(i)];
            const Eigen::Vector3d outward =
                s.targetCaster->interpolatedNormal(start.targetTriangle, start.b0, start.b1);
            values[std::size_t(i)] = qvn::ambientOcclusionAt(setup, outward, Eigen::Vector3d(-outward));
        }
        benchmark::DoNotOptimize(values.data());
    }
    for (double v : values)
        total += v;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n * std::int64_t(setup.rayCount));
    state.counters["meanAO"] = total / double(n);
    reportCores(state);
}

} // namespace

BENCHMARK(BM_TracerPlainIntersect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TracerCastToSource)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TracerAmbientOcclusion)->Unit(benchmark::kMillisecond)->UseRealTime();
