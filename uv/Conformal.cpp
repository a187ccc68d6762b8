/*
 * Flattens a chart by solving for its corner angles first and laying out UVs from the result. The
 * solve minimises the weighted squared distance between the angles and targets measured in 3D,
 * under the equality constraints of a flat triangulation, with one Lagrange multiplier per
 * constraint. All working state sits in one AngleProblem: computeGradient refreshes its gradients,
 * newtonStep turns them into a step, and applyConformalStep either takes that step or only raises
 * weights. Since both outcomes change what the gradients depend on, they are recomputed after
 * every step.
 */
#include "uv/Conformal.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "uv/AngleTools.h"
#include "uv/FixedBoundary.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qvn {

namespace {

constexpr std::uint32_t kMaxNewtonSteps = 20;
// Compared with the norm over all corners and constraints together, not a mean, so a larger chart
// needs smaller individual residuals.
constexpr double kGradientTolerance = 1e-4;
// The floor of a measured angle in its weight: a collinear corner measures exactly 0.
constexpr double kSmallestWeightedAngle = 1e-12;

// The angle variables and the constraints over them: triangle t is constraint t, the angle
// sum of interior vertex k is T + k, its wheel (sine) condition T + I + k.
struct AngleProblem {
    std::size_t triangleCount = 0;
    // The triangles around each interior vertex, in list order.
    std::vector<std::vector<FanCorners>> fans;
    // Indexed by corner, with corners 3 * t to 3 * t + 2 belonging to triangle t: the current
    // angles, their targets and the weights of their squared differences.
    std::vector<double> alpha;
    std::vector<double> beta;
    std::vector<double> weights;
    // The multipliers; gradLambda holds the constraint residuals in the same row order, which
    // buildJacobian must match too.
    std::vector<double> lambda;
    std::vector<double> gradAlpha;
    std::vector<double> gradLambda;

