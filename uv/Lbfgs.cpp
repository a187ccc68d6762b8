/*
 * Minimises a function of n doubles, given as an evaluate callback, with the limited-memory BFGS
 * method. lbfgsMinimize checks the parameters, picks a line search and allocates its storage, then
 * loops: save the point, search along d, test for an end, store the change of point and gradient,
 * and build the next d from the stored pairs. The searches share one contract: they try x = xp +
 * step * s, leave x, the value and g at the last trial, and return a positive trial count or a
 * negative code. On a negative code the minimiser goes back to the saved point.
 */
#include "uv/Lbfgs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvn {

namespace {

double dot(const double* a, const double* b, std::int32_t n)
{
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

double norm(const double* a, std::int32_t n) { return std::sqrt(dot(a, a, n)); }

// x = xp + step s.
void stepFrom(double* x, const double* xp, const double* s, double step, std::int32_t n)
{
    // Each trial starts again from xp, so x gathers no rounding from earlier trials and step is
    // measured from the start point.
    for (std::int32_t i = 0; i < n; ++i)
        x[i] = xp[i] + step * s[i];
}

// The minimiser of the cubic through (u, fu, du) and (v, fv, dv).
double cubicMinimizer(double u, double fu, double du, double v, double fv, double dv)
{
    // For u = 0, fu = 0, du = -1 and v = 1, fv = 0, dv = 1, theta is 0, gamma 1, p = 2 and q = 4,
    // which puts the minimum at 0.5.
    const double d = v - u;
    const double theta = (fu - fv) * 3.0 / d + du + dv;
    // Dividing by the largest magnitude before squaring keeps the squares from overflowing.
    const double s = std::max({std::fabs(theta), std::fabs(du), std::fabs(dv)});
    const double a = theta / s;
    double gamma = s * std::sqrt(a * a - (du / s) * (dv / s));
    // The sign of the root selects the minimum of the cubic instead of its maximum when v lies
    // below u.
    if (v < u)
        gamma = -gamma;
    const double p = gamma - du + theta;
    const double q = gamma - du + gamma + dv;
    return u + p / q * d;
}

// The cubic minimiser when the cubic may have none between the points: the square root is
// taken of a non-negative value, and a minimiser on the wrong side falls back to the bound
// on the side of u beyond v.
double safeguardedCubicMinimizer(double u, double fu, double du, double v, double fv, double dv, double stmin,
                                 double stmax)
{
    const double d = v - u;
    const double theta = (fu - fv) * 3.0 / d + du + dv;
    const double s = std::max({std::fabs(theta), std::fabs(du), std::fabs(dv)});
    const double a = theta / s;
    double gamma = s * std::sqrt(std::max(0.0, a * a - (du / s) * (dv / s)));
    if (u > v)
        gamma = -gamma;
    const double p = gamma - du + theta;
    const double q = gamma - du + gamma + dv;
    const double r = p / q;
    // r < 0 places the minimiser beyond u, on the side away from v. The caller passes the trial as
    // u and the best point as v, so this is the side where the value still falls.
    if (r < 0.0 && gamma != 0.0)
        return u + r * d;
    return u > v ? stmax : stmin;
}

// The minimiser of the quadratic through (u, fu, du) and (v, fv).
double quadraticMinimizer(double u, double fu, double du, double v, double fv)
{
    // With u = 0, fu = 0, du = -1, v = 1 and fv = 1 the result is -1 / (-1 - 1) / 2 = 0.25, the
    // minimum of 2t^2 - t.
    const double a = v - u;
    return u + du / ((fu - fv) / a + du) / 2.0 * a;
}

// The zero of the linear interpolation of the derivatives du at u and dv at v.
double secantStep(double u, double du, double v, double dv)
{
    // Derivatives -2 at u = 0 and -1 at v = 1 give 1 + (-1 / 1) * (-1) = 2, so the result may lie
    // outside the two points.
    const double a = u - v;
    return v + dv / (dv - du) * a;
}

} // namespace

void initLbfgsParameters(LbfgsParameters* parameters) { *parameters = LbfgsParameters{}; }

// Returns n zeros, or null when n is below 1 or the allocation fails. The memory comes from calloc
// and must be released with std::free.
double* allocateLbfgsVariables(std::int32_t n)
{
    if (n < 1)
        return nullptr;
    return static_cast<double*>(std::calloc(std::size_t(n), sizeof(double)));
}

// stx is the best step so far and sty the other end of the interval, each with its value and
// derivative. step enters as the trial that gave f and dg and leaves as the next trial. An error
// code is returned before anything is written, so the caller's interval stays as it was.
std::int32_t updateTrialInterval(double* stx, double* fx, double* dgx, double* sty, double* fy, double* dgy,
                                 double* step, double f, double dg, double stmin, double stmax, bool* brackt)
{
    const double t = *step;
    if (*brackt) {
        // A bracketed trial must lie strictly between the ends, and the derivative at stx must
        // point towards it; otherwise the interpolations below have no basis.
        if (t <= std::min(*stx, *sty) || std::max(*stx, *sty) <= t)
            return kLbfgsOutOfInterval;
        if (0.0 <= *dgx * (t - *stx))
            return kLbfgsIncreaseGradient;
        if (stmax < stmin)
            return kLbfgsIncorrectTminmax;
    }
    // A zero derivative has no sign here, so a trial with dg = 0 and no higher value goes to the
    // smaller-derivative case when dgx is not 0.
    const bool opposite = (dg < 0.0) != (*dgx < 0.0) && dg != 0.0 && *dgx != 0.0;
    double next = t;
    bool bound = false;
    if (*fx < f) {
        // The trial value is higher: the minimum lies between stx and the trial.
        const double cubic = cubicMinimizer(*stx, *fx, *dgx, t, f, dg);
        const double quadratic = quadraticMinimizer(*stx, *fx, *dgx, t, f);
        // The cubic wins when it is closer to stx; otherwise the midpoint of the two is taken.
        // With stx = 0, cubic 0.5 and quadratic 0.3 give 0.4.
        next = std::fabs(cubic - *stx) < std::fabs(quadratic - *stx) ? cubic : cubic + 0.5 * (quadratic - cubic);
        *brackt = true;
        bound = true;
    } else if (opposite) {
        // Lower value and derivatives of opposite signs: the minimum is bracketed.
        const double cubic = cubicMinimizer(t, f, dg, *stx, *fx, *dgx);
        const double secant = secantStep(*stx, *dgx, t, dg);
        // Of the two candidates the one farther from the trial is taken, which moves further into
        // the bracket.
        next = std::fabs(cubic - t) > std::fabs(secant - t) ? cubic : secant;
        *brackt = true;
        bound = false;
    } else if (std::fabs(dg) < std::fabs(*dgx)) {
        // Lower value, same sign, smaller derivative.
        const double cubic = safeguardedCubicMinimizer(t, f, dg, *stx, *fx, *dgx, stmin, stmax);
        const double secant = secantStep(*stx, *dgx, t, dg);
        // Inside a bracket the candidate nearer to the trial is the cautious choice; without one
        // the farther candidate is taken, so the search reaches a bracket sooner.
        if (*brackt)
            next = std::fabs(t - cubic) < std::fabs(t - secant) ? cubic : secant;
        else
            next = std::fabs(t - cubic) > std::fabs(t - secant) ? cubic : secant;
        bound = true;
    } else {
        // Lower value, same sign, derivative not smaller.
        if (*brackt)
            next = cubicMinimizer(t, f, dg, *sty, *fy, *dgy);
        else
            next = *stx < t ? stmax : stmin;
        bound = false;
    }

    // The ends move only now, since the interpolations above needed the old ones. A higher trial
    // replaces sty; otherwise it becomes stx, and on opposite derivative signs the old stx is
    // first kept as sty, so the minimum stays enclosed.
    if (*fx < f) {
        *sty = t;
        *fy = f;
        *dgy = dg;
    } else {
        if (opposite) {
            *sty = *stx;
            *fy = *fx;
            *dgy = *dgx;
        }
        *stx = t;
        *fx = f;
        *dgx = dg;
    }

    next = std::min(next, stmax);
    next = std::max(next, stmin);
    if (*brackt && bound) {
        // Uses the ends just updated and allows at most 66% of the way from stx to sty, so a trial
        // cannot cling to the far end: with stx = 0 and sty = 1, 0.9 becomes 0.66.
        const double limit = *stx + 0.66 * (*sty - *stx);
        next = *stx < *sty ? std::min(limit, next) : std::max(limit, next);
    }
    *step = next;
    return kLbfgsSuccess;
}

// Expects f and g to hold the value and gradient at xp, and s to be a direction in which the value
// does not rise. A positive result is the number of evaluations used; on a negative one x stays at
// the last trial and the caller must restore it.
std::int32_t moreThuenteSearch(std::int32_t n, double* x, double* f, double* g, const double* s, double* step,
                               const double* xp, LbfgsCallbackData* cd, const LbfgsParameters* parameters,
                               const MoreThuenteOptions& options)
{
    const LbfgsParameters& p = *parameters;
    // Written as a negated test so that a NaN step is refused too.
    if (!(*step > 0.0))
        return kLbfgsInvalidParameters;
    const double dginit = dot(g, s, n);
    if (0.0 < dginit)
        return kLbfgsIncreaseGradient;

    bool brackt = false, stage1 = true;
    std::int32_t uinfo = 0, count = 0;
    // dgtest is the slope of the sufficient-decrease line. With finit = 10, dginit = -4 and ftol =
    // 0.0001, a step of 2 must bring the value down to 9.9992.
    const double finit = *f, dgtest = p.ftol * dginit;
    double width = options.stepMax - p.minStep, prevWidth = 2.0 * width;
    double stx = 0.0, sty = 0.0, fx = finit, fy = finit, dgx = dginit, dgy = dginit;

    for (;;) {
        double stmin, stmax;
        if (brackt) {
            stmin = std::min(stx, sty);
            stmax = std::max(stx, sty);
        } else {
            stmin = stx;
            // Without a bracket the next step may extend the last advance fourfold: stx = 0 and
            // step = 1 allow 5, and then stx = 1 and step = 5 allow 21.
            stmax = *step + 4.0 * (*step - stx);
        }
        *step = std::max(*step, p.minStep);
        *step = std::min(*step, options.stepMax);
        // When the interval can yield no more, or one evaluation is left, the best step is
        // evaluated again so that x, f and g agree with it. stx is an end of the interval, so the
        // rounding test below then ends the search.
        if (brackt && (*step <= stmin || stmax <= *step || p.maxLineSearch <= count + 1 || uinfo != 0 ||
                       stmax - stmin <= p.xtol * stmax))
            *step = stx;

        stepFrom(x, xp, s, *step, n);
        *f = cd->evaluate(cd->instance, x, g, n, *step);
        // Lets an evaluation signal an invalid point by a negative value; its gradient is not
        // used.
        if (options.failOnNegativeValue && *f < 0.0)
            return kLbfgsNegativeValue;
        const double dg = dot(g, s, n);
        const double ftest = finit + *step * dgtest;
        ++count;

        if (brackt && (*step <= stmin || stmax <= *step || uinfo != 0))
            return kLbfgsRoundingError;
        if (options.maxStepExit && *step == options.stepMax && *f <= ftest && dg <= dgtest)
            return kLbfgsMaximumStep;
        if (*step == p.minStep && (ftest < *f || dgtest <= dg))
            return kLbfgsMinimumStep;
        if (brackt && stmax - stmin <= p.xtol * stmax)
            return kLbfgsWidthTooSmall;
        // The limit is tested before acceptance, so an accepted step needs fewer than
        // maxLineSearch evaluations.
        if (p.maxLineSearch <= count)
            return kLbfgsMaximumLineSearch;
        // The strong Wolfe conditions: enough decrease, and a slope flattened to gtol of the
        // initial one. With dginit = -4 and gtol = 0.9, dg must lie in [-3.6, 3.6].
        if (*f <= ftest && std::fabs(dg) <= p.gtol * -dginit)
            return count;

        // Once left, the first stage is not entered again, and the update then works on the plain
        // function values.
        if (stage1 && *f <= ftest && std::min(p.ftol, p.gtol) * dginit <= dg)
            stage1 = false;

        if (stage1 && ftest < *f && *f <= fx) {
            // The modified function f(step) - step dgtest until the sufficient decrease holds.
            double fm = *f - *step * dgtest;
            // Values and derivatives of all three points must have the line removed together, or
            // the interpolation would mix two functions.
            double fxm = fx - stx * dgtest, fym = fy - sty * dgtest;
            double dgm = dg - dgtest, dgxm = dgx - dgtest, dgym = dgy - dgtest;
            uinfo = updateTrialInterval(&stx, &fxm, &dgxm, &sty, &fym, &dgym, step, fm, dgm, stmin, stmax, &brackt);
            // The update may have moved stx and sty, so the line is added back at their new
            // positions.
            fx = fxm + stx * dgtest;
            fy = fym + sty * dgtest;
            dgx = dgxm + dgtest;
            dgy = dgym + dgtest;
        } else {
            uinfo = updateTrialInterval(&stx, &fx, &dgx, &sty, &fy, &dgy, step, *f, dg, stmin, stmax, &brackt);
        }

        if (brackt) {
            // prevWidth is the bracket width from two updates ago. If less than 34% has gone since
            // then, the midpoint replaces the interpolated step, so the bracket cannot shrink too
            // slowly.
            if (0.66 * prevWidth <= std::fabs(sty - stx))
                *step = stx + 0.5 * (sty - stx);
            prevWidth = width;
            width = std::fabs(sty - stx);
        }
    }
}

namespace {

// The code that ends a backtracking search whose step left its bounds or whose trials ran
// out; 0 while it may go on.
std::int32_t stepOutOfBounds(double step, std::int32_t count, const LbfgsParameters& p)
{
    if (step < p.minStep)
        return kLbfgsMinimumStep;
    if (step > p.maxStep)
        return kLbfgsMaximumStep;
    if (p.maxLineSearch <= count)
        return kLbfgsMaximumLineSearch;
    return 0;
}

std::int32_t stockMoreThuente(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                              const double* xp, const double*, double*, LbfgsCallbackData* cd,
                              const LbfgsParameters* parameters)
{
    MoreThuenteOptions options;
    options.stepMax = parameters->maxStep;
    return moreThuenteSearch(n, x, f, g, s, step, xp, cd, parameters, options);
}

// Backtracking: shrink by 0.5 when the sufficient decrease (or the strong Wolfe bound) fails,
// grow by 2.1 when the Wolfe derivative is too small; accept after the Armijo (1), Wolfe (2)
// or strong Wolfe (3) test.
std::int32_t backtrackingSearch(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                                const double* xp, const double*, double*, LbfgsCallbackData* cd,
                                const LbfgsParameters* parameters)
{
    const LbfgsParameters& p = *parameters;
    // The factors are not inverses: a shrink followed by a growth takes 1 to 0.5 to 1.05, so the
    // search does not return to a step it has tried.
    constexpr double kDecrease = 0.5, kIncrease = 2.1;
    if (!(*step > 0.0))
        return kLbfgsInvalidParameters;
    const double dginit = dot(g, s, n);
    if (0.0 < dginit)
        return kLbfgsIncreaseGradient;
    const double finit = *f, dgtest = p.ftol * dginit;
    std::int32_t count = 0;
    for (;;) {
        stepFrom(x, xp, s, *step, n);
        *f = cd->evaluate(cd->instance, x, g, n, *step);
        ++count;
        double factor;
        if (*f > finit + *step * dgtest) {
            factor = kDecrease;
        } else {
            if (p.lineSearch == 1)
                return count;
            const double dg = dot(g, s, n);
            // The slope is still too steep, so the step is too short. With wolfe = 0.9 and dginit
            // = -4, dg = -3.8 grows the step, while under the strong test dg = 3.8 shrinks it.
            if (dg < p.wolfe * dginit) {
                factor = kIncrease;
            } else {
                if (p.lineSearch == 2)
                    return count;
                if (dg > -p.wolfe * dginit)
                    factor = kDecrease;
                else
                    return count;
            }
        }
        if (const std::int32_t stop = stepOutOfBounds(*step, count, p))
            return stop;
        *step *= factor;
    }
}

// The L1 norm of x over [start, end).
double l1Norm(const double* x, std::int32_t start, std::int32_t end)
{
    double sum = 0.0;
    for (std::int32_t i = start; i < end; ++i)
        sum += std::fabs(x[i]);
    return sum;
}

// The pseudo-gradient of f + c |x|_1 over [start, end): the one-sided derivative that
// descends, 0 where neither side descends.
void pseudoGradient(double* pg, const double* x, const double* g, std::int32_t n, double c, std::int32_t start,
                    std::int32_t end)
{
    // At x = 0 the slope is g + c to the right and g - c to the left. With c = 1, g = -3 gives -2
    // and g = 0.5 gives 0, so that variable rests at zero. Indices outside the range keep the
    // plain gradient.
    for (std::int32_t i = 0; i < n; ++i) {
        if (i < start || i >= end)
            pg[i] = g[i];
        else if (x[i] < 0.0)
            pg[i] = g[i] - c;
        else if (x[i] > 0.0)
            pg[i] = g[i] + c;
        else if (g[i] < -c)
            pg[i] = g[i] + c;
        else if (g[i] > c)
            pg[i] = g[i] - c;
        else
            pg[i] = 0.0;
    }
}

// Orthant-wise backtracking: every trial point is projected onto the orthant of the start
// point (of minus the pseudo-gradient where the start is 0); accepts at sufficient decrease
// measured along the projected step.
std::int32_t orthantwiseSearch(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                               const double* xp, const double* gp, double* w, LbfgsCallbackData* cd,
                               const LbfgsParameters* parameters)
{
    const LbfgsParameters& p = *parameters;
    const std::int32_t start = p.orthantwiseStart, end = p.orthantwiseEnd < 0 ? n : p.orthantwiseEnd;
    if (!(*step > 0.0))
        return kLbfgsInvalidParameters;
    // w holds the sign each variable may keep. Where start point and pseudo-gradient are both 0, w
    // is 0 and a variable in the range stays at zero.
    for (std::int32_t i = 0; i < n; ++i)
        w[i] = xp[i] == 0.0 ? -gp[i] : xp[i];
    const double finit = *f;
    std::int32_t count = 0;
    for (;;) {
        stepFrom(x, xp, s, *step, n);
        for (std::int32_t i = start; i < end; ++i)
            if (x[i] * w[i] <= 0.0)
                x[i] = 0.0;
        *f = cd->evaluate(cd->instance, x, g, n, *step) + p.orthantwiseC * l1Norm(x, start, end);
        ++count;
        // Projection bends the path away from s, so the expected decrease is taken from the real
        // displacement x - xp instead of step times a slope.
        double dgtest = 0.0;
        for (std::int32_t i = 0; i < n; ++i)
            dgtest += (x[i] - xp[i]) * gp[i];
        if (*f <= finit + p.ftol * dgtest)
            return count;
        if (const std::int32_t stop = stepOutOfBounds(*step, count, p))
            return stop;
        *step *= 0.5;
    }
}

// The parameter checks in their fixed order; 0 when every value is valid.
std::int32_t checkParameters(std::int32_t n, const LbfgsParameters& p)
{
    // The first failing test decides the code, so the order matters when several values are
    // invalid. A negative orthantwiseEnd passes, as it stands for n.
    if (n < 1)
        return kLbfgsInvalidN;
    if (p.epsilon < 0.0)
        return kLbfgsInvalidEpsilon;
    if (p.past < 0)
        return kLbfgsInvalidTestPeriod;
    if (p.delta < 0.0)
        return kLbfgsInvalidDelta;
    if (p.minStep < 0.0)
        return kLbfgsInvalidMinStep;
    if (p.maxStep < p.minStep)
        return kLbfgsInvalidMaxStep;
    if (p.ftol < 0.0)
        return kLbfgsInvalidFtol;
    if ((p.lineSearch == 2 || p.lineSearch == 3) && (p.wolfe <= p.ftol || 1.0 <= p.wolfe))
        return kLbfgsInvalidWolfe;
    if (p.gtol < 0.0)
        return kLbfgsInvalidGtol;
    if (p.xtol < 0.0)
        return kLbfgsInvalidXtol;
    if (p.maxLineSearch < 1)
        return kLbfgsInvalidMaxLineSearch;
    if (p.orthantwiseC < 0.0)
        return kLbfgsInvalidOrthantwise;
    if (p.orthantwiseStart < 0 || n < p.orthantwiseStart)
        return kLbfgsInvalidOrthantwiseStart;
    if (n < p.orthantwiseEnd)
        return kLbfgsInvalidOrthantwiseEnd;
    return kLbfgsSuccess;
}

// The working storage of one minimisation, zero-filled from the C allocator and freed on
// every return.
struct LbfgsStorage {
    // xp and gp hold the point and gradient from which the current search starts.
    double* xp = nullptr;
    double* g = nullptr;
    double* gp = nullptr;
    double* d = nullptr;
    double* w = nullptr;
    double* pg = nullptr;
    // Ring of the last p.past values, indexed by iteration modulo p.past; null when that test is
    // off.
    double* pastValues = nullptr;
    double* alpha = nullptr;
    // ys[i] is the dot product of s[i] and y[i], kept because both passes of the recursion divide
    // by it.
    double* ys = nullptr;
    double** s = nullptr;
    double** y = nullptr;
    // The number of rows the destructor visits; 0 until the row tables have been requested.
    std::int32_t m = 0;

