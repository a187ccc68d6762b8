/*
 * Checks bounding boxes, UV angle distortion, surface deviation and the UV overlap call against
 * values worked out by hand. The deviation tests run on a fake scene table that finds closest
 * points by looping over triangles, registered as the service by a guard for the length of one
 * test. Measurements create, fill, commit, query and release scenes there, and its counters show
 * how often. The distortion tests give a mesh a UV set first, then measure it alone and as part of
 * an asset.
 */
#include "AssetOpsFixtures.h"
#include "GeometryFixtures.h"
#include "LogCapture.h"
#include "SceneTestSupport.h"

#include "asset/Measurements.h"
#include "core/NotBuilt.h"
#include "core/RayCastScenes.h"
#include "core/UvUnwrapServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace assetops_test;
using geometry_fixtures::doubles;

namespace {

using Vec3f = std::array<float, 3>;

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3f along(const Vec3f& a, const Vec3f& d, float t) { return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]}; }

// The closest point of triangle abc to p (the region tests of the usual textbook method).
Vec3f closestOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    // The regions are tested in the order a, b, ab, c, ac, bc, interior, and later tests rely on
    // the earlier ones having failed. For p = (0.5, 0.5, 0.25) and the triangle (0,0,0), (1,0,0),
    // (1,1,0), d1 = 0.5, d2 = 1, d5 = -0.5 and d6 = -1, so vb = 0 and the ac branch returns a +
    // 0.5 ac = (0.5, 0.5, 0).
    const Vec3f ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const Vec3f bp = sub(p, b);
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    // vc, and below it vb and va, are unnormalised barycentric weights. One at or below zero means
    // p projects onto or beyond the edge opposite that corner; the two sign tests then put the
    // foot between the edge's ends.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return along(a, ab, d1 / (d1 - d3));
    const Vec3f cp = sub(p, c);
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return along(a, ac, d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return along(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Dividing by the sum makes the weights add to 1, so only those of b and c are needed, with a
    // as the starting point.
    const float denom = 1.0f / (va + vb + vc);
    const float v = vb * denom, w = vc * denom;
    return {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w};
}

// A scene table that answers closest-point queries by brute force in single precision.
class BruteForceScenes : public qvn::IRayCastScenes {
public:
    struct Scene {
        std::vector<Vec3f> vertices;
        std::vector<std::uint32_t> indices;
        std::uint32_t base = 0;
        bool committed = false;
    };
    std::vector<Scene> scenes;
    int released = 0;

    // The handle is the position in the table. Entries are never erased, so handles stay valid
    // after a release and the table size counts the create calls.
    std::uint32_t createEmbreeScene() override
    {
        scenes.emplace_back();
        return std::uint32_t(scenes.size() - 1);
    }
    // Empties the entry but keeps its handle, so a caller can measure several parts through one
    // entry. The two numbers are ignored; the vectors grow as needed.
    void initEmbreeScene(std::uint32_t h, std::uint32_t, std::uint32_t) override { scenes.at(h) = Scene(); }
    void beginEmbreeMesh(std::uint32_t h) override { scenes.at(h).base = std::uint32_t(scenes.at(h).vertices.size()); }
    void addEmbreeVertices(std::uint32_t h, const qvn::DoubleVector& p) override
    {
        addEmbreeVertexRange(h, p, 0, p.size());
    }
    // first and last count doubles, not points: 9 to 18 appends three points. A trailing group of
    // fewer than three values is dropped.
    void addEmbreeVertexRange(std::uint32_t h, const qvn::DoubleVector& p, std::size_t first, std::size_t last) override
    {
        for (std::size_t v = first; v + 3 <= last && v + 3 <= p.size(); v += 3)
            scenes.at(h).vertices.push_back({float(p[v]), float(p[v + 1]), float(p[v + 2])});
    }
    void addEmbreeTriangles(std::uint32_t h, const qvn::UIntVector& i) override
    {
        addEmbreeTriangleRange(h, i, 0, i.size(), 0);
    }
    // Moves indices from the caller's numbering to the scene's: with base 0 and firstVertex 3,
    // index 5 becomes 2. The arithmetic is unsigned, so with base 0 an index below firstVertex
    // wraps to a huge value, which the commit rejects.
    void addEmbreeTriangleRange(std::uint32_t h, const qvn::UIntVector& i, std::size_t first, std::size_t last,
                                std::uint32_t firstVertex) override
    {
        for (std::size_t c = first; c < last; ++c)
            scenes.at(h).indices.push_back(i[c] + scenes.at(h).base - firstVertex);
    }
    // The query uses the indices without bounds checks, so a scene counts as committed only after
    // the whole list has passed here.
    void commitEmbreeScene(std::uint32_t h) override
    {
        for (std::uint32_t index : scenes.at(h).indices)
            if (index >= scenes.at(h).vertices.size())
                throw std::out_of_range("triangle index past the scene's vertices");
        scenes.at(h).committed = true;
    }
    qvn::Result queryClosestPoints(const qvn::DoubleVector& points, std::uint32_t h, double radius,
                                   qvn::DistanceSummary& summary, qvn::DoubleVector*) override
    {
        if (h >= scenes.size() || !scenes[h].committed)
            return qvn::Result(1);
        const Scene& scene = scenes[h];
        // A miss reports this float, so a radius of 0.1 comes back as double(0.1f) and not as 0.1.
        const float r = float(radius);
        double largest = 0.0, sum = 0.0;
        const std::size_t count = points.size() / 3;
        for (std::size_t q = 0; q < count; ++q) {
            const Vec3f p{float(points[3 * q]), float(points[3 * q + 1]), float(points[3 * q + 2])};
            float best = std::numeric_limits<float>::infinity();
            for (std::size_t t = 0; t + 2 < scene.indices.size(); t += 3) {
                const Vec3f c =
                    closestOnTriangle(p, scene.vertices[scene.indices[t]], scene.vertices[scene.indices[t + 1]],
                                      scene.vertices[scene.indices[t + 2]]);
                best = std::min(best, std::sqrt(dot(sub(p, c), sub(p, c))));
            }
            // A point with nothing in reach raises the maximum to the radius but adds 0 to the
            // sum, while the mean still divides by the full point count. With r = 1 and distances
            // 0.5 and 3, the maximum is 1 and the mean 0.25.
            largest = std::max(largest, double(best <= r ? best : r));
            sum += best <= r ? best : 0.0f;
        }
        summary.maximum = largest;
        summary.mean = count ? sum / double(count) : 0.0;
        summary.meanAgain = summary.mean;
        return {};
    }
    void releaseEmbreeScene(std::uint32_t h) override
    {
        scenes.at(h).committed = false;
        ++released;
    }
};

qvn::UIntVector indicesOf(std::initializer_list<std::uint32_t> values)
{
    qvn::UIntVector v;
    v.vector() = values;
    return v;
}

// One triangle with its UV triangle.
struct UvTriangle {
    std::shared_ptr<qvnx::Mesh> mesh;
    // A mean or maximum of absolute angle changes cannot be -1, so an output left unwritten fails
    // the checks near zero.
    double average = -1.0, maximum = -1.0;
    qvn::Result measure(qvnx::DistortionThreshold* threshold = nullptr)
    {
        return qvnx::computeUvAngleDistortion(*mesh, mesh->positionIndices, mesh->uvIndexSets[0], mesh->uvSets[0],
                                              average, maximum, threshold);
    }
};

// A right isosceles triangle (angles pi/2, pi/4, pi/4) mapped onto an equilateral one.
std::shared_ptr<qvnx::Mesh> rightToEquilateral()
{
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false);
    mesh->addUvSet();
    // All sides are 1 long, so the angles change by pi/2 - pi/3 = pi/6 at the right angle and by
    // pi/3 - pi/4 = pi/12 at the other two corners.
    mesh->uvSets[0].vector() = {0, 0, 1, 0, 0.5, std::sqrt(3.0) / 2};
    mesh->uvIndexSets[0] = mesh->positionIndices;
    return mesh;
}

