#include "raytrace/ThreadRandom.h"

#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace qvn {

namespace {

std::atomic<std::uint32_t> processSeed{static_cast<std::uint32_t>(getpid()) + 4734392u};
// Raised by every reseed so that each thread's generator notices it on its next draw.
std::atomic<std::uint32_t> seedGeneration{1};

struct ThreadGenerator {
    std::minstd_rand engine;
    std::uint32_t generation = 0;
};

std::minstd_rand& threadEngine()
{
    thread_local ThreadGenerator generator;
    const std::uint32_t generation = seedGeneration.load(std::memory_order_acquire);
    if (generator.generation != generation) {
        const std::uint32_t seed = processSeed.load(std::memory_order_relaxed) + std::uint32_t(omp_get_thread_num());
        // minstd_rand refuses seed 0 (it would stay 0); the engine maps it to 1 itself.
        generator.engine.seed(seed);
        generator.generation = generation;
    }
    return generator.engine;
}

} // namespace

void seedThreadRandom(std::uint32_t seed)
{
    processSeed.store(seed, std::memory_order_relaxed);
    seedGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t threadRandom15()
{
    // The engine yields 1 … 2^31 - 2; its top 15 bits are 0 … 32767.
    return std::uint32_t(threadEngine()() >> 16) & kThreadRandomMax;
}

double threadRandomUnit() { return double(threadRandom15()) / double(kThreadRandomMax); }

} // namespace qvn
