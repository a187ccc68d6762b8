// Real FBX 6.1 files of 3ds Max and Maya, read from the shared sample folder of the project
// (public test data; the tests skip when the folder is absent), and hand-written edge-only
// geometry.

#include "tests/formats/fbx/FbxImportTestSupport.h"

#include <filesystem>
#include <fstream>

namespace fbx_import_test {
namespace {

const std::filesystem::path kSamples = "/work/shared/samples/fbx";

std::string samplePath(const char* name)
{
    const std::filesystem::path path = kSamples / name;
    return std::filesystem::is_regular_file(path) ? path.string() : std::string();
}

// Every mesh's world positions.
std::vector<Eigen::Vector3d> allWorldPositions(const qvnx::Asset& asset)
{
    std::vector<Eigen::Vector3d> out;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        const std::vector<Eigen::Vector3d> points = worldPositions(asset, static_cast<std::int32_t>(m));
        out.insert(out.end(), points.begin(), points.end());
    }
    return out;
}

// The largest distance from a point of `from` to its nearest point of `to`.
double largestGap(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to)
{
    double largest = 0;
    for (const Eigen::Vector3d& p : from) {
        double nearest = 1e300;
        for (const Eigen::Vector3d& q : to)
            nearest = std::min(nearest, (p - q).squaredNorm());
        largest = std::max(largest, std::sqrt(nearest));
    }
    return largest;
}

TEST(FbxLegacyImport, MaxBlobMatchesItsReferenceGeometryInBothEncodings)
{
    const std::string reference = samplePath("max2009_blob.obj");
    if (reference.empty())
        GTEST_SKIP() << "the shared FBX samples are not on this machine";
    // The reference is in the file's units (inches) and axes (Z up, front -Y); the import is
    // in metres, Y up, front +Z.
    std::vector<Eigen::Vector3d> expected;
    std::ifstream obj(reference);
    for (std::string line; std::getline(obj, line);) {
        double x = 0, y = 0, z = 0;
        if (line.rfind("v ", 0) == 0 && std::sscanf(line.c_str() + 2, "%lf %lf %lf", &x, &y, &z) == 3)
            expected.push_back(Eigen::Vector3d(x, z, -y) * 0.0254);
    }
    ASSERT_EQ(expected.size(), 450u);
    Eigen::Vector3d lo = expected[0], hi = expected[0];
    for (const Eigen::Vector3d& p : expected) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const double diagonal = (hi - lo).norm();
    for (const char* name : {"max2009_blob_6100_ascii.fbx", "max2009_blob_6100_binary.fbx"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::importFbx(samplePath(name), asset)) << log.all();
        EXPECT_TRUE(log.contains("File FBX version is 6.1.0")) << log.all();
        const std::vector<Eigen::Vector3d> imported = allWorldPositions(asset);
        ASSERT_FALSE(imported.empty());
        const double gap = std::max(largestGap(expected, imported), largestGap(imported, expected));
        std::printf("[ figure   ] %s: largest gap to the reference %.3g of the %.4g m diagonal\n", name, gap / diagonal,
                    diagonal);
        EXPECT_LE(gap, 1e-4 * diagonal);
        for (const auto& mesh : asset.meshes) {
            EXPECT_GT(mesh->normals.size(), 0u);
            EXPECT_GT(mesh->getNumUvSets(), 0u);
        }
    }
}

TEST(FbxLegacyImport, MaxAndMayaFilesBringTheirMeshesMaterialsAndUvs)
{
    struct Sample {
        const char* name;
        const char* node;
        const char* material;
    };
    const Sample samples[] = {
        {"max2009_cube_texture_6100_ascii.fbx", "Box01", "Clouds"},
        {"max2009_cube_texture_6100_binary.fbx", "Box01", "Clouds"},
        {"maya_absolute_texture_6100_ascii.fbx", "pCube1", "lambert1"},
        {"maya_absolute_texture_6100_binary.fbx", "pCube1", "lambert1"},
        {"max_physical_material_textures_6100_ascii.fbx", nullptr, "PhysicalMaterial"},
        {"max_physical_material_textures_6100_binary.fbx", nullptr, "PhysicalMaterial"},
    };
    qvnx::image::installImageServices();
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        const std::string path = samplePath(sample.name);
        if (path.empty())
            GTEST_SKIP() << "the shared FBX samples are not on this machine";
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::importFbx(path, asset)) << log.all();
        ASSERT_FALSE(asset.meshes.empty());
        const qvnx::Mesh& mesh = *asset.meshes[0];
        EXPECT_EQ(mesh.positionIndices.size() % 3, 0u);
        EXPECT_GE(mesh.positionIndices.size(), 36u);
        EXPECT_GT(mesh.normals.size(), 0u);
        EXPECT_GT(mesh.getNumUvSets(), 0u);
        if (sample.node) {
            ASSERT_EQ(asset.rootNode.children.size(), 1u);
            EXPECT_EQ(asset.rootNode.children[0].name, sample.node);
        }
        EXPECT_FALSE(log.contains("is not supported")) << log.all();
        const auto material = gltfMaterial(asset, mesh.materialIndex);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->getName(), sample.material);
    }
}

