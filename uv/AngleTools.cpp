/*
 * Measures the corner angles of 3D triangles and turns target angles back into UV coordinates. The
 * forward path runs from edge lengths through cornerAngles to one stored angle per index; the
 * backward path writes two linear equations per triangle and solves them for the UV vertices by
 * least squares. closeChartHoles can append fans over a chart's extra boundary loops, which
 * enlarges the index, UV and position buffers together. The vertex helpers walk the halfedge mesh
 * around one vertex. Halfedges lie in twin pairs throughout, so h ^ 1 is the twin of h and the
 * twin's vertex is the origin of h.
 */
#include "uv/AngleTools.h"

#include "core/Log.h"
#include "core/Parallel.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvn {

namespace {

constexpr double kShortEdge = 1e-12;

// The angle at `at` between the rays to p and q, whose lengths are given.
double angleAt(const double* at, const double* p, const double* q, double lengthP, double lengthQ)
{
    const double dot =
        (p[0] - at[0]) * (q[0] - at[0]) + (p[1] - at[1]) * (q[1] - at[1]) + (p[2] - at[2]) * (q[2] - at[2]);
    // Rounding can push the quotient slightly past 1 or -1 for nearly parallel rays, and acos
    // would then give NaN. Both lengths must be non-zero, which cornerAngles ensures by handling
    // short edges first.
    return std::acos(std::clamp(dot / (lengthP * lengthQ), -1.0, 1.0));
}

void logReconstructionFailure()
{
    QVN_CRITICAL
    logError(3) << "Unable to reconstruct angles." << std::endl;
}

} // namespace

double pointDistance(std::uint64_t a, std::uint64_t b, const DoubleVector& points)
{
    const double* pa = points.at(3 * a);
    const double* pb = points.at(3 * b);
    const double d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

std::array<double, 3> cornerAngles(const DoubleVector& positions, std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    const double* pa = positions.at(3 * a);
    const double* pb = positions.at(3 * b);
    const double* pc = positions.at(3 * c);
    const double lab = pointDistance(a, b, positions);
    const double lbc = pointDistance(b, c, positions);
    const double lca = pointDistance(c, a, positions);
    const int shortEdges = int(lab < kShortEdge) + int(lbc < kShortEdge) + int(lca < kShortEdge);
    constexpr double kThird = std::numbers::pi / 3.0;
    // Two of these and one kShortEdge add up to pi, so a sliver keeps the angle sum of a real
    // triangle.
    constexpr double kHalf = (std::numbers::pi - kShortEdge) / 2.0;
    // Has to come before the single-edge cases, which assume that the other two edges have a
    // usable length.
    if (shortEdges >= 2)
        return {kThird, kThird, kThird};
    if (lab < kShortEdge)
        return {kHalf, kHalf, kShortEdge};
    if (lbc < kShortEdge)
        return {kShortEdge, kHalf, kHalf};
    if (lca < kShortEdge)
        return {kHalf, kShortEdge, kHalf};
    const double atA = angleAt(pa, pb, pc, lab, lca);
    const double atB = angleAt(pb, pc, pa, lbc, lab);
    // The third angle is the remainder, which keeps the sum at pi up to rounding. With sides ab =
    // 3, ca = 4 and bc = 5, atA is pi / 2, atB about 0.927 and the rest about 0.644.
    return {atA, atB, std::numbers::pi - atA - atB};
}

void computeCornerAngles(const UIntVector& indices, const DoubleVector& positions, std::vector<double>& angles)
{
    angles.resize(indices.size());
    // The bound t + 2 passes over an incomplete triple at the end of the indices.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::array<double, 3> triangle = cornerAngles(positions, indices[t], indices[t + 1], indices[t + 2]);
        std::copy(triangle.begin(), triangle.end(), angles.begin() + std::ptrdiff_t(t));
    }
}

