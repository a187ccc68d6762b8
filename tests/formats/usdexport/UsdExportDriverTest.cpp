#include "tests/formats/usdexport/UsdExportTestSupport.h"

#include <cstdlib>

namespace usd_export_test {
namespace {

using qvnx::settings::EUsdProfile;
using qvnx::settings::EUsdUnits;

class UsdExportDriver : public UsdExportFixture {};

TEST_F(UsdExportDriver, EachFormatWritesItsLayerKind)
{
    struct Case {
        std::string format;
        std::string head;
    };
    for (const Case& c : {Case{"usda", "#usda 1.0"}, Case{"usd", "PXR-USDC"}, Case{"usdc", "PXR-USDC"}}) {
        SCOPED_TRACE(c.format);
        qvnx::Asset asset;
        makeTriangleAsset(asset);
        log.clear();
        const std::string name = "out." + c.format;
        ASSERT_TRUE(exportLayer(asset, name)) << log.errors.str();
        EXPECT_EQ(qvntest::readFile(path(name)).substr(0, c.head.size()), c.head);
        EXPECT_NE(log.infos.str().find("Writing USD file '" + path(name) + "'."), std::string::npos);
        const std::shared_ptr<qvnusd::Stage> stage = open(name);
        ASSERT_TRUE(stage);
        EXPECT_EQ(stage->defaultPrim().path().text(), "/root");
        EXPECT_TRUE(hasPrim(*stage, "/root/Tri/mesh_0"));
    }
}

TEST_F(UsdExportDriver, WritesNoUpAxis)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    ASSERT_TRUE(exportLayer(asset, "out.usda"));
    EXPECT_EQ(qvntest::readFile(path("out.usda")).find("upAxis"), std::string::npos);
}

TEST_F(UsdExportDriver, AnEntryWithoutUsdRecordWritesNothing)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative(qvnx::settings::SGlb{});
    EXPECT_FALSE(exportLayer(asset, "out.usda", entry));
    EXPECT_FALSE(qvnx::writeUsdz(asset, path("out.usdz"), entry, networks));
    EXPECT_EQ(log.errors.str(), "ERROR: Missing format specific settings\nERROR: Missing format specific settings\n");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// Without a stand-in the library's own networks write the material's shader into the layer.
TEST_F(UsdExportDriver, TheLibraryNetworksWriteTheMaterials)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    ASSERT_TRUE(qvnx::writeUsd(asset, path("out.usda"), scratch.path().string(), false, usdEntry("usda"), nullptr))
        << log.errors.str();
    EXPECT_EQ(log.errors.str(), "");
    const std::shared_ptr<qvnusd::Stage> stage = open("out.usda");
    ASSERT_TRUE(stage);
    EXPECT_EQ(qvnusd::shaderId(stage->primAtPath(qvnusd::Path("/root/material/Mat/PBRShader"))).str(),
              "UsdPreviewSurface");
}

