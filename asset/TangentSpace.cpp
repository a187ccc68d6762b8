/*
 * Gives bakers and renderers indexed access to a mesh's attributes, and reshapes tangent data. The
 * TangentSpaceContext constructor wraps each index and value buffer in a view and computes its own
 * smooth normals; the triangle queries then fetch corners through those views. The two free
 * functions work on plain buffers and keep no state. Merging shortens the tangent buffers, while a
 * view keeps the pointers and sizes it was built with, so merge before building a context over the
 * same buffers.
 */
#include "asset/TangentSpace.h"

#include "asset/Adjacency.h"
#include "asset/MeshAttributeView.h"
#include "asset/Normals.h"

#include <cmath>

namespace qvn {

namespace {

// Either buffer missing gives the default view, so present() is false and callers need only that
// one test. Otherwise the view borrows both buffers and must not outlive them.
AttributeView makeView(const UIntVector* indices, const DoubleVector* values, int stride)
{
    AttributeView view;
    if (indices == nullptr || values == nullptr)
        return view;
    view.indices = indices->data();
    view.indexCount = indices->size();
    view.values = values->data();
    view.valueCount = values->size();
    view.stride = stride;
    return view;
}

std::array<double, 3> readVector(const DoubleVector& values, std::size_t element)
{
    if (3 * element + 3 > values.size())
        return {0.0, 0.0, 0.0};
    const double* p = values.at(3 * element);
    return {p[0], p[1], p[2]};
}

} // namespace

// The sign lets a reader rebuild the bitangent as (n x t) times w. With n = (0, 0, 1) and t = (1,
// 0, 0), n x t is (0, 1, 0), so b = (0, 1, 0) stores 1.0 and b = (0, -1, 0) stores -1.0. A zero or
// NaN product also stores -1.0. Keep out separate from the inputs, since it is resized before they
// are read.
void packTangentsWithHandedness(const DoubleVector& normals, const DoubleVector& tangents,
                                const DoubleVector& bitangents, DoubleVector& out)
{
    const std::size_t count = normals.size() / 3;
    out.resize(4 * count);
    for (std::size_t e = 0; e < count; ++e) {
        const auto n = readVector(normals, e);
        const auto t = readVector(tangents, e);
        const auto b = readVector(bitangents, e);
        const double cx = n[1] * t[2] - n[2] * t[1];
        const double cy = n[2] * t[0] - n[0] * t[2];
        const double cz = n[0] * t[1] - n[1] * t[0];
        const double d = cx * b[0] + cy * b[1] + cz * b[2];
        double* o = out.at(4 * e);
        o[0] = t[0];
        o[1] = t[1];
        o[2] = t[2];
        o[3] = d > 0.0 ? 1.0 : -1.0;
    }
}

void mergeTangentFramesPerUvPoint(DoubleVector& tangents, DoubleVector& bitangents, UIntVector& tangentIndices,
                                  const UIntVector& uvIndices, std::size_t uvPointCount)
{
    const std::size_t cornerCount = tangentIndices.size();
    std::vector<std::uint32_t> recorded(uvPointCount, kNoIndex);
    std::uint32_t kept = 0;
    // Exact comparison means a frame containing NaN matches nothing, not even itself, and so is
    // always kept.
    auto sameFrame = [&](std::size_t a, std::size_t b) {
        for (std::size_t i = 0; i < 3; ++i)
            if (tangents[3 * a + i] != tangents[3 * b + i] || bitangents[3 * a + i] != bitangents[3 * b + i])
                return false;
        return true;
    };
    // Compacts in place: kept never exceeds j, so a write cannot destroy a corner not yet read,
    // and recorded holds slots already compacted. For UV indices 0, 0, 1, 0 with frames A, A, A, B
    // the tangent indices become 0, 0, 1, 2 and three frames remain.
    for (std::size_t j = 0; j < cornerCount; ++j) {
        const std::uint32_t u = j < uvIndices.size() ? uvIndices[j] : kNoIndex;
        const bool known = u < uvPointCount;
        if (known && recorded[u] != kNoIndex && sameFrame(j, recorded[u])) {
            tangentIndices[j] = recorded[u];
            continue;
        }
        // Replaces any earlier slot, so frames A, B, A at one UV point keep three entries.
        if (known)
            recorded[u] = kept;
        tangentIndices[j] = kept;
        if (kept < j)
            for (std::size_t i = 0; i < 3; ++i) {
                tangents[3 * kept + i] = tangents[3 * j + i];
                bitangents[3 * kept + i] = bitangents[3 * j + i];
            }
        ++kept;
    }
    tangents.resize(3 * std::size_t(kept));
    bitangents.resize(3 * std::size_t(kept));
}

TangentSpaceContext::TangentSpaceContext(const qvnx::MeshAttributeView& view)
{
    positions = makeView(view.positionIndices, view.positions, 3);
    normals = makeView(view.normalIndices, view.normals, 3);
    tangents = makeView(view.tangentIndices, view.tangents, 3);
    bitangents = makeView(view.tangentIndices, view.bitangents, 3);

    for (std::size_t i = 0; i < view.uvSets.size(); ++i) {
        const auto& entry = view.uvSets[i];
        if (entry.indices == nullptr)
            continue;
        // Grows on demand so that positions still match UV set numbers: with sets 0 and 2 given,
        // entry 1 stays an absent view.
        if (uvSets.size() < i + 1)
            uvSets.resize(i + 1);
        uvSets[i] = makeView(entry.indices, entry.values, 2);
    }

    const UIntVector noIndices;
    const DoubleVector noPositions;
    computeVertexNormalsByMode(view.positionIndices ? *view.positionIndices : noIndices,
                               view.positions ? *view.positions : noPositions, 180.0, smoothNormalIndices,
                               smoothNormalValues, kAreaWeighted);
    // Must follow the computation, which fills the arrays this view points into.
    smoothNormals = makeView(&smoothNormalIndices, &smoothNormalValues, 3);

    triangleMaterialIds = view.triangleMaterials;
    triangleCageDistances = view.triangleCageDistances;
    instanceCageDistance = view.instanceCageDistance;
    distanceScale = view.distanceScale;
    materialId = view.materialIndex;

    for (const auto& entry : view.colourSets) {
        if (entry.values == nullptr)
            continue;
        TaggedAttributeView tagged;
        // Assigns only the base part; the tag is set separately. Skipped entries leave no gap
        // here, unlike in uvSets, so identify an entry by its tag, not its position.
        static_cast<AttributeView&>(tagged) = makeView(view.positionIndices, entry.values, entry.componentCount);
        tagged.tag = entry.tag;
        colourSets.push_back(tagged);
    }
}

double TangentSpaceContext::triangleArea(std::size_t t) const
{
    // Nothing is checked here: the position view must be present and t must be below indexCount /
    // 3.
    const double* p0 = positions.element(t, 0);
    const double* p1 = positions.element(t, 1);
    const double* p2 = positions.element(t, 2);
    const double a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
    const double b[3] = {p0[0] - p2[0], p0[1] - p2[1], p0[2] - p2[2]};
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

double TangentSpaceContext::triangleUvArea(std::size_t t, std::size_t set) const
{
    if (set >= uvSets.size() || !uvSets[set].present())
        return 1.0;
    const AttributeView& uv = uvSets[set];
    const double* a = uv.element(t, 0);
    const double* b = uv.element(t, 1);
    const double* c = uv.element(t, 2);
    // Shoelace formula; the absolute value drops the winding, so mirrored UVs count as positive.
    // Corners (0, 0), (1, 0), (0, 1) give 0.5.
    return 0.5 * std::fabs(b[0] * (c[1] - a[1]) + (b[1] - c[1]) * a[0] + (a[1] - b[1]) * c[0]);
}

std::array<double, 3> TangentSpaceContext::triangleUnitNormal(const AttributeView& view, std::size_t t)
{
    const double* p0 = view.element(t, 0);
    const double* p1 = view.element(t, 1);
    const double* p2 = view.element(t, 2);
    const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    std::array<double, 3> n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // False for zero and for NaN, so a degenerate triangle avoids a division by zero and NaN falls
    // through to the finite test below.
    if (squared > 0.0) {
        const double length = std::sqrt(squared);
        for (double& x : n)
            x /= length;
    }
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2]))
        return {0.0, 0.0, 1.0};
    return n;
}

} // namespace qvn
