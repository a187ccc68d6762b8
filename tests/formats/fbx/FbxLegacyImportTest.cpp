// Real FBX 6.1 files of 3ds Max and Maya, read from the shared sample folder of the project
// (public test data; the tests skip when the folder is absent), and hand-written edge-only
// geometry.

#include "formats/fbx/sdk/FbxTreeIo.h"
#include "tests/formats/fbx/FbxImportTestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>

namespace fbx_import_test {
namespace {

const std::filesystem::path kSamples = "/work/shared/samples/fbx";

// An empty string stands for a missing sample, so a test can ask with empty() whether to skip. A
// folder or any other entry that is not a regular file counts as missing too.
std::string samplePath(const char* name)
{
    const std::filesystem::path path = kSamples / name;
    return std::filesystem::is_regular_file(path) ? path.string() : std::string();
}

// Every mesh's world positions.
std::vector<Eigen::Vector3d> allWorldPositions(const qvnx::Asset& asset)
{
    // worldPositions places each mesh by the first node that shows it, so a mesh shown by several
    // nodes counts once and one that no node shows adds nothing. Points shared by several meshes
    // stay in the list as often as they occur.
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
    // The measure runs one way only: points of `to` that lie far from all of `from` go unseen, so
    // a full comparison needs a second call with the lists swapped. An empty `from` gives 0, which
    // would pass for a perfect match, while an empty `to` gives a huge value.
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
        // The prefix "v " with its blank picks vertex positions and passes over "vn" and "vt"
        // lines; the offset of 2 then skips it. As an example of the turn and scale, (10, -100,
        // 50) inches becomes (10, 50, 100) * 0.0254 = (0.254, 1.27, 2.54) metres.
        double x = 0, y = 0, z = 0;
        if (line.rfind("v ", 0) == 0 && std::sscanf(line.c_str() + 2, "%lf %lf %lf", &x, &y, &z) == 3)
            expected.push_back(Eigen::Vector3d(x, z, -y) * 0.0254);
    }
    // Pins the count so that a cut-off or misread reference cannot pass for a smaller shape; it
    // also makes expected[0] below valid.
    ASSERT_EQ(expected.size(), 450u);
    Eigen::Vector3d lo = expected[0], hi = expected[0];
    for (const Eigen::Vector3d& p : expected) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    // The box diagonal turns the allowed gap into a share of the model's size. With a diagonal of
    // 2 m, points may be off by 1e-4 * 2 m = 0.2 mm.
    const double diagonal = (hi - lo).norm();
    for (const char* name : {"max2009_blob_6100_ascii.fbx", "max2009_blob_6100_binary.fbx"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::importFbx(samplePath(name), asset)) << log.all();
        EXPECT_TRUE(log.contains("File FBX version is 6.1.0")) << log.all();
        const std::vector<Eigen::Vector3d> imported = allWorldPositions(asset);
        ASSERT_FALSE(imported.empty());
        // Both directions are needed: the first finds reference points the import lost, the second
        // finds imported points that the reference does not have. Comparing nearest points instead
        // of lists lets the importer order or split vertices as it likes.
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
    // This test builds no SceneFixture, which would otherwise install the image services that
    // decode the textures.
    qvnx::image::installImageServices();
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        const std::string path = samplePath(sample.name);
        // GTEST_SKIP returns from the whole test, so the first missing sample ends the loop and
        // the later ones are not tried.
        if (path.empty())
            GTEST_SKIP() << "the shared FBX samples are not on this machine";
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::importFbx(path, asset)) << log.all();
        ASSERT_FALSE(asset.meshes.empty());
        const qvnx::Mesh& mesh = *asset.meshes[0];
        // Three indices make a triangle. A cube has 6 sides of 2 triangles each, so its 12
        // triangles need 12 * 3 = 36 indices; a sample with more geometry passes as well.
        EXPECT_EQ(mesh.positionIndices.size() % 3, 0u);
        EXPECT_GE(mesh.positionIndices.size(), 36u);
        EXPECT_GT(mesh.normals.size(), 0u);
        EXPECT_GT(mesh.getNumUvSets(), 0u);
        if (sample.node) {
            ASSERT_EQ(asset.rootNode.children.size(), 1u);
            EXPECT_EQ(asset.rootNode.children[0].name, sample.node);
        }
        // These words belong to the warning for a material that falls back to a default one, as
        // the material tests provoke it. Its absence shows that the shading model was recognised.
        EXPECT_FALSE(log.contains("is not supported")) << log.all();
        const auto material = gltfMaterial(asset, mesh.materialIndex);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->getName(), sample.material);
    }
}