// Captures the log streams.
class MeasurementLog : public LogCapture {};

} // namespace

// The drawn face alone would give maxZ = -0.5, so 0.5 shows that unused positions count. A mesh
// without triangles adds nothing, or its point at 100 would show in the maxima, and the dangling
// node is passed over.
TEST(BoundingBoxes, AssetBoxInWorldSpaceIncludesUnusedPositions)
{
    qvnx::Asset asset;
    // The cube's eight corners; only the face z = -0.5 is drawn.
    auto cube = meshOf({-0.5, -0.5, -0.5, 0.5, -0.5, -0.5, 0.5, 0.5, -0.5, -0.5, 0.5, -0.5,
                        -0.5, -0.5, 0.5,  0.5, -0.5, 0.5,  0.5, 0.5, 0.5,  -0.5, 0.5, 0.5},
                       {0, 2, 1, 0, 3, 2}, false);
    auto undrawn = meshOf({100, 100, 100}, {}, false);
    asset.meshes = {cube, undrawn};
    qvnx::Node node;
    node.mesh = 0;
    node.setMatrix(
        qvnx::test::trsMatrix(Eigen::Vector3d(10, 0, 0), Eigen::Quaterniond::Identity(), Eigen::Vector3d::Ones()));
    qvnx::Node other;
    other.mesh = 1;
    qvnx::Node dangling;
    dangling.mesh = 7; // names no mesh
    asset.rootNode.children = {node, other, dangling};

    qvnx::BoundingBox box;
    asset.computeBoundingBox(box);
    EXPECT_EQ(box.minX, 9.5);
    EXPECT_EQ(box.minY, -0.5);
    EXPECT_EQ(box.minZ, -0.5);
    EXPECT_EQ(box.maxX, 10.5);
    EXPECT_EQ(box.maxY, 0.5);
    EXPECT_EQ(box.maxZ, 0.5);
    EXPECT_EQ(box.maxExtent(), 1.0);

    // The box already holds x = -50; a minX of 0 afterwards means the function starts afresh
    // instead of growing the box.
    qvnx::BoundingBox positionsBox;
    positionsBox.expand(-50, 0, 0);
    qvnx::computePositionsBoundingBox(doubles({0, 0, 0, 1, 2, 3}), positionsBox);
    EXPECT_EQ(positionsBox.minX, 0.0);
    EXPECT_EQ(positionsBox.maxZ, 3.0);
    EXPECT_EQ(positionsBox.maxExtent(), 3.0);

    // A new box is inverted, minimum at the largest double and maximum at the lowest, so a
    // comparison with an ordinary point replaces both limits.
    const qvnx::BoundingBox empty;
    EXPECT_EQ(empty.minX, 1.7976931348623157e308);
    EXPECT_EQ(empty.maxZ, -1.7976931348623157e308);
}

