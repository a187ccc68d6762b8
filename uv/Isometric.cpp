/*
 * Improves a chart's fixed-boundary UV layout by alternating two steps over data that is built
 * once. Edge lengths in 3D give each triangle a flat copy with cotangent weights, and the weights
 * give one matrix that is factorised a single time. Each pass fits a rotation per triangle to the
 * current uvs, solves for new uvs with those rotations held fixed, and measures the energy to
 * decide whether to go on. chart.uvs carries the state from pass to pass, so the rotations must be
 * refitted before each solve.
 */
#include "uv/Isometric.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "uv/AngleTools.h"
#include "uv/FixedBoundary.h"

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace qvn {

namespace {

constexpr std::uint32_t kMaxIterations = 1024;
constexpr double kEnergyTolerance = 1e-4;

// One triangle laid flat in its own plane: edge[k] is the edge opposite corner k, from
// corner k + 1 to corner k + 2; weight[k] the cotangent of the 3D angle at corner k.
struct LocalTriangle {
    Eigen::Vector2d edge[3];
    double weight[3];
};

// Entry t belongs to index triple t; later steps pair it with the same triple of uvIndices, so
// both lists need the same triangle order.
std::vector<LocalTriangle> setupIsometricTriangles(const Chart& chart, const DoubleVector& positions)
{
    const std::size_t triangleCount = chart.positionIndices.size() / 3;
    std::vector<LocalTriangle> triangles(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t* corner = chart.positionIndices.at(3 * t);
        double l01 = pointDistance(corner[0], corner[1], positions);
        double l12 = pointDistance(corner[1], corner[2], positions);
        double l20 = pointDistance(corner[2], corner[0], positions);
        // An edge shorter than 1e-7 of the perimeter counts as that long.
        const double floor = 1e-7 * (l01 + l12 + l20);
        // The floor keeps the cosine divisors above zero when two corners coincide. With all three
        // on one point the floor is 0 too, the cosines become NaN, and assembleCotangentLaplacian
        // refuses the weights.
        l01 = std::max(l01, floor);
        l12 = std::max(l12, floor);
        l20 = std::max(l20, floor);
        // Law of cosines at corners 0 and 1. For l01 = 3, l12 = 5 and l20 = 4, cos0 = (9 + 16 -
        // 25) / 24 = 0 and cos1 = (25 + 9 - 16) / 30 = 0.6, so corner 2 lands at (0, 4).
        const double cos0 = (l01 * l01 + l20 * l20 - l12 * l12) / (2.0 * l01 * l20);
        const double cos1 = (l12 * l12 + l01 * l01 - l20 * l20) / (2.0 * l01 * l12);
        // Rounding or a raised edge length can push a cosine outside [-1, 1], where acos gives
        // NaN.
        const double alpha0 = std::acos(std::max(std::min(cos0, 1.0), -1.0));
        const double alpha1 = std::acos(std::max(std::min(cos1, 1.0), -1.0));
        const double alpha[3] = {alpha0, alpha1, std::numbers::pi - alpha0 - alpha1};
        const Eigen::Vector2d q0(0.0, 0.0);
        const Eigen::Vector2d q1(l01, 0.0);
        const Eigen::Vector2d q2(l20 * cos0, l20 * std::sin(alpha0));
        LocalTriangle& local = triangles[t];
        local.edge[0] = q2 - q1;
        local.edge[1] = q0 - q2;
        local.edge[2] = q1 - q0;
        // tan(pi / 2 - alpha) is cot(alpha), which is negative for an obtuse angle.
        for (int k = 0; k < 3; ++k)
            local.weight[k] = std::tan(std::numbers::pi / 2.0 - alpha[k]);
    }
    return triangles;
}

// The cotangent Laplacian over the m UV vertices, with UV vertex 0 pinned by a Lagrange
// multiplier in row and column m. Entries that are not finite leave the matrix empty.
bool assembleCotangentLaplacian(const Chart& chart, const std::vector<LocalTriangle>& triangles, std::size_t m,
                                Eigen::SparseMatrix<double>& matrix)
{
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(9 * triangles.size() + 2);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const std::uint32_t* a = chart.uvIndices.at(3 * t);
        const double* c = triangles[t].weight;
        for (int k = 0; k < 3; ++k) {
            const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            if (!std::isfinite(c[k1] + c[k2]))
                return false;
            // The edge between corners k and k1 lies opposite k2, so it takes that cotangent. Each
            // row adds up to zero. Triangles that share an edge emit the same entry again, and
            // setFromTriplets sums the duplicates.
            entries.emplace_back(int(a[k]), int(a[k]), c[k1] + c[k2]);
            entries.emplace_back(int(a[k]), int(a[k1]), -c[k2]);
            entries.emplace_back(int(a[k]), int(a[k2]), -c[k1]);
        }
    }
    // Shifting all UVs together leaves the energy unchanged, so the Laplacian alone is singular.
    // Row m fixes the value of vertex 0 and column m carries the multiplier; the zero diagonal at
    // m makes the matrix indefinite, which LU accepts and a plain Cholesky does not.
    entries.emplace_back(0, int(m), 1.0);
    entries.emplace_back(int(m), 0, 1.0);
    matrix.resize(Eigen::Index(m + 1), Eigen::Index(m + 1));
    matrix.setFromTriplets(entries.begin(), entries.end());
    matrix.makeCompressed();
    return true;
}

Eigen::Vector2d uvAt(const Chart& chart, std::uint32_t vertex)
{
    return {chart.uvs[2 * std::size_t(vertex)], chart.uvs[2 * std::size_t(vertex) + 1]};
}

// The UV edge opposite corner k of triangle t.
Eigen::Vector2d uvEdge(const Chart& chart, std::size_t t, int k)
{
    const std::uint32_t* a = chart.uvIndices.at(3 * t);
    return uvAt(chart, a[(k + 2) % 3]) - uvAt(chart, a[(k + 1) % 3]);
}

// Per triangle the rotation closest to the map from its flat 3D shape to its UV shape.
void isometricLocalStep(const Chart& chart, const std::vector<LocalTriangle>& triangles,
                        std::vector<Eigen::Matrix2d>& rotations)
{
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        // s sums weight * flat edge * transposed UV edge. With s = U S V^T, the matrix V U^T is
        // the orthogonal map that best fits the flat edges to the UV edges.
        Eigen::Matrix2d s = Eigen::Matrix2d::Zero();
        for (int k = 0; k < 3; ++k)
            s += triangles[t].weight[k] * triangles[t].edge[k] * uvEdge(chart, t, k).transpose();
        const Eigen::JacobiSVD<Eigen::Matrix2d> svd(s, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix2d u = svd.matrixU();
        Eigen::Matrix2d rotation = svd.matrixV() * u.transpose();
        // A negative determinant means a reflection. Negating the column of u for the smaller
        // singular value turns it into a rotation at the least cost to the fit.
        if (rotation.determinant() < 0.0) {
            const Eigen::Vector2d& sigma = svd.singularValues();
            u.col(sigma[1] > sigma[0] ? 0 : 1) *= -1.0;
            rotation = svd.matrixV() * u.transpose();
        }
        rotations[t] = rotation;
    }
}

// The right-hand sides from the rotations and the two solves. Returns false, leaving uvs as
// they were, when a solution is not finite.
bool isometricGlobalStep(Chart& chart, const std::vector<LocalTriangle>& triangles,
                         const std::vector<Eigen::Matrix2d>& rotations,
                         const Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>>& solver,
                         std::size_t m)
{
    Eigen::VectorXd rhsU = Eigen::VectorXd::Zero(Eigen::Index(m + 1));
    Eigen::VectorXd rhsV = Eigen::VectorXd::Zero(Eigen::Index(m + 1));
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const std::uint32_t* a = chart.uvIndices.at(3 * t);
        for (int k = 0; k < 3; ++k) {
            // Setting the energy's derivative to zero gives each rotated, weighted edge as a pull
            // on its two ends: added where it ends, subtracted where it starts.
            const Eigen::Vector2d b = triangles[t].weight[k] * (rotations[t] * triangles[t].edge[k]);
            const std::uint32_t from = a[(k + 1) % 3], to = a[(k + 2) % 3];
            rhsU[from] -= b.x();
            rhsV[from] -= b.y();
            rhsU[to] += b.x();
            rhsV[to] += b.y();
        }
    }
    rhsU[Eigen::Index(m)] = 0.0;
    rhsV[Eigen::Index(m)] = 0.0;
    // u and v do not mix in the system, so one factorisation serves both. Both solutions are
    // tested before the first write, so uvs never mix new and old coordinates.
    const Eigen::VectorXd u = solver.solve(rhsU);
    const Eigen::VectorXd v = solver.solve(rhsV);
    if (!u.allFinite() || !v.allFinite())
        return false;
    for (std::size_t i = 0; i < m; ++i) {
        chart.uvs[2 * i] = u[Eigen::Index(i)];
        chart.uvs[2 * i + 1] = v[Eigen::Index(i)];
    }
    return true;
}

