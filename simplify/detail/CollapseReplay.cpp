/*
 * Replays a recorded list of vertex collapses on a copy of the source mesh until a face or vertex
 * target is met, then writes the reduced mesh. The records change only a vertex map, the working
 * positions and attributes, and two counters; the triangles wait until the end. Then the map's
 * chains are resolved, the triangles are rebuilt through the map, and the vertices they use are
 * packed and renumbered. This order matters: the rebuild follows one map link per corner, and its
 * used flags decide what the packing keeps.
 */
#include "simplify/detail/CollapseReplay.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// Exact comparison without a tolerance: 0.0 and -0.0 count as equal, while a NaN coordinate equals
// nothing, so it never makes two vertices coincide.
bool samePosition(const std::vector<double>& positions, std::uint32_t a, std::uint32_t b)
{
    const double* p = positions.data() + 3 * std::size_t(a);
    const double* q = positions.data() + 3 * std::size_t(b);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// Every entry from `next` on that is not above `limit` takes `value`.
void closeEnds(std::vector<std::uint32_t>* ends, std::size_t& next, std::size_t limit, std::size_t value)
{
    if (ends == nullptr)
        return;
    // Entries before `next` already hold output sizes and those from it on still hold source
    // sizes, which is why one list can be rewritten in place. The ends must ascend, as the walk
    // stops at the first one above the limit. With index ends {6, 12} and triangle 1 dropped, the
    // call before triangle 2 has limit 6 and output size 3, so the first end becomes 3.
    while (next < ends->size() && (*ends)[next] <= limit)
        (*ends)[next++] = std::uint32_t(value);
}

// The callers' loops close ends only up to the start of their last element, so the end of the
// final part is still open afterwards. In the example of {6, 12} with one of four triangles
// dropped, this sets the second end to 9.
void closeRemainingEnds(std::vector<std::uint32_t>* ends, std::size_t next, std::size_t value)
{
    if (ends == nullptr)
        return;
    for (; next < ends->size(); ++next)
        (*ends)[next] = std::uint32_t(value);
}

// Every vertex mapped to the end of its chain (the vertex that maps to itself).
void resolveChains(std::vector<std::uint32_t>& map)
{
    // The first walk finds the root and the second points the vertices passed on the way straight
    // at it, so later walks are short. With 5 -> 3 -> 1, both 5 and 3 end up mapped to 1. The hop
    // limit ends both walks even if the map holds a cycle.
    const std::size_t count = map.size();
    for (std::size_t v = 0; v < count; ++v) {
        std::uint32_t root = std::uint32_t(v);
        for (std::size_t hops = 0; map[root] != root && hops < count; ++hops)
            root = map[root];
        std::uint32_t x = std::uint32_t(v);
        for (std::size_t hops = 0; map[x] != root && hops < count; ++hops) {
            const std::uint32_t next = map[x];
            map[x] = root;
            x = next;
        }
    }
}

// The replay indexes its arrays with recorded numbers and no further bounds tests, so the sizes,
// both vertices of each record and the source indices are compared with the source here first.
// Surplus collapse attributes are accepted, missing ones are not.
bool historyFitsSource(const CollapseHistory& history, std::size_t stride)
{
    const std::size_t vertexCount = history.sourcePositions.size() / 3;
    const std::vector<std::uint32_t>& collapses = history.collapses.vector();
    const std::size_t records = collapses.size() / 3;
    if (collapses.size() % 3 != 0 || history.collapseAttributes.size() < stride * records)
        return false;
    if (!history.sourceUvs.empty() && history.sourceUvs.size() != 2 * vertexCount)
        return false;
    if (!history.sourceNormals.empty() && history.sourceNormals.size() != 3 * vertexCount)
        return false;
    for (std::size_t r = 0; r < records; ++r) {
        if (collapses[3 * r] >= vertexCount || collapses[3 * r + 1] >= vertexCount)
            return false;
    }
    const std::vector<std::uint32_t>& indices = history.sourceIndices.vector();
    return std::all_of(indices.begin(), indices.end(), [&](std::uint32_t i) { return i < vertexCount; });
}

} // namespace

