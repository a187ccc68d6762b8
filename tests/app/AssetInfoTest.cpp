// The asset information report: layout, counts, texture statistics, lists, and the two
// commands in process and through the program.
#include "app/AssetInfo.h"
#include "app/AssetStack.h"
#include "app/InfoCommands.h"
#include "asset/Asset.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "tests/app/CliRunner.h"
#include "tests/app/LogCapture.h"
#include "tests/app/StlFixtures.h"
#include "tests/core/TestFolder.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string reportOf(const qvnx::Asset& asset)
{
    // Collecting into a string lets a test check the exact text as well as the parsed object.
    std::ostringstream out;
    qvnx::collectAssetInfo(asset, out);
    return out.str();
}

bool hasLine(const std::string& report, const std::string& line)
{
    // The line ends on both sides force a whole-line match, indentation and trailing comma
    // included. The first line of a report has no line end before it and so can't be found this
    // way.
    return report.find("\n" + line + "\n") != std::string::npos;
}

// Positions are flat, three coordinates to a vertex, and indices come three to a triangle. Both
// are taken by value and moved into the mesh, so literals can be passed without a further copy.
std::shared_ptr<qvnx::Mesh> meshOf(std::vector<double> positions, std::vector<std::uint32_t> indices)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = std::move(positions);
    mesh->positionIndices.vector() = std::move(indices);
    mesh->setMaterial(0);
    return mesh;
}

// Adds one child under the root that refers to a mesh by its index in asset.meshes.
void instance(qvnx::Asset& asset, std::int32_t mesh)
{
    qvnx::Node node;
    node.mesh = mesh;
    asset.rootNode.children.push_back(node);
}

qvnmat::SlotMaterial& material(qvnx::Asset& asset, std::size_t group)
{
    // The reference leads to the material the asset itself holds, so a change made through it
    // shows in the next report. The group must exist: at() throws for an index out of range.
    return *qvnmat::activeSlotMaterial(asset.materialGroups.at(group));
}

// The test framework builds a new fixture for each test, so every test starts with its own log
// capture and its own settings guard.
class AssetInfoTest : public ::testing::Test {
protected:
    qvntest::LogCapture log;
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{std::make_shared<qvntest::FakeSettingsAccess>()};
};

} // namespace

TEST_F(AssetInfoTest, EmptyAssetStillGivesJson)
{
    const qvnx::Asset asset;
    const std::string report = reportOf(asset);
    // The empty box has infinite extent: written as null so that scripts can parse it.
    EXPECT_TRUE(hasLine(report, "  \"bbMin\":    [1.79769e+308, 1.79769e+308, 1.79769e+308],")) << report;
    // The centre of the untouched box is finite, so it stays a number while the size on the next
    // line turns into null.
    EXPECT_TRUE(hasLine(report, "  \"bbCenter\": [0, 0, 0],"));
    EXPECT_TRUE(hasLine(report, "  \"bbSize\":   [null, null, null],"));
    // The root node counts, so an asset without any instance still reports one node.
    EXPECT_TRUE(hasLine(report, "  \"numNodes\": 1,"));
    EXPECT_EQ(report.find("numVerticesSingleIndexed"), std::string::npos);
    EXPECT_EQ(report.find("AngleDistortion"), std::string::npos);

    // parse() throws on text that isn't valid JSON, so a bare inf or nan would fail the test here.
    // The box minimum passes because its six digits round down to just below the largest double.
    const nlohmann::json parsed = nlohmann::json::parse(report);
    EXPECT_TRUE(parsed["bbSize"][0].is_null());
    EXPECT_EQ(parsed["numVertices"], 0);
    // A new asset already brings one material, even without a mesh.
    EXPECT_EQ(parsed["numMaterials"], 1);
    EXPECT_EQ(parsed["hasUVs"], false);
    // The keys keep their spelling, and the report ends with the displacement maximum.
    EXPECT_TRUE(parsed.contains("hasDisplacmentMap"));
    EXPECT_TRUE(parsed.contains("numDisplacmentMaps"));
    // The raw text is searched because the parsed object doesn't keep the order of the keys. The
    // match also pins the closing brace and the last line end.
    EXPECT_NE(report.find("  \"displacementReferenceMax\": 0\n}\n"), std::string::npos);
}

