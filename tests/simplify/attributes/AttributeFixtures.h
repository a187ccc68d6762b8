#pragma once

// A state holder for the tests of the attribute-carrying decimator instances: the arrays of
// one run and a DecimationState<V> that points at them.

#include "asset/Adjacency.h"
#include "simplify/AttributeState.h"
#include "simplify/AttributeVariants.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace attribute_fixtures {

template <class V>
struct AttributeRun {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    std::vector<double> uvs;
    std::vector<double> normals;
    std::vector<double> weights;
    std::vector<std::uint32_t> triangleIds;
    std::vector<std::uint32_t> indexEnds;
    std::vector<std::uint32_t> positionEnds;
    std::vector<std::uint32_t> uvEnds;
    std::vector<std::uint32_t> normalEnds;
    qvn::SimplificationParams params;
    qvn::DecimationTargetList targets;
    qvn::DecimationState<V> state;

    // Attributes the instance does not carry are ignored.
    AttributeRun(std::vector<double> p, std::vector<std::uint32_t> i, std::vector<double> uv = {},
                 std::vector<double> n = {})
        : positions(std::move(p)), indices(std::move(i)), uvs(std::move(uv)), normals(std::move(n))
    {
        params.collapseUnconnectedVertices = true;
        params.collapseDistanceThreshold = 0.005;
        params.maxVertexVirtualEdges = 200;
        params.boundaryPreservationFactor = 0.5;
        targets.push_back({0, ""});
        state.params = &params;
        state.targets = &targets;
        state.indices = &indices;
        state.positions = &positions;
        if constexpr (qvn::AttributeLayout<V>::kUvs) {
            if (uvs.empty())
                uvs.assign(2 * (positions.size() / 3), 0.0);
            state.uvs = &uvs;
        }
        if constexpr (qvn::AttributeLayout<V>::kNormals) {
            if (normals.empty()) {
                for (std::size_t v = 0; v < positions.size() / 3; ++v)
                    normals.insert(normals.end(), {0.0, 0.0, 1.0});
            }
            state.normals = &normals;
        }
    }
    AttributeRun(const AttributeRun&) = delete;

    void useWeights(std::vector<double> w)
    {
        weights = std::move(w);
        state.vertexWeights = &weights;
    }
    void useTriangleIds(std::vector<std::uint32_t> ids)
    {
        triangleIds = std::move(ids);
        state.triangleIds = &triangleIds;
        state.hasTriangleIds = true;
    }
    // Per-mesh ends; the attribute ends follow from the vertex ends.
    void useParts(std::vector<std::uint32_t> faceEnds, std::vector<std::uint32_t> vertexEnds)
    {
        indexEnds = std::move(faceEnds);
        positionEnds = std::move(vertexEnds);
        state.meshIndexEnds = &indexEnds;
        state.meshPositionEnds = &positionEnds;
        for (std::uint32_t end : positionEnds) {
            uvEnds.push_back(end / 3 * 2);
            normalEnds.push_back(end);
        }
        if constexpr (qvn::AttributeLayout<V>::kUvs)
            state.meshUvOffsets = &uvEnds;
        if constexpr (qvn::AttributeLayout<V>::kNormals)
            state.meshNormalOffsets = &normalEnds;
    }
    // Corner rings and vertex records as the set-up builds them.
    void connect()
    {
        const std::size_t vertexCount = positions.size() / 3;
        qvn::computeCornerAdjacency(indices, vertexCount, state.cornerRing);
        state.vertexRecords.assign(vertexCount, qvn::VertexRecord{});
        for (std::size_t v = 0; v < vertexCount; ++v)
            state.vertexRecords[v].id = std::int32_t(v);
        state.vertexCount = vertexCount;
        state.faceCount = indices.size() / 3;
    }
};

template <std::size_t N>
qvn::AttributePoint<N> randomPoint(std::mt19937& random)
{
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    qvn::AttributePoint<N> p{};
    for (double& x : p)
        x = value(random);
    return p;
}

// The squared distance from x to the affine plane p + s (q - p) + t (r - p) in n dimensions,
// found by solving the 2 x 2 normal equations of the least-squares problem in s and t.
template <std::size_t N>
double squaredDistanceToPlane(const qvn::AttributePoint<N>& x, const qvn::AttributePoint<N>& p,
                              const qvn::AttributePoint<N>& q, const qvn::AttributePoint<N>& r)
{
    double uu = 0, uv = 0, vv = 0, wu = 0, wv = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const double u = q[i] - p[i], v = r[i] - p[i], w = x[i] - p[i];
        uu += u * u;
        uv += u * v;
        vv += v * v;
        wu += w * u;
        wv += w * v;
    }
    const double det = uu * vv - uv * uv;
    const double s = (wu * vv - wv * uv) / det;
    const double t = (wv * uu - wu * uv) / det;
    double sum = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const double d = x[i] - (p[i] + s * (q[i] - p[i]) + t * (r[i] - p[i]));
        sum += d * d;
    }
    return sum;
}

} // namespace attribute_fixtures
