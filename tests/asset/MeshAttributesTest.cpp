/*
 * Checks how a mesh edits and measures its attribute buffers: UV sets, materials, clearing by
 * kind, face normals, areas, UV ranges, attribute views and generated vertex normals. Small
 * builder functions make meshes whose values identify them, and most tests run tables of cases
 * against fresh meshes, so one case cannot affect the next. Two rules recur: UV values and UV
 * indices are parallel lists that grow and shrink together, and a per-triangle material list takes
 * precedence over the mesh's single material index. The normals tests also depend on a fake
 * settings service, which must be registered before the mesh reads it.
 */
#include "GeometryFixtures.h"
#include "LogCapture.h"
#include "asset/Mesh.h"
#include "asset/MeshAttributeView.h"
#include "core/SettingsAccess.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using geometry_fixtures::doubles;
using geometry_fixtures::uints;
using qvnx::Mesh;

namespace {

// Set i holds the single point (i, 0), so its first value still tells which set it was after
// others have been removed. The three indices all name that point, giving each set one degenerate
// triangle.
Mesh withUvSets(std::size_t count)
{
    Mesh mesh;
    for (std::size_t i = 0; i < count; ++i) {
        mesh.uvSets.push_back(doubles({double(i), 0}));
        mesh.uvIndexSets.push_back(uints({0, 0, 0}));
    }
    return mesh;
}

// The unit right triangle (0,0,0), (1,0,0), (0,1,0) and a second triangle of area 2 beside
// it, with one UV set whose points are given.
Mesh twoTriangleMesh(std::initializer_list<double> uvs = {0, 0, 0, 1, 1, 0, 0, 0, 0, 2, 2, 0})
{
    // The triangles share no vertices, so a test can give each its own UV points. The default UVs
    // have areas 0.5 and 2, equal to those in space, but run clockwise, so a signed sum would come
    // out negative.
    Mesh mesh;
    *mesh.positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 7, 0, 0, 5, 2, 0});
    mesh.positionIndices = uints({0, 1, 2, 3, 4, 5});
    mesh.uvSets = {doubles(uvs)};
    mesh.uvIndexSets = {uints({0, 1, 2, 3, 4, 5})};
    return mesh;
}

// Reads the first value without a check, so the sets must not be empty.
std::vector<double> uFirsts(const Mesh& mesh)
{
    std::vector<double> out;
    for (const qvn::DoubleVector& set : mesh.uvSets)
        out.push_back(set[0]);
    return out;
}

} // namespace

