/*
 * Exercises the L-BFGS minimiser through its C-style interface: parameter checks, stop codes, the
 * built-in and supplied line searches, and the sparse orthant-wise mode. A test usually fills an
 * LbfgsParameters with defaults, changes a few fields and starts a run; the minimiser then calls
 * evaluateObjective, which reaches the function under test through the opaque instance pointer and
 * counts the call. Afterwards the tests compare the code, the point and the value, often by
 * evaluating the function again at the returned point. The trial interval update is tested on its
 * own, without a run.
 */
#include "uv/Lbfgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace lbfgs_test {

using namespace qvn;

// An objective under test with the number of evaluations it served.
struct Objective {
    // Takes the point, writes the gradient into the second argument and returns the value; the
    // last argument is the number of variables.
    std::function<double(const double*, double*, std::int32_t)> function;
    int evaluations = 0;
};

// Adapts an Objective to the plain function pointer the minimiser expects. The instance must be
// the address of a live Objective, since it is cast back without a check; the trailing double is
// ignored.
double evaluateObjective(void* instance, const double* x, double* g, std::int32_t n, double)
{
    auto* objective = static_cast<Objective*>(instance);
    ++objective->evaluations;
    return objective->function(x, g, n);
}

// The extended Rosenbrock function: pairs (x0, x1), (x2, x3), ...; minimum 0 at all ones.
double rosenbrock(const double* x, double* g, std::int32_t n)
{
    double f = 0.0;
    // Testing i + 1 leaves the last variable of an odd n out of the sum, and its gradient entry
    // unwritten.
    for (std::int32_t i = 0; i + 1 < n; i += 2) {
        const double t1 = 1.0 - x[i];
        const double t2 = 10.0 * (x[i + 1] - x[i] * x[i]);
        // Set before g[i], which reuses it. At (-1.2, 1) t1 is 2.2 and t2 is -4.4, so g[i + 1] is
        // -88, g[i] is -2 (105.6 + 2.2) = -215.6 and the pair adds 4.84 + 19.36 = 24.2 to f.
        g[i + 1] = 20.0 * t2;
        g[i] = -2.0 * (x[i] * g[i + 1] + t1);
        f += t1 * t1 + t2 * t2;
    }
    return f;
}

// Repeats the start (-1.2, 1) for each pair, where the function is 24.2 per pair. n must be even,
// because the loop writes x[i + 1] without testing it.
std::vector<double> rosenbrockStart(std::int32_t n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; i += 2) {
        x[std::size_t(i)] = -1.2;
        x[std::size_t(i) + 1] = 1.0;
    }
    return x;
}

// Runs the minimiser from x and leaves the end point in x and its value in fx. With no search
// given, parameters.lineSearch chooses one; a null progress means no callback. The evaluation
// count is dropped with the local Objective, so tests that need it call lbfgsMinimize themselves.
std::int32_t runRosenbrock(std::vector<double>& x, double& fx, const LbfgsParameters& parameters,
                           LbfgsLineSearch search = nullptr, LbfgsProgress progress = nullptr)
{
    Objective objective{rosenbrock};
    return lbfgsMinimize(std::int32_t(x.size()), x.data(), &fx, evaluateObjective, progress, &objective, &parameters,
                         search);
}

// Gives moreThuenteSearch the signature of a supplied line search. The previous gradient and the
// work array are accepted but not passed on, and the upper step limit has to be copied into the
// options by hand.
std::int32_t suppliedMoreThuente(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                                 const double* xp, const double*, double*, LbfgsCallbackData* cd,
                                 const LbfgsParameters* parameters)
{
    MoreThuenteOptions options;
    options.stepMax = parameters->maxStep;
    return moreThuenteSearch(n, x, f, g, s, step, xp, cd, parameters, options);
}

