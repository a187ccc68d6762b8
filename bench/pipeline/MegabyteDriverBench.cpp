// The file-size compaction on a generated textured asset: 500,000 triangles and four
// 2048 x 2048 noise textures (about 20 MB as a GLB) compacted to 5 MB.
//
// - BM_MegabyteMeasurement times one size measurement (texture estimate plus the writer's
//   size-only mode), the part every pass repeats;
// - BM_MegabyteRun times the whole run; a run that stops at a step not built yet is reported
//   as an error, not as a time;
// - BM_FixedTargetReference times one fixed-target compaction of the same asset to 25 % of
//   its faces, the reference the whole run is compared with (target: at most 4 x).
// Each with 1 thread and with all cores.
//
// Rerun: build/release/bench/pipeline/qvn_pipeline_bench --benchmark_filter='Megabyte|FixedTargetReference'
// (QVN_BENCH_SMOKE=1: 20,000 triangles and 256 x 256 textures).

#include "bench/support/Smoke.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/ProcessFacts.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/CompactDrivers.h"
#include "pipeline/MegabyteDriver.h"
#include "pipeline/PipelineServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>

namespace {

std::uint32_t gridSide() { return qvnbench::smokeMode() ? 100 : 500; } // 2 x side^2 triangles
std::uint64_t textureSide() { return qvnbench::smokeMode() ? 256 : 2048; }

void prepareServices()
{
    static const bool ready = [] {
        qvnx::ops::installPipelineServices();
        qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvntest::FakeSettingsAccess>());
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        return true;
    }();
    (void)ready;
}

// A wavy grid with UVs and one glTF material of four noise textures (base colour,
// roughness, normal and emissive).
const qvnx::Asset& texturedAsset()
{
    static const qvnx::Asset asset = [] {
        qvnx::Asset a;
        const std::uint32_t n = gridSide();
        auto mesh = std::make_shared<qvnx::Mesh>();
        mesh->uvSets.resize(1);
        mesh->uvIndexSets.resize(1);
        for (std::uint32_t y = 0; y <= n; ++y) {
            for (std::uint32_t x = 0; x <= n; ++x) {
                const double u = double(x) / n;
                const double v = double(y) / n;
                for (const double value : {u, v, 0.05 * std::sin(31.0 * u) * std::cos(23.0 * v)})
                    mesh->positions->pushBack(value);
                mesh->uvSets[0].pushBack(u);
                mesh->uvSets[0].pushBack(v);
            }
        }
        for (std::uint32_t y = 0; y < n; ++y) {
            for (std::uint32_t x = 0; x < n; ++x) {
                const std::uint32_t i = y * (n + 1) + x, j = i + 1, k = i + n + 1, l = k + 1;
                for (const std::uint32_t index : {i, j, l, i, l, k}) {
                    mesh->positionIndices.pushBack(index);
                    mesh->uvIndexSets[0].pushBack(index);
                }
            }
        }
        a.meshes.push_back(mesh);
        qvnx::Node node;
        node.mesh = 0;
        a.rootNode.children.push_back(node);
        a.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>()));
        mesh->materialIndex = static_cast<std::int32_t>(a.materialGroups.size() - 1);
        const auto material = qvnmat::activeSlotMaterial(a.materialGroups.back());
        std::mt19937 random(11);
        for (const auto slot : {qvnmat::BaseColor, qvnmat::Roughness, qvnmat::TSNormal, qvnmat::Emissive}) {
            const std::uint64_t side = textureSide();
            const auto texture = qvnmat::makeTexture(side, side, qvnmat::RGB8);
            std::uint8_t* data = texture->image->getImage().data.get();
            for (std::uint64_t t = 0; t < side * side * 3; ++t)
                data[t] = static_cast<std::uint8_t>(random() & 0xff);
            material->setTexture(slot, texture);
        }
        return a;
    }();
    return asset;
}

int threadsOf(const benchmark::State& state)
{
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
}

void BM_MegabyteMeasurement(benchmark::State& state)
{
    prepareServices();
    qvn::setThreadCount(threadsOf(state));
    const qvnx::Asset& asset = texturedAsset();
    qvnx::ops::GltfExportContext context;
    qvnx::ops::ExportSizes sizes;
    for (auto _ : state) {
        qvnx::ops::measureExportSizes(asset, context, sizes);
        benchmark::DoNotOptimize(sizes);
    }
    state.counters["texture_MB"] = sizes.textureBytes / 1048576.0;
    state.counters["mesh_MB"] = sizes.meshBytes / 1048576.0;
    qvn::setThreadCount(0);
}

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the measurements of one megabyte run took.
struct MeasurementLog {
    int count = 0;
    double seconds = 0.0;
    double lastTotal = 0.0;
};

// Runs one compaction of a fresh copy; returns the failure text, empty on success.
std::string compactOnce(bool megabytes, double& triangles, MeasurementLog& log)
{
    qvnx::Asset source;
    qvnx::copyAsset(texturedAsset(), source);
    qvnx::Asset target;
    qvnx::ops::CompactSettings settings;
    settings.hasOperations = true;
    settings.optimizeMesh = true;
    settings.regenerateUVs = true;
    settings.bakeTextures = true;
    qvnx::ops::CompactWork work;
    bool usesTarget = false;
    qvn::Metrics metrics = qvn::Metrics::create();
    std::ostringstream quiet;
    qvn::setInfoStream(quiet);
    qvn::setWarningStream(quiet);
    qvnx::ops::MegabyteSeams seams;
    seams.measure = [&log](const qvnx::Asset& asset, const qvnx::ops::GltfExportContext& context,
                           qvnx::ops::ExportSizes& sizes) {
        const auto start = std::chrono::steady_clock::now();
        qvnx::ops::measureExportSizes(asset, context, sizes);
        log.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        log.lastTotal = sizes.textureBytes + sizes.meshBytes + 5120.0;
        ++log.count;
    };
    const qvn::Result r =
        megabytes
            ? qvnx::ops::compactToMegabyteTarget(
                  source, target, settings, {qvnx::ops::CompactTarget{qvnx::ops::TargetKind::kMegabytes, false, 5.0}},
                  usesTarget, metrics, nullptr, seams)
            : qvnx::ops::compactToFixedTarget(source, target, settings,
                                              {qvnx::ops::CompactTarget{qvnx::ops::TargetKind::kFaces, true, 25.0}},
                                              work, usesTarget, metrics, nullptr);
    qvn::resetLogState();
    triangles = static_cast<double>(qvnx::countAssetTriangles(usesTarget ? target : source));
    return r.ok() ? std::string() : r.messageText();
}

void runCompaction(benchmark::State& state, bool megabytes)
{
    prepareServices();
    qvn::setThreadCount(threadsOf(state));
    double triangles = 0.0;
    MeasurementLog log;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::string failure = compactOnce(megabytes, triangles, log);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["triangles"] = triangles;
    state.counters["peak_rss_MB"] = peakRssMegabytes();
    if (megabytes) {
        state.counters["measurements"] = log.count;
        state.counters["measure_share"] = wall > 0.0 ? log.seconds / wall : 0.0;
        state.counters["size_over_limit"] = log.lastTotal / (5.0 * 1048576.0);
    }
    qvn::setThreadCount(0);
}

void BM_MegabyteRun(benchmark::State& state) { runCompaction(state, true); }
void BM_FixedTargetReference(benchmark::State& state) { runCompaction(state, false); }

} // namespace

BENCHMARK(BM_MegabyteMeasurement)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_MegabyteRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FixedTargetReference)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
