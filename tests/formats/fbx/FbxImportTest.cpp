/*
 * Builds small FBX scenes, sends them through a file on disk into the importer, and checks the
 * asset and the log text that come out. Most tests edit a scene in memory and hand it to
 * writeAndImport; others write bytes or text of their own and call importFbx directly. Files carry
 * lengths in the scene's unit, while the expected world matrices are in metres, so factors of 0.01
 * recur in the checks. Tests driven by a case table build a new scene for each case, so one case's
 * edits can't reach the next. Where a transform is hard to work out by hand, the scene's own
 * evaluateGlobalTransform gives the reference.
 */
#include "tests/formats/fbx/FbxImportTestSupport.h"

#include "formats/FileFormats.h"
#include "formats/fbx/FbxIoService.h"
#include "formats/fbx/sdk/FbxImporter.h"
#include "formats/fbx/sdk/FbxTreeIo.h"
#include "settings/ExportEntrySettings.h"
#include "tests/core/TestFolder.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>

namespace fbx_import_test {
namespace {

using fbx_scene_test::addCubeMesh;

// Each test gets its own scratch folder, scene and log capture. Tests that make a second
// LogCapture read their messages from that one, so its text belongs to a single case.
class FbxImport : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // A cube node of that side under the root; the mesh is returned for more elements.
    qvnfbx::Node* addCube(double side, const std::vector<qvnfbx::Material*>& materials = {})
    {
        qvnfbx::Mesh* mesh = addCubeMesh(*fixture.scene, side, true);
        // What comes back is the node; callers reach the mesh through node->mesh, for example to
        // show it under a second node or to edit its layers.
        return qvnfbx::addNode(*fixture.scene, fixture.root(), "CubeNode", mesh, materials);
    }

    // The two encodings go to different file names, so a test that imports both doesn't write one
    // over the other.
    bool import(qvnx::Asset& asset, bool ascii = false)
    {
        return writeAndImport(*fixture.scene, path(ascii ? "scene_ascii.fbx" : "scene.fbx"), asset, ascii);
    }

