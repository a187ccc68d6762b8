#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "formats/ExportDriver.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"

#include <gmock/gmock.h>

using namespace obj_test;
using ::testing::SizeIs;

namespace {

class ObjRoundTripTest : public ObjTest {};

// An OBJ with two materials, one textured, a quad and per-triangle materials, written
// through the export driver and read back.
TEST_F(ObjRoundTripTest, ExportedFileReadsBackWithItsTrianglesAndMaterials)
{
    writePng("wood.png", qvnmat::RGB8, {120, 80, 40});
    write("chair.mtl", "newmtl Wood\nKd 0.8 0.6 0.4\nmap_Kd wood.png\nPr 0.5\nPm 0\n"
                       "newmtl Glass\nKd 0.9 0.9 1\nd 0.25\nPm 1\n");
    write("chair.obj", "mtllib chair.mtl\n"
                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                       "o seat\nusemtl Wood\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
                       "o back\nusemtl Wood\nf 2/1/1 5/2/1 6/3/1\nusemtl Glass\nf 2/1/1 6/3/1 3/4/1\n");
    ASSERT_TRUE(read("chair.obj").ok()) << log.err.str();
    ASSERT_THAT(asset.meshes, SizeIs(2));

    qvnx::settings::SExport entry = objEntry();
    ASSERT_TRUE(qvnx::exportAsset(format, asset, file("out").string(), "chair", "obj", entry, metrics).ok())
        << log.err.str();
    EXPECT_TRUE(fs::exists(file("out/chair.obj")));
    EXPECT_TRUE(fs::exists(file("out/chair.mtl")));
    const std::string mtl = text("out/chair.mtl");
    const auto map = linesStartingWith(mtl, "map_Kd ");
    ASSERT_THAT(map, SizeIs(1));
    EXPECT_TRUE(fs::exists(file("out/" + map[0].substr(7))));

    qvnx::Asset again;
    ASSERT_TRUE(format.read(file("out/chair.obj").string(), again).ok()) << log.err.str();
    std::size_t before = 0;
    std::size_t after = 0;
    for (const auto& mesh : asset.meshes)
        before += mesh->positionIndices.size() / 3;
    for (const auto& mesh : again.meshes)
        after += mesh->positionIndices.size() / 3;
    EXPECT_EQ(after, before);
    ASSERT_THAT(again.materialGroups, SizeIs(2));
    const qvnmat::GLTFMaterial& wood = *qvnmat::getGLTFMaterial(again.materialGroups[0]);
    const qvnmat::GLTFMaterial& glass = *qvnmat::getGLTFMaterial(again.materialGroups[1]);
    EXPECT_EQ(wood.getName(), "Wood");
    EXPECT_TRUE(wood.getTexture(qvnmat::BaseColor));
    EXPECT_DOUBLE_EQ((*wood.getValue(qvnmat::Roughness))[0], 0.5);
    EXPECT_EQ(glass.getName(), "Glass");
    ASSERT_TRUE(glass.getValue(qvnmat::Opacity));
    EXPECT_DOUBLE_EQ((*glass.getValue(qvnmat::Opacity))[0], 0.25);
    EXPECT_DOUBLE_EQ((*glass.getValue(qvnmat::Metallic))[0], 1.0);
}

} // namespace
