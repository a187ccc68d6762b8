#include "tests/formats/usd/UsdImportTestSupport.h"

#include <filesystem>
#include <set>

namespace {

constexpr const char* kTriangleBody = R"(
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
)";

std::string triangleMesh(const std::string& name, const std::string& extra = {})
{
    return "    def Mesh \"" + name + "\"\n    {\n" + kTriangleBody + extra + "    }\n";
}

std::set<std::string> childNames(const qvnx::Node& node)
{
    std::set<std::string> names;
    for (const qvnx::Node& child : node.children)
        names.insert(child.name);
    return names;
}

class UsdSceneImport : public qvnusdtest::UsdImportTest {};

TEST_F(UsdSceneImport, InstancesOfOnePrototypeShareOneMesh)
{
    importText(qvnusdtest::usdaHeader("metersPerUnit = 1") + R"(
class "Prototypes"
{
    def Xform "Thing"
    {
)" + triangleMesh("body") +
               R"(
    }
}
def Xform "a" (
    instanceable = true
    prepend references = </Prototypes/Thing>
)
{
    double3 xformOp:translate = (1, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Xform "b" (
    instanceable = true
    prepend references = </Prototypes/Thing>
)
{
    double3 xformOp:translate = (2, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
)");
    ASSERT_EQ(asset->meshes.size(), 1u);
    const std::vector<qvnx::Node>& roots = asset->rootNode.children;
    ASSERT_EQ(roots.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(roots[i].name);
        ASSERT_EQ(roots[i].children.size(), 1u);
        EXPECT_EQ(roots[i].children[0].name, "body");
        EXPECT_EQ(roots[i].children[0].mesh, 0);
        EXPECT_EQ(roots[i].getLocalMatrix()(0, 3), double(i + 1));
    }
    EXPECT_EQ(mesh(0).name, "body");
}

TEST_F(UsdSceneImport, ThePurposeSettingChoosesThePrimsImported)
{
    const std::string scene = qvnusdtest::usdaHeader() + "def Xform \"root\"\n{\n" + triangleMesh("plain") +
                              triangleMesh("renderMesh", "uniform token purpose = \"render\"\n") +
                              triangleMesh("proxyMesh", "uniform token purpose = \"proxy\"\n") +
                              triangleMesh("guideMesh", "uniform token purpose = \"guide\"\n") +
                              "    def Xform \"proxyGroup\"\n    {\n        uniform token purpose = \"proxy\"\n" +
                              triangleMesh("inherits") + "    }\n}\n";
    const struct {
        const char* setting;
        std::set<std::string> kept;
    } cases[] = {
        {"render", {"plain", "renderMesh"}},
        {"render,proxy", {"plain", "renderMesh", "proxyMesh", "proxyGroup"}},
        {"render, proxy", {"plain", "renderMesh"}},
        {"guide", {"plain", "guideMesh"}},
        {"", {"plain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        qvnx::settings::processorSettings().import.USD.purpose.value = c.setting;
        importText(scene);
        ASSERT_EQ(asset->rootNode.children.size(), 1u);
        EXPECT_EQ(childNames(asset->rootNode.children[0]), c.kept);
    }
}

TEST_F(UsdSceneImport, AnimatedTransformsAreReadAtTheWholeStartTime)
{
    const std::string animated = R"(
def Xform "moving"
{
    double3 xformOp:translate = (5, 0, 0)
    double3 xformOp:translate.timeSamples = {
        10: (10, 0, 0),
        11: (11, 0, 0),
        20: (20, 0, 0),
    }
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
)";
    const struct {
        const char* metadata;
        double x;
    } cases[] = {
        {"startTimeCode = 10.7\nendTimeCode = 20", 10.0},
        {"startTimeCode = -1.5\nendTimeCode = 20", 10.0},
        {"startTimeCode = 11\nendTimeCode = 11", 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        importText(qvnusdtest::usdaHeader(std::string(c.metadata) + "\nmetersPerUnit = 1") + animated);
        ASSERT_EQ(asset->rootNode.children.size(), 1u);
        EXPECT_EQ(asset->rootNode.children[0].transformKind, 0);
        EXPECT_EQ(asset->rootNode.children[0].getLocalMatrix()(0, 3), c.x);
    }
}

TEST_F(UsdSceneImport, CamerasInactivePrimsAndSubsetsBecomeWhatTheyCarry)
{
    importText(qvnusdtest::usdaHeader() + R"(
def Camera "lens"
{
    token projection = "orthographic"
}
def Camera "unprojected"
{
    float focalLength = 35
    def Xform "below" {}
}
def Xform "off" (active = false)
{
)" + triangleMesh("hidden") +
               R"(
}
def Mesh "withParts"
{
)" + kTriangleBody +
               R"(
    def GeomSubset "part"
    {
        uniform token elementType = "face"
        int[] indices = [0]
    }
}
)");
    EXPECT_EQ(childNames(asset->rootNode), (std::set<std::string>{"lens", "withParts"}));
    ASSERT_EQ(asset->cameras.size(), 1u);
    EXPECT_EQ(asset->cameras[0].type, 1);
    EXPECT_EQ(asset->cameras[0].name, "lens");
    EXPECT_EQ(asset->cameras[0].focalLength, -1.0);
    EXPECT_EQ(asset->rootNode.children[0].camera, 0);
    ASSERT_EQ(asset->meshes.size(), 1u);
    const qvnx::Node& withParts = asset->rootNode.children[1];
    ASSERT_EQ(withParts.children.size(), 1u);
    EXPECT_EQ(withParts.children[0].name, "part");
    EXPECT_EQ(withParts.children[0].mesh, -1);
}

TEST_F(UsdSceneImport, MaterialsWithoutShadersImportWithoutMaterialGroups)
{
    const struct {
        const char* name;
        std::string scene;
    } cases[] = {
        {"a material prim", qvnusdtest::usdaHeader() + "def Material \"red\"\n{\n}\n"},
        {"a bound mesh", qvnusdtest::usdaHeader() + "class \"Looks\"\n{\n    def Material \"red\"\n    {\n    }\n}\n" +
                             "def Mesh \"m\" (\n    prepend apiSchemas = [\"MaterialBindingAPI\"]\n)\n{\n" +
                             kTriangleBody + "    rel material:binding = </Looks/red>\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(import(write("scene.usda", c.scene)));
        EXPECT_EQ(log.errors.str(), "");
        for (const auto& group : asset->materialGroups)
            EXPECT_NE(group->name, "red");
    }
}

std::size_t importedTriangles(const qvnx::Asset& asset)
{
    std::size_t count = 0;
    for (const auto& mesh : asset.meshes)
        count += mesh->positionIndices.size() / 3;
    return count;
}

// The shared sample selects the geo variant "quad_creases" (24 quads) on its root prim; the
// variant sets sit in a layer behind a payload and two references, each of which selects a
// variant of its own. A scene that references the asset three times holds three meshes,
// each bound to its own copy of the material.
TEST_F(UsdSceneImport, TheRootLayersVariantSelectionReachesThroughPayloadsAndReferences)
{
    const std::filesystem::path sample = "/work/shared/samples/usd";
    if (!std::filesystem::exists(sample / "Pyramid.usd"))
        GTEST_SKIP() << "the shared USD sample is not on this machine";
    for (const char* name : {"Pyramid.usd", "payload.usda", "geo.usda", "mtl.usda"})
        std::filesystem::copy_file(sample / name, scratch.path() / name);
    ASSERT_TRUE(import((scratch.path() / "Pyramid.usd").string())) << log.errors.str();
    EXPECT_EQ(importedTriangles(*asset), 48u);
    EXPECT_EQ(log.warnings.str(), "");

    importText(qvnusdtest::usdaHeader() + R"(
def Xform "A" ( prepend references = @./Pyramid.usd@ ) {}
def Xform "B" ( prepend references = @./Pyramid.usd@ ) {}
def Xform "C" ( prepend references = @./Pyramid.usd@ ) {}
)");
    ASSERT_EQ(asset->meshes.size(), 3u);
    EXPECT_EQ(importedTriangles(*asset), 3u * 48u);
    EXPECT_EQ(asset->materialGroups.size(), 3u);
}

// A sub-layer, reference or payload that is missing is named in a warning; the rest of the
// stage comes in.
TEST_F(UsdSceneImport, MissingLayersAreNamedAndTheRestIsImported)
{
    write("part.usda",
          qvnusdtest::usdaHeader("defaultPrim = \"part\"") + "def Xform \"part\"\n{\n" + triangleMesh("tri") + "}\n");
    importText(qvnusdtest::usdaHeader("subLayers = [@./no-sublayer.usda@]") + R"(
def Xform "a" ( prepend references = @./no-reference.usda@ ) {}
def Xform "b" ( prepend payload = @./no-payload.usda@ ) {}
def Xform "c" ( prepend references = @./part.usda@ ) {}
)");
    for (const char* missing : {"no-sublayer.usda", "no-reference.usda", "no-payload.usda"})
        EXPECT_NE(log.warnings.str().find(missing), std::string::npos) << missing << "\n" << log.warnings.str();
    EXPECT_EQ(log.errors.str(), "");
    EXPECT_EQ(asset->meshes.size(), 1u);
}

} // namespace