TEST(LbfgsTest, InvalidParametersGiveTheirCodesInTheFixedOrder)
{
    // Each row spoils a fresh set of defaults. The last two rows spoil two fields at once, setting
    // the later-checked one first, so the code returned shows the order of the checks and not the
    // order of the assignments. The runs use two variables, which is why an orthant-wise start or
    // end of 3 is out of range.
    struct Case {
        const char* name;
        std::function<void(LbfgsParameters&)> change;
        std::int32_t code;
    } cases[] = {
        {"epsilon", [](LbfgsParameters& p) { p.epsilon = -1.0; }, -1017},
        {"past", [](LbfgsParameters& p) { p.past = -1; }, -1016},
        {"delta", [](LbfgsParameters& p) { p.delta = -1.0; }, -1015},
        {"minStep", [](LbfgsParameters& p) { p.minStep = -1.0; }, -1013},
        {"maxStep", [](LbfgsParameters& p) { p.maxStep = p.minStep / 2.0; }, -1012},
        {"ftol", [](LbfgsParameters& p) { p.ftol = -1.0; }, -1011},
        {"wolfe at ftol, Wolfe search",
         [](LbfgsParameters& p) {
             p.lineSearch = 2;
             // Equality is already refused: the curvature constant must lie strictly above ftol,
             // and the next row shows that 1 is refused as well.
             p.wolfe = p.ftol;
         },
         -1010},
        {"wolfe 1, strong Wolfe search",
         [](LbfgsParameters& p) {
             p.lineSearch = 3;
             p.wolfe = 1.0;
         },
         -1010},
        {"gtol", [](LbfgsParameters& p) { p.gtol = -1.0; }, -1009},
        {"xtol", [](LbfgsParameters& p) { p.xtol = -1.0; }, -1008},
        {"maxLineSearch", [](LbfgsParameters& p) { p.maxLineSearch = 0; }, -1007},
        {"orthantwiseC", [](LbfgsParameters& p) { p.orthantwiseC = -1.0; }, -1006},
        {"orthantwiseStart negative", [](LbfgsParameters& p) { p.orthantwiseStart = -1; }, -1005},
        {"orthantwiseStart above n", [](LbfgsParameters& p) { p.orthantwiseStart = 3; }, -1005},
        {"orthantwiseEnd above n", [](LbfgsParameters& p) { p.orthantwiseEnd = 3; }, -1004},
        {"lineSearch 7", [](LbfgsParameters& p) { p.lineSearch = 7; }, -1014},
        {"orthant-wise with lineSearch 0", [](LbfgsParameters& p) { p.orthantwiseC = 1.0; }, -1014},
        {"epsilon before maxLineSearch",
         [](LbfgsParameters& p) {
             p.maxLineSearch = 0;
             p.epsilon = -1.0;
         },
         -1017},
        {"ftol before xtol",
         [](LbfgsParameters& p) {
             p.xtol = -1.0;
             p.ftol = -1.0;
         },
         -1011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LbfgsParameters parameters;
        initLbfgsParameters(&parameters);
        c.change(parameters);
        std::vector<double> x = rosenbrockStart(2);
        Objective objective{rosenbrock};
        // The null value pointer shows that the output is optional here. The two checks below show
        // that rejection comes before the objective is called or x is touched.
        EXPECT_EQ(lbfgsMinimize(2, x.data(), nullptr, evaluateObjective, nullptr, &objective, &parameters), c.code);
        EXPECT_EQ(objective.evaluations, 0);
        EXPECT_EQ(x, rosenbrockStart(2));
    }
}

TEST(LbfgsTest, NoVariablesReturnsBeforeAnyEvaluation)
{
    Objective objective{rosenbrock};
    double x = 0.0, fx = 5.0;
    // With a count of 0 the point is never needed; the variable x only supplies a valid address.
    // The null parameters pointer is accepted too.
    EXPECT_EQ(lbfgsMinimize(0, &x, &fx, evaluateObjective, nullptr, &objective, nullptr), -1020);
    EXPECT_EQ(objective.evaluations, 0);
    EXPECT_EQ(allocateLbfgsVariables(0), nullptr);
}

TEST(LbfgsTest, AllocatedVariablesAreZeroFilled)
{
    double* x = allocateLbfgsVariables(64);
    ASSERT_NE(x, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(x[i], 0.0);
    // The array is released with std::free, so the allocator's memory must not be given to delete.
    std::free(x);
}

TEST(LbfgsTest, ZeroGradientStartReturnsAfterOneEvaluationUnchanged)
{
    // The value is constant and the gradient zero everywhere, so the start is already stationary.
    // The run ends with 2 instead of the usual 0, yet still stores 3.5 in fx.
    Objective flat{[](const double*, double* g, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i)
            g[i] = 0.0;
        return 3.5;
    }};
    std::vector<double> x = {1.0, -2.0, 3.0};
    double fx = 0.0;
    EXPECT_EQ(lbfgsMinimize(3, x.data(), &fx, evaluateObjective, nullptr, &flat, nullptr), 2);
    EXPECT_EQ(flat.evaluations, 1);
    EXPECT_EQ(x, (std::vector<double>{1.0, -2.0, 3.0}));
    EXPECT_EQ(fx, 3.5);
}

TEST(LbfgsTest, RosenbrockConvergesWithTheCurvatureSearches)
{
    for (const std::int32_t n : {2, 100})
        for (const std::int32_t search : {0, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", lineSearch " << search);
            LbfgsParameters parameters;
            initLbfgsParameters(&parameters);
            parameters.lineSearch = search;
            std::vector<double> x = rosenbrockStart(n);
            double fx = -1.0;
            // Stops the whole test at the first failing combination, because the closeness checks
            // mean nothing for a run that did not converge.
            ASSERT_EQ(runRosenbrock(x, fx, parameters), 0);
            EXPECT_LT(fx, 1e-8);
            for (const double value : x)
                EXPECT_NEAR(value, 1.0, 1e-3);
        }
}

// The Armijo search accepts steps without a curvature test, so a correction pair can have
// y.s < 0 and the next direction point uphill: on Rosenbrock the run then ends with -994 at the
// last accepted point. On a convex function every pair is positive and it converges.
TEST(LbfgsTest, ArmijoBacktrackingConvergesOnConvexFunctionsAndReportsUphillDirections)
{
    for (const std::int32_t n : {2, 100}) {
        SCOPED_TRACE(n);
        // sum (i + 1) (x_i - 1)^2 + exp(x_0): convex, minimiser of x_0 below 1.
        Objective convex{[](const double* x, double* g, std::int32_t count) {
            double f = std::exp(x[0]);
            for (std::int32_t i = 0; i < count; ++i) {
                f += (i + 1) * (x[i] - 1.0) * (x[i] - 1.0);
                g[i] = 2.0 * (i + 1) * (x[i] - 1.0);
            }
            // Added after the loop, since the loop assigns g[0] and would overwrite the
            // exponential's share.
            g[0] += std::exp(x[0]);
            return f;
        }};
        LbfgsParameters parameters;
        initLbfgsParameters(&parameters);
        parameters.lineSearch = 1;
        std::vector<double> x = rosenbrockStart(n);
        double fx = 0.0;
        ASSERT_EQ(lbfgsMinimize(n, x.data(), &fx, evaluateObjective, nullptr, &convex, &parameters), 0);
        // Starts at 1 because the exponential shifts the first variable: 2 (x - 1) + exp(x) = 0
        // gives about 0.315, whereas the other variables have their minimum at exactly 1.
        for (std::int32_t i = 1; i < n; ++i)
            EXPECT_NEAR(x[std::size_t(i)], 1.0, 1e-4);

        x = rosenbrockStart(n);
        const std::int32_t code = runRosenbrock(x, fx, parameters);
        EXPECT_TRUE(code == 0 || code == -994) << code;
        std::vector<double> g(x.size());
        // Compared without tolerance: evaluating the same function at the returned point must give
        // the same number, so a difference means that x and fx come from different steps.
        EXPECT_EQ(fx, rosenbrock(x.data(), g.data(), n));
        // The start value is 24.2 for each of the n / 2 pairs, 24.2 for n = 2 and 1210 for n =
        // 100, so even an early end must have made progress.
        EXPECT_LT(fx, 24.2 * n / 2);
    }
}

TEST(LbfgsTest, IterationLimitAndSuppliedSearch)
{
    LbfgsParameters parameters;
    initLbfgsParameters(&parameters);
    parameters.maxIterations = 5;
    std::vector<double> x = rosenbrockStart(2);
    double fx = -1.0;
    EXPECT_EQ(runRosenbrock(x, fx, parameters), -997);
    std::vector<double> g(2);
    EXPECT_EQ(fx, rosenbrock(x.data(), g.data(), 2)) << "fx is the value at the returned point";
    EXPECT_LT(fx, 24.2);

    // The decrease test: no iteration lowers the value by 100 times itself, so the run stops
    // at the first test, after `past` iterations.
    initLbfgsParameters(&parameters);
    parameters.past = 3;
    parameters.delta = 100.0;
    x = rosenbrockStart(2);
    Objective counted{rosenbrock};
    EXPECT_EQ(lbfgsMinimize(2, x.data(), &fx, evaluateObjective, nullptr, &counted, &parameters), 1);
    EXPECT_EQ(fx, rosenbrock(x.data(), g.data(), 2));

    // A supplied search is used whatever lineSearch says.
    initLbfgsParameters(&parameters);
    // The same value is refused with -1014 when no search is supplied, so success here proves that
    // the field was not consulted.
    parameters.lineSearch = 7;
    x = rosenbrockStart(2);
    EXPECT_EQ(runRosenbrock(x, fx, parameters, suppliedMoreThuente), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-3);

    // The orthant-wise mode takes no supplied search.
    parameters.lineSearch = 2;
    parameters.orthantwiseC = 1.0;
    x = rosenbrockStart(2);
    EXPECT_EQ(runRosenbrock(x, fx, parameters, suppliedMoreThuente), -1014);
}

TEST(LbfgsTest, ProgressStopsTheRunWithItsValue)
{
    LbfgsParameters parameters;
    initLbfgsParameters(&parameters);
    std::vector<double> x = rosenbrockStart(2);
    double fx = -1.0;
    // Captures nothing, which lets it convert to a plain function pointer. Any non-zero return
    // ends the run and becomes its code; 7 is simply a value that cannot be mistaken for one of
    // the minimiser's own codes used here.
    const LbfgsProgress stopAtThird = [](void*, const double*, const double*, double, double, double, double,
                                         std::int32_t, std::int32_t k, std::int32_t) { return k == 3 ? 7 : 0; };
    EXPECT_EQ(runRosenbrock(x, fx, parameters, nullptr, stopAtThird), 7);
    std::vector<double> g(2);
    EXPECT_EQ(fx, rosenbrock(x.data(), g.data(), 2));
}

TEST(LbfgsTest, FailedLineSearchReturnsTheLastAcceptedPoint)
{
    // A search that accepts the first two steps and then fails with -1023.
    static int calls = 0;
    // The counter is static because the search must convert to a function pointer and so cannot
    // capture a local. It is reset here so that running the test again in one process still fails
    // on the third call.
    calls = 0;
    const LbfgsLineSearch failThird = [](std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                                         const double* xp, const double* gp, double* w, LbfgsCallbackData* cd,
                                         const LbfgsParameters* parameters) -> std::int32_t {
        if (++calls == 3) {
            // Leaves a point and a value that are plainly wrong, so the closeness checks below
            // fail if the minimiser returns what the failed search left behind.
            for (std::int32_t i = 0; i < n; ++i)
                x[i] = 1e9;
            *f = -1.0;
            return kLbfgsNegativeValue;
        }
        return suppliedMoreThuente(n, x, f, g, s, step, xp, gp, w, cd, parameters);
    };
    LbfgsParameters parameters;
    initLbfgsParameters(&parameters);
    std::vector<double> x = rosenbrockStart(2);
    double fx = 0.0;
    EXPECT_EQ(runRosenbrock(x, fx, parameters, failThird), -1023);
    // The failing call is also the last one: the minimiser does not try the search again.
    EXPECT_EQ(calls, 3);
    EXPECT_LT(std::fabs(x[0]), 2.0) << "the point of the second search is put back";
    EXPECT_LT(std::fabs(x[1]), 2.0);
}

// 0.5 sum d_i (x_i - t_i)^2 + c |x|_1 has the minimiser sign(t_i) max(|t_i| - c / d_i, 0).
TEST(LbfgsTest, OrthantWiseModeFindsTheSparseMinimiser)
{
    const std::vector<double> d = {1.0, 2.0, 0.5, 4.0, 1.0, 3.0};
    const std::vector<double> t = {3.0, 0.2, -4.0, -0.1, 0.9, -2.0};
    // Holds only the smooth least-squares part. The term c |x|_1 is added by the minimiser through
    // orthantwiseC, so putting it into f or g here would count it twice.
    Objective leastSquares{[&](const double* x, double* g, std::int32_t n) {
        double f = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            const double r = x[i] - t[std::size_t(i)];
            f += 0.5 * d[std::size_t(i)] * r * r;
            g[i] = d[std::size_t(i)] * r;
        }
        return f;
    }};
    LbfgsParameters parameters;
    initLbfgsParameters(&parameters);
    parameters.orthantwiseC = 1.0;
    parameters.lineSearch = 2;
    // Starts with positive values throughout, so the variables whose targets are -4 and -2 have to
    // cross zero to reach their minimisers.
    std::vector<double> x(6, 0.5);
    double fx = 0.0;
    ASSERT_EQ(lbfgsMinimize(6, x.data(), &fx, evaluateObjective, nullptr, &leastSquares, &parameters), 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // With c = 1 the expected point is 2, 0, -2, 0, 0, -1.667: the second target, for
        // instance, gives 0.2 - 1 / 2 < 0 and is clamped to 0. Copying the sign can give -0.0,
        // which still compares equal to 0.0 below.
        const double expected = std::copysign(std::max(std::fabs(t[i]) - 1.0 / d[i], 0.0), t[i]);
        SCOPED_TRACE(i);
        // A clamped variable must be exactly zero, not merely small, because sparsity is what this
        // mode is for.
        if (expected == 0.0)
            EXPECT_EQ(x[i], 0.0);
        else
            EXPECT_NEAR(x[i], expected, 1e-4);
    }
}

