#include "tests/formats/usdexport/UsdExportTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace usd_export_test {
namespace {

class UsdGoldenExport : public UsdExportFixture {
protected:
    static void makeCubeAsset(qvnx::Asset& asset)
    {
        asset.meshes = {cubeMesh()};
        asset.materialGroups = {namedGroup("Mat")};
        addTopLevelNode(asset, "Cube", 0);
    }

    // The prims and meshes the tinyusdz package finds in a written file.
    std::string independentListing(const std::string& name)
    {
        const std::string package = std::string(qvntest::sourceDir()) + "/build/tools/node_modules/tinyusdz";
        const std::string script = std::string(qvntest::sourceDir()) + "/tests/tools/usd-list.mjs";
        const std::string output = path(name + ".listing");
        const int status =
            qvntest::runProgram({"node", script, package, path(name)}, qvntest::kProgramTimeLimit, output);
        EXPECT_EQ(status, 0) << name << ": " << qvntest::readFile(output);
        return qvntest::readFile(output);
    }
};

// The text layer of a cube with one material, with the default settings (arkit,
// centimetres) and the library's own networks, equals the checked-in text: the material prim
// holds the cube's UsdPreviewSurface network.
TEST_F(UsdGoldenExport, CubeAsTextMatchesTheCheckedInLayer)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    ASSERT_TRUE(qvnx::writeUsd(asset, path("cube.usda"), scratch.path().string(), false, usdEntry("usda"), nullptr))
        << log.errors.str();
    const std::string expected =
        qvntest::readFile(std::string(qvntest::sourceDir()) + "/tests/data/usd/cube_export.usda");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(qvntest::readFile(path("cube.usda")), expected);
}

TEST_F(UsdGoldenExport, AnIndependentReaderListsTheSamePrimsInEveryForm)
{
    for (const char* name : {"cube.usda", "cube.usdc"}) {
        qvnx::Asset asset;
        makeCubeAsset(asset);
        ASSERT_TRUE(exportLayer(asset, name)) << log.errors.str();
    }
    qvnx::Asset asset;
    makeCubeAsset(asset);
    ASSERT_TRUE(exportPackage(asset, "cube.usdz")) << log.errors.str();
    const std::string text = independentListing("cube.usda");
    EXPECT_NE(text.find("mesh /root/Cube/mesh_0"), std::string::npos) << text;
    EXPECT_EQ(independentListing("cube.usdc"), text);
    // Marked: the package keeps its layer as "root.usd", and tinyusdz looks only for entries
    // named .usdc or .usda; its refusal is pinned so that a change shows.
    const std::string output = path("cube.usdz.listing");
    EXPECT_EQ(qvntest::runProgram({"node", std::string(qvntest::sourceDir()) + "/tests/tools/usd-list.mjs",
                                   std::string(qvntest::sourceDir()) + "/build/tools/node_modules/tinyusdz",
                                   path("cube.usdz")},
                                  qvntest::kProgramTimeLimit, output),
              3);
    EXPECT_NE(qvntest::readFile(output).find("Neither USDC nor USDA file found in USDZ"), std::string::npos);
}

} // namespace
} // namespace usd_export_test