TEST_F(UsdExportDriver, UnitsSetMetresPerUnitAndTheRootScale)
{
    struct Case {
        const char* name;
        EUsdProfile profile;
        EUsdUnits units;
        double unitScale;
        double scalingFactor;
        double metersPerUnit;
        double rootScale; // 0: no scale op
    };
    const Case cases[] = {
        {"cm", EUsdProfile::kGeneric, EUsdUnits::kCm, 1.0, 1.0, 0.01, 100.0},
        {"m", EUsdProfile::kGeneric, EUsdUnits::kM, 1.0, 1.0, 1.0, 0.0},
        {"original cm", EUsdProfile::kGeneric, EUsdUnits::kOriginal, 0.01, 1.0, 0.01, 100.0},
        {"original m", EUsdProfile::kGeneric, EUsdUnits::kOriginal, 1.0, 1.0, 1.0, 0.0},
        {"omniverse m", EUsdProfile::kOmniverse, EUsdUnits::kM, 1.0, 1.0, 0.01, 100.0},
        {"factor 2 cm", EUsdProfile::kGeneric, EUsdUnits::kCm, 1.0, 2.0, 0.01, 200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvnx::settings::processorSettings()._3dEdit.modelEdit.scalingFactor.value = c.scalingFactor;
        qvnx::Asset asset;
        makeTriangleAsset(asset);
        asset.unitScale = c.unitScale;
        const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(asset, usdEntry("usda", c.profile, c.units));
        ASSERT_TRUE(stage);
        EXPECT_DOUBLE_EQ(stage->metersPerUnit(), c.metersPerUnit);
        const qvnusd::Prim root = stage->primAtPath(qvnusd::Path("/root"));
        if (c.rootScale == 0.0) {
            EXPECT_FALSE(root.attribute("xformOp:scale").isValid());
        } else {
            const auto scale = valueOf<qvnusd::Float3>(*stage, "/root", "xformOp:scale");
            const float s = static_cast<float>(c.rootScale);
            EXPECT_EQ(scale, (qvnusd::Float3{{s, s, s}}));
        }
    }
}

TEST_F(UsdExportDriver, PackageHoldsTheLayerFirstAndLeavesNothingElse)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    ASSERT_TRUE(exportPackage(asset, "out.usdz")) << log.errors.str();
    EXPECT_NE(log.infos.str().find("Writing USDZ file '" + path("out.usdz") + "'."), std::string::npos);
    EXPECT_NE(log.infos.str().find("Successfully wrote USD file 'root.usd'."), std::string::npos);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"out.usdz"});

    const std::string package = qvntest::readFile(path("out.usdz"));
    // The first local header names root.usd, and its data starts with the crate magic.
    ASSERT_GT(package.size(), 30u);
    const std::size_t nameLength = static_cast<unsigned char>(package[26]) | static_cast<unsigned char>(package[27])
                                                                                 << 8;
    const std::size_t extraLength = static_cast<unsigned char>(package[28]) | static_cast<unsigned char>(package[29])
                                                                                  << 8;
    EXPECT_EQ(package.substr(30, nameLength), "root.usd");
    const std::size_t dataOffset = 30 + nameLength + extraLength;
    EXPECT_EQ(dataOffset % 64, 0u);
    EXPECT_EQ(package.substr(dataOffset, 8), "PXR-USDC");

    // Independent readers accept the package: every entry stored and 64-byte aligned.
    const std::string script = "import sys, zipfile\n"
                               "data = open(sys.argv[1], 'rb').read()\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "for i in z.infolist():\n"
                               "    assert i.compress_type == zipfile.ZIP_STORED, i.filename\n"
                               "    o = i.header_offset\n"
                               "    n = int.from_bytes(data[o + 26:o + 28], 'little')\n"
                               "    e = int.from_bytes(data[o + 28:o + 30], 'little')\n"
                               "    assert (o + 30 + n + e) % 64 == 0, i.filename\n"
                               "print(','.join(i.filename for i in z.infolist()))\n";
    qvntest::writeFile(scratch.path() / "check.py", script);
    const std::string command = "python3 " + path("check.py") + " " + path("out.usdz") + " > " + path("names.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(qvntest::readFile(scratch.path() / "names.txt"), "root.usd\n");
    EXPECT_EQ(std::system(("unzip -tq " + path("out.usdz") + " > /dev/null").c_str()), 0);
}

TEST_F(UsdExportDriver, AFailedPackageSaveFailsTheExport)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    EXPECT_FALSE(qvnx::writeUsdz(asset, "/dev/full", usdEntry("usdz"), networks));
    EXPECT_NE(log.errors.str().find("ERROR: USD export: unknown USD export issue.\n"), std::string::npos)
        << log.errors.str();
}

TEST_F(UsdExportDriver, AnUnwritableLayerFailsTheExport)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    EXPECT_FALSE(exportLayer(asset, "missing/out.usda"));
    EXPECT_EQ(log.errors.str(), "ERROR: USD export: unknown USD export issue.\n");
}

} // namespace
} // namespace usd_export_test
