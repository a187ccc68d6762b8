#pragma once

// Small meshes and a state holder for the decimator core tests.

#include "asset/Adjacency.h"
#include "core/Log.h"
#include "simplify/NoAttributes.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace decimation_fixtures {

// The arrays of one run and a state that points at them.
struct PlainRun {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    std::vector<double> weights;
    std::vector<std::uint32_t> triangleIds;
    std::vector<std::uint32_t> indexEnds;
    std::vector<std::uint32_t> positionEnds;
    qvn::SimplificationParams params;
    qvn::DecimationTargetList targets;
    qvn::PlainState state;

    PlainRun(std::vector<double> p, std::vector<std::uint32_t> i) : positions(std::move(p)), indices(std::move(i))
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
    }
    PlainRun(const PlainRun&) = delete;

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
    void useParts(std::vector<std::uint32_t> faceEnds, std::vector<std::uint32_t> vertexEnds)
    {
        indexEnds = std::move(faceEnds);
        positionEnds = std::move(vertexEnds);
        state.meshIndexEnds = &indexEnds;
        state.meshPositionEnds = &positionEnds;
    }
    // Corner rings (and vertex records) as the set-up builds them, for tests that start
    // after the preparation.
    void connect()
    {
        qvn::computeCornerAdjacency(indices, positions.size() / 3, state.cornerRing);
    }
};

// A flat grid of (n + 1) x (n + 1) vertices with unit cells, two triangles per cell. Each
// triangle starts at the corner whose two edges run along the axes, so that its plane
// quadric is exact.
inline void flatGrid(std::size_t n, std::vector<double>& positions, std::vector<std::uint32_t>& indices)
{
    for (std::size_t r = 0; r <= n; ++r) {
        for (std::size_t c = 0; c <= n; ++c)
            positions.insert(positions.end(), {double(c), double(r), 0.0});
    }
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            const auto v = std::uint32_t(r * (n + 1) + c);
            const auto up = std::uint32_t(v + n + 1);
            indices.insert(indices.end(), {v, v + 1, up + 1, up, v, up + 1});
        }
    }
}

// Captures the library info and warning streams at verbosity 4 for the guard's lifetime.
class LogCapture {
public:
    LogCapture()
    {
        qvn::setVerbosity(4);
        qvn::setInfoStream(info_);
        qvn::setWarningStream(warning_);
        qvn::setErrorStream(error_);
    }
    ~LogCapture() { qvn::resetLogState(); }
    LogCapture(const LogCapture&) = delete;

    std::string info() const { return info_.str(); }
    std::string warning() const { return warning_.str(); }
    std::string error() const { return error_.str(); }
    std::vector<std::string> infoLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(info_.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::ostringstream info_;
    std::ostringstream warning_;
    std::ostringstream error_;
};

} // namespace decimation_fixtures
