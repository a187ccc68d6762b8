#include "asset/Normals.h"

#include "GeometryFixtures.h"

#include "core/ProcessFacts.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace geometry_fixtures;

namespace {

struct NormalsOut {
    qvn::UIntVector indices;
    qvn::DoubleVector normals;
};

NormalsOut normalsOf(const SmallMesh& mesh, double degrees, int mode = 0)
{
    NormalsOut out;
    EXPECT_TRUE(qvn::computeVertexNormalsByMode(mesh.indexHandle(), mesh.positionHandle(), degrees, out.indices,
                                                out.normals, mode)
                    .ok());
    return out;
}

std::size_t countNormals(const NormalsOut& out) { return out.normals.size() / 3; }

void expectNormal(const NormalsOut& out, std::uint32_t corner, double x, double y, double z)
{
    const double* n = out.normals.data() + 3 * out.indices[corner];
    EXPECT_NEAR(n[0], x, 1e-12) << "corner " << corner;
    EXPECT_NEAR(n[1], y, 1e-12) << "corner " << corner;
    EXPECT_NEAR(n[2], z, 1e-12) << "corner " << corner;
}

// A closed fan of coplanar triangles around vertex 0.
SmallMesh flatFan(std::uint32_t triangles)
{
    SmallMesh mesh{"fan", {0, 0, 0}, {}};
    for (std::uint32_t k = 0; k < triangles; ++k) {
        const double a = 2 * 3.141592653589793 * k / triangles;
        mesh.positions.insert(mesh.positions.end(), {std::cos(a), std::sin(a), 0});
        mesh.indices.insert(mesh.indices.end(), {0, 1 + k, 1 + (k + 1) % triangles});
    }
    return mesh;
}

TEST(FaceNormals, NormalsAreasAndAnglesPerTriangle)
{
    const SmallMesh mesh = twoTriangles();
    std::vector<double> normals, areas, angles;
    qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, normals, &areas, &angles);
    EXPECT_EQ(normals, (std::vector<double>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(areas, (std::vector<double>{0.5, 0.5}));
    ASSERT_EQ(angles.size(), 6u);
    EXPECT_DOUBLE_EQ(angles[0], 3.141592653589793 / 2);
    EXPECT_DOUBLE_EQ(angles[1], 3.141592653589793 / 4);
    EXPECT_DOUBLE_EQ(angles[2], 3.141592653589793 / 4);

    // A degenerate triangle has no finite normal and reads (0, 0, 1) with area 0.
    const SmallMesh flat = degenerateTriangle();
    qvn::computeTriangleNormalsAndAreas(flat.indices, flat.positions, normals, &areas);
    EXPECT_EQ(std::vector<double>(normals.begin(), normals.begin() + 3), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(areas[0], 0.0);

    // The handle form forwards; an empty index buffer leaves everything empty.
    qvn::DoubleVector faceNormals = doubles({1, 2, 3});
    qvn::DoubleVector faceAreas = doubles({4});
    qvn::computeTriangleNormalsAndAreas(qvn::UIntVector(), mesh.positionHandle(), faceNormals, &faceAreas);
    EXPECT_TRUE(faceNormals.empty());
    EXPECT_TRUE(faceAreas.empty());
}

TEST(FaceNormals, CosineIsLimitedAndReadsMissingTrianglesAsZero)
{
    const std::vector<double> normals = {0, 0, 1, 0, 0, -1, 0, 0, 1.5};
    EXPECT_EQ(qvn::faceNormalCosine(0, 1, normals), -1.0);
    EXPECT_EQ(qvn::faceNormalCosine(0, 2, normals), 1.0);
    EXPECT_EQ(qvn::faceNormalCosine(0, 3, normals), 0.0);
}

TEST(VertexNormals, CreaseAngleDecidesTheSplit)
{
    struct Case {
        const char* name;
        SmallMesh mesh;
        double degrees;
        std::size_t normals;
    };
    SmallMesh fold = twoTriangles();
    fold.positions[11] = 0.2; // lift vertex 3 out of the plane
    const std::vector<Case> cases = {
        {"180 keeps one per vertex", cube(), 180, 8},
        {"cube at 60", cube(), 60, 24},
        {"coplanar stays joined at 0", twoTriangles(), 0, 4},
        {"non-coplanar splits at 0", fold, 0, 6},
        {"gentle fold joined at 60", fold, 60, 4},
        {"strip at 0", strip(), 0, 6},
        {"coplanar fan is one group", flatFan(12), 0, 13},
        // Each walk marks at most 100 corners: 250 corners around the centre give two groups.
        {"walk budget splits a large fan", flatFan(250), 60, 252},
        {"150 corners still fit both walks", flatFan(150), 60, 151},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NormalsOut out = normalsOf(c.mesh, c.degrees);
        EXPECT_EQ(countNormals(out), c.normals);
        ASSERT_EQ(out.indices.size(), c.mesh.indices.size());
        if (c.degrees == 180) {
            EXPECT_EQ(out.indices.vector(), c.mesh.indices);
        }
        for (std::size_t n = 0; n < countNormals(out); ++n) {
            const double* v = out.normals.data() + 3 * n;
            EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12);
        }
    }
}

TEST(VertexNormals, CubeAtSixtyDegreesUsesTheFaceNormals)
{
    const SmallMesh mesh = cube();
    const NormalsOut out = normalsOf(mesh, 60);
    std::vector<double> faces;
    qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, faces);
    for (std::uint32_t c = 0; c < mesh.indices.size(); ++c)
        expectNormal(out, c, faces[3 * (c / 3)], faces[3 * (c / 3) + 1], faces[3 * (c / 3) + 2]);
    // The two triangles of one face share their normals at the shared vertices.
    EXPECT_EQ(out.indices[0], out.indices[3]);
    EXPECT_EQ(out.indices[1], out.indices[5]);
}

TEST(VertexNormals, LaterGroupsAreNumberedFromTheVertexCountInStartCornerOrder)
{
    SmallMesh roof = twoTriangles();
    roof.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, 0.5, 1}; // the faces meet at 90 degrees
    const NormalsOut out = normalsOf(roof, 60);
    EXPECT_EQ(out.indices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 3}));
    EXPECT_EQ(countNormals(out), 6u);
}