TEST(UvAngleDistortion, TriangleListMeasures)
{
    // A uniformly scaled copy keeps every angle.
    UvTriangle scaled{meshOf({0, 0, 0, 3, 0, 0, 1, 2, 0}, {0, 1, 2}, false)};
    scaled.mesh->addUvSet();
    scaled.mesh->uvSets[0].vector() = {0, 0, 1.5, 0, 0.5, 1};
    scaled.mesh->uvIndexSets[0] = scaled.mesh->positionIndices;
    ASSERT_TRUE(scaled.measure().ok());
    EXPECT_NEAR(scaled.average, 0.0, 1e-6);
    EXPECT_NEAR(scaled.maximum, 0.0, 1e-6);

    UvTriangle right{rightToEquilateral()};
    // The limit lies between the triangle's mean change, pi/9 or about 0.349, and its largest,
    // pi/6 or about 0.524. Triangle 0 is listed, so the mean is not what is compared.
    qvnx::DistortionThreshold threshold{0.4, {}};
    ASSERT_TRUE(right.measure(&threshold).ok());
    const double pi = 3.141592653589793;
    EXPECT_NEAR(right.maximum, pi / 6, 1e-6);
    EXPECT_NEAR(right.average, (pi / 6 + pi / 12 + pi / 12) / 3, 1e-6);
    EXPECT_EQ(threshold.triangles, (std::set<std::uint64_t>{0}));

    // A sliver (a zero corner angle) is skipped but still counts in the divisor.
    UvTriangle withSliver{rightToEquilateral()};
    qvnx::Mesh& mesh = *withSliver.mesh;
    for (double value : {2.0, 0.0, 0.0})
        mesh.positions->pushBack(value);
    // The UV set has only three points, so corner 3 borrows UV point 2 and just the 3D triangle is
    // degenerate. The divisor grows from 3 corners to 6, halving the average to pi/18.
    for (std::uint32_t index : {0u, 1u, 3u}) {
        mesh.positionIndices.pushBack(index);
        mesh.uvIndexSets[0].pushBack(index == 3 ? 2 : index);
    }
    ASSERT_TRUE(withSliver.measure().ok());
    EXPECT_NEAR(withSliver.average, (pi / 6 + pi / 12 + pi / 12) / 6, 1e-6);
    EXPECT_NEAR(withSliver.maximum, pi / 6, 1e-6);
}

