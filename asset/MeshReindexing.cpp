/*
 * Turns a mesh with one index buffer per attribute into a single-indexed one, reorders or drops
 * triangles with their data in step, and rewrites UV sets by material transform or from charts.
 * For unification the attributes are first gathered as parallel lists of pointers into the mesh,
 * then a library call works on the buffers behind them. Triangle orders share one convention:
 * entry k names the old triangle that moves to place k. Per-triangle buffers are optional and are
 * recognised by their size, so sizes must be judged against the triangle count from before a
 * change.
 */
#include "asset/ChartConcatenation.h"
#include "asset/IndexUnification.h"
#include "asset/Mesh.h"
#include "asset/MeshCleanup.h"
#include "asset/PositionSharing.h"
#include "asset/VertexCache.h"
#include "asset/Welding.h"
#include "core/Chart.h"
#include "core/UvUnwrapServices.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvnx {

namespace {

// The parallel lists of one attribute set.
struct AttributeSet {
    // Entry k of the three lists together describes one attribute. The pointers are borrowed, so
    // the buffers must outlive the set and must not move while it is in use.
    std::vector<const qvn::UIntVector*> indexBuffers;
    std::vector<qvn::DoubleVector*> valueBuffers;
    qvn::UIntVector strides;

    void add(const qvn::UIntVector& indices, qvn::DoubleVector& values, std::uint32_t stride)
    {
        indexBuffers.push_back(&indices);
        valueBuffers.push_back(&values);
        strides.pushBack(stride);
    }
};

// Gathers the attributes that a single-index conversion unifies; false when the mesh has
// no position indices. ownPositions makes the positions private first (they are rewritten).
bool gatherAttributeSet(Mesh& mesh, bool withNormals, bool withUvs, bool withTangents, bool ownPositions,
                        AttributeSet& set)
{
    // Leaving here comes before any normals or tangents are touched.
    if (mesh.positionIndices.empty())
        return false;
    if (withNormals)
        mesh.ensureNormals();
    // Frames come from UV set 0 and are welded before their pointers are stored, because these
    // steps rewrite the tangent buffers.
    if (withTangents) {
        mesh.generateTangents(0);
        qvn::weldFrames(mesh.tangents, mesh.bitangents, mesh.tangentIndices);
    } else {
        mesh.clearTangents();
    }
    qvn::DoubleVector& positions = ownPositions ? mesh.ownPositions() : *mesh.positions;
    // Positions go in first: unifyIndexBuffers finds them again through front() of its lists.
    set.add(mesh.positionIndices, positions, 3);
    if (!mesh.joints.empty() && !mesh.weights.empty()) {
        // The set takes only double buffers, so the integer joints travel as doubles. A double
        // holds each 32-bit value exactly, so the conversion back loses nothing.
        mesh.stagedJoints.vector().assign(mesh.joints.begin(), mesh.joints.end());
        set.add(mesh.positionIndices, mesh.weights, 4);
        set.add(mesh.positionIndices, mesh.stagedJoints, 4);
    }
    for (MorphTarget& target : mesh.morphTargets)
        for (qvn::DoubleVector* deltas : {&target.positionDeltas, &target.normalDeltas, &target.tangentDeltas})
            if (!deltas->empty())
                set.add(mesh.positionIndices, *deltas, 3);
    if (withNormals)
        set.add(mesh.normalIndices, mesh.normals, 3);
    if (!mesh.colors.empty())
        set.add(mesh.positionIndices, mesh.colors, 4);
    if (withUvs && mesh.getNumUvSets() > 0) {
        for (std::size_t i = 0; i < mesh.uvSets.size(); ++i)
            mesh.uvIndexSets.size() > i ? set.add(mesh.uvIndexSets[i], mesh.uvSets[i], 2)
                                        : set.add(mesh.getOrAddUvIndexSet(i), mesh.uvSets[i], 2);
        if (withTangents && !mesh.tangents.empty()) {
            set.add(mesh.tangentIndices, mesh.tangents, 3);
            set.add(mesh.tangentIndices, mesh.bitangents, 3);
        }
    }
    return true;
}

// Entry k of a per-triangle buffer (stride values per triangle) becomes old entry order[k];
// nothing when the sizes do not match or the order names no triangle.
template <class T>
void reorderPerTriangle(std::vector<T>& buffer, const qvn::UIntVector& order, std::size_t stride)
{
    const std::size_t count = order.size();
    if (buffer.empty() || buffer.size() != count * stride)
        return;
    // A second buffer keeps the old entries readable while copying, and an order entry out of
    // range returns before the swap, leaving the data untouched. With stride 3 and order {1, 0},
    // entry 0 takes old values 3 to 5 and entry 1 takes 0 to 2.
    std::vector<T> out(buffer.size());
    for (std::size_t k = 0; k < count; ++k) {
        if (order[k] >= count)
            return;
        for (std::size_t c = 0; c < stride; ++c)
            out[stride * k + c] = buffer[stride * order[k] + c];
    }
    buffer.swap(out);
}

// Keeps the entries of the triangles `kept` names (stride values per triangle), in that order.
template <class T>
void keepPerTriangle(std::vector<T>& buffer, const std::vector<std::uint32_t>& kept, std::size_t stride)
{
    // The numbers in `kept` are not checked here, so each must lie below the triangle count the
    // buffer was sized for.
    std::vector<T> out;
    out.reserve(kept.size() * stride);
    for (std::uint32_t t : kept)
        for (std::size_t c = 0; c < stride; ++c)
            out.push_back(buffer[stride * t + c]);
    buffer.swap(out);
}

// The per-triangle buffers that follow a new triangle order after unwrapping.
void reorderTriangleData(Mesh& mesh, const qvn::UIntVector& order)
{
    reorderPerTriangle(mesh.faceNormals.vector(), order, 3);
    reorderPerTriangle(mesh.triangleMaterials.vector(), order, 1);
    reorderPerTriangle(mesh.triangleAreas.vector(), order, 1);
    reorderPerTriangle(mesh.polygonIds.vector(), order, 1);
}

// Works on squared distances, so 1e-24 stands for a relative deviation of about 1e-12. For the
// exact identity the squared norm is 3 and the limit 3e-24; the cap at 3 keeps large matrices from
// widening it. A NaN entry makes the comparison false, so that matrix does not count as the
// identity.
bool isIdentity(const std::array<double, 9>& m)
{
    double diff = 0.0, norm = 0.0;
    for (std::size_t k = 0; k < 9; ++k) {
        const double identity = (k % 4 == 0) ? 1.0 : 0.0;
        diff += (m[k] - identity) * (m[k] - identity);
        norm += m[k] * m[k];
    }
    return diff <= std::min(norm, 3.0) * 1e-24;
}

// The matrix is stored by columns with the translation in m[6] and m[7]; m[2], m[5] and m[8] are
// not read, so there is no perspective divide. u and v come by value, which lets transformUvSet
// pass the same elements as input and output.
void transformPoint(const std::array<double, 9>& m, double u, double v, double& outU, double& outV)
{
    outU = m[0] * u + m[3] * v + m[6];
    outV = m[1] * u + m[4] * v + m[7];
}

} // namespace