TEST_F(AssetInfoTest, TrianglesAndQuads)
{
    qvnx::Asset asset;
    // Two quads of two triangles each (polygon ids 0 and 1) and one single triangle.
    auto quads =
        meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0},
               {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10});
    quads->primitiveKind = 1;
    // One id for each index triple: ids 0 and 1 occur twice and make two quads, id 2 occurs once
    // and stays a triangle.
    quads->polygonIds.vector() = {0, 0, 1, 1, 2};
    asset.meshes = {quads, meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2})};
    instance(asset, 0);
    instance(asset, 1);

    const nlohmann::json parsed = nlohmann::json::parse(reportOf(asset));
    // The first mesh gives its one unpaired triangle; the second, a tetrahedron without polygon
    // ids, gives all four of its faces. Triangles that form quads are left out of this number.
    EXPECT_EQ(parsed["numTriangles"], 1 + 4);
    EXPECT_EQ(parsed["numQuads"], 2);
    EXPECT_EQ(parsed["numMeshes"], 2);
    // Vertices add up over the meshes: 4 + 4 + 3 in the first and 4 in the second.
    EXPECT_EQ(parsed["numVertices"], 11 + 4);
}

TEST_F(AssetInfoTest, TexturesCountPerSlotAndUvSet)
{
    qvnx::Asset asset;
    // The asset's own material has to go first, so that groups 0 to 2 are exactly the three
    // created below and the material counts come out right.
    asset.materialGroups.clear();
    for (int i = 0; i < 3; ++i)
        asset.materialGroups.push_back(
            std::make_shared<qvnmat::MaterialGroup>(qvnmat::createMaterial(qvnmat::GLTFKind)));
    // All three uses must share this one object, since the test is about a repeated image and not
    // about equal contents.
    const auto shared = qvnmat::makeTexture(4, 2, qvnmat::RGBA8);
    // One image as base colour of two materials counts once; as emissive once more.
    material(asset, 0).setTexture(qvnmat::BaseColor, shared);
    material(asset, 1).setTexture(qvnmat::BaseColor, shared);
    material(asset, 1).setTexture(qvnmat::Emissive, shared);
    // A large map on UV set 1, and one on UV set 2 that counts without a resolution line.
    material(asset, 2).setTexture(qvnmat::Occlusion, qvnmat::makeTexture(2048, 1024, qvnmat::R8), 1);
    material(asset, 2).setTexture(qvnmat::Metallic, qvnmat::makeTexture(16, 16, qvnmat::R8), 2);
    material(asset, 2).alphaMode = qvnmat::BLEND;

    const std::string report = reportOf(asset);
    const nlohmann::json parsed = nlohmann::json::parse(report);
    EXPECT_EQ(parsed["numBaseColorMaps"], 1);
    EXPECT_EQ(parsed["hasBaseColorMap"], true);
    EXPECT_EQ(parsed["numEmissiveMaps"], 1);
    EXPECT_EQ(parsed["numOcclusionMaps"], 1);
    EXPECT_EQ(parsed["numMetallicMaps"], 1);
    // Texels follow the same rule as the map counts: the shared 4 x 2 image adds 8 for base colour
    // and 8 again for emissive, then come 2097152 and 256, in all 2097424.
    EXPECT_EQ(parsed["numTexels"], 8 + 8 + 2048 * 1024 + 256);
    // The resolution is the longer side: 4 for the 4 x 2 image and 2048 for the 2048 x 1024 one.
    EXPECT_EQ(parsed["maxResBaseColorMapUV0"], 4);
    EXPECT_EQ(parsed["maxResOcclusionMapUV1"], 2048);
    // A UV set without a map of that slot has no key at all, rather than a key with the value 0.
    EXPECT_FALSE(parsed.contains("maxResOcclusionMapUV0"));
    EXPECT_FALSE(parsed.contains("maxResMetallicMapUV0"));
    EXPECT_FALSE(parsed.contains("maxResMetallicMapUV1"));
    // Groups 0 and 1 keep the alpha mode they were created with, which counts as opaque.
    EXPECT_EQ(parsed["numOpaqueMaterials"], 2);
    EXPECT_EQ(parsed["numAlphaBlendMaterials"], 1);
    EXPECT_EQ(parsed["numAlphaMaskMaterials"], 0);
    // Resolution lines follow the slot table order.
    EXPECT_LT(report.find("maxResBaseColorMapUV0"), report.find("maxResOcclusionMapUV1"));
}