TEST(MeshUvSetsTest, AccessAddRemoveAndTruncate)
{
    Mesh mesh = withUvSets(2);
    EXPECT_EQ(mesh.getNumUvSets(), 2u);
    EXPECT_EQ(mesh.getUvSet(1), &mesh.uvSets[1]);
    EXPECT_EQ(mesh.getUvSet(2), nullptr);
    EXPECT_EQ(mesh.getUvIndexSet(2), nullptr);

    // Asking for the index just past the end adds an empty set and its index list. The reference
    // points into uvSets, so it is only used before the mesh can grow again.
    qvn::DoubleVector& third = mesh.getOrAddUvSet(2);
    EXPECT_TRUE(third.empty());
    EXPECT_EQ(mesh.uvSets.size(), 3u);
    ASSERT_EQ(mesh.uvIndexSets.size(), 3u);
    EXPECT_TRUE(mesh.uvIndexSets[2].empty());
    EXPECT_EQ(&mesh.getOrAddUvSet(0), &mesh.uvSets[0]);
    EXPECT_EQ(mesh.uvSets.size(), 3u);

    Mesh grown = withUvSets(1);
    // Index 3 on a mesh with one set also creates sets 1 and 2, in both lists. addUvSet then
    // returns the index of the new set, 4, which was the size before the call.
    EXPECT_TRUE(grown.getOrAddUvIndexSet(3).empty());
    EXPECT_EQ(grown.uvSets.size(), 4u);
    EXPECT_EQ(grown.uvIndexSets.size(), 4u);
    EXPECT_EQ(grown.addUvSet(), 4u);
    EXPECT_EQ(grown.uvIndexSets.size(), 5u);

    Mesh removed = withUvSets(3);
    // An index past the end changes nothing; a valid one closes the gap, so set 2 moves down to
    // index 1.
    removed.removeUvSet(3);
    EXPECT_EQ(uFirsts(removed), (std::vector<double>{0, 1, 2}));
    removed.removeUvSet(1);
    EXPECT_EQ(uFirsts(removed), (std::vector<double>{0, 2}));
    EXPECT_EQ(removed.uvIndexSets.size(), 2u);

    struct Case {
        std::size_t n;
        std::size_t left;
    };
    // A count of 0 leaves all three sets in place rather than removing them, and a count above the
    // current size does not add any.
    for (const Case c : {Case{0, 3}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{7, 3}}) {
        Mesh mesh3 = withUvSets(3);
        mesh3.truncateUvSets(c.n);
        EXPECT_EQ(mesh3.uvSets.size(), c.left) << "truncateUvSets(" << c.n << ")";
        EXPECT_EQ(mesh3.uvIndexSets.size(), c.left) << "truncateUvSets(" << c.n << ")";
    }

    Mesh cleared = withUvSets(2);
    cleared.tangents = doubles({1, 0, 0});
    cleared.bitangents = doubles({0, 1, 0});
    cleared.tangentIndices = uints({0, 0, 0});
    cleared.normals = doubles({0, 0, 1});
    cleared.clearUvSetsAndTangents();
    EXPECT_TRUE(cleared.uvSets.empty() && cleared.uvIndexSets.empty());
    EXPECT_TRUE(cleared.tangents.empty() && cleared.bitangents.empty() && cleared.tangentIndices.empty());
    EXPECT_FALSE(cleared.normals.empty());
}

TEST(MeshMaterialsTest, QueriesAndEdits)
{
    struct Case {
        const char* what;
        std::int32_t materialIndex;
        std::vector<std::uint32_t> triangleMaterials;
        std::vector<std::int32_t> used; // after an existing entry 9
        std::size_t runs;
        bool single;
    };
    // The material lists come out sorted and without duplicates, while the runs follow triangle
    // order: 3, 1, 3 3, 2 makes four. A mesh with no material still counts as one run. Two
    // triangles that share material 0 do not count as a single material, because that needs the
    // mesh's own index and no per-triangle list.
    const Case cases[] = {
        {"per triangle", -1, {3, 1, 3, 3, 2}, {9, 1, 2, 3}, 4, false},
        {"per triangle overrides the index", 7, {0, 0}, {9, 0}, 1, false},
        {"whole mesh", 2, {}, {9, 2}, 1, true},
        {"none", -1, {}, {9}, 1, false},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        mesh.materialIndex = c.materialIndex;
        mesh.triangleMaterials.vector() = c.triangleMaterials;
        std::vector<std::int32_t> used{9};
        mesh.collectMaterialIndices(used);
        EXPECT_EQ(used, c.used) << c.what;
        // The same list without the entry 9 that was already there; collecting appends behind it
        // and leaves it in front, unsorted.
        EXPECT_EQ(mesh.getMaterialIndices(), std::vector<std::int32_t>(c.used.begin() + 1, c.used.end())) << c.what;
        EXPECT_EQ(mesh.countMaterialRuns(), c.runs) << c.what;
        EXPECT_EQ(mesh.hasSingleMaterial(), c.single) << c.what;
    }

    Mesh mesh;
    mesh.triangleMaterials = uints({3, 1, 3});
    // The mesh index and the triangle list are matched separately. Replacing -1 gives a material
    // to a mesh index that had none and leaves the triangles alone; replacing 3 changes both
    // triangles that use it but not the mesh index 4.
    mesh.replaceMaterialIndex(-1, 4);
    EXPECT_EQ(mesh.materialIndex, 4);
    EXPECT_EQ(mesh.triangleMaterials.vector(), (std::vector<std::uint32_t>{3, 1, 3}));
    mesh.replaceMaterialIndex(3, 5);
    EXPECT_EQ(mesh.materialIndex, 4);
    EXPECT_EQ(mesh.triangleMaterials.vector(), (std::vector<std::uint32_t>{5, 1, 5}));
    mesh.replaceMaterialIndex(4, -1);
    EXPECT_EQ(mesh.materialIndex, -1);
    EXPECT_EQ(mesh.triangleMaterials.vector(), (std::vector<std::uint32_t>{5, 1, 5}));

    mesh.setMaterial(6);
    EXPECT_TRUE(mesh.triangleMaterials.empty());
    EXPECT_EQ(mesh.materialIndex, 6);

    Mesh uniform;
    // A list with one repeated value moves into the mesh index and is emptied. The mixed list
    // below stays, and so does the mesh index 2 beside it.
    uniform.triangleMaterials = uints({5, 5, 5});
    uniform.simplifyMaterialAssignment();
    EXPECT_TRUE(uniform.triangleMaterials.empty());
    EXPECT_EQ(uniform.materialIndex, 5);
    Mesh mixed;
    mixed.materialIndex = 2;
    mixed.triangleMaterials = uints({5, 5, 6});
    mixed.simplifyMaterialAssignment();
    EXPECT_EQ(mixed.triangleMaterials.size(), 3u);
    EXPECT_EQ(mixed.materialIndex, 2);
}