// Returns false when there are no position indices or the unification fails. On success the
// position indices hold the common numbering and the other requested index buffers become copies
// of it.
bool Mesh::unifyIndexBuffers(bool withNormals, bool withUvs, bool withTangents, bool splitByMaterial)
{
    AttributeSet set;
    // gatherAttributeSet dereferences the positions pointer, so a mesh with indices but no buffer
    // must get one first.
    if (!positions && !positionIndices.empty())
        ownPositions();
    // The positions are only read below: a buffer shared with another holder stays shared
    // when the unification leaves it as it was.
    if (!gatherAttributeSet(*this, withNormals, withUvs, withTangents, false, set))
        return false;
    qvn::DoubleVector materialValues;
    qvn::UIntVector materialCorners;
    // The material joins as one more attribute with a single value per corner, so that it takes
    // part in telling vertices apart. The set only points to both local buffers, which therefore
    // have to live until the unification is done.
    if (splitByMaterial && !triangleMaterials.empty()) {
        const std::vector<std::int32_t> materials = getMaterialIndices();
        materialValues.vector().assign(materials.begin(), materials.end());
        materialCorners.reserve(positionIndices.size());
        for (std::size_t c = 0; c < positionIndices.size(); ++c) {
            const std::size_t t = c / 3;
            const std::int32_t m = t < triangleMaterials.size() ? static_cast<std::int32_t>(triangleMaterials[t]) : -1;
            // The binary search needs getMaterialIndices to return ascending values. With
            // materials {2, 5}, a triangle of material 5 gets index 1 at its three corners.
            const auto it = std::lower_bound(materials.begin(), materials.end(), m);
            materialCorners.pushBack(static_cast<std::uint32_t>(it - materials.begin()));
        }
        set.add(materialCorners, materialValues, 1);
    }
    // The unified indices are written over the position indices, which every buffer that
    // follows the positions shares; the other index buffers are set from them below. The
    // positions, perhaps shared with other holders, are only read: new positions, where the
    // unification changes them, go to a buffer of this mesh's own.
    const std::vector<const qvn::DoubleVector*> values(set.valueBuffers.begin(), set.valueBuffers.end());
    std::vector<qvn::DoubleVector*> outputs = set.valueBuffers;
    qvn::DoubleVector newPositions;
    // Only the positions get a separate output; the other attributes are written back to their own
    // buffers.
    outputs.front() = &newPositions;
    std::vector<bool> replaced;
    if (!qvn::unifyIndicesInto(set.indexBuffers, values, set.strides, outputs, positionIndices, replaced).ok())
        return false;
    if (replaced.front())
        positions = std::make_shared<qvn::DoubleVector>(std::move(newPositions));
    // Joints become integers again here, and the staging buffer is emptied because it is only
    // scratch space.
    if (!stagedJoints.empty()) {
        std::vector<std::uint32_t>& j = joints.vector();
        j.clear();
        for (double value : stagedJoints)
            j.push_back(static_cast<std::uint32_t>(value));
        stagedJoints.clear();
    }
    if (withNormals)
        normalIndices = positionIndices;
    if (withTangents)
        tangentIndices = positionIndices;
    if (withUvs)
        for (qvn::UIntVector& indexSet : uvIndexSets)
            indexSet = positionIndices;
    return true;
}

