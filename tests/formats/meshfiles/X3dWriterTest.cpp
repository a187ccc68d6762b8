#include "formats/FileFormats.h"
#include "formats/X3dFormat.h"
#include "tests/formats/meshfiles/MeshFileTestSupport.h"

#include <gmock/gmock.h>

namespace meshfiles_test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class X3dWriterTest : public MeshFileTest {
protected:
    qvn::Result write(qvnx::Asset& asset)
    {
        qvnx::FileFormat_X3D format;
        const auto entry = exportEntry<kPlyAlternative>();
        return format.write(asset, folder.path().string(), (folder.path() / "scene").string(), "x3d", entry, metrics);
    }
    std::string x3d() const { return readBytes(folder.path() / "scene.x3d"); }
    fs::path side(const std::string& name) const { return folder.path() / "binGeo" / name; }
    std::vector<float> floats(const std::string& name) const
    {
        const std::string bytes = readBytes(side(name));
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }
};

TEST_F(X3dWriterTest, FileLinesAndSideFilesOfTwoTriangles)
{
    auto asset = squareAsset();
    qvnx::Mesh& mesh = *asset->meshes[0];
    mesh.positions->vector() = {-1, 0, 0, 3, 0, 0, 3, 2, 0, -1, 2, 0};
    mesh.addUvSet();
    mesh.getUvSet(0)->vector() = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh.getUvIndexSet(0)->vector() = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.0//EN\" \"http://www.web3d.org/specifications/x3d-3.0.dtd\">\n"
        "<X3D xmlns:xsd='http://www.w3.org/2001/XMLSchema-instance' profile='Full' version='3.0' "
        "xsd:noNamespaceSchemaLocation='http://www.web3d.org/specifications/x3d-3.0.xsd'>\n"
        "<Scene>\n"
        "  <Shape>\n"
        "    <Appearance>\n"
        "         <Material></Material>\n"
        "        </Appearance>\n"
        "        <binaryGeometry solid='false' DEF='BG_0' vertexCount='6' primType='\"TRIANGLES\"' "
        "position='1.0000000000000000 1.0000000000000000 0.0000000000000000' "
        "size='4.0000000000000000 2.0000000000000000 0.0000000000000000' "
        "coord='binGeo/positions.bin' coordType='Float32' normal='binGeo/normals.bin' normalType='Float32' "
        "texcoord='binGeo/texcoords.bin' texCoordType='Float32' ></binaryGeometry>\n"
        "    </Shape>\n"
        "</Scene>\n"
        "</X3D>";
    EXPECT_EQ(x3d(), expected);
    EXPECT_EQ(fs::file_size(side("positions.bin")), 72u);
    EXPECT_EQ(fs::file_size(side("normals.bin")), 72u);
    EXPECT_EQ(fs::file_size(side("texcoords.bin")), 48u);
    EXPECT_THAT(floats("positions.bin"), ElementsAre(-1, 0, 0, 3, 0, 0, 3, 2, 0, -1, 0, 0, 3, 2, 0, -1, 2, 0));
    EXPECT_THAT(floats("texcoords.bin"), ElementsAre(0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1));
    // The mesh had no normals: computed ones face +z.
    EXPECT_THAT(floats("normals.bin"), ElementsAre(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1));
}

TEST_F(X3dWriterTest, WithoutUvSetsOrMaterialGroupsAndWithWholeTrianglesOnly)
{
    auto asset = squareAsset();
    asset->materialGroups.clear();
    qvnx::Mesh& mesh = *asset->meshes[0];
    mesh.positionIndices.vector() = {0, 1, 2, 0, 2};
    mesh.normals.vector() = {0, 1, 0};
    mesh.normalIndices.vector() = {0, 0, 0, 0, 0};
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    const std::string text = x3d();
    EXPECT_THAT(text, HasSubstr("vertexCount='3'"));
    EXPECT_THAT(text, Not(HasSubstr("texcoord")));
    EXPECT_THAT(text, Not(HasSubstr("<Material>")));
    EXPECT_THAT(text, HasSubstr("    <Appearance>\n        </Appearance>\n"));
    EXPECT_FALSE(fs::exists(side("texcoords.bin")));
    EXPECT_THAT(floats("normals.bin"), ElementsAre(0, 1, 0, 0, 1, 0, 0, 1, 0));
    EXPECT_EQ(fs::file_size(side("positions.bin")), 36u);
}

