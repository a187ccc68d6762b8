#include "uv/FastConformal.h"

#include "uv/AngleTools.h"
#include "uv/FixedBoundary.h"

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

// A triangle row whose right-hand side still holds this value is not made yet.
constexpr double kRowNotMade = std::numeric_limits<double>::max();
constexpr const char* kFactorizationFailed = "Failed to factorize matrix. Input data must have issues.";

// The linearised conditions of a flat triangulation over the corner angles: a row per
// triangle (the angles sum to pi), and per interior vertex an angle-sum row (2 pi; not for
// hole centres) and a wheel row (the sines around it close up).
struct AngleSystem {
    std::vector<Eigen::Triplet<double>> entries;
    std::vector<double> rhs;
};

// Measures the corners of every triangle at an interior vertex from the triangle they belong
// to: the angle at the vertex itself, and those at its neighbours that lie on the boundary
// (interior neighbours measure their own).
void measureInteriorAngles(const ChartMesh& mesh, const ChartSolveSetup& setup, std::vector<double>& angles)
{
    std::vector<FanCorners> fan;
    for (std::uint64_t i = 0; i < mesh.vertexHalfedge.size(); ++i) {
        if (!isInteriorVertex(mesh, i))
            continue;
        collectVertexFan(mesh, i, fan);
        for (const FanCorners& face : fan) {
            const std::array<double, 3> a =
                cornerAngles(setup.points(), setup.pointOfUv[i], setup.pointOfUv[std::size_t(face.tipVertex)],
                             setup.pointOfUv[std::size_t(face.farVertex)]);
            angles[std::size_t(face.at)] = a[0];
            if (!isInteriorVertex(mesh, std::uint64_t(face.tipVertex)))
                angles[std::size_t(face.tip)] = a[1];
            if (!isInteriorVertex(mesh, std::uint64_t(face.farVertex)))
                angles[std::size_t(face.far)] = a[2];
        }
    }
}

void addVertexRows(const ChartMesh& mesh, std::uint64_t uvCountOnEntry, const std::vector<double>& angles,
                   AngleSystem& system)
{
    std::vector<FanCorners> fan;
    int row = int(system.rhs.size());
    for (std::uint64_t i = 0; i < mesh.vertexHalfedge.size(); ++i) {
        if (!isInteriorVertex(mesh, i))
            continue;
        const int sumRow = i < uvCountOnEntry ? row++ : -1;
        const int wheelRow = row++;
        collectVertexFan(mesh, i, fan);
        double sumAngles = 0.0;
        double wheelSum = 0.0;
        for (const FanCorners& face : fan) {
            const double as = angles[std::size_t(face.at)];
            const double aq = angles[std::size_t(face.tip)];
            const double ap = angles[std::size_t(face.far)];
            if (sumRow >= 0)
                system.entries.emplace_back(sumRow, face.at, 1.0);
            system.entries.emplace_back(wheelRow, face.tip, 1.0 / std::tan(aq));
            system.entries.emplace_back(wheelRow, face.far, -1.0 / std::tan(ap));
            const std::size_t triangle = std::size_t(face.tip) / 3;
            if (system.rhs[triangle] == kRowNotMade) {
                for (const std::int32_t corner : {face.at, face.tip, face.far})
                    system.entries.emplace_back(int(triangle), corner, 1.0);
                system.rhs[triangle] = std::numbers::pi - (aq + as + ap);
            }
            sumAngles += as;
            wheelSum += std::log(std::sin(ap)) - std::log(std::sin(aq));
        }
        if (sumRow >= 0)
            system.rhs.push_back(2.0 * std::numbers::pi - sumAngles);
        system.rhs.push_back(wheelSum);
    }
}

// The rows of the triangles no interior vertex touches, measured from their own corners.
void addBoundaryTriangleRows(const Chart& chart, const DoubleVector& points, std::vector<double>& angles,
                             AngleSystem& system)
{
    const std::size_t triangleCount = chart.uvIndices.size() / 3;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (system.rhs[t] != kRowNotMade)
            continue;
        const std::uint32_t* p = chart.positionIndices.at(3 * t);
        const std::array<double, 3> a = cornerAngles(points, p[0], p[1], p[2]);
        for (int k = 0; k < 3; ++k) {
            angles[3 * t + std::size_t(k)] = a[std::size_t(k)];
            system.entries.emplace_back(int(t), int(3 * t) + k, 1.0);
        }
        system.rhs[t] = std::numbers::pi - (a[0] + a[1] + a[2]);
    }
}

// The least-norm correction x = A^T (A A^T)^-1 b. False when the system is singular or a
// value on the way is not finite.
bool solveLeastNormCorrection(const AngleSystem& system, std::size_t cornerCount, Eigen::VectorXd& correction)
{
    const bool finite = std::all_of(system.entries.begin(), system.entries.end(),
                                    [](const auto& e) { return std::isfinite(e.value()); }) &&
                        std::all_of(system.rhs.begin(), system.rhs.end(), [](double v) { return std::isfinite(v); });
    if (!finite)
        return false;
    Eigen::SparseMatrix<double> a(Eigen::Index(system.rhs.size()), Eigen::Index(cornerCount));
    a.setFromTriplets(system.entries.begin(), system.entries.end());
    a.makeCompressed();
    const Eigen::SparseMatrix<double> normal = a * a.transpose();
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    solver.analyzePattern(normal);
    solver.factorize(normal);
    if (solver.info() != Eigen::Success)
        return false;
    const Eigen::Map<const Eigen::VectorXd> b(system.rhs.data(), Eigen::Index(system.rhs.size()));
    const Eigen::VectorXd y = solver.solve(b);
    if (solver.info() != Eigen::Success || !y.allFinite())
        return false;
    correction = a.transpose() * y;
    return correction.allFinite();
}

} // namespace

Result fastConformalParameterize(Chart& chart, const DoubleVector& positions)
{
    AngleFlatteningReport report;
    return fastConformalParameterizeReported(chart, positions, report);
}

Result fastConformalParameterizeReported(Chart& chart, const DoubleVector& positions, AngleFlatteningReport& report)
{
    report = AngleFlatteningReport();
    const std::uint64_t uvCountOnEntry = chart.uvs.size() / 2;
    ChartSolveSetup setup;
    if (!prepareChartSolve(chart, positions, nullptr, setup).ok())
        return Result(Result::kInvalidInput);
    const ChartMesh& mesh = setup.mesh(nullptr);
    if (mesh.boundaryLoops.empty())
        return Result(Result::kInvalidInput);

    const std::size_t cornerCount = chart.uvIndices.size();
    std::vector<double> angles(cornerCount, 0.0);
    AngleSystem system;
    system.rhs.assign(cornerCount / 3, kRowNotMade);
    measureInteriorAngles(mesh, setup, angles);
    addVertexRows(mesh, uvCountOnEntry, angles, system);
    addBoundaryTriangleRows(chart, setup.points(), angles, system);

    Result result;
    Eigen::VectorXd correction;
    if (!solveLeastNormCorrection(system, cornerCount, correction)) {
        result = Result::failure(kFactorizationFailed);
    } else {
        for (std::size_t c = 0; c < cornerCount; ++c) {
            angles[c] += correction[Eigen::Index(c)];
            report.largestCorrection = std::max(report.largestCorrection, std::fabs(correction[Eigen::Index(c)]));
        }
        result = layoutFromAngles(chart, angles);
        report.angles = angles;
    }
    reopenChartHoles(chart, setup.closing);
    return result;
}

} // namespace qvn
