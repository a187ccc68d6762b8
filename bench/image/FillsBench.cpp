// The fills of unset texels, the masked filters and the normal-map smoothing on generated 4096 x 4096 maps whose mask
// covers half the texels in random rectangular charts, beside the memory-bound limit: one
// parallel pass that reads each texel's 3 x 3 neighbourhood and writes the texel.
//
// Counters: Mtexel/s is texels (times passes for the dilation fill) per second; "threads" is
// the OpenMP worker count of the run, "cores" the machine's. Run with
//   build/release/bench/image/qvn_image_bench --benchmark_filter='Fill|Filter|Limit'

#include "bench/support/Smoke.h"
#include "core/ProcessFacts.h"
#include "image/MaskedFilters.h"
#include "image/NormalMapOps.h"
#include "image/UnsetTexelFill.h"
#include "material/Image.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

namespace {

using qvnmat::Image;

std::uint64_t sideLength() { return qvnbench::smokeMode() ? 192 : 4096; }

Image blankImage(std::uint64_t side, qvnmat::PixelType type)
{
    Image image;
    image.width = side;
    image.height = side;
    image.pixelType = type;
    image.rowOrder = 0;
    if (!image.allocatePixels())
        throw std::bad_alloc();
    return image;
}

std::uint32_t nextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Random rectangles of 8 to 135 texels a side until half the texels are covered (bit 1).
const Image& chartMask()
{
    static const Image mask = [] {
        const std::uint64_t side = sideLength();
        Image made = blankImage(side, qvnmat::R8);
        std::uint8_t* bytes = made.data.get();
        std::uint32_t state = 2026;
        std::uint64_t covered = 0;
        while (covered * 2 < side * side) {
            const std::uint64_t w = 8 + nextRandom(state) % 128;
            const std::uint64_t h = 8 + nextRandom(state) % 128;
            const std::uint64_t x0 = nextRandom(state) % side;
            const std::uint64_t y0 = nextRandom(state) % side;
            for (std::uint64_t y = y0; y < std::min(side, y0 + h); ++y)
                for (std::uint64_t x = x0; x < std::min(side, x0 + w); ++x)
                    if (bytes[y * side + x] == 0) {
                        bytes[y * side + x] = 1;
                        ++covered;
                    }
        }
        return made;
    }();
    return mask;
}

Image texturedImage(qvnmat::PixelType type)
{
    Image image = blankImage(sideLength(), type);
    std::uint8_t* bytes = image.data.get();
    std::uint32_t state = 7;
    const std::size_t count = *image.pixelByteCount();
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(nextRandom(state));
    return image;
}

// A 32-bit FNV-1a hash of the pixel bytes, reported as the counter "checksum" so that the
// output of two builds can be compared (exact in a double).
void setChecksum(benchmark::State& state, const Image& image)
{
    std::uint32_t hash = 2166136261u;
    const std::uint8_t* bytes = image.data.get();
    const std::size_t count = *image.pixelByteCount();
    for (std::size_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    state.counters["checksum"] = double(hash);
}

// Runs `body` on a fresh copy of `source` per iteration; the copy is not timed. The checksum
// counter holds the hash of the last result.
template <typename Body>
void runOnCopies(benchmark::State& state, const Image& source, Body body)
{
    Image work = source.clone();
    const std::size_t bytes = *source.pixelByteCount();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data.get(), source.data.get(), bytes);
        state.ResumeTiming();
        body(work);
        benchmark::DoNotOptimize(work.data.get());
    }
    setChecksum(state, work);
}

