/*
 * Tests tangent frame creation from the mesh level down to the generator underneath.
 * Mesh::generateTangents is run on quads, spheres and single triangles, and the resulting frames
 * are read back per corner and packed with a handedness sign. Further tests feed the packing, the
 * merging of frames per UV point and the generator's callbacks directly with small hand-made data.
 * The last ones check the views, areas and normals that TangentSpaceContext derives from a mesh
 * view.
 */
#include "asset/TangentSpace.h"
#include "asset/Mesh.h"
#include "asset/MeshAttributeView.h"

#include "GeometryFixtures.h"
#include "LogCapture.h"
#include "TangentTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

using namespace tangent_test;
using geometry_fixtures::doubles;
using geometry_fixtures::uints;

namespace {

using Vec3 = std::array<double, 3>;

// Frames are indexed per corner: tangentIndices gives the frame number, and three doubles per
// frame turn it into an offset.
Vec3 frameTangent(const qvnx::Mesh& m, std::size_t corner)
{
    const double* t = m.tangents.at(3 * std::size_t(m.tangentIndices[corner]));
    return {t[0], t[1], t[2]};
}

// Bitangents have no index list of their own. They are read through tangentIndices, so both arrays
// must keep the same frame order.
Vec3 frameBitangent(const qvnx::Mesh& m, std::size_t corner)
{
    const double* b = m.bitangents.at(3 * std::size_t(m.tangentIndices[corner]));
    return {b[0], b[1], b[2]};
}

void expectVec(const Vec3& actual, const Vec3& expected, double tolerance, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

// Unit quad in the XY plane: corners 0 (0,0), 1 (1,0), 2 (1,1), 3 (0,1); UV = (su * x, y).
qvnx::Mesh planarQuad(double su)
{
    qvnx::Mesh m;
    m.positions->vector() = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.positionIndices = uints({0, 1, 2, 0, 2, 3});
    // The set must exist before uvSets[0] and uvIndexSets[0] are filled.
    m.addUvSet();
    // With su = -1 the U axis runs against x, which mirrors the mapping and turns the tangent to
    // -x while the bitangent stays +y.
    m.uvSets[0] = doubles({0, 0, su, 0, su, 1, 0, 1});
    m.uvIndexSets[0] = uints({0, 1, 2, 0, 2, 3});
    return m;
}

// Expands the indexed normals and frames to one entry per corner before packing. The result has
// four doubles per corner, with the sign of corner k at 4 * k + 3, whatever sharing the mesh uses.
std::vector<double> packedPerCorner(const qvnx::Mesh& m)
{
    qvn::DoubleVector n, t, b, out;
    for (std::size_t k = 0; k < m.positionIndices.size(); ++k) {
        const double* nk = m.normals.at(3 * std::size_t(m.normalIndices[k]));
        const Vec3 tk = frameTangent(m, k), bk = frameBitangent(m, k);
        for (int i = 0; i < 3; ++i) {
            n.pushBack(nk[i]);
            t.pushBack(tk[i]);
            b.pushBack(bk[i]);
        }
    }
    qvn::packTangentsWithHandedness(n, t, b, out);
    return out.vector();
}

} // namespace

// Derives from LogCapture for its err stream, which two of the tests expect to be empty after
// generation.
class GenerateTangents : public LogCapture {};

TEST_F(GenerateTangents, LeavesExistingFramesAndOutOfRangeSetsAlone)
{
    SettingsGuard guard(settings(60));
    qvnx::Mesh existing = planarQuad(1);
    // A tangent along z could not come from generating this flat quad, whose normal is z, so any
    // regeneration would show up in the comparison.
    existing.tangents = doubles({0, 0, 1});
    existing.bitangents = doubles({0, 1, 0});
    existing.tangentIndices = uints({0, 0, 0, 0, 0, 0});
    existing.generateTangents(0);
    EXPECT_EQ(existing.tangents.vector(), std::vector<double>({0, 0, 1}));
    EXPECT_EQ(existing.bitangents.vector(), std::vector<double>({0, 1, 0}));
    EXPECT_TRUE(existing.normals.empty()) << "no normals are made when nothing is generated";

    // The quad has only UV set 0, so index 1 is the first one out of range. The call must return
    // before it makes normals.
    qvnx::Mesh outOfRange = planarQuad(1);
    outOfRange.generateTangents(1);
    EXPECT_TRUE(outOfRange.tangents.empty());
    EXPECT_TRUE(outOfRange.normals.empty());
}

TEST_F(GenerateTangents, PlanarQuadFramesAndHandedness)
{
    SettingsGuard guard(settings(60, true));
    for (double su : {1.0, -1.0}) {
        qvnx::Mesh m = planarQuad(su);
        m.generateTangents(0);
        ASSERT_EQ(m.normalIndices.size(), 6u) << "normals are made first";
        ASSERT_EQ(m.tangentIndices.size(), 6u);
        // An index is a frame number while the array counts doubles, hence the factor 3.
        for (std::uint32_t index : m.tangentIndices)
            EXPECT_LT(3 * std::size_t(index), m.tangents.size());
        // Six corners meet at four UV points, so equal frames are merged down to 12 doubles
        // instead of 18.
        EXPECT_EQ(m.tangents.size(), 4u * 3) << "identical frames share their UV point";
        const std::vector<double> packed = packedPerCorner(m);
        for (std::size_t k = 0; k < 6; ++k) {
            expectVec(frameTangent(m, k), {su, 0, 0}, 1e-6, "tangent");
            expectVec(frameBitangent(m, k), {0, 1, 0}, 1e-6, "bitangent");
            // For su = 1, n x t = (0, 0, 1) x (1, 0, 0) = (0, 1, 0), which agrees with the
            // bitangent and gives +1. For su = -1 the product is (0, -1, 0), opposite to the
            // bitangent, and gives -1.
            EXPECT_EQ(packed[4 * k + 3], su) << "corner " << k;
        }
    }
    EXPECT_EQ(err.str(), "") << "generated frames pass the consistency checks";
}

TEST_F(GenerateTangents, DifferentFramesAtASharedUvPointStaySeparate)
{
    SettingsGuard guard(settings(0)); // flat normals: the fold gives the two sides different frames
    qvnx::Mesh m = planarQuad(1);
    (*m.positions)[11] = 1.0; // lift corner 3 out of the plane
    m.generateTangents(0);
    // UV points 1 and 3 lie in one triangle each and keep one frame; points 0 and 2 lie on the
    // fold and need two. That makes 1 + 1 + 2 + 2 = 6 frames.
    EXPECT_EQ(m.tangents.size(), 6u * 3);
    EXPECT_NE(m.tangentIndices[0], m.tangentIndices[3]) << "UV point 0 carries two frames";
    EXPECT_NE(m.tangentIndices[2], m.tangentIndices[4]) << "UV point 2 carries two frames";
}

TEST_F(GenerateTangents, SphereSeamKeepsOneFramePerSide)
{
    SettingsGuard guard(settings(60));
    qvnx::Mesh m = uvSphere(8, 12);
    m.generateTangents(0);
    // Equator vertex on the seam (ring 4, segment 0): UV point u = 0 on one side, u = 1 on the other.
    const std::uint32_t seamVertex = 2 + 3 * 12;
    // Each set collects the distinct frame numbers on its side of the seam, so a size of 1 means
    // that all corners there share one frame.
    std::set<std::uint32_t> side0, side1;
    for (std::size_t k = 0; k < m.positionIndices.size(); ++k) {
        // Both sides use the same position index and differ only in their UV index, so the
        // position finds the corners and U sorts them.
        if (m.positionIndices[k] != seamVertex)
            continue;
        const double u = m.uvSets[0][2 * std::size_t(m.uvIndexSets[0][k])];
        (u == 0.0 ? side0 : side1).insert(m.tangentIndices[k]);
    }
    // Must hold before the sets are dereferenced at the end; begin() of an empty set may not be
    // read.
    ASSERT_FALSE(side0.empty());
    ASSERT_FALSE(side1.empty());
    EXPECT_EQ(side0.size(), 1u);
    EXPECT_EQ(side1.size(), 1u);
    EXPECT_NE(*side0.begin(), *side1.begin());
}

TEST_F(GenerateTangents, ClosedMeshInvariantsAtEveryHardAngle)
{
    // Covers a middling angle and both extremes, as the angle decides which corners share a normal
    // and therefore a frame.
    for (double hardAngle : {60.0, 0.0, 180.0}) {
        SettingsGuard guard(settings(hardAngle, true));
        qvnx::Mesh m = uvSphere(10, 16);
        m.generateTangents(0);
        ASSERT_EQ(m.tangentIndices.size(), m.positionIndices.size());
        const std::vector<double> packed = packedPerCorner(m);
        for (std::size_t k = 0; k < m.positionIndices.size(); ++k) {
            const Vec3 t = frameTangent(m, k), b = frameBitangent(m, k);
            const double* n = m.normals.at(3 * std::size_t(m.normalIndices[k]));
            // This is the squared length. A tolerance of 2e-5 on the square allows about 1e-5 on
            // the length itself.
            EXPECT_NEAR(dot3(t.data(), t.data()), 1.0, 2e-5) << "angle " << hardAngle << " corner " << k;
            EXPECT_NEAR(dot3(b.data(), b.data()), 1.0, 2e-5) << "angle " << hardAngle << " corner " << k;
            EXPECT_NEAR(dot3(t.data(), n), 0.0, 1e-5) << "angle " << hardAngle << " corner " << k;
            // The cross product n x t, the direction of the bitangent in a right-handed frame.
            const double c[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
            // For unit vectors 0.99 allows about 8 degrees between the bitangent and the axis. The
            // absolute value accepts mirrored frames, which point the opposite way.
            EXPECT_GE(std::fabs(dot3(b.data(), c)), 0.99) << "angle " << hardAngle << " corner " << k;
            EXPECT_TRUE(packed[4 * k + 3] == 1.0 || packed[4 * k + 3] == -1.0);
        }
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(GenerateTangents, BitangentCorrection)
{
    // One triangle with normal +z; UV point 2 sets the shear of the bitangent.
    struct Case {
        // U of corner 2, whose V is 1. When it is not 0, the direction of growing V is no longer
        // perpendicular to the tangent.
        double u2;
        // U of corner 1; a negative value mirrors the mapping.
        double su;
        Vec3 expectedBitangent;
    };
    // Normalises (-0.1, 1, 0), whose squared length is 1.01. The result is about 0.995, which is
    // also its cosine to n x t and so lies just above the 0.99 limit.
    const double s = 1.0 / std::sqrt(1.01);
    const Case cases[] = {
        {1.0, 1.0, {0, 1, 0}},        // 45 degrees off n x t: replaced
        {-1.0, -1.0, {0, 1, 0}},      // mirrored: n x t is (0, -1, 0), replaced by its opposite
        {0.1, 1.0, {-0.1 * s, s, 0}}, // within 0.99: kept as generated
    };
    SettingsGuard guard(settings(60));
    for (const Case& c : cases) {
        qvnx::Mesh m;
        m.positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        m.positionIndices = uints({0, 1, 2});
        m.addUvSet();
        // In the first case the edge to corner 2 is one step of U plus one of V. The V direction
        // is therefore (0, 1, 0) - (1, 0, 0) = (-1, 1, 0), with a cosine of about 0.71 to n x t.
        m.uvSets[0] = doubles({0, 0, c.su, 0, c.u2, 1});
        m.uvIndexSets[0] = uints({0, 1, 2});
        m.generateTangents(0);
        for (std::size_t k = 0; k < 3; ++k)
            expectVec(frameBitangent(m, k), c.expectedBitangent, 1e-6, "bitangent");
    }
}

TEST(PackTangentsWithHandedness, SignFromTheBitangentSide)
{
    qvn::DoubleVector out;
    // All three corners have n = +z and t = +x, so n x t = +y. The bitangents +y, -y and zero give
    // the signs 1, -1 and -1: only a positive dot product counts as right-handed, and a zero
    // bitangent falls on the negative side.
    qvn::packTangentsWithHandedness(doubles({0, 0, 1, 0, 0, 1, 0, 0, 1}), doubles({1, 0, 0, 1, 0, 0, 1, 0, 0}),
                                    doubles({0, 1, 0, 0, -1, 0, 0, 0, 0}), out);
    EXPECT_EQ(out.vector(), std::vector<double>({1, 0, 0, 1, 1, 0, 0, -1, 1, 0, 0, -1}));
}

TEST(GetPackedTangents, NothingWithoutFramesAndLaterCornersWinOnUnifiedMeshes)
{
    qvnx::Mesh m;
    m.positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.positionIndices = uints({0, 1, 2});
    m.addUvSet();
    m.uvSets[0] = doubles({0, 0, 1, 0});
    // Corners 0 and 2 share UV point 0 but are given opposite normals below, so the sign stored
    // for that point reveals which corner was used.
    m.uvIndexSets[0] = uints({0, 1, 0});
    m.normals = doubles({0, 0, 1, 0, 0, -1});
    m.normalIndices = uints({0, 0, 1});
    qvn::DoubleVector out;
    m.getPackedTangents(out);
    EXPECT_TRUE(out.empty());

    m.tangents = doubles({1, 0, 0, 1, 0, 0});
    m.bitangents = doubles({0, 1, 0, 0, 1, 0});
    // The same list as the UV indices, so each frame belongs to one UV point and the output has
    // one entry per point: 2 * 4 values, not 3 * 4.
    m.tangentIndices = uints({0, 1, 0});
    m.getPackedTangents(out);
    // Point 0 takes corner 2's normal (0, 0, -1): n x t = (0, -1, 0), so w = -1.
    EXPECT_EQ(out.vector(), std::vector<double>({1, 0, 0, -1, 1, 0, 0, 1}));
}

TEST(MergeTangentFramesPerUvPoint, EqualFramesShareAndMovedFramesKeepOrder)
{
    // Corners 0 and 2 share UV point 0 with equal frames; corner 3 shares it with a different frame.
    qvn::DoubleVector t = doubles({1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1});
    qvn::DoubleVector b = doubles({0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0});
    qvn::UIntVector indices = uints({0, 1, 2, 3});
    // Four frames become three. Corner 2 falls back on frame 0, and corner 3's frame moves from
    // slot 3 to slot 2, so its index must be rewritten along with the tangent and bitangent
    // arrays.
    qvn::mergeTangentFramesPerUvPoint(t, b, indices, uints({0, 1, 0, 0}), 2);
    EXPECT_EQ(indices.vector(), std::vector<std::uint32_t>({0, 1, 0, 2}));
    EXPECT_EQ(t.vector(), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(b.vector(), std::vector<double>({0, 1, 0, 1, 0, 0, 0, 1, 0}));
}

// --- Generator, read through recorded callbacks ---------------------------------------

namespace {

// Geometry without index lists: three consecutive entries make a face, so vertex v of face f is
// entry 3 * f + v in every array.
struct Soup {
    std::vector<std::array<float, 3>> positions, normals;
    std::vector<std::array<float, 2>> uvs; // one of each per corner
    // Output of the generator, with the tangent in the first three floats and the bitangent in the
    // last three.
    std::vector<std::array<float, 6>> frames;
};

const Soup& soupOf(const qvn::TangentGeneratorContext* c) { return *static_cast<const Soup*>(c->userData); }

// Runs the generator on the soup and returns the frame written for each corner. The callbacks
// capture nothing and reach their data through userData, so one static table serves every call.
std::vector<std::array<float, 6>> runGenerator(Soup& soup)
{
    static const qvn::TangentGeneratorCallbacks callbacks{
        [](const qvn::TangentGeneratorContext* c) { return int(soupOf(c).positions.size() / 3); },
        [](const qvn::TangentGeneratorContext*, int) { return 3; },
        [](const qvn::TangentGeneratorContext* c, float p[3], int f, int v) {
            const auto& q = soupOf(c).positions[std::size_t(3 * f + v)];
            std::copy(q.begin(), q.end(), p);
        },
        [](const qvn::TangentGeneratorContext* c, float n[3], int f, int v) {
            const auto& q = soupOf(c).normals[std::size_t(3 * f + v)];
            std::copy(q.begin(), q.end(), n);
        },
        [](const qvn::TangentGeneratorContext* c, float uv[2], int f, int v) {
            const auto& q = soupOf(c).uvs[std::size_t(3 * f + v)];
            std::copy(q.begin(), q.end(), uv);
        },
        [](const qvn::TangentGeneratorContext* c, const float t[3], const float b[3], float, float, bool, int f,
           int v) {
            // Cast directly, because soupOf only gives read access and this callback stores the
            // result.
            auto& soup = *static_cast<Soup*>(c->userData);
            soup.frames[std::size_t(3 * f + v)] = {t[0], t[1], t[2], b[0], b[1], b[2]};
        }};
    // Sized before the run because the callback writes by index. The zeros also make a corner that
    // was never written differ from every expected frame.
    soup.frames.assign(soup.positions.size(), {0, 0, 0, 0, 0, 0});
    qvn::TangentGeneratorContext context{&callbacks, &soup};
    EXPECT_TRUE(qvn::generateTangentSpace(context, 60.0f));
    return soup.frames;
}

// The normal is fixed at +z, so two corners are the same vertex to the generator as soon as their
// position and UV agree.
void addCorner(Soup& s, std::array<float, 3> p, std::array<float, 2> uv)
{
    s.positions.push_back(p);
    s.normals.push_back({0, 0, 1});
    s.uvs.push_back(uv);
}

} // namespace

TEST(TangentGenerator, DegenerateCornersTakeTheLastGoodFrameOfTheirVertex)
{
    // Corners are numbered in the order they are added: A is 0 to 2, D is 3 to 5, B is 6 to 8 and
    // E is 9 to 11.
    Soup s;
    // Good triangle A at the origin, tangent +x.
    addCorner(s, {0, 0, 0}, {0, 0});
    addCorner(s, {1, 0, 0}, {1, 0});
    addCorner(s, {0, 1, 0}, {0, 1});
    // Degenerate triangle D: origin twice and A's corner 1.
    addCorner(s, {0, 0, 0}, {0, 0});
    addCorner(s, {1, 0, 0}, {1, 0});
    addCorner(s, {0, 0, 0}, {0, 0});
    // Good triangle B at the origin, sharing no edge with A, tangent -y.
    addCorner(s, {0, 0, 0}, {0, 0});
    addCorner(s, {-1, 0, 0}, {0, 1});
    // U grows from the origin to this corner, that is along -y, which sets B's tangent.
    addCorner(s, {0, -1, 0}, {1, 0});
    // Degenerate triangle E on vertices no good corner uses.
    addCorner(s, {5, 5, 0}, {3, 3});
    addCorner(s, {5, 5, 0}, {3, 3});
    addCorner(s, {6, 5, 0}, {4, 3});
    const auto frames = runGenerator(s);
    const std::array<float, 6> a1 = frames[1], b0 = frames[6];
    EXPECT_NEAR(a1[0], 1.0f, 1e-6f);
    EXPECT_NEAR(b0[1], -1.0f, 1e-6f);
    // Corners 0, 3, 5 and 6 all have the origin's position, normal and UV. Exact equality shows
    // that the frame is copied from B and not averaged with A's.
    EXPECT_EQ(frames[3], b0) << "origin: the later good corner (B) wins";
    EXPECT_EQ(frames[5], b0);
    EXPECT_EQ(frames[4], a1);
    // The starting frame has tangent +x and bitangent +y. E has no good corner to copy from, so
    // this is what it reports.
    const std::array<float, 6> initial = {1, 0, 0, 0, 1, 0};
    for (std::size_t k = 9; k < 12; ++k)
        EXPECT_EQ(frames[k], initial) << "corner " << k;
}

// --- Tangent-space context --------------------------------------------------------------

TEST(TangentSpaceContext, ViewsQueriesAndSmoothNormals)
{
    qvnx::Mesh m;
    const geometry_fixtures::SmallMesh cube = geometry_fixtures::cube();
    m.positions->vector() = cube.positions;
    m.positionIndices.vector() = cube.indices;
    m.addUvSet();
    m.uvSets[0] = doubles({0, 0, 1, 0, 0, 1});
    // Every corner first points at UV 0, and then only triangle 0 gets three different points, so
    // it alone has a UV area.
    m.uvIndexSets[0].vector().assign(cube.indices.size(), 0);
    m.uvIndexSets[0][1] = 1;
    m.uvIndexSets[0][2] = 2;

    qvnx::MeshAttributeView view;
    m.fillAttributeViewAllUvSets(view);
    // Only entries whose buffers exist become per-position views, in entry order.
    qvn::DoubleVector values(8);
    view.colourSets[0] = {};
    view.colourSets[1] = {};
    // Entries 3 and 6 are the only ones given a buffer here. They become views 0 and 1, and their
    // last values, 7 and 9, reappear as tags.
    view.colourSets[3] = {&values, 1, 7};
    view.colourSets[6] = {&values, 1, 9};
    view.uvSets[2] = view.uvSets[0]; // set 1 stays absent
    view.instanceCageDistance = 0.25;
    view.distanceScale = 2.0;
    view.materialIndex = 4;

    const qvn::TangentSpaceContext context(view);
    ASSERT_EQ(context.colourSets.size(), 2u);
    EXPECT_EQ(context.colourSets[0].tag, 7);
    EXPECT_EQ(context.colourSets[1].tag, 9);
    // The view points at the mesh's own position indices and not at a copy, so the mesh must
    // outlive the context.
    EXPECT_EQ(context.colourSets[0].indices, m.positionIndices.data());
    ASSERT_EQ(context.uvSets.size(), 3u);
    // UV sets are not closed up as colour sets are: the gap at 1 stays, so set numbers keep their
    // meaning.
    EXPECT_FALSE(context.uvSets[1].present());
    EXPECT_EQ(context.uvSets[2].stride, 2);
    EXPECT_EQ(context.instanceCageDistance, 0.25);
    EXPECT_EQ(context.distanceScale, 2.0);
    EXPECT_EQ(context.materialId, 4);
    // The mesh has no normals, so this view is absent, while the smooth normals are still worked
    // out from the positions.
    EXPECT_FALSE(context.normals.present());

    // The cube's faces meet at 90 degrees, yet the smooth normals follow the positions.
    EXPECT_EQ(context.smoothNormalIndices.vector(), m.positionIndices.vector());
    EXPECT_EQ(context.smoothNormals.stride, 3);

    EXPECT_DOUBLE_EQ(context.triangleArea(0), 0.5);
    // UV points (0, 0), (1, 0) and (0, 1) span half a unit square. The two calls after this one
    // get 1.0, the result when there is no UV data to measure.
    EXPECT_DOUBLE_EQ(context.triangleUvArea(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(context.triangleUvArea(0, 3), 1.0) << "set = number of UV views";
    EXPECT_DOUBLE_EQ(context.triangleUvArea(0, 1), 1.0) << "absent set";
}

TEST(TangentSpaceContext, TriangleUnitNormalCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> points;
        Vec3 expected;
    };
    // The first cross product is (0, 0, 4), which normalises to +z. Three equal points give a zero
    // product and must yield the zero vector, not a division by zero. In the last case a plain
    // cross product would contain inf * 0, which is NaN, yet a finite +z is expected.
    const Case cases[] = {
        {{0, 0, 0, 2, 0, 0, 0, 2, 0}, {0, 0, 1}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0}},
        {{0, 0, 0, inf, 0, 0, 0, 1, 0}, {0, 0, 1}},
    };
    const std::uint32_t indices[3] = {0, 1, 2};
    for (const Case& c : cases) {
        qvn::AttributeView view{indices, 3, c.points.data(), c.points.size(), 3};
        const auto n = qvn::TangentSpaceContext::triangleUnitNormal(view, 0);
        // Compared exactly, so a NaN in any component fails, since NaN equals nothing.
        EXPECT_EQ((Vec3{n[0], n[1], n[2]}), c.expected);
    }
}
