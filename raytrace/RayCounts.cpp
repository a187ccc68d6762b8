#include "raytrace/RayCounts.h"

#include <omp.h>

#include <array>
#include <atomic>

namespace qvn::raytrace {

namespace {

// Threads beyond this many share slots; their adds stay exact, only no longer free of
// contention.
constexpr std::size_t kCountSlots = 64;

struct alignas(64) CountSlot {
    std::array<std::atomic<std::uint64_t>, kRayUseCount> rays{};
};

std::array<CountSlot, kCountSlots> countSlots;

} // namespace

void countRays(RayUse use, std::uint64_t rays)
{
    CountSlot& slot = countSlots[std::size_t(omp_get_thread_num()) % kCountSlots];
    slot.rays[std::size_t(use)].fetch_add(rays, std::memory_order_relaxed);
}

std::uint64_t castRayCount(RayUse use)
{
    std::uint64_t total = 0;
    for (const CountSlot& slot : countSlots)
        total += slot.rays[std::size_t(use)].load(std::memory_order_relaxed);
    return total;
}

} // namespace qvn::raytrace
