/*
 * Checks the two steps that remove repeated triangles from an index list. markDuplicateTriangles
 * compares triangles by their three indices: a later one with the same winding is made degenerate
 * in place, and one with only the opposite winding is flagged. dropDegenerateTriangles then
 * compacts the list and moves per-triangle values and flags along with the surviving triangles.
 * The parallel marking is held against a plain quadratic reference, markDuplicatesOneByOne, on
 * random lists.
 */
#include "asset/DuplicateTriangles.h"
#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

TEST(DuplicateTriangles, RepeatsBecomeDegenerateAndReversesAreFlagged)
{
    // (1, 2, 0) is a rotation of the first triangle, so its second index is overwritten by its
    // first, giving (1, 1, 0). (2, 1, 0) runs the other way round, so its indices stay and bit 2
    // is set.
    std::vector<std::uint32_t> indices = {0, 1, 2, 1, 2, 0, 2, 1, 0};
    qvn::TriangleBits flags(3);
    qvn::markDuplicateTriangles(indices, &flags);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({0, 1, 2, 1, 1, 0, 2, 1, 0}));
    EXPECT_FALSE(flags.test(0));
    EXPECT_FALSE(flags.test(1));
    EXPECT_TRUE(flags.test(2));

    // Dropping afterwards keeps first occurrences, moving values and flags along.
    std::vector<std::uint32_t> values = {10, 11, 12};
    // Triangle 1 goes, and value 11 with it; the last triangle moves from place 2 to place 1, and
    // its flag must follow.
    qvn::dropDegenerateTriangles(indices, &values, nullptr, &flags);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(values, std::vector<std::uint32_t>({10, 12}));
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_FALSE(flags.test(0));
    EXPECT_TRUE(flags.test(1));
}

TEST(DuplicateTriangles, MarkingWithoutFlagsStillMakesRepeatsDegenerate)
{
    // The flags are optional: the reversed triangle (5, 4, 3) then stays without any mark.
    std::vector<std::uint32_t> indices = {3, 4, 5, 4, 5, 3, 5, 4, 3};
    qvn::markDuplicateTriangles(indices);
    EXPECT_EQ(indices, std::vector<std::uint32_t>({3, 4, 5, 4, 4, 3, 5, 4, 3}));
}

// The marking as its rule reads, one triangle after the other against all earlier ones. Two
// triangles have the same winding when the index that follows the smallest one (the first
// smallest, for a repeated index) is the same; that also settles triangles with repeats.
void markDuplicatesOneByOne(std::vector<std::uint32_t>& indices, qvn::TriangleBits& flags)
{
    // Comparisons read this copy because the loop overwrites indices; a repeat already made
    // degenerate must still count as an earlier occurrence.
    const std::vector<std::uint32_t> original = indices;
    auto sortedOf = [](const std::uint32_t* t) {
        std::array<std::uint32_t, 3> sorted = {t[0], t[1], t[2]};
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    // For (1, 2, 0) the smallest index is last, so the next one wraps round to 1, the middle
    // value: true, as for (0, 1, 2). For (2, 1, 0) the next one is 2, so the result is false.
    auto windingOf = [](const std::uint32_t* t) {
        const std::size_t smallest = std::size_t(std::min_element(t, t + 3) - t);
        // Median of three: for (2, 1, 0) this is max(1, min(2, 0)) = 1.
        const std::uint32_t middle = std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2]));
        return t[(smallest + 1) % 3] == middle;
    };
    for (std::size_t t = 0; t < original.size() / 3; ++t) {
        const std::uint32_t* triangle = original.data() + 3 * t;
        bool repeat = false;
        bool reverse = false;
        for (std::size_t e = 0; e < t; ++e) {
            const std::uint32_t* earlier = original.data() + 3 * e;
            if (sortedOf(triangle) != sortedOf(earlier))
                continue;
            const bool sameWinding = windingOf(triangle) == windingOf(earlier);
            repeat = repeat || sameWinding;
            reverse = reverse || !sameWinding;
        }
        // A repeat wins over a reversal: a triangle with earlier occurrences of both windings
        // becomes degenerate and is not flagged.
        if (repeat)
            indices[3 * t + 1] = indices[3 * t];
        else if (reverse)
            flags.set(t);
    }
}

TEST(DuplicateTriangles, RandomListsMarkAsOneByOneWithAnyThreadCount)
{
    // Few distinct indices make repeats, reversals and degenerate triangles common; the huge
    // indices lie far beyond the triangle count.
    const std::uint32_t pool[] = {0, 1, 2, 3, 4, 5, 4000000000u, 3999999999u};
    // The fixed seed gives the same lists on each run, so a failure can be reproduced.
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    for (const std::size_t triangles : {1, 2, 50, 3000}) {
        std::vector<std::uint32_t> indices;
        for (std::size_t k = 0; k < 3 * triangles; ++k)
            indices.push_back(pool[pick(random)]);
        std::vector<std::uint32_t> expected = indices;
        qvn::TriangleBits expectedFlags(triangles);
        markDuplicatesOneByOne(expected, expectedFlags);
        // The result may not depend on how the work is divided, so one and eight threads must both
        // match the reference exactly.
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << triangles << " triangles, " << threads << " threads");
            qvn::setThreadCount(threads);
            std::vector<std::uint32_t> marked = indices;
            qvn::TriangleBits flags(triangles);
            qvn::markDuplicateTriangles(marked, &flags);
            EXPECT_EQ(marked, expected);
            EXPECT_EQ(flags.words(), expectedFlags.words());
        }
        // Ends the fixed count, which would otherwise stay at 8 for tests run later in the same
        // process.
        qvn::setThreadCount(0);
    }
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
        // The added vertex 3 gives the second triangle (0, 1, 3) a corner away from the others, so
        // in the first two cases just triangle (0, 1, 2) is in question.
        positions.insert(positions.end(), {0, 1, 0});
        std::vector<std::uint32_t> indices = {0, 1, 2, 0, 1, 3};
        // Without positions the indices alone decide, so coinciding vertices 1 and 2 are kept
        // apart. In the last case they stay distinct even with positions, since NaN compares
        // unequal to itself.
        qvn::dropDegenerateTriangles(indices, nullptr, c.givePositions ? &positions : nullptr, nullptr);
        EXPECT_EQ(indices.size() / 3, c.expectedTriangles) << c.name;
    }
}

TEST(DuplicateTriangles, MismatchedPerTriangleListsAreIgnoredAndUnchanged)
{
    // There are three triangles but two values and four flags. Neither list can be matched to
    // triangles, so (0, 0, 1) is dropped from the indices and both lists keep their size and
    // content.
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