TEST_F(AssetInfoTest, ListsAreSortedAndEscaped)
{
    qvnx::Asset asset;
    // The expected order goes by character code: '<' before 'R' before 'w', so capitals precede
    // small letters. The empty name must show up as a placeholder.
    asset.animationNames = {"walk", "Run", ""};
    asset.extensionsUsed = {"KHR_b", "quote\"back\\slash\ttab"};
    const std::string report = reportOf(asset);
    EXPECT_NE(report.find("  \"animations\": [\n    \"<no name>\",\n    \"Run\",\n    \"walk\"\n  ],\n"),
              std::string::npos)
        << report;
    // An empty list stays on one line, while a filled one puts each entry on its own.
    EXPECT_NE(report.find("  \"extensionsUnsupported\": [],\n"), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(report);
    // Reading the entry back gives the original characters, which shows that quote, backslash and
    // tab were escaped correctly. It has index 1 because 'K' sorts before 'q'.
    EXPECT_EQ(parsed["extensionsUsed"][1], "quote\"back\\slash\ttab");
}

TEST_F(AssetInfoTest, CommandsWriteTheReport)
{
    qvntest::ScratchFolder scratch("qvn-info");
    // The commands take no asset argument; the report they write is that of the asset on top of
    // this global stack.
    qvnx::assetStack.push_back(std::make_shared<qvnx::Asset>());
    qvn::Metrics node = qvn::Metrics::create();

    // A missing folder is created; the file holds exactly the report.
    const fs::path path = scratch.path() / "new" / "info.json";
    EXPECT_TRUE(qvnx::WriteInfoCommand(path.string()).execute(node).ok());
    EXPECT_EQ(qvntest::readFile(path), reportOf(*qvnx::assetStack.back()));
    EXPECT_NE(log.info.str().find("Writing info to file \"" + path.string() + "\".\n"), std::string::npos);

    // A path that cannot be opened fails the command; the caller prints the message.
    const qvn::Result failed = qvnx::WriteInfoCommand(scratch.path().string()).execute(node);
    EXPECT_EQ(failed.code(), 4);
    EXPECT_EQ(failed.messageText(), "Cannot write info to file \"" + scratch.path().string() + "\".");

    // The listing goes to the info stream between its markers, and not below verbosity 3.
    log.info.str("");
    EXPECT_TRUE(qvnx::PrintInfoCommand().execute(node).ok());
    EXPECT_EQ(log.info.str(), "//ASSET INFO BEGIN\n" + reportOf(*qvnx::assetStack.back()) + "//ASSET INFO END\n");
    log.info.str("");
    qvn::setVerbosity(2);
    EXPECT_TRUE(qvnx::PrintInfoCommand().execute(node).ok());
    EXPECT_EQ(log.info.str(), "");
    // The stack outlives the fixture, so the asset must be removed for later tests. A failed
    // EXPECT doesn't leave the function, so this line is still reached.
    qvnx::clearAssetStack();
}

TEST(AssetInfoRun, UnitCubeListing)
{
    qvntest::ScratchFolder scratch("qvn-info-run");
    const fs::path& dir = scratch.path();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(dir / "cube.stl", std::ios::binary) << qvntest::unitCubeStl();

    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "cube.stl", "-p"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::size_t begin = run.out.find("//ASSET INFO BEGIN\n");
    const std::size_t end = run.out.find("//ASSET INFO END\n");
    // Both markers must be found before the offsets are used, since arithmetic on npos would cut
    // out a meaningless range.
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // 19 is the length of the begin marker with its line end, so the report starts at its opening
    // brace.
    const std::string report = run.out.substr(begin + 19, end - begin - 19);
    // A line end is put before the report so that the opening brace can match too. The cube's 12
    // triangles share 8 vertices, and its two nodes are the root and the one holding the mesh.
    for (const char* line :
         {"{", "  \"bbMin\":    [0, 0, 0],", "  \"bbMax\":    [1, 1, 1],", "  \"bbCenter\": [0.5, 0.5, 0.5],",
          "  \"bbSize\":   [1, 1, 1],", "  \"area3D\":   6,", "  \"numVertices\": 8,", "  \"numTriangles\": 12,",
          "  \"numQuads\": 0,", "  \"numMeshes\": 1,", "  \"numNodes\": 2,", "  \"numMaterials\": 1,",
          "  \"animations\": [],", "  \"hasDisplacmentMap\": false,", "  \"numDisplacmentMaps\": 0,"})
        EXPECT_NE(("\n" + report).find(std::string("\n") + line + "\n"), std::string::npos) << line;
    // 34 is the length of the expected ending, both line ends included.
    EXPECT_EQ(report.substr(report.size() - 34), "  \"displacementReferenceMax\": 0\n}\n");

    // The same object as a file, by default qvn_info.json.
    ASSERT_EQ(qvntest::runQvne(dir, {"-i", "cube.stl", "--write_info"}).exitCode, 0);
    // Two separate runs must agree byte for byte, so the report can't hold anything that changes
    // from run to run.
    EXPECT_EQ(qvntest::readFile(dir / "qvn_info.json"), report);
    EXPECT_NO_THROW(nlohmann::json::parse(report));

    // A file that cannot be written ends the run with one error line.
    fs::create_directory(dir / "taken");
    const qvntest::CliRun failed = qvntest::runQvne(dir, {"-i", "cube.stl", "--write_info", "taken"});
    // The program ends with 1 here, although the command itself reports code 4 for such a failure.
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "ERROR: Cannot write info to file \"taken\".\n");
}
