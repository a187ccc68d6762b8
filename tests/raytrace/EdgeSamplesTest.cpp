/*
 * Checks the sampling of points along triangle edges, with and without normals, against points
 * worked out by hand. The expected results share one layout: the vertices come first, then the
 * inner points of each distinct edge, in the order in which the triangles first reach the edges.
 * The expected number of inner points fits ceil(length / spacing) - 1, so neighbouring points are
 * never further apart than the spacing. Refused requests must return code 1 and leave output
 * vectors as they were, which the tests verify by filling them with 42 beforehand.
 */
#include "RayTraceFixtures.h"

#include "raytrace/EdgeSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rt = qvn::raytrace;
using namespace raytest;

namespace {

// The size assertion returns from this helper before the loop could read past the shorter vector,
// but the calling test carries on. The tolerance absorbs rounding in thirds such as 1.0 / 3.
void expectPoints(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << "value " << i;
}

} // namespace

TEST(EdgeSamples, EveryDistinctEdgeIsSampledOnce)
{
    // Unit quad, spacing 0.5: each side gets its midpoint, the shared diagonal two points.
    const TestMesh q = quad();
    // The diagonal is about 1.41 long: 1.41 / 0.5 rounds up to 3 sections, hence two inner points.
    // The vector is reused without clearing, so each successful call has to replace its contents.
    std::vector<double> points;
    ASSERT_TRUE(rt::sampleEdgePoints(q.positionIndices, q.positions, 0.5, points).ok());
    expectPoints(points, {0,   0,   0, 1,       0,       0, 1,       1,       0, 0, 1, 0, // the positions
                          0.5, 0,   0, 1.0 / 3, 1.0 / 3, 0, 2.0 / 3, 2.0 / 3, 0,          // (0,1), (0,2)
                          1,   0.5, 0, 0,       0.5,     0, 0.5,     1,       0});        // (1,2), (0,3), (2,3)

    // Exactly twice the spacing: one midpoint; not longer than the spacing: none.
    const qvn::DoubleVector p = doubles({0, 0, 0, 2, 0, 0, 0, 1, 0});
    ASSERT_TRUE(rt::sampleEdgePoints(indices({0, 1, 2}), p, 1.0, points).ok());
    // The slanted edge from (2,0,0) to (0,1,0) is about 2.24 long and is cut into three parts,
    // giving points at one third and two thirds.
    expectPoints(points, {0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 4.0 / 3, 1.0 / 3, 0, 2.0 / 3, 2.0 / 3, 0});

    // A range of triangles and values; positions are addressed by absolute index.
    ASSERT_TRUE(rt::sampleEdgePoints(q.positionIndices, q.positions, 3, 6, 6, 12, 1.0, points).ok());
    // Values 6 to 12 are vertices 2 and 3, and indices 3 to 6 are the second triangle. Its
    // diagonal gets the midpoint (0.5, 0.5, 0), computed from vertex 0 although that vertex lies
    // outside the value range and is not output itself.
    expectPoints(points, {1, 1, 0, 0, 1, 0, 0.5, 0.5, 0});
}

