/*
 * Lays a chart out on a disc by solving a sparse linear system twice, once for u and once for v.
 * Boundary vertices get identity rows with circle positions on the right-hand side, and interior
 * vertices get mean-value rows with a zero right-hand side. prepareChartSolve checks the buffers,
 * builds the halfedge mesh, closes extra holes and maps UV vertices to 3D points; the assembly
 * then reads all of this through ChartSolveSetup. While holes are closed the chart's index and UV
 * buffers are altered, so reopenChartHoles has to run before control returns to the caller, on
 * failure as well as on success.
 */
#include "uv/FixedBoundary.h"

#include "core/Progress.h"
#include "uv/AngleTools.h"
#include "uv/ChartOps.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvn {

namespace {

// Marks a UV vertex that no corner refers to. It is not a valid index, so a map entry must be
// known to belong to a used vertex before it is looked up in the positions.
constexpr std::uint64_t kUnusedUv = 0xFFFFFFFFu;

// Scales v to unit length when it has a length; a zero vector stays as it is and so counts
// as perpendicular to every direction.
void normalizeIfLong(double* v)
{
    const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (squared > 0.0) {
        const double length = std::sqrt(squared);
        for (int k = 0; k < 3; ++k)
            v[k] /= length;
    }
}

// Expects vectors of unit or zero length. The clamp is needed because rounding can push the dot
// product of two parallel unit vectors just past 1, where acos returns NaN; a zero vector gives
// acos(0), a right angle.
double clampedAngle(const double* a, const double* b)
{
    return std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0));
}

// The mean-value row of interior vertex i: one weight per neighbour j, from the half-angles
// of the two triangles at the edge i-j (the third corners k and l). Weights that are not
// finite are dropped.
void addMeanValueRow(std::uint64_t i, const ChartMesh& mesh, const ChartSolveSetup& points,
                     std::vector<FanCorners>& fan, std::vector<Eigen::Triplet<double>>& entries)
{
    collectVertexFan(mesh, i, fan);
    const double* p = points.pointAt(i);
    double sum = 0.0;
    for (std::size_t f = 0; f < fan.size(); ++f) {
        // The neighbour j is the tip of this fan entry, and l is the tip of the next one. The
        // modulo joins the last entry to the first, which is right only for a closed ring, so the
        // row must belong to an interior vertex.
        const std::int32_t j = fan[f].tipVertex;
        const double* pj = points.pointAt(std::uint64_t(j));
        const double* pk = points.pointAt(std::uint64_t(fan[f].farVertex));
        const double* pl = points.pointAt(std::uint64_t(fan[(f + 1) % fan.size()].tipVertex));
        double dj[3], dk[3], dl[3];
        for (int c = 0; c < 3; ++c) {
            dj[c] = pj[c] - p[c];
            dk[c] = pk[c] - p[c];
            dl[c] = pl[c] - p[c];
        }
        // The floor keeps the division finite when j coincides with i. Then dj stays zero, both
        // angles become right angles and the weight is (1 + 1) / 1e-8 = 2e8, which pulls the two
        // UV vertices together.
        const double r = std::max(std::sqrt(dj[0] * dj[0] + dj[1] * dj[1] + dj[2] * dj[2]), 1e-8);
        for (double& c : dj)
            c /= r;
        normalizeIfLong(dk);
        normalizeIfLong(dl);
        const double alpha = clampedAngle(dj, dk);
        const double beta = clampedAngle(dl, dj);
        // With equilateral triangles of edge length 1 both angles are 60 degrees, so w = 2 *
        // tan(30 degrees), about 1.155. The angles lie between 0 and 180 degrees, so weights are
        // not negative.
        const double w = (std::tan(beta / 2.0) + std::tan(alpha / 2.0)) / r;
        if (std::isfinite(w)) {
            entries.emplace_back(int(i), int(j), w);
            sum += w;
        }
    }
    // The diagonal is minus the sum of the weights actually stored, so the row adds up to zero.
    // With a zero right-hand side this states that vertex i is the weighted average of its
    // neighbours.
    entries.emplace_back(int(i), int(i), -sum);
}

