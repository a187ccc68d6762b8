/*
 * Shrinks an indexed triangle mesh by welding duplicate vertices, dropping triangles that repeat a
 * vertex and squeezing out elements no index refers to. The steps build on each other: welding
 * creates repeated indices, and dropping those triangles can leave vertices unused. Normals,
 * tangent frames and UV sets have index buffers of their own, which have to stay aligned with the
 * position indices corner by corner. Colours, skin data and morph deltas have none and follow the
 * position indices. A separate function reorders the triangles of one index buffer.
 */
#include "asset/MeshCleanup.h"

#include "asset/Mesh.h"
#include "asset/PositionSharing.h"
#include "asset/Welding.h"
#include "core/HugePages.h"
#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace qvnx {

// The first buffer sets the element count n, and all buffers share the one index buffer. With n =
// 4 and indices {0, 2, 3}, element 1 is unused: elements 2 and 3 move to places 1 and 2, and the
// indices become {0, 1, 2}. Null buffers or strides that are not positive make it return with
// nothing changed.
void compactAttributes(const std::vector<qvn::DoubleVector*>& valueBuffers, const std::vector<std::int32_t>& strides,
                       qvn::UIntVector& indices)
{
    if (valueBuffers.empty() || strides.size() != valueBuffers.size())
        return;
    for (std::size_t b = 0; b < valueBuffers.size(); ++b)
        if (!valueBuffers[b] || strides[b] <= 0)
            return;
    const std::size_t n = valueBuffers[0]->size() / static_cast<std::size_t>(strides[0]);
    std::vector<std::uint8_t> used(n, 0);
    bool invalid = false;
    for (std::uint32_t index : indices) {
        if (index < n)
            used[index] = 1;
        else
            invalid = true;
    }
    // Every element in use: the indices keep their numbers.
    const bool allUsed = std::find(used.begin(), used.end(), 0) == used.end();
    if (invalid)
        warningStream(2) << "Input data seems to be corrupted, as it contains invalid vertex indices. The result may "
                            "look unexpected."
                         << std::endl;

    // Kept elements move down in place; a shorter buffer contributes only the elements it has.
    std::vector<std::uint32_t> newNumber(allUsed ? 0 : n, 0);
    std::uint32_t next = 0;
    for (std::size_t j = 0; j < newNumber.size(); ++j) {
        if (used[j])
            newNumber[j] = next++;
    }
    for (std::size_t b = 0; b < valueBuffers.size(); ++b) {
        const std::size_t stride = static_cast<std::size_t>(strides[b]);
        // A buffer listed twice is compacted once.
        if (std::find(valueBuffers.begin(), valueBuffers.begin() + static_cast<std::ptrdiff_t>(b), valueBuffers[b]) !=
            valueBuffers.begin() + static_cast<std::ptrdiff_t>(b))
            continue;
        std::vector<double>& values = valueBuffers[b]->vector();
        const std::size_t present = std::min(n, values.size() / stride);
        if (allUsed) {
            // Even with every element in use, this trims values beyond element n and an incomplete
            // last element.
            values.resize(stride * present);
            continue;
        }
        // For each used element, kept equals newNumber[j], which is why one renumbering fits every
        // buffer. Since kept never passes j, a copy overwrites only places already read.
        std::size_t kept = 0;
        for (std::size_t j = 0; j < present; ++j) {
            if (!used[j])
                continue;
            if (kept != j)
                std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(stride * j), stride,
                            values.begin() + static_cast<std::ptrdiff_t>(stride * kept));
            ++kept;
        }
        values.resize(stride * kept);
    }
    // newNumber is empty when every element is used, so the lookup must be skipped then. Each
    // iteration writes only its own corner, which lets the loop run in parallel.
    if (!allUsed) {
        const std::ptrdiff_t cornerCount = static_cast<std::ptrdiff_t>(indices.size());
        std::uint32_t* corners = indices.data();
#pragma omp parallel for schedule(static) if (cornerCount > 100000)
        for (std::ptrdiff_t c = 0; c < cornerCount; ++c)
            if (corners[c] < n)
                corners[c] = newNumber[corners[c]];
    }
    if (invalid) {
        std::vector<std::uint32_t>& idx = indices.vector();
        std::vector<std::uint32_t> filtered;
        filtered.reserve(idx.size());
        for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
            // Renumbered indices are below the new count; the others are still n or more.
            if (idx[t] < n && idx[t + 1] < n && idx[t + 2] < n)
                filtered.insert(filtered.end(), {idx[t], idx[t + 1], idx[t + 2]});
        }
        idx.swap(filtered);
    }
    for (qvn::DoubleVector* buffer : valueBuffers)
        buffer->shrinkToFit();
}

