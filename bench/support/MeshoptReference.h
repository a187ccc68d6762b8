#pragma once

// meshoptimizer as the peer tools run it. Its default allocator is operator new, which in
// our programs puts large blocks on huge pages (core/LargeAllocations.cpp), as it does for
// our own decimators; the peer tools allocate through the system's malloc, whose large
// blocks take small pages (and whose speed depends on what the process allocated and freed
// before). A benchmark row that shows the peer as shipped calls this first.

#include <meshoptimizer.h>

#include <cstdlib>

namespace qvnbench {

inline void useSystemAllocatorForMeshopt() { meshopt_setAllocator(std::malloc, std::free); }

} // namespace qvnbench