// The right-hand sides of the outer loop's vertices: each head of a boundary halfedge at the
// angle of the cumulative edge length, walking from the loop's recorded halfedge.
void placeBoundaryOnCircle(const ChartMesh& mesh, const ChartSolveSetup& points, Eigen::VectorXd& u, Eigen::VectorXd& v)
{
    const auto& halfedges = mesh.halfedges;
    const std::int32_t start = mesh.boundaryLoops[0];
    std::vector<std::pair<std::int32_t, double>> edges;
    double total = 0.0;
    std::int32_t h = start;
    do {
        const std::int32_t head = halfedges[std::size_t(h)].vertex;
        // A halfedge stores the vertex it points to, and its twin differs in the lowest bit of the
        // index, so the twin's vertex is the origin.
        const std::int32_t origin = halfedges[std::size_t(h ^ 1)].vertex;
        const double length =
            pointDistance(points.pointOfUv[std::size_t(origin)], points.pointOfUv[std::size_t(head)], points.points());
        edges.emplace_back(head, length);
        total += length;
        // The walk ends back at the start. The other two conditions stop it at a missing link, or
        // when a chain that never returns has yielded more edges than there are halfedges.
        h = halfedges[std::size_t(h)].next;
    } while (h != start && h >= 0 && edges.size() <= halfedges.size());
    double walked = 0.0;
    for (const auto& [head, length] : edges) {
        walked += length;
        // Four edges of length 1 put their heads at 90, 180, 270 and 360 degrees, that is at (0.5,
        // 1), (1, 0.5), (0.5, 0) and (0, 0.5). A loop of total length zero gives NaN here, which
        // the finiteness test before the solve turns into a failure.
        const double theta = walked * 2.0 * std::numbers::pi / total;
        u[head] = 0.5 - 0.5 * std::cos(theta);
        v[head] = 0.5 + 0.5 * std::sin(theta);
    }
}

// The rows of the solve, one per UV vertex: identity rows for boundary vertices, mean-value
// rows for the others; and the circle positions of the outer loop as right-hand sides.
// False when the mesh has not exactly one boundary loop.
bool assembleMeanValueSystem(const ChartMesh& mesh, const ChartSolveSetup& setup,
                             std::vector<Eigen::Triplet<double>>& entries, Eigen::VectorXd& u, Eigen::VectorXd& v)
{
    const std::size_t n = mesh.vertexHalfedge.size();
    entries.clear();
    // Room for a diagonal and six neighbours per row, the usual count in a regular triangle mesh;
    // more entries just make the vector grow.
    entries.reserve(7 * n);
    std::vector<FanCorners> fan;
    for (std::size_t i = 0; i < n; ++i) {
        if (isInteriorVertex(mesh, i))
            addMeanValueRow(i, mesh, setup, fan, entries);
        else
            entries.emplace_back(int(i), int(i), 1.0);
    }
    if (mesh.boundaryLoops.size() != 1)
        return false;
    // Interior rows rely on these zeros, since placeBoundaryOnCircle writes just the vertices of
    // the loop.
    u = Eigen::VectorXd::Zero(Eigen::Index(n));
    v = Eigen::VectorXd::Zero(Eigen::Index(n));
    placeBoundaryOnCircle(mesh, setup, u, v);
    return true;
}

bool allFinite(const std::vector<Eigen::Triplet<double>>& entries)
{
    return std::all_of(entries.begin(), entries.end(), [](const auto& e) { return std::isfinite(e.value()); });
}

} // namespace

void mapUvToPositionIndices(const Chart& chart, std::vector<std::uint64_t>& map)
{
    map.assign(chart.uvs.size() / 2, kUnusedUv);
    // Corners are taken in order, so for a UV vertex shared by several corners the last one
    // decides. UV indices outside the map are skipped.
    const std::size_t corners = std::min(chart.uvIndices.size(), chart.positionIndices.size());
    for (std::size_t c = 0; c < corners; ++c)
        if (chart.uvIndices[c] < map.size())
            map[chart.uvIndices[c]] = chart.positionIndices[c];
}