void closeChartHoles(Chart& chart, DoubleVector& perUvPositions, const ChartMesh& mesh)
{
    const std::size_t loopCount = mesh.boundaryLoops.size();
    if (loopCount < 2)
        return;
    const auto& halfedges = mesh.halfedges;
    std::vector<double> lengths(loopCount, 0.0);
    std::vector<double> centres(3 * loopCount, 0.0);
    // First pass: every loop is measured before anything is appended, because the choice of the
    // open loop needs all the lengths.
    for (std::size_t loop = 0; loop < loopCount; ++loop) {
        const std::int32_t start = mesh.boundaryLoops[loop];
        std::uint64_t count = 0;
        std::int32_t h = start;
        do {
            // A halfedge stores only its head, so the origin comes from the twin. Each step adds
            // the origin alone, which counts every vertex of the loop once.
            const std::int32_t origin = halfedges[std::size_t(h ^ 1)].vertex;
            const std::int32_t head = halfedges[std::size_t(h)].vertex;
            const double* p = perUvPositions.at(3 * std::size_t(origin));
            for (int k = 0; k < 3; ++k)
                centres[3 * loop + k] += p[k];
            lengths[loop] += pointDistance(std::uint64_t(origin), std::uint64_t(head), perUvPositions);
            ++count;
            h = halfedges[std::size_t(h)].next;
        } while (h != start && h >= 0);
        for (int k = 0; k < 3; ++k)
            centres[3 * loop + k] /= double(count);
    }
    // A later loop replaces the longest only when strictly longer; with every length 0 no
    // loop is kept open.
    std::size_t longest = loopCount;
    double longestLength = 0.0;
    for (std::size_t loop = 0; loop < loopCount; ++loop)
        if (lengths[loop] > longestLength) {
            longest = loop;
            longestLength = lengths[loop];
        }
    for (std::size_t loop = 0; loop < loopCount; ++loop) {
        if (loop == longest)
            continue;
        // The centre takes the next free UV vertex number, so perUvPositions must hold exactly one
        // point per UV vertex on entry. With 10 UV vertices the first centre is number 10, and
        // both buffers grow by one point.
        const auto centre = std::uint32_t(chart.uvs.size() / 2);
        for (int k = 0; k < 3; ++k)
            perUvPositions.pushBack(centres[3 * loop + k]);
        chart.uvs.pushBack(0.0);
        chart.uvs.pushBack(0.0);
        const std::int32_t start = mesh.boundaryLoops[loop];
        std::int32_t h = start;
        do {
            const auto origin = std::uint32_t(halfedges[std::size_t(h ^ 1)].vertex);
            const auto head = std::uint32_t(halfedges[std::size_t(h)].vertex);
            // The boundary halfedge runs opposite to its twin in the chart's triangle, so the
            // order origin, head, centre continues the chart's orientation. A hole of 4 edges
            // gains 4 triangles, which is 12 entries in each index buffer.
            for (const std::uint32_t v : {origin, head, centre}) {
                chart.positionIndices.pushBack(v);
                chart.uvIndices.pushBack(v);
            }
            h = halfedges[std::size_t(h)].next;
        } while (h != start && h >= 0);
    }
}

