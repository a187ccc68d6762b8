/*
 * Checks that resizing on huge pages gives the same contents as an ordinary resize and that
 * growing by single elements stays cheap.
 */
#include "core/HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

// The requests change where an array lives, never what it holds.
TEST(HugePages, ResizeKeepsTheElementsAndFillsTheNewOnes)
{
    struct Case {
        std::size_t before;
        std::size_t after;
    };
    // Shrinking, growing within the capacity, and growing past it (small and huge-page sized).
    for (const Case c : {Case{10, 4}, Case{10, 10}, Case{3, 9}, Case{1000, 3u << 20}}) {
        std::vector<std::uint32_t> values(c.before);
        // Element i starts as i + 1, so growing from 3 to 9 has to give 1, 2, 3 and then six times
        // 7.
        std::iota(values.begin(), values.end(), 1u);
        qvn::resizeOnHugePages(values, c.after, 7u);
        ASSERT_EQ(values.size(), c.after);
        for (std::size_t i = 0; i < c.after; ++i)
            ASSERT_EQ(values[i], i < c.before ? i + 1 : 7u) << c.before << " -> " << c.after << " at " << i;
    }
}

TEST(HugePages, RepeatedAppendsGrowTheStorageGeometrically)
{
    std::vector<double> values;
    std::size_t reallocations = 0;
    const double* storage = nullptr;
    for (std::size_t n = 1; n <= 100000; ++n) {
        qvn::resizeOnHugePages(values, n, double(n));
        // A changed address counts as a reallocation, the first storage included. Doubling from 1
        // to 131072 elements takes 18 of them, within the limit of 20; growing to the exact size
        // could take one per step.
        if (values.data() != storage) {
            storage = values.data();
            ++reallocations;
        }
    }
    EXPECT_LE(reallocations, 20u);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[99999], 100000.0);
}