class MeshClearingTest : public LogCapture {};

TEST_F(MeshClearingTest, ClearAttributesByKind)
{
    auto filled = [] {
        Mesh mesh = withUvSets(3);
        *mesh.positions = doubles({0, 0, 0});
        mesh.positionIndices = uints({0, 0, 0});
        mesh.triangleAreas = doubles({0});
        mesh.colors = doubles({1, 1, 1, 1});
        mesh.quality = doubles({1});
        mesh.normals = doubles({0, 0, 1});
        mesh.normalIndices = uints({0, 0, 0});
        mesh.faceNormals = doubles({0, 0, 1});
        mesh.tangents = doubles({1, 0, 0});
        mesh.bitangents = doubles({0, 1, 0});
        mesh.tangentIndices = uints({0, 0, 0});
        mesh.materialIndex = 3;
        mesh.triangleMaterials = uints({3});
        mesh.joints = uints({0, 0, 0, 0});
        mesh.weights = doubles({1, 0, 0, 0});
        mesh.morphTargets.resize(1);
        return mesh;
    };
    // Which groups are still present, as a string: p positions, c colours, q quality,
    // n normals, f face normals, t tangent frames, m materials, s skin, u<count> UV sets.
    auto present = [](const Mesh& m) {
        // A letter needs all buffers of its group, so losing one of them drops it. The two UV
        // counts are written separately: u33 means three value sets and three index sets, and a
        // mismatch such as u32 would show.
        std::string s;
        s += !m.positions->empty() && !m.positionIndices.empty() && !m.triangleAreas.empty() ? "p" : "";
        s += !m.colors.empty() ? "c" : "";
        s += !m.quality.empty() ? "q" : "";
        s += !m.normals.empty() && !m.normalIndices.empty() ? "n" : "";
        s += !m.faceNormals.empty() ? "f" : "";
        s += !m.tangents.empty() && !m.bitangents.empty() && !m.tangentIndices.empty() ? "t" : "";
        s += m.materialIndex != -1 && !m.triangleMaterials.empty() ? "m" : "";
        s += !m.joints.empty() && !m.weights.empty() && !m.morphTargets.empty() ? "s" : "";
        return s + "u" + std::to_string(m.uvSets.size()) + std::to_string(m.uvIndexSets.size());
    };
    struct Case {
        std::set<std::int32_t> kinds;
        std::int32_t keepUvSets;
        std::string left;
        std::size_t uvSetLines;
    };
    // Kind 0 takes positions, colours and quality, 1 and 2 together take colours and quality, and
    // 4 takes only the tangent frames. Kinds 3 and 7 together take normals, face normals and
    // tangents and log one line, but leave the UV sets. Those depend on keepUvSets, even with no
    // kinds given: -1 leaves them, 0 removes them all, unlike truncateUvSets(0).
    const Case cases[] = {
        {{}, -1, "pcqnftmsu33", 0},
        {{0}, -1, "nftmsu33", 0},
        {{1, 2}, -1, "pnftmsu33", 0},
        {{3, 7}, -1, "pcqmsu33", 1},
        {{3, 7}, 1, "pcqmsu11", 1},
        {{4}, 0, "pcqnfmsu00", 0},
        {{5, 12, 13, 14, -1}, 3, "pcqnftsu33", 2},
        {{}, 2, "pcqnftmsu22", 0},
    };
    for (const Case& c : cases) {
        // The stream is shared by all cases, so it is emptied before each one.
        info.str("");
        Mesh mesh = filled();
        mesh.clearAttributes(c.kinds, c.keepUvSets);
        EXPECT_EQ(present(mesh), c.left) << "keep " << c.keepUvSets;
        std::string lines;
        for (std::size_t i = 0; i < c.uvSetLines; ++i)
            lines += "Ignoring clearing of UV set\n";
        EXPECT_EQ(info.str(), lines);
    }
    Mesh mesh = filled();
    // The string drops m as soon as one material field is cleared, so the index is checked by
    // itself.
    mesh.clearAttributes({13}, -1);
    EXPECT_EQ(mesh.materialIndex, -1);

    mesh = filled();
    mesh.clearGeometry();
    EXPECT_EQ(present(mesh), "msu00");
    mesh = filled();
    // Face normals survive this call, whereas clearing kinds 3 and 7 removed them.
    mesh.clearNormalsAndTangents();
    EXPECT_EQ(present(mesh), "pcqfmsu33");
    mesh = filled();
    mesh.clearTangents();
    EXPECT_EQ(present(mesh), "pcqnfmsu33");
    EXPECT_TRUE(err.str().empty());
}

