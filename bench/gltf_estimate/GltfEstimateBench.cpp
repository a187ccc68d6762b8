// The texture-byte estimate of a GLB export (every texture encoded in memory, nothing
// written) on 16 generated RGBA textures of 1024 x 1024 pixels, one base colour texture per
// material on a 16-triangle strip. Runs at one thread and at every core (the argument).

#include "asset/Asset.h"
#include "bench/support/Smoke.h"
#include "bench/support/TextureBenchServices.h"
#include "bench/support/TexturedStripAsset.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfExportEstimate.h"
#include "formats/gltf/GltfWriteImages.h"
#include "settings/ExportEntrySettings.h"
#include "settings/GltfExportSettings.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

const std::uint64_t kSide = qvnbench::smokeSize<std::uint64_t>(1024, 128); // 128 in the smoke run
constexpr int kTextures = 16;

// Each texture's noise starts from its own seed; the varying alpha makes the "auto" format
// pick PNG.
std::unique_ptr<qvnx::Asset> buildAsset()
{
    std::vector<std::shared_ptr<qvnmat::TextureImage>> images;
    for (int t = 0; t < kTextures; ++t) {
        std::uint32_t noise = 12345u + static_cast<std::uint32_t>(t);
        images.push_back(qvnbench::makeGradientImage(kSide, t, noise, qvnbench::GradientAlpha::Varying));
    }
    return qvnbench::buildTexturedStripAsset(images);
}

// state.range(0): the thread count, 0 for every core.
void BM_EstimateTextures(benchmark::State& state)
{
    qvnbench::installTextureBenchServices();
    static const std::unique_ptr<qvnx::Asset> asset = buildAsset();
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    const qvnx::settings::SGltfExport& gltf = *qvnx::gltf::glbAlternativeOf(entry);
    const qvnx::image::TextureExportOptions options = qvnx::gltf::makeGltfTextureExportOptions(
        qvnx::gltf::gltfTextureReuseMode(entry), entry.preserveTextureFilenames.value, gltf);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        qvnx::SlotTextureBytes slots;
        bytes = qvnx::gltf::estimateGltfExportSize(*asset, slots, options, gltf,
                                                   gltf.pbrMaterial.excludePbrExtensions.value);
        if (bytes == 0) {
            state.SkipWithError("no estimate");
            break;
        }
        benchmark::DoNotOptimize(slots);
    }
    omp_set_num_threads(previous);
    state.counters["threads"] = threads;
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    state.counters["estimateMB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_EstimateTextures)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3))
    ->UseRealTime();

} // namespace