    ~LbfgsStorage()
    {
        for (std::int32_t i = 0; i < m; ++i) {
            if (s != nullptr)
                std::free(s[i]);
            if (y != nullptr)
                std::free(y[i]);
        }
        std::free(s);
        std::free(y);
        for (double* vector : {xp, g, gp, d, w, pg, pastValues, alpha, ys})
            std::free(vector);
    }

    // Returns false at the first failure and leaves what was obtained to the destructor. An m
    // below 1 also fails here, so the minimiser reports it as out of memory.
    bool allocate(std::int32_t n, const LbfgsParameters& p, bool orthantwise)
    {
        const auto vector = [](std::int32_t count) {
            return static_cast<double*>(std::calloc(std::size_t(count), sizeof(double)));
        };
        xp = vector(n);
        g = vector(n);
        gp = vector(n);
        d = vector(n);
        w = vector(n);
        if (!xp || !g || !gp || !d || !w)
            return false;
        if (orthantwise && !(pg = vector(n)))
            return false;
        if (p.past > 0 && !(pastValues = vector(p.past)))
            return false;
        if (p.m < 1)
            return false;
        alpha = vector(p.m);
        ys = vector(p.m);
        s = static_cast<double**>(std::calloc(std::size_t(p.m), sizeof(double*)));
        y = static_cast<double**>(std::calloc(std::size_t(p.m), sizeof(double*)));
        // Set before the null check so that a partial failure still frees the rows. Rows not yet
        // allocated are null from calloc, and free ignores null.
        m = p.m;
        if (!alpha || !ys || !s || !y)
            return false;
        for (std::int32_t i = 0; i < m; ++i)
            if (!(s[i] = vector(n)) || !(y[i] = vector(n)))
                return false;
        return true;
    }
};

} // namespace

std::int32_t lbfgsMinimize(std::int32_t n, double* x, double* fx, LbfgsEvaluate evaluate, LbfgsProgress progress,
                           void* instance, const LbfgsParameters* parameters, LbfgsLineSearch lineSearch)
{
    // A private copy lets the end of the orthant-wise range be resolved without changing the
    // caller's parameters.
    LbfgsParameters p = parameters != nullptr ? *parameters : LbfgsParameters{};
    if (const std::int32_t invalid = checkParameters(n, p); invalid != kLbfgsSuccess)
        return invalid;
    if (p.orthantwiseEnd < 0)
        p.orthantwiseEnd = n;

    const bool orthantwise = p.orthantwiseC != 0.0;
    LbfgsLineSearch search = nullptr;
    if (orthantwise) {
        // The L1 term needs the search that projects onto an orthant, so a custom search or a
        // lineSearch other than 2 is refused.
        if (lineSearch != nullptr || p.lineSearch != 2)
            return kLbfgsInvalidLineSearch;
        search = orthantwiseSearch;
    } else if (lineSearch != nullptr) {
        search = lineSearch;
    } else if (p.lineSearch == 0) {
        search = stockMoreThuente;
    } else if (p.lineSearch >= 1 && p.lineSearch <= 3) {
        search = backtrackingSearch;
    } else {
        return kLbfgsInvalidLineSearch;
    }

    LbfgsStorage storage;
    double value = 0.0;
    // Exits from here on store the current value in fx; the parameter errors above leave fx
    // untouched.
    const auto finish = [&](std::int32_t code) {
        if (fx != nullptr)
            *fx = value;
        return code;
    };
    if (!storage.allocate(n, p, orthantwise))
        return finish(kLbfgsOutOfMemory);

    double* g = storage.g;
    double* gp = storage.gp;
    double* xp = storage.xp;
    double* d = storage.d;
    double* pg = storage.pg;
    const std::int32_t start = p.orthantwiseStart, end = p.orthantwiseEnd;
    LbfgsCallbackData cd{n, instance, evaluate, progress};

    value = evaluate(instance, x, g, n, 0.0);
    if (orthantwise) {
        value += p.orthantwiseC * l1Norm(x, start, end);
        pseudoGradient(pg, x, g, n, p.orthantwiseC, start, end);
    }
    if (p.past > 0)
        storage.pastValues[0] = value;

    // The gradient the direction and the convergence test use.
    const double* descent = orthantwise ? pg : g;
    // No pairs exist yet, so the first direction is steepest descent.
    for (std::int32_t i = 0; i < n; ++i)
        d[i] = -descent[i];

    double xnorm = norm(x, n), gnorm = norm(descent, n);
    // With the norm of x held at 1 or more, the convergence test is relative for large x and
    // absolute near the origin.
    if (xnorm < 1.0)
        xnorm = 1.0;
    if (gnorm / xnorm <= p.epsilon)
        return finish(kLbfgsAlreadyMinimized);

    // Makes the first trial move x by a distance of 1, whatever the size of the gradient.
    double step = 1.0 / norm(d, n);
    std::int32_t k = 1, endPair = 0;
    for (;;) {
        // The search overwrites x and g, and both the restore after a failure and the correction
        // pair need the old ones.
        std::copy(x, x + n, xp);
        std::copy(g, g + n, gp);

        const std::int32_t ls = search(n, x, &value, g, d, &step, xp, orthantwise ? pg : gp, storage.w, &cd, &p);
        if (orthantwise)
            pseudoGradient(pg, x, g, n, p.orthantwiseC, start, end);
        if (ls < 0) {
            std::copy(xp, xp + n, x);
            std::copy(gp, gp + n, g);
            return finish(ls);
        }

        xnorm = norm(x, n);
        gnorm = norm(descent, n);
        // A nonzero result from the callback stops the run and becomes the return code; x keeps
        // the point just accepted.
        if (progress != nullptr)
            if (const std::int32_t stop = progress(instance, x, g, value, xnorm, gnorm, step, n, k, ls); stop != 0)
                return finish(stop);

        if (xnorm < 1.0)
            xnorm = 1.0;
        if (gnorm / xnorm <= p.epsilon)
            return finish(kLbfgsSuccess);

        if (p.past > 0) {
            // The slot about to be overwritten holds the value from p.past iterations ago: with
            // past = 3 and k = 5, slot 2 was written at k = 2. The first comparison, at k = past,
            // uses the starting value.
            const double previous = storage.pastValues[k % p.past];
            if (p.past <= k && (previous - value) / value < p.delta)
                return finish(kLbfgsStop);
            storage.pastValues[k % p.past] = value;
        }

        // k iterations are complete here, so exactly maxIterations run; 0 means no limit.
        if (p.maxIterations != 0 && p.maxIterations < k + 1)
            return finish(kLbfgsMaximumIteration);

        // The newest correction pair.
        double* sNew = storage.s[endPair];
        double* yNew = storage.y[endPair];
        for (std::int32_t i = 0; i < n; ++i) {
            sNew[i] = x[i] - xp[i];
            yNew[i] = g[i] - gp[i];
        }
        // A positive ys keeps the implied Hessian approximation positive definite, so that d
        // descends. Searches that meet a Wolfe slope test with a constant below 1 provide it.
        const double ys = dot(yNew, sNew, n);
        const double yy = dot(yNew, yNew, n);
        storage.ys[endPair] = ys;

        // Until m pairs exist only the k stored ones are used; the modulo then makes the newest
        // pair overwrite the oldest.
        const std::int32_t bound = std::min(p.m, k);
        ++k;
        endPair = (endPair + 1) % p.m;

        // Two-loop recursion: d = -H g with the initial scaling ys / yy.
        for (std::int32_t i = 0; i < n; ++i)
            d[i] = -descent[i];
        // Walks from the newest pair to the oldest. With m = 3 and endPair = 1, j takes 0, 2, 1;
        // adding p.m before the remainder avoids a negative index.
        std::int32_t j = endPair;
        for (std::int32_t i = 0; i < bound; ++i) {
            j = (j + p.m - 1) % p.m;
            storage.alpha[j] = dot(storage.s[j], d, n) / storage.ys[j];
            for (std::int32_t t = 0; t < n; ++t)
                d[t] -= storage.alpha[j] * storage.y[j][t];
        }
        for (std::int32_t t = 0; t < n; ++t)
            d[t] *= ys / yy;
        // j still stands on the oldest pair, and this pass must go back up to the newest, using
        // the alpha values stored on the way down.
        for (std::int32_t i = 0; i < bound; ++i) {
            const double beta = dot(storage.y[j], d, n) / storage.ys[j];
            for (std::int32_t t = 0; t < n; ++t)
                d[t] += (storage.alpha[j] - beta) * storage.s[j][t];
            j = (j + 1) % p.m;
        }

        // Components that do not descend along the pseudo-gradient are dropped, since the stored
        // pairs know nothing of the L1 term.
        if (orthantwise)
            for (std::int32_t i = start; i < end; ++i)
                if (d[i] * pg[i] >= 0.0)
                    d[i] = 0.0;
        // The direction now carries curvature scaling, so the full step is the natural first
        // trial.
        step = 1.0;
    }
}

} // namespace qvn
