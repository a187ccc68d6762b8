// Whole runs that flatten a two-node scene: the compaction's flattening section, and the
// single-mesh writers, which flatten the copy they write.
#include "CliRunner.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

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

} // namespace
