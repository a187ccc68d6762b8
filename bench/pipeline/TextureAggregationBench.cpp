// Texture aggregation of 64 generated materials, each on its own unit square, with 512 x 512
// base-colour (RGBA), tangent-space normal (RGB), metallic and roughness (one channel each)
// textures, into 2048 x 2048 atlases (the default baking resolution). Beside it, the work the
// aggregation cannot avoid: one resizeImage of every input texture to its tile size (256 x
// 256: 64 equal square tiles share the atlas). Counters: the process's peak resident memory
// and the thread count.
//
// Rerun: build/release/bench/pipeline/qvn_pipeline_bench --benchmark_filter='Aggregat|TileResize'
// (QVN_BENCH_SMOKE=1 for the smoke size: 8 materials with 64 x 64 textures).

#include "bench/support/Smoke.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "image/GammaTable.h"
#include "image/ImageSizes.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/AtlasTiles.h"
#include "tests/support/FakeSettingsAccess.h"

#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

namespace {

struct AggregationInput {
    std::size_t materials;
    std::uint64_t side;
};

AggregationInput inputSize() { return qvnbench::smokeMode() ? AggregationInput{8, 64} : AggregationInput{64, 512}; }

double aggregationPeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A side x side texture of the type whose texels vary with x, y and the seed.
std::shared_ptr<qvnmat::Texture> generatedTexture(std::uint64_t side, qvnmat::PixelType type, std::uint64_t seed)
{
    auto texture = qvnmat::makeTexture(side, side, type);
    qvnmat::Image& image = texture->image->getImage();
    const int channels = qvnmat::channelCountOf(type);
    std::uint8_t* texel = image.data.get();
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x)
            for (int c = 0; c < channels; ++c)
                *texel++ = static_cast<std::uint8_t>((x * (3 + c) + y * (5 + seed) + seed * 29 + c * 61) & 0xff);
    return texture;
}

// The 64 textured squares side by side, each instanced once under the root.
std::unique_ptr<qvnx::Asset> texturedSquares(const AggregationInput& input)
{
    auto asset = std::make_unique<qvnx::Asset>();
    asset->materialGroups.clear();
    for (std::size_t m = 0; m < input.materials; ++m) {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setTexture(qvnmat::BaseColor, generatedTexture(input.side, qvnmat::RGBA8, 4 * m));
        material->setTexture(qvnmat::TSNormal, generatedTexture(input.side, qvnmat::RGB8, 4 * m + 1));
        material->setTexture(qvnmat::Metallic, generatedTexture(input.side, qvnmat::R8, 4 * m + 2));
        material->setTexture(qvnmat::Roughness, generatedTexture(input.side, qvnmat::R8, 4 * m + 3));
        asset->materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));

        auto mesh = std::make_shared<qvnx::Mesh>();
        const double x = 1.5 * double(m);
        mesh->positions->vector() = {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0};
        mesh->positionIndices.vector() = {0, 1, 2, 0, 2, 3};
        mesh->addUvSet();
        mesh->uvSets[0].vector() = {0, 0, 1, 0, 1, 1, 0, 1};
        mesh->uvIndexSets[0].vector() = {0, 1, 2, 0, 2, 3};
        mesh->materialIndex = static_cast<std::int32_t>(m);
        asset->meshes.push_back(mesh);
        qvnx::Node node;
        node.mesh = static_cast<std::int32_t>(m);
        asset->rootNode.children.push_back(node);
    }
    return asset;
}

std::shared_ptr<qvntest::FakeSettingsAccess> defaultResolutions()
{
    auto access = std::make_shared<qvntest::FakeSettingsAccess>();
    for (int id = qvnx::parameters::kIntNormalMapResolution;
         id <= qvnx::parameters::kIntIridescenceThicknessMapResolution; ++id)
        access->intParameters[id] = qvnbench::smokeMode() ? 256 : 2048;
    return access;
}

void BM_TextureAggregation(benchmark::State& state)
{
    qvnx::image::buildGammaDecodeTable();
    qvn::Service<qvnx::ISettingsAccess>::Guard guard(defaultResolutions());
    std::ostringstream quiet;
    qvn::setInfoStream(quiet);
    qvnx::ops::CompactSettings settings;
    settings.aggregateTextures = true;
    const AggregationInput input = inputSize();
    for (auto _ : state) {
        state.PauseTiming();
        auto asset = texturedSquares(input);
        std::vector<bool> mask;
        asset->markMeshesWithUvs(mask);
        state.ResumeTiming();
        const qvn::Result result = qvnx::ops::aggregateTextures(*asset, mask, settings);
        if (!result.ok() || asset->meshes.size() != 1)
            state.SkipWithError("the aggregation did not merge the squares");
        state.PauseTiming();
        asset.reset();
        state.ResumeTiming();
    }
    qvn::resetLogState();
    state.counters["materials"] = double(input.materials);
    state.counters["peak_MB"] = aggregationPeakMegabytes();
    state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_TextureAggregation)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

// Every input texture resized once to its tile's size: the floor of the aggregation's cost.
void BM_TileResizes(benchmark::State& state)
{
    const AggregationInput input = inputSize();
    const auto asset = texturedSquares(input);
    const double atlas = qvnbench::smokeMode() ? 256.0 : 2048.0;
    const auto tile = static_cast<std::uint64_t>(atlas / std::ceil(std::sqrt(double(input.materials))));
    for (auto _ : state) {
        for (const auto& group : asset->materialGroups) {
            const auto material = qvnmat::activeSlotMaterial(group);
            for (const auto& entry : material->textures) {
                auto resized = qvnx::image::resizeImage(entry.second->texture->image->getImage(), tile, tile);
                benchmark::DoNotOptimize(resized);
            }
        }
    }
    state.counters["tile"] = double(tile);
    state.counters["peak_MB"] = aggregationPeakMegabytes();
    state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_TileResizes)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

} // namespace
