#include "formats/usd/UsdSceneExport.h"
#include "asset/CameraConversion.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/MaterialBinding.h"
#include "formats/usd/lib/schema/Xformable.h"
#include "formats/usd/lib/stage/Relationship.h"
#include "tests/formats/usdexport/UsdExportTestSupport.h"

#include <cmath>

namespace usd_export_test {
namespace {

class UsdSceneExport : public UsdExportFixture {};

std::vector<std::string> childNames(qvnusd::Stage& stage, const std::string& path)
{
    std::vector<std::string> names;
    for (const qvnusd::Prim& child : stage.primAtPath(qvnusd::Path(path)).children())
        names.push_back(child.name());
    return names;
}

TEST_F(UsdSceneExport, NodeAndMaterialNamesAreMadeUnique)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh(0), triangleMesh(1), triangleMesh(2), triangleMesh(3), triangleMesh(4)};
    asset.materialGroups = {namedGroup("Metal"), namedGroup("Metal"), namedGroup("Metal_1"), namedGroup(""),
                            namedGroup("Car Paint")};
    addTopLevelNode(asset, "Cube", 0);
    addTopLevelNode(asset, "Cube", 1);
    addTopLevelNode(asset, "Cube_1", 2);
    addTopLevelNode(asset, "", 3);
    // A top-level node named like the material scope, and a child named like its parent's mesh.
    addTopLevelNode(asset, "material", 4).children.emplace_back();
    qvnx::Node& holder = addTopLevelNode(asset, "A", 3);
    holder.children.emplace_back();
    holder.children.back().name = "mesh_3";
    holder.children.back().mesh = 0;
    // Ids of their own, so that id 17 is the unnamed node's only.
    std::int32_t id = 1000;
    for (qvnx::Node& node : asset.rootNode.children) {
        node.id = ++id;
        for (qvnx::Node& child : node.children)
            child.id = ++id;
    }
    asset.rootNode.children[3].id = 17;

    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(asset);
    ASSERT_TRUE(stage);
    EXPECT_EQ(childNames(*stage, "/root"),
              (std::vector<std::string>{"material", "Cube", "Cube_1", "Cube_1_1", "__node__17", "material_1", "A"}));
    EXPECT_EQ(childNames(*stage, "/root/material"),
              (std::vector<std::string>{"Metal", "Metal_1", "Metal_1_1", "mat_3", "Car_Paint"}));
    EXPECT_EQ(childNames(*stage, "/root/A"), (std::vector<std::string>{"mesh", "mesh_3_1"}));
    EXPECT_EQ(qvnusd::computeBoundMaterial(stage->primAtPath(qvnusd::Path("/root/Cube_1_1/mesh_2"))).path().text(),
              "/root/material/Metal_1_1");
}

TEST_F(UsdSceneExport, MeshPrimCarriesTrianglesNormalsAndUvSets)
{
    qvnx::Asset asset;
    auto mesh = trianglesMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3});
    const double normals[] = {0, 0, 0, 0, 0, 2, NAN, 0, 1, 0, 0.6, 0.8};
    for (std::size_t k = 0; k < 12; ++k)
        mesh->normals[k] = normals[k];
    for (std::size_t set = 0; set < 2; ++set) {
        qvn::DoubleVector& uvs = mesh->getOrAddUvSet(set);
        for (int k = 0; k < 8; ++k)
            uvs.pushBack(0.125 * k + static_cast<double>(set));
        for (const std::uint32_t index : mesh->positionIndices)
            mesh->getOrAddUvIndexSet(set).pushBack(index);
    }
    asset.meshes = {mesh};
    asset.materialGroups = {namedGroup("Mat")};
    addTopLevelNode(asset, "Quad", 0);

    // The generic profile keeps UV sets that no texture samples.
    const std::shared_ptr<qvnusd::Stage> stage =
        exportAndOpen(asset, usdEntry("usda", qvnx::settings::EUsdProfile::kGeneric));
    ASSERT_TRUE(stage);
    const std::string prim = "/root/Quad/mesh_0";
    EXPECT_EQ(valueOf<std::vector<std::int32_t>>(*stage, prim, "faceVertexCounts"), (std::vector<std::int32_t>{3, 3}));
    EXPECT_EQ(valueOf<std::vector<std::int32_t>>(*stage, prim, "faceVertexIndices"),
              (std::vector<std::int32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(valueOf<qvnusd::Token>(*stage, prim, "subdivisionScheme").str(), "none");
    // No skeleton binds the mesh: it carries no skinning attribute.
    EXPECT_FALSE(stage->primAtPath(qvnusd::Path(prim)).attribute("primvars:skel:geomBindTransform").isValid());
    const auto written = valueOf<std::vector<qvnusd::Float3>>(*stage, prim, "normals");
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0], (qvnusd::Float3{{1, 0, 0}}));
    EXPECT_EQ(written[1], (qvnusd::Float3{{0, 0, 1}}));
    EXPECT_EQ(written[2], (qvnusd::Float3{{0, 0, 1}}));
    EXPECT_EQ(written[3], (qvnusd::Float3{{0, 0.6f, 0.8f}}));
    for (const char* name : {"primvars:st", "primvars:st_1"}) {
        SCOPED_TRACE(name);
        const auto uvs = valueOf<std::vector<qvnusd::Float2>>(*stage, prim, name);
        ASSERT_EQ(uvs.size(), 4u);
        EXPECT_FALSE(stage->primAtPath(qvnusd::Path(prim)).attribute(std::string(name) + ":indices").isValid());
    }
    EXPECT_EQ(valueOf<std::vector<qvnusd::Float2>>(*stage, prim, "primvars:st_1")[3],
              (qvnusd::Float2{{1.75f, 1.875f}}));
}