// Uses the rotations of the solve just done. A single term can be negative at an obtuse angle, but
// the three terms of a triangle sum to at least zero, apart from rounding.
double isometricEnergy(const Chart& chart, const std::vector<LocalTriangle>& triangles,
                       const std::vector<Eigen::Matrix2d>& rotations)
{
    double energy = 0.0;
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            energy +=
                triangles[t].weight[k] * (uvEdge(chart, t, k) - rotations[t] * triangles[t].edge[k]).squaredNorm();
    return energy;
}

// Moves the chart to touch u = 0 and v = 0 with the longer side of its box of length 1. A
// chart whose UVs all coincide keeps them.
void normalizeIntoUnitSquare(Chart& chart)
{
    if (chart.uvs.size() < 2)
        return;
    double minU = std::numeric_limits<double>::infinity(), maxU = -minU, minV = minU, maxV = -minU;
    for (std::size_t i = 0; i + 1 < chart.uvs.size(); i += 2) {
        minU = std::min(minU, chart.uvs[i]);
        maxU = std::max(maxU, chart.uvs[i]);
        minV = std::min(minV, chart.uvs[i + 1]);
        maxV = std::max(maxV, chart.uvs[i + 1]);
    }
    // One factor for both axes keeps the angles: u in [-1, 3] and v in [2, 4] give extent 4 and
    // the box [0, 1] x [0, 0.5].
    const double extent = std::max(maxU - minU, maxV - minV);
    if (!(extent > 0.0))
        return;
    const double scale = 1.0 / extent;
    for (std::size_t i = 0; i + 1 < chart.uvs.size(); i += 2) {
        chart.uvs[i] = (chart.uvs[i] - minU) * scale;
        chart.uvs[i + 1] = (chart.uvs[i + 1] - minV) * scale;
    }
}

} // namespace

