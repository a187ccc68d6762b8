#include "asset/DuplicateTriangles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(DuplicateTriangles, RepeatsBecomeDegenerateAndReversesAreFlagged)
{
    std::vector<std::uint32_t> indices = {0, 1, 2, 1, 2, 0, 2, 1, 0};
    qvn::TriangleBits flags(3);
    qvn::markDuplicateTriangles(indices, &flags);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({0, 1, 2, 1, 1, 0, 2, 1, 0}));
    EXPECT_FALSE(flags.test(0));
    EXPECT_FALSE(flags.test(1));
    EXPECT_TRUE(flags.test(2));

    // Dropping afterwards keeps first occurrences, moving values and flags along.
    std::vector<std::uint32_t> values = {10, 11, 12};
    qvn::dropDegenerateTriangles(indices, &values, nullptr, &flags);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(values, std::vector<std::uint32_t>({10, 12}));
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_FALSE(flags.test(0));
    EXPECT_TRUE(flags.test(1));
}

TEST(DuplicateTriangles, MarkingWithoutFlagsStillMakesRepeatsDegenerate)
{
    std::vector<std::uint32_t> indices = {3, 4, 5, 4, 5, 3, 5, 4, 3};
    qvn::markDuplicateTriangles(indices);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({3, 4, 5, 4, 4, 3, 5, 4, 3}));
}

TEST(DuplicateTriangles, DropDegenerateCases)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> positions; // vertex 1 and 2 of triangle (0, 1, 2)
        bool givePositions;
        std::size_t expectedTriangles;
    };
    const Case cases[] = {
        {"equal positions, not given", {0, 0, 0, 1, 0, 0, 1, 0, 0}, false, 2},
        {"equal positions, given", {0, 0, 0, 1, 0, 0, 1, 0, 0}, true, 1},
        {"not-a-number coordinate", {0, 0, 0, nan, 0, 0, nan, 0, 0}, true, 2},
    };
    for (const Case& c : cases) {
        std::vector<double> positions = c.positions;
        positions.insert(positions.end(), {0, 1, 0});
        std::vector<std::uint32_t> indices = {0, 1, 2, 0, 1, 3};
        qvn::dropDegenerateTriangles(indices, nullptr, c.givePositions ? &positions : nullptr, nullptr);
        EXPECT_EQ(indices.size() / 3, c.expectedTriangles) << c.name;
    }
}

TEST(DuplicateTriangles, MismatchedPerTriangleListsAreIgnoredAndUnchanged)
{
    std::vector<std::uint32_t> indices = {0, 1, 2, 0, 0, 1, 1, 2, 3};
    std::vector<std::uint32_t> values = {5, 6};
    qvn::TriangleBits flags(4);
    flags.set(3);
    qvn::dropDegenerateTriangles(indices, &values, nullptr, &flags);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(values, std::vector<std::uint32_t>({5, 6}));
    EXPECT_EQ(flags.size(), 4u);
    EXPECT_TRUE(flags.test(3));
}