    qvntest::ScratchFolder folder{"qvn-fbx-import"};
    SceneFixture fixture;
    LogCapture log;
};

TEST_F(FbxImport, SceneUnitsEndInMetres)
{
    struct Case {
        qvnfbx::SystemUnit unit;
        // Edge length in the case's own unit, chosen so that each cube is one metre wide.
        double side;
        const char* message;
        const char* unitName;
    };
    // Worked for inches: 100 / 2.54 is about 39.37 inches, which is 100 cm or 1 m. The scene
    // already in cm gets the other message because nothing has to be converted.
    const Case cases[] = {
        {qvnfbx::SystemUnit::m(), 1.0, "Converting scene to cm.\n", "m"},
        {qvnfbx::SystemUnit::cm(), 100.0, "Scene was in cm.\n", "cm"},
        {qvnfbx::SystemUnit::inch(), 100.0 / 2.54, "Converting scene to cm.\n", "inch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitName);
        SceneFixture local;
        local.scene->globalSettings.systemUnit = c.unit;
        qvnfbx::addNode(*local.scene, local.root(), "CubeNode", addCubeMesh(*local.scene, c.side, true), {});
        // Made after the scene is built and just before the import, so the searches below look at
        // this case's messages.
        LogCapture capture;
        qvnx::Asset asset;
        ASSERT_TRUE(writeAndImport(*local.scene, path(std::string(c.unitName) + ".fbx"), asset));
        EXPECT_NE(capture.infos.str().find(c.message), std::string::npos) << capture.all();
        // The closing newline makes the unit name match to its end; without it "m" would also
        // match a longer name that starts with m.
        EXPECT_NE(capture.infos.str().find(std::string("FBX scene system unit: ") + c.unitName + "\n"),
                  std::string::npos)
            << capture.all();
        EXPECT_NEAR(worldWidthX(asset), 1.0, 1e-9);
        // The root holds the step from centimetres to metres. Since the scene is brought to cm
        // first, the scale is 0.01 for each unit in the table, not a factor that depends on the
        // file.
        const Eigen::Vector3d scale = asset.rootNode.getScale();
        EXPECT_NEAR(scale.x(), 0.01, 1e-12);
        EXPECT_NEAR(scale.y(), 0.01, 1e-12);
        EXPECT_NEAR(scale.z(), 0.01, 1e-12);
    }
}

TEST_F(FbxImport, LogsVersionAxesAndUnknownUnit)
{
    // A factor that matches no named unit must be logged as unknown and must not make the import
    // fail.
    fixture.scene->globalSettings.systemUnit = qvnfbx::SystemUnit{3.3};
    addCube(2);
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    const std::string info = log.infos.str();
    EXPECT_NE(info.find("File FBX version is 7.7.0 (SDK: 7.7.0).\n"), std::string::npos) << info;
    EXPECT_NE(info.find("FBX scene axis system: Y up, right handed\n"), std::string::npos) << info;
    EXPECT_NE(info.find("FBX scene system unit: unknown\n"), std::string::npos) << info;
}

TEST_F(FbxImport, OlderBinaryFileReportsItsVersion)
{
    // Version 7400 has the 32-bit record headers of the files before 7500.
    addCube(2);
    qvnfbx::Document document;
    ASSERT_TRUE(qvnfbx::documentFromScene(*fixture.scene, false, document).ok());
    // The version is set in the document before toTree builds the records and is passed to the
    // writer again below, so the content and the record layout agree on 7400.
    document.version = 7400;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(document.toTree(), bytes, 7400).ok());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before importFbx opens it.
    std::ofstream(path("v7400.fbx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    qvnx::Asset asset;
    ASSERT_TRUE(qvnx::importFbx(path("v7400.fbx"), asset)) << log.all();
    EXPECT_NE(log.infos.str().find("File FBX version is 7.4.0 (SDK: 7.7.0).\n"), std::string::npos) << log.all();
    EXPECT_NE(log.infos.str().find("FBX scene system unit: cm\n"), std::string::npos);
    ASSERT_EQ(asset.meshes.size(), 1u);
    // The cube has 12 triangles with 3 corners each, hence 36 indices.
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 36u);
}

TEST_F(FbxImport, ZUpSceneBecomesYUpBeforeTheWalk)
{
    fixture.scene->globalSettings.axisSystem = qvnfbx::AxisSystem::mayaZUp();
    qvnfbx::Node* node = addCube(2);
    // In a Z-up scene this lifts the cube by 100 cm. After the turn to Y up the offset is (0, 100,
    // 0), and the root's 0.01 makes it (0, 1, 0), the centre expected below.
    node->properties.translation = {0, 0, 100};
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    EXPECT_NE(log.infos.str().find("FBX scene axis system: Z up, right handed"), std::string::npos);
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    const std::vector<Eigen::Vector3d> points = worldPositions(asset);
    ASSERT_EQ(points.size(), 8u);
    // The mean of the eight corners is the cube's centre. The size check above has to come first,
    // as the division by 8 relies on it.
    for (const Eigen::Vector3d& p : points)
        centre += p / 8.0;
    EXPECT_NEAR(centre.x(), 0.0, 1e-9);
    EXPECT_NEAR(centre.y(), 1.0, 1e-9);
    EXPECT_NEAR(centre.z(), 0.0, 1e-9);
}

TEST_F(FbxImport, CubeKeepsItsIndexedCornersInBothEncodings)
{
    // Two nodes show one file mesh: each gets a whole mesh of its own.
    qvnfbx::Node* first = addCube(2);
    qvnfbx::addNode(*fixture.scene, fixture.root(), "SecondNode", first->mesh, {});
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        qvnx::Asset asset;
        ASSERT_TRUE(import(asset, ascii));
        ASSERT_EQ(asset.meshes.size(), 2u);
        for (const auto& shown : asset.meshes) {
            const qvnx::Mesh& mesh = *shown;
            // The value arrays are flat, so sizes count numbers, not points: 24 is 8 control
            // points times 3, 12 is 4 normals times 3, and 8 is 4 UV pairs times 2. The index
            // arrays hold one entry per triangle corner, 36 in all.
            EXPECT_EQ(mesh.positions->size(), 24u);
            EXPECT_EQ(mesh.positionIndices.size(), 36u);
            EXPECT_EQ(mesh.normalIndices.size(), 36u);
            EXPECT_EQ(mesh.normals.size(), 12u);
            ASSERT_EQ(mesh.getNumUvSets(), 1u);
            EXPECT_EQ(mesh.getUvIndexSet(0)->size(), 36u);
            EXPECT_EQ(mesh.getUvSet(0)->size(), 8u);
            EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
        }
        ASSERT_EQ(asset.rootNode.children.size(), 2u);
        EXPECT_EQ(asset.rootNode.children[0].name, "CubeNode");
        EXPECT_EQ(asset.rootNode.children[0].transformKind, 0);
    }
}

TEST_F(FbxImport, PerControlPointElementsFollowThePositions)
{
    // "ByVertice" with direct references: one UV and one normal per control point.
    qvnfbx::Node* first = addCube(2);
    qvnfbx::addNode(*fixture.scene, fixture.root(), "SecondNode", first->mesh, {});
    // Both nodes point to this mesh, so the edits through the first node's mesh must show up in
    // both imported meshes.
    qvnfbx::UvElement& uvs = *first->mesh->layers.at(0).uvs.at(0);
    qvnfbx::NormalElement& normals = *first->mesh->layers.at(0).normals.at(0);
    uvs.direct.values.clear();
    normals.direct.values.clear();
    // One entry for each of the cube's 8 control points, in their order. The UVs all differ: point
    // 3 gets (0.3, 0.6).
    for (int i = 0; i < 8; ++i) {
        uvs.direct.values.push_back({0.1 * i, 0.2 * i});
        normals.direct.values.push_back({(i & 1) ? 1.0 : -1.0, 0, 0});
    }
    for (qvnfbx::LayerElementBase* element :
         {static_cast<qvnfbx::LayerElementBase*>(&uvs), static_cast<qvnfbx::LayerElementBase*>(&normals)}) {
        element->mapping = qvnfbx::MappingMode::ByControlPoint;
        element->reference = qvnfbx::ReferenceMode::Direct;
        // With direct references the control point number itself selects the value, so indices
        // left from the earlier mapping would contradict the new mode.
        element->indices.values.clear();
    }
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset)) << log.all();
    ASSERT_EQ(asset.meshes.size(), 2u);
    for (const auto& shown : asset.meshes) {
        const qvnx::Mesh& mesh = *shown;
        ASSERT_EQ(mesh.getNumUvSets(), 1u);
        EXPECT_EQ(mesh.getUvSet(0)->size(), 16u);
        // Entry i belongs to control point i, so a corner's UV index must equal its position
        // index. The normals below follow the same rule.
        EXPECT_EQ(mesh.getUvIndexSet(0)->vector(), mesh.positionIndices.vector());
        EXPECT_EQ(mesh.normals.size(), 24u);
        EXPECT_EQ(mesh.normalIndices.vector(), mesh.positionIndices.vector());
    }
}

