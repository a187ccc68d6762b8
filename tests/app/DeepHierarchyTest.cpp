// Chains of nested nodes as deep as the depth limit every reader keeps to, and one level
// deeper. At the limit a file imports, prints and exports; beyond it the import fails with
// one clear error. The program runs these walks on its own large stack, so the runs go
// through the executable.

#include "core/Limits.h"
#include "tests/app/CliRunner.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An ASCII FBX of `depth` nested empty models below the scene root, the deepest one holding
// a mesh of one triangle: the nodes below the asset's root reach `depth` levels.
std::string fbxChain(std::uint64_t depth)
{
    std::string objects;
    std::string connections = "\tC: \"OO\", 100, 0\n";
    for (std::uint64_t level = 0; level < depth; ++level) {
        const std::string id = std::to_string(100 + level);
        objects += "\tModel: " + id + ", \"Model::n" + std::to_string(level) + "\", \"" +
                   (level + 1 == depth ? "Mesh" : "Null") + "\" {\n\t}\n";
        if (level > 0)
            connections += "\tC: \"OO\", " + id + ", " + std::to_string(99 + level) + "\n";
    }
    connections += "\tC: \"OO\", 50, " + std::to_string(99 + depth) + "\n";
    return "; FBX 7.4.0 project file\nObjects:  {\n" + objects +
           "\tGeometry: 50, \"Geometry::tri\", \"Mesh\" {\n"
           "\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,1,0\n\t\t}\n"
           "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n}\n"
           "Connections:  {\n" +
           connections + "}\n";
}

// A glTF of `depth` nested nodes, the deepest one holding a mesh of one triangle.
std::string gltfChain(std::uint64_t depth)
{
    std::string nodes;
    for (std::uint64_t level = 0; level + 1 < depth; ++level)
        nodes += "{\"children\":[" + std::to_string(level + 1) + "]},";
    nodes += "{\"mesh\":0}";
    // Three float positions (0,0,0), (1,0,0), (0,1,0).
    const std::string positions = "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes +
           "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
           "\"min\":[0,0,0],\"max\":[1,1,0]}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
           "\"buffers\":[{\"byteLength\":36,\"uri\":\"data:application/octet-stream;base64," +
           positions + "\"}]}";
}

// A USDA file of `depth` nested Xform prims.
std::string usdaChain(std::uint64_t depth)
{
    std::string text = "#usda 1.0\n";
    for (std::uint64_t level = 0; level < depth; ++level)
        text += "def Xform \"n" + std::to_string(level) + "\" {\n";
    text.append(depth, '}');
    return text + "\n";
}

constexpr std::uint64_t kLimit = qvn::limits::kMaxNodeDepth;
constexpr const char* kTooDeep = "ERROR: The node hierarchy is deeper than the limit of 10000 levels.";

// Imports the input, prints it, exports it as the configuration says and writes the cache;
// then reads the first readBack exports and the cache back.
void importAndExport(const std::filesystem::path& folder, const char* input, const std::string& exports,
                     const std::vector<std::string>& written, std::size_t readBack = 1)
{
    qvntest::writeFile(folder / "exports.json", exports);
    const qvntest::CliRun run = qvntest::runQvne(
        folder, {"-i", input, "-p", "--read_config", "exports.json", "-r", "--write_qvncache", "chain.qvncache"});
    ASSERT_EQ(run.exitCode, 0) << input << "\n" << run.err;
    for (const std::string& file : written)
        EXPECT_GT(std::filesystem::file_size(folder / file), 0u) << input << ": " << file;
    std::vector<std::string> again(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(readBack));
    again.emplace_back("chain.qvncache");
    for (const std::string& file : again) {
        const qvntest::CliRun back = qvntest::runQvne(folder, {"-i", file, "-p"});
        EXPECT_EQ(back.exitCode, 0) << input << " -> " << file << "\n" << back.err;
    }
    std::filesystem::remove_all(folder / "output");
}

TEST(DeepHierarchy, ChainsAtTheLimitImportPrintAndExport)
{
    qvntest::ScratchFolder folder{"qvn-deep-chain"};
    qvntest::writeFile(folder.path() / "chain.fbx", fbxChain(kLimit));
    qvntest::writeFile(folder.path() / "chain.gltf", gltfChain(kLimit));
    // The writers with walks of their own and the cache, whose nested node records the
    // reader must take back; the other writers share these walks and are run by hand at
    // this depth, which takes minutes in a sanitizer build.
    const std::string exports = "{\"export\":[{\"format\":{\"glb\":{}}},{\"format\":{\"obj\":{}}},"
                                "{\"format\":{\"stl\":{}}}]}";
    const std::vector<std::string> written = {"output/0_glb/chain.glb", "output/1_obj/chain.obj",
                                              "output/2_stl/chain.stl", "chain.qvncache"};
    for (const char* input : {"chain.fbx", "chain.gltf"})
        importAndExport(folder.path(), input, exports, written);
}

TEST(DeepHierarchy, ChainAtTheLimitExportsToUsdAndReadsBack)
{
    // The USD files hold the chain below their root prim and the mesh in a prim of its own,
    // two levels deeper than the node tree; they read back, and so does the cache of each.
    qvntest::ScratchFolder folder{"qvn-deep-usd"};
    qvntest::writeFile(folder.path() / "chain.gltf", gltfChain(kLimit));
    importAndExport(folder.path(), "chain.gltf",
                    "{\"export\":[{\"format\":{\"usda\":{}}},{\"format\":{\"usdc\":{}}},{\"format\":{\"usdz\":{}}}]}",
                    {"output/0_usda/chain.usda", "output/1_usdc/chain.usdc", "output/2_usdz/chain.usdz"}, 3);
}

TEST(DeepHierarchy, ChainsBeyondTheLimitAreRefusedWithOneError)
{
    qvntest::ScratchFolder folder{"qvn-deep-refused"};
    struct Case {
        const char* file;
        std::string contents;
        std::string error;
    };
    const Case cases[] = {
        {"over.fbx", fbxChain(kLimit + 1), kTooDeep},
        // A USD file may hold the levels its writer adds around a node tree at the limit.
        {"over.usda", usdaChain(qvn::limits::kMaxWrappedNodeDepth + 1),
         "ERROR: The node hierarchy is deeper than the limit of 10003 levels."},
        // The glTF reader stops placing at the limit and says so in its own words.
        {"far.gltf", gltfChain(100000),
         "ERROR: Failed to load GLTF file: The node hierarchy is deeper than the limit of 10000 levels, no data "
         "will be loaded.\n"},
    };
    for (const Case& entry : cases) {
        qvntest::writeFile(folder.path() / entry.file, entry.contents);
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", entry.file, "-p"});
        EXPECT_NE(run.exitCode, 0) << entry.file;
        EXPECT_NE(run.err.find(entry.error), std::string::npos) << entry.file << "\n" << run.err;
        // The refusal is the only error: no second line about the failed load follows it.
        std::size_t errors = 0;
        for (std::size_t at = run.err.find("ERROR:"); at != std::string::npos; at = run.err.find("ERROR:", at + 1))
            ++errors;
        EXPECT_EQ(errors, 1u) << entry.file << "\n" << run.err;
    }
}

} // namespace
