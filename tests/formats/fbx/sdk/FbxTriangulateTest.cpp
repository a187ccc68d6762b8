/*
 * Builds small meshes by hand, splits them into triangles and checks the corners, the attached
 * elements and the number of dropped pieces. The mesh tests call triangulateMesh, which returns a
 * new mesh and can report what it dropped; the scene tests call triangulateScene, which exchanges
 * the meshes that the nodes point to. Elements are checked by how they are mapped: per corner, per
 * polygon or per control point.
 */
#include "formats/fbx/sdk/FbxTriangulate.h"
#include "formats/fbx/sdk/FbxSceneCheck.h"
#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"

namespace {

using qvnfbx::Mesh;

// One polygon that uses the points in the given order, so corner i is control point i and expected
// indices can be read straight from the point list.
Mesh polygonMesh(const std::vector<qvnfbx::Vector4>& points)
{
    Mesh mesh;
    mesh.controlPoints = points;
    mesh.beginPolygon();
    for (int i = 0; i < static_cast<int>(points.size()); ++i)
        mesh.addPolygonVertex(i);
    mesh.endPolygon();
    return mesh;
}

// Signed area of a triangle of the result in the XY plane.
double triangleArea(const Mesh& mesh, int polygon)
{
    const auto p = [&](int corner) {
        return mesh.controlPoints[static_cast<std::size_t>(mesh.cornerControlPoint(polygon, corner))];
    };
    const auto a = p(0), b = p(1), c = p(2);
    // Half the cross product of two sides, positive for counter-clockwise corners: (0,0), (1,0),
    // (1,1) gives 0.5 * (1 * 1 - 0 * 1) = 0.5.
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

TEST(FbxTriangulate, QuadCarriesCornerAndPolygonElements)
{
    Mesh quad = polygonMesh({{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}});
    qvnfbx::UvElement& uv = quad.addUvs("map");
    uv.reference = qvnfbx::ReferenceMode::IndexToDirect;
    uv.direct.values = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Runs against the corner order so that UV indices cannot be mistaken for control points:
    // corner i has index 3 - i, and triangles 0,1,2 and 0,2,3 must therefore give 3,2,1 and 3,1,0.
    uv.indices.values = {3, 2, 1, 0};
    qvnfbx::MaterialElement& material = quad.addMaterials();
    material.mapping = qvnfbx::MappingMode::ByPolygon;
    material.reference = qvnfbx::ReferenceMode::IndexToDirect;
    // One entry for the one quad; both triangles made from it must repeat the 4.
    material.indices.values = {4};
    qvnfbx::NormalElement& perPoint = quad.addNormals();
    perPoint.mapping = qvnfbx::MappingMode::ByControlPoint;
    perPoint.direct.values.assign(4, {0, 0, 1});

    const Mesh out = qvnfbx::triangulateMesh(quad);
    ASSERT_EQ(out.polygonCount(), 2);
    EXPECT_EQ(out.polygonVertices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(out.uvElement("map")->indices.values, (std::vector<int>{3, 2, 1, 3, 1, 0}));
    EXPECT_EQ(out.materialElement()->indices.values, (std::vector<int>{4, 4}));
    EXPECT_EQ(out.normalElement()->direct.count(), 4); // per control point: unchanged
}

TEST(FbxTriangulate, PolygonsSplitWithPositiveArea)
{
    struct Row {
        const char* name;
        std::vector<qvnfbx::Vector4> points;
        // A simple polygon with n corners gives n - 2 triangles.
        int triangles;
    };
    const Row rows[] = {
        {"pentagon", {{0, 0, 0, 1}, {2, 0, 0, 1}, {3, 1, 0, 1}, {1, 2, 0, 1}, {-1, 1, 0, 1}}, 3},
        {"L-shaped hexagon", {{0, 0, 0, 1}, {2, 0, 0, 1}, {2, 1, 0, 1}, {1, 1, 0, 1}, {1, 2, 0, 1}, {0, 2, 0, 1}}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Mesh out = qvnfbx::triangulateMesh(polygonMesh(row.points));
        ASSERT_EQ(out.polygonCount(), row.triangles);
        double total = 0;
        for (int t = 0; t < out.polygonCount(); ++t) {
            // The outlines run counter-clockwise, so a triangle that is flipped or has no area
            // fails here.
            EXPECT_GT(triangleArea(out, t), 0) << "triangle " << t;
            total += triangleArea(out, t);
        }
        // Only the L row has four triangles. Its area is 2 * 1 + 1 * 1 = 3.
        if (row.triangles == 4) {
            EXPECT_NEAR(total, 3, 1e-12); // the L keeps its area: no triangle crosses the notch
        }
    }
}

TEST(FbxTriangulate, DegeneratePolygonIsDroppedAndCounted)
{
    Mesh mesh = polygonMesh({{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}});
    mesh.beginPolygon();
    // The second polygon runs from point 0 to 1 and back, so it encloses no area.
    for (int p : {0, 1, 1, 0})
        mesh.addPolygonVertex(p);
    qvnfbx::MaterialElement& material = mesh.addMaterials();
    material.mapping = qvnfbx::MappingMode::ByPolygon;
    // 7 belongs to the triangle and 9 to the dropped polygon; the result must lose the 9 together
    // with its polygon.
    material.indices.values = {7, 9};
    int dropped = 0;
    const Mesh out = qvnfbx::triangulateMesh(mesh, &dropped);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(out.polygonCount(), 1);
    EXPECT_EQ(out.materialElement()->indices.values, (std::vector<int>{7}));

    // The untriangulated mesh goes into a scene to show that the scene check refuses it. It is
    // moved, so this must stay after the last use of mesh.
    qvnfbx::Scene scene;
    *scene.createMesh("bad") = std::move(mesh);
    std::vector<std::string> details;
    EXPECT_FALSE(qvnfbx::checkScene(scene, details));
}

TEST(FbxTriangulate, ChainsOfEdgesRunTogetherAreDroppedOnlyBesideTwoCornerPolygons)
{
    struct Row {
        const char* name;
        std::vector<std::vector<int>> polygons;
        int triangles;
        int dropped;
    };
    // A dropped chain counts once per edge: in the first row 1-2, 2-3 and 3-0 plus the separate
    // edge make 4. The third row has a doubled corner too, but without a two-corner polygon in the
    // mesh it is split like any quad.
    const Row rows[] = {
        {"an edge, then three edges run together", {{0, 1}, {1, 2, 2, 3, 3, 0}}, 0, 4},
        {"an edge, then a closed run whose last edge names its corners the other way round",
         {{0, 1}, {1, 2, 2, 3, 0, 3}},
         0,
         4},
        {"a face with a doubled corner and no edges", {{0, 1, 1, 2}}, 2, 0},
        {"a quad beside an edge", {{0, 1}, {0, 1, 2, 3}}, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mesh mesh;
        mesh.controlPoints = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
        for (const std::vector<int>& polygon : row.polygons) {
            mesh.beginPolygon();
            for (int p : polygon)
                mesh.addPolygonVertex(p);
        }
        int dropped = 0;
        const Mesh out = qvnfbx::triangulateMesh(mesh, &dropped);
        EXPECT_EQ(out.polygonCount(), row.triangles);
        EXPECT_EQ(dropped, row.dropped);
    }
}

TEST(FbxTriangulate, SceneMeshesAreReplacedForEveryNode)
{
    qvnfbx::Scene scene;
    qvnfbx::Mesh* cube = fbx_scene_test::addCubeMesh(scene, 2, false);
    qvnfbx::Node* a = addNode(scene, *scene.rootNode(), "a", cube, {});
    qvnfbx::Node* b = addNode(scene, *scene.rootNode(), "b", cube, {});
    qvnfbx::TriangulationReport report;
    EXPECT_TRUE(qvnfbx::triangulateScene(scene, &report));
    // Two nodes share the mesh, yet it is converted and counted once, and both must end up with
    // the same new mesh.
    EXPECT_EQ(report.meshes, 1);
    ASSERT_EQ(a->mesh, b->mesh);
    // Six quads give 12 triangles, and with three corners each the UV list has 36 indices.
    EXPECT_EQ(a->mesh->polygonCount(), 12);
    EXPECT_EQ(a->mesh->uvElement("uv_0")->indices.count(), 36);
}

TEST(FbxTriangulate, TriangleMeshesStayUnlessAnArrayMissesSlots)
{
    qvnfbx::Scene scene;
    qvnfbx::Mesh* complete = fbx_scene_test::addCubeMesh(scene, 2, true);
    qvnfbx::Mesh* shortMaterials = fbx_scene_test::addCubeMesh(scene, 2, true);
    // Cuts the list of 12 entries to 5, leaving triangles 5 to 11 without a material.
    qvnfbx::addPolygonMaterials(*shortMaterials, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}).indices.values.resize(5);
    qvnfbx::Node* a = addNode(scene, *scene.rootNode(), "a", complete, {});
    qvnfbx::Node* b = addNode(scene, *scene.rootNode(), "b", shortMaterials, {});
    EXPECT_TRUE(qvnfbx::triangulateScene(scene));
    EXPECT_EQ(a->mesh, complete) << "a mesh of triangles is its own triangulated form";
    // A different pointer shows that the incomplete mesh was rebuilt although it already consisted
    // of triangles; the slots that were missing read -1.
    ASSERT_NE(b->mesh, shortMaterials);
    const std::vector<int>& materials = b->mesh->materialElement()->indices.values;
    ASSERT_EQ(materials.size(), 12u) << "the per-polygon list is filled up to one entry per triangle";
    EXPECT_EQ(materials[11], -1);
}

} // namespace