TEST_F(FbxImport, NodeTransformRules)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        void (*edit)(qvnfbx::Node&);
        Eigen::Vector3d expectedScale;
        double expectedWidthCm; // of the mesh in its node's space
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Static storage lets the captureless lambda below use the value; a local variable would need
    // a capture, and the lambda would no longer convert to the function pointer.
    static double nanValue = nan;
    // Scale and width are checked together to show where a scaling ends up. Geometric scaling 2 on
    // a cube of side 2 gives points 4 wide under a node scale of 1, while a plain scaling of 3
    // stays on the node and leaves the points 2 wide.
    const Case cases[] = {
        {"geometric scaling scales the points only",
         [](qvnfbx::Node& n) {
             n.properties.geometricScaling = {2, 2, 2};
         },
         {1, 1, 1},
         4},
        {"a NaN transform gives the identity",
         [](qvnfbx::Node& n) {
             n.properties.translation = {nanValue, 0, 0};
         },
         {1, 1, 1},
         2},
        {"an Rrs child drops its scale",
         [](qvnfbx::Node& n) {
             n.properties.scaling = {3, 3, 3};
             // Under this inherit type the 3 must vanish altogether: the node scale is 1 and the
             // width stays 2, so it isn't moved into the points either.
             n.properties.inheritType = qvnfbx::InheritType::Rrs;
         },
         {1, 1, 1},
         2},
        {"a plain child keeps its scale",
         [](qvnfbx::Node& n) {
             n.properties.scaling = {3, 3, 3};
         },
         {3, 3, 3},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture local;
        qvnfbx::Node* node =
            qvnfbx::addNode(*local.scene, local.root(), "CubeNode", addCubeMesh(*local.scene, 2, true), {});
        c.edit(*node);
        qvnx::Asset asset;
        ASSERT_TRUE(writeAndImport(*local.scene, path("transform.fbx"), asset));
        ASSERT_EQ(asset.rootNode.children.size(), 1u);
        const qvnx::Node& child = asset.rootNode.children[0];
        EXPECT_TRUE(child.matrix.allFinite());
        EXPECT_TRUE(child.getScale().isApprox(c.expectedScale, 1e-9)) << child.getScale().transpose();
        // None of the cases has a valid offset along x, so the translation must be zero, also
        // where the file held NaN.
        EXPECT_NEAR(child.matrix(0, 3), 0.0, 1e-12);
        const qvn::DoubleVector& p = *asset.meshes[0]->positions;
        double lo = 1e300, hi = -1e300;
        // Positions are stored as x, y, z in turn; steps of 3 visit the x values alone.
        for (std::size_t i = 0; i < p.size(); i += 3) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        EXPECT_NEAR(hi - lo, c.expectedWidthCm, 1e-9);
    }
}

