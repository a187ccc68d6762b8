#pragma once

// The large blocks of the program's operator new (LargeAllocations.cpp): each a mapping of
// its own that starts on a huge-page boundary and asks for huge pages (HugePages.h).

#include "core/HugePages.h"

#include <cstddef>

namespace qvn {

// Blocks of at least this size are large blocks.
inline constexpr std::size_t kLargeBlockBytes = kHugePageBytes;

// A writable block of `bytes` bytes (at least kLargeBlockBytes), aligned to a huge page; null
// when the system gives no memory.
void* mapLargeBlock(std::size_t bytes);

// Whether `block` was made by mapLargeBlock and not yet given back; false for null and for
// blocks from malloc. Reads the 32 bytes before a block aligned to a huge page.
bool isLargeBlock(const void* block);

// Gives a block of mapLargeBlock back to the system.
void unmapLargeBlock(void* block);

} // namespace qvn