// The vertex map must already lead straight to final vertices. faceCount only sizes the
// reservation; what is kept is decided triangle by triangle.
std::uint64_t rebuildTrianglesFromHistory(
    const std::vector<std::uint32_t>& sourceIndices, const std::vector<double>& workingPositions,
    const std::vector<std::uint32_t>* sourceTriangleIds, const std::vector<std::uint32_t>* sourceIndexEnds,
    const std::vector<std::uint32_t>& vertexMap, std::vector<std::uint32_t>& outIndices,
    std::vector<std::uint32_t>* outTriangleIds, std::vector<std::uint32_t>* outIndexEnds, std::uint64_t faceCount,
    std::vector<bool>& usedVertices)
{
    usedVertices.assign(workingPositions.size() / 3, false);
    outIndices.clear();
    outIndices.reserve(std::size_t(3 * faceCount));
    const bool withIds = sourceTriangleIds != nullptr && outTriangleIds != nullptr;
    if (withIds)
        outTriangleIds->clear();
    std::vector<std::uint32_t>* ends = sourceIndexEnds != nullptr ? outIndexEnds : nullptr;
    if (ends != nullptr)
        *ends = *sourceIndexEnds;

    std::uint64_t used = 0;
    std::size_t nextEnd = 0;
    const std::size_t triangleCount = sourceIndices.size() / 3;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        // Runs before the tests that may skip the triangle, so a part whose last triangles are
        // dropped still gets its end. An empty part repeats the previous end and so receives the
        // same new value.
        closeEnds(ends, nextEnd, 3 * t, outIndices.size());
        const std::uint32_t a = vertexMap[sourceIndices[3 * t]];
        const std::uint32_t b = vertexMap[sourceIndices[3 * t + 1]];
        const std::uint32_t c = vertexMap[sourceIndices[3 * t + 2]];
        if (a == b || b == c || a == c)
            continue;
        // Different vertices can still share one place, and such a triangle has no area although
        // its three indices differ.
        if (samePosition(workingPositions, a, b) || samePosition(workingPositions, b, c) ||
            samePosition(workingPositions, a, c))
            continue;
        for (const std::uint32_t v : {a, b, c}) {
            outIndices.push_back(v);
            if (!usedVertices[v]) {
                usedVertices[v] = true;
                ++used;
            }
        }
        // A triangle beyond the end of the id list gets id 0, which keeps the output ids parallel
        // to the output triangles.
        if (withIds)
            outTriangleIds->push_back(t < sourceTriangleIds->size() ? (*sourceTriangleIds)[t] : 0u);
    }
    closeRemainingEnds(ends, nextEnd, outIndices.size());
    return used;
}