// An index stored as a negative number n ends its polygon and means corner ~n, so -2 is corner 1
// and -1 is corner 0. The wire's list 0,-2,1,-3,0,1,-3,3,-1 thus reads as (0,1), (1,2), (0,1,2)
// and (3,0): three edges and one triangle.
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
    // The loop's list reads as (0,1) and the run (1,2,2,3,3,0). The six corners of that run are
    // three edges written as pairs, so they count as three dropped polygons and not as one: 1 + 3
    // = 4.
    EXPECT_TRUE(log.contains("Dropped 4 polygons with fewer than three corners from mesh 'Loop'.")) << log.all();
    // Only the one triangle is left; the all-edge meshes give no mesh at all.
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 3u);
}

TEST(FbxLegacyImport, BlenderEdgeCircleGivesNoTrianglesInEitherEncoding)
{
    // A circle of 255 loose edges as a Blender exporter writes it: its polygon starts step by
    // two over the edge count, so only the first 127 edges stand alone and the other 128 run
    // on as one polygon of 256 corners; the circle's closing edge names its corners the other
    // way round (0, 254), and the very last index carries no end mark.
    constexpr int kPoints = 255;
    std::string vertices, indices;
    for (int i = 0; i < kPoints; ++i) {
        const double angle = 2 * 3.141592653589793 * i / kPoints;
        if (i)
            vertices += ',';
        vertices += std::to_string(std::cos(angle));
        vertices += ',';
        vertices += std::to_string(std::sin(angle));
        vertices += ",0";
    }
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i + 1 < kPoints; ++i)
        edges.emplace_back(i, i + 1);
    // The 254 edges above join neighbours and this one closes the circle, so there are 255 edges,
    // as many as points, and 510 entries in the flat list.
    edges.emplace_back(0, kPoints - 1);
    std::vector<int> flat;
    for (const auto& [a, b] : edges) {
        flat.push_back(a);
        flat.push_back(b);
    }
    // The bound is the number of edges, not the 510 corners: start runs 2, 4, ... 254, which marks
    // the ends of 127 edges. The corner before each start is complemented, so flat[1] = 1 becomes
    // -2. Entries 254 to 509 stay unmarked and form the run of 256 corners.
    for (std::size_t start = 2; start < static_cast<std::size_t>(kPoints); start += 2)
        flat[start - 1] = ~flat[start - 1];
    for (std::size_t i = 0; i < flat.size(); ++i)
        indices += (i ? "," : "") + std::to_string(flat[i]);
    const std::string text = "; FBX 7.4.0 project file\n"
                             "Objects:  {\n"
                             "\tModel: 10, \"Model::Circle\", \"Mesh\" {\n\t}\n"
                             "\tGeometry: 20, \"Geometry::Circle\", \"Mesh\" {\n"
                             "\t\tVertices: *" +
                             std::to_string(3 * kPoints) + " {\n\t\t\ta: " + vertices +
                             "\n\t\t}\n"
                             "\t\tPolygonVertexIndex: *" +
                             std::to_string(flat.size()) + " {\n\t\t\ta: " + indices +
                             "\n\t\t}\n"
                             "\t}\n"
                             "}\n"
                             "Connections:  {\n"
                             "\tC: \"OO\", 10, 0\n\tC: \"OO\", 20, 10\n"
                             "}\n";
    qvntest::ScratchFolder folder("qvn-fbx-edge-circle");
    const std::string asciiPath = (folder.path() / "circle_ascii.fbx").string();
    const std::string binaryPath = (folder.path() / "circle_binary.fbx").string();
    qvntest::writeFile(asciiPath, text);
    // The binary twin is made from the same text, parsed into an element tree and written out
    // again, so a difference between the two imports points to the encoding.
    qvnfbx::Element tree;
    std::uint32_t version = 0;
    ASSERT_TRUE(
        qvnfbx::readAsciiTree(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), tree, version)
            .ok());
    ASSERT_TRUE(qvnfbx::writeTreeFile(binaryPath, tree, qvnfbx::Encoding::Binary).ok());
    for (const std::string& path : {binaryPath, asciiPath}) {
        SCOPED_TRACE(path);
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::importFbx(path, asset)) << log.all();
        // The 127 edges that stand alone and the 256 / 2 = 128 pairs in the run make 255, so the
        // run must be taken apart into its edges here as well.
        EXPECT_TRUE(log.contains("Dropped 255 polygons with fewer than three corners from mesh 'Circle'."))
            << log.all();
        // Summed over whatever meshes come in, so the check holds both for no mesh and for one
        // without triangles.
        std::size_t corners = 0;
        for (const auto& mesh : asset.meshes)
            corners += mesh->positionIndices.size();
        EXPECT_EQ(corners, 0u) << "edges have no area to fill";
    }
}

