#include "asset/Measurements.h"
#include "core/Limits.h"
#include "tests/formats/usd/UsdImportTestSupport.h"

#include <Eigen/Geometry>

#include <string>

namespace {

// A cube of side 1 around its origin, as a Mesh prim of the given name.
std::string cubeMesh(const std::string& name, const std::string& extra = {})
{
    return "def Mesh \"" + name + R"(" {
    int[] faceVertexCounts = [4, 4, 4, 4, 4, 4]
    int[] faceVertexIndices = [0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3]
    point3f[] points = [(-0.5, -0.5, -0.5), (0.5, -0.5, -0.5), (-0.5, 0.5, -0.5), (0.5, 0.5, -0.5), (-0.5, -0.5, 0.5), (0.5, -0.5, 0.5), (-0.5, 0.5, 0.5), (0.5, 0.5, 0.5)]
)" + extra +
           "}\n";
}

// positions, protoIndices and what else the instancer holds, over one cube prototype.
std::string instancer(const std::string& attributes, const std::string& prototypes = {})
{
    return "def PointInstancer \"Instancer\" {\n" + attributes +
           "\n    rel prototypes = </Instancer/Prototypes/Cube>\n    def Scope \"Prototypes\" {\n" +
           (prototypes.empty() ? cubeMesh("Cube") : prototypes) + "    }\n}\n";
}

std::string repeated(const std::string& item, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ", " : "") + item;
    return text;
}

class UsdPointInstancerImport : public qvnusdtest::UsdImportTest {
protected:
    void importScene(const std::string& scene) { importText(qvnusdtest::usdaHeader("metersPerUnit = 1") + scene); }

    const qvnx::Node& instancerNode() const { return asset->rootNode.children.at(0); }
};

// Three positions of one cube: three cubes side by side, each a node that places the one
// mesh, and nothing drawn of the prototype where it is defined.
TEST_F(UsdPointInstancerImport, EachPositionPlacesACopyOfThePrototype)
{
    importScene(instancer("    point3f[] positions = [(-4, 0, 0), (0, 0, 0), (4, 0, 0)]\n"
                          "    int[] protoIndices = [0, 0, 0]"));
    EXPECT_EQ(log.warnings.str(), "");
    ASSERT_EQ(asset->meshes.size(), 1u);
    const qvnx::Node& node = instancerNode();
    EXPECT_EQ(node.name, "Instancer");
    ASSERT_EQ(node.children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(node.children[i].name, "Cube_" + std::to_string(i));
        EXPECT_EQ(node.children[i].mesh, 0);
        EXPECT_TRUE(node.children[i].children.empty());
    }
    EXPECT_NE(node.children[0].id, node.children[1].id);
    qvnx::BoundingBox box;
    asset->computeBoundingBox(box);
    EXPECT_DOUBLE_EQ(box.minX, -4.5);
    EXPECT_DOUBLE_EQ(box.maxX, 4.5);
    EXPECT_DOUBLE_EQ(box.maxY, 0.5);
}

