#include "raytrace/TriangleDistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace rt = qvn::raytrace;
using rt::Vec3f;

namespace {

using Vec3d = std::array<double, 3>;

Vec3d widen(const Vec3f& v) { return {v[0], v[1], v[2]}; }
Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d cross(const Vec3d& a, const Vec3d& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double segmentDistance(const Vec3d& p, const Vec3d& a, const Vec3d& b)
{
    const Vec3d e = sub(b, a);
    const double l = dot(e, e);
    const double t = l > 0 ? std::clamp(dot(sub(p, a), e) / l, 0.0, 1.0) : 0.0;
    const Vec3d q{a[0] + t * e[0], a[1] + t * e[1], a[2] + t * e[2]};
    return std::sqrt(dot(sub(p, q), sub(p, q)));
}

// In double precision: the plane distance when p projects inside, else the nearest edge.
double bruteForceDistance(const Vec3f& pf, const Vec3f& af, const Vec3f& bf, const Vec3f& cf)
{
    const Vec3d p = widen(pf), a = widen(af), b = widen(bf), c = widen(cf);
    double best = std::min({segmentDistance(p, a, b), segmentDistance(p, b, c), segmentDistance(p, c, a)});
    const Vec3d n = cross(sub(b, a), sub(c, a));
    const double nn = dot(n, n);
    if (nn > 0) {
        const double h = dot(sub(p, a), n) / nn;
        const Vec3d q{p[0] - h * n[0], p[1] - h * n[1], p[2] - h * n[2]};
        const bool inside = dot(cross(sub(b, a), sub(q, a)), n) >= 0 && dot(cross(sub(c, b), sub(q, b)), n) >= 0 &&
                            dot(cross(sub(a, c), sub(q, c)), n) >= 0;
        if (inside)
            best = std::min(best, std::fabs(h) * std::sqrt(nn));
    }
    return best;
}

// The Bary answer's point, rebuilt from its weights.
Vec3d fromWeights(const rt::TriangleClosestPoint& r, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    const double wc = 1.0 - r.weightA - r.weightB;
    return {r.weightA * a[0] + r.weightB * b[0] + wc * c[0], r.weightA * a[1] + r.weightB * b[1] + wc * c[1],
            r.weightA * a[2] + r.weightB * b[2] + wc * c[2]};
}

} // namespace

TEST(TriangleDistance, RegionsAndDegenerateTriangles)
{
    struct Case {
        const char* name;
        Vec3f p, a, b, c;
        float distance;
    };
    const Vec3f o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
    const Case cases[] = {
        {"beyond vertex a", {-1, -1, 0.5f}, o, x, y, 1.5f},
        {"beyond vertex b", {2, -1, 0}, o, x, y, std::sqrt(2.0f)},
        {"outside edge ab", {0.5f, -1, 0}, o, x, y, 1.0f},
        {"outside edge bc", {1, 1, 0}, o, x, y, std::sqrt(0.5f)},
        {"above the interior", {0.2f, 0.2f, 0.7f}, o, x, y, 0.7f},
        {"below the interior", {0.2f, 0.2f, -0.4f}, o, x, y, 0.4f},
        {"equal corners", {1, 1, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 2.0f},
        {"zero-length edge, beyond its end", {3, 0, 0}, o, o, {2, 0, 0}, 1.0f},
        {"zero-length edge, beside it", {1, 1, 0}, o, o, {2, 0, 0}, 1.0f},
        {"collinear corners, beside", {1, 2, 0}, o, x, {2, 0, 0}, 2.0f},
        {"collinear corners, beyond", {-1, 0, 0}, o, x, {2, 0, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(rt::closestPointOnTriangleF(c.p, c.a, c.b, c.c), c.distance, 1e-6f);
        const rt::TriangleClosestPoint r = rt::closestPointOnTriangleBary(c.p, c.a, c.b, c.c);
        EXPECT_NEAR(r.distance, c.distance, 1e-6f);
        const Vec3d rebuilt = fromWeights(r, c.a, c.b, c.c);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rebuilt[std::size_t(k)], r.point[std::size_t(k)], 1e-6);
        }
        EXPECT_NEAR(std::sqrt(dot(sub(widen(r.point), widen(c.p)), sub(widen(r.point), widen(c.p)))), c.distance, 1e-6);
    }
}

TEST(TriangleDistance, AgreesWithBruteForceOnRandomPairs)
{
    std::mt19937 random(20240519u);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    auto point = [&] { return Vec3f{coordinate(random), coordinate(random), coordinate(random)}; };
    int failures = 0;
    for (int i = 0; i < 10000 && failures < 10; ++i) {
        const Vec3f p = point(), a = point(), b = point(), c = point();
        const double expected = bruteForceDistance(p, a, b, c);
        const double tolerance = 1e-5 * std::max(1.0, expected);
        const double f = rt::closestPointOnTriangleF(p, a, b, c);
        const rt::TriangleClosestPoint bary = rt::closestPointOnTriangleBary(p, a, b, c);
        const Vec3d rebuilt = fromWeights(bary, a, b, c);
        const double rebuiltDistance = std::sqrt(dot(sub(rebuilt, widen(p)), sub(rebuilt, widen(p))));
        if (std::fabs(f - expected) > tolerance || std::fabs(bary.distance - expected) > tolerance ||
            std::fabs(rebuiltDistance - expected) > 1e-4 * std::max(1.0, expected)) {
            ++failures;
            ADD_FAILURE() << "pair " << i << ": expected " << expected << ", F " << f << ", Bary " << bary.distance
                          << ", from weights " << rebuiltDistance;
        }
    }
}