TEST(MeshMeasuresTest, FaceNormalsAndAreas)
{
    Mesh mesh = twoTriangleMesh();
    // Corners 0, 1, 1 span no area, so the expected normal is (0, 0, 0) and not a division by a
    // zero length. The triangle of area 2 still gets a normal of length 1.
    mesh.positionIndices.pushBack(0); // a degenerate third triangle
    mesh.positionIndices.pushBack(1);
    mesh.positionIndices.pushBack(1);
    mesh.computeFaceNormals();
    EXPECT_EQ(mesh.faceNormals.vector(), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(mesh.getTriangleNormal(1), (std::array<double, 3>{0, 0, 1}));

    Mesh unit;
    *unit.positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0});
    unit.positionIndices = uints({0, 1, 2});
    // The matrix is stored by columns: elements 12 to 14 hold the translation, and element 4 is
    // how much of y goes into x. The edits below build on each other, so the translation stays in
    // place to the end.
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_DOUBLE_EQ(unit.computeArea(), 0.5);
    EXPECT_DOUBLE_EQ(unit.computeArea(m), 0.5);
    m[12] = 4, m[13] = -3, m[14] = 9; // translation only
    EXPECT_DOUBLE_EQ(unit.computeArea(m), 0.5);
    m[0] = 2; // x scaled by 2
    EXPECT_DOUBLE_EQ(unit.computeArea(m), 1.0);
    m[0] = 1, m[4] = 1; // shear x += y keeps the area
    EXPECT_DOUBLE_EQ(unit.computeArea(m), 0.5);
    // The corner (1, 0, 0) moves to (1, 0, 1) and the other two stay. The cross product of the
    // edges is (-1, 0, 1), and half its length is sqrt(2)/2. The factor 5 has no effect because z
    // is 0 at all corners.
    m[4] = 0, m[10] = 5, m[2] = 1; // z := x + 5z tilts the triangle
    EXPECT_DOUBLE_EQ(unit.computeArea(m), std::sqrt(2.0) / 2.0);

    // UV area of (0,0), (0,1), (1,0) (clockwise) is 0.5; the second triangle's is 2.
    EXPECT_DOUBLE_EQ(mesh.computeUvArea(0), 2.5);
    EXPECT_EQ(mesh.computeUvArea(1), 0.0);

    struct Case {
        const char* what;
        std::int32_t materialIndex;
        std::vector<std::uint32_t> triangleMaterials;
        std::set<std::int32_t> materials;
        double area, uvArea;
    };
    // Materials in the set that the mesh does not use, such as 8, add nothing. Without a
    // per-triangle list, the mesh's own index decides for both triangles at once, so the area is
    // 2.5 or 0.
    const Case cases[] = {
        {"per triangle, first", -1, {4, 6}, {4}, 0.5, 0.5},
        {"per triangle, both", -1, {4, 6}, {4, 6, 8}, 2.5, 2.5},
        {"per triangle, none", -1, {4, 6}, {5}, 0, 0},
        {"whole-mesh material in the set", 4, {}, {4}, 2.5, 2.5},
        {"whole-mesh material not in the set", 4, {}, {6}, 0, 0},
    };
    for (const Case& c : cases) {
        Mesh triangles = twoTriangleMesh();
        triangles.positionIndices.resize(6);
        triangles.materialIndex = c.materialIndex;
        triangles.triangleMaterials.vector() = c.triangleMaterials;
        EXPECT_DOUBLE_EQ(triangles.computeAreaOfMaterials(c.materials), c.area) << c.what;
        EXPECT_DOUBLE_EQ(triangles.computeUvAreaOfMaterials(0, c.materials), c.uvArea) << c.what;
        EXPECT_EQ(triangles.computeUvAreaOfMaterials(1, c.materials), 0.0) << c.what;
    }
}

