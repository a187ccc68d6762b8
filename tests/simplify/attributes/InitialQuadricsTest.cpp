#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using decimation_fixtures::AttributeRun;
using decimation_fixtures::randomPoint;
using decimation_fixtures::squaredDistanceToPlane;

// The squared distance of a position from the plane that holds the edge a -> b and stands
// perpendicular to the face with unit normal faceNormal.
double edgePlaneError(const qvn::Vec3& x, const qvn::Vec3& a, const qvn::Vec3& b, const qvn::Vec3& faceNormal)
{
    const qvn::Vec3 along = qvn::scale(qvn::subtract(b, a), 1.0 / std::sqrt(qvn::squaredDistance(a, b)));
    const qvn::Vec3 across = qvn::cross(along, faceNormal);
    const double d = qvn::dot(qvn::subtract(x, a), across) / std::sqrt(qvn::squaredLength(across));
    return d * d;
}

qvn::Vec3 faceNormalOf(const qvn::Vec3& a, const qvn::Vec3& b, const qvn::Vec3& c)
{
    const qvn::Vec3 n = qvn::cross(qvn::subtract(b, a), qvn::subtract(c, a));
    return qvn::scale(n, 1.0 / std::sqrt(qvn::squaredLength(n)));
}

template <std::size_t N>
qvn::Vec3 positionPart(const qvn::AttributePoint<N>& x)
{
    return {x[0], x[1], x[2]};
}

template <class V>
class IsolatedTriangleQuadricsTest : public ::testing::Test {
};
using Variants = ::testing::Types<qvn::UvAttributes, qvn::NormalAttributes, qvn::UvNormalAttributes>;
TYPED_TEST_SUITE(IsolatedTriangleQuadricsTest, Variants);

// Every corner of a lone triangle is a boundary corner: each vertex gets the face quadric
// times area^0.4 and the planes of its two edges, of weight 2 x the clamped factor.
TYPED_TEST(IsolatedTriangleQuadricsTest, FaceTermPlusTheTwoBoundaryPlanesAtEachVertex)
{
    using V = TypeParam;
    constexpr std::size_t n = qvn::kAttributeDimension<V>;
    const std::vector<double> positions{0, 0, 0, 2, 0, 0, 0, 1, 0.5};
    // Attributes as they stand: the normals are not of unit length.
    const std::vector<double> uvs{0.1, 0.2, 0.7, 0.3, 0.2, 0.9};
    const std::vector<double> normals{0, 0, 2, 0.5, 0, 1, -0.3, 0.2, 1};
    struct Case {
        double factor;
        double weight;
    };
    for (const Case& c : {Case{0.5, 1.0}, Case{1.5, 2.0}, Case{0.0, 0.0}, Case{-1.0, 0.0}}) {
        AttributeRun<V> run(positions, {0, 1, 2}, uvs, normals);
        run.params.boundaryPreservationFactor = c.factor;
        run.connect();
        qvn::computeInitialQuadrics(run.state);
        ASSERT_EQ(run.state.quadrics.size(), 3u);

        const qvn::Vec3 p[3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0.5}};
        const qvn::Vec3 normal = faceNormalOf(p[0], p[1], p[2]);
        const double area =
            0.5 * std::sqrt(qvn::squaredLength(qvn::cross(qvn::subtract(p[1], p[0]), qvn::subtract(p[2], p[0]))));
        const auto a = qvn::attributePointOf(run.state, 0);
        const auto b = qvn::attributePointOf(run.state, 1);
        const auto d = qvn::attributePointOf(run.state, 2);
        std::mt19937 random(7);
        for (std::uint32_t v = 0; v < 3; ++v) {
            // The edges v -> v+1 and v-1 -> v meet at v.
            const std::uint32_t next = (v + 1) % 3, previous = (v + 2) % 3;
            for (int k = 0; k < 4; ++k) {
                const auto x = randomPoint<n>(random);
                const qvn::Vec3 xp = positionPart(x);
                const double expected = std::pow(area, 0.4) * squaredDistanceToPlane(x, a, b, d) +
                                        c.weight * (edgePlaneError(xp, p[v], p[next], normal) +
                                                    edgePlaneError(xp, p[previous], p[v], normal));
                EXPECT_NEAR(qvn::evaluateQuadric(run.state.quadrics[v], x), expected, 1e-9 * (1 + expected))
                    << "factor " << c.factor << ", vertex " << v;
            }
        }
    }
}

using Q5 = qvn::AttributeQuadric<5>;

// The plane terms of vertex v: its quadric at the factor 0.5 (weight 1) minus the one at 0.
Q5 planeTerms(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices, std::uint32_t v)
{
    Q5 withPlanes, withoutPlanes;
    for (double factor : {0.5, 0.0}) {
        AttributeRun<qvn::UvAttributes> run(positions, indices);
        run.params.boundaryPreservationFactor = factor;
        run.connect();
        qvn::computeInitialQuadrics(run.state);
        (factor > 0 ? withPlanes : withoutPlanes) = run.state.quadrics[v];
    }
    return withPlanes + withoutPlanes * -1.0;
}

void expectPlaneSum(const Q5& planes, const std::vector<double>& planeErrorsAt, const std::vector<qvn::Vec3>& points,
                    const char* label)
{
    for (std::size_t k = 0; k < points.size(); ++k) {
        const qvn::AttributePoint<5> x{points[k][0], points[k][1], points[k][2], 0.3, -0.2};
        EXPECT_NEAR(qvn::evaluateQuadric(planes, x), planeErrorsAt[k], 1e-9) << label << ", point " << k;
    }
}