TEST(UvAngleDistortion, NothingMeasurableFails)
{
    UvTriangle sliverOnly{meshOf({0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2})};
    qvn::Result result = sliverOnly.measure();
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Failed to compute angle distortion, no valid geometry.");

    // Index buffers of different length measure nothing.
    UvTriangle mismatched{rightToEquilateral()};
    mismatched.mesh->uvIndexSets[0].pushBack(0);
    EXPECT_EQ(mismatched.measure().code(), 4);

    // An index past its buffer skips the triangle instead of reading outside it.
    UvTriangle outside{rightToEquilateral()};
    outside.mesh->uvIndexSets[0][2] = 40;
    EXPECT_EQ(outside.measure().code(), 4);
}

TEST_F(MeasurementLog, AssetDistortionTakesTheMeanOfMeshesAndTheLargestMaximum)
{
    qvnx::Asset asset;
    double average = 0.0, maximum = 0.0;
    qvn::Result result = asset.computeUvAngleDistortion(average, maximum);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Missing mesh data.");

    asset.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false),
                    meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false)};
    result = asset.computeUvAngleDistortion(average, maximum);
    EXPECT_EQ(result.messageText(), "Failed to compute angle distortion, no valid geometry.");

    // Mesh 0: the right triangle; mesh 1: a milder distortion on set 0 and none on set 1.
    UvTriangle right{rightToEquilateral()};
    ASSERT_TRUE(right.measure().ok());
    auto mild = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false);
    mild->addUvSet();
    mild->uvSets[0].vector() = {0, 0, 1, 0, 0.2, 1};
    mild->uvIndexSets[0] = mild->positionIndices;
    mild->addUvSet();
    mild->uvSets[1].vector() = {0, 0, 1, 0, 0, 1};
    mild->uvIndexSets[1] = mild->positionIndices;
    UvTriangle mildSet0{mild};
    ASSERT_TRUE(mildSet0.measure().ok());
    ASSERT_LT(mildSet0.maximum, right.maximum);
    asset.meshes = {mild, right.mesh, meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false)};

    ASSERT_TRUE(asset.computeUvAngleDistortion(average, maximum).ok());
    EXPECT_DOUBLE_EQ(maximum, right.maximum);
    // Sets are averaged within a mesh first; set 1 adds 0, hence the half. The mesh without UV
    // sets is left out of the outer divisor, which is 2 and not 3.
    EXPECT_NEAR(average, (mildSet0.average / 2 + right.average) / 2, 1e-12);
    EXPECT_EQ(err.str() + warning.str() + info.str(), "");
}

TEST(Deviation, ClosestPointDistancesThroughTheSceneTable)
{
    auto scenes = std::make_shared<BruteForceScenes>();
    // The measurements find the fake through this registration, not through an argument, so guard
    // must outlive the calls.
    qvn::Service<qvn::IRayCastScenes>::Guard guard(scenes);
    const qvn::UIntVector indices = indicesOf({0, 1, 2, 0, 2, 3});
    const qvn::DoubleVector positions = doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});

    EXPECT_EQ(qvn::measureDeviation(indices, positions, positions, 1.0), 0.0);
    EXPECT_EQ(qvn::measureDeviation(indices, positions, doubles({0.5, 0.5, 0.25}), 1.0), 0.25);
    // Nothing within reach: the search radius, as the query uses it.
    EXPECT_EQ(qvn::measureDeviation(indices, positions, doubles({0.5, 0.5, 40}), 0.1), double(0.1f));
    EXPECT_EQ(scenes->released, 3);
    EXPECT_EQ(scenes->scenes.size(), 3u); // one entry per call; entries stay

    const std::uint32_t handle = qvn::createRayScene(indices, positions);
    EXPECT_TRUE(scenes->scenes.at(handle).committed);
}