// Counts the vertices that a unification with normals would give, without carrying it out. It is
// still no pure query: gathering can create normals and can create, weld or clear tangents. A mesh
// without position indices gives 0.
std::uint64_t Mesh::countSingleIndexedVertices(bool withUvs, bool withTangents)
{
    AttributeSet set;
    if (!gatherAttributeSet(*this, true, withUvs, withTangents, false, set))
        return 0;
    std::uint64_t count = 0;
    qvn::countUnifiedVertices(set.indexBuffers, set.valueBuffers, set.strides, count);
    stagedJoints.clear();
    return count;
}

void Mesh::optimizeForVertexCache()
{
    if (primitiveKind == 1)
        return;
    // Triangles are dropped before ordering so that none of them takes a place in the order;
    // unused vertices go last, once the index buffer is final.
    removeDegenerateTriangles();
    reorderForVertexCache();
    removeUnusedVertices();
}

void Mesh::reorderForVertexCache()
{
    if (primitiveKind == 1)
        return;
    // The index buffers that repeat the position indices (all of them, once the mesh is
    // single-indexed) are let go while the optimiser runs and made again from the reordered
    // position indices: the same buffers, without holding and reordering every copy.
    std::vector<qvn::UIntVector*> others{&normalIndices, &tangentIndices};
    for (qvn::UIntVector& indexSet : uvIndexSets)
        others.push_back(&indexSet);
    std::vector<qvn::UIntVector*> repeats;
    for (qvn::UIntVector* buffer : others) {
        // An empty buffer is no repeat: it must stay empty instead of being filled at the end.
        if (!buffer->empty() && buffer->vector() == positionIndices.vector()) {
            repeats.push_back(buffer);
            *buffer = qvn::UIntVector();
        }
    }
    qvn::UIntVector order;
    qvn::optimizeVertexCache(positionIndices, order, positions ? positions->size() / 3 : 0);
    // An order that keeps every triangle in place leaves the buffers as they are.
    bool moves = false;
    for (std::size_t k = 0; k < order.size() && !moves; ++k)
        moves = order[k] != k;
    // Order {2, 0, 1} puts old triangle 2 first. The emptied repeats are still in `others`, but
    // their size does not match the order, so applyTriangleOrder passes over them.
    if (order.size() == positionIndices.size() / 3 && moves) {
        applyTriangleOrder(positionIndices, order);
        for (qvn::UIntVector* buffer : others)
            applyTriangleOrder(*buffer, order);
        reorderPerTriangle(triangleMaterials.vector(), order, 1);
        // Polygon ids follow their triangles.
        reorderPerTriangle(polygonIds.vector(), order, 1);
    }
    // Runs whether or not triangles moved, since the repeats were emptied above in either case.
    for (qvn::UIntVector* buffer : repeats)
        buffer->assign(positionIndices);
}