TEST(LbfgsTest, TrialIntervalUpdateRejectsInconsistentBrackets)
{
    // In each row one condition is broken: a step of 2 lies outside [0, 1], a slope of +1 at 0
    // rises towards the step at 0.5, or the lower bound 1 exceeds the upper bound 0.
    struct Case {
        const char* name;
        double stx, dgx, sty, step, stmin, stmax;
        std::int32_t code;
    } cases[] = {
        {"step outside the interval", 0.0, -1.0, 1.0, 2.0, 0.0, 1.0, -1003},
        {"derivative at stx points away", 0.0, 1.0, 1.0, 0.5, 0.0, 1.0, -994},
        {"crossed bounds", 0.0, -1.0, 1.0, 0.5, 1.0, 0.0, -1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double stx = c.stx, fx = 1.0, dgx = c.dgx, sty = c.sty, fy = 1.0, dgy = 1.0, step = c.step;
        // Set to true so that the interval between stx and sty counts as a bracket and the step is
        // checked against it.
        bool brackt = true;
        EXPECT_EQ(updateTrialInterval(&stx, &fx, &dgx, &sty, &fy, &dgy, &step, 0.5, -0.5, c.stmin, c.stmax, &brackt),
                  c.code);
        // A refused update must leave the step and the best point as they were, so the caller
        // still holds the state from before the call.
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(stx, c.stx);
    }
}

TEST(LbfgsTest, TrialIntervalUpdateCases)
{
    // (t - 1)^2 has its minimiser at 1, where the cubic and quadratic models are exact; cos t
    // descends faster at 1 than at 0.5.
    const auto parabola = [](double t) { return std::pair{(t - 1.0) * (t - 1.0), 2.0 * (t - 1.0)}; };
    // The slope is -0.479 at 0.5 and -0.841 at 1, so the minimum still lies ahead but no nearby
    // minimiser can be modelled.
    const auto cosine = [](double t) { return std::pair{std::cos(t), -std::sin(t)}; };
    struct Case {
        const char* name;
        std::function<std::pair<double, double>(double)> f;
        double stx, trial;
        double expectedStep;
        bool expectedBrackt;
        double expectedStx, expectedSty;
    } cases[] = {
        {"1: higher value", parabola, 0.0, 3.0, 1.0, true, 0.0, 3.0},
        {"2: derivative changes sign", parabola, 0.0, 1.5, 1.0, true, 1.5, 0.0},
        {"3: smaller derivative, same sign", parabola, 0.0, 0.5, 1.0, false, 0.5, 0.0},
        {"4: larger derivative, same sign", cosine, 0.5, 1.0, 3.0, false, 1.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [fx, dgx] = c.f(c.stx);
        // Nothing is bracketed yet, so both interval ends start at the same point with the same
        // value and slope. Rows that find no bracket move stx at most through the trial and leave
        // or set sty to the old point.
        double stx = c.stx, sty = c.stx, fy = fx, dgy = dgx, step = c.trial;
        const auto [f, dg] = c.f(c.trial);
        bool brackt = false;
        // Lets the step grow by up to four times the distance just covered. The cosine row reaches
        // this limit: 1 + 4 (1 - 0.5) = 3, which is its expected step. The other rows stay below
        // it and land on the parabola's minimiser at 1.
        const double stmax = c.trial + 4.0 * (c.trial - c.stx);
        ASSERT_EQ(updateTrialInterval(&stx, &fx, &dgx, &sty, &fy, &dgy, &step, f, dg, c.stx, stmax, &brackt), 0);
        EXPECT_NEAR(step, c.expectedStep, 1e-12);
        EXPECT_EQ(brackt, c.expectedBrackt);
        EXPECT_EQ(stx, c.expectedStx);
        EXPECT_EQ(sty, c.expectedSty);
    }
}

} // namespace lbfgs_test