TEST(VertexNormals, FacesWhoseWindingsDisagreeNeverShare)
{
    // Nearly parallel faces on the edge 0-1; the second runs the edge the same way.
    const SmallMesh mesh{"disagree", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0.1}, {0, 1, 2, 0, 1, 3}};
    for (double degrees : {60.0, 179.0}) {
        const NormalsOut out = normalsOf(mesh, degrees);
        EXPECT_NE(out.indices[0], out.indices[3]);
        EXPECT_NE(out.indices[1], out.indices[4]);
    }
    // The same faces wound alike share at the edge.
    const SmallMesh agree{"agree", mesh.positions, {0, 1, 2, 1, 0, 3}};
    const NormalsOut out = normalsOf(agree, 179);
    EXPECT_EQ(out.indices[0], out.indices[4]);
    EXPECT_EQ(out.indices[1], out.indices[3]);
}

TEST(VertexNormals, RepeatedTriangleSharesTheNormalsOfTheFirst)
{
    const SmallMesh mesh{"twice", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2}};
    const NormalsOut out = normalsOf(mesh, 60);
    EXPECT_EQ(out.indices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(countNormals(out), 3u);
}

TEST(VertexNormals, NonManifoldEdgeJoinsTheBestCandidate)
{
    // Three faces on the edge 0-1, the second and third both within the angle of the
    // first: the flatter second one (largest cosine) continues the fan.
    const SmallMesh mesh{"nonManifold", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0.1, 0, -1, 1}, {0, 1, 2, 1, 0, 3, 1, 0, 4}};
    const NormalsOut out = normalsOf(mesh, 60);
    EXPECT_EQ(out.indices[0], out.indices[4]); // vertex 0 in the first and second faces
    EXPECT_NE(out.indices[0], out.indices[7]); // the third face stays apart
    EXPECT_EQ(out.indices[1], out.indices[3]); // the same at vertex 1
}