// Two faces on the edge a-b: (a, b, c) and (b, a, d). The edge gets a plane (once, from the
// first face's corner, perpendicular to that face) only when the faces fold over by more than
// 90 degrees; every other edge of the two faces is a boundary.
TEST(InitialQuadricsTest, FoldPlaneOnlyBeyondARightAngle)
{
    const qvn::Vec3 a{0, 0, 0}, b{0, 1, 0}, c{1, 0, 0};
    struct Case {
        const char* label;
        qvn::Vec3 d;
        bool fold;
    };
    // Normals: (a, b, c) has (0, 0, -1); (b, a, d) with d = (dx, 0, dz) has (-dz, 0, dx).
    const Case cases[] = {
        {"right angle (dot exactly 0)", {0, 0, 1}, false},
        {"open fold", {-1, 0, 0.5}, false},
        {"sharp fold (dot about -0.89)", {1, 0, 0.5}, true},
    };
    const std::vector<qvn::Vec3> probes{{0.3, 0.7, -0.4}, {-1.2, 0.1, 2.0}, {2.0, -1.0, 0.5}};
    for (const Case& k : cases) {
        const std::vector<double> positions{a[0], a[1], a[2], b[0],   b[1],   b[2],
                                            c[0], c[1], c[2], k.d[0], k.d[1], k.d[2]};
        const std::vector<std::uint32_t> indices{0, 1, 2, 1, 0, 3};
        const qvn::Vec3 n1 = faceNormalOf(a, b, c), n2 = faceNormalOf(b, a, k.d);
        std::vector<double> atA, atB;
        for (const qvn::Vec3& x : probes) {
            const double fold = k.fold ? edgePlaneError(x, a, b, n1) : 0.0;
            atA.push_back(edgePlaneError(x, c, a, n1) + edgePlaneError(x, a, k.d, n2) + fold);
            atB.push_back(edgePlaneError(x, b, c, n1) + edgePlaneError(x, k.d, b, n2) + fold);
        }
        expectPlaneSum(planeTerms(positions, indices, 0), atA, probes, k.label);
        expectPlaneSum(planeTerms(positions, indices, 1), atB, probes, k.label);
    }
}

TEST(InitialQuadricsTest, EdgeOfThreeFacesGetsNoPlane)
{
    // Three faces on a-b, two of them folded sharply onto the first: still no plane on a-b.
    const qvn::Vec3 a{0, 0, 0}, b{0, 1, 0}, c{1, 0, 0}, d{1, 0, 0.5}, e{1, 0.2, -0.5};
    const std::vector<double> positions{a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1],
                                        c[2], d[0], d[1], d[2], e[0], e[1], e[2]};
    const std::vector<std::uint32_t> indices{0, 1, 2, 1, 0, 3, 0, 1, 4};
    const qvn::Vec3 n1 = faceNormalOf(a, b, c), n2 = faceNormalOf(b, a, d), n3 = faceNormalOf(a, b, e);
    const std::vector<qvn::Vec3> probes{{0.3, 0.7, -0.4}, {-1.2, 0.1, 2.0}};
    std::vector<double> atA;
    for (const qvn::Vec3& x : probes)
        atA.push_back(edgePlaneError(x, c, a, n1) + edgePlaneError(x, a, d, n2) + edgePlaneError(x, e, a, n3));
    expectPlaneSum(planeTerms(positions, indices, 0), atA, probes, "three faces");
}

// A face marked as the mirror of an earlier one adds no face term, but its corners take part
// in the plane pass: the pair then weighs like the lone face (whose edges are all
// boundaries). A vertex no face uses keeps the zero quadric.
TEST(InitialQuadricsTest, MarkedMirrorAddsNoFaceTermAndUnusedVertexStaysZero)
{
    const std::vector<double> positions{0, 0, 0, 2, 0, 0, 0, 1, 0.5, 5, 5, 5};
    const std::vector<double> uvs{0.1, 0.2, 0.7, 0.3, 0.2, 0.9, 0, 0};
    AttributeRun<qvn::UvAttributes> lone(positions, {0, 1, 2}, uvs);
    lone.connect();
    qvn::computeInitialQuadrics(lone.state);

    AttributeRun<qvn::UvAttributes> pair(positions, {0, 1, 2, 0, 2, 1}, uvs);
    pair.connect();
    pair.state.doubleSidedFaces = qvn::TriangleBits(2);
    pair.state.doubleSidedFaces.set(1);
    qvn::computeInitialQuadrics(pair.state);

    AttributeRun<qvn::UvAttributes> unmarked(positions, {0, 1, 2, 0, 2, 1}, uvs);
    unmarked.connect();
    qvn::computeInitialQuadrics(unmarked.state);

    ASSERT_EQ(pair.state.quadrics.size(), 4u);
    const auto faceTerm =
        qvn::triangleQuadric(qvn::attributePointOf(lone.state, 0), qvn::attributePointOf(lone.state, 1),
                             qvn::attributePointOf(lone.state, 2)) *
        std::pow(std::sqrt(1.25), 0.4);
    for (std::uint32_t v = 0; v < 3; ++v) {
        for (std::size_t i = 0; i < Q5::kSize; ++i) {
            EXPECT_NEAR(pair.state.quadrics[v].q[i], lone.state.quadrics[v].q[i], 1e-12) << v << "/" << i;
            // Unmarked, the mirror adds its own face term once more.
            EXPECT_NEAR(unmarked.state.quadrics[v].q[i], lone.state.quadrics[v].q[i] + faceTerm.q[i], 1e-12);
        }
    }
    EXPECT_EQ(pair.state.quadrics[3], Q5{});
    EXPECT_EQ(lone.state.quadrics[3], Q5{});
}

} // namespace