TEST(FbxLegacyImport, EdgeOnlyPolygonsAreDroppedWithAWarning)
{
    // A wire of two-corner polygons beside one triangle, as curve tools write them, and a loop
    // of four edges of which a writer marked only the first's end, so that the other three
    // run on as one polygon.
    const std::string text = "; FBX 7.4.0 project file\n"
                             "Objects:  {\n"
                             "\tModel: 10, \"Model::Wire\", \"Mesh\" {\n\t}\n"
                             "\tGeometry: 20, \"Geometry::Wire\", \"Mesh\" {\n"
                             "\t\tVertices: *12 {\n\t\t\ta: 0,0,0,1,0,0,1,1,0,0,1,0\n\t\t}\n"
                             "\t\tPolygonVertexIndex: *9 {\n\t\t\ta: 0,-2,1,-3,0,1,-3,3,-1\n\t\t}\n"
                             "\t}\n"
                             "\tModel: 11, \"Model::Edges\", \"Mesh\" {\n\t}\n"
                             "\tGeometry: 21, \"Geometry::Edges\", \"Mesh\" {\n"
                             "\t\tVertices: *6 {\n\t\t\ta: 0,0,0,1,0,0\n\t\t}\n"
                             "\t\tPolygonVertexIndex: *2 {\n\t\t\ta: 0,-2\n\t\t}\n"
                             "\t}\n"
                             "\tModel: 12, \"Model::Loop\", \"Mesh\" {\n\t}\n"
                             "\tGeometry: 22, \"Geometry::Loop\", \"Mesh\" {\n"
                             "\t\tVertices: *12 {\n\t\t\ta: 0,0,0,1,0,0,1,1,0,0,1,0\n\t\t}\n"
                             "\t\tPolygonVertexIndex: *8 {\n\t\t\ta: 0,-2,1,2,2,3,3,-1\n\t\t}\n"
                             "\t}\n"
                             "}\n"
                             "Connections:  {\n"
                             "\tC: \"OO\", 10, 0\n\tC: \"OO\", 20, 10\n\tC: \"OO\", 11, 0\n\tC: \"OO\", 21, 11\n"
                             "\tC: \"OO\", 12, 0\n\tC: \"OO\", 22, 12\n"
                             "}\n";
    qvntest::ScratchFolder folder("qvn-fbx-edges");
    const std::string path = (folder.path() / "wire.fbx").string();
    qvntest::writeFile(path, text);
    LogCapture log;
    qvnx::Asset asset;
    ASSERT_TRUE(qvnx::importFbx(path, asset)) << log.all();
    EXPECT_TRUE(log.contains("Dropped 3 polygons with fewer than three corners from mesh 'Wire'.")) << log.all();
    EXPECT_TRUE(log.contains("Dropped 1 polygon with fewer than three corners from mesh 'Edges'.")) << log.all();
    EXPECT_TRUE(log.contains("Dropped 4 polygons with fewer than three corners from mesh 'Loop'.")) << log.all();
    // Only the one triangle is left; the all-edge meshes give no mesh at all.
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 3u);
}

} // namespace
} // namespace fbx_import_test
