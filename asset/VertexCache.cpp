#include "asset/VertexCache.h"

#include "core/HugePages.h"

#include <algorithm>
#include <cmath>
#include <numeric>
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

    // Everything the loop reads of a vertex, side by side, so that a vertex costs one cache
    // line: its first entry in the adjacency, its active-triangle count, its position in
    // the simulated cache and its score as of the last step that could change it.
    struct VertexState {
        std::uint32_t offset = 0;
        std::uint8_t count = 0;
        std::uint8_t cachePosition = kNotInCache;
        std::int16_t lastScore = 0;
    };
    // The working arrays are written whole from fresh storage: on huge pages.
    std::vector<VertexState> vertices;
    resizeOnHugePages(vertices, vertexCount);

    // Active-triangle counts; a vertex beyond the vertex count or past the valence limit
    // leaves the caller's order alone.
    for (std::size_t i = 0; i < 3 * triangleCount; ++i) {
        if (tri[i] >= vertexCount || vertices[tri[i]].count == kMaxValence)
            return;
        ++vertices[tri[i]].count;
    }

    // Where no vertex is shared by two corners (a triangle soup), no triangle ever shares a
    // vertex with the cache: every step finds no candidate and takes the next triangle not
    // drawn, so the order is the triangles' own, given here without the simulation.
    if (std::all_of(vertices.begin(), vertices.end(), [](const VertexState& vertex) { return vertex.count <= 1; })) {
        order.clear();
        resizeOnHugePages(order.vector(), triangleCount);
        std::iota(order.begin(), order.end(), 0u);
        return;
    }

    std::uint32_t running = 0;
    for (VertexState& vertex : vertices) {
        vertex.offset = running;
        running += vertex.count;
    }
    std::vector<std::uint32_t> adjacency;
    resizeOnHugePages(adjacency, 3 * triangleCount);
    {
        std::vector<std::uint8_t> filled;
        resizeOnHugePages(filled, vertexCount);
        for (std::size_t i = 0; i < 3 * triangleCount; ++i) {
            const std::uint32_t v = tri[i];
            adjacency[vertices[v].offset + filled[v]++] = static_cast<std::uint32_t>(i / 3);
        }
    }
    std::vector<std::uint8_t> added;
    resizeOnHugePages(added, triangleCount);

    auto vertexScore = [&](const VertexState& vertex) -> std::int16_t {
        const std::uint8_t n = vertex.count;
        if (n == 0)
            return 0;
        int score = vertex.cachePosition == kNotInCache ? 0 : scores.cachePosition[vertex.cachePosition];
        if (n < scores.valence.size())
            score += scores.valence[n];
        return static_cast<std::int16_t>(score);
    };
    for (VertexState& vertex : vertices)
        vertex.lastScore = vertexScore(vertex);
    // A triangle's score: the sum of its corners' vertex scores in 16-bit unsigned
    // arithmetic. Every vertex whose score can change sits in the cache, so its score is
    // brought up to date in the step that changes it, and the sum is always current.
    auto triangleScore = [&](std::uint32_t t) -> int {
        const std::uint32_t* corners = tri + 3 * std::size_t(t);
        // The three loads are independent; the sum wraps in 16 bits.
        const auto a = static_cast<std::uint16_t>(vertices[corners[0]].lastScore);
        const auto b = static_cast<std::uint16_t>(vertices[corners[1]].lastScore);
        const auto c = static_cast<std::uint16_t>(vertices[corners[2]].lastScore);
        return static_cast<std::uint16_t>(a + b + c);
    };

    order.clear();
    resizeOnHugePages(order.vector(), triangleCount);
    if (triangleCount == 0)
        return;

    std::uint32_t current = 0;
    int currentScore = triangleScore(0);
    for (std::uint32_t t = 1; t < triangleCount; ++t) {
        const int score = triangleScore(t);
        if (score > currentScore) {
            current = t;
            currentScore = score;
        }
    }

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
            VertexState& vertex = vertices[v];
            // The triangle leaves the vertex's list: the last entry takes its place.
            std::uint32_t* list = adjacency.data() + vertex.offset;
            for (std::uint32_t i = 0; i < vertex.count; ++i)
                if (list[i] == current) {
                    list[i] = list[vertex.count - 1];
                    --vertex.count;
                    break;
                }
            // A vertex the triangle repeats sits in the cache already from this step.
            const bool placed = (k >= 1 && corners[0] == v) || (k == 2 && corners[1] == v);
            if (placed)
                continue;
            const std::size_t p = vertex.cachePosition == kNotInCache ? k + kCacheSlots : vertex.cachePosition;
            for (std::size_t s = p; s > k; --s) {
                cache[s] = cache[s - 1];
                if (cache[s] >= 0)
                    vertices[static_cast<std::size_t>(cache[s])].cachePosition = static_cast<std::uint8_t>(s);
            }
            cache[k] = v;
            vertex.cachePosition = static_cast<std::uint8_t>(k);
        }

        for (std::size_t s = 0; s < kCacheSlots + kOverflowSlots && cache[s] >= 0; ++s) {
            VertexState& vertex = vertices[static_cast<std::size_t>(cache[s])];
            if (s >= kCacheSlots) {
                cache[s] = -1;
                vertex.cachePosition = kNotInCache;
            }
            vertex.lastScore = vertexScore(vertex);
        }

        // The lists hold only triangles not yet drawn: a drawn triangle left the lists of
        // its vertices above.
        std::int64_t best = -1;
        int bestScore = -1;
        for (std::size_t s = 0; s < kCacheSlots && cache[s] >= 0; ++s) {
            const VertexState& vertex = vertices[static_cast<std::size_t>(cache[s])];
            for (std::uint32_t i = 0; i < vertex.count; ++i) {
                const std::uint32_t t = adjacency[vertex.offset + i];
                const int score = triangleScore(t);
                if (score > bestScore) {
                    bestScore = score;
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
