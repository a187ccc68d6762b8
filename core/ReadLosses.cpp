#include "core/ReadLosses.h"

#include "core/Log.h"

#include <atomic>

namespace qvn {
namespace {

std::atomic<std::uint64_t> losses{0};

} // namespace

std::ostream& lossStream()
{
    countLoss();
    return errorStream(1);
}

void countLoss() { losses.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t lossCount() { return losses.load(std::memory_order_relaxed); }

} // namespace qvn
