#include "tests/formats/fbx/FbxExportTestSupport.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <functional>
#include <regex>

namespace fbx_export_test {
namespace {

using qvnx::settings::EFbxExportUnits;

class FbxExportRoundTrip : public FbxExportFixture {};

void collectNames(const qvnx::Node& node, std::vector<std::string>& names)
{
    names.push_back(node.name);
    for (const qvnx::Node& child : node.children)
        collectNames(child, names);
}

// The cube of side 2 with its material, written with each encoding, unit and conversion and
// read back by the importer: names, counts and colours survive, and so does the size in
// metres, except where the settings ask for coordinates scaled to the unit in a file that
// declares metres ("cm" without conversion: 100 times the size).
TEST_F(FbxExportRoundTrip, ImporterKeepsTheScene)
{
    struct Case {
        bool binary;
        EFbxExportUnits units;
        bool conversion;
    };
    std::vector<Case> cases;
    for (const bool binary : {true, false})
        for (const EFbxExportUnits units : {EFbxExportUnits::kM, EFbxExportUnits::kCm})
            for (const bool conversion : {true, false})
                cases.push_back({binary, units, conversion});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.binary ? "binary" : "ascii") << " units " << static_cast<int>(c.units)
                                          << " conversion " << c.conversion);
        qvnx::Asset asset;
        makeCubeAsset(asset, "Mat", 2.0);
        asset.rootNode.children[0].setMatrix(Eigen::Affine3d(Eigen::Translation3d(3, 0, 0)).matrix());
        materialOf(asset)->setValue(qvnmat::BaseColor, qvnmat::MaterialValue(0.25, 0.5, 0.75, 1));
        qvnx::settings::SExport entry = fbxEntry(c.binary);
        fbxSettings(entry).units.value = c.units;
        fbxSettings(entry).unitConversion.value = c.conversion;
        ASSERT_TRUE(write(asset, entry)) << log.all();

        qvnx::Asset back;
        ASSERT_TRUE(qvnx::importFbx(path("out.fbx"), back)) << log.all();
        std::vector<std::string> names;
        collectNames(back.rootNode, names);
        EXPECT_NE(std::find(names.begin(), names.end(), "Cube"), names.end());
        ASSERT_EQ(back.meshes.size(), 1u);
        EXPECT_EQ(back.meshes[0]->positionIndices.size(), 36u);
        ASSERT_EQ(back.materialGroups.size(), 1u);
        const auto material = fbx_import_test::gltfMaterial(back, 0);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->getName(), "Mat");
        const qvnmat::MaterialValue* colour = material->getValue(qvnmat::BaseColor);
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(*colour, qvnmat::MaterialValue(0.25, 0.5, 0.75, 1));
        const double scale = !c.conversion && c.units == EFbxExportUnits::kCm ? 100 : 1;
        EXPECT_NEAR(fbx_import_test::worldWidthX(back), 2.0 * scale, 1e-9 * scale);
        const std::vector<Eigen::Vector3d> points = fbx_import_test::worldPositions(back);
        ASSERT_FALSE(points.empty());
        double meanX = 0;
        for (const Eigen::Vector3d& p : points)
            meanX += p.x() / static_cast<double>(points.size());
        EXPECT_NEAR(meanX, 3.0 * scale, 1e-9 * scale);
    }
}

// Whatever axis system the file is converted to, the importer's conversion back puts every
// corner where it was.
TEST_F(FbxExportRoundTrip, AxisConversionsReadBackToTheSamePlace)
{
    using qvnx::settings::EFbxAxisSystem;
    const Eigen::Matrix4d placement =
        (Eigen::Translation3d(3, 1, -2) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 0).normalized())).matrix();
    std::vector<Eigen::Vector3d> expected;
    {
        qvnx::Asset asset;
        makeCubeAsset(asset);
        asset.rootNode.children[0].setMatrix(placement);
        expected = fbx_import_test::worldPositions(asset);
    }
    for (const EFbxAxisSystem axes : {EFbxAxisSystem::kOriginal, EFbxAxisSystem::kMax, EFbxAxisSystem::kMayaZUp,
                                      EFbxAxisSystem::kDirectx, EFbxAxisSystem::kLightwave}) {
        SCOPED_TRACE(static_cast<int>(axes));
        qvnx::Asset asset;
        makeCubeAsset(asset);
        asset.rootNode.children[0].setMatrix(placement);
        qvnx::settings::SExport entry = fbxEntry(true);
        fbxSettings(entry).axisSystem.value = axes;
        ASSERT_TRUE(write(asset, entry)) << log.all();
        qvnx::Asset back;
        ASSERT_TRUE(qvnx::importFbx(path("out.fbx"), back)) << log.all();
        const std::vector<Eigen::Vector3d> points = fbx_import_test::worldPositions(back);
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_LT((points[i] - expected[i]).norm(), 1e-9) << i << ": " << points[i].transpose();
    }
}