// skipUvSet and withPositions leave out buffers that are already in the new order and would
// otherwise be permuted twice. An empty order changes nothing.
void Mesh::reorderTriangles(const qvn::UIntVector& order, std::uint32_t skipUvSet, bool withPositions)
{
    if (order.empty())
        return;
    for (std::size_t i = 0; i < uvIndexSets.size(); ++i)
        if (i != skipUvSet)
            applyTriangleOrder(uvIndexSets[i], order);
    if (withPositions)
        applyTriangleOrder(positionIndices, order);
    applyTriangleOrder(normalIndices, order);
    applyTriangleOrder(tangentIndices, order);
    reorderTriangleData(*this, order);
}

// `kept` holds old triangle numbers and triangleCount is the count before the removal. Buffers of
// any other size are left alone. With kept {0, 2} of 3 triangles, a corner buffer keeps entries 0
// to 2 and 6 to 8.
void Mesh::keepTriangleData(const std::vector<std::uint32_t>& kept, std::size_t triangleCount)
{
    const std::size_t corners = 3 * triangleCount;
    std::vector<qvn::UIntVector*> cornerBuffers;
    if (positionIndices.size() == corners)
        cornerBuffers.push_back(&positionIndices);
    for (qvn::UIntVector& indexSet : uvIndexSets)
        if (indexSet.size() == corners)
            cornerBuffers.push_back(&indexSet);
    if (normalIndices.size() == corners)
        cornerBuffers.push_back(&normalIndices);
    if (tangentIndices.size() == corners)
        cornerBuffers.push_back(&tangentIndices);
    for (qvn::UIntVector* buffer : cornerBuffers)
        keepPerTriangle(buffer->vector(), kept, 3);
    if (triangleCount == 0)
        return;
    // Polygon ids keep matching their triangles.
    for (qvn::UIntVector* buffer : {&triangleMaterials, &polygonIds})
        if (buffer->size() == triangleCount)
            keepPerTriangle(buffer->vector(), kept, 1);
    if (faceNormals.size() == 3 * triangleCount)
        keepPerTriangle(faceNormals.vector(), kept, 3);
    if (triangleAreas.size() == triangleCount)
        keepPerTriangle(triangleAreas.vector(), kept, 1);
}

