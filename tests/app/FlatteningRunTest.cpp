// Whole runs that flatten a two-node scene: the compaction's flattening section, and the
// single-mesh writers, which flatten the copy they write.
#include "CliRunner.h"
#include "asset/Asset.h"
#include "core/Metrics.h"
#include "core/Services.h"
#include "formats/CtmFormat.h"
#include "formats/ExportDriver.h"
#include "formats/FileFormats.h"
#include "formats/gltf/GltfImport.h"
#include "formats/ply/PlyFormat.h"
#include "pipeline/PipelineServices.h"
#include "settings/ExportEntrySettings.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltf/GltfTestSupport.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// One triangle (0,0,0), (1,0,0), (0,1,0) instanced by two nodes: translated by 5 in x, and
// scaled by 2.
const char* const kTwoNodeGltf = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
"nodes":[{"name":"moved","mesh":0,"translation":[5,0,0]},{"name":"scaled","mesh":0,"scale":[2,2,2]}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],
"buffers":[{"byteLength":44,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA="}]})";

// The vertex coordinates of a binary STL file, in file order.
std::vector<float> stlCoordinates(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    if (bytes.size() < 84)
        return out;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    for (std::uint32_t t = 0; t < count && 84 + (t + 1) * 50 <= bytes.size(); ++t) {
        for (int k = 0; k < 9; ++k) {
            float value = 0;
            std::memcpy(&value, bytes.data() + 84 + t * 50 + 12 + k * 4, 4);
            out.push_back(value);
        }
    }
    return out;
}

nlohmann::json glbJson(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 20)
        return {};
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(std::string(bytes.data() + 20, std::min<std::size_t>(length, bytes.size() - 20)));
}

TEST(FlatteningRun, FullFlatteningExportsOneMeshInWorldSpace)
{
    qvntest::ScratchFolder scratch("qvn-flatten-run");
    const fs::path& dir = scratch.path();
    std::ofstream(dir / "two.gltf") << kTwoNodeGltf;
    std::ofstream(dir / "cfg.json")
        << R"({"sceneGraphFlattening":{"method":"full"},"export":[{"format":{"glb":{}}},{"format":{"stl":{}}}]})";
    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "two.gltf", "--read_config", "cfg.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Performing full flattening."), std::string::npos) << run.out;

    const nlohmann::json gltf = glbJson(dir / "output/0_glb/two.glb");
    ASSERT_TRUE(gltf.contains("meshes")) << gltf.dump();
    EXPECT_EQ(gltf["meshes"].size(), 1u);
    const std::vector<float> coordinates = stlCoordinates(dir / "output/1_stl/two.stl");
    ASSERT_EQ(coordinates.size(), 18u);
    EXPECT_EQ(*std::max_element(coordinates.begin(), coordinates.end()), 6.0f); // the moved copy
}

TEST(FlatteningRun, SingleMeshWritersFlattenTheSceneTheyWrite)
{
    qvntest::ScratchFolder scratch("qvn-flatten-writers");
    const fs::path& dir = scratch.path();
    std::ofstream(dir / "two.gltf") << kTwoNodeGltf;
    std::ofstream(dir / "cfg.json") << R"({"export":[{"format":{"stl":{}}},{"format":{"ply":{}}}]})";
    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "two.gltf", "--read_config", "cfg.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<float> coordinates = stlCoordinates(dir / "output/0_stl/two.stl");
    ASSERT_EQ(coordinates.size(), 18u);
    std::sort(coordinates.begin(), coordinates.end());
    // Both copies in world space: the scaled one reaches 2, the moved one spans 5 to 6.
    EXPECT_EQ(coordinates.back(), 6.0f);
    EXPECT_NE(std::find(coordinates.begin(), coordinates.end(), 2.0f), coordinates.end());
    EXPECT_GT(fs::file_size(dir / "output/1_ply/two.ply"), 0u);
}

// ---- single-mesh writers on skinned and morphed assets ------------------------------------------

// The triangles a file holds and the box around their corners.
struct Geometry {
    std::size_t triangles = 0;
    std::array<double, 3> min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max()};
    std::array<double, 3> max{std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::lowest()};
    void add(const double* p)
    {
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
};