TEST(MeshMeasuresTest, AreasAndFaceNormalsOfTheSmallMeshes)
{
    struct Expected {
        const char* name;
        double area;
    };
    // The order must match allMeshes(); the size and name checks below stop the test if it does
    // not.
    const Expected expected[] = {
        {"twoTriangles", 1.0}, {"nonManifoldFan", 1.5}, {"degenerateTriangle", 0.5}, {"cube", 6.0}, {"strip", 2.0}};
    const std::array<double, 16> doubled{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const auto meshes = geometry_fixtures::allMeshes();
    ASSERT_EQ(meshes.size(), std::size(expected));
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const auto& small = meshes[i];
        ASSERT_EQ(small.name, expected[i].name);
        Mesh mesh;
        *mesh.positions = small.positionHandle();
        mesh.positionIndices = small.indexHandle();
        EXPECT_DOUBLE_EQ(mesh.computeArea(), expected[i].area) << small.name;
        // Doubling lengths multiplies areas by 4.
        EXPECT_DOUBLE_EQ(mesh.computeArea(doubled), 4 * expected[i].area) << small.name;
        mesh.computeFaceNormals();
        ASSERT_EQ(mesh.faceNormals.size(), small.indices.size()) << small.name;
        for (std::size_t t = 0; t < small.indices.size() / 3; ++t) {
            const auto n = mesh.getTriangleNormal(t);
            // Only a repeat of the last two corners is looked for, so a new fixture mesh that is
            // degenerate in another way would be expected to have a unit normal.
            const bool degenerate = small.indices[3 * t + 1] == small.indices[3 * t + 2];
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], degenerate ? 0.0 : 1.0, 1e-12) << small.name;
            EXPECT_EQ(mesh.faceNormals[3 * t + 2], n[2]) << small.name;
        }
    }
}