// assimp reads both encodings of the cube: one mesh of 12 faces, the material, the node names,
// and in the binary file the embedded texture.
TEST_F(FbxExportRoundTrip, AssimpReadsTheWrittenFiles)
{
    ASSERT_TRUE(fbx_sdk_test::assimpInstalled()) << fbx_sdk_test::kAssimpHint;
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        qvnx::Asset asset;
        makeCubeAsset(asset);
        asset.rootNode.children[0].children.emplace_back();
        asset.rootNode.children[0].children.back().name = "Inner";
        materialOf(asset)->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8));
        const std::string file = binary ? "cube-binary.fbx" : "cube-ascii.fbx";
        ASSERT_TRUE(write(asset, fbxEntry(binary), file)) << log.all();
        const int status =
            qvntest::runProgram({"assimp", "info", path(file)}, qvntest::kProgramTimeLimit, path("info.log"));
        const std::string info = qvntest::readFile(path("info.log"));
        ASSERT_EQ(status, 0) << info;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(info, match, std::regex("Meshes:\\s+(\\d+)"))) << info;
        EXPECT_EQ(match[1], "1") << info;
        ASSERT_TRUE(std::regex_search(info, match, std::regex("Faces:\\s+(\\d+)"))) << info;
        EXPECT_EQ(match[1], "12") << info;
        // assimp may add a default material of its own next to ours.
        ASSERT_TRUE(std::regex_search(info, match, std::regex("Materials:\\s+(\\d+)"))) << info;
        EXPECT_GE(std::stoi(match[1]), 1) << info;
        EXPECT_NE(info.find("'Mat'"), std::string::npos) << info;
        const std::size_t hierarchy = info.find("Node hierarchy");
        ASSERT_NE(hierarchy, std::string::npos) << info;
        EXPECT_NE(info.find("Cube", hierarchy), std::string::npos) << info;
        EXPECT_NE(info.find("Inner", hierarchy), std::string::npos) << info;
        if (binary) {
            EXPECT_TRUE(std::regex_search(info, std::regex("Textures \\(embed\\.\\):\\s+1"))) << info;
        }
    }
}

// A textured material whose factors are not 1, a masked one with its cutoff and an untextured
// one with a base colour alpha, in either encoding: the reader reads each material back with
// its values and no skipped texture, and every Texture object written names a file, except the
// constant "value" layers of layered maps (a factor, a cutoff), which the Physical material has
// no other form for.
TEST_F(FbxExportRoundTrip, FactorsCutoffsAndAlphasNeedNoFileLessTextures)
{
    using qvnmat::MaterialValue;
    struct Case {
        const char* name;
        bool valueLayers;
        std::function<void(qvnmat::GLTFMaterial&)> make;
        std::function<void(const qvnmat::GLTFMaterial&)> check;
    };
    const Case cases[] = {
        {"factor", true,
         [](qvnmat::GLTFMaterial& m) {
             m.setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGB8, "tinted"));
             m.setValue(qvnmat::BaseColor, MaterialValue(0.5, 0.25, 1, 1));
             m.setTexture(qvnmat::Roughness, rampTexture(8, 8, qvnmat::RGB8, "rough"));
             m.setValue(qvnmat::Roughness, MaterialValue(0.5, 0.5, 0.5, 0.5));
         },
         [](const qvnmat::GLTFMaterial& m) {
             ASSERT_NE(m.getValue(qvnmat::BaseColor), nullptr);
             EXPECT_EQ(*m.getValue(qvnmat::BaseColor), MaterialValue(0.5, 0.25, 1, 1));
             ASSERT_NE(m.getValue(qvnmat::Roughness), nullptr);
             EXPECT_DOUBLE_EQ((*m.getValue(qvnmat::Roughness))[0], 0.5);
         }},
        {"masked", true,
         [](qvnmat::GLTFMaterial& m) {
             m.setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGBA8, "cut"));
             m.alphaMode = qvnmat::MASK;
             m.alphaCutoff = 0.4;
         },
         [](const qvnmat::GLTFMaterial& m) {
             EXPECT_EQ(m.alphaMode, qvnmat::MASK);
             EXPECT_NEAR(m.alphaCutoff, 0.4, 1e-9);
         }},
        {"alpha", false,
         [](qvnmat::GLTFMaterial& m) {
             m.setValue(qvnmat::BaseColor, MaterialValue(0.2, 0.4, 0.6, 0.5));
             m.alphaMode = qvnmat::BLEND;
         },
         [](const qvnmat::GLTFMaterial& m) {
             EXPECT_EQ(m.alphaMode, qvnmat::BLEND);
             ASSERT_NE(m.getValue(qvnmat::BaseColor), nullptr);
             EXPECT_EQ(*m.getValue(qvnmat::BaseColor), MaterialValue(0.2, 0.4, 0.6, 0.5));
         }},
    };
    for (const bool binary : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (binary ? "binary " : "ascii ") << c.name);
            log.warnings.str("");
            qvnx::Asset asset;
            makeCubeAsset(asset, c.name);
            c.make(*materialOf(asset));
            const std::string name = std::string(c.name) + (binary ? ".fbx" : "-ascii.fbx");
            ASSERT_TRUE(write(asset, fbxEntry(binary), name)) << log.all();
            const qvnfbx::Document document = read(name);
            for (const qvnfbx::Object* texture : objectsOf(document, "Texture")) {
                if (c.valueLayers && texture->name == "value")
                    continue;
                EXPECT_FALSE(qvnfbx::Document::textureFileName(*texture).empty()) << texture->name;
                EXPECT_FALSE(qvnfbx::Document::textureRelativeFilename(*texture).empty()) << texture->name;
            }

            qvnx::Asset back;
            ASSERT_TRUE(qvnx::importFbx(path(name), back)) << log.all();
            EXPECT_EQ(log.warnings.str().find("Skipping texture"), std::string::npos) << log.all();
            const auto material = fbx_import_test::gltfMaterial(back, 0);
            ASSERT_NE(material, nullptr);
            c.check(*material);
        }
    }
}

} // namespace
} // namespace fbx_export_test
