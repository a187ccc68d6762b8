#include "asset/DuplicateTriangles.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace qvn {

namespace {

// The three indices from largest to smallest, then the winding: 1 (ascending) when the
// index that follows the smallest one, cyclically, is the middle one, else 0.
using TriangleKey = std::array<std::uint32_t, 4>;

TriangleKey keyOf(const std::uint32_t* t)
{
    std::array<std::uint32_t, 3> sorted = {t[0], t[1], t[2]};
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const std::size_t smallest = static_cast<std::size_t>(std::min_element(t, t + 3) - t);
    const std::uint32_t ascending = t[(smallest + 1) % 3] == sorted[1] ? 1u : 0u;
    return {sorted[0], sorted[1], sorted[2], ascending};
}

bool samePosition(const std::vector<double>& positions, std::uint32_t a, std::uint32_t b)
{
    if (3 * std::size_t(a) + 3 > positions.size() || 3 * std::size_t(b) + 3 > positions.size())
        return false;
    const double* p = positions.data() + 3 * std::size_t(a);
    const double* q = positions.data() + 3 * std::size_t(b);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

} // namespace

void markDuplicateTriangles(std::vector<std::uint32_t>& indices, TriangleBits* reversedFlags)
{
    const std::size_t triangleCount = indices.size() / 3;
    if (reversedFlags != nullptr && reversedFlags->size() < triangleCount)
        reversedFlags = nullptr;
    std::set<TriangleKey> seen;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        std::uint32_t* triangle = indices.data() + 3 * t;
        TriangleKey key = keyOf(triangle);
        if (seen.count(key) != 0) {
            triangle[1] = triangle[0];
            continue;
        }
        if (reversedFlags != nullptr) {
            TriangleKey reversed = key;
            reversed[3] ^= 1u;
            if (seen.count(reversed) != 0)
                reversedFlags->set(t);
        }
        seen.insert(key);
    }
}

void dropDegenerateTriangles(std::vector<std::uint32_t>& indices, std::vector<std::uint32_t>* triangleValues,
                             const std::vector<double>* positions, TriangleBits* triangleFlags)
{
    const std::size_t triangleCount = indices.size() / 3;
    const bool useValues = triangleValues != nullptr && triangleValues->size() == triangleCount;
    const bool useFlags = triangleFlags != nullptr && triangleFlags->size() == triangleCount;
    std::vector<std::uint32_t> keptIndices, keptValues;
    keptIndices.reserve(indices.size());
    TriangleBits keptFlags;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a == b || b == c || c == a)
            continue;
        if (positions != nullptr &&
            (samePosition(*positions, a, b) || samePosition(*positions, b, c) || samePosition(*positions, c, a)))
            continue;
        keptIndices.insert(keptIndices.end(), {a, b, c});
        if (useValues)
            keptValues.push_back((*triangleValues)[t]);
        if (useFlags)
            keptFlags.pushBack(triangleFlags->test(t));
    }
    indices = std::move(keptIndices);
    if (useValues)
        *triangleValues = std::move(keptValues);
    if (useFlags)
        *triangleFlags = std::move(keptFlags);
}

} // namespace qvn