Result checkChartBuffers(const Chart& chart, const DoubleVector& positions)
{
    const std::uint64_t positionCount = positions.size() / 3;
    const std::uint64_t uvCount = chart.uvs.size() / 2;
    // Empty index buffers pass this test. The conditions protect the later lookups, which index
    // positions and uvs without checking again.
    const bool usable =
        chart.uvIndices.size() == chart.positionIndices.size() && chart.uvIndices.size() % 3 == 0 &&
        std::all_of(chart.positionIndices.begin(), chart.positionIndices.end(),
                    [&](std::uint32_t p) { return p < positionCount; }) &&
        std::all_of(chart.uvIndices.begin(), chart.uvIndices.end(), [&](std::uint32_t v) { return v < uvCount; });
    return Result(usable ? Result::kSuccess : Result::kInvalidInput);
}

Result closeChartHolesForSolve(Chart& chart, const DoubleVector& positions, const ChartMesh& openMesh,
                               ChartMesh& closedMesh, ChartHoleClosing& closing)
{
    // Cleared first so that reopenChartHoles does nothing after the early return, and
    // ChartSolveSetup picks the open mesh.
    closing.closed = false;
    if (openMesh.boundaryLoops.size() < 2)
        return Result();
    closing.uvCountOnEntry = chart.uvs.size() / 2;
    closing.cornerCountOnEntry = chart.uvIndices.size();
    // The hole centres need 3D points, but the caller's positions are const. A copy with one point
    // per UV vertex can be extended instead, and indexing it by UV index is why positionIndices is
    // replaced below.
    closing.perUvPositions.assign(3 * closing.uvCountOnEntry, 0.0);
    for (std::size_t c = 0; c < chart.uvIndices.size(); ++c) {
        const double* p = positions.at(3 * std::size_t(chart.positionIndices[c]));
        std::copy(p, p + 3, closing.perUvPositions.at(3 * std::size_t(chart.uvIndices[c])));
    }
    closing.savedPositionIndices.assign(chart.positionIndices);
    chart.positionIndices.assign(chart.uvIndices);
    // Set before the closed mesh is built, because reopenChartHoles ignores a closing that is not
    // marked closed and the failure path below depends on it.
    closing.closed = true;
    closeChartHoles(chart, closing.perUvPositions, openMesh);
    if (!buildChartMesh(chart.uvIndices, chart.uvs.size() / 2, closedMesh).ok()) {
        reopenChartHoles(chart, closing);
        closing.closed = false;
        return Result(Result::kInvalidInput);
    }
    return Result();
}

void reopenChartHoles(Chart& chart, const ChartHoleClosing& closing)
{
    if (!closing.closed)
        return;
    chart.positionIndices.assign(closing.savedPositionIndices);
    // Truncation is enough to undo the closing because the centres and their corners were appended
    // behind the original data.
    if (chart.uvs.size() > 2 * closing.uvCountOnEntry)
        chart.uvs.resize(2 * closing.uvCountOnEntry);
    if (chart.uvIndices.size() > closing.cornerCountOnEntry)
        chart.uvIndices.resize(closing.cornerCountOnEntry);
}

Result prepareChartSolve(Chart& chart, const DoubleVector& positions, ChartMesh* callerMesh, ChartSolveSetup& setup)
{
    if (!checkChartBuffers(chart, positions).ok())
        return Result(Result::kInvalidInput);
    // The caller's mesh receives the open version even when holes are closed. Later calls to
    // setup.mesh must pass the same pointer to find it.
    ChartMesh& openMesh = callerMesh != nullptr ? *callerMesh : setup.openMesh;
    if (!buildChartMesh(chart.uvIndices, chart.uvs.size() / 2, openMesh).ok())
        return Result(Result::kInvalidInput);
    if (!closeChartHolesForSolve(chart, positions, openMesh, setup.closedMesh, setup.closing).ok())
        return Result(Result::kInvalidInput);
    // Must follow the hole closing: positionIndices may by now be a copy of uvIndices, in which
    // case the map refers to the per-UV points rather than to the caller's positions.
    mapUvToPositionIndices(chart, setup.pointOfUv);
    // Just the address is kept, so positions must outlive the setup.
    setup.meshPositions = &positions;
    return Result();
}