TEST(VertexNormals, ZeroSumsAndDegenerateFacesPerMode)
{
    // Back-to-back triangles cancel at 180 degrees; vertex 3 is used by no triangle.
    const SmallMesh mesh{"backToBack", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2, 0, 2, 1}};
    struct Case {
        int mode;
        double z;
    };
    for (const Case c : {Case{0, 1.0}, Case{1, 0.0}, Case{2, 1.0}}) {
        SCOPED_TRACE(c.mode);
        const NormalsOut out = normalsOf(mesh, 180, c.mode);
        ASSERT_EQ(countNormals(out), 4u);
        // Vertex 0 has equal weights in both faces; vertex 3 has none.
        for (std::size_t n : {0u, 3u}) {
            EXPECT_EQ(out.normals[3 * n], 0.0);
            EXPECT_EQ(out.normals[3 * n + 1], 0.0);
            EXPECT_EQ(out.normals[3 * n + 2], c.z);
        }
    }
    // A degenerate triangle adds nothing in mode 0: the good triangle's normal is kept.
    const SmallMesh bad{"degenerate", {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0}, {0, 1, 2, 0, 1, 3}};
    const NormalsOut area = normalsOf(bad, 180, 0);
    expectNormal(area, 0, 0, 0, 1);
    expectNormal(area, 1, 0, 0, 1);
}

TEST(VertexNormals, ModesWeightByAreaAngleOrNothing)
{
    // Two faces at vertex 0 with equal corner angles (90 degrees) and areas 0.5 and 1.
    const SmallMesh mesh{"weights", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}, {0, 1, 2, 0, 2, 3}};
    const double s = 1 / std::sqrt(2.0);
    expectNormal(normalsOf(mesh, 180, 0), 0, 1 / std::sqrt(1.25), 0, 0.5 / std::sqrt(1.25));
    expectNormal(normalsOf(mesh, 180, 1), 0, s, 0, s);
    expectNormal(normalsOf(mesh, 180, 2), 0, s, 0, s);

    NormalsOut area, angle;
    EXPECT_TRUE(
        qvn::computeAreaWeightedNormals(mesh.indexHandle(), mesh.positionHandle(), 180, area.indices, area.normals)
            .ok());
    EXPECT_TRUE(
        qvn::computeAngleWeightedNormals(mesh.indexHandle(), mesh.positionHandle(), 180, angle.indices, angle.normals)
            .ok());
    EXPECT_EQ(area.normals.vector(), normalsOf(mesh, 180, 0).normals.vector());
    EXPECT_EQ(angle.normals.vector(), normalsOf(mesh, 180, 1).normals.vector());
}

TEST(VertexNormals, UnknownModeChangesNothing)
{
    const SmallMesh mesh = cube();
    for (int mode : {-1, 3, 61}) {
        qvn::UIntVector indices = uints({7});
        qvn::DoubleVector normals = doubles({1, 2});
        EXPECT_EQ(qvn::computeVertexNormalsByMode(mesh.indexHandle(), mesh.positionHandle(), 60, indices, normals, mode)
                      .code(),
                  0);
        EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{7}));
        EXPECT_EQ(normals.vector(), (std::vector<double>{1, 2}));
    }
}

TEST(VertexNormals, AccumulationsNormaliseOrFallBack)
{
    const qvn::UIntVector indices = uints({0, 1, 0, 0, 2, 1});
    const std::vector<double> faces = {0, 0, 2, 0, 0, -2};
    qvn::DoubleVector normals = doubles({9});
    const std::vector<double> faceWeights = {1, 1};
    qvn::computeVertexNormalsWeighted(indices, 4, faces, &faceWeights, normals);
    EXPECT_EQ(normals.vector(), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 1}));

    const std::vector<double> cornerWeights = {1, 1, std::nan(""), 1, 1, 1};
    qvn::computeVertexNormalsCornerWeighted(indices, 4, faces, &cornerWeights, normals);
    EXPECT_EQ(normals.vector(), (std::vector<double>{0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 0}));
}