TEST_F(FbxImport, RrSsChildUnderAScaledParentLandsWhereTheSceneEvaluatesIt)
{
    // The parent is scaled unevenly and has a geometric scaling (which only its own points
    // take); the RrSs child is turned, so the parent's scale applies along the child's axes.
    SceneFixture local;
    qvnfbx::Node* parent =
        qvnfbx::addNode(*local.scene, local.root(), "Parent", addCubeMesh(*local.scene, 2, true), {});
    parent->properties.scaling = {2, 1, 1};
    parent->properties.rotation = {0, 0, 20};
    parent->properties.geometricScaling = {3, 3, 3};
    qvnfbx::Node* child = qvnfbx::addNode(*local.scene, *parent, "Child", addCubeMesh(*local.scene, 2, true), {});
    child->properties.inheritType = qvnfbx::InheritType::RrSs;
    child->properties.translation = {1, 2, 0};
    child->properties.rotation = {0, 0, 45};
    child->properties.scaling = {1, 3, 1};
    // Taken from the scene in memory before it is written, so the reference doesn't pass through
    // the importer.
    const qvnfbx::Matrix expected = child->evaluateGlobalTransform();
    qvnx::Asset asset;
    ASSERT_TRUE(writeAndImport(*local.scene, path("rrss.fbx"), asset));
    std::vector<Eigen::Matrix4d> worlds;
    // Mesh 1 is the child's; mesh 0 belongs to the parent, which is visited first.
    asset.rootNode.collectMeshWorldMatrices(1, Eigen::Matrix4d::Identity(), worlds);
    ASSERT_EQ(worlds.size(), 1u);
    const Eigen::Matrix4d shown = worlds[0];
    // The two matrix types are transposed to each other: the scene keeps the translation in row 3,
    // Eigen in column 3. So shown(0, 3) is compared with 0.01 times expected.at(3, 0). The
    // constant last row of shown is left out.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(shown(r, c), 0.01 * expected.at(c, r), 1e-12) << r << ", " << c;
}

