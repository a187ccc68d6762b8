#include "tests/simplify/support/CollapseCore.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

using qvn::Quadric;
using qvn::Vec3;

namespace {

// The general cofactor inverse of a 3 x 3 matrix (row by row), the reference for the
// decimator's symmetric solve; ok when |det| > threshold (a determinant that is not a number
// fails).
struct Inverse3x3 {
    std::array<double, 9> inverse{};
    double determinant = 0.0;
    bool ok = false;
};

Inverse3x3 solve3x3(const std::array<double, 9>& m, double threshold)
{
    Inverse3x3 result;
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    result.determinant = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!(std::fabs(result.determinant) > threshold))
        return result;
    const double f = 1.0 / result.determinant;
    result.inverse = {c00 * f, (m[2] * m[7] - m[1] * m[8]) * f, (m[1] * m[5] - m[2] * m[4]) * f,
                      c01 * f, (m[0] * m[8] - m[2] * m[6]) * f, (m[2] * m[3] - m[0] * m[5]) * f,
                      c02 * f, (m[1] * m[6] - m[0] * m[7]) * f, (m[0] * m[4] - m[1] * m[3]) * f};
    result.ok = true;
    return result;
}

Vec3 randomPoint(std::mt19937& random)
{
    std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
    return {coordinate(random), coordinate(random), coordinate(random)};
}

double distanceToPlaneSquared(const Vec3& x, const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 n = qvn::cross(qvn::subtract(p1, p0), qvn::subtract(p2, p0));
    const double d = qvn::dot(n, qvn::subtract(x, p0));
    return d * d / qvn::squaredLength(n);
}

double determinant(const std::array<double, 9>& m) { return solve3x3(m, -1.0).determinant; }

// Sum of the planes x = a, y = b, z = c: minimum exactly at (a, b, c) with A = I.
Quadric pointQuadric(const Vec3& p)
{
    return qvn::planeQuadric({1, 0, 0}, p) + qvn::planeQuadric({0, 1, 0}, p) + qvn::planeQuadric({0, 0, 1}, p);
}

} // namespace

TEST(Quadric, PackedOrderIsTheUpperTriangleByColumns)
{
    const Quadric q = qvn::makeQuadric({1, 2, 4, 2, 3, 5, 4, 5, 6}, {7, 8, 9}, 10);
    EXPECT_EQ(q.q, (std::array<double, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(q.at(2, 1), 5);
    EXPECT_EQ(q.at(3, 0), 7);
    // The error of (p, 1)^T Q (p, 1) at p = (1, 0, 0): q00 + 2 q03 + q33.
    EXPECT_DOUBLE_EQ(qvn::quadricError(q, {1, 0, 0}), 1 + 14 + 10);
}

TEST(Quadric, TrianglePlaneQuadricMeasuresSquaredDistanceToThePlaneOrTheLine)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 50; ++trial) {
        const Vec3 p0 = randomPoint(random), p1 = randomPoint(random), p2 = randomPoint(random);
        const Quadric q = qvn::trianglePlaneQuadric(p0, p1, p2);
        const Vec3 x = randomPoint(random);
        EXPECT_NEAR(qvn::quadricError(q, x), distanceToPlaneSquared(x, p0, p1, p2), 1e-9);
    }
    // Corners on one line: the squared distance to that line.
    const Quadric line = qvn::trianglePlaneQuadric({0, 0, 0}, {1, 0, 0}, {3, 0, 0});
    EXPECT_NEAR(qvn::quadricError(line, {5, 3, 4}), 25.0, 1e-12);
    // First two corners equal: the line through p0 and p2.
    const Quadric repeated = qvn::trianglePlaneQuadric({0, 0, 0}, {0, 0, 0}, {0, 0, 2});
    EXPECT_NEAR(qvn::quadricError(repeated, {3, 4, 7}), 25.0, 1e-12);
}

TEST(Quadric, ProbabilisticQuadricWithoutNoiseIsTheScaledPlaneQuadric)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 50; ++trial) {
        const Vec3 p0 = randomPoint(random), p1 = randomPoint(random), p2 = randomPoint(random);
        const double n2 = qvn::squaredLength(qvn::cross(qvn::subtract(p1, p0), qvn::subtract(p2, p0)));
        const Quadric expected = qvn::trianglePlaneQuadric(p0, p1, p2) * n2;
        const Quadric actual = qvn::probabilisticTriangleQuadric(p0, p1, p2, 0.0);
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_NEAR(actual.q[i], expected.q[i], 1e-9 * (1.0 + std::fabs(expected.q[i]))) << i;
    }
}

TEST(Quadric, ProbabilisticQuadricOfAThinTriangleHasFullRank)
{
    const Vec3 p0{0, 0, 0}, p1{1, 0, 0}, p2{0.5, 1e-9, 0};
    EXPECT_LT(std::fabs(determinant(qvn::trianglePlaneQuadric(p0, p1, p2).blockA())), 1e-12);
    const Quadric noisy = qvn::probabilisticTriangleQuadric(p0, p1, p2, 0.1);
    EXPECT_GT(determinant(noisy.blockA()), 1e-9);
    // The expected error is positive everywhere, also on the triangle itself.
    EXPECT_GT(qvn::quadricError(noisy, {0.5, 0, 0}), 0.0);
}

