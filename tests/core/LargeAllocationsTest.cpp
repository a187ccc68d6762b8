#include "core/LargeAllocations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool onHugePageBoundary(const void* block)
{
    return (reinterpret_cast<std::uintptr_t>(block) & (qvn::kHugePageBytes - 1)) == 0;
}

} // namespace

// Sizes just at the threshold, with a tail below and above half a huge page, and several
// huge pages: every block is aligned, writable to its last byte and known as large.
TEST(LargeAllocations, BlocksAreAlignedWritableAndKnown)
{
    const std::size_t huge = qvn::kHugePageBytes;
    for (const std::size_t bytes : {qvn::kLargeBlockBytes, qvn::kLargeBlockBytes + 1, 2 * huge + huge / 2 - 1,
                                    2 * huge + huge / 2, 7 * huge + 3}) {
        void* block = qvn::mapLargeBlock(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_TRUE(onHugePageBoundary(block)) << bytes;
        std::memset(block, 0x5a, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5a) << bytes;
        EXPECT_TRUE(qvn::isLargeBlock(block)) << bytes;
        qvn::unmapLargeBlock(block);
    }
}

// Blocks of malloc are never taken for large blocks, not even one aligned to a huge page
// (whose record place holds malloc's own header), and neither is null.
TEST(LargeAllocations, MallocBlocksAreNotLargeBlocks)
{
    EXPECT_FALSE(qvn::isLargeBlock(nullptr));
    void* small = std::malloc(64);
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(qvn::isLargeBlock(small));
    std::free(small);
    for (const std::size_t bytes : {std::size_t(64), qvn::kLargeBlockBytes}) {
        void* aligned = nullptr;
        ASSERT_EQ(posix_memalign(&aligned, qvn::kHugePageBytes, bytes), 0);
        EXPECT_FALSE(qvn::isLargeBlock(aligned)) << bytes;
        std::free(aligned);
    }
}