// Entry k of order names the old triangle that moves to place k: {2, 0, 1} puts triangle 2 first.
// The order should be a permutation, as only its length and range are tested.
void applyTriangleOrder(qvn::UIntVector& indexBuffer, const qvn::UIntVector& order)
{
    if (indexBuffer.size() / 3 != order.size() || indexBuffer.size() % 3 != 0)
        return;
    const std::size_t count = order.size();
    // An order that names no triangle leaves the buffer as it was.
    if (std::any_of(order.begin(), order.end(), [count](std::uint32_t t) { return t >= count; }))
        return;
    // A separate output buffer is needed because writing in place would overwrite triangles still
    // to be read.
    std::vector<std::uint32_t> out;
    qvn::resizeOnHugePages(out, indexBuffer.size());
    const std::uint32_t* in = indexBuffer.data();
    const std::ptrdiff_t triangles = std::ptrdiff_t(count);
#pragma omp parallel for schedule(static) if (triangles > 100000)
    for (std::ptrdiff_t k = 0; k < triangles; ++k) {
        const std::size_t t = order[std::size_t(k)];
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * std::size_t(k) + c] = in[3 * t + c];
    }
    indexBuffer.vector().swap(out);
}

bool Mesh::hasPerVertexColours() const
{
    return !colors.empty() && positions && colors.size() / 4 == positions->size() / 3;
}

bool Mesh::hasNormalsIndexedLikePositions() const
{
    return !normals.empty() && normalIndices.size() == positionIndices.size();
}

bool Mesh::hasTangentFrame() const
{
    return !tangents.empty() && bitangents.size() == tangents.size() && tangentIndices.size() == positionIndices.size();
}

// Joints, weights and morph deltas are stored per vertex and the welding calls do not receive
// them, so merging positions would leave them out of step.
bool Mesh::weldsDuplicateVertices() const { return joints.empty() && morphTargets.empty(); }

void Mesh::mergeDuplicateVertices()
{
    if (!weldsDuplicateVertices())
        return;
    const std::size_t p = positionIndices.size();
    if (hasPerVertexColours())
        rewritePositions(
            *this, [this](qvn::DoubleVector& own) { qvn::weldPositionsAndColours(own, colors, positionIndices); });
    else
        rewritePositions(*this, [this](qvn::DoubleVector& own) { qvn::weldPoints(own, positionIndices, 3); });
    // The quality values are not passed to the welding, so they would no longer match the
    // renumbered positions.
    quality.clear();
    if (normals.empty() || normalIndices.size() != p) {
        normals.clear();
        normalIndices.clear();
    } else {
        qvn::weldPoints(normals, normalIndices, 3);
    }
    if (tangents.empty() || bitangents.size() != tangents.size() || tangentIndices.size() != p) {
        tangents.clear();
        bitangents.clear();
        tangentIndices.clear();
    } else {
        qvn::weldFrames(tangents, bitangents, tangentIndices);
    }
    for (std::size_t i = 0; i < uvSets.size(); ++i) {
        if (i >= uvIndexSets.size())
            break;
        // A set that is empty or not indexed per corner is emptied but keeps its place, so later
        // sets keep their numbers.
        if (uvIndexSets[i].size() != p || uvSets[i].empty()) {
            uvSets[i].clear();
            uvIndexSets[i].clear();
        } else {
            qvn::weldPoints(uvSets[i], uvIndexSets[i], 2);
        }
    }
}

