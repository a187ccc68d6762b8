#pragma once

// meshoptimizer as the peer tools run it. Its default allocator is operator new, which in
// our programs puts large blocks on huge pages (core/LargeAllocations.cpp); the peers
// allocate through the system's malloc, whose large blocks take small pages. The reference
// runs of the benchmarks allocate the same way the peers do, so that their figures stay
// those of the peer as shipped.

#include <meshoptimizer.h>

#include <cstdlib>

namespace qvnbench {

inline void useSystemAllocatorForMeshopt() { meshopt_setAllocator(std::malloc, std::free); }

} // namespace qvnbench
