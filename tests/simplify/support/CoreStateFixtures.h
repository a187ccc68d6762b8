#pragma once

// The state holders of the white-box tests of the decimator's core: runs of the plain and
// attribute-carrying instances over arrays they own, and a connected mesh for single
// collapses; with random points and the plane distance for the quadric checks.

#include "asset/Adjacency.h"
#include "tests/simplify/support/CollapseCore.h"
#include "tests/simplify/support/DecimationFixtures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace decimation_fixtures {

// The arrays of one decimator run and a state of type State that points at them, with the
// decimator's run parameters (simplificationParamsFrom the default switches) and one final
// target of 0.
template <class State>
struct RunArrays {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    std::vector<double> weights;
    std::vector<std::uint32_t> triangleIds;
    std::vector<std::uint32_t> indexEnds;
    std::vector<std::uint32_t> positionEnds;
    qvn::SimplificationParams params = qvn::simplificationParamsFrom(qvnx::ops::DecimationParams{});
    qvn::DecimationTargetList targets{{0, ""}};
    State state;

    RunArrays(std::vector<double> p, std::vector<std::uint32_t> i) : positions(std::move(p)), indices(std::move(i))
    {
        state.params = &params;
        state.targets = &targets;
        state.indices = &indices;
        state.positions = &positions;
    }
    RunArrays(const RunArrays&) = delete;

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
    void setParts(std::vector<std::uint32_t> faceEnds, std::vector<std::uint32_t> vertexEnds)
    {
        indexEnds = std::move(faceEnds);
        positionEnds = std::move(vertexEnds);
        state.meshIndexEnds = &indexEnds;
        state.meshPositionEnds = &positionEnds;
    }
};

// A run of the decimator without attributes.
struct PlainRun : RunArrays<qvn::PlainState> {
    using RunArrays::RunArrays;

    void useParts(std::vector<std::uint32_t> faceEnds, std::vector<std::uint32_t> vertexEnds)
    {
        setParts(std::move(faceEnds), std::move(vertexEnds));
    }
    // Corner rings (and vertex records) as the set-up builds them, for tests that start
    // after the preparation.
    void connect() { qvn::computeCornerAdjacency(indices, positions.size() / 3, state.cornerRing); }
};

// A run of an attribute-carrying decimator instance; attributes the instance does not carry
// are ignored.
template <class V>
struct AttributeRun : RunArrays<qvn::DecimationState<V>> {
    std::vector<double> uvs;
    std::vector<double> normals;
    std::vector<std::uint32_t> uvEnds;
    std::vector<std::uint32_t> normalEnds;

    AttributeRun(std::vector<double> p, std::vector<std::uint32_t> i, std::vector<double> uv = {},
                 std::vector<double> n = {})
        : RunArrays<qvn::DecimationState<V>>(std::move(p), std::move(i)), uvs(std::move(uv)), normals(std::move(n))
    {
        auto& state = this->state;
        if constexpr (qvn::AttributeLayout<V>::kUvs) {
            if (uvs.empty())
                uvs.assign(2 * (this->positions.size() / 3), 0.0);
            state.uvs = &uvs;
        }
        if constexpr (qvn::AttributeLayout<V>::kNormals) {
            if (normals.empty()) {
                for (std::size_t v = 0; v < this->positions.size() / 3; ++v)
                    normals.insert(normals.end(), {0.0, 0.0, 1.0});
            }
            state.normals = &normals;
        }
    }

    // Per-mesh ends; the attribute ends follow from the vertex ends.
    void useParts(std::vector<std::uint32_t> faceEnds, std::vector<std::uint32_t> vertexEnds)
    {
        this->setParts(std::move(faceEnds), std::move(vertexEnds));
        for (std::uint32_t end : this->positionEnds) {
            uvEnds.push_back(end / 3 * 2);
            normalEnds.push_back(end);
        }
        if constexpr (qvn::AttributeLayout<V>::kUvs)
            this->state.meshUvOffsets = &uvEnds;
        if constexpr (qvn::AttributeLayout<V>::kNormals)
            this->state.meshNormalOffsets = &normalEnds;
    }
    // Corner rings and vertex records as the set-up builds them.
    void connect()
    {
        auto& state = this->state;
        const std::size_t vertexCount = this->positions.size() / 3;
        qvn::computeCornerAdjacency(this->indices, vertexCount, state.cornerRing);
        state.vertexRecords.assign(vertexCount, qvn::VertexRecord{});
        state.vertexCount = vertexCount;
        state.faceCount = this->indices.size() / 3;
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

// The connectivity of a mesh as the set-up builds it (corner rings, edges, incident lists),
// without clean-up, scaling or quadrics, plus extra virtual edges and seam rings given by
// hand.
template <class V>
struct Connected {
    AttributeMesh mesh;
    std::vector<std::uint32_t> triangleIds;
    qvn::SimplificationParams params;
    qvn::DecimationTargetList targets{{0, ""}};
    qvn::DecimationState<V> state;
    std::vector<qvn::CollapseEdge> edges;

    Connected(AttributeMesh m, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& virtualEdges = {},
              const std::vector<std::vector<std::uint32_t>>& rings = {})
        : mesh(std::move(m))
    {
        params.useQuadrics = false;
        state.params = &params;
        state.targets = &targets;
        state.indices = &mesh.indices;
        state.positions = &mesh.positions;
        if constexpr (qvn::AttributeLayout<V>::kUvs)
            state.uvs = &mesh.uvs;
        if constexpr (qvn::AttributeLayout<V>::kNormals)
            state.normals = &mesh.normals;
        const std::size_t n = mesh.positions.size() / 3;
        std::vector<qvn::EdgeRecord> records;
        qvn::computeCornerAdjacency(mesh.indices, n, state.cornerRing, &records);
        for (const qvn::EdgeRecord& r : records)
            edges.push_back(qvn::toCollapseEdge(r));
        for (auto [a, b] : virtualEdges)
            edges.push_back(qvn::CollapseEdge{0, std::min(a, b), std::max(a, b), qvn::kVirtualCorner});
        state.vertexRecords.resize(n);
        state.edges = &edges;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            state.vertexRecords[edges[e].lowVertex].incidentEdges.push_back(std::uint32_t(e));
            state.vertexRecords[edges[e].highVertex].incidentEdges.push_back(std::uint32_t(e));
        }
        if (!rings.empty()) {
            state.twinOf.assign(n, qvn::kNoTwin);
            for (const auto& ring : rings) {
                for (std::size_t k = 0; k < ring.size(); ++k)
                    state.twinOf[ring[k]] = std::int32_t(ring[(k + 1) % ring.size()]);
            }
        }
        state.vertexCount = n;
        state.faceCount = mesh.indices.size() / 3;
    }
    Connected(const Connected&) = delete;

    void useTriangleIds(std::vector<std::uint32_t> ids)
    {
        triangleIds = std::move(ids);
        state.triangleIds = &triangleIds;
        state.hasTriangleIds = true;
    }
    qvn::CollapseEdge& edge(std::uint32_t a, std::uint32_t b)
    {
        for (qvn::CollapseEdge& e : edges) {
            if (e.lowVertex == std::min(a, b) && e.highVertex == std::max(a, b))
                return e;
        }
        throw std::runtime_error("no such edge");
    }
};

} // namespace decimation_fixtures