bool reconstructUvFromAngles(const UIntVector& uvIndices, const std::vector<double>& angles, DoubleVector& uvs)
{
    if (uvIndices.empty())
        return true;
    // Rounds an odd number of values down to whole u, v pairs.
    const std::size_t n = uvs.size() & ~std::size_t(1);
    const std::size_t vertexCount = n / 2;
    const std::size_t triangleCount = uvIndices.size() / 3;
    // Checked before any indexing below; three vertices are the least that leave a free one beside
    // the two pinned.
    const bool shapeUsable =
        vertexCount >= 3 && angles.size() >= 3 * triangleCount &&
        std::all_of(uvIndices.begin(), uvIndices.end(), [&](std::uint32_t v) { return v < vertexCount; });
    if (!shapeUsable) {
        logReconstructionFailure();
        return false;
    }
    // Variables: u, v of the UV vertices 0 .. vertexCount - 3. The last vertex is pinned at
    // (0, 0) and the one before it at (0, 1); their terms move to the right-hand side.
    const std::size_t columns = n - 4;
    const std::size_t pinnedFirst = vertexCount - 2;
    std::vector<Eigen::Triplet<double>> entries;
    // Each of a triangle's two rows has at most five terms, as the u row lacks v of i2 and the v
    // row lacks u of i2.
    entries.reserve(10 * triangleCount);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(Eigen::Index(2 * triangleCount));
    // With 5 vertices, 0 to 2 fill columns 0 to 5, vertex 3 is pinned at (0, 1) and vertex 4 at
    // (0, 0). Only v of vertex 3 is non-zero, so only that term changes the right-hand side.
    const auto add = [&](std::size_t row, std::uint32_t vertex, int component, double value) {
        if (vertex >= pinnedFirst) {
            const double pinned = (vertex == pinnedFirst && component == 1) ? 1.0 : 0.0;
            rhs[Eigen::Index(row)] -= value * pinned;
        } else {
            entries.emplace_back(int(row), int(2 * vertex + std::size_t(component)), value);
        }
    };
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t i0 = uvIndices[3 * t], i1 = uvIndices[3 * t + 1], i2 = uvIndices[3 * t + 2];
        const double a0 = angles[3 * t], a1 = angles[3 * t + 1], a2 = angles[3 * t + 2];
        // By the law of sines, r is the length of i0 -> i2 over that of i0 -> i1. An equilateral
        // triangle has r = 1, c = 0.5 and s = 0.866, so i0 = (0, 0) and i1 = (0, 1) put i2 at
        // (0.866, 0.5).
        const double r = std::sin(a1) / std::sin(a2);
        const double c = std::cos(a0);
        const double s = std::sin(a0);
        // An angle of 0 at i2 divides by zero; the entry would spoil the whole system, not just
        // this triangle.
        if (!std::isfinite(r * c) || !std::isfinite(r * s)) {
            logReconstructionFailure();
            return false;
        }
        // The edge i0 -> i2 is the edge i0 -> i1 scaled by r and turned clockwise by a0.
        const std::size_t row = 2 * t;
        add(row, i0, 0, r * c - 1.0);
        add(row, i0, 1, r * s);
        add(row, i1, 0, -r * c);
        add(row, i1, 1, -r * s);
        add(row, i2, 0, 1.0);
        add(row + 1, i0, 0, -r * s);
        add(row + 1, i0, 1, r * c - 1.0);
        add(row + 1, i1, 0, r * s);
        add(row + 1, i1, 1, -r * c);
        add(row + 1, i2, 1, 1.0);
    }
    Eigen::VectorXd x;
    if (columns > 0) {
        Eigen::SparseMatrix<double> a(Eigen::Index(2 * triangleCount), Eigen::Index(columns));
        a.setFromTriplets(entries.begin(), entries.end());
        a.makeCompressed();
        // There are usually more rows than unknowns, while SparseLU needs a square matrix; the
        // normal equations give the least-squares solution.
        const Eigen::SparseMatrix<double> normal = a.transpose() * a;
        const Eigen::VectorXd normalRhs = a.transpose() * rhs;
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
        solver.analyzePattern(normal);
        solver.factorize(normal);
        if (solver.info() == Eigen::Success)
            x = solver.solve(normalRhs);
        // The coordinates are written only after this test, so a failed solve leaves uvs as it
        // was.
        if (solver.info() != Eigen::Success || !x.allFinite()) {
            logReconstructionFailure();
            return false;
        }
    }
    for (std::size_t k = 0; k < columns; ++k)
        uvs[k] = x[Eigen::Index(k)];
    uvs[2 * (vertexCount - 1)] = 0.0;
    uvs[2 * (vertexCount - 1) + 1] = 0.0;
    uvs[2 * pinnedFirst] = 0.0;
    uvs[2 * pinnedFirst + 1] = 1.0;
    return true;
}

Result layoutFromAngles(Chart& chart, const std::vector<double>& angles)
{
    if (reconstructUvFromAngles(chart.uvIndices, angles, chart.uvs))
        return Result();
    return Result::failure("Unable to reconstruct angles.");
}

bool isInteriorVertex(const ChartMesh& mesh, std::uint64_t vertex)
{
    // Looks at the stored halfedge alone, so the answer relies on the mesh storing a boundary
    // halfedge for a vertex that lies on the boundary.
    const std::int32_t out = mesh.vertexHalfedge[vertex];
    return out >= 0 && !isBoundary(mesh.halfedges[std::size_t(out)]);
}

void collectVertexFan(const ChartMesh& mesh, std::uint64_t vertex, std::vector<FanCorners>& fan)
{
    fan.clear();
    const auto& halfedges = mesh.halfedges;
    const std::int32_t start = mesh.vertexHalfedge[vertex];
    std::int32_t h = start;
    // A fan never holds more triangles than there are halfedges; the bound keeps a damaged
    // structure from looping.
    while (h >= 0 && fan.size() < halfedges.size()) {
        const Halfedge& edge = halfedges[std::size_t(h)];
        // Reaching the boundary ends the walk with the triangles found so far, so the fan is
        // complete only for an interior vertex.
        if (isBoundary(edge) || edge.next < 0 || edge.prev < 0)
            break;
        const Halfedge& nextEdge = halfedges[std::size_t(edge.next)];
        fan.push_back(
            {halfedges[std::size_t(edge.prev)].corner, edge.corner, nextEdge.corner, edge.vertex, nextEdge.vertex});
        // The twin of h points back at the vertex, so the halfedge after it leaves the vertex
        // again, in the neighbouring triangle.
        h = halfedges[std::size_t(h ^ 1)].next;
        if (h == start)
            break;
    }
}

} // namespace qvn
