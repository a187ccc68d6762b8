
/*
 * Checks the quadric arithmetic behind collapse costs in three ways: what an evaluated error means
 * geometrically, where each coefficient sits in the packed array, and whether the faster
 * evaluators reproduce a plain loop bit for bit. The templated helpers take the dimension count,
 * and in the lane helper the lane count too, so one body serves several instances. Expected values
 * come from code or arithmetic separate from the evaluator under test. Random inputs use fixed
 * seeds, so a failure can be repeated.
 */
#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using decimation_fixtures::randomPoint;
using decimation_fixtures::squaredDistanceToPlane;
using qvn::AttributePoint;
using qvn::AttributeQuadric;

template <std::size_t N>
void expectTriangleQuadricMeasuresPlaneDistance()
{
    std::mt19937 random(N);
    for (int trial = 0; trial < 20; ++trial) {
        const auto p = randomPoint<N>(random), q = randomPoint<N>(random), r = randomPoint<N>(random);
        const AttributeQuadric<N> quadric = qvn::triangleQuadric(p, q, r);
        for (int k = 0; k < 5; ++k) {
            const auto x = randomPoint<N>(random);
            const double expected = squaredDistanceToPlane(x, p, q, r);
            // The tolerance grows with the distance: 1e-9 for a point on the plane, about 1e-7 for
            // a squared distance of 100.
            EXPECT_NEAR(qvn::evaluateQuadric(quadric, x), expected, 1e-9 * (1.0 + expected)) << "n = " << N;
        }
        // The triangle's own corners lie on the plane.
        EXPECT_NEAR(qvn::evaluateQuadric(quadric, r), 0.0, 1e-9);
    }
}

TEST(AttributeQuadricTest, TriangleQuadricErrorIsTheSquaredDistanceToTheTrianglePlane)
{
    expectTriangleQuadricMeasuresPlaneDistance<5>();
    expectTriangleQuadricMeasuresPlaneDistance<6>();
    expectTriangleQuadricMeasuresPlaneDistance<8>();
}

TEST(AttributeQuadricTest, DegenerateTriangleMeasuresDistanceToItsLine)
{
    // Two coincident corners: e1 stays zero and the quadric measures the distance from the
    // line through p and r.
    const AttributePoint<5> p{0, 0, 0, 0, 0}, r{1, 0, 0, 0, 0};
    const AttributeQuadric<5> quadric = qvn::triangleQuadric(p, p, r);
    // Dividing a zero-length edge by its length would put NaN here and spoil each later sum that
    // takes in this quadric.
    for (double v : quadric.q)
        EXPECT_TRUE(std::isfinite(v));
    // The line is the first axis, so the 7 costs nothing and the offsets 1 and 2 give 1 + 4 = 5.
    EXPECT_NEAR(qvn::evaluateQuadric(quadric, AttributePoint<5>{7, 1, 0, 2, 0}), 5.0, 1e-12);
}

TEST(AttributeQuadricTest, PlaneQuadricIgnoresTheAttributes)
{
    // Not a unit vector (its squared length is 0.5), so the expected value is the squared plane
    // expression, with no division by the length.
    const qvn::Vec3 normal{0.3, -0.4, 0.5};
    const double d = 0.7;
    const AttributeQuadric<8> quadric = qvn::planeQuadric<8>(normal, d);
    std::mt19937 random(3);
    for (int k = 0; k < 10; ++k) {
        auto x = randomPoint<8>(random);
        const double expected = std::pow(normal[0] * x[0] + normal[1] * x[1] + normal[2] * x[2] + d, 2);
        EXPECT_NEAR(qvn::evaluateQuadric(quadric, x), expected, 1e-12);
        for (std::size_t i = 3; i < 8; ++i)
            x[i] = 100.0 * double(k + 1);
        EXPECT_NEAR(qvn::evaluateQuadric(quadric, x), expected, 1e-12);
    }
}

// The error as plain loops over the packed record, in the order the decimator's costs were
// first computed in: the unrolled evaluation and the side-by-side one must give its bits,
// or a speed change would move the collapse order.
template <std::size_t N>
double errorInLoopOrder(const AttributeQuadric<N>& quadric, const AttributePoint<N>& x)
{
    double sum = quadric.c();
    for (std::size_t i = 0; i < N; ++i) {
        double offDiagonal = 0.0;
        for (std::size_t j = 0; j < i; ++j)
            offDiagonal += quadric.a(i, j) * x[j];
        // The matrix is symmetric, so the part left of the diagonal counts twice. This and the
        // next addition stay separate because floating-point sums depend on their order, and
        // joining them could change the last bits.
        sum += x[i] * (2.0 * offDiagonal + quadric.a(i, i) * x[i]);
        sum += 2.0 * quadric.b(i) * x[i];
    }
    return sum;
}