TEST(FbxLegacyImport, ShapesInsideTheGeometryAreBlendShapes)
{
    // Files before 7.2 keep a mesh's blend shapes as Shape records inside its geometry (6.x:
    // inside the mesh model); later ones hang a BlendShape deformer on the geometry.
    const std::string shape = "\t\tShape: \"Key 1\" {\n\t\t\tIndexes: 0\n\t\t\tVertices: 0,0,1\n"
                              "\t\t\tNormals: 0,0,0\n\t\t}\n";
    // Here the model itself holds the vertices and the shape, and the connection goes by names.
    // There are no numeric ids, and the arrays are plain lists without a count.
    const std::string sixOne = "; FBX 6.1.0 project file\n"
                               "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n}\n"
                               "Objects:  {\n"
                               "\tModel: \"Model::Plane\", \"Mesh\" {\n\t\tVersion: 232\n"
                               "\t\tVertices: 0,0,0,1,0,0,1,1,0\n\t\tPolygonVertexIndex: 0,1,-3\n" +
                               shape +
                               "\t}\n}\n"
                               "Connections:  {\n\tConnect: \"OO\", \"Model::Plane\", \"Model::Scene\"\n}\n";
    // Here the geometry is an object of its own, tied to the model by the ids 20 and 10, with id 0
    // as the scene's root. The same shape record sits inside the geometry.
    const std::string sevenOne = "; FBX 7.1.0 project file\n"
                                 "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7100\n}\n"
                                 "Objects:  {\n"
                                 "\tModel: 10, \"Model::Plane\", \"Mesh\" {\n\t}\n"
                                 "\tGeometry: 20, \"Geometry::Plane\", \"Mesh\" {\n"
                                 "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,1,1,0\n\t\t}\n"
                                 "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n" +
                                 shape +
                                 "\t}\n}\n"
                                 "Connections:  {\n\tC: \"OO\", 10, 0\n\tC: \"OO\", 20, 10\n}\n";
    qvntest::ScratchFolder folder("qvn-fbx-shapes");
    const std::string sixOnePath = (folder.path() / "six_one.fbx").string();
    const std::string sevenOnePath = (folder.path() / "seven_one.fbx").string();
    const std::string sevenOneBinaryPath = (folder.path() / "seven_one_binary.fbx").string();
    qvntest::writeFile(sixOnePath, sixOne);
    qvntest::writeFile(sevenOnePath, sevenOne);
    qvnfbx::Element tree;
    std::uint32_t version = 0;
    ASSERT_TRUE(qvnfbx::readAsciiTree(
                    std::span(reinterpret_cast<const std::uint8_t*>(sevenOne.data()), sevenOne.size()), tree, version)
                    .ok());
    // The tree goes through memory because writeBinaryTree takes the version as an argument: 7100
    // has to stay below 7.2, or the file would no longer stand for the older layout.
    std::vector<std::uint8_t> binary;
    ASSERT_TRUE(qvnfbx::writeBinaryTree(tree, binary, 7100).ok());
    qvntest::writeFile(sevenOneBinaryPath, std::string(binary.begin(), binary.end()));
    for (const std::string& path : {sixOnePath, sevenOnePath, sevenOneBinaryPath}) {
        SCOPED_TRACE(path);
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::importFbx(path, asset)) << log.all();
        ASSERT_EQ(asset.meshes.size(), 1u);
        EXPECT_TRUE(asset.hasMorphTargets);
    }
}

} // namespace
} // namespace fbx_import_test