// An ASCII file of `levels` nested models of inherit type RrSs (the file's default), each turned,
// moved and scaled unevenly so that the RrSs rule shapes every global, with a triangle at the
// bottom.
std::string nestedModelChain(int levels)
{
    std::string text = "; FBX 7.4.0 project file\nObjects:  {\n";
    // Model ids run from 100 to 99 + levels, clear of 50 and 60 used for the triangle. The y
    // scaling is kept close to 1 so that depth doesn't blow up the numbers: 1.0002 to the power
    // 3000 is only about 1.82.
    for (int level = 0; level < levels; ++level)
        text += "\tModel: " + std::to_string(100 + level) +
                ", \"Model::level\", \"Null\" {\n\t\tProperties70:  {\n"
                "\t\t\tP: \"InheritType\", \"enum\", \"\", \"\",0\n"
                "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0.1,0,0\n"
                "\t\t\tP: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0.5,0,1\n"
                "\t\t\tP: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\",1,1.0002,1\n\t\t}\n\t}\n";
    // FBX marks a polygon's last corner by storing the index as -(index + 1), so 0,1,-3 is the
    // triangle 0, 1, 2.
    text += "\tModel: 50, \"Model::tri\", \"Mesh\" {\n\t}\n"
            "\tGeometry: 60, \"Geometry::tri\", \"Mesh\" {\n"
            "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
            "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n}\nConnections:  {\n";
    // Each connection names the child first, then its parent. Level 0 hangs on id 0, the scene
    // root; level 5 links 105 to 104.
    for (int level = 0; level < levels; ++level)
        text +=
            "\tC: \"OO\", " + std::to_string(100 + level) + ", " + std::to_string(level == 0 ? 0 : 99 + level) + "\n";
    // The triangle's model hangs on the deepest level, whose id is 99 + levels, and the geometry
    // hangs on that model.
    text += "\tC: \"OO\", 50, " + std::to_string(99 + levels) + "\n\tC: \"OO\", 60, 50\n}\n";
    return text;
}

TEST_F(FbxImport, DeepRrSsChainImportsInLinearTimeAndLandsWhereTheSceneEvaluatesIt)
{
    // The import composes each global once from its parent's; evaluating the chain above every
    // node took seconds at this depth.
    constexpr int kLevels = 3000;
    const std::string file = path("chain.fbx");
    qvntest::writeFile(file, nestedModelChain(kLevels));
    // A guard far above the time the import takes, so that a walk gone quadratic fails here
    // instead of holding the run.
    auto imported = std::async(std::launch::async, [file] {
        // Held by pointer so that the result can be moved out of the task together with the
        // success flag.
        auto asset = std::make_unique<qvnx::Asset>();
        const bool ok = qvnx::importFbx(file, *asset);
        return std::make_pair(ok, std::move(asset));
    });
    if (imported.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the import of " << kLevels << " levels did not finish";
        // The destructor of a future from std::async waits for its task, so returning from the
        // test would still hang on the slow import. _Exit ends the process without running
        // destructors.
        std::_Exit(1);
    }
    const auto [ok, asset] = imported.get();
    ASSERT_TRUE(ok) << log.all();

    // The same file is read again into a plain scene, which evaluates the bottom node by itself as
    // the reference for the composed matrices.
    qvnfbx::Importer importer;
    ASSERT_TRUE(importer.initialize(file));
    qvnfbx::Scene scene;
    ASSERT_TRUE(importer.import(scene)) << importer.statusText();
    // The triangle's model is expected last in the node list; the name check stops the test if
    // that order changes, before a wrong node serves as reference.
    const qvnfbx::Node* bottom = scene.nodes().back();
    ASSERT_EQ(bottom->name, "tri");
    const qvnfbx::Matrix expected = bottom->evaluateGlobalTransform();
    std::vector<Eigen::Matrix4d> worlds;
    asset->rootNode.collectMeshWorldMatrices(0, Eigen::Matrix4d::Identity(), worlds);
    ASSERT_EQ(worlds.size(), 1u);
    // The tolerance grows with the size of the entry, because rounding adds up over thousands of
    // matrix products.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(worlds[0](r, c), 0.01 * expected.at(c, r), 1e-9 * (1 + std::abs(expected.at(c, r))))
                << r << ", " << c;
}

