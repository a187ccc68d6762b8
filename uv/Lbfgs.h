#pragma once

#include <cstdint>

// The limited-memory BFGS minimiser: the two-loop recursion over a ring of correction pairs,
// the Moré-Thuente and backtracking line searches, and the orthant-wise mode for an L1 term.

namespace qvn {

struct LbfgsParameters {
    // Correction pairs kept.
    std::int32_t m = 6;
    // Stop when |g| / max(1, |x|) is at most this.
    double epsilon = 1e-5;
    // Distance in iterations of the decrease test; 0 switches it off.
    std::int32_t past = 0;
    // Decrease test: stop when the relative decrease over `past` iterations is below this.
    double delta = 1e-5;
    // Iteration limit; 0 means none.
    std::int32_t maxIterations = 0;
    // 0 Moré-Thuente, 1 backtracking (Armijo), 2 backtracking (Wolfe), 3 backtracking (strong Wolfe).
    std::int32_t lineSearch = 0;
    // Evaluations allowed per line search.
    std::int32_t maxLineSearch = 40;
    double minStep = 1e-20;
    double maxStep = 1e20;
    // Sufficient-decrease constant.
    double ftol = 1e-4;
    // Curvature constant of the backtracking Wolfe tests.
    double wolfe = 0.9;
    // Curvature constant of the Moré-Thuente searches.
    double gtol = 0.9;
    // Smallest relative width of the interval of uncertainty.
    double xtol = 1e-16;
    // Weight of the L1 term; 0 switches the orthant-wise mode off.
    double orthantwiseC = 0.0;
    std::int32_t orthantwiseStart = 0;
    // End (exclusive) of the L1 term; negative means the number of variables.
    std::int32_t orthantwiseEnd = -1;
};

// Return codes of lbfgsMinimize and of the line searches.
enum LbfgsCode : std::int32_t {
    kLbfgsSuccess = 0,
    kLbfgsStop = 1,
    kLbfgsAlreadyMinimized = 2,
    kLbfgsNegativeValue = -1023,
    kLbfgsOutOfMemory = -1022,
    kLbfgsInvalidN = -1020,
    kLbfgsInvalidEpsilon = -1017,
    kLbfgsInvalidTestPeriod = -1016,
    kLbfgsInvalidDelta = -1015,
    kLbfgsInvalidLineSearch = -1014,
    kLbfgsInvalidMinStep = -1013,
    kLbfgsInvalidMaxStep = -1012,
    kLbfgsInvalidFtol = -1011,
    kLbfgsInvalidWolfe = -1010,
    kLbfgsInvalidGtol = -1009,
    kLbfgsInvalidXtol = -1008,
    kLbfgsInvalidMaxLineSearch = -1007,
    kLbfgsInvalidOrthantwise = -1006,
    kLbfgsInvalidOrthantwiseStart = -1005,
    kLbfgsInvalidOrthantwiseEnd = -1004,
    kLbfgsOutOfInterval = -1003,
    kLbfgsIncorrectTminmax = -1002,
    kLbfgsRoundingError = -1001,
    kLbfgsMinimumStep = -1000,
    kLbfgsMaximumStep = -999,
    kLbfgsMaximumLineSearch = -998,
    kLbfgsMaximumIteration = -997,
    kLbfgsWidthTooSmall = -996,
    kLbfgsInvalidParameters = -995,
    kLbfgsIncreaseGradient = -994,
};

// The objective at x, with its gradient written into g (n values); step is the step being
// tried (0 for the first evaluation).
using LbfgsEvaluate = double (*)(void* instance, const double* x, double* g, std::int32_t n, double step);
// Called after each iteration; any value other than 0 stops the minimiser with that value.
using LbfgsProgress = std::int32_t (*)(void* instance, const double* x, const double* g, double fx, double xnorm,
                                       double gnorm, double step, std::int32_t n, std::int32_t k, std::int32_t ls);

// What a line search receives to evaluate the objective.
struct LbfgsCallbackData {
    std::int32_t n = 0;
    void* instance = nullptr;
    LbfgsEvaluate evaluate = nullptr;
    LbfgsProgress progress = nullptr;
};

// A line search from xp (value f, gradient g, start gradient gp) along s with first trial
// step `step`. On return x, f and g describe the accepted point and step the accepted step.
// Returns the number of evaluations, or a negative code. w is a work vector of n values.
using LbfgsLineSearch = std::int32_t (*)(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                                         const double* xp, const double* gp, double* w, LbfgsCallbackData* cd,
                                         const LbfgsParameters* parameters);

// Minimises evaluate from x (n values, receives the result). fx, when given, receives the
// final objective on every return from the allocation on (0 when the allocation failed).
// progress and parameters may be null (parameters null: the defaults); lineSearch, when
// given, is used in place of the configured line search.
std::int32_t lbfgsMinimize(std::int32_t n, double* x, double* fx, LbfgsEvaluate evaluate, LbfgsProgress progress,
                           void* instance, const LbfgsParameters* parameters, LbfgsLineSearch lineSearch = nullptr);

// Sets every field to its default.
void initLbfgsParameters(LbfgsParameters* parameters);

// A zero-filled array of n doubles from the C allocator, or null; release it with free().
double* allocateLbfgsVariables(std::int32_t n);

// The safeguarded trial step of Moré and Thuente: updates the interval of uncertainty
// (stx, fx, dgx) – (sty, fy, dgy) with the trial (step, f, dg), and moves step to the next
// trial inside [stmin, stmax]. Returns 0, or -1003, -994, -1002 when bracketed and the trial
// step is outside the interval, the derivative at stx does not point towards step, or the
// bounds are crossed.
std::int32_t updateTrialInterval(double* stx, double* fx, double* dgx, double* sty, double* fy, double* dgy,
                                 double* step, double f, double dg, double stmin, double stmax, bool* brackt);

// The switches by which the Moré-Thuente searches differ.
struct MoreThuenteOptions {
    // Largest step: clips every trial step and sets the first width of the interval.
    double stepMax = 1e20;
    // End with -1023 when the objective is negative.
    bool failOnNegativeValue = false;
    // End with -999 when the step reaches stepMax with sufficient decrease.
    bool maxStepExit = true;
};

// The Moré-Thuente line search (of the LbfgsLineSearch signature, plus its switches).
std::int32_t moreThuenteSearch(std::int32_t n, double* x, double* f, double* g, const double* s, double* step,
                               const double* xp, LbfgsCallbackData* cd, const LbfgsParameters* parameters,
                               const MoreThuenteOptions& options);

} // namespace qvn