// An instance is its prototype's own transform, scaled, turned and then moved by the
// instance; orientations come as half or single quaternions, and hidden ids are left out,
// counted by the ids where the instancer has them.
TEST_F(UsdPointInstancerImport, OrientationsScalesPrototypeTransformsAndHiddenInstances)
{
    const std::string prototypes = "        def Xform \"Cube\" {\n"
                                   "            double3 xformOp:translate = (0, 1, 0)\n"
                                   "            uniform token[] xformOpOrder = [\"xformOp:translate\"]\n" +
                                   cubeMesh("geo") + "        }\n" + cubeMesh("Ball");
    const std::string common = "    point3f[] positions = [(10, 0, 0), (20, 0, 0), (30, 0, 0)]\n"
                               "    float3[] scales = [(2, 2, 2), (1, 1, 1), (1, 3, 1)]\n"
                               "    int[] protoIndices = [0, 1, 0]\n";
    const struct {
        const char* name;
        std::string attributes;
        std::size_t hidden;
    } cases[] = {
        {"half orientations, hidden by index",
         common + "    quath[] orientations = [(0.7071, 0, 0, 0.7071), (1, 0, 0, 0), (1, 0, 0, 0)]\n"
                  "    int64[] invisibleIds = [1]",
         1},
        {"single orientations, hidden by id",
         common + "    quatf[] orientationsf = [(0.70710678, 0, 0, 0.70710678), (1, 0, 0, 0), (1, 0, 0, 0)]\n"
                  "    int64[] ids = [7, 8, 9]\n    int64[] invisibleIds = [8]",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string scene = instancer(c.attributes, prototypes);
        const std::string oneTarget = "rel prototypes = </Instancer/Prototypes/Cube>";
        scene.replace(scene.find(oneTarget), oneTarget.size(),
                      "rel prototypes = [</Instancer/Prototypes/Cube>, </Instancer/Prototypes/Ball>]");
        importScene(scene);
        EXPECT_EQ(log.warnings.str(), "");
        const qvnx::Node& node = instancerNode();
        ASSERT_EQ(node.children.size(), 2u);
        EXPECT_EQ(node.children[0].name, "Cube_0");
        EXPECT_EQ(node.children[1].name, "Cube_2");
        // Instance 0: (x, y, z) -> translate by (0, 1, 0), scale 2, a quarter turn about Z,
        // then (10, 0, 0): the prototype's origin lands on (10 - 2, 0, 0).
        const Eigen::Matrix4d first = node.children[0].getLocalMatrix();
        const Eigen::Vector4d origin = first * Eigen::Vector4d(0, 0, 0, 1);
        EXPECT_NEAR(origin.x(), 8.0, 1e-3);
        EXPECT_NEAR(origin.y(), 0.0, 1e-3);
        const Eigen::Vector4d alongX = first * Eigen::Vector4d(1, -1, 0, 1);
        EXPECT_NEAR(alongX.x(), 10.0, 1e-3);
        EXPECT_NEAR(alongX.y(), 2.0, 1e-3);
        // Instance 2: no turn, scaled 3 along y over the prototype's lift.
        const Eigen::Vector4d third = node.children[1].getLocalMatrix() * Eigen::Vector4d(0, 0, 0, 1);
        EXPECT_NEAR(third.x(), 30.0, 1e-6);
        EXPECT_NEAR(third.y(), 3.0, 1e-6);
        // The prototype's mesh child is shared by both instances.
        ASSERT_EQ(node.children[0].children.size(), 1u);
        EXPECT_EQ(node.children[0].children[0].mesh, node.children[1].children[0].mesh);
        EXPECT_NE(node.children[0].children[0].id, node.children[1].children[0].id);
    }
}

// Instancer data that does not add up leaves the instancer without instances, with a warning
// naming it, as other readers draw nothing of it; the rest of the stage is read.
TEST_F(UsdPointInstancerImport, InstancerDataThatDoesNotAddUpIsSkippedWithAWarning)
{
    const struct {
        const char* name;
        std::string attributes;
        const char* said;
    } cases[] = {
        {"a prototype index outside the list",
         "    point3f[] positions = [(0, 0, 0), (1, 0, 0)]\n    int[] protoIndices = [0, 1]",
         "prototype index 1 names none of its 1 prototypes"},
        {"fewer positions than instances", "    point3f[] positions = [(0, 0, 0)]\n    int[] protoIndices = [0, 0]",
         "its positions hold 1 values for 2 instances"},
        {"scales of another length",
         "    point3f[] positions = [(0, 0, 0), (1, 0, 0)]\n    int[] protoIndices = [0, 0]\n"
         "    float3[] scales = [(1, 1, 1)]",
         "its scales hold 1 values for 2 instances"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        importScene(instancer(c.attributes) + "def Xform \"After\" {}\n");
        EXPECT_EQ(log.warnings.str(),
                  std::string("WARNING: Skipping the instances of USD PointInstancer '/Instancer': ") + c.said + ".\n");
        EXPECT_TRUE(instancerNode().children.empty());
        EXPECT_EQ(asset->rootNode.children.at(1).name, "After");
        log.clear();
    }
}

// Instances are bounded as a full flattening is: instancers nested in each other's
// prototypes that would place more than the limit are refused by name, before the copies are
// made; so is an instancer that has its own ancestor as a prototype.
TEST_F(UsdPointInstancerImport, InstancesBeyondTheFlatteningLimitAndCyclesAreRefused)
{
    const std::size_t count = 20000;
    const std::string inner = "def PointInstancer \"Inner\" {\n    point3f[] positions = [" +
                              repeated("(0, 0, 0)", count) + "]\n    int[] protoIndices = [" + repeated("0", count) +
                              "]\n    rel prototypes = </Outer/Prototypes/Inner/Cube>\n" + cubeMesh("Cube") + "}\n";
    const std::string outer = "def PointInstancer \"Outer\" {\n    point3f[] positions = [" +
                              repeated("(0, 0, 0)", count) + "]\n    int[] protoIndices = [" + repeated("0", count) +
                              "]\n    rel prototypes = </Outer/Prototypes/Inner>\n    def Scope \"Prototypes\" {\n" +
                              inner + "}\n}\n";
    EXPECT_FALSE(import(write("nested.usda", qvnusdtest::usdaHeader() + outer)));
    const std::string errors = log.errors.str();
    EXPECT_EQ(
        errors.rfind("ERROR: USD PointInstancer '/Outer' places 20000 instances of 4800000000 triangles in all; ", 0),
        0u)
        << errors;
    EXPECT_NE(errors.find("more than the limit of " + std::to_string(qvn::limits::kMaxFlattenedBytes) + " bytes."),
              std::string::npos)
        << errors;

    log.clear();
    EXPECT_FALSE(import(write("cycle.usda", qvnusdtest::usdaHeader() + R"(def Xform "World" {
    def PointInstancer "Instancer" {
        point3f[] positions = [(0, 0, 0)]
        int[] protoIndices = [0]
        rel prototypes = </World>
    }
}
)")));
    EXPECT_EQ(log.errors.str(), "ERROR: USD PointInstancer '/World/Instancer' has its own ancestor '/World' as a "
                                "prototype.\n");
}

} // namespace