// Every corner listed (STL, X3D: 9 coordinates per triangle).
Geometry cornerGeometry(const std::vector<float>& coordinates)
{
    Geometry g;
    g.triangles = coordinates.size() / 9;
    for (std::size_t i = 0; i + 2 < coordinates.size(); i += 3) {
        const double p[3] = {coordinates[i], coordinates[i + 1], coordinates[i + 2]};
        g.add(p);
    }
    return g;
}

Geometry objGeometry(const fs::path& path)
{
    Geometry g;
    std::istringstream lines(qvntest::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "v") {
            double p[3] = {0, 0, 0};
            fields >> p[0] >> p[1] >> p[2];
            g.add(p);
        } else if (tag == "f") {
            std::size_t corners = 0;
            for (std::string corner; fields >> corner;)
                ++corners;
            g.triangles += corners >= 3 ? corners - 2 : 0;
        }
    }
    return g;
}

// The first mesh of an asset that a reader filled.
Geometry meshGeometry(const qvnx::Asset& asset)
{
    Geometry g;
    if (asset.meshes.empty() || !asset.meshes.front())
        return g;
    const qvnx::Mesh& mesh = *asset.meshes.front();
    g.triangles = mesh.positionIndices.size() / 3;
    for (std::size_t i = 0; i + 2 < mesh.positions->size(); i += 3)
        g.add(mesh.positions->data() + i);
    return g;
}

std::vector<float> floatsOf(const fs::path& path)
{
    const std::string bytes = qvntest::readFile(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

void expectSameGeometry(const Geometry& actual, const Geometry& expected, const std::string& what)
{
    EXPECT_EQ(actual.triangles, expected.triangles) << what;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(actual.min[k], expected.min[k], 1e-4) << what << " axis " << k;
        EXPECT_NEAR(actual.max[k], expected.max[k], 1e-4) << what << " axis " << k;
    }
}

// A rigged asset as exporters write one: an armature node scaled by 2 holds a bone (moved up
// by 1, bound with an inverse bind matrix that moves down by 0.5) and two meshes, a skinned
// quad whose own node placement glTF ignores, and an unskinned triangle moved by 5 in z. The
// quad lands at 2 * (p + (0, 0.5, 0)): x 0..2, y 1..3; the triangle at z 10.
std::string riggedGltf()
{
    gltf_test::DocumentBuilder b;
    using gltf_test::json;
    const int quad = b.positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const int quadIndices = b.indices16({0, 1, 2, 0, 2, 3});
    const std::vector<std::uint8_t> joints(16, 0);
    const int jointAccessor = b.data(joints, gltf_test::kUnsignedByte, "VEC4", 4);
    const int weightAccessor =
        b.data(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, gltf_test::kFloat, "VEC4", 4);
    const int bind =
        b.data(std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1}, gltf_test::kFloat, "MAT4", 16);
    const int triangle = b.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int triangleIndices = b.indices16({0, 1, 2});
    b.doc["meshes"] = json::array(
        {{{"name", "body"},
          {"primitives",
           json::array(
               {{{"attributes", {{"POSITION", quad}, {"JOINTS_0", jointAccessor}, {"WEIGHTS_0", weightAccessor}}},
                 {"indices", quadIndices}}})}},
         {{"name", "hat"},
          {"primitives", json::array({{{"attributes", {{"POSITION", triangle}}}, {"indices", triangleIndices}}})}}});
    b.doc["nodes"] = json::array({{{"name", "armature"}, {"scale", {2, 2, 2}}, {"children", {1, 2, 3}}},
                                  {{"name", "bone"}, {"translation", {0, 1, 0}}},
                                  {{"name", "body"}, {"mesh", 0}, {"skin", 0}, {"translation", {7, 0, 0}}},
                                  {{"name", "hat"}, {"mesh", 1}, {"translation", {0, 0, 5}}}});
    b.doc["skins"] = json::array({{{"joints", {1}}, {"inverseBindMatrices", bind}}});
    b.doc["scene"] = 0;
    b.doc["scenes"] = json::array({{{"nodes", {0}}}});
    return b.text();
}