TEST(MeshMeasuresTest, UvExtentAndRange)
{
    struct Case {
        const char* what;
        std::vector<double> uvs;
        std::int32_t materialIndex;
        std::vector<std::uint32_t> triangleMaterials;
        std::int32_t uvSet;
        std::array<double, 2> scale;
        std::int32_t material;
        bool exceeds; // uvExtentExceeds (1.0, …)
        bool within;  // uvsWithinRange (…, 0.01)
    };
    const std::vector<double> unit{0, 0, 1, 0, 0, 1, 1, 1, 0.5, 0.5, 0, 0};
    const std::vector<double> wide{0, 0, 1.5, 0, 0, 1, 1, 1, 0.5, 0.5, 0, 0};
    const std::vector<double> margin{-0.01, 0, 1.01, 0, 0, 1.01, 1, 1, 0.5, 0.5, 0, -0.01};
    const std::vector<double> beyond{0, 0, 1, 0, 0, 1.02, 1, 1, 0.5, 0.5, 0, 0};
    // Triangle 1 (points 3, 4, 5) spans 0 to 2 in v.
    const std::vector<double> secondTall{0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 1, 0};
    // The two answers are not opposites. A set index outside the mesh gives false for both, and so
    // does a material other than the whole mesh's. A per-triangle material that no triangle uses
    // gives false and true, as there is no point to break the range. Material -1 takes the points
    // of all triangles. The margin row ends exactly at -0.01 and 1.01, so the tolerance is
    // inclusive, while 1.02 falls outside. Scaling applies before the test: 1.5 * 0.5 = 0.75 fits.
    const Case cases[] = {
        {"0 to 1", unit, -1, {}, 0, {1, 1}, -1, false, true},
        {"0 to 1.5", wide, -1, {}, 0, {1, 1}, -1, true, false},
        {"margin", margin, -1, {}, 0, {1, 1}, -1, true, true},
        {"beyond the margin", beyond, -1, {}, 0, {1, 1}, -1, true, false},
        {"scaled in u", unit, -1, {}, 0, {2, 1}, -1, true, false},
        {"scaled down", wide, -1, {}, 0, {0.5, 1}, -1, false, true},
        {"negative set", wide, -1, {}, -1, {1, 1}, -1, false, false},
        {"set out of range", wide, -1, {}, 1, {1, 1}, -1, false, false},
        {"per triangle, first material", secondTall, -1, {3, 5}, 0, {1, 1}, 3, false, true},
        {"per triangle, second material", secondTall, -1, {3, 5}, 0, {1, 1}, 5, true, false},
        {"per triangle, unused material", secondTall, -1, {3, 5}, 0, {1, 1}, 4, false, true},
        {"per triangle, every point", secondTall, -1, {3, 5}, 0, {1, 1}, -1, true, false},
        {"whole-mesh material", wide, 3, {}, 0, {1, 1}, 3, true, false},
        {"another material than the whole mesh's", wide, 3, {}, 0, {1, 1}, 4, false, false},
        {"every point of a mesh with a material", wide, 3, {}, 0, {1, 1}, -1, true, false},
        {"every point of a mesh with a material, in range", unit, 3, {}, 0, {1, 1}, -1, false, true},
    };
    for (const Case& c : cases) {
        Mesh mesh = twoTriangleMesh();
        mesh.uvSets[0].vector() = c.uvs;
        mesh.materialIndex = c.materialIndex;
        mesh.triangleMaterials.vector() = c.triangleMaterials;
        EXPECT_EQ(mesh.uvExtentExceeds(1.0, c.uvSet, c.scale, c.material), c.exceeds) << c.what;
        EXPECT_EQ(mesh.uvsWithinRange(c.uvSet, c.scale, c.material, 0.01), c.within) << c.what;
    }
}

