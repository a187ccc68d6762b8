#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "formats/obj/ObjDetails.h"
#include "formats/obj/ObjFormat.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"

#include <gmock/gmock.h>

using namespace obj_test;
using formats_test::meshOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class ObjWriterTest : public ObjTest {
protected:
    ObjWriterTest()
    {
        objOf(entry); // the entry holds the obj alternative
        entry.optimizeFaceOrder.value = false;
        asset.materialGroups = {qvnmat::createNamedMaterial(qvnmat::GLTFKind, "Mat")};
    }

    void addNode(std::int32_t mesh, const std::string& name = "")
    {
        qvnx::Node node;
        node.mesh = mesh;
        node.name = name;
        asset.rootNode.children.push_back(node);
    }
    // Writes chair.obj (and chair.mtl) into the scratch folder; the OBJ text.
    std::string writeChair(bool expectOk = true)
    {
        EXPECT_EQ(qvnx::writeObj(asset, file("chair.obj").string(), scratch.path().string(), entry), expectOk);
        return text("chair.obj");
    }

    qvnx::settings::SExport entry = objEntry();
};

TEST_F(ObjWriterTest, HeaderPositionsAndFaces)
{
    asset.meshes = {meshOf({1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2})};
    addNode(0, "chair");
    const std::vector<std::string> lines = linesOf(writeChair());
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0].rfind("# Created by Quorvane 3D Processor v7.0.0-rc6 | ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("# Created by Quorvane 3D Processor v7.0.0-rc6 | ").size());
    EXPECT_EQ(lines[1], "mtllib chair.mtl");
    EXPECT_EQ(lines[2], "o chair");
    EXPECT_EQ(lines[3], "v 1.000000000000000000 2.000000000000000000 3.000000000000000000");
    EXPECT_EQ(lines[6], "usemtl Mat");
    EXPECT_EQ(lines[7], "f 1 2 3");
    EXPECT_TRUE(fs::exists(file("chair.mtl")));
}

TEST_F(ObjWriterTest, NormalsAreTransformedAndNormalised)
{
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    mesh->normals.vector() = {0, 0, 2, 0, 0, 0, 0, 3, 4};
    mesh->normalIndices.vector() = {0, 1, 2};
    asset.meshes = {mesh};
    addNode(0);
    // A scale of 2 along x leaves these normals' directions alone.
    asset.rootNode.children[0].matrix(0, 0) = 2.0;
    const std::string obj = writeChair();
    EXPECT_THAT(linesStartingWith(obj, "vn "),
                ElementsAre("vn 0.00000 0.00000 1.00000", "vn 1.00000 0.00000 0.00000", "vn 0.00000 0.60000 0.80000"));
    EXPECT_THAT(linesStartingWith(obj, "v "),
                ElementsAre("v 0.000000000000000000 0.000000000000000000 0.000000000000000000",
                            "v 2.000000000000000000 0.000000000000000000 0.000000000000000000",
                            "v 0.000000000000000000 1.000000000000000000 0.000000000000000000"));
    EXPECT_THAT(linesStartingWith(obj, "f "), ElementsAre("f 1//1 2//2 3//3"));
}

TEST_F(ObjWriterTest, NodesAreWrittenInWorldSpaceWithTheScalingFactor)
{
    asset.meshes = {meshOf({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2})};
    qvnx::Node parent;
    parent.matrix(0, 3) = 10.0; // translation along x
    qvnx::Node child;
    child.mesh = 0;
    child.matrix(1, 1) = 3.0; // scale along y
    parent.children.push_back(child);
    asset.rootNode.children.push_back(parent);
    processing()._3dEdit.modelEdit.scalingFactor.value = 2.0;
    EXPECT_THAT(linesStartingWith(writeChair(), "v "),
                ElementsAre("v 22.000000000000000000 0.000000000000000000 0.000000000000000000",
                            "v 20.000000000000000000 6.000000000000000000 0.000000000000000000",
                            "v 20.000000000000000000 0.000000000000000000 2.000000000000000000"));
}

TEST_F(ObjWriterTest, ObjectAndMaterialNames)
{
    asset.materialGroups = {
        qvnmat::createNamedMaterial(qvnmat::GLTFKind, "Metal"), qvnmat::createNamedMaterial(qvnmat::GLTFKind, "Metal"),
        qvnmat::createNamedMaterial(qvnmat::GLTFKind), qvnmat::createNamedMaterial(qvnmat::GLTFKind, "two\nlines\x7f")};
    const auto names = qvnx::buildObjMaterialNames(asset);
    EXPECT_THAT(names, ElementsAre(std::pair<const std::int32_t, std::string>(0, "Metal"),
                                   std::pair<const std::int32_t, std::string>(1, "Metal1"),
                                   std::pair<const std::int32_t, std::string>(2, "material_2"),
                                   std::pair<const std::int32_t, std::string>(3, "two_lines_")));

    asset.meshes = {nullptr, nullptr, nullptr, meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})};
    asset.meshes[3]->setMaterial(3);
    addNode(3);
    addNode(3, "bad\nname");
    const std::string obj = writeChair();
    EXPECT_THAT(linesStartingWith(obj, "o "), ElementsAre("o mesh_3", "o bad_name"));
    EXPECT_THAT(linesStartingWith(obj, "usemtl "), ElementsAre("usemtl two_lines_", "usemtl two_lines_"));
    EXPECT_THAT(linesStartingWith(text("chair.mtl"), "newmtl "),
                ElementsAre("newmtl Metal", "newmtl Metal1", "newmtl material_2", "newmtl two_lines_"));
    // Both instances are written, the second with indices after the first.
    EXPECT_THAT(linesStartingWith(obj, "f "), ElementsAre("f 1 2 3", "f 4 5 6"));
}