TEST_F(UsdSceneExport, SecondInstanceReferencesTheMeshPrim)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh(), triangleMesh(), triangleMesh(), triangleMesh()};
    asset.materialGroups = {namedGroup("Mat")};
    addTopLevelNode(asset, "A", 3);
    addTopLevelNode(asset, "C", 3);
    // Meshes 0 to 2 are used elsewhere so that mesh 3 keeps its index.
    for (std::int32_t m = 0; m < 3; ++m)
        addTopLevelNode(asset, "Other" + std::to_string(m), m);
    ASSERT_TRUE(exportLayer(asset, "out.usda"));
    const std::string text = qvntest::readFile(path("out.usda"));
    EXPECT_NE(text.find("over \"mesh\""), std::string::npos) << text;
    EXPECT_NE(text.find("prepend references = </root/A/mesh_3>"), std::string::npos) << text;
    const std::shared_ptr<qvnusd::Stage> stage = open("out.usda");
    ASSERT_TRUE(stage);
    EXPECT_EQ(valueOf<std::vector<std::int32_t>>(*stage, "/root/C/mesh", "faceVertexCounts"),
              (std::vector<std::int32_t>{3}));
    EXPECT_EQ(qvnusd::computeBoundMaterial(stage->primAtPath(qvnusd::Path("/root/C/mesh"))).path().text(),
              "/root/material/Mat");
}

TEST_F(UsdSceneExport, PerTriangleMaterialsBecomeSubsets)
{
    qvnx::Asset asset;
    auto mesh = trianglesMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1, 1, 0, 2, 2, 0, 1}, -1);
    for (const std::uint32_t material : {0u, 2u, 2u, 0u})
        mesh->triangleMaterials.pushBack(material);
    asset.meshes = {mesh};
    asset.materialGroups = {namedGroup("M0"), namedGroup("M1"), namedGroup("M2")};
    addTopLevelNode(asset, "Multi", 0);
    qvnx::settings::SExport entry = usdEntry("usda");
    entry.format.getIf<qvnx::settings::SUsda>()->usda.forceDoubleSidedMeshes.value = true;
    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(asset, entry);
    ASSERT_TRUE(stage);
    const qvnusd::Prim prim = stage->primAtPath(qvnusd::Path("/root/Multi/mesh_0"));
    EXPECT_FALSE(prim.relationship("material:binding").isValid());
    EXPECT_FALSE(prim.attribute("doubleSided").hasAuthoredValue());
    const std::vector<qvnusd::Prim> subsets = qvnusd::geomSubsets(prim);
    ASSERT_EQ(subsets.size(), 2u);
    // The unused group M1 was removed before writing, so M2 is group 1.
    EXPECT_EQ(subsets[0].name(), "material0_");
    EXPECT_EQ(qvnusd::subsetIndices(subsets[0]), (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(subsets[1].name(), "material1_");
    EXPECT_EQ(qvnusd::subsetIndices(subsets[1]), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(qvnusd::computeBoundMaterial(subsets[1]).path().text(), "/root/material/M2");
    // Every prim that carries a binding applies the binding schema, the subsets as the mesh.
    for (const qvnusd::Prim& bound : {prim, subsets[0], subsets[1]}) {
        std::vector<qvnusd::Token> schemas;
        qvnusd::applyListOp(schemas, stage->rootLayer()->prim(bound.path())->apiSchemas);
        EXPECT_EQ(schemas, std::vector<qvnusd::Token>{qvnusd::Token("MaterialBindingAPI")}) << bound.path().text();
    }
}

// The scene writer binds nothing when the asset has no material group (the driver's clean-up
// normally gives every mesh one).
TEST_F(UsdSceneExport, AnAssetWithoutMaterialsBindsNothing)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh(-1)};
    asset.materialGroups.clear();
    addTopLevelNode(asset, "Bare", 0);
    const std::shared_ptr<qvnusd::Stage> stage = qvnusd::Stage::createNew();
    qvnx::UsdExportContext context;
    context.asset = &asset;
    qvnx::writeUsdScene(asset, *stage, qvnx::writeRootPrim(*stage, asset.rootNode), context);
    const qvnusd::Prim mesh = stage->primAtPath(qvnusd::Path("/root/Bare/mesh_0"));
    ASSERT_TRUE(mesh.isValid());
    EXPECT_FALSE(qvnusd::computeBoundMaterial(mesh).isValid());
}