// A sheet of n by n unit cells folded at every column line (height 0 and 1 in turn), so that
// neighbouring columns meet at 90 degrees; big enough for the vertices to be shared out
// among threads.
SmallMesh corrugatedSheet(std::uint32_t n)
{
    SmallMesh mesh{"corrugated", {}, {}};
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x)
            mesh.positions.insert(mesh.positions.end(), {double(x), double(y), double(x % 2)});
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, c, b, d, c});
        }
    return mesh;
}

TEST(VertexNormals, CorrugatedSheetSplitsAtEveryFoldWithAnyThreadCount)
{
    constexpr std::uint32_t n = 400;
    const SmallMesh sheet = corrugatedSheet(n);
    const int previous = omp_get_max_threads();
    qvn::setThreadCount(1);
    const NormalsOut serial = normalsOf(sheet, 60);
    const NormalsOut smooth = normalsOf(sheet, 120);
    qvn::setThreadCount(std::max(omp_get_num_procs(), 4));
    const NormalsOut parallel = normalsOf(sheet, 60);
    qvn::setThreadCount(previous);

    EXPECT_EQ(serial.indices.vector(), parallel.indices.vector());
    EXPECT_EQ(serial.normals.vector(), parallel.normals.vector());
    // Every vertex on an inner fold line has one normal per side; within the angle, one.
    EXPECT_EQ(countNormals(serial), sheet.vertexCount() + std::size_t(n - 1) * (n + 1));
    EXPECT_EQ(countNormals(smooth), sheet.vertexCount());
    // Each side of a fold is flat: every corner takes its own face's normal.
    const double h = std::sqrt(0.5);
    for (std::uint32_t corner = 0; corner < sheet.indices.size(); corner += 997) {
        const std::uint32_t column = corner / 6 % n;
        const double sign = column % 2 == 0 ? -1.0 : 1.0;
        expectNormal(serial, corner, sign * h, 0, h);
    }
}

// A grid whose heights follow a fixed pseudo-random sequence: folds of every sharpness.
SmallMesh bumpyGrid(std::uint32_t n)
{
    SmallMesh mesh{"bumpy", {}, {}};
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x) {
            state = state * 1664525u + 1013904223u;
            mesh.positions.insert(mesh.positions.end(), {double(x), double(y), double(state >> 24) / 128.0});
        }
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, c, b, d, c});
        }
    return mesh;
}

// The per-mode normals, which compute the face normals as the walks and sums reach them,
// equal to the bit what the public steps give from a stored list of face normals.
TEST(VertexNormals, ModesEqualTheStepsOverStoredFaceNormals)
{
    std::vector<SmallMesh> meshes = allMeshes();
    meshes.push_back(bumpyGrid(60));
    meshes.push_back(corrugatedSheet(30));
    for (const SmallMesh& mesh : meshes)
        for (const int mode : {qvn::kAreaWeighted, qvn::kAngleWeighted, qvn::kUniformWeighted})
            for (const double degrees : {20.0, 60.0, 179.0, 180.0}) {
                std::vector<double> faces, weights;
                qvn::computeTriangleNormalsAndAreas(mesh.indices, mesh.positions, faces,
                                                    mode == qvn::kAreaWeighted ? &weights : nullptr,
                                                    mode == qvn::kAngleWeighted ? &weights : nullptr);
                qvn::UIntVector indices;
                std::size_t count = 0;
                qvn::computeCreaseNormals(mesh.indexHandle(), faces, mesh.vertexCount(),
                                          degrees * 3.141592653589793 / 180.0, indices, count);
                qvn::DoubleVector expected;
                if (mode == qvn::kAngleWeighted)
                    qvn::computeVertexNormalsCornerWeighted(indices, count, faces, &weights, expected);
                else
                    qvn::computeVertexNormalsWeighted(indices, count, faces,
                                                      mode == qvn::kAreaWeighted ? &weights : nullptr, expected);
                const NormalsOut out = normalsOf(mesh, degrees, mode);
                EXPECT_EQ(out.indices.vector(), indices.vector()) << mesh.name << " mode " << mode << " " << degrees;
                EXPECT_EQ(out.normals.vector(), expected.vector()) << mesh.name << " mode " << mode << " " << degrees;
            }
}

} // namespace
