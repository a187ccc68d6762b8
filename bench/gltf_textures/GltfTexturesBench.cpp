// Texture export of the glTF writer: 16 generated RGBA textures of 1024 x 1024 pixels (one
// base colour texture per material on a 16-triangle strip), written as .gltf with PNG
// files, as .gltf with JPEG files, and as GLB with embedded JPEG images. Each form runs at
// one thread and at all cores (the second argument); the .gltf files are written by the
// writer's parallel loop, GLB images are encoded one after another. Every iteration writes
// a fresh asset that shares the decoded images (building it is not timed).

#include "asset/Asset.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/Smoke.h"
#include "bench/support/TextureBenchServices.h"
#include "bench/support/TexturedStripAsset.h"
#include "core/Metrics.h"
#include "formats/gltf/GltfExport.h"
#include "settings/ExportEntrySettings.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::uint64_t kTextureSide = qvnbench::smokeSize<std::uint64_t>(1024, 128); // 128 in the smoke run
constexpr int kTextures = 16;

// Opaque textures made once, their noise one stream through all of them; every asset built
// from them shares the decoded images.
const std::vector<std::shared_ptr<qvnmat::TextureImage>>& images()
{
    static const std::vector<std::shared_ptr<qvnmat::TextureImage>> made = [] {
        std::vector<std::shared_ptr<qvnmat::TextureImage>> list;
        std::uint32_t noise = 12345;
        for (int t = 0; t < kTextures; ++t)
            list.push_back(qvnbench::makeGradientImage(kTextureSide, t, noise, qvnbench::GradientAlpha::Opaque));
        return list;
    }();
    return made;
}

// The writer's output folder; emptied after every iteration.
const std::filesystem::path& folder() { return qvnbench::benchScratchFolder("qvn-gltf-textures-bench"); }

qvnx::settings::SExport entryFor(bool binary, qvnx::settings::ETextureFormat format)
{
    qvnx::settings::SExport entry;
    if (binary) {
        entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
        entry.format.getIf<qvnx::settings::SGlb>()->glb.pbrMaterial.textureFormat.default_.value = format;
    } else {
        entry.format.emplaceAlternative<0>(qvnx::settings::SGltf{});
        entry.format.getIf<qvnx::settings::SGltf>()->gltf.pbrMaterial.textureFormat.default_.value = format;
    }
    return entry;
}

// state.range(0): 0 .gltf with PNG, 1 .gltf with JPEG, 2 GLB with JPEG; state.range(1): the
// thread count, 0 for every core.
void BM_ExportTextures(benchmark::State& state)
{
    qvnbench::installTextureBenchServices();
    const bool binary = state.range(0) == 2;
    const auto format =
        state.range(0) == 0 ? qvnx::settings::ETextureFormat::kPng : qvnx::settings::ETextureFormat::kJpg;
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const qvnx::settings::SExport entry = entryFor(binary, format);
    const std::filesystem::path path = folder() / (binary ? "textures.glb" : "textures.gltf");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<qvnx::Asset> asset = qvnbench::buildTexturedStripAsset(images());
        qvn::Metrics report = qvn::Metrics::create();
        state.ResumeTiming();
        const bool ok = binary ? qvnx::gltf::writeGlb(*asset, path.string(), folder().string(), entry, report)
                               : qvnx::gltf::writeGltfFiles(*asset, path.string(), folder().string(), entry, report);
        if (!ok) {
            state.SkipWithError("export failed");
            break;
        }
        state.PauseTiming();
        bytes = 0;
        for (const auto& item : std::filesystem::directory_iterator(folder()))
            bytes += item.file_size();
        for (const auto& item : std::filesystem::directory_iterator(folder()))
            std::filesystem::remove(item.path());
        asset.reset();
        state.ResumeTiming();
    }
    omp_set_num_threads(previous);
    state.counters["threads"] = threads;
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    state.counters["outputMB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_ExportTextures)
    ->ArgNames({"form", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3))
    ->UseRealTime();

} // namespace