TEST_F(UsdSceneExport, CamerasAreWrittenInPhysicalForm)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    qvnx::Camera perspective;
    perspective.yfov = 0.8;
    perspective.znear = 0.01;
    perspective.zfar = 100;
    qvnx::Camera orthographic;
    orthographic.type = 1;
    orthographic.xmag = 2;
    orthographic.ymag = 1;
    orthographic.znear = 0.5;
    orthographic.zfar = 10;
    asset.cameras = {perspective, orthographic};
    qvnx::Node& eye = addTopLevelNode(asset, "Eye");
    eye.camera = 0;
    eye.translation = {1, 2, 3};
    eye.transformKind = 1;
    addTopLevelNode(asset, "Ortho").camera = 1;

    // Centimetres: k = 100 for the perspective camera's lens.
    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(asset);
    ASSERT_TRUE(stage);
    EXPECT_EQ(valueOf<qvnusd::Token>(*stage, "/root/Eye", "projection").str(), "perspective");
    EXPECT_FLOAT_EQ(valueOf<float>(*stage, "/root/Eye", "focalLength"), 50.0f);
    EXPECT_FLOAT_EQ(valueOf<float>(*stage, "/root/Eye", "horizontalAperture"), 20.955f);
    EXPECT_FLOAT_EQ(valueOf<float>(*stage, "/root/Eye", "verticalAperture"), static_cast<float>(100 * std::tan(0.4)));
    EXPECT_EQ(valueOf<qvnusd::Float2>(*stage, "/root/Eye", "clippingRange"), (qvnusd::Float2{{1.0f, 10000.0f}}));
    bool resets = false;
    const std::vector<qvnusd::XformOp> ops =
        qvnusd::orderedXformOps(stage->primAtPath(qvnusd::Path("/root/Eye")), resets);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].opName(), "xformOp:translate");
    EXPECT_EQ(valueOf<qvnusd::Token>(*stage, "/root/Ortho", "projection").str(), "orthographic");
    EXPECT_FLOAT_EQ(valueOf<float>(*stage, "/root/Ortho", "horizontalAperture"), 2000.0f);
    EXPECT_FLOAT_EQ(valueOf<float>(*stage, "/root/Ortho", "verticalAperture"), 1000.0f);
}

TEST(UsdCameraConversion, PhysicalFormInStageUnits)
{
    qvnx::Asset asset;
    qvnx::Camera orthographic;
    orthographic.type = 1;
    orthographic.xmag = 2;
    orthographic.ymag = 1;
    orthographic.znear = 0.5;
    orthographic.zfar = 10;
    qvnx::Camera lens;
    lens.focalLength = 0.035;
    lens.horizontalAperture = 0.036;
    lens.verticalAperture = 0.024;
    lens.horizontalApertureOffset = -0.5;
    lens.focusDistance = 2;
    lens.znear = 0.1;
    lens.zfar = -1;
    asset.cameras = {orthographic, lens};
    asset.prepareUsdCameras(1.0);
    EXPECT_DOUBLE_EQ(asset.cameras[0].horizontalAperture, 20.0);
    EXPECT_DOUBLE_EQ(asset.cameras[0].verticalAperture, 10.0);
    EXPECT_DOUBLE_EQ(asset.cameras[0].focalLength, 0.5);
    EXPECT_DOUBLE_EQ(asset.cameras[0].znear, 0.5);
    EXPECT_DOUBLE_EQ(asset.cameras[0].zfar, 10.0);
    EXPECT_EQ(asset.cameras[0].xmag, -1.0);
    // A lens that is set keeps its parameters; only the unit scaling applies, never to
    // negative values.
    EXPECT_DOUBLE_EQ(asset.cameras[1].focalLength, 0.35);
    EXPECT_DOUBLE_EQ(asset.cameras[1].horizontalAperture, 0.36);
    EXPECT_DOUBLE_EQ(asset.cameras[1].horizontalApertureOffset, -0.5);
    EXPECT_DOUBLE_EQ(asset.cameras[1].focusDistance, 2.0);
    EXPECT_DOUBLE_EQ(asset.cameras[1].zfar, -1.0);
}

} // namespace
} // namespace usd_export_test
