// Mip pyramid and bilinear sampling on a generated 4096 x 4096 RGBA8 image (512 x 512 and a
// hundredth of the samples in the smoke run).

#include "bench/support/Smoke.h"
#include "image/MipPyramid.h"
#include "material/Image.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdint>
#include <thread>

namespace {

const qvnmat::Image& generatedImage()
{
    static const qvnmat::Image image = [] {
        qvnmat::Image made;
        made.width = qvnbench::smokeSize(4096u, 512u);
        made.height = made.width;
        made.pixelType = qvnmat::RGBA8;
        made.rowOrder = 0;
        if (!made.allocatePixels())
            throw std::bad_alloc();
        std::uint8_t* pixels = made.data.get();
        for (std::uint64_t i = 0; i < made.width * made.height; ++i) {
            const std::uint64_t x = i % made.width;
            const std::uint64_t y = i / made.width;
            pixels[4 * i + 0] = static_cast<std::uint8_t>(x);
            pixels[4 * i + 1] = static_cast<std::uint8_t>(y);
            pixels[4 * i + 2] = static_cast<std::uint8_t>(x ^ y);
            pixels[4 * i + 3] = 255;
        }
        return made;
    }();
    return image;
}

void setCounters(benchmark::State& state)
{
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    state.counters["threads"] = double(omp_get_max_threads());
}

void BM_BuildMipPyramid4096(benchmark::State& state)
{
    const qvnmat::Image& image = generatedImage();
    for (auto _ : state) {
        qvnx::image::MipLevels levels;
        qvnx::image::buildMipPyramid<std::uint8_t>(image, levels);
        benchmark::DoNotOptimize(levels.back().data());
    }
    setCounters(state);
}

// 10^7 samples: a coherent raster walk of 3163 x 3163 points over the image (neighbouring
// samples read neighbouring texels, as a bake or render does), or a scattered walk whose
// samples land far apart (mostly cache misses on the 64 MiB image).
template <bool Coherent>
void sampleBilinear1e7(benchmark::State& state)
{
    const qvnmat::Image& image = generatedImage();
    constexpr std::int64_t side = 3163;
    const std::int64_t samples = qvnbench::smokeSize<std::int64_t>(10'000'000, 100'000);
    for (auto _ : state) {
        double sum = 0.0;
        for (std::int64_t k = 0; k < samples; ++k) {
            const double u = Coherent ? static_cast<double>(k % side) / side : static_cast<double>(k % 4099) / 4099.0;
            const double v =
                Coherent ? static_cast<double>(k / side) / side : static_cast<double>((k * 7) % 4093) / 4093.0;
            sum += image.sampleBilinear(u, v)[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * samples);
    setCounters(state);
}

void BM_SampleBilinear1e7Coherent(benchmark::State& state) { sampleBilinear1e7<true>(state); }
void BM_SampleBilinear1e7Scattered(benchmark::State& state) { sampleBilinear1e7<false>(state); }

} // namespace

BENCHMARK(BM_BuildMipPyramid4096)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));
BENCHMARK(BM_SampleBilinear1e7Coherent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_SampleBilinear1e7Scattered)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
