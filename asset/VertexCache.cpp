#include "asset/VertexCache.h"

#include <cmath>
#include <vector>

namespace qvn {

namespace {

constexpr std::uint8_t kNotInCache = 255;
constexpr std::size_t kCacheSlots = 8;    // positions 0 to 7
constexpr std::size_t kOverflowSlots = 3; // positions 8 to 10
constexpr std::uint32_t kMaxValence = 255;

} // namespace

VertexCacheScores makeVertexCacheScores()
{
    constexpr float scale = 7281.0f;
    VertexCacheScores scores;
    for (std::size_t i = 0; i < scores.cachePosition.size(); ++i) {
        const float value = i < 3 ? 0.75f : std::pow(1.0f - static_cast<float>(i - 3) * 0.03448276f, 1.5f);
        scores.cachePosition[i] = static_cast<std::int16_t>(value * scale);
    }
    for (std::size_t n = 1; n < scores.valence.size(); ++n)
        scores.valence[n] = static_cast<std::int16_t>(2.0f * std::pow(static_cast<float>(n), -0.5f) * scale);
    return scores;
}

void optimizeVertexCache(const UIntVector& indices, UIntVector& order, std::size_t vertexCount)
{
    const VertexCacheScores scores = makeVertexCacheScores();
    const std::size_t triangleCount = indices.size() / 3;
    const std::uint32_t* tri = indices.data();

    // Active-triangle counts; a vertex beyond the vertex count or past the valence limit
    // leaves the caller's order alone.
    std::vector<std::uint8_t> count(vertexCount, 0);
    for (std::size_t i = 0; i < 3 * triangleCount; ++i) {
        if (tri[i] >= vertexCount || count[tri[i]] == kMaxValence)
            return;
        ++count[tri[i]];
    }

    std::vector<std::uint32_t> offset(vertexCount);
    std::uint32_t running = 0;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        offset[v] = running;
        running += count[v];
    }
    std::vector<std::uint32_t> adjacency(3 * triangleCount);
    {
        std::vector<std::uint8_t> filled(vertexCount, 0);
        for (std::size_t i = 0; i < 3 * triangleCount; ++i) {
            const std::uint32_t v = tri[i];
            adjacency[offset[v] + filled[v]++] = static_cast<std::uint32_t>(i / 3);
        }
    }
    std::vector<std::uint8_t> cachePosition(vertexCount, kNotInCache);
    std::vector<std::int16_t> lastScore(vertexCount, 0);
    std::vector<std::uint16_t> triangleScore(triangleCount, 0);
    std::vector<std::uint8_t> added(triangleCount, 0);

    auto vertexScore = [&](std::uint32_t v) -> std::int16_t {
        const std::uint8_t n = count[v];
        if (n == 0)
            return 0;
        int score = cachePosition[v] == kNotInCache ? 0 : scores.cachePosition[cachePosition[v]];
        if (n < scores.valence.size())
            score += scores.valence[n];
        return static_cast<std::int16_t>(score);
    };

    for (std::size_t v = 0; v < vertexCount; ++v) {
        const std::int16_t score = vertexScore(static_cast<std::uint32_t>(v));
        lastScore[v] = score;
        for (std::uint32_t i = 0; i < count[v]; ++i)
            triangleScore[adjacency[offset[v] + i]] += static_cast<std::uint16_t>(score);
    }

    order.clear();
    order.resize(triangleCount);
    if (triangleCount == 0)
        return;

    std::uint32_t current = 0;
    for (std::uint32_t t = 1; t < triangleCount; ++t)
        if (triangleScore[t] > triangleScore[current])
            current = t;

    std::int64_t cache[kCacheSlots + kOverflowSlots];
    for (auto& slot : cache)
        slot = -1;
    std::size_t written = 0;
    std::uint32_t scanFrom = 0;
    while (true) {
        added[current] = 1;
        order[written++] = current;

        const std::uint32_t* corners = tri + 3 * std::size_t(current);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = corners[k];
            // The triangle leaves the vertex's list: the last entry takes its place.
            std::uint32_t* list = adjacency.data() + offset[v];
            for (std::uint32_t i = 0; i < count[v]; ++i)
                if (list[i] == current) {
                    list[i] = list[count[v] - 1];
                    --count[v];
                    break;
                }
            // A vertex the triangle repeats sits in the cache already from this step.
            const bool placed = (k >= 1 && corners[0] == v) || (k == 2 && corners[1] == v);
            if (placed)
                continue;
            const std::size_t p = cachePosition[v] == kNotInCache ? k + kCacheSlots : cachePosition[v];
            for (std::size_t s = p; s > k; --s) {
                cache[s] = cache[s - 1];
                if (cache[s] >= 0)
                    cachePosition[static_cast<std::size_t>(cache[s])] = static_cast<std::uint8_t>(s);
            }
            cache[k] = v;
            cachePosition[v] = static_cast<std::uint8_t>(k);
        }

        for (std::size_t s = 0; s < kCacheSlots + kOverflowSlots && cache[s] >= 0; ++s) {
            const auto v = static_cast<std::uint32_t>(cache[s]);
            if (s >= kCacheSlots) {
                cache[s] = -1;
                cachePosition[v] = kNotInCache;
            }
            const std::int16_t score = vertexScore(v);
            const auto difference = static_cast<std::uint16_t>(score - lastScore[v]);
            for (std::uint32_t i = 0; i < count[v]; ++i)
                triangleScore[adjacency[offset[v] + i]] += difference;
            lastScore[v] = score;
        }

        std::int64_t best = -1;
        int bestScore = -1;
        for (std::size_t s = 0; s < kCacheSlots && cache[s] >= 0; ++s) {
            const auto v = static_cast<std::uint32_t>(cache[s]);
            for (std::uint32_t i = 0; i < count[v]; ++i) {
                const std::uint32_t t = adjacency[offset[v] + i];
                if (!added[t] && triangleScore[t] > bestScore) {
                    bestScore = triangleScore[t];
                    best = t;
                }
            }
        }
        if (best < 0) {
            while (scanFrom < triangleCount && added[scanFrom])
                ++scanFrom;
            if (scanFrom == triangleCount)
                break;
            best = scanFrom;
        }
        current = static_cast<std::uint32_t>(best);
    }
}

} // namespace qvn