void Mesh::removeDegenerateTriangles()
{
    const std::size_t p = positionIndices.size();
    std::vector<qvn::UIntVector*> moving{&positionIndices};
    // Only buffers with one index per position corner take part; moving triangles in a buffer of
    // another size would mix up its entries.
    auto addIfCornerBuffer = [&](qvn::UIntVector& buffer) {
        if (buffer.size() == p)
            moving.push_back(&buffer);
    };
    addIfCornerBuffer(normalIndices);
    addIfCornerBuffer(tangentIndices);
    for (qvn::UIntVector& set : uvIndexSets)
        addIfCornerBuffer(set);
    const std::size_t n = p / 3;
    std::vector<qvn::UIntVector*> perTriangle;
    if (!triangleMaterials.empty())
        perTriangle.push_back(&triangleMaterials);
    // Polygon ids must keep matching their triangles.
    if (polygonIds.size() == n && n > 0)
        perTriangle.push_back(&polygonIds);

    std::size_t removed = 0;
    std::size_t f = 0;
    while (f < n - removed) {
        const std::uint32_t a = positionIndices[3 * f], b = positionIndices[3 * f + 1], c = positionIndices[3 * f + 2];
        // The test compares indices, not coordinates: corners at the same place count as equal
        // only once welding has given them one index.
        if (a != b && b != c && c != a) {
            ++f;
            continue;
        }
        // The last remaining triangle fills the gap, so triangle order is not preserved. With n =
        // 4 and triangle 1 degenerate, triangle 3 moves to place 1 and the bound drops to 3. f
        // stays put because the moved triangle has not been tested yet.
        const std::size_t last = n - removed - 1;
        for (qvn::UIntVector* buffer : moving)
            for (std::size_t k = 0; k < 3; ++k)
                (*buffer)[3 * f + k] = (*buffer)[3 * last + k];
        for (qvn::UIntVector* buffer : perTriangle)
            if (last < buffer->size() && f < buffer->size())
                (*buffer)[f] = (*buffer)[last];
        ++removed;
    }
    if (removed == 0)
        return;
    for (qvn::UIntVector* buffer : moving)
        buffer->resize(p - 3 * removed);
    for (qvn::UIntVector* buffer : perTriangle)
        if (buffer->size() > n - removed)
            buffer->resize(n - removed);
    if (configuredInfoLevel() > 3)
        infoStream(3) << "Removed " << removed << " degenerate triangles." << std::endl;
}

void Mesh::removeUnusedVertices()
{
    // First everything that follows the position indices, morph deltas of all three kinds
    // included (they are tied to the vertices, whatever the normal or tangent indexing); then
    // the normals, tangent frames and UV sets that have indices of their own.
    // The positions take their place in front when the compaction runs.
    std::vector<qvn::DoubleVector*> buffers{nullptr};
    std::vector<std::int32_t> strides{3};
    if (hasPerVertexColours()) {
        buffers.push_back(&colors);
        strides.push_back(4);
    }
    // Compaction works on buffers of doubles, so the joint numbers take a detour through one. A
    // double holds every 32-bit integer exactly, so converting back loses nothing.
    qvn::DoubleVector jointNumbers;
    const bool withSkin = !joints.empty() && !weights.empty() && joints.size() == weights.size();
    if (withSkin) {
        jointNumbers.vector().assign(joints.begin(), joints.end());
        buffers.push_back(&jointNumbers);
        strides.push_back(4);
        buffers.push_back(&weights);
        strides.push_back(4);
    }
    for (MorphTarget& target : morphTargets)
        for (qvn::DoubleVector* deltas : {&target.positionDeltas, &target.normalDeltas, &target.tangentDeltas})
            if (!deltas->empty()) {
                buffers.push_back(deltas);
                strides.push_back(3);
            }
    // The positions must be the first buffer, as that one sets the element count; until here its
    // place holds null.
    rewritePositions(*this, [&](qvn::DoubleVector& own) {
        buffers.front() = &own;
        compactAttributes(buffers, strides, positionIndices);
    });
    if (withSkin) {
        std::vector<std::uint32_t>& j = joints.vector();
        j.clear();
        j.reserve(jointNumbers.size());
        for (double value : jointNumbers)
            j.push_back(static_cast<std::uint32_t>(value));
    }
    if (hasNormalsIndexedLikePositions())
        compactAttributes({&normals}, {3}, normalIndices);
    if (hasTangentFrame())
        compactAttributes({&tangents, &bitangents}, {3, 3}, tangentIndices);
    // Read again after the position indices were compacted, so the UV index buffers are compared
    // with the current corner count.
    const std::size_t p = positionIndices.size();
    for (std::size_t i = 0; i < uvSets.size() && i < uvIndexSets.size(); ++i)
        if (!uvSets[i].empty() && uvIndexSets[i].size() == p)
            compactAttributes({&uvSets[i]}, {2}, uvIndexSets[i]);
}

void Mesh::cleanUp()
{
    // With joints or morph targets this call returns at once, but the other two still run, so
    // triangles can be reordered even there.
    mergeDuplicateVertices();
    removeDegenerateTriangles();
    removeUnusedVertices();
}

std::uint64_t Mesh::countWeldedVertices() const
{
    // The copy receives only positions and their indices. Without joints or morph targets it is
    // welded even where this mesh would not be, and without colours the positions alone decide the
    // count.
    Mesh copy;
    if (positions)
        copy.positions->assign(*positions);
    copy.positionIndices = positionIndices;
    copy.mergeDuplicateVertices();
    return copy.positions->size() / 3;
}

} // namespace qvnx