TEST(MeshAttributeViewTest, FillsReferencesToTheMeshBuffers)
{
    Mesh mesh = withUvSets(10);
    mesh.positionIndices = uints({0, 0, 0});
    mesh.normals = doubles({0, 0, 1});
    mesh.normalIndices = uints({0, 0, 0});
    mesh.materialIndex = 2;

    qvnx::MeshAttributeView view;
    // The view has room for eight UV sets, so the last two of the ten are left out and the return
    // value is the number filled. It holds pointers into the mesh, not copies, so it is usable
    // only while the mesh and its buffers stay put.
    EXPECT_EQ(mesh.fillAttributeViewAllUvSets(view), 8u);
    EXPECT_EQ(view.positionIndices, &mesh.positionIndices);
    EXPECT_EQ(view.positions, mesh.positions.get());
    EXPECT_EQ(view.normals, &mesh.normals);
    EXPECT_EQ(view.normalIndices, &mesh.normalIndices);
    // An empty buffer is shown as a null pointer, not as a pointer to an empty vector.
    EXPECT_EQ(view.tangentIndices, nullptr);
    EXPECT_EQ(view.tangents, nullptr);
    EXPECT_EQ(view.bitangents, nullptr);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(view.uvSets[k].indices, &mesh.uvIndexSets[k]);
        EXPECT_EQ(view.uvSets[k].values, &mesh.uvSets[k]);
    }
    // Without colours the first two slots keep a component count of 1 but still get their tags 1
    // and 2; slot 2 has tag 0.
    for (std::int32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(view.colourSets[k].values, nullptr);
        EXPECT_EQ(view.colourSets[k].componentCount, 1);
        EXPECT_EQ(view.colourSets[k].tag, k + 1);
    }
    EXPECT_EQ(view.colourSets[2].tag, 0);
    EXPECT_EQ(view.triangleMaterials, nullptr);
    EXPECT_EQ(view.materialIndex, 2);
    EXPECT_EQ(view.instanceCageDistance, -1.0);
    EXPECT_EQ(view.distanceScale, 1.0);

    Mesh coloured = withUvSets(2);
    coloured.colors = doubles({1, 0, 0, 1});
    coloured.triangleMaterials = uints({1});
    coloured.tangents = doubles({1, 0, 0});
    coloured.bitangents = doubles({0, 1, 0});
    coloured.tangentIndices = uints({0, 0, 0});
    qvnx::RecordVector352* views = qvnx::RecordVector352::create();
    // Both records are added before any pointer to one is taken, as adding could move them. The
    // vector is destroyed last because the reference named one points into it.
    views->pushBack({});
    views->pushBack({});
    EXPECT_EQ(coloured.fillAttributeViewAllUvSets(*views->at(0)), 2u);
    EXPECT_EQ(views->at(0)->uvSets[2].values, nullptr);
    // The chosen set always lands in slot 0, whatever its index in the mesh, and the other slots
    // stay null.
    coloured.fillAttributeViewOneUvSet(*views->at(1), 1);
    const qvnx::MeshAttributeView& one = *views->at(1);
    EXPECT_EQ(one.uvSets[0].values, &coloured.uvSets[1]);
    EXPECT_EQ(one.uvSets[0].indices, &coloured.uvIndexSets[1]);
    EXPECT_EQ(one.uvSets[1].values, nullptr);
    EXPECT_EQ(one.tangentIndices, &coloured.tangentIndices);
    EXPECT_EQ(one.bitangents, &coloured.bitangents);
    EXPECT_EQ(one.triangleMaterials, &coloured.triangleMaterials);
    // Both colour slots point to the same buffer, now with four components.
    EXPECT_EQ(one.colourSets[0].values, &coloured.colors);
    EXPECT_EQ(one.colourSets[1].values, &coloured.colors);
    EXPECT_EQ(one.colourSets[1].componentCount, 4);
    EXPECT_EQ(one.colourSets[1].tag, 2);
    qvnx::RecordVector352::destroy(views);

    qvnx::MeshAttributeView outside;
    coloured.fillAttributeViewOneUvSet(outside, 2);
    EXPECT_EQ(outside.uvSets[0].values, nullptr);
    EXPECT_EQ(outside.uvSets[0].indices, nullptr);
}