// Moves the triangles whose mask entry is 0 into removedPositions and removedIndices and returns
// how many went. A mask {1, 0} on four triangles removes only triangle 1.
std::uint64_t Mesh::removeTriangles(const qvn::UIntVector& keepMask)
{
    const std::size_t n = positionIndices.size() / 3;
    std::vector<std::uint32_t> kept;
    kept.reserve(n);
    const std::size_t vertexCount = positions ? positions->size() / 3 : 0;
    // Numbering continues after the points of earlier calls, because removed triangles accumulate.
    // Each removed corner first gets a point of its own; the weld then works on the whole list.
    std::uint32_t nextRemoved = static_cast<std::uint32_t>(removedPositions.size() / 3);
    std::uint64_t removed = 0;
    for (std::size_t t = 0; t < n; ++t) {
        // A mask shorter than the triangle list keeps the triangles it does not cover.
        const bool keep = t >= keepMask.size() || keepMask[t] != 0;
        if (keep) {
            kept.push_back(static_cast<std::uint32_t>(t));
            continue;
        }
        ++removed;
        for (std::size_t c = 0; c < 3; ++c) {
            removedIndices.pushBack(nextRemoved++);
            const std::uint32_t v = positionIndices[3 * t + c];
            // A corner naming a vertex out of range is recorded at the origin, which avoids
            // reading past the positions.
            for (std::size_t k = 0; k < 3; ++k)
                removedPositions.pushBack(v < vertexCount ? (*positions)[3 * v + k] : 0.0);
        }
    }
    qvn::weldVertices(removedPositions, removedIndices);
    if (removed == 0)
        return 0;
    // The triangle data shrinks first, because only the remaining indices show which vertices are
    // unused.
    keepTriangleData(kept, n);
    removeUnusedVertices();
    return removed;
}

void Mesh::transformUvSet(std::size_t i, const std::array<double, 9>& matrix)
{
    if (i >= uvSets.size() || isIdentity(matrix))
        return;
    qvn::DoubleVector& uv = uvSets[i];
    // Each point is transformed once, however many corners use it.
    for (std::size_t k = 0; k + 1 < uv.size(); k += 2)
        transformPoint(matrix, uv[k], uv[k + 1], uv[k], uv[k + 1]);
}

void Mesh::applyUvTransforms(std::size_t i, const std::map<std::int32_t, std::array<double, 9>>& transforms)
{
    if (transforms.empty() || i >= uvSets.size() || i >= uvIndexSets.size())
        return;
    // Without per-triangle materials the whole mesh has one material, so its points can change in
    // place, but only when the map holds exactly that material.
    if (triangleMaterials.empty()) {
        if (transforms.size() == 1 && transforms.begin()->first == materialIndex)
            transformUvSet(i, transforms.begin()->second);
        return;
    }
    qvn::DoubleVector& uv = uvSets[i];
    qvn::UIntVector& indexSet = uvIndexSets[i];
    const std::size_t triangles = std::min(triangleMaterials.size(), indexSet.size() / 3);
    for (const auto& [material, matrix] : transforms) {
        for (std::size_t t = 0; t < triangles; ++t) {
            if (static_cast<std::int32_t>(triangleMaterials[t]) != material)
                continue;
            // Each matching corner gets a new point, because triangles of other materials may
            // share the old one. With 4 points in the set, the first matching corner moves to
            // point 4 and the next to 5. Map keys are unique, so no corner is transformed twice.
            for (std::size_t c = 3 * t; c < 3 * t + 3; ++c) {
                const std::size_t point = indexSet[c];
                if (2 * point + 1 >= uv.size())
                    continue;
                double u = 0.0, v = 0.0;
                transformPoint(matrix, uv[2 * point], uv[2 * point + 1], u, v);
                indexSet[c] = static_cast<std::uint32_t>(uv.size() / 2);
                uv.pushBack(u);
                uv.pushBack(v);
            }
        }
    }
    // Old points that no corner names any more are dropped first; the weld then handles the copies
    // made per corner.
    compactAttributes({&uv}, {2}, indexSet);
    qvn::weldPoints(uv, indexSet, 2);
}

