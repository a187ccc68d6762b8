// The atlas bake of the compaction end to end: bakeMeshesToAtlas from a generated textured
// height field of about 1,000,000 source triangles onto a 20,000-triangle target with its
// own UV layout, into a 2048 x 2048 atlas with 4 samples, baking base colour, roughness,
// metallic and a tangent-space normal map, without and with ambient occlusion (48 rays),
// over all cores. After them, the raw ray rate of a caster over the same source (random rays
// through intersect) is measured as the limit the bakes' traced rays are compared with, and
// reported with the ratios; the share of the mip preparation and the peak memory are
// reported too.
//
// Traced rays are the rays the bake really casts, as the casters count them: per sub-sample
// one ray that locates it on the target's UV layout, one to five probes of the target's own
// surface when no per-triangle cage distance bounds the search, one or two searches of the
// source (each one ray however many crossings it collects), and with occlusion 48 more
// into the source. Closest-point queries are not rays and are not counted.
//
// Run: build/release/bench/bake/qvn_bake_bench --benchmark_filter='AtlasBake|AtlasSourceRayRate'

#include "asset/Asset.h"
#include "bench/support/CheckerImage.h"
#include "bench/support/Smoke.h"
#include "core/Services.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "image/MipPyramid.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/RayCaster.h"
#include "raytrace/RayCounts.h"
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "raytrace/bake/BakeContext.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/MeshInstance.h"

#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// What main installs before a command, once per process: the settings the mesh operations
// read, the image services, the gamma table and the ray casting.
void installBakeServices()
{
    static const bool installed = [] {
        qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvntest::FakeSettingsAccess>());
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        qvn::raytrace::installRayCastServices();
        return true;
    }();
    (void)installed;
}

double wavyHeight(double u, double v) { return 0.05 * std::sin(12.0 * u) * std::cos(9.0 * v); }

// A grid of cells x cells quads over [0, 1]^2 with UVs uvOffset + uvScale (x, y).
std::shared_ptr<qvnx::Mesh> gridMesh(std::uint32_t cells, bool wavy, double uvScale, double uvOffset)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    qvn::DoubleVector& uvs = mesh->getOrAddUvSet(0);
    for (std::uint32_t y = 0; y <= cells; ++y)
        for (std::uint32_t x = 0; x <= cells; ++x) {
            const double u = double(x) / cells, v = double(y) / cells;
            mesh->positions->vector().insert(mesh->positions->vector().end(), {u, v, wavy ? wavyHeight(u, v) : 0.0});
            uvs.vector().insert(uvs.vector().end(), {uvOffset + uvScale * u, uvOffset + uvScale * v});
        }
    const std::uint32_t side = cells + 1;
    for (std::uint32_t y = 0; y < cells; ++y)
        for (std::uint32_t x = 0; x < cells; ++x) {
            const std::uint32_t a = y * side + x;
            mesh->positionIndices.vector().insert(mesh->positionIndices.vector().end(),
                                                  {a, a + 1, a + side + 1, a, a + side + 1, a + side});
        }
    mesh->getOrAddUvIndexSet(0) = mesh->positionIndices;
    mesh->materialIndex = 0;
    return mesh;
}

std::shared_ptr<qvnmat::Texture> checkerTexture(std::size_t side, qvnmat::PixelType type)
{
    auto texture = qvnmat::makeTexture(side, side, type);
    const qvnmat::Image checker = qvnbench::checkerImage(side);
    qvnmat::Image& image = texture->image->getImage();
    const std::size_t channels = *image.pixelByteCount() / (side * side);
    for (std::size_t t = 0; t < side * side; ++t)
        std::memcpy(image.data.get() + t * channels, checker.data.get() + 4 * t, channels);
    return texture;
}

