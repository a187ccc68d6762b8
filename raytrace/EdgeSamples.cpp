#include "raytrace/EdgeSamples.h"

#include "asset/IndexUnification.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace qvn::raytrace {

namespace {

bool validSpacing(double spacing) { return spacing > 0.0 && std::isfinite(spacing); }

// Visits every distinct edge of the triangles [firstIndex, lastIndex) once, in triangle
// order, each with its vertices sorted (lower index first): (i0, i1), (i0, i2), (i1, i2).
template <class Visit>
void forEachDistinctEdge(const std::uint32_t* indices, std::size_t firstIndex, std::size_t lastIndex, Visit visit)
{
    std::unordered_set<std::uint64_t> visited;
    for (std::size_t t = firstIndex; t + 3 <= lastIndex; t += 3) {
        std::uint32_t v[3] = {indices[t], indices[t + 1], indices[t + 2]};
        std::sort(v, v + 3);
        const std::uint32_t edges[3][2] = {{v[0], v[1]}, {v[0], v[2]}, {v[1], v[2]}};
        for (const auto& edge : edges) {
            const std::uint64_t key = (std::uint64_t(edge[0]) << 32) | edge[1];
            if (visited.insert(key).second)
                visit(edge[0], edge[1]);
        }
    }
}

// Samples on the edge from a to b: k = ceil(|b - a| / spacing), or 0 when no sample is
// needed. An edge of non-finite length gets none.
std::uint64_t sampleCount(const double* a, const double* b, double spacing)
{
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double k = std::ceil(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / spacing);
    if (!std::isfinite(k) || !(k > 1.0))
        return 0;
    return std::uint64_t(k);
}

bool indicesAddress(const std::uint32_t* indices, std::size_t first, std::size_t last, std::size_t elementCount)
{
    for (std::size_t i = first; i < last; ++i)
        if (indices[i] >= elementCount)
            return false;
    return true;
}

} // namespace

Result sampleEdgePoints(const UIntVector& indices, const DoubleVector& positions, std::size_t firstIndex,
                        std::size_t lastIndex, std::size_t firstValue, std::size_t lastValue, double spacing,
                        std::vector<double>& points)
{
    const bool valid = firstIndex % 3 == 0 && lastIndex % 3 == 0 && firstIndex <= lastIndex &&
                       indices.size() >= lastIndex && !indices.empty() && indices.size() % 3 == 0 &&
                       !positions.empty() && positions.size() % 3 == 0 && firstValue <= lastValue &&
                       lastValue <= positions.size() && validSpacing(spacing) &&
                       indicesAddress(indices.data(), firstIndex, lastIndex, positions.size() / 3);
    if (!valid)
        return Result(Result::kInvalidInput);

    std::vector<double> out(positions.begin() + firstValue, positions.begin() + lastValue);
    const double* p = positions.data();
    forEachDistinctEdge(indices.data(), firstIndex, lastIndex, [&](std::uint32_t a, std::uint32_t b) {
        const double* pa = p + 3 * std::size_t(a);
        const double* pb = p + 3 * std::size_t(b);
        const std::uint64_t k = sampleCount(pa, pb, spacing);
        for (std::uint64_t j = 1; j < k; ++j)
            for (int c = 0; c < 3; ++c)
                out.push_back(pa[c] + double(j) * (pb[c] - pa[c]) / double(k));
    });
    points = std::move(out);
    return {};
}

Result sampleEdgePoints(const UIntVector& indices, const DoubleVector& positions, double spacing,
                        std::vector<double>& points)
{
    return sampleEdgePoints(indices, positions, 0, indices.size(), 0, positions.size(), spacing, points);
}

Result sampleEdgePointsWithNormals(const UIntVector& positionIndices, const DoubleVector& positions,
                                   const UIntVector& normalIndices, const DoubleVector& normals, double spacing,
                                   DoubleVector& points, DoubleVector& pointNormals)
{
    const bool valid = !positionIndices.empty() && positionIndices.size() % 3 == 0 && !positions.empty() &&
                       positions.size() % 3 == 0 && normalIndices.size() == positionIndices.size() &&
                       validSpacing(spacing);
    if (!valid)
        return Result(Result::kInvalidInput);

    // One index buffer for positions and normals together.
    DoubleVector outPoints(positions);
    DoubleVector outNormals(normals);
    UIntVector unified;
    UIntVector strides;
    strides.pushBack(3);
    strides.pushBack(3);
    Result relaid = unifyIndices({&positionIndices, &normalIndices}, {&outPoints, &outNormals}, strides, unified);
    if (!relaid.ok())
        return Result(Result::kInvalidInput);

    forEachDistinctEdge(unified.data(), 0, unified.size(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t k =
            sampleCount(outPoints.at(3 * std::size_t(a)), outPoints.at(3 * std::size_t(b)), spacing);
        for (std::uint64_t j = 1; j < k; ++j) {
            // Read through the handles each time: the appends below may move the arrays.
            const double t = double(j) / double(k);
            double point[3];
            double normal[3];
            for (int c = 0; c < 3; ++c) {
                const double pa = outPoints[3 * std::size_t(a) + std::size_t(c)];
                const double pb = outPoints[3 * std::size_t(b) + std::size_t(c)];
                point[c] = pa + double(j) * (pb - pa) / double(k);
                normal[c] = (1.0 - t) * outNormals[3 * std::size_t(a) + std::size_t(c)] +
                            t * outNormals[3 * std::size_t(b) + std::size_t(c)];
            }
            const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            for (int c = 0; c < 3; ++c) {
                outPoints.pushBack(point[c]);
                outNormals.pushBack(length > 0.0 ? normal[c] / length : normal[c]);
            }
        }
    });
    points = std::move(outPoints);
    pointNormals = std::move(outNormals);
    return {};
}

} // namespace qvn::raytrace
