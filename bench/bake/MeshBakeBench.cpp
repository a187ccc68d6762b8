// The per-mesh bake on a generated height field of about 1,000,000 source triangles onto a
// 20,000-triangle grid target with UVs (x, y): base colour and a tangent-space normal map
// from the geometry at 2048 x 2048 with 4 samples, without and with ambient occlusion (48
// rays), over all cores. A progress recorder splits the time into set-up, texel pass, seam
// pass and post-processing. The plain ray rate of the same source is measured beside it.
//
// Run: build/release/bench/bake/qvn_bake_bench --benchmark_filter='MeshBake|SourceRayRate'

#include "bench/support/GridTriangles.h"
#include "bench/support/Smoke.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/bake/MeshBakePass.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace rt = qvn::raytrace;
using Clock = std::chrono::steady_clock;

// A grid mesh over [0, 1]^2 with per-vertex normals, tangents and UVs (x, y); height gives z.
struct GridMesh {
    qvn::UIntVector indices;
    qvn::DoubleVector positions, normals, tangents, bitangents, uvs;
    qvn::RecordVector<qvnx::MeshAttributeView> views;
    qvnx::MeshPlacementVector instances;

    GridMesh(std::uint32_t cells, double (*height)(double, double))
    {
        const std::uint32_t side = cells + 1;
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                const double u = double(x) / cells, v = double(y) / cells;
                positions.vector().insert(positions.vector().end(), {u, v, height(u, v)});
                normals.vector().insert(normals.vector().end(), {0.0, 0.0, 1.0});
                tangents.vector().insert(tangents.vector().end(), {1.0, 0.0, 0.0});
                bitangents.vector().insert(bitangents.vector().end(), {0.0, 1.0, 0.0});
                uvs.vector().insert(uvs.vector().end(), {u, v});
            }
        qvnbench::appendGridTriangles(indices, cells);
        qvnx::MeshAttributeView view;
        view.positionIndices = &indices;
        view.positions = &positions;
        view.normalIndices = &indices;
        view.normals = &normals;
        view.tangentIndices = &indices;
        view.tangents = &tangents;
        view.bitangents = &bitangents;
        view.uvSets[0] = {&indices, &uvs};
        view.materialIndex = 0;
        views.pushBack(view);
        qvnx::MeshPlacement placement;
        placement.meshIndex = 0;
        placement.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        instances.pushBack(placement);
    }
    qvn::RenderInstanceList list() const { return {views, instances}; }
};

double wavy(double u, double v) { return 0.05 * std::sin(12.0 * u) * std::cos(9.0 * v); }
double flat(double, double) { return 0.0; }

// 708 x 708 cells (1,002,528 triangles); 100 x 100 cells (20,000 triangles).
const GridMesh& source()
{
    static const GridMesh mesh(qvnbench::smokeMode() ? 100 : 708, wavy);
    return mesh;
}
const GridMesh& target()
{
    static const GridMesh mesh(qvnbench::smokeMode() ? 20 : 100, flat);
    return mesh;
}

