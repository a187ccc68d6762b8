#include "asset/DuplicateTriangles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace qvn {

namespace {

// The three indices from largest to smallest, then the winding: 1 (ascending) when the
// index that follows the smallest one, cyclically, is the middle one, else 0.
using TriangleKey = std::array<std::uint32_t, 4>;

constexpr std::uint32_t kNoTriangle = 0xffffffffu;

TriangleKey keyOf(const std::uint32_t* t)
{
    const std::uint32_t a = t[0], b = t[1], c = t[2];
    const std::uint32_t largest = std::max(a, std::max(b, c));
    const std::uint32_t smallest = std::min(a, std::min(b, c));
    // The middle one: what is left of the sum (wrapping arithmetic undoes itself).
    const std::uint32_t middle = a + b + c - largest - smallest;
    // The index that follows the first smallest one, cyclically.
    const std::uint32_t following = a == smallest ? b : (b == smallest ? c : a);
    return {largest, middle, smallest, following == middle ? 1u : 0u};
}

enum class TriangleVerdict : std::uint8_t { kKept, kRepeat, kReversed };

// A triangle's key beside its number, for sorting a group.
struct KeyedTriangle {
    TriangleKey key;
    std::uint32_t triangle;
};

// Judges the triangles of one group (ascending triangle numbers; every triangle that shares
// a key with one of them is in the group): a triangle whose key an earlier triangle has is a
// repeat; the first triangle of a key is reversed when an earlier triangle has its key with
// the other winding. The keys are made from the indices as they are needed; `scratch` holds
// those of a larger group.
void judgeTriangleGroup(const std::uint32_t* indices, const std::uint32_t* first, const std::uint32_t* last,
                        std::vector<TriangleVerdict>& verdicts, std::vector<KeyedTriangle>& scratch)
{
    if (last - first < 2)
        return;
    if (last - first == 2) {
        // The usual group of a mesh without repeats: two triangles, in ascending order.
        const TriangleKey ka = keyOf(indices + 3 * std::size_t(first[0]));
        const TriangleKey kb = keyOf(indices + 3 * std::size_t(first[1]));
        if (ka[0] == kb[0] && ka[1] == kb[1] && ka[2] == kb[2])
            verdicts[first[1]] = ka[3] == kb[3] ? TriangleVerdict::kRepeat : TriangleVerdict::kReversed;
        return;
    }
    scratch.clear();
    for (const std::uint32_t* t = first; t != last; ++t)
        scratch.push_back(KeyedTriangle{keyOf(indices + 3 * std::size_t(*t)), *t});
    // By key, then by triangle number: each key's first triangle leads its run, and the two
    // windings of one vertex triple lie next to each other.
    std::sort(scratch.begin(), scratch.end(), [](const KeyedTriangle& a, const KeyedTriangle& b) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (a.key[k] != b.key[k])
                return a.key[k] < b.key[k];
        }
        return a.triangle < b.triangle;
    });
    auto sameVertices = [](const KeyedTriangle& a, const KeyedTriangle& b) {
        return a.key[0] == b.key[0] && a.key[1] == b.key[1] && a.key[2] == b.key[2];
    };
    for (auto run = scratch.begin(); run != scratch.end();) {
        auto runEnd = run + 1;
        while (runEnd != scratch.end() && sameVertices(*run, *runEnd))
            ++runEnd;
        // The run holds one or both windings; firstOf[w] is the first triangle of winding w.
        std::uint32_t firstOf[2] = {kNoTriangle, kNoTriangle};
        for (auto k = run; k != runEnd; ++k) {
            std::uint32_t& firstOfWinding = firstOf[k->key[3]];
            if (firstOfWinding == kNoTriangle)
                firstOfWinding = k->triangle;
            else
                verdicts[k->triangle] = TriangleVerdict::kRepeat;
        }
        for (int w = 0; w < 2; ++w) {
            if (firstOf[w] != kNoTriangle && firstOf[1 - w] != kNoTriangle && firstOf[1 - w] < firstOf[w])
                verdicts[firstOf[w]] = TriangleVerdict::kReversed;
        }
        run = runEnd;
    }
}

// Whether vertices a and b of `vertexCount` have exactly equal positions; a vertex beyond the
// positions equals nothing.
bool samePosition(const double* positions, std::size_t vertexCount, std::uint32_t a, std::uint32_t b)
{
    if (a >= vertexCount || b >= vertexCount)
        return false;
    const double* p = positions + 3 * std::size_t(a);
    const double* q = positions + 3 * std::size_t(b);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

} // namespace