TEST_F(X3dWriterTest, WritingAgainReplacesEveryFile)
{
    auto first = squareAsset();
    first->meshes[0]->addUvSet();
    first->meshes[0]->getUvSet(0)->vector() = {0, 0, 1, 0, 1, 1, 0, 1};
    first->meshes[0]->getUvIndexSet(0)->vector() = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(write(*first).ok());
    auto second = squareAsset();
    second->meshes[0]->positionIndices.vector() = {0, 1, 2};
    second->meshes[0]->addUvSet();
    second->meshes[0]->getUvSet(0)->vector() = {0.5, 0.5, 1, 0, 1, 1, 0, 1};
    second->meshes[0]->getUvIndexSet(0)->vector() = {0, 1, 2};
    ASSERT_TRUE(write(*second).ok());
    EXPECT_THAT(x3d(), HasSubstr("vertexCount='3'"));
    EXPECT_THAT(x3d(), EndsWith("</X3D>"));
    EXPECT_EQ(fs::file_size(side("positions.bin")), 36u);
    EXPECT_EQ(fs::file_size(side("normals.bin")), 36u);
    EXPECT_THAT(floats("texcoords.bin"), ElementsAre(0.5, 0.5, 1, 0, 1, 1));
}

TEST_F(X3dWriterTest, FailuresOfTheFileTheFolderAndTheSideFiles)
{
    {
        SCOPED_TRACE("binGeo cannot be made");
        fs::create_directory_symlink("/nonexistent/qvn-folder", folder.path() / "binGeo");
        const qvn::Result result = write(*squareAsset());
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.messageText(), "Writing file failed for unknown reason.");
        EXPECT_THAT(log.err.str(), HasSubstr("Could not create directory"));
        EXPECT_THAT(x3d(), EndsWith("        </Appearance>\n"));
        fs::remove(folder.path() / "binGeo");
    }
    {
        SCOPED_TRACE("a file named binGeo");
        writeText(folder.path() / "binGeo", "a file in the way");
        EXPECT_FALSE(write(*squareAsset()).ok());
        EXPECT_THAT(x3d(), EndsWith("coord='binGeo/positions.bin' "));
        fs::remove(folder.path() / "binGeo");
    }
    {
        SCOPED_TRACE("a side file cannot be written");
        fs::create_directories(side("normals.bin"));
        EXPECT_FALSE(write(*squareAsset()).ok());
        EXPECT_THAT(log.err.str(), HasSubstr("normals.bin"));
        EXPECT_THAT(x3d(), EndsWith("normal='binGeo/normals.bin' "));
        fs::remove_all(folder.path() / "binGeo");
    }
    {
        SCOPED_TRACE("the X3D file cannot be opened");
        fs::remove(folder.path() / "scene.x3d");
        fs::create_directory(folder.path() / "scene.x3d");
        EXPECT_FALSE(write(*squareAsset()).ok());
        fs::remove(folder.path() / "scene.x3d");
    }
    {
        SCOPED_TRACE("an index beyond the positions");
        auto asset = squareAsset();
        asset->meshes[0]->positionIndices.vector() = {0, 1, 7};
        EXPECT_FALSE(write(*asset).ok());
        EXPECT_THAT(log.err.str(), HasSubstr("position index 7 lies beyond the 4 position values"));
    }
    {
        SCOPED_TRACE("no mesh after flattening");
        fs::remove(folder.path() / "scene.x3d");
        log.err.str("");
        auto asset = squareAsset();
        asset->meshes.clear();
        asset->rootNode.children.clear();
        EXPECT_FALSE(write(*asset).ok());
        EXPECT_EQ(log.err.str(), "ERROR: Writing X3D file failed, missing mesh data.\n");
        EXPECT_FALSE(fs::exists(folder.path() / "scene.x3d"));
    }
}

TEST_F(X3dWriterTest, ScalesTheRootFlattensAndWarnsAboutDroppedMeshesAndTransforms)
{
    settings->scaling = 3.0;
    flattening->change = [](qvnx::Asset& flat) { flat.meshes.push_back(formats_test::triangleMesh()); };
    auto asset = squareAsset();
    qvnmat::TextureTransform transform;
    transform.offset = {0.5, 0.0};
    gltfOf(*asset, 0)->setTexture(qvnmat::BaseColor, solidTexture(2, 2, false), 0, transform);
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    EXPECT_EQ(flattening->rootScale, Eigen::Vector3d(3, 3, 3));
    EXPECT_THAT(log.warn.str(), HasSubstr("1 mesh was left out"));
    EXPECT_THAT(log.warn.str(), HasSubstr("The input asset contains texture transformations."));
    EXPECT_THAT(x3d(), HasSubstr("vertexCount='6'"));
    // Geometry only: no texture file is written.
    EXPECT_FALSE(fs::exists(folder.path() / "material0_basecolor.jpg"));
}

} // namespace
} // namespace meshfiles_test