TEST_F(FbxImport, PolygonMaterialIndicesOutsideTheNodeList)
{
    struct Case {
        const char* name;
        int materialCount;
        // One entry for each of the cube's 12 triangles.
        std::vector<int> perPolygon;
        bool single;           // one material for the whole mesh
        std::int32_t expected; // the single material's position in the node list, -1 none
        const char* warning;
    };
    std::vector<int> oneTwoThree;
    // Gives 1, 2, 3, 1, 2, 3 and so on; with a single material at position 0, all 12 entries lie
    // outside the list.
    for (int i = 0; i < 12; ++i)
        oneTwoThree.push_back(1 + i % 3);
    // Polygon 0 uses the first material, polygon 5 names a missing one, and the rest use the
    // second.
    std::vector<int> withFive(12, 1);
    withFive[0] = 0;
    withFive[5] = 5;
    // Under one material a large entry takes it, a negative one the default material.
    std::vector<int> largeAndNegative(12, 0);
    largeAndNegative[1] = 3;
    largeAndNegative[5] = -1;
    // A list with one repeated value counts as a single index, so twelve entries of 4 are reported
    // as 1 and take the default material. The mixed list 1, 2, 3 counts all 12 and falls back to
    // the node's only material.
    const Case cases[] = {
        {"one material and entries 1, 2, 3", 1, oneTwoThree, true, 0,
         "WARNING: Mesh 'Cube': 12 material indices lie outside the node's 1 material; the node's only material is "
         "used instead.\n"},
        {"an all-same entry outside the list", 1, std::vector<int>(12, 4), true, -1,
         "WARNING: Mesh 'Cube': 1 material index lies outside the node's 1 material; the default material is used "
         "instead.\n"},
        {"two materials and an entry 5", 2, withFive, false, -1,
         "WARNING: Mesh 'Cube': 1 material index lies outside the node's 2 materials; the default material is used "
         "instead.\n"},
        {"one material, an entry 3 and an entry -1", 1, largeAndNegative, false, -1,
         "WARNING: Mesh 'Cube': 1 material index lies outside the node's 1 material; the node's only material is used "
         "instead.\n"
         "WARNING: Mesh 'Cube': 1 material index lies outside the node's 1 material; the default material is used "
         "instead.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        SceneFixture local;
        std::vector<qvnfbx::Material*> materials;
        for (int i = 0; i < c.materialCount; ++i) {
            // Built by append: gcc 12 at -O3 warns (falsely) on a literal + a string.
            qvnfbx::Material* material = local.scene->createMaterial(std::string("M").append(std::to_string(i)),
                                                                     qvnfbx::Material::Kind::Lambert);
            qvnfbx::addMaterialProperty(*material, "DiffuseColor", qvnfbx::MaterialPropertyKind::Color,
                                        {0.5, 0.5, 0.5});
            materials.push_back(material);
        }
        qvnfbx::Mesh* mesh = addCubeMesh(*local.scene, 2, true);
        qvnfbx::addPolygonMaterials(*mesh, c.perPolygon);
        qvnfbx::addNode(*local.scene, local.root(), "CubeNode", mesh, materials);
        qvnx::Asset asset;
        // Fetched before the import and held by shared ownership, so the pointer comparison below
        // stays valid even if the import changes the asset's group list.
        const std::shared_ptr<qvnmat::MaterialGroup> initial = asset.materialGroups.at(0);
        ASSERT_TRUE(writeAndImport(*local.scene, path("materials.fbx"), asset));
        const qvnx::Mesh& imported = *asset.meshes[0];
        // No material from the node: the asset's initial group serves the triangle.
        auto isInitialGroup = [&](std::int64_t index) {
            return index < 0 || asset.getMaterialGroup(static_cast<std::int32_t>(index)) == initial.get();
        };
        if (c.single) {
            EXPECT_TRUE(imported.triangleMaterials.empty());
            // The default material may show up as no index, as no glTF material, or as one with
            // another name; what must not appear is the node's M0.
            if (c.expected < 0) {
                const auto material = gltfMaterial(asset, imported.materialIndex);
                EXPECT_TRUE(imported.materialIndex < 0 || !material || material->getName() != "M0");
            } else {
                const auto material = gltfMaterial(asset, imported.materialIndex);
                ASSERT_TRUE(material);
                EXPECT_EQ(material->getName(), "M" + std::to_string(c.expected));
            }
        } else {
            ASSERT_EQ(imported.triangleMaterials.size(), 12u);
            // Polygon 5 carries the entry that gets the default material in both of these cases: 5
            // in one, -1 in the other.
            EXPECT_TRUE(isInitialGroup(imported.triangleMaterials[5]));
            EXPECT_EQ(gltfMaterial(asset, static_cast<std::int32_t>(imported.triangleMaterials[0]))->getName(), "M0");
            // Triangle 1 holds entry 1 in the two-material case, which is valid and gives M1. In
            // the one-material case it holds 3, which is too large and takes M0.
            EXPECT_EQ(gltfMaterial(asset, static_cast<std::int32_t>(imported.triangleMaterials[1]))->getName(),
                      c.materialCount > 1 ? "M1" : "M0");
        }
        EXPECT_TRUE(imported.validate(true).ok());
        // The whole text is compared, so a warning too many fails the case as well as a missing
        // one.
        EXPECT_EQ(capture.warnings.str(), c.warning);
    }
}

TEST_F(FbxImport, CornerIndicesOutsideTheirArrays)
{
    struct Case {
        const char* name;
        void (*damage)(qvnfbx::Mesh&);
        bool meshKept;
        bool normalsKept;
        const char* warning;
    };
    // The cube has 4 UV pairs and 8 control points, so 99 and 50 both point past the end. The
    // outcome depends on what is hit: a UV index is replaced, bad normals cost the mesh its
    // normals, and a bad position costs the whole mesh.
    const Case cases[] = {
        // Its warning comes once per process, so another import of this process may have used it.
        {"a UV index past the values becomes 0", [](qvnfbx::Mesh& m) { m.layers[0].uvs[0]->indices.values[4] = 99; },
         true, true, ""},
        {"a negative normal index drops the normals",
         [](qvnfbx::Mesh& m) { m.layers[0].normals[0]->indices.values[7] = -3; }, true, false,
         "': a corner has no valid normal entry."},
        {"a corner without its normal drops the normals",
         [](qvnfbx::Mesh& m) { m.layers[0].normals[0]->indices.values[7] = -1; }, true, false,
         "': a corner has no valid normal entry."},
        {"a corner past the control points drops the mesh", [](qvnfbx::Mesh& m) { m.polygonVertices[2] = 50; }, false,
         false, "whose polygons name missing control points."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture local;
        qvnfbx::Mesh* mesh = addCubeMesh(*local.scene, 2, true);
        // The damage is done before writing, so the bad index reaches the importer through the
        // file.
        c.damage(*mesh);
        qvnfbx::addNode(*local.scene, local.root(), "CubeNode", mesh, {});
        LogCapture capture;
        qvnx::Asset asset;
        // A mesh dropped is a loss: the import names it and fails.
        EXPECT_EQ(writeAndImport(*local.scene, path("damaged.fbx"), asset), c.meshKept);
        // Must stop the test on a wrong count, since meshes[0] is read next.
        ASSERT_EQ(asset.meshes.size(), c.meshKept ? 1u : 0u);
        if (c.meshKept) {
            const qvnx::Mesh& imported = *asset.meshes[0];
            EXPECT_EQ(imported.normalIndices.empty(), !c.normalsKept);
            EXPECT_EQ(imported.getUvIndexSet(0)->size(), 36u);
            if (c.normalsKept) {
                // Corner 4 is the one set to 99 in the case that keeps its normals.
                EXPECT_EQ((*imported.getUvIndexSet(0))[4], 0u);
            }
            EXPECT_TRUE(imported.validate(true).ok()) << imported.validate(true).messageText();
        }
        EXPECT_NE(capture.all().find(c.warning), std::string::npos) << capture.all();
    }
}

TEST_F(FbxImport, DamagedFilesFailWithTheirReason)
{
    addCube(2);
    writeScene(*fixture.scene, path("good.fbx"));
    const std::string good = qvntest::readFile(path("good.fbx"));
    qvntest::writeFile(path("text.fbx"), "this is not a model\n");
    // A third of the file keeps its beginning, so it is recognised as FBX and fails later than the
    // text file does.
    qvntest::writeFile(path("truncated.fbx"), good.substr(0, good.size() / 3));
    struct Case {
        const char* file;
        const char* error;
    };
    // For the last two files the expected text stops at the opening quote, so the part of the
    // message that follows isn't compared.
    const Case cases[] = {
        {"text.fbx", "FBX SDK import failed: file is not an FBX file.\n"},
        {"truncated.fbx", "FBX SDK import failed: '"},
        {"missing.fbx", "FBX SDK import failed: '"},
    };
    // Lives until the end of the test, so the service stays installed for each format.read in the
    // loop.
    const qvn::Service<qvnx::IFbxIo>::Guard installed(qvnx::makeFbxIo());
    qvnx::FileFormat_FBX format;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture capture;
        qvnx::Asset asset;
        EXPECT_FALSE(qvnx::importFbx(path(c.file), asset));
        EXPECT_NE(capture.errors.str().find(c.error), std::string::npos) << capture.all();
        EXPECT_TRUE(asset.meshes.empty());
        // The format refuses a file it cannot read as invalid input (exit 2).
        qvnx::Asset viaFormat;
        const qvn::Result read = format.read(path(c.file), viaFormat);
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.code(), qvn::Result::kInvalidInput);
    }
}

TEST_F(FbxImport, ServiceReadsAndRefusesAnEntryWithoutFbxSettings)
{
    addCube(2);
    writeScene(*fixture.scene, path("service.fbx"));
    const std::shared_ptr<qvnx::IFbxIo> io = qvnx::makeFbxIo();
    const qvnx::settings::SExport entry;
    qvnx::Asset asset;
    // The import fills the asset first, so the write below is refused for its entry and not for
    // want of a mesh.
    EXPECT_TRUE(io->importFbx(path("service.fbx"), asset));
    EXPECT_EQ(asset.meshes.size(), 1u);
    EXPECT_FALSE(io->writeFbx(asset, path("out.fbx"), folder.path().string(), entry));
    EXPECT_NE(log.errors.str().find("Missing format specific settings"), std::string::npos) << log.all();
    // The refusal must come before the output is created, leaving no empty or partial file.
    EXPECT_FALSE(std::filesystem::exists(path("out.fbx")));
}

} // namespace
} // namespace fbx_import_test