namespace {

// Numbers an unnumbered chart, prepares it for the solve and assembles the mean-value
// system. Code 1, with the holes open again, when the chart is not one disc after closing.
Result assembleChartSystem(Chart& chart, const DoubleVector& positions, ChartMesh* chartMesh, ChartSolveSetup& setup,
                           std::vector<Eigen::Triplet<double>>& entries, Eigen::VectorXd& u, Eigen::VectorXd& v)
{
    if (chart.uvs.empty() || chart.uvIndices.empty())
        initChartUvIndices(chart);
    if (!prepareChartSolve(chart, positions, chartMesh, setup).ok())
        return Result(Result::kInvalidInput);
    if (!assembleMeanValueSystem(setup.mesh(chartMesh), setup, entries, u, v)) {
        reopenChartHoles(chart, setup.closing);
        return Result(Result::kInvalidInput);
    }
    return Result();
}

} // namespace

Result buildMeanValueSystem(Chart& chart, const DoubleVector& positions, MeanValueSystem& system)
{
    ChartSolveSetup setup;
    std::vector<Eigen::Triplet<double>> entries;
    Eigen::VectorXd u, v;
    if (!assembleChartSystem(chart, positions, nullptr, setup, entries, u, v).ok())
        return Result(Result::kInvalidInput);
    reopenChartHoles(chart, setup.closing);
    // The size comes from the vectors, not from the reopened chart, so it still counts the centres
    // of closed holes.
    system.size = std::uint64_t(u.size());
    system.entries.clear();
    for (const auto& e : entries)
        system.entries.push_back({e.row(), e.col(), e.value()});
    system.rhsU.assign(u.data(), u.data() + u.size());
    system.rhsV.assign(v.data(), v.data() + v.size());
    return Result();
}

Result fixedBoundaryParameterize(Chart& chart, const DoubleVector& positions, ChartMesh* chartMesh)
{
    ChartSolveSetup setup;
    std::vector<Eigen::Triplet<double>> entries;
    Eigen::VectorXd u, v;
    if (!assembleChartSystem(chart, positions, chartMesh, setup, entries, u, v).ok())
        return Result(Result::kInvalidInput);
    const auto n = Eigen::Index(u.size());

    // A matrix or right-hand side that is not finite would "solve" to inf or NaN values.
    bool solved = allFinite(entries) && u.allFinite() && v.allFinite();
    Eigen::VectorXd solutionU, solutionV;
    if (solved) {
        Eigen::SparseMatrix<double> matrix{n, n};
        matrix.setFromTriplets(entries.begin(), entries.end());
        matrix.makeCompressed();
        // LU is used because the matrix is not symmetric: boundary rows are identity rows, while
        // interior rows still refer to boundary vertices. One factorisation serves both right-hand
        // sides.
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
        solver.analyzePattern(matrix);
        solver.factorize(matrix);
        qvnx::progressHeartbeat();
        solved = solver.info() == Eigen::Success;
        if (solved) {
            solutionU = solver.solve(u);
            solved = solver.info() == Eigen::Success;
        }
        if (solved) {
            solutionV = solver.solve(v);
            solved = solver.info() == Eigen::Success && solutionU.allFinite() && solutionV.allFinite();
        }
    }
    // Runs before the result is examined, so the chart gets its own buffers back on failure too.
    reopenChartHoles(chart, setup.closing);
    if (!solved)
        return Result(Result::kFailure);
    // The UV vertices the chart has again, without the centres of closed holes.
    const std::size_t uvCount = chart.uvs.size() / 2;
    // Centres were appended last, so the leading entries of the solution match the chart's own UV
    // vertices.
    for (std::size_t i = 0; i < uvCount; ++i) {
        chart.uvs[2 * i] = solutionU[Eigen::Index(i)];
        chart.uvs[2 * i + 1] = solutionV[Eigen::Index(i)];
    }
    return Result();
}

} // namespace qvn
