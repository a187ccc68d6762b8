#include "asset/VertexCache.h"

#include "GeometryFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

using geometry_fixtures::uints;

TEST(VertexCache, ScoreTables)
{
    const qvn::VertexCacheScores scores = qvn::makeVertexCacheScores();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scores.cachePosition[std::size_t(i)], 5460);
    EXPECT_EQ(scores.cachePosition[3], 7281);
    EXPECT_EQ(scores.valence[1], 14562);
    EXPECT_EQ(scores.valence[4], 7281);
}

TEST(VertexCache, SmallOrders)
{
    struct Case {
        std::vector<std::uint32_t> indices;
        std::size_t vertexCount;
        std::vector<std::uint32_t> order;
    };
    const Case cases[] = {
        {{0, 1, 2}, 3, {0}},
        {{0, 1, 2, 3, 4, 5}, 6, {0, 1}},
        // A soup (no vertex shared, some unused) keeps its order.
        {{9, 7, 8, 0, 1, 2, 3, 4, 5}, 11, {0, 1, 2}},
        // One shared vertex: the lone triangle first (vertices used once score highest), then
        // the two that share vertex 0.
        {{0, 1, 2, 3, 4, 5, 6, 7, 0}, 8, {1, 0, 2}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        qvn::UIntVector indices;
        indices.vector() = c.indices;
        qvn::UIntVector order = uints({9, 9, 9});
        qvn::optimizeVertexCache(indices, order, c.vertexCount);
        EXPECT_EQ(order.vector(), c.order);
    }
}

TEST(VertexCache, RefusalsLeaveTheOrderUntouched)
{
    // A fan of 256 triangles around vertex 0.
    qvn::UIntVector fan;
    for (std::uint32_t t = 0; t < 256; ++t)
        fan.vector().insert(fan.vector().end(), {0, t + 1, t + 2});
    qvn::UIntVector order = uints({7, 8});
    qvn::optimizeVertexCache(fan, order, 258);
    EXPECT_EQ(order.vector(), std::vector<std::uint32_t>({7, 8}));

    fan.resize(3 * 255); // 255 triangles are allowed
    qvn::optimizeVertexCache(fan, order, 258);
    EXPECT_EQ(order.size(), 255u);

    qvn::optimizeVertexCache(uints({0, 1, 5}), order = uints({3}), 5); // index beyond the vertex count
    EXPECT_EQ(order.vector(), std::vector<std::uint32_t>({3}));
}

TEST(VertexCache, GridOrderIsAPermutationAndBeatsTheScanline)
{
    const std::uint32_t n = 40; // n x n quads
    qvn::UIntVector indices;
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            indices.vector().insert(indices.vector().end(), {a, b, d, a, d, c});
        }
    // Repeated vertices inside a triangle must not disturb the cache either.
    indices.vector().insert(indices.vector().end(), {0, 0, 1});
    const std::size_t triangles = indices.size() / 3;
    qvn::UIntVector order;
    qvn::optimizeVertexCache(indices, order, (n + 1) * (n + 1));
    std::vector<std::uint32_t> sorted = order.vector();
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> all(triangles);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(sorted, all);

    // Misses of a 16-entry FIFO cache, in the given order.
    auto misses = [&](const std::vector<std::uint32_t>& sequence) {
        std::vector<std::uint32_t> fifo;
        std::size_t count = 0;
        for (std::uint32_t t : sequence)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = indices[3 * std::size_t(t) + std::size_t(k)];
                if (std::find(fifo.begin(), fifo.end(), v) != fifo.end())
                    continue;
                ++count;
                fifo.push_back(v);
                if (fifo.size() > 16)
                    fifo.erase(fifo.begin());
            }
        return count;
    };
    EXPECT_LT(misses(order.vector()), misses(all));
}