    std::size_t interiorCount() const { return fans.size(); }
    // Four triangles around one interior vertex give 4 + 2 * 1 = 6 constraints over 12 angles.
    std::size_t constraintCount() const { return triangleCount + 2 * interiorCount(); }
};

// The products of sin(alpha) over the far corners (P) and over the tip corners (Q) of a fan.
std::pair<double, double> wheelProducts(const std::vector<FanCorners>& fan, const std::vector<double>& alpha)
{
    // By the law of sines, the edge lengths met while going round the vertex return to their
    // starting value exactly when P equals Q.
    double p = 1.0, q = 1.0;
    for (const FanCorners& face : fan) {
        p *= std::sin(alpha[std::size_t(face.far)]);
        q *= std::sin(alpha[std::size_t(face.tip)]);
    }
    return {p, q};
}

double cotangent(double angle) { return std::cos(angle) / std::sin(angle); }

// The gradient of the Lagrangian at the current angles and multipliers; returns its norm.
double computeGradient(AngleProblem& problem)
{
    const std::size_t corners = problem.alpha.size();
    const std::size_t t0 = problem.triangleCount, interior = problem.interiorCount();
    // The derivative of weight * (alpha - beta)^2. This loop assigns, clearing the previous
    // gradient, so it must run before the loops that add the constraint terms.
    for (std::size_t c = 0; c < corners; ++c)
        problem.gradAlpha[c] = 2.0 * problem.weights[c] * (problem.alpha[c] - problem.beta[c]);
    for (std::size_t t = 0; t < t0; ++t) {
        double sum = 0.0;
        for (std::size_t c = 3 * t; c < 3 * t + 3; ++c) {
            problem.gradAlpha[c] += problem.lambda[t];
            sum += problem.alpha[c];
        }
        problem.gradLambda[t] = sum - std::numbers::pi;
    }
    for (std::size_t k = 0; k < interior; ++k) {
        const std::vector<FanCorners>& fan = problem.fans[k];
        double sum = 0.0;
        for (const FanCorners& face : fan) {
            problem.gradAlpha[std::size_t(face.at)] += problem.lambda[t0 + k];
            sum += problem.alpha[std::size_t(face.at)];
        }
        problem.gradLambda[t0 + k] = sum - 2.0 * std::numbers::pi;
        const auto [p, q] = wheelProducts(fan, problem.alpha);
        const double wheel = problem.lambda[t0 + interior + k];
        for (const FanCorners& face : fan) {
            // P contains the sine of this corner as one factor, so its derivative by that angle is
            // P * cot(angle); Q enters the constraint P - Q negatively, hence the subtraction for
            // the tip corner.
            problem.gradAlpha[std::size_t(face.far)] += wheel * p * cotangent(problem.alpha[std::size_t(face.far)]);
            problem.gradAlpha[std::size_t(face.tip)] -= wheel * q * cotangent(problem.alpha[std::size_t(face.tip)]);
        }
        problem.gradLambda[t0 + interior + k] = p - q;
    }
    // The norm covers both gradients, so a small value means the angles are near stationary and
    // also nearly meet the constraints.
    double squared = 0.0;
    for (const double g : problem.gradAlpha)
        squared += g * g;
    for (const double g : problem.gradLambda)
        squared += g * g;
    return std::sqrt(squared);
}

// The Jacobian of the constraints at the current angles.
Eigen::SparseMatrix<double> buildJacobian(const AngleProblem& problem)
{
    const std::size_t t0 = problem.triangleCount, interior = problem.interiorCount();
    std::vector<Eigen::Triplet<double>> entries;
    // An upper bound: three entries per triangle row, and three per fan triangle, where each
    // corner is the centre corner of at most one fan.
    entries.reserve(3 * t0 + 3 * problem.alpha.size());
    for (std::size_t t = 0; t < t0; ++t)
        for (int k = 0; k < 3; ++k)
            entries.emplace_back(int(t), int(3 * t) + k, 1.0);
    for (std::size_t k = 0; k < interior; ++k) {
        const std::vector<FanCorners>& fan = problem.fans[k];
        const auto [p, q] = wheelProducts(fan, problem.alpha);
        for (const FanCorners& face : fan) {
            entries.emplace_back(int(t0 + k), face.at, 1.0);
            entries.emplace_back(int(t0 + interior + k), face.far, p * cotangent(problem.alpha[std::size_t(face.far)]));
            entries.emplace_back(int(t0 + interior + k), face.tip,
                                 -q * cotangent(problem.alpha[std::size_t(face.tip)]));
        }
    }
    Eigen::SparseMatrix<double> jacobian(Eigen::Index(problem.constraintCount()), Eigen::Index(problem.alpha.size()));
    jacobian.setFromTriplets(entries.begin(), entries.end());
    jacobian.makeCompressed();
    return jacobian;
}

bool matrixFinite(const Eigen::SparseMatrix<double>& matrix)
{
    // Reading the value array directly relies on compressed storage, where the nonZeros() values
    // lie without gaps.
    const double* values = matrix.valuePtr();
    return std::all_of(values, values + matrix.nonZeros(), [](double v) { return std::isfinite(v); });
}

void logSolverFailure(const char* text)
{
    QVN_CRITICAL
    logError(3) << text << std::endl;
}

Eigen::VectorXd asVector(const std::vector<double>& values)
{
    return Eigen::Map<const Eigen::VectorXd>(values.data(), Eigen::Index(values.size()));
}

std::vector<double> asValues(const Eigen::VectorXd& vector) { return {vector.data(), vector.data() + vector.size()}; }

// One Newton step of the Lagrangian with the angle block eliminated. Returns false when the
// iteration must end: the reduced system cannot be factorised or solved to finite values.
bool newtonStep(AngleProblem& problem, bool& accepted)
{
    // With H the diagonal of 2 * weight and J the Jacobian, the step solves H dAlpha + J^T dLambda
    // = b1 and J dAlpha = b2. Eliminating dAlpha leaves (J H^-1 J^T) dLambda = J H^-1 b1 - b2,
    // with one row per constraint. The second derivatives of the wheel products are left out of H,
    // which is what keeps it diagonal and trivial to invert.
    const Eigen::VectorXd b1 = -asVector(problem.gradAlpha);
    const Eigen::VectorXd b2 = -asVector(problem.gradLambda);
    Eigen::VectorXd inverseHessian(Eigen::Index(problem.weights.size()));
    // A corner measured at 0.5 has weight 4 and an entry of 0.125; one rejection raises the weight
    // to 40 and cuts the entry to 0.0125, so that corner moves less readily.
    for (std::size_t c = 0; c < problem.weights.size(); ++c)
        inverseHessian[Eigen::Index(c)] = 1.0 / (2.0 * problem.weights[c]);
    const Eigen::SparseMatrix<double> jacobian = buildJacobian(problem);
    const Eigen::SparseMatrix<double> reduced = jacobian * inverseHessian.asDiagonal() * jacobian.transpose();
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    bool factorized = matrixFinite(reduced) && inverseHessian.allFinite();
    if (factorized) {
        solver.analyzePattern(reduced);
        solver.factorize(reduced);
        factorized = solver.info() == Eigen::Success;
    }
    if (!factorized) {
        logSolverFailure("Factorization unsuccessful");
        return false;
    }
    const Eigen::VectorXd rhs = jacobian * inverseHessian.cwiseProduct(b1) - b2;
    const Eigen::VectorXd dLambda = solver.solve(rhs);
    const bool solved = solver.info() == Eigen::Success;
    if (!solved)
        logSolverFailure("Solving unsuccessful");
    // A step that is not finite never becomes one.
    const Eigen::VectorXd dAlpha = inverseHessian.cwiseProduct(b1 - jacobian.transpose() * dLambda);
    // The range test in applyConformalStep cannot catch NaN, because both of its comparisons are
    // false for it, so such a step has to be stopped here. The inner condition avoids logging the
    // same failure twice.
    if (!dLambda.allFinite() || !dAlpha.allFinite()) {
        if (solved)
            logSolverFailure("Solving unsuccessful");
        return false;
    }
    // A rejected step still returns true: the raised weights give the next iteration a different
    // system to solve.
    accepted = applyConformalStep(problem.alpha, problem.lambda, problem.weights, asValues(dAlpha), asValues(dLambda));
    return true;
}

AngleProblem setUpAngleProblem(const Chart& chart, const ChartMesh& mesh, const DoubleVector& points)
{
    AngleProblem problem;
    problem.triangleCount = chart.positionIndices.size() / 3;
    computeCornerAngles(chart.positionIndices, points, problem.alpha);
    problem.beta = problem.alpha;
    problem.weights.resize(problem.alpha.size());
    for (std::size_t c = 0; c < problem.alpha.size(); ++c) {
        // Without the floor, a zero angle would get an infinite weight, and multiplying that by a
        // zero difference from its target would put NaN in the gradient. Only the weight is
        // floored; the angle stays 0.
        const double floored = std::max(problem.alpha[c], kSmallestWeightedAngle);
        problem.weights[c] = 1.0 / (floored * floored);
    }
    std::vector<FanCorners> fan;
    for (std::uint64_t v = 0; v < mesh.vertexHalfedge.size(); ++v) {
        if (!isInteriorVertex(mesh, v))
            continue;
        collectVertexFan(mesh, v, fan);
        // The targets around an interior vertex are scaled to sum to 2 pi.
        double sum = 0.0;
        for (const FanCorners& face : fan)
            sum += problem.alpha[std::size_t(face.at)];
        // Five corners of pi/3 sum to 5 pi/3, so each target is scaled by 1.2 to 2 pi/5. Corners
        // at boundary vertices keep their measured angle as target, and alpha itself still starts
        // from the measured values.
        for (const FanCorners& face : fan)
            problem.beta[std::size_t(face.at)] *= 2.0 * std::numbers::pi / sum;
        // The position in this list is the k of the vertex's two constraint rows.
        problem.fans.push_back(fan);
    }
    // Sized only after the loop, because constraintCount depends on the number of fans collected.
    problem.lambda.assign(problem.constraintCount(), 0.0);
    problem.gradAlpha.assign(problem.alpha.size(), 0.0);
    problem.gradLambda.assign(problem.constraintCount(), 0.0);
    return problem;
}

} // namespace