// The textured source: 708 x 708 cells (1,002,528 triangles) in the full run.
std::unique_ptr<qvnx::Asset> makeSource()
{
    const bool smoke = qvnbench::smokeMode();
    auto asset = std::make_unique<qvnx::Asset>();
    asset->materialGroups.clear();
    qvntest::addMeshInstance(*asset, gridMesh(smoke ? 60 : 708, true, 1.0, 0.0));
    auto group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
    asset->addMaterialGroup(group);
    auto material = qvnmat::activeSlotMaterial(group);
    const std::size_t side = smoke ? 64 : 2048;
    material->setTexture(qvnmat::BaseColor, checkerTexture(side, qvnmat::RGB8));
    material->setTexture(qvnmat::Roughness, checkerTexture(side / 2, qvnmat::R8));
    material->setTexture(qvnmat::Metallic, checkerTexture(side / 2, qvnmat::R8));
    asset->flatteningRecord.groupByMesh[0] = group;
    return asset;
}

// The target: 100 x 100 cells (20,000 triangles) with a UV layout of its own.
std::unique_ptr<qvnx::Asset> makeTarget()
{
    auto asset = std::make_unique<qvnx::Asset>();
    asset->materialGroups.clear();
    qvntest::addMeshInstance(*asset, gridMesh(qvnbench::smokeMode() ? 20 : 100, false, 0.96, 0.02));
    asset->addMaterialGroup(qvnmat::createNamedMaterial(qvnmat::GLTFKind));
    return asset;
}