void compactDecimatedVertices(const std::vector<double>& positions, std::vector<double>& outPositions,
                              const std::vector<double>* uvs, std::vector<double>* outUvs,
                              const std::vector<double>* normals, std::vector<double>* outNormals,
                              std::vector<std::uint32_t>& indices, const std::vector<bool>& usedVertices,
                              std::uint64_t usedCount, std::vector<std::uint32_t>* positionEnds,
                              std::vector<std::uint32_t>* uvEnds, std::vector<std::uint32_t>* normalEnds)
{
    const bool withUvs = uvs != nullptr && outUvs != nullptr;
    const bool withNormals = normals != nullptr && outNormals != nullptr;
    // Ends without their array are ignored: a null list turns the closing helpers into no-ops,
    // where otherwise its entries would be overwritten with 0.
    if (!withUvs)
        uvEnds = nullptr;
    if (!withNormals)
        normalEnds = nullptr;
    const std::size_t vertexCount = std::min(positions.size() / 3, usedVertices.size());
    // Unused vertices keep the entry 0, so the indices passed in should name only vertices marked
    // as used.
    std::vector<std::uint32_t> remap(vertexCount, 0);
    outPositions.clear();
    outPositions.reserve(std::size_t(3 * usedCount));
    if (withUvs) {
        outUvs->clear();
        outUvs->reserve(std::size_t(2 * usedCount));
    }
    if (withNormals) {
        outNormals->clear();
        outNormals->reserve(std::size_t(3 * usedCount));
    }

    std::size_t nextPosition = 0, nextUv = 0, nextNormal = 0;
    std::uint32_t written = 0;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        // Limits and sizes count doubles, not vertices. With position ends {9, 18} and vertex 1
        // unused, the call at v = 3 has limit 9 and output size 6, so the first end becomes 6.
        closeEnds(positionEnds, nextPosition, 3 * v, outPositions.size());
        closeEnds(uvEnds, nextUv, 2 * v, withUvs ? outUvs->size() : 0);
        closeEnds(normalEnds, nextNormal, 3 * v, withNormals ? outNormals->size() : 0);
        if (!usedVertices[v])
            continue;
        outPositions.insert(outPositions.end(), positions.begin() + std::ptrdiff_t(3 * v),
                            positions.begin() + std::ptrdiff_t(3 * v + 3));
        if (withUvs)
            outUvs->insert(outUvs->end(), uvs->begin() + std::ptrdiff_t(2 * v),
                           uvs->begin() + std::ptrdiff_t(2 * v + 2));
        if (withNormals) {
            const double* n = normals->data() + 3 * v;
            // A normal (0, 3, 4) has squared length 25 and factor 0.2, giving (0, 0.6, 0.8). A
            // zero normal takes factor 1, which avoids the division by zero.
            const double squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            const double f = squared > 0.0 ? 1.0 / std::sqrt(squared) : 1.0;
            outNormals->insert(outNormals->end(), {n[0] * f, n[1] * f, n[2] * f});
        }
        remap[v] = written++;
    }
    closeRemainingEnds(positionEnds, nextPosition, outPositions.size());
    closeRemainingEnds(uvEnds, nextUv, withUvs ? outUvs->size() : 0);
    closeRemainingEnds(normalEnds, nextNormal, withNormals ? outNormals->size() : 0);
    for (std::uint32_t& index : indices)
        index = index < vertexCount ? remap[index] : index;
}