TEST(Quadric, QuadricMinimumSolvesBySymmetricCofactors)
{
    const Quadric q = qvn::makeQuadric({2, 0, 0, 0, 4, 1, 0, 1, 1}, {1, 1, 1}, 0);
    const qvn::QuadricMinimum<double> minimum = qvn::quadricMinimum(q.q.data());
    EXPECT_DOUBLE_EQ(minimum.determinant, 6.0);
    const Vec3 expected{-0.5, 0.0, -1.0};
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(minimum.x[k], expected[k], 1e-15);
    const Quadric unknown = qvn::makeQuadric({NAN, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, 0);
    EXPECT_FALSE(std::fabs(qvn::quadricMinimum(unknown.q.data()).determinant) > qvn::kSingularQuadricDeterminant);
}

TEST(Quadric, OptimalCollapsePointFallsBackInOrder)
{
    const Vec3 low{0, 0, 0}, high{1, 0, 0};
    struct Case {
        const char* name;
        Quadric quadric;
        Vec3 expected;
    };
    const Case cases[] = {
        // 10 |low - high|^2 = 10 > |x - m|^2 = 1 + 2.99^2.
        {"optimum inside the limit", pointQuadric({1.5, 2.99, 0}), {1.5, 2.99, 0}},
        // Exactly on the limit (|x - m|^2 = 1 + 9 = 10): rejected; the segment minimum
        // clamps to t = 0, the high end.
        {"optimum on the limit", pointQuadric({1.5, 3, 0}), high},
        // A plane across the segment at x = 0.25 is singular; its segment minimum is there.
        {"segment minimum", qvn::planeQuadric({1, 0, 0}, {0.25, 0, 0}), {0.25, 0, 0}},
        // The plane z = 0 contains the segment: singular and flat along it; every error is
        // 0, so the midpoint.
        {"flat", qvn::planeQuadric({0, 0, 1}, {0, 0, 0}), {0.5, 0, 0}},
        // A constant error of 1 (A = 0, b = 0, c = 1): equal errors choose the midpoint.
        {"equal errors", qvn::makeQuadric({}, {}, 1.0), {0.5, 0, 0}},
    };
    for (const Case& c : cases) {
        const Vec3 p = qvn::optimalCollapsePoint(c.quadric, low, high);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], c.expected[k], 1e-12) << c.name;
    }
}

TEST(Quadric, ChooseCollapsePointPrefersTheStrictlySmallestError)
{
    const Vec3 low{0, 0, 0}, high{1, 0, 0}, middle{0.5, 0, 0};
    // Squared distance to the plane x = 0 (through low) and x = 1 (through high), scaled up
    // so that no error counts as negligible.
    const Quadric atLow = qvn::planeQuadric({1, 0, 0}, low) * 10.0 + qvn::makeQuadric({}, {}, 1.0);
    const Quadric atHigh = qvn::planeQuadric({1, 0, 0}, high) * 10.0 + qvn::makeQuadric({}, {}, 1.0);
    EXPECT_EQ(qvn::chooseCollapsePoint(atLow, low, high, middle), qvn::kChooseLow);
    EXPECT_EQ(qvn::chooseCollapsePoint(atHigh, low, high, middle), qvn::kChooseHigh);
    EXPECT_EQ(qvn::chooseCollapsePoint(qvn::makeQuadric({}, {}, 1e-8), low, high, middle), qvn::kChooseMidpoint);
    EXPECT_EQ(qvn::chooseCollapsePoint(qvn::makeQuadric({}, {}, 0.5e-8), low, high, middle), qvn::kChooseMidpoint);
}

TEST(Quadric, SegmentSearchFailsOnFlatOrUnknownCurvature)
{
    EXPECT_FALSE(qvn::minimizeOnSegment(qvn::planeQuadric({0, 0, 1}, {0, 0, 0}), {0, 0, 0}, {1, 0, 0}).ok);
    EXPECT_FALSE(
        qvn::minimizeOnSegment(qvn::makeQuadric({NAN, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0), {0, 0, 0}, {1, 0, 0}).ok);
    const qvn::SegmentMinimum beyond =
        qvn::minimizeOnSegment(qvn::planeQuadric({1, 0, 0}, {-3, 0, 0}), {0, 0, 0}, {1, 0, 0});
    ASSERT_TRUE(beyond.ok);
    EXPECT_EQ(beyond.t, 1.0);
}

TEST(Quadric, OptimalCollapsePointIsTheGeneralInverseSolutionToTheBit)
{
    // Sums of a few random planes: regular, nearly singular and singular blocks. Where the
    // general cofactor inverse accepts the block and its optimum, the point must have the
    // same bits as that inverse times -b.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> planeCount(1, 5);
    int compared = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        Quadric q;
        const int planes = planeCount(random);
        for (int k = 0; k < planes; ++k)
            q += qvn::trianglePlaneQuadric(randomPoint(random), randomPoint(random), randomPoint(random)) * 1.7;
        const Vec3 low = randomPoint(random);
        const Vec3 high = randomPoint(random);
        const Inverse3x3 inverse = solve3x3(q.blockA(), qvn::kSingularQuadricDeterminant);
        const Vec3 expected = qvn::scale(qvn::multiply3x3(inverse.inverse, q.vectorB()), -1.0);
        if (!inverse.ok ||
            !(10.0 * qvn::squaredDistance(low, high) > qvn::squaredDistance(expected, qvn::midpoint(low, high))))
            continue;
        const Vec3 p = qvn::optimalCollapsePoint(q, low, high);
        for (std::size_t k = 0; k < 3; ++k)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(p[k]), std::bit_cast<std::uint64_t>(expected[k])) << trial;
        ++compared;
    }
    EXPECT_GT(compared, 100);
}