// The rates of the last bake without (0) and with (1) occlusion in this process (0 before
// it), which the ray-rate benchmark, run after the bakes so that their peak memory is their
// own, compares with the raw rate.
struct BakeRayRates {
    double traced = 0.0;
    double source = 0.0;
};
std::array<BakeRayRates, 2> bakeRayRates;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_AtlasBake(benchmark::State& state)
{
    installBakeServices();
    const bool ambientOcclusion = state.range(0) != 0;
    const std::int32_t side = qvnbench::smokeMode() ? 64 : 2048;
    qvnx::ops::CompactSettings settings;
    settings.baking.sampleCount = 4;
    settings.baking.bakeNormalMap = true;
    settings.baking.bakeAmbientOcclusion = ambientOcclusion;
    settings.baking.aoTextureSamples = 48;
    settings.baking.defaultResolution = side;
    for (qvnmat::AttributeSlot slot :
         {qvnmat::BaseColor, qvnmat::Roughness, qvnmat::Metallic, qvnmat::TSNormal, qvnmat::Occlusion})
        settings.baking.slotResolutions[slot] = side;
    qvnx::ops::CageDistances cage;
    cage.distance = 0.1;

    double total = 0.0, mips = 0.0;
    std::size_t maps = 0;
    using qvn::raytrace::RayUse;
    std::uint64_t sourceRays = 0, targetRays = 0, uvRays = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto source = makeSource();
        auto target = makeTarget();
        // The mip preparation of the source textures, timed alone for its share.
        const Clock::time_point mipStart = Clock::now();
        for (qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::Roughness, qvnmat::Metallic}) {
            qvnx::image::MipLevels levels;
            qvnx::image::buildMipPyramidDispatch(
                qvnmat::activeSlotMaterial(source->materialGroups[0])->getTexture(slot)->image->getImage(), levels);
            benchmark::DoNotOptimize(levels.data());
        }
        mips += std::chrono::duration<double>(Clock::now() - mipStart).count();
        qvn::BakedTextureMap output;
        qvn::Metrics metrics;
        state.ResumeTiming();
        const std::uint64_t sourceBefore = qvn::raytrace::castRayCount(RayUse::BakeSource);
        const std::uint64_t targetBefore = qvn::raytrace::castRayCount(RayUse::BakeTarget);
        const std::uint64_t uvBefore = qvn::raytrace::castRayCount(RayUse::BakeUv);
        const Clock::time_point start = Clock::now();
        const qvn::Result result =
            qvn::bakeMeshesToAtlas(*source, *target, {0}, settings, cage, {}, {}, output, "atlas", metrics, nullptr);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        sourceRays += qvn::raytrace::castRayCount(RayUse::BakeSource) - sourceBefore;
        targetRays += qvn::raytrace::castRayCount(RayUse::BakeTarget) - targetBefore;
        uvRays += qvn::raytrace::castRayCount(RayUse::BakeUv) - uvBefore;
        if (!result.ok()) {
            state.SkipWithError(result.message());
            return;
        }
        maps = output.size();
    }
    const double n = double(state.iterations());
    const double texels = double(side) * double(side), subSamples = 4.0 * texels;
    const double rays = double(sourceRays + targetRays + uvRays);
    state.counters["maps"] = double(maps);
    // Every ray the bake cast, and the share of it that went into the source.
    state.counters["traced_rays_per_second"] = rays / total;
    state.counters["source_rays_per_second"] = double(sourceRays) / total;
    state.counters["traced_rays_per_sub_sample"] = rays / (subSamples * n);
    state.counters["source_rays_per_sub_sample"] = double(sourceRays) / (subSamples * n);
    state.counters["target_rays_per_sub_sample"] = double(targetRays) / (subSamples * n);
    state.counters["uv_rays_per_sub_sample"] = double(uvRays) / (subSamples * n);
    bakeRayRates[ambientOcclusion ? 1 : 0] = {rays / total, double(sourceRays) / total};
    state.counters["seconds_per_megapixel_per_map_set"] = total / n / (texels / 1e6);
    state.counters["share_mip_preparation"] = mips / total;
    state.counters["peak_megabytes"] = peakMegabytes();
    state.counters["cores"] = double(omp_get_max_threads());
}
BENCHMARK(BM_AtlasBake)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Random rays through the source's caster on all cores: the physical limit of the bake.
void BM_AtlasSourceRayRate(benchmark::State& state)
{
    installBakeServices();
    const auto source = makeSource();
    qvn::RenderInstanceList list;
    std::set<std::int32_t> all;
    source->collectRenderInstances(list.meshes, list.instances, all, 0);
    qvn::raytrace::RayCaster caster;
    if (!qvn::raytrace::buildBakeCaster(caster, list.meshes, list.instances).ok()) {
        state.SkipWithError("The source caster could not be built.");
        return;
    }
    const std::size_t count = qvnbench::smokeMode() ? 10000 : 4000000;
    std::mt19937 random(7u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Vector3d> origins(count), directions(count);
    for (std::size_t k = 0; k < count; ++k) {
        origins[k] = Eigen::Vector3d(unit(random), unit(random), 0.2 * unit(random) - 0.1);
        const double z = 2.0 * unit(random) - 1.0, phi = 6.283185307179586 * unit(random);
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        directions[k] = Eigen::Vector3d(r * std::cos(phi), r * std::sin(phi), z);
    }
    double totalSeconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::int64_t hits = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : hits)
        for (std::int64_t i = 0; i < std::int64_t(count); ++i)
            hits += caster
                        .intersect(origins[std::size_t(i)], directions[std::size_t(i)], qvn::raytrace::kNoFilter,
                                   qvn::raytrace::kInvalidIndex, std::numeric_limits<double>::max())
                        .hit;
        benchmark::DoNotOptimize(hits);
        totalSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(count));
    state.counters["rays_per_second"] =
        benchmark::Counter(double(state.iterations()) * double(count), benchmark::Counter::kIsRate);
    const double raw = double(state.iterations()) * double(count) / totalSeconds;
    // The bakes' traced rays and their source share against the raw rate of this run.
    for (std::size_t k = 0; k < bakeRayRates.size(); ++k) {
        if (!(bakeRayRates[k].traced > 0.0))
            continue;
        const std::string bake = k == 0 ? "bake" : "ao_bake";
        state.counters[bake + "_traced_to_raw_rate"] = bakeRayRates[k].traced / raw;
        state.counters[bake + "_source_to_raw_rate"] = bakeRayRates[k].source / raw;
    }
    state.counters["cores"] = double(omp_get_max_threads());
}
BENCHMARK(BM_AtlasSourceRayRate)->Iterations(qvnbench::iterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
