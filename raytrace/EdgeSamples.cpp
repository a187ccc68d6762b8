#include "raytrace/EdgeSamples.h"

#include "asset/IndexUnification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvn::raytrace {

namespace {

bool validSpacing(double spacing) { return spacing > 0.0 && std::isfinite(spacing); }

using Edge = std::array<std::uint32_t, 2>;

// Edge e (0, 1, 2) of a triangle with its vertices sorted: (v0, v1), (v0, v2), (v1, v2).
Edge sortedEdge(const std::uint32_t* triangle, std::size_t e)
{
    std::uint32_t v[3] = {triangle[0], triangle[1], triangle[2]};
    std::sort(v, v + 3);
    return e == 0 ? Edge{v[0], v[1]} : e == 1 ? Edge{v[0], v[2]} : Edge{v[1], v[2]};
}

// Every distinct edge of the triangles [firstIndex, lastIndex), each with its lower vertex
// first, in the order of first use: triangle by triangle, (v0, v1), (v0, v2), (v1, v2) of
// the sorted vertices. The edges of a triangle corner are bucketed by their lower vertex,
// so each first use is found within its vertex's few edges, in parallel and without a hash
// set; the result does not depend on the thread count.
std::vector<Edge> distinctEdges(const std::uint32_t* indices, std::size_t firstIndex, std::size_t lastIndex)
{
    const std::size_t triangles = lastIndex > firstIndex ? (lastIndex - firstIndex) / 3 : 0;
    const std::size_t slots = 3 * triangles;
    const std::uint32_t* base = indices + firstIndex;
    std::uint32_t maxVertex = 0;
    for (std::size_t i = 0; i < slots; ++i)
        maxVertex = std::max(maxVertex, base[i]);

    // Slots (3 t + e) bucketed by the lower vertex of their edge, ascending within a bucket.
    std::vector<std::size_t> start(std::size_t(maxVertex) + 2, 0);
    for (std::size_t s = 0; s < slots; ++s)
        ++start[std::size_t(sortedEdge(base + 3 * (s / 3), s % 3)[0]) + 1];
    for (std::size_t v = 1; v < start.size(); ++v)
        start[v] += start[v - 1];
    std::vector<std::uint32_t> upper(slots);
    std::vector<std::size_t> slotOf(slots);
    {
        std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
        for (std::size_t s = 0; s < slots; ++s) {
            const Edge edge = sortedEdge(base + 3 * (s / 3), s % 3);
            const std::size_t at = cursor[edge[0]]++;
            upper[at] = edge[1];
            slotOf[at] = s;
        }
    }

    // A slot is a first use when no earlier slot of its bucket has the same upper vertex.
    std::vector<std::uint8_t> firstUse(slots, 0);
    const auto buckets = static_cast<std::int64_t>(start.size() - 1);
#pragma omp parallel for schedule(dynamic, 1024)
    for (std::int64_t v = 0; v < buckets; ++v) {
        const std::size_t begin = start[std::size_t(v)];
        const std::size_t end = start[std::size_t(v) + 1];
        if (end - begin <= 32) {
            for (std::size_t i = begin; i < end; ++i) {
                bool seen = false;
                for (std::size_t j = begin; j < i && !seen; ++j)
                    seen = upper[j] == upper[i];
                if (!seen)
                    firstUse[slotOf[i]] = 1;
            }
            continue;
        }
        std::vector<std::size_t> order(end - begin);
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = begin + i;
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return upper[x] != upper[y] ? upper[x] < upper[y] : slotOf[x] < slotOf[y];
        });
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i == 0 || upper[order[i]] != upper[order[i - 1]])
                firstUse[slotOf[order[i]]] = 1;
        }
    }

    std::vector<Edge> edges;
    for (std::size_t s = 0; s < slots; ++s) {
        if (firstUse[s])
            edges.push_back(sortedEdge(base + 3 * (s / 3), s % 3));
    }
    return edges;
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
    for (const Edge& edge : distinctEdges(indices.data(), firstIndex, lastIndex)) {
        const double* pa = p + 3 * std::size_t(edge[0]);
        const double* pb = p + 3 * std::size_t(edge[1]);
        const std::uint64_t k = sampleCount(pa, pb, spacing);
        for (std::uint64_t j = 1; j < k; ++j)
            for (int c = 0; c < 3; ++c)
                out.push_back(pa[c] + double(j) * (pb[c] - pa[c]) / double(k));
    }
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

    // Each edge's samples go to their own place after the vertices, so the edges fill them
    // in parallel in the order a sequential walk would append them.
    const std::vector<Edge> edges = distinctEdges(unified.data(), 0, unified.size());
    const auto edgeCount = static_cast<std::int64_t>(edges.size());
    std::vector<std::uint64_t> firstSample(edges.size() + 1, 0);
#pragma omp parallel for schedule(static)
    for (std::int64_t e = 0; e < edgeCount; ++e) {
        const Edge& edge = edges[std::size_t(e)];
        const std::uint64_t k = sampleCount(outPoints.data() + 3 * std::size_t(edge[0]),
                                            outPoints.data() + 3 * std::size_t(edge[1]), spacing);
        firstSample[std::size_t(e) + 1] = k > 0 ? k - 1 : 0;
    }
    for (std::size_t e = 1; e < firstSample.size(); ++e)
        firstSample[e] += firstSample[e - 1];
    const std::size_t pointValues = outPoints.size();
    const std::size_t normalValues = outNormals.size();
    outPoints.vector().resize(pointValues + 3 * std::size_t(firstSample.back()));
    outNormals.vector().resize(normalValues + 3 * std::size_t(firstSample.back()));
    double* samplePoints = outPoints.data() + pointValues;
    double* sampleNormals = outNormals.data() + normalValues;
#pragma omp parallel for schedule(dynamic, 256)
    for (std::int64_t e = 0; e < edgeCount; ++e) {
        const std::size_t a = edges[std::size_t(e)][0];
        const std::size_t b = edges[std::size_t(e)][1];
        const std::uint64_t k = firstSample[std::size_t(e) + 1] - firstSample[std::size_t(e)] + 1;
        double* point = samplePoints + 3 * firstSample[std::size_t(e)];
        double* normal = sampleNormals + 3 * firstSample[std::size_t(e)];
        for (std::uint64_t j = 1; j < k; ++j, point += 3, normal += 3) {
            const double t = double(j) / double(k);
            for (int c = 0; c < 3; ++c) {
                const double pa = outPoints[3 * a + std::size_t(c)];
                const double pb = outPoints[3 * b + std::size_t(c)];
                point[c] = pa + double(j) * (pb - pa) / double(k);
                normal[c] = (1.0 - t) * outNormals[3 * a + std::size_t(c)] + t * outNormals[3 * b + std::size_t(c)];
            }
            const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            if (length > 0.0)
                for (int c = 0; c < 3; ++c)
                    normal[c] /= length;
        }
    }
    points = std::move(outPoints);
    pointNormals = std::move(outNormals);
    return {};
}

} // namespace qvn::raytrace