bool applyConformalStep(std::vector<double>& alpha, std::vector<double>& lambda, std::vector<double>& weights,
                        const std::vector<double>& dAlpha, const std::vector<double>& dLambda)
{
    // All corners are tested before anything moves, so one corner out of range holds back the
    // whole step. An angle of 0.2 with a change of -0.3 would become -0.1: its weight grows
    // tenfold while the other weights stay. Repeated rejections multiply, giving a factor of 100
    // after two.
    bool rejected = false;
    for (std::size_t c = 0; c < alpha.size(); ++c) {
        const double next = alpha[c] + dAlpha[c];
        if (next < 0.0 || next > std::numbers::pi) {
            weights[c] *= 10.0;
            rejected = true;
        }
    }
    if (rejected)
        return false;
    for (std::size_t c = 0; c < alpha.size(); ++c)
        alpha[c] += dAlpha[c];
    // The multipliers advance only together with the angles they were solved with.
    for (std::size_t k = 0; k < lambda.size(); ++k)
        lambda[k] += dLambda[k];
    return true;
}

Result conformalParameterize(Chart& chart, const DoubleVector& positions)
{
    AngleFlatteningReport report;
    return conformalParameterizeReported(chart, positions, report);
}

Result conformalParameterizeReported(Chart& chart, const DoubleVector& positions, AngleFlatteningReport& report)
{
    // Clears counts left from an earlier use of the same report; the loop below also reads
    // newtonSteps as its step limit.
    report = AngleFlatteningReport();
    ChartSolveSetup setup;
    if (!prepareChartSolve(chart, positions, nullptr, setup).ok())
        return Result(Result::kInvalidInput);
    AngleProblem problem = setUpAngleProblem(chart, setup.mesh(nullptr), setup.points());
    // The first step reads these gradients, so they must be filled before the loop starts.
    double gradientNorm = computeGradient(problem);
    // A gradient that is not finite (an angle whose sine is 0) ends the iteration at once.
    while (std::isfinite(gradientNorm) && gradientNorm > kGradientTolerance && report.newtonSteps < kMaxNewtonSteps) {
        bool accepted = false;
        if (!newtonStep(problem, accepted))
            break;
        // Rejected steps count towards the limit too, which bounds the loop even when no step is
        // ever accepted.
        ++report.newtonSteps;
        if (!accepted)
            ++report.rejectedSteps;
        // Needed after a rejection as well, since gradAlpha contains the weights that were just
        // raised.
        gradientNorm = computeGradient(problem);
    }
    // Uses the angles of the last accepted step, or the measured ones when none was accepted.
    const Result result = layoutFromAngles(chart, problem.alpha);
    report.angles = problem.alpha;
    // Runs after the layout, which works on the closed chart, and also when that layout failed.
    reopenChartHoles(chart, setup.closing);
    return result;
}

} // namespace qvn