// Cuts an existing UV set into charts by passing the UV indices to the segmentation as if they
// were the mesh, so connectivity comes from the UV points. The charts then get their UVs and
// position vertices back, and the set is rebuilt from them. An absent or empty set only clears the
// charts.
void Mesh::segmentCharts(qvn::ChartList& charts, std::size_t i)
{
    if (i >= uvSets.size() || i >= uvIndexSets.size() || uvIndexSets[i].empty()) {
        charts.clear();
        return;
    }
    const qvn::UIntVector& indexSet = uvIndexSets[i];
    const qvn::DoubleVector& uv = uvSets[i];
    const std::size_t pointCount = uv.size() / 2;
    // Remembers a position vertex for each UV point. If corners sharing a point name different
    // vertices, the last one counts; a point that no corner names keeps 0.
    std::vector<std::uint32_t> vertexOfPoint(pointCount, 0);
    for (std::size_t c = 0; c < indexSet.size() && c < positionIndices.size(); ++c)
        if (indexSet[c] < pointCount)
            vertexOfPoint[indexSet[c]] = positionIndices[c];

    qvn::DoubleVector flatPoints;
    flatPoints.assign(3 * pointCount, 0.0);
    qvn::UIntVector order;
    const qvn::SegmentationParams params{180.0, 360.0, 0};
    // Without an unwrapper the call reports that it is not built; the mesh stays as it was.
    if (!qvn::segmentCharts(indexSet, flatPoints, &polygonIds, charts, params, order, nullptr).ok())
        return;

    for (std::uint64_t k = 0; k < charts.size(); ++k) {
        qvn::Chart& chart = *charts.at(k);
        const std::size_t corners = chart.positionIndices.size();
        if (chart.uvIndices.size() != corners) {
            chart.uvIndices.clear();
            for (std::size_t c = 0; c < corners; ++c)
                chart.uvIndices.pushBack(static_cast<std::uint32_t>(c));
        }
        // The point count is the highest local index plus one: indices 0, 1, 2, 2, 1, 3 need 4
        // points, hence 8 values.
        std::uint32_t localCount = 0;
        for (std::uint32_t local : chart.uvIndices)
            localCount = std::max(localCount, local + 1);
        chart.uvs.assign(2 * static_cast<std::size_t>(localCount), 0.0);
        // The chart's positionIndices still name UV points here, so the UVs must be copied before
        // the loop below turns those entries into position vertices.
        for (std::size_t c = 0; c < corners; ++c) {
            const std::uint32_t point = chart.positionIndices[c];
            if (point >= pointCount)
                continue;
            chart.uvs[2 * chart.uvIndices[c]] = uv[2 * point];
            chart.uvs[2 * chart.uvIndices[c] + 1] = uv[2 * point + 1];
        }
        for (std::uint32_t& entry : chart.positionIndices)
            entry = entry < pointCount ? vertexOfPoint[entry] : entry;
    }
    setUvSetFromCharts(&order, charts, i);
}

// Replaces UV set i, and with at least one chart also the position indices, by what the charts
// hold. The charts must carry their own UVs, since the old set is cleared before they are joined.
// A null or empty order leaves the other buffers as they are.
void Mesh::setUvSetFromCharts(const qvn::UIntVector* order, qvn::ChartList& charts, std::size_t i)
{
    getOrAddUvSet(i);
    getOrAddUvIndexSet(i);
    if (!charts.empty())
        positionIndices.clear();
    uvIndexSets[i].clear();
    uvSets[i].clear();
    qvn::concatenateCharts(charts, positionIndices, uvIndexSets[i], uvSets[i]);
    if (!order || order->empty())
        return;
    // The new position indices are already in chart order; everything else follows.
    reorderTriangles(*order, static_cast<std::uint32_t>(i), false);
}

} // namespace qvnx
