// The texture-byte estimate of a GLB export (every texture encoded in memory, nothing
// written) on 16 generated RGBA textures of 1024 x 1024 pixels, one base colour texture per
// material on a 16-triangle strip. Runs at one thread and at every core (the argument).

#include "asset/Asset.h"
#include "bench/support/GltfBenchSettings.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfExportEstimate.h"
#include "formats/gltf/GltfWriteImages.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"
#include "settings/GltfExportSettings.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cstdint>
#include <memory>

namespace {

constexpr std::uint64_t kSide = 1024;
constexpr int kTextures = 16;

void installServices()
{
    static const bool installed = [] {
        qvnbench::installGltfBenchSettings();
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        return true;
    }();
    (void)installed;
}

// Smooth gradients with some noise and a varying alpha (so the "auto" format picks PNG).
std::shared_ptr<qvnmat::TextureImage> makeImage(int t)
{
    auto image = std::make_shared<qvnmat::TextureImage>(kSide, kSide, qvnmat::RGBA8, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* pixel = image->getImage().data.get();
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(t);
    for (std::uint64_t y = 0; y < kSide; ++y)
        for (std::uint64_t x = 0; x < kSide; ++x, pixel += 4) {
            noise = noise * 1664525u + 1013904223u;
            pixel[0] = static_cast<std::uint8_t>((x / 4 + t * 16) & 0xff);
            pixel[1] = static_cast<std::uint8_t>((y / 4) & 0xff);
            pixel[2] = static_cast<std::uint8_t>(((x + y) / 8 + (noise >> 28)) & 0xff);
            pixel[3] = static_cast<std::uint8_t>(128 + ((x + t) & 0x7f));
        }
    return image;
}

std::unique_ptr<qvnx::Asset> buildAsset()
{
    auto asset = std::make_unique<qvnx::Asset>();
    auto mesh = std::make_shared<qvnx::Mesh>();
    const std::size_t uvSet = mesh->addUvSet();
    for (std::uint32_t v = 0; v < kTextures + 2; ++v) {
        mesh->positions->vector().insert(mesh->positions->vector().end(), {double(v / 2), double(v % 2), 0.0});
        mesh->getUvSet(uvSet)->vector().insert(mesh->getUvSet(uvSet)->vector().end(), {double(v / 2), double(v % 2)});
    }
    for (std::uint32_t t = 0; t < kTextures; ++t) {
        mesh->positionIndices.vector().insert(mesh->positionIndices.vector().end(), {t, t + 1, t + 2});
        mesh->triangleMaterials.vector().push_back(t);
    }
    mesh->getUvIndexSet(uvSet)->vector() = mesh->positionIndices.vector();
    asset->meshes.push_back(mesh);
    asset->materialGroups.clear();
    for (int t = 0; t < kTextures; ++t) {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(makeImage(t)));
        asset->materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));
    }
    qvnx::Node node;
    node.mesh = 0;
    node.transformKind = 1;
    asset->rootNode.children.push_back(node);
    return asset;
}

// state.range(0): the thread count, 0 for every core.
void BM_EstimateTextures(benchmark::State& state)
{
    installServices();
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
    ->Iterations(3)
    ->UseRealTime();

} // namespace