void markDuplicateTriangles(std::vector<std::uint32_t>& indices, TriangleBits* reversedFlags)
{
    const std::size_t triangleCount = indices.size() / 3;
    if (reversedFlags != nullptr && reversedFlags->size() < triangleCount)
        reversedFlags = nullptr;
    if (triangleCount == 0)
        return;
    // Triangles with the same key share their smallest index: they are grouped by it (modulo
    // the triangle count, which bounds the groups whatever the indices), in ascending order
    // within a group, and each group is judged on its own. Group g is
    // [groupStart[g], groupStart[g + 1]) once filled: the counts go two places up, the prefix
    // sums make groupStart[g + 1] the start of group g, and the fill moves it on to the start
    // of the next group. Every place of `grouped` is written by the fill.
    const std::uint32_t* face = indices.data();
    auto groupOf = [&](std::size_t t) {
        const std::uint32_t smallest = std::min(face[3 * t], std::min(face[3 * t + 1], face[3 * t + 2]));
        // Indices usually lie below the triangle count already; a division is dear.
        return smallest < triangleCount ? std::size_t(smallest) : std::size_t(smallest) % triangleCount;
    };
    std::vector<std::uint32_t> groupStart(triangleCount + 2, 0);
    for (std::size_t t = 0; t < triangleCount; ++t)
        ++groupStart[groupOf(t) + 2];
    for (std::size_t g = 2; g < groupStart.size(); ++g)
        groupStart[g] += groupStart[g - 1];
    const std::unique_ptr<std::uint32_t[]> grouped = std::make_unique_for_overwrite<std::uint32_t[]>(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t)
        grouped[groupStart[groupOf(t) + 1]++] = std::uint32_t(t);
    std::vector<TriangleVerdict> verdicts(triangleCount, TriangleVerdict::kKept);
    const std::int64_t groupCount = std::int64_t(triangleCount);
#pragma omp parallel
    {
        std::vector<KeyedTriangle> scratch;
#pragma omp for schedule(dynamic, 1024)
        for (std::int64_t g = 0; g < groupCount; ++g) {
            judgeTriangleGroup(face, grouped.get() + groupStart[std::size_t(g)],
                               grouped.get() + groupStart[std::size_t(g) + 1], verdicts, scratch);
        }
    }

    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (verdicts[t] == TriangleVerdict::kRepeat)
            indices[3 * t + 1] = indices[3 * t];
        else if (verdicts[t] == TriangleVerdict::kReversed && reversedFlags != nullptr)
            reversedFlags->set(t);
    }
}

void dropDegenerateTriangles(std::vector<std::uint32_t>& indices, std::vector<std::uint32_t>* triangleValues,
                             const std::vector<double>* positions, TriangleBits* triangleFlags)
{
    const std::size_t triangleCount = indices.size() / 3;
    const bool useValues = triangleValues != nullptr && triangleValues->size() == triangleCount;
    const bool useFlags = triangleFlags != nullptr && triangleFlags->size() == triangleCount;
    // The kept triangles move down in place: the k-th kept one is never behind its old place,
    // so nothing is overwritten before it is read.
    std::uint32_t* face = indices.data();
    const double* point = positions != nullptr ? positions->data() : nullptr;
    const std::size_t pointCount = positions != nullptr ? positions->size() / 3 : 0;
    std::size_t kept = 0;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t a = face[3 * t], b = face[3 * t + 1], c = face[3 * t + 2];
        if (a == b || b == c || c == a)
            continue;
        if (positions != nullptr && (samePosition(point, pointCount, a, b) || samePosition(point, pointCount, b, c) ||
                                     samePosition(point, pointCount, c, a)))
            continue;
        face[3 * kept] = a;
        face[3 * kept + 1] = b;
        face[3 * kept + 2] = c;
        if (useValues)
            (*triangleValues)[kept] = (*triangleValues)[t];
        if (useFlags)
            triangleFlags->set(kept, triangleFlags->test(t));
        ++kept;
    }
    indices.resize(3 * kept);
    if (useValues)
        triangleValues->resize(kept);
    if (useFlags)
        triangleFlags->resize(kept);
}

} // namespace qvn