TEST_F(ObjWriterTest, PerTriangleMaterialsAreGrouped)
{
    asset.materialGroups = {qvnmat::createNamedMaterial(qvnmat::GLTFKind, "A"),
                            qvnmat::createNamedMaterial(qvnmat::GLTFKind, "B"),
                            qvnmat::createNamedMaterial(qvnmat::GLTFKind, "C")};
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2, 0, 2, 3});
    mesh->triangleMaterials.vector() = {2, 0, 2};
    asset.meshes = {mesh};
    addNode(0);
    const std::string obj = writeChair();
    const std::vector<std::string> faces = linesOf(obj.substr(obj.find("usemtl")));
    EXPECT_THAT(std::vector<std::string>(faces.begin(), faces.begin() + 5),
                ElementsAre("usemtl A", "f 2 4 3", "usemtl C", "f 1 2 3", "f 1 3 4"));
}

TEST_F(ObjWriterTest, MaterialThatDoesNotExistFailsTheWrite)
{
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    asset.meshes = {mesh};
    addNode(0);
    mesh->setMaterial(5);
    writeChair(false);
    EXPECT_THAT(log.err.str(), HasSubstr("Mesh 0 refers to material 5"));

    mesh->triangleMaterials.vector() = {7};
    writeChair(false);
    EXPECT_THAT(log.err.str(), HasSubstr("Mesh 0 refers to material 7"));

    // A node on a mesh the asset does not have.
    mesh->triangleMaterials.clear();
    mesh->setMaterial(0);
    addNode(4);
    writeChair(false);
    EXPECT_THAT(log.err.str(), HasSubstr("refers to mesh 4"));
}

TEST_F(ObjWriterTest, PolygonPairsBecomeQuads)
{
    // A quad split as a fan (p0, p1, p2), (p0, p2, p3), and a second polygon whose two
    // triangles carry different normals along their shared edge.
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0}, {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2});
    mesh->primitiveKind = 1;
    mesh->polygonIds.vector() = {0, 0, 1, 1};
    mesh->normals.vector() = {0, 0, 1, 0, 0, 1};
    mesh->normalIndices.vector() = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    asset.meshes = {mesh};
    addNode(0);
    EXPECT_THAT(linesStartingWith(writeChair(), "f "),
                ElementsAre("f 3//1 4//1 1//1 2//1", "f 2//1 5//1 6//1", "f 2//2 6//2 3//2"));
}

TEST_F(ObjWriterTest, UvSetsAndGlobalIndices)
{
    auto first = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    first->getOrAddUvSet(0).vector() = {0, 0, 1, 0};
    first->getOrAddUvIndexSet(0).vector() = {0, 1, 1};
    auto second = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    second->getOrAddUvSet(0).vector() = {0.5, 0.5};
    second->getOrAddUvIndexSet(0).vector() = {0, 0, 0};
    second->getOrAddUvSet(1).vector() = {0.25, 0.25, 0.75, 0.75, 1, 1};
    second->getOrAddUvIndexSet(1).vector() = {0, 1, 2};
    auto third = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    third->getOrAddUvSet(0).vector() = {0.125, 0.125};
    third->getOrAddUvIndexSet(0).vector() = {0, 0, 0};
    asset.meshes = {first, second, third};
    addNode(0);
    addNode(1);
    addNode(2);
    objOf(entry).preferredUVChannel.value = 1;
    const std::string obj = writeChair();
    // The first and third mesh have one set only: set 0 is written for them.
    EXPECT_THAT(linesStartingWith(obj, "vt "),
                ElementsAre("vt 0.00000 0.00000", "vt 1.00000 0.00000", "vt 0.25000 0.25000", "vt 0.75000 0.75000",
                            "vt 1.00000 1.00000", "vt 0.12500 0.12500"));
    EXPECT_THAT(linesStartingWith(obj, "f "), ElementsAre("f 1/1 2/2 3/2", "f 4/3 5/4 6/5", "f 7/6 8/6 9/6"));
    EXPECT_THAT(log.warn.str(), HasSubstr("The asset you are exporting contains more than one UV set. Only the first "
                                          "UV set will be exported"));
}

