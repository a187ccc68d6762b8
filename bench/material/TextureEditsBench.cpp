// The texel path of the specular-glossiness conversion and the metallic-roughness packer
// with three inputs, on generated 2048 x 2048 images.

#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/SpecularGlossiness.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::uint64_t kSide = 2048;

void installImageOperations()
{
    static const bool installed = [] {
        qvnx::image::installImageServices();
        return true;
    }();
    (void)installed;
}

// A decoded image whose byte c of texel k is a cheap hash of k and c, so that every byte
// value occurs.
std::shared_ptr<qvnmat::Texture> generatedTexture(qvnmat::PixelType type, int seed)
{
    auto texture = qvnmat::makeTexture(kSide, kSide, type);
    qvnmat::Image& image = texture->image->getImage();
    const int channels = qvnmat::channelCountOf(type);
    std::uint8_t* bytes = image.data.get();
    for (std::uint64_t k = 0; k < kSide * kSide; ++k)
        for (int c = 0; c < channels; ++c)
            bytes[k * channels + c] = static_cast<std::uint8_t>((k * (7 + 2 * c) + k / kSide * 3 + seed) & 0xff);
    return texture;
}

void setCounters(benchmark::State& state)
{
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    state.counters["threads"] = double(omp_get_max_threads());
}

void BM_SpecularGlossinessTexels2048(benchmark::State& state)
{
    installImageOperations();
    const auto diffuse = generatedTexture(qvnmat::RGBA8, 1);
    const auto specular = generatedTexture(qvnmat::RGB8, 2);
    for (auto _ : state) {
        state.PauseTiming();
        qvnmat::GLTFMaterial material;
        material.setValue(qvnmat::Diffuse, qvnmat::MaterialValue(0.9, 0.8, 0.7, 0.6));
        material.setValue(qvnmat::Specular, qvnmat::MaterialValue(0.5, 1.0, 0.75, 1.0));
        material.setTexture(qvnmat::Diffuse, diffuse);
        material.setTexture(qvnmat::Specular, specular);
        state.ResumeTiming();
        if (!qvnmat::convertSpecularGlossinessToMetalRoughness(material, true).ok())
            throw std::runtime_error("conversion failed");
        benchmark::DoNotOptimize(material.getTexture(qvnmat::BaseColor).get());
    }
    setCounters(state);
}
BENCHMARK(BM_SpecularGlossinessTexels2048)->Unit(benchmark::kMillisecond);

void BM_PackOcclusionRoughnessMetallic2048(benchmark::State& state)
{
    installImageOperations();
    qvnmat::GLTFMaterial material;
    material.setTexture(qvnmat::Occlusion, generatedTexture(qvnmat::R8, 1));
    material.setTexture(qvnmat::Roughness, generatedTexture(qvnmat::R8, 2));
    material.setTexture(qvnmat::Metallic, generatedTexture(qvnmat::R8, 3));
    for (auto _ : state) {
        const auto packed = material.packMetallicRoughness(qvnmat::OcclusionRoughnessMetallic, true);
        benchmark::DoNotOptimize(packed.get());
    }
    setCounters(state);
}
BENCHMARK(BM_PackOcclusionRoughnessMetallic2048)->Unit(benchmark::kMillisecond);

} // namespace
