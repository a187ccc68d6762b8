#include "tests/formats/usdexport/UsdTempFolderSupport.h"
#include "tests/formats/usdexport/UsdTexturedExportSupport.h"

namespace usd_export_test {
namespace {

using qvnx::settings::EUsdProfile;

class UsdTextureFilesPackage : public UsdTexturedExportFixture {
protected:
    // The file the texture node of a network input names, as authored in the layer.
    std::string referencedFile(const std::string& layer, const std::string& materialPath, const std::string& input)
    {
        const std::shared_ptr<qvnusd::Stage> stage = open(layer);
        if (!stage)
            return {};
        return valueOf<qvnusd::AssetPath>(*stage, materialPath + "/" + input + "_map", "inputs:file").authored;
    }
};

// Three materials over four images, each texture its own file (generic): the package holds the
// layer first and then every texture file once, in ascending name order, and nothing of the
// work stays behind.
TEST_F(UsdTextureFilesPackage, ThePackageListsTheLayerThenEveryTextureOnceByName)
{
    RedirectedTempFolder temp{scratch.path() / "tmp"};
    const std::shared_ptr<qvnmat::Texture> shared = solidTexture({10, 20, 30});
    const std::unique_ptr<qvnx::Asset> owned = assetWithoutMaterials();
    qvnx::Asset& asset = *owned;
    const std::shared_ptr<qvnmat::GLTFMaterial> first = addMaterial(asset, "First");
    first->setTexture(qvnmat::Roughness, solidTexture({90}));
    first->setTexture(qvnmat::BaseColor, shared);
    const std::shared_ptr<qvnmat::GLTFMaterial> second = addMaterial(asset, "Second");
    second->setTexture(qvnmat::BaseColor, shared);
    second->setTexture(qvnmat::TSNormal, solidTexture({128, 128, 255}));
    const std::shared_ptr<qvnmat::GLTFMaterial> third = addMaterial(asset, "Third");
    third->setTexture(qvnmat::Emissive, solidTexture({255, 0, 0}));
    addTrianglePerMaterial(asset);
    std::filesystem::create_directories(scratch.path() / "export");
    ASSERT_TRUE(exportWithNetworks(asset, "export/out.usdz", usdEntry("usdz", EUsdProfile::kGeneric)))
        << log.errors.str();

    EXPECT_EQ(packageEntries("export/out.usdz"),
              (std::vector<std::string>{"root.usd", "material0_basecolor.jpg", "material0_roughness.jpg",
                                        "material1_normal.jpg", "material2_emissive.jpg"}));
    EXPECT_EQ(scratchFiles("export"), (std::vector<std::string>{"out.usdz", "out.usdz.entries"}));
    EXPECT_EQ(temp.leftovers(), std::vector<std::string>{});
}

// A plain layer export writes its texture files beside the layer and names them relatively:
// an RGBA base colour with transparency gives a PNG under "auto".
TEST_F(UsdTextureFilesPackage, ALayerReferencesItsTextureFilesBesideItRelatively)
{
    const std::unique_ptr<qvnx::Asset> owned = assetWithoutMaterials();
    qvnx::Asset& asset = *owned;
    const std::shared_ptr<qvnmat::GLTFMaterial> material = addMaterial(asset, "Mat");
    material->setTexture(qvnmat::BaseColor, solidTexture({200, 100, 50, 128}));
    addTrianglePerMaterial(asset);
    std::filesystem::create_directories(scratch.path() / "export");
    ASSERT_TRUE(exportWithNetworks(asset, "export/out.usd", usdEntry("usd"))) << log.errors.str();
    EXPECT_EQ(scratchFiles("export"), (std::vector<std::string>{"material0_basecolor.png", "out.usd"}));
    EXPECT_EQ(referencedFile("export/out.usd", "/root/material/Mat", "diffuseColor"), "material0_basecolor.png");
}

// With preserveTextureFilenames an image named "../evil" keeps what is left of its name as one
// file name inside the export folder, the layer names that file, and the package holds it
// under the same name.
TEST_F(UsdTextureFilesPackage, AnImageNameThatLeavesTheFolderStaysInside)
{
    const auto exportEvil = [&](const std::string& name) {
        const std::unique_ptr<qvnx::Asset> owned = assetWithoutMaterials();
        qvnx::Asset& asset = *owned;
        const std::shared_ptr<qvnmat::GLTFMaterial> material = addMaterial(asset, "Mat");
        const std::shared_ptr<qvnmat::Texture> texture = solidTexture({200, 100, 50});
        texture->image->setName("../evil");
        material->setTexture(qvnmat::BaseColor, texture);
        addTrianglePerMaterial(asset);
        qvnx::settings::SExport entry = usdEntry(std::filesystem::path(name).extension().string().substr(1));
        entry.preserveTextureFilenames.value = true;
        return exportWithNetworks(asset, name, entry);
    };
    std::filesystem::create_directories(scratch.path() / "export");
    ASSERT_TRUE(exportEvil("export/out.usda")) << log.errors.str();
    const std::string written = referencedFile("export/out.usda", "/root/material/Mat", "diffuseColor");
    EXPECT_EQ(written.find('/'), std::string::npos) << written;
    EXPECT_EQ(written.find(".."), std::string::npos) << written;
    EXPECT_NE(written.find("evil"), std::string::npos) << written;
    EXPECT_EQ(scratchFiles("export"), (std::vector<std::string>{written, "out.usda"}));

    ASSERT_TRUE(exportEvil("export/out.usdz")) << log.errors.str();
    EXPECT_EQ(packageEntries("export/out.usdz"), (std::vector<std::string>{"root.usd", written}));
    // Nothing was written next to the export folder.
    EXPECT_EQ(scratchFiles(), std::vector<std::string>{"export"});
}

} // namespace
} // namespace usd_export_test