Result isometricParameterize(Chart& chart, const DoubleVector& positions)
{
    std::uint32_t iterations = 0;
    return isometricParameterizeCounted(chart, positions, iterations);
}

Result isometricParameterizeCounted(Chart& chart, const DoubleVector& positions, std::uint32_t& iterations)
{
    iterations = 0;
    Result start = fixedBoundaryParameterize(chart, positions, nullptr);
    if (!start.ok()) {
        start.setMessage("Unwrapping unsuccessful. Is the input manifold?");
        return start;
    }
    const std::size_t m = chart.uvs.size() / 2;
    const std::vector<LocalTriangle> triangles = setupIsometricTriangles(chart, positions);
    Eigen::SparseMatrix<double> matrix;
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    // The matrix depends on the 3D angles and the connectivity but not on the uvs, so one
    // factorisation serves every pass.
    bool factorized = assembleCotangentLaplacian(chart, triangles, m, matrix);
    if (factorized) {
        solver.analyzePattern(matrix);
        solver.factorize(matrix);
        factorized = solver.info() == Eigen::Success;
    }
    // A chart of many thousand triangles takes seconds: its steps test the keepalive.
    qvnx::progressHeartbeat();
    if (!factorized) {
        QVN_CRITICAL
        logWarning(4) << "Factorization unsuccessful. Unwrapped result may contain large stretch." << std::endl;
        return Result();
    }
    std::vector<Eigen::Matrix2d> rotations(triangles.size(), Eigen::Matrix2d::Zero());
    // The energy does not fall below zero, so -1 keeps the first finite value from passing as
    // converged.
    double previousEnergy = -1.0;
    while (iterations < kMaxIterations) {
        ++iterations;
        qvnx::progressHeartbeat();
        isometricLocalStep(chart, triangles, rotations);
        if (!isometricGlobalStep(chart, triangles, rotations, solver, m))
            break;
        const double energy = isometricEnergy(chart, triangles, rotations);
        // The negated comparison also ends the loop on a NaN energy.
        if (!(std::fabs(previousEnergy - energy) > kEnergyTolerance))
            break;
        previousEnergy = energy;
    }
    normalizeIntoUnitSquare(chart);
    return Result();
}

} // namespace qvn