// `count` carries the target in and the reached number out. A rejected history returns before the
// outputs or `count` are touched.
Result replayCollapseHistory(const CollapseHistory& history, StopKind targetType, std::uint64_t& count,
                             const DecimatorArrays& outputs)
{
    const bool runUvs = !history.sourceUvs.empty();
    const bool runNormals = !history.sourceNormals.empty();
    // The layout of the attributes follows what the recorded run carried.
    const std::size_t stride = 3 + (runUvs ? 2 : 0) + (runNormals ? 3 : 0);
    if (!historyFitsSource(history, stride))
        return Result(Result::kInvalidInput, "Invalid collapse history.");

    // Whether an attribute is written depends on the caller too, but the stride does not: recorded
    // UVs still take their two places in each entry when no UV output is wanted.
    const bool carryUvs = runUvs && outputs.uvs != nullptr;
    const bool carryNormals = runNormals && outputs.normals != nullptr;
    std::vector<double> positions = history.sourcePositions.vector();
    std::vector<double> uvs = carryUvs ? history.sourceUvs.vector() : std::vector<double>();
    std::vector<double> normals = carryNormals ? history.sourceNormals.vector() : std::vector<double>();
    // Outputs that the history has no data for therefore end up empty instead of keeping old
    // contents.
    for (auto* output : {&outputs.indices, outputs.triangleIds, outputs.indexOffsets, outputs.positionOffsets,
                         outputs.uvOffsets, outputs.normalOffsets}) {
        if (output != nullptr)
            output->clear();
    }
    for (auto* output : {&outputs.positions, outputs.uvs, outputs.normals}) {
        if (output != nullptr)
            output->clear();
    }

    const std::size_t vertexCount = positions.size() / 3;
    // Starting from the identity makes a vertex that is never removed its own root, which is where
    // the chain walks stop.
    std::vector<std::uint32_t> vertexMap(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v)
        vertexMap[v] = std::uint32_t(v);

    const std::vector<std::uint32_t>& collapses = history.collapses.vector();
    const double* attributes = history.collapseAttributes.data();
    const std::size_t records = collapses.size() / 3;
    std::uint64_t faces = history.sourceIndices.size() / 3;
    std::uint64_t vertices = vertexCount;
    auto counted = [&] { return targetType == StopKind::kFaces ? faces : vertices; };
    std::size_t r = 0;
    // The target is tested only between whole steps, so the result can fall below it: with target
    // 100 and 101 faces left, a step that removes 2 ends at 99.
    while (counted() > count && r < records) {
        // One whole step: the records up to and including the first with a packed count.
        while (r < records) {
            const std::uint32_t removed = collapses[3 * r];
            const std::uint32_t kept = collapses[3 * r + 1];
            const std::uint32_t packed = collapses[3 * r + 2];
            // The low 16 bits hold the removed faces and the high 16 the removed vertices: 65538
            // (0x10002) means 2 faces and 1 vertex. The minimum keeps the unsigned counters from
            // wrapping below zero.
            faces -= std::min<std::uint64_t>(faces, packed & 0xFFFFu);
            vertices -= std::min<std::uint64_t>(vertices, packed >> 16);
            // The kept vertex may be removed by a later record, so the map grows chains here.
            vertexMap[removed] = kept;
            const double* entry = attributes + stride * r;
            std::copy(entry, entry + 3, positions.begin() + std::ptrdiff_t(3 * std::size_t(kept)));
            if (carryUvs)
                std::copy(entry + 3, entry + 5, uvs.begin() + std::ptrdiff_t(2 * std::size_t(kept)));
            if (carryNormals) {
                // Normals start at place 5 of an entry when the run recorded UVs, otherwise at
                // place 3.
                const double* n = entry + 3 + (runUvs ? 2 : 0);
                std::copy(n, n + 3, normals.begin() + std::ptrdiff_t(3 * std::size_t(kept)));
            }
            ++r;
            if (packed != 0)
                break;
        }
    }
    count = counted();
    resolveChains(vertexMap);

    std::vector<std::uint32_t>& indices = outputs.indices.vector();
    const bool withIds = outputs.triangleIds != nullptr && !history.sourceTriangleIds.empty();
    const bool withIndexEnds = outputs.indexOffsets != nullptr && !history.sourceIndexOffsets.empty();
    std::vector<bool> used;
    const std::uint64_t usedCount = rebuildTrianglesFromHistory(
        history.sourceIndices.vector(), positions, withIds ? &history.sourceTriangleIds.vector() : nullptr,
        withIndexEnds ? &history.sourceIndexOffsets.vector() : nullptr, vertexMap, indices,
        withIds ? &outputs.triangleIds->vector() : nullptr, withIndexEnds ? &outputs.indexOffsets->vector() : nullptr,
        faces, used);

    // The ends are copied because the compaction rewrites them in place and the history must stay
    // usable for another replay. A null result leaves that output as cleared above.
    auto endsCopy = [](UIntVector* output, const UIntVector& source, bool carried) -> std::vector<std::uint32_t>* {
        if (output == nullptr || source.empty() || !carried)
            return nullptr;
        output->vector() = source.vector();
        return &output->vector();
    };
    std::vector<std::uint32_t>* positionEnds = endsCopy(outputs.positionOffsets, history.sourcePositionOffsets, true);
    std::vector<std::uint32_t>* uvEnds = endsCopy(outputs.uvOffsets, history.sourceUvOffsets, carryUvs);
    std::vector<std::uint32_t>* normalEnds = endsCopy(outputs.normalOffsets, history.sourceNormalOffsets, carryNormals);

    // Comes last because it renumbers the rebuilt indices in place, using the flags and the vertex
    // count from the rebuild.
    compactDecimatedVertices(positions, outputs.positions.vector(), carryUvs ? &uvs : nullptr,
                             carryUvs ? &outputs.uvs->vector() : nullptr, carryNormals ? &normals : nullptr,
                             carryNormals ? &outputs.normals->vector() : nullptr, indices, used, usedCount,
                             positionEnds, uvEnds, normalEnds);
    return {};
}

} // namespace qvn