template <std::size_t N, std::size_t L>
void expectEvaluationsGiveTheBitsOfTheLoops()
{
    std::mt19937 random(N + L);
    std::vector<AttributeQuadric<N>> quadrics;
    std::vector<AttributePoint<N>> points;
    for (int trial = 0; trial < 24; ++trial) {
        AttributeQuadric<N> sum;
        for (int k = 0; k <= trial % 4; ++k)
            sum += qvn::triangleQuadric(randomPoint<N>(random), randomPoint<N>(random), randomPoint<N>(random)) *
                   (0.5 + k);
        quadrics.push_back(sum);
        points.push_back(randomPoint<N>(random));
    }
    // Windows of L quadrics advance by one, so each of these special values passes through every
    // lane position.
    points[3][N - 1] = std::numeric_limits<double>::quiet_NaN();
    points[5][0] = std::numeric_limits<double>::infinity();
    points[7][1] = -0.0;
    for (std::size_t first = 0; first + L <= quadrics.size(); ++first) {
        const AttributeQuadric<N>* q[L];
        const AttributePoint<N>* x[L];
        double errors[L];
        for (std::size_t s = 0; s < L; ++s) {
            q[s] = &quadrics[first + s];
            x[s] = &points[first + s];
        }
        qvn::evaluateQuadricLanes<N, L>(q, x, errors);
        // The AVX copy of four lanes, where the processor runs it.
        double wide[4] = {};
        // The lane count is known at compile time, but AVX support only at run time; without it
        // the wide results stay zero and are not compared.
        const bool checkWide = L == 4 && qvn::wideLanesAvailable();
        if constexpr (L == 4) {
            if (checkWide)
                qvn::evaluateFourQuadricsWide<N>(q, x, wide);
        }
        for (std::size_t s = 0; s < L; ++s) {
            const double expected = errorInLoopOrder(*q[s], *x[s]);
            // Any value that is not a number does: which one a sum of two of them gives depends
            // on the operand order the compiler picks.
            const auto bits = [](double v) {
                // NaN never equals itself, so all NaNs map to one pattern, which no ordinary
                // number has. Comparing bits also tells -0.0 from 0.0.
                return std::isnan(v) ? ~std::uint64_t(0) : std::bit_cast<std::uint64_t>(v);
            };
            EXPECT_EQ(bits(qvn::evaluateQuadric(*q[s], *x[s])), bits(expected))
                << "n = " << N << ", quadric " << first + s;
            EXPECT_EQ(bits(errors[s]), bits(expected)) << "n = " << N << ", lanes = " << L << ", quadric " << first + s;
            if (checkWide) {
                EXPECT_EQ(bits(wide[s]), bits(expected)) << "n = " << N << ", wide, quadric " << first + s;
            }
        }
    }
}

TEST(AttributeQuadricTest, UnrolledAndSideBySideEvaluationsGiveTheBitsOfPlainLoops)
{
    expectEvaluationsGiveTheBitsOfTheLoops<5, 2>();
    expectEvaluationsGiveTheBitsOfTheLoops<5, 4>();
    expectEvaluationsGiveTheBitsOfTheLoops<6, 4>();
    expectEvaluationsGiveTheBitsOfTheLoops<8, 2>();
    expectEvaluationsGiveTheBitsOfTheLoops<8, 4>();
}

TEST(AttributeQuadricTest, PackedLayoutIsTheLowerTriangleRowByRow)
{
    // n n^T = [1 2 3; 2 4 6; 3 6 9], b = d n = (4, 8, 12), c = 16; attribute rows are zero.
    const AttributeQuadric<5> quadric = qvn::planeQuadric<5>({1.0, 2.0, 3.0}, 4.0);
    // Rows of 1, 2, 3, 4 and 5 entries make 15, then five of b and one c: 21. Entry (2, 1) is at
    // index 3 + 1 = 4, which holds 6.
    const std::array<double, 21> expected{1, 2, 4, 3, 6, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8, 12, 0, 0, 16};
    EXPECT_EQ(quadric.q, expected);
    EXPECT_EQ(quadric.at(1, 2), 6.0);
    EXPECT_EQ(quadric.at(2, 1), 6.0);
    EXPECT_EQ(quadric.b(2), 12.0);
    EXPECT_EQ(quadric.c(), 16.0);
    static_assert(AttributeQuadric<6>::kSize == 28 && AttributeQuadric<8>::kSize == 45);

    AttributeQuadric<5> sum = quadric;
    sum.add(quadric);
    // Doubling and then quartering halves each entry exactly in binary, so exact comparison is
    // sound.
    sum.scale(0.25);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sum.q[i], expected[i] / 2.0);
}

} // namespace