TEST(EdgeSamples, InvalidRequestsWriteNothing)
{
    const TestMesh q = quad();
    const qvn::UIntVector outOfRange = indices({0, 1, 7});
    // Four values hold one whole vertex and a stray number. The case below asks only for values 0
    // to 3, so the range itself is whole and the buffer is not.
    const qvn::DoubleVector ragged = doubles({0, 0, 0, 1});
    struct Case {
        const char* name;
        const qvn::UIntVector* indices;
        const qvn::DoubleVector* positions;
        std::size_t firstIndex, lastIndex, firstValue, lastValue;
        double spacing;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // For the quad, 0, 6, 0, 12 with spacing 0.5 covers its six indices and twelve values and
    // would be accepted.
    const Case cases[] = {
        {"first index not a multiple of 3", &q.positionIndices, &q.positions, 1, 6, 0, 12, 0.5},
        {"last index past the buffer", &q.positionIndices, &q.positions, 0, 9, 0, 12, 0.5},
        {"spacing 0", &q.positionIndices, &q.positions, 0, 6, 0, 12, 0.0},
        {"negative spacing", &q.positionIndices, &q.positions, 0, 6, 0, 12, -1.0},
        {"spacing not a number", &q.positionIndices, &q.positions, 0, 6, 0, 12, nan},
        {"infinite spacing", &q.positionIndices, &q.positions, 0, 6, 0, 12, inf},
        {"value range past the positions", &q.positionIndices, &q.positions, 0, 6, 0, 15, 0.5},
        {"positions not a multiple of 3", &q.positionIndices, &ragged, 0, 6, 0, 3, 0.5},
        {"index without position", &outOfRange, &q.positions, 0, 3, 0, 12, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> points{42.0};
        const qvn::Result r = rt::sampleEdgePoints(*c.indices, *c.positions, c.firstIndex, c.lastIndex, c.firstValue,
                                                   c.lastValue, c.spacing, points);
        EXPECT_EQ(r.code(), 1);
        EXPECT_EQ(r.messageText(), "");
        EXPECT_EQ(points, std::vector<double>{42.0});
    }
    // The short overload, which takes whole buffers, refuses an empty index buffer instead of
    // returning just the positions.
    std::vector<double> points{42.0};
    EXPECT_EQ(rt::sampleEdgePoints(qvn::UIntVector(), q.positions, 0.5, points).code(), 1);
    EXPECT_EQ(points, std::vector<double>{42.0});
}

TEST(EdgeSamples, NormalsAreInterpolatedAlongTheEdge)
{
    // The edge lengths are 4, about 4.03 and 0.5. At spacing 1 the second one just exceeds four
    // sections, so it gets four inner points where the first gets three.
    const qvn::DoubleVector positions = doubles({0, 0, 0, 4, 0, 0, 0, 0.5, 0});
    const qvn::UIntVector positionIndices = indices({0, 1, 2});
    const qvn::DoubleVector normals = doubles({0, 0, 1, 1, 0, 0});
    // Normals have their own indices: vertices 0 and 2 share (0, 0, 1), vertex 1 has (1, 0, 0).
    const qvn::UIntVector normalIndices = indices({0, 1, 0});

    qvn::DoubleVector points, pointNormals;
    ASSERT_TRUE(
        rt::sampleEdgePointsWithNormals(positionIndices, positions, normalIndices, normals, 1.0, points, pointNormals)
            .ok());
    // Three re-laid vertices, three samples on edge (0, 1), four on (1, 2), none on (0, 2).
    ASSERT_EQ(points.size(), 3u * 10u);
    ASSERT_EQ(pointNormals.size(), points.size());
    // The sample at x = 1 lies nearest vertex 0 and carries mostly its normal (0, 0, 1).
    EXPECT_DOUBLE_EQ(points[9], 1.0);
    const double nx = pointNormals[9], nz = pointNormals[11];
    // A quarter of the way along, the blend is 0.75 * (0, 0, 1) + 0.25 * (1, 0, 0) = (0.25, 0,
    // 0.75). Scaled to unit length this is about (0.316, 0, 0.949).
    EXPECT_NEAR(nx, 0.25 / std::sqrt(0.25 * 0.25 + 0.75 * 0.75), 1e-12);
    EXPECT_NEAR(nz, 0.75 / std::sqrt(0.25 * 0.25 + 0.75 * 0.75), 1e-12);
    EXPECT_GT(nz, nx);
    for (std::size_t i = 0; i < pointNormals.size(); i += 3)
        EXPECT_NEAR(std::hypot(pointNormals[i], pointNormals[i + 1], pointNormals[i + 2]), 1.0, 1e-12);

    // Invalid input leaves both outputs alone.
    qvn::DoubleVector untouched = doubles({42}), untouchedNormals = doubles({42});
    // The refusals are, in turn, two normal indices for three position indices, a normal index 5
    // with only two normals, and a spacing of 0.
    EXPECT_EQ(rt::sampleEdgePointsWithNormals(positionIndices, positions, indices({0, 1}), normals, 1.0, untouched,
                                              untouchedNormals)
                  .code(),
              1);
    EXPECT_EQ(rt::sampleEdgePointsWithNormals(positionIndices, positions, indices({0, 1, 5}), normals, 1.0, untouched,
                                              untouchedNormals)
                  .code(),
              1);
    EXPECT_EQ(rt::sampleEdgePointsWithNormals(positionIndices, positions, normalIndices, normals, 0.0, untouched,
                                              untouchedNormals)
                  .code(),
              1);
    EXPECT_EQ(untouched.vector(), std::vector<double>{42});
    EXPECT_EQ(untouchedNormals.vector(), std::vector<double>{42});
}