// The time of every progress report.
struct ProgressClock : qvn::CommonProgressUpdate {
    std::vector<std::pair<Clock::time_point, double>> reports;
    void update(double percent) override { reports.emplace_back(Clock::now(), percent); }
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_MeshBake(benchmark::State& state)
{
    rt::installRayCastServices();
    const bool ambientOcclusion = state.range(0) != 0;
    const std::uint64_t side = qvnbench::smokeMode() ? 128 : 2048;
    qvn::MaterialChannelList channels;
    qvn::MaterialChannel colour;
    colour.factor = {0.8, 0.5, 0.2, 1.0};
    channels.pushBack(colour);
    qvn::RecordVector<qvn::BakeSlot> slots;
    qvn::BakeSlot base;
    base.kind = qvn::BakeColour;
    base.sources = &channels;
    slots.pushBack(base);
    qvn::BakeSlot normal;
    normal.kind = qvn::BakeTangentFromGeometry;
    slots.pushBack(normal);
    if (ambientOcclusion) {
        qvn::BakeSlot ao;
        ao.kind = qvn::BakeTracedOcclusion;
        slots.pushBack(ao);
    }
    qvn::BakeParameters parameters;
    parameters.sampleCount = 4;
    parameters.aoSampleCount = 48;
    parameters.cageDistanceAbsolute = true;
    parameters.cageDistance = 0.15;
    parameters.baseColorSlotIndex = 0;

    double setup = 0, texels = 0, seams = 0, post = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<qvnmat::Image> images(slots.size());
        qvn::ResolutionGroups groups;
        for (std::size_t k = 0; k < images.size(); ++k) {
            images[k].width = side;
            images[k].height = side;
            images[k].pixelType = k == 2 ? qvnmat::R8 : qvnmat::RGB8;
            images[k].colorSpace = 0;
            images[k].allocatePixels();
            groups[(side << 32) | side].push_back({std::int32_t(k), &images[k]});
        }
        std::vector<qvnmat::Image> statusImages;
        std::array<double, 2> statistics{0.0, 0.0};
        ProgressClock progress;
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const qvn::Result result = qvn::bakeMesh(target().list(), source().list(), slots, ambientOcclusion, true,
                                                 parameters, {}, groups, statusImages, statistics, &progress);
        const Clock::time_point end = Clock::now();
        if (!result.ok() || progress.reports.empty()) {
            state.SkipWithError(result.message());
            return;
        }
        // The seam pass starts below the texel pass's last report; the final 100 ends it.
        std::size_t seamStart = progress.reports.size() - 1;
        for (std::size_t k = 1; k + 1 < progress.reports.size(); ++k)
            if (progress.reports[k].second < progress.reports[k - 1].second) {
                seamStart = k - 1;
                break;
            }
        setup += seconds(start, progress.reports.front().first);
        texels += seconds(progress.reports.front().first, progress.reports[seamStart].first);
        seams += seconds(progress.reports[seamStart].first, progress.reports.back().first);
        post += seconds(progress.reports.back().first, end);
        total += seconds(start, end);
    }
    const double n = double(state.iterations());
    const double texelCount = double(side * side), subSamples = 4.0 * texelCount;
    state.counters["seconds_per_megapixel"] = total / n / (texelCount / 1e6);
    state.counters["texels_per_second"] = texelCount * n / texels;
    state.counters["subsamples_per_second"] = subSamples * n / texels;
    if (ambientOcclusion)
        state.counters["ao_rays_per_second"] = subSamples * 48.0 * n / texels;
    state.counters["share_setup"] = setup / total;
    state.counters["share_texel_pass"] = texels / total;
    state.counters["share_seam_pass"] = seams / total;
    state.counters["share_post"] = post / total;
    state.counters["cores"] = double(omp_get_max_threads());
}
BENCHMARK(BM_MeshBake)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Plain single rays straight down at the source, the rate the texel pass is compared with.
void BM_SourceRayRate(benchmark::State& state)
{
    rt::installRayCastServices();
    const qvn::RenderInstanceList list = source().list();
    rt::RayCaster caster;
    rt::buildBakeCaster(caster, list.meshes, list.instances);
    const std::size_t count = qvnbench::smokeMode() ? 10000 : 4000000;
    std::mt19937 random(11u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Vector3d> origins(count);
    for (auto& o : origins)
        o = Eigen::Vector3d(unit(random), unit(random), 1.0);
    const Eigen::Vector3d down(0.0, 0.0, -1.0);
    for (auto _ : state) {
        std::int64_t hits = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : hits)
        for (std::int64_t i = 0; i < std::int64_t(count); ++i)
            hits += caster
                        .intersect(origins[std::size_t(i)], down, rt::kNoFilter, rt::kInvalidIndex,
                                   std::numeric_limits<double>::max())
                        .hit;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(count));
    state.counters["cores"] = double(omp_get_max_threads());
}
BENCHMARK(BM_SourceRayRate)->Iterations(qvnbench::iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
