// Texture export of the glTF writer: 16 generated RGBA textures of 1024 x 1024 pixels (one
// base colour texture per material on a 16-triangle strip), written as .gltf with PNG
// files, as .gltf with JPEG files, and as GLB with embedded JPEG images. Each form runs at
// one thread and at all cores (the second argument); the .gltf files are written by the
// writer's parallel loop, GLB images are encoded one after another. Every iteration writes
// a fresh asset that shares the decoded images (building it is not timed).

#include "asset/Asset.h"
#include "bench/support/GltfBenchSettings.h"
#include "core/Metrics.h"
#include "core/TempFolder.h"
#include "formats/gltf/GltfExport.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kSide = 1024;
constexpr int kTextures = 16;

void installServices()
{
    static const bool installed = [] {
        qvnbench::installGltfBenchSettings();
        qvnx::image::installImageServices();
        return true;
    }();
    (void)installed;
}

// Smooth gradients with some noise, opaque alpha: compresses like a photograph rather
// than like a flat colour.
const std::vector<std::shared_ptr<qvnmat::TextureImage>>& images()
{
    static const std::vector<std::shared_ptr<qvnmat::TextureImage>> made = [] {
        std::vector<std::shared_ptr<qvnmat::TextureImage>> list;
        std::uint32_t noise = 12345;
        for (int t = 0; t < kTextures; ++t) {
            auto image = std::make_shared<qvnmat::TextureImage>(kSide, kSide, qvnmat::RGBA8,
                                                                qvnmat::TextureImage::kTypeMask);
            std::uint8_t* pixel = image->getImage().data.get();
            for (std::uint64_t y = 0; y < kSide; ++y)
                for (std::uint64_t x = 0; x < kSide; ++x, pixel += 4) {
                    noise = noise * 1664525u + 1013904223u;
                    pixel[0] = static_cast<std::uint8_t>((x / 4 + t * 16) & 0xff);
                    pixel[1] = static_cast<std::uint8_t>((y / 4) & 0xff);
                    pixel[2] = static_cast<std::uint8_t>(((x + y) / 8 + (noise >> 28)) & 0xff);
                    pixel[3] = 255;
                }
            list.push_back(image);
        }
        return list;
    }();
    return made;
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
    for (const std::shared_ptr<qvnmat::TextureImage>& image : images()) {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(image));
        asset->materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));
    }
    qvnx::Node node;
    node.mesh = 0;
    node.transformKind = 1;
    asset->rootNode.children.push_back(node);
    return asset;
}

// The writer's output folder; emptied after every iteration, so that the folder itself goes
// when the benchmark ends.
const std::filesystem::path& folder()
{
    static const std::shared_ptr<qvnio::utils::TempFolder> made = qvnio::utils::TempFolder::create();
    static const std::filesystem::path path = made ? made->filePath() : std::string();
    if (path.empty())
        std::abort();
    return path;
}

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
    installServices();
    const bool binary = state.range(0) == 2;
    const auto format = state.range(0) == 0 ? qvnx::settings::ETextureFormat::kPng
                                            : qvnx::settings::ETextureFormat::kJpg;
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const qvnx::settings::SExport entry = entryFor(binary, format);
    const std::filesystem::path path = folder() / (binary ? "textures.glb" : "textures.gltf");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<qvnx::Asset> asset = buildAsset();
        qvn::Metrics report = qvn::Metrics::create();
        state.ResumeTiming();
        if (!qvnx::gltf::writeGltf(*asset, path.string(), folder().string(), binary, false, entry, report,
                                   nullptr)) {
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
    ->Iterations(3)
    ->UseRealTime();

} // namespace