TEST(Deviation, PartsAreMeasuredOnTheirOwnRebasedTriangles)
{
    auto scenes = std::make_shared<BruteForceScenes>();
    qvn::Service<qvn::IRayCastScenes>::Guard guard(scenes);
    // Part 0: a triangle at z = 0; part 1: no triangles; part 2: a triangle at z = 2 whose
    // indices count on from part 0's vertices.
    const qvn::UIntVector indices = indicesOf({0, 1, 2, 3, 4, 5});
    const qvn::DoubleVector positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 1, 0, 2, 0, 1, 2});
    // The last point is 1 above part 2 but 3 above part 0, so measuring it against the wrong
    // triangles would show. The point at (9, 9, 9) belongs to the empty part and must add nothing.
    const std::vector<qvn::DoubleVector> points = {doubles({0.2, 0.2, 0.5}), doubles({9, 9, 9}),
                                                   doubles({0.2, 0.2, 3.0})};
    std::vector<double> perPart{7.0};
    // Both lists hold running ends: a part covers the values from the previous end to its own.
    // Index ends 3, 3, 6 leave part 1 empty; position ends 9, 9, 18 count doubles. The old entry
    // 7.0 in perPart must be replaced.
    const double largest = qvn::measurePartDeviations(indices, positions, {3, 3, 6}, {9, 9, 18}, points, 5.0, &perPart);
    EXPECT_FLOAT_EQ(largest, 1.0f);
    ASSERT_EQ(perPart.size(), 3u);
    EXPECT_FLOAT_EQ(perPart[0], 0.5f);
    EXPECT_EQ(perPart[1], 0.0);
    EXPECT_FLOAT_EQ(perPart[2], 1.0f);
    // Only the two parts with triangles are measured, one after the other through the same handle.
    EXPECT_EQ(scenes->released, 2);
    EXPECT_EQ(scenes->scenes.size(), 1u); // one table entry for the call

    // Ranges that run past the buffers are not measured.
    EXPECT_EQ(qvn::measurePartDeviations(indices, positions, {3, 60}, {9, 99}, points, 5.0), 0.5);
    EXPECT_EQ(qvn::measurePartDeviations(indices, positions, {}, {}, {}, 5.0), 0.0);
}

TEST_F(MeasurementLog, DeviationFailsLoudlyWithoutRayCasting)
{
    const qvn::UIntVector indices = indicesOf({0, 1, 2});
    const qvn::DoubleVector positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // No guard registers a scene table here, so the call has to throw and log the reason instead
    // of returning a distance.
    EXPECT_THROW(qvn::measureDeviation(indices, positions, positions, 1.0), qvn::NotBuiltError);
    EXPECT_NE(err.str().find("Ray casting is not built yet."), std::string::npos);
}

TEST(UvOverlaps, TheHandleFormForwardsToTheUnwrapper)
{
    // The fixed answer shows that the result is passed through, and the recorded sizes show that
    // both buffers arrive whole: 3 indices and 6 doubles, two for each UV point.
    class Unwrapper : public qvn::IUvUnwrapServices {
    public:
        qvn::Result segmentCharts(const qvn::UIntVector&, const qvn::DoubleVector&, const qvn::UIntVector*,
                                  qvn::ChartList&, const qvn::SegmentationParams&, qvn::UIntVector&,
                                  qvn::CommonProgressUpdate*) override
        {
            return {};
        }
        bool hasUvOverlaps(std::span<const std::uint32_t> uvIndices, std::span<const double> uvs) override
        {
            seenIndices = uvIndices.size();
            seenValues = uvs.size();
            return true;
        }
        std::size_t seenIndices = 0, seenValues = 0;
    };
    auto unwrapper = std::make_shared<Unwrapper>();
    qvn::Service<qvn::IUvUnwrapServices>::Guard guard(unwrapper);
    EXPECT_TRUE(qvn::hasUvOverlaps(indicesOf({0, 1, 2}), doubles({0, 0, 1, 0, 0, 1})));
    EXPECT_EQ(unwrapper->seenIndices, 3u);
    EXPECT_EQ(unwrapper->seenValues, 6u);
}