void setCounters(benchmark::State& state, double texelsPerIteration)
{
    state.counters["Mtexel/s"] =
        benchmark::Counter(texelsPerIteration * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    state.counters["threads"] = double(omp_get_max_threads());
}

double texelCount() { return double(sideLength() * sideLength()); }

// The argument is the thread count (0: one per core).
void useThreads(const benchmark::State& state)
{
    const auto count = static_cast<std::int32_t>(state.range(0));
    qvn::setThreadCount(count > 0 ? count : omp_get_num_procs());
}

void restoreThreads() { qvn::setThreadCount(omp_get_num_procs()); }

// The memory-bound limit on RGBA8: each output texel is the 3 x 3 box mean of the input.
void BM_NeighbourhoodPassLimit(benchmark::State& state)
{
    useThreads(state);
    const Image source = texturedImage(qvnmat::RGBA8);
    Image target = source.clone();
    const auto side = static_cast<std::int64_t>(sideLength());
    const std::uint8_t* in = source.data.get();
    std::uint8_t* out = target.data.get();
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 16)
        for (std::int64_t y = 0; y < side; ++y) {
            const std::uint8_t* above = in + std::max<std::int64_t>(y - 1, 0) * side * 4;
            const std::uint8_t* row = in + y * side * 4;
            const std::uint8_t* below = in + std::min(y + 1, side - 1) * side * 4;
            std::uint8_t* written = out + y * side * 4;
            for (std::int64_t x = 0; x < side; ++x) {
                const std::int64_t left = std::max<std::int64_t>(x - 1, 0) * 4;
                const std::int64_t right = std::min(x + 1, side - 1) * 4;
                for (int k = 0; k < 4; ++k) {
                    const unsigned sum = above[left + k] + above[x * 4 + k] + above[right + k] + row[left + k] +
                                         row[x * 4 + k] + row[right + k] + below[left + k] + below[x * 4 + k] +
                                         below[right + k];
                    written[x * 4 + k] = static_cast<std::uint8_t>(sum / 9);
                }
            }
        }
        benchmark::DoNotOptimize(out);
    }
    setCounters(state, texelCount());
    restoreThreads();
}

// Per-pass rate: 32 passes over every texel.
void BM_FillUnsetTexelsDriverRGBA8(benchmark::State& state)
{
    useThreads(state);
    const Image source = texturedImage(qvnmat::RGBA8);
    const Image& mask = chartMask();
    runOnCopies(state, source,
                [&](Image& work) { qvnx::image::fillUnsetTexelsDriver(work, mask, 1, 32.0, false, false); });
    setCounters(state, texelCount() * qvnx::image::kMaxFillPasses);
    restoreThreads();
}

void BM_FillUnsetWithMeanRGBA8(benchmark::State& state)
{
    useThreads(state);
    const Image source = texturedImage(qvnmat::RGBA8);
    const Image& mask = chartMask();
    runOnCopies(state, source, [&](Image& work) { qvnx::image::fillUnsetWithMean(work, mask, 1, false, false); });
    setCounters(state, texelCount());
    restoreThreads();
}

void BM_ExtrapolatingFilterR8(benchmark::State& state)
{
    useThreads(state);
    const Image source = texturedImage(qvnmat::R8);
    const Image& mask = chartMask();
    const Eigen::VectorXd kernel = qvnx::image::gaussianKernel(3.0);
    runOnCopies(state, source, [&](Image& work) { qvnx::image::extrapolatingFilter(work, mask, kernel); });
    setCounters(state, texelCount());
    restoreThreads();
}

void BM_SeparableFilterRGB8(benchmark::State& state)
{
    useThreads(state);
    const Image source = texturedImage(qvnmat::RGB8);
    const Image& mask = chartMask();
    const Eigen::VectorXd kernel = qvnx::image::gaussianKernel(3.0);
    Image temp = source.clone();
    runOnCopies(state, source, [&](Image& work) { qvnx::image::separableFilter(work, temp, mask, kernel); });
    setCounters(state, texelCount());
    restoreThreads();
}

// An RGB8 normal map of random bytes: vectors of random direction and length, so that most
// covered texels are blended with the smoothed copy.
void BM_SmoothNormalMapRGB8(benchmark::State& state)
{
    useThreads(state);
    const Image source = texturedImage(qvnmat::RGB8);
    const Image& mask = chartMask();
    runOnCopies(state, source, [&](Image& work) { qvnx::image::smoothNormalMap(work, mask); });
    setCounters(state, texelCount());
    restoreThreads();
}

void threadArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void oneThread(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_NeighbourhoodPassLimit)->Apply(threadArguments)->Iterations(qvnbench::iterations(10));
BENCHMARK(BM_FillUnsetTexelsDriverRGBA8)->Apply(threadArguments)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_FillUnsetWithMeanRGBA8)->Apply(threadArguments)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ExtrapolatingFilterR8)->Apply(threadArguments)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_SmoothNormalMapRGB8)->Apply(threadArguments)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_SeparableFilterRGB8)->Apply(oneThread)->Iterations(qvnbench::iterations(3));
