#include "raytrace/RayCounts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace qvn::raytrace {

namespace {

using UseCounts = std::array<std::atomic<std::uint64_t>, kRayUseCount>;

// The counts of every live thread, and what threads that ended had counted.
struct CountRegistry {
    std::mutex mutex;
    std::vector<const UseCounts*> live;
    std::array<std::uint64_t, kRayUseCount> ended{};
};

// Never destroyed, so that threads ending during the process's exit still find it.
CountRegistry& registry()
{
    static CountRegistry* const instance = new CountRegistry;
    return *instance;
}

// One thread's counts. Only the owning thread writes them, so an add needs no locked
// instruction; the atomics only make the reads of other threads well defined.
struct ThreadCounts {
    UseCounts rays{};

    ThreadCounts()
    {
        CountRegistry& r = registry();
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.live.push_back(&rays);
    }
    ~ThreadCounts()
    {
        CountRegistry& r = registry();
        const std::lock_guard<std::mutex> lock(r.mutex);
        for (std::size_t k = 0; k < kRayUseCount; ++k)
            r.ended[k] += rays[k].load(std::memory_order_relaxed);
        r.live.erase(std::remove(r.live.begin(), r.live.end(), &rays), r.live.end());
    }
    ThreadCounts(const ThreadCounts&) = delete;
    ThreadCounts& operator=(const ThreadCounts&) = delete;
};

thread_local ThreadCounts threadCounts;

} // namespace

void countRays(RayUse use, std::uint64_t rays)
{
    std::atomic<std::uint64_t>& count = threadCounts.rays[std::size_t(use)];
    count.store(count.load(std::memory_order_relaxed) + rays, std::memory_order_relaxed);
}

std::uint64_t castRayCount(RayUse use)
{
    CountRegistry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    std::uint64_t total = r.ended[std::size_t(use)];
    for (const UseCounts* counts : r.live)
        total += (*counts)[std::size_t(use)].load(std::memory_order_relaxed);
    return total;
}

} // namespace qvn::raytrace