// A cube of side 0.02 with one morph target, on a node scaled by 100: it spans -1..1.
std::string morphedCubeGltf()
{
    gltf_test::DocumentBuilder b;
    using gltf_test::json;
    std::vector<float> corners;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            corners.push_back((i >> k) & 1 ? 0.01f : -0.01f);
    const int positions = b.positions(corners);
    const int indices = b.indices16(
        {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
    std::vector<float> deltas(24, 0.0f);
    deltas[23] = 0.005f;
    const int target = b.positions(deltas);
    b.doc["meshes"] =
        json::array({{{"name", "cube"},
                      {"weights", {0.0}},
                      {"primitives", json::array({{{"attributes", {{"POSITION", positions}}},
                                                   {"indices", indices},
                                                   {"targets", json::array({{{"POSITION", target}}})}}})}}});
    b.doc["nodes"] = json::array({{{"name", "cube"}, {"mesh", 0}, {"scale", {100, 100, 100}}}});
    b.doc["scene"] = 0;
    b.doc["scenes"] = json::array({{{"nodes", {0}}}});
    return b.text();
}

// STL, PLY, CTM and X3D hold one mesh and no animation: a skinned or morphed asset is written
// whole and posed, where the OBJ export puts it, not as its first mesh unplaced.
TEST(FlatteningRun, SingleMeshWritersWriteSkinnedAndMorphedAssetsWholeAndPosed)
{
    const struct {
        const char* name;
        std::string gltf;
        Geometry expected;
    } cases[] = {
        {"rigged", riggedGltf(), Geometry{3, {0, 0, 0}, {2, 3, 10}}},
        {"morphed", morphedCubeGltf(), Geometry{12, {-1, -1, -1}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvntest::ScratchFolder scratch("qvn-flatten-posed");
        const fs::path& dir = scratch.path();
        qvntest::writeFile(dir / "asset.gltf", c.gltf);
        qvntest::writeFile(dir / "cfg.json", R"({"export":[{"format":{"obj":{}}},{"format":{"stl":{}}},)"
                                             R"({"format":{"ply":{}}},{"format":{"ctm":{}}}]})");
        const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "asset.gltf", "--read_config", "cfg.json", "-r"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::string log = run.out + run.err;
        EXPECT_NE(log.find("Dropped "), std::string::npos) << log;
        EXPECT_EQ(log.find("setting flattening to none"), std::string::npos) << log;

        const Geometry obj = objGeometry(dir / "output/0_obj/asset.obj");
        expectSameGeometry(obj, c.expected, "OBJ");
        expectSameGeometry(cornerGeometry(stlCoordinates(dir / "output/1_stl/asset.stl")), obj, "STL");
        qvnx::Asset ply;
        ASSERT_TRUE(qvnx::importPly((dir / "output/2_ply/asset.ply").string(), ply));
        expectSameGeometry(meshGeometry(ply), obj, "PLY");
        qvnx::Asset ctm;
        ASSERT_TRUE(qvnx::importCtm((dir / "output/3_ctm/asset.ctm").string(), ctm));
        expectSameGeometry(meshGeometry(ctm), obj, "CTM");

        // No export entry selects X3D: its writer runs through the export driver here.
        qvnx::ops::installPipelineServices();
        const qvn::Service<qvnx::ISettingsAccess>::Guard settings{std::make_shared<qvntest::FakeSettingsAccess>()};
        qvnx::Asset asset;
        ASSERT_TRUE(qvnx::gltf::importGltf((dir / "asset.gltf").string(), asset, false).ok());
        qvnx::FileFormat_X3D x3d;
        qvn::Metrics metrics;
        ASSERT_TRUE(
            qvnx::exportAsset(x3d, asset, (dir / "x3d").string(), "asset", "x3d", qvnx::settings::SExport{}, metrics)
                .ok());
        expectSameGeometry(cornerGeometry(floatsOf(dir / "x3d/binGeo/positions.bin")), obj, "X3D");
    }
}

// ---- blending through flattening and the bake ----------------------------------------------------

// Two quads on nodes of their own, moved apart: a wooden one (opaque) and a lens whose colour
// blends at alpha 0.4, as a helmet's lenses do beside its stand.
std::string lensBesideStandGltf()
{
    gltf_test::DocumentBuilder b;
    using gltf_test::json;
    const int quad = b.positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const int uvs = b.data(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, gltf_test::kFloat, "VEC2", 2);
    const int indices = b.indices16({0, 1, 2, 0, 2, 3});
    const json primitive = {{"attributes", {{"POSITION", quad}, {"TEXCOORD_0", uvs}}}, {"indices", indices}};
    json wood = primitive;
    wood["material"] = 0;
    json lens = primitive;
    lens["material"] = 1;
    b.doc["materials"] =
        json::array({{{"name", "Wood"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.3, 0.2, 1.0}}}}},
                     {{"name", "Lens"},
                      {"alphaMode", "BLEND"},
                      {"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.2, 0.3, 0.4}}}}}});
    b.doc["meshes"] = json::array({{{"name", "Stand"}, {"primitives", json::array({wood})}},
                                   {{"name", "Lenses"}, {"primitives", json::array({lens})}}});
    b.doc["nodes"] = json::array({{{"name", "Stand"}, {"mesh", 0}, {"translation", {0, 0, 0}}},
                                  {{"name", "Lenses"}, {"mesh", 1}, {"translation", {2, 0, 0}}}});
    b.doc["scene"] = 0;
    b.doc["scenes"] = json::array({{{"nodes", {0, 1}}}});
    return b.text();
}

// The alpha modes of the materials of the node's primitives ("OPAQUE" when unset).
std::set<std::string> alphaModesOfNode(const nlohmann::json& gltf, const std::string& name)
{
    std::set<std::string> modes;
    for (const auto& node : gltf.value("nodes", nlohmann::json::array())) {
        if (node.value("name", "") != name || !node.contains("mesh"))
            continue;
        for (const auto& primitive : gltf["meshes"][node["mesh"].get<std::size_t>()]["primitives"])
            modes.insert(gltf["materials"][primitive.value("material", 0)].value("alphaMode", "OPAQUE"));
    }
    return modes;
}

// The merger road bakes each flattened mesh onto the material it stands for: the lens keeps
// its blending whether flattening by opacity gives it a mesh of its own or full flattening
// merges it with the stand into one material.
TEST(FlatteningRun, BakedLensesKeepTheirBlendingUnderFlattening)
{
    const struct {
        const char* flattening;
        const char* node; // the node that holds the lens
    } cases[] = {{R"({})", "Lenses"}, {R"({"method": "full"})", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flattening);
        qvntest::ScratchFolder scratch("qvn-flatten-lens");
        const fs::path& dir = scratch.path();
        qvntest::writeFile(dir / "lens.gltf", lensBesideStandGltf());
        qvntest::writeFile(dir / "cfg.json",
                           std::string(R"({"sceneGraphFlattening": )") + c.flattening +
                               R"(, "optimize": {"3dModelOptimizationMethod": {"meshAndMaterialOptimization": {)"
                               R"("decimator": {"materialOptimization": {"materialMerger": {"materialRegenerator": {)"
                               R"("uvAtlasGenerator": {"textureBaker": {"bakingResolution": {"default": 64}}}}}},)"
                               R"("target": {"faces": {"percentage": 50}}}}}}, "export": [{"format": {"glb": {}}}]})");
        const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "lens.gltf", "--read_config", "cfg.json", "-r"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const nlohmann::json gltf = glbJson(dir / "output/0_glb/lens.glb");
        std::set<std::string> modes = alphaModesOfNode(gltf, c.node);
        if (*c.node == '\0')
            for (const auto& material : gltf.value("materials", nlohmann::json::array()))
                modes.insert(material.value("alphaMode", "OPAQUE"));
        EXPECT_EQ(modes, std::set<std::string>{"BLEND"}) << gltf.dump();
    }
}

} // namespace