TEST_F(ObjWriterTest, ColoursAreClampedAndAMismatchedBufferIsLeftOut)
{
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    mesh->colors.vector() = {2, -1, 0.5, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    asset.meshes = {mesh};
    addNode(0);
    EXPECT_EQ(linesStartingWith(writeChair(), "v ")[0],
              "v 0.000000000000000000 0.000000000000000000 0.000000000000000000 1.000000000000000000 "
              "0.000000000000000000 0.500000000000000000");
    mesh->colors.vector().pop_back();
    EXPECT_EQ(linesStartingWith(writeChair(), "v ")[0],
              "v 0.000000000000000000 0.000000000000000000 0.000000000000000000");
    EXPECT_THAT(log.warn.str(), HasSubstr("colour buffer that does not match its positions"));
}

// OBJ has no skins: a skinned mesh lands where glTF skinning puts it. The bone stands turned
// 90 degrees about z away from its bind pose; the mesh node's own placement (moved by 5 in x)
// does not count for a skinned mesh, as in glTF. The source mesh, shared with the caller,
// stays unposed.
TEST_F(ObjWriterTest, SkinnedMeshIsWrittenInItsPosedPlace)
{
    auto mesh = meshOf({0, 0, 0, 1, 1, 0, 1, 1, 0}, {0, 1, 2});
    mesh->joints.vector() = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    mesh->weights.vector() = {1, 0, 0, 0, 1, 0, 0, 0, 0.5, 0.5, 0, 0};
    asset.meshes = {mesh};
    addNode(0, "body");
    asset.rootNode.children.back().transformKind = 1;
    asset.rootNode.children.back().translation = {5, 0, 0};
    asset.rootNode.children.back().skin = 0;
    qvnx::Node root;
    root.name = "root";
    qvnx::Node bone;
    bone.name = "bone";
    bone.transformKind = 1;
    bone.translation = {0, 1, 0};
    bone.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(std::acos(-1.0) / 2, Eigen::Vector3d::UnitZ()));
    root.children.push_back(bone);
    auto skin = std::make_shared<qvnx::Skin>();
    skin->joints = {root.id, bone.id};
    asset.rootNode.children.push_back(root);
    // Bind: the root at the origin, the bone at (0, 1, 0) unturned.
    auto matrices = std::make_shared<qvnx::BufferDataT<float>>(qvnx::MAT4, false);
    matrices->values = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,  0, 1,
                        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    skin->inverseBindMatrices = matrices;
    asset.skins = {skin};

    const std::vector<std::string> v = linesStartingWith(writeChair(), "v ");
    ASSERT_EQ(v.size(), 3u);
    const auto near = [](const std::string& line, double x, double y, double z) {
        double p[3] = {0, 0, 0};
        std::sscanf(line.c_str(), "v %lf %lf %lf", &p[0], &p[1], &p[2]);
        return std::abs(p[0] - x) < 1e-9 && std::abs(p[1] - y) < 1e-9 && std::abs(p[2] - z) < 1e-9;
    };
    EXPECT_TRUE(near(v[0], 0, 0, 0)) << v[0];
    EXPECT_TRUE(near(v[1], 0, 2, 0)) << v[1];
    EXPECT_TRUE(near(v[2], 0.5, 1.5, 0)) << v[2];
    EXPECT_EQ(mesh->positions->vector(), (std::vector<double>{0, 0, 0, 1, 1, 0, 1, 1, 0}));
}

TEST_F(ObjWriterTest, EntryOfAnotherFormatIsRefused)
{
    asset.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})};
    addNode(0);
    entry.format.emplaceAlternative<11>(qvnx::settings::SStl{});
    writeChair(false);
    EXPECT_THAT(log.err.str(), HasSubstr("Missing format specific settings"));
    EXPECT_FALSE(fs::exists(file("chair.obj")));
}

TEST(ObjWriterPieces, ControlBytesAndDeleteBecomeUnderscores)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain name", "plain name"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there", "tab_here"},
        {"\x1f\x20", "_ "},
        {"del\x7f", "del_"},
        {"caf\xC3\xA9 \x80\xff", "caf\xC3\xA9 \x80\xff"}, // bytes above DEL are UTF-8, kept
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(qvnx::sanitizeObjName(name), safe) << name;
}

TEST(ObjWriterPieces, FindQuadCorners)
{
    std::array<qvnx::QuadCorner, 4> quad;
    ASSERT_TRUE(qvnx::findQuadCorners({10, 11, 12}, {10, 12, 13}, quad));
    // The fan's own winding p2, p3, p0, p1.
    const int expected[4][2] = {{0, 2}, {1, 2}, {0, 0}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad[i].triangle, expected[i][0]);
        EXPECT_EQ(quad[i].corner, expected[i][1]);
    }
    EXPECT_FALSE(qvnx::findQuadCorners({1, 2, 3}, {1, 4, 5}, quad)); // one shared corner
    EXPECT_FALSE(qvnx::findQuadCorners({1, 2, 3}, {4, 5, 6}, quad));
    EXPECT_FALSE(qvnx::findQuadCorners({1, 1, 2}, {1, 1, 3}, quad)); // a repeated corner
}

} // namespace