namespace {

class EnsureNormalsTest : public LogCapture {
protected:
    // Member order matters: guard is initialised from settings, so settings has to be declared
    // first.
    std::shared_ptr<qvntest::FakeSettingsAccess> settings = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{settings};
};

// Two copies of one triangle with opposite windings: around each vertex the two face
// normals cancel.
Mesh backToBack()
{
    // The face normals are (0, 0, 1) and (0, 0, -1).
    Mesh mesh;
    *mesh.positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0});
    mesh.positionIndices = uints({0, 1, 2, 0, 2, 1});
    return mesh;
}

std::vector<double> firstNormal(const Mesh& mesh) { return {mesh.normals[0], mesh.normals[1], mesh.normals[2]}; }

} // namespace

TEST_F(EnsureNormalsTest, KeepsExistingNormals)
{
    Mesh mesh = backToBack();
    // One normal and no normal indices do not fit this mesh, yet they are kept: a non-empty buffer
    // alone is enough to skip the computation.
    mesh.normals = doubles({1, 0, 0});
    settings->consistencyChecks = true;
    mesh.ensureNormals();
    EXPECT_EQ(mesh.normals.vector(), (std::vector<double>{1, 0, 0}));
    EXPECT_TRUE(mesh.normalIndices.empty());
}

TEST_F(EnsureNormalsTest, UsesTheHardAngleAndTheWeightingOfTheSettings)
{
    // A bent pair of triangles: at 60 degrees the 90-degree fold splits the shared vertices,
    // at 180 it does not.
    Mesh bent;
    *bent.positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The first triangle faces along z and the second along y, and they share the edge from vertex
    // 0 to vertex 1. Splitting at the fold gives each of the six corners its own normal, hence 18
    // values.
    bent.positionIndices = uints({0, 1, 2, 0, 3, 1});
    bent.ensureNormals();
    EXPECT_EQ(bent.normals.size(), 3u * 6u);
    settings->hardAngle = 180.0;
    // Without this the second call would keep the split normals.
    bent.normals.clear();
    bent.ensureNormals();
    // With nothing split there is one normal per position, four times three values, so the
    // position indices serve for the normals too.
    EXPECT_EQ(bent.normalIndices.vector(), bent.positionIndices.vector());
    EXPECT_EQ(bent.normals.size(), 12u);

    // The angle weighting leaves a sum of zero as it is, the area weighting gives (0, 0, 1).
    Mesh angle = backToBack();
    settings->angleWeighted = true;
    angle.ensureNormals();
    EXPECT_EQ(firstNormal(angle), (std::vector<double>{0, 0, 0}));
    Mesh area = backToBack();
    settings->angleWeighted = false;
    area.ensureNormals();
    EXPECT_EQ(firstNormal(area), (std::vector<double>{0, 0, 1}));
    EXPECT_TRUE(err.str().empty());
}

TEST_F(EnsureNormalsTest, ConsistencyChecksReportBadNormalsOnTheErrorStreamOnly)
{
    settings->hardAngle = 180.0;
    settings->angleWeighted = true;
    settings->consistencyChecks = true;
    Mesh mesh = backToBack();
    mesh.ensureNormals();
    // The opposite faces cancel at all three vertices, but a single line naming element 0 is
    // expected. The check only reports; the zero normal stays in the mesh.
    EXPECT_EQ(err.str(), "ERROR: normal contains non-normalized element 0\n");
    EXPECT_EQ(firstNormal(mesh), (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(info.str().empty());
    EXPECT_TRUE(warning.str().empty());

    // Emptied so that the last check sees only what the second mesh logs. Area weighting gives it
    // unit normals, so the same consistency check stays silent.
    err.str("");
    Mesh good = backToBack();
    settings->angleWeighted = false;
    good.ensureNormals();
    EXPECT_TRUE(err.str().empty());
}
