#include "tests/formats/fbx/FbxExportTestSupport.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <cmath>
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

// What a slot renders at each texel of its texture, channels 0 to channels - 1: the value's
// component (the first of a one-component slot) times the texel, in linear light for a colour
// slot, encoded back as the texel is; a slot without a value renders the texel.
std::vector<double> renderedTexels(const qvnmat::GLTFMaterial& material, qvnmat::AttributeSlot slot, int channels)
{
    std::vector<double> out;
    const std::shared_ptr<qvnmat::Texture> texture = material.getTexture(slot);
    EXPECT_TRUE(texture && texture->image) << "slot " << slot;
    if (!texture || !texture->image)
        return out;
    const qvnmat::Image& image = texture->image->getImage();
    const qvnmat::MaterialValue* value = material.getValue(slot);
    const bool single = material.componentCount(slot) == 1;
    const bool linearLight = qvnmat::isColorSlot(slot);
    for (std::uint64_t i = 0; i < image.width * image.height; ++i) {
        const std::array<double, 4> texel = image.getPixel(i);
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
            const double factor = value ? (*value)[single ? 0 : c] : 1.0;
            out.push_back(linearLight ? std::pow(std::pow(texel[c], 2.2) * factor, 1 / 2.2) : texel[c] * factor);
        }
    }
    return out;
}

// Per texel, whether a masked material's alpha reaches its cutoff: the base colour texture's
// alpha or the opacity texture times the material's alpha.
std::vector<bool> maskedTexels(const qvnmat::GLTFMaterial& material)
{
    std::vector<bool> out;
    const std::shared_ptr<qvnmat::Texture> opacity = material.getTexture(qvnmat::Opacity);
    const std::shared_ptr<qvnmat::Texture> texture = opacity ? opacity : material.getTexture(qvnmat::BaseColor);
    EXPECT_TRUE(texture && texture->image);
    if (!texture || !texture->image)
        return out;
    const qvnmat::Image& image = texture->image->getImage();
    const double alpha = qvnx::materialAlpha(material);
    for (std::uint64_t i = 0; i < image.width * image.height; ++i)
        out.push_back(image.getPixel(i)[opacity ? 0 : 3] * alpha >= material.alphaCutoff);
    return out;
}

// Textured materials whose factors are not 1, masked ones with and without a texture, and an
// untextured one with a base colour alpha, in either encoding: no Texture object written lacks
// a file, and the reader reads each material back as it renders. The factors come back inside
// the files (every texel within 1/255 of factor times texel, the base colour in linear light);
// a mask comes back with its cutoff and the same texels in and out of it; an alpha without a
// texture blends.
TEST_F(FbxExportRoundTrip, FactorsCutoffsAndAlphasNeedNoFileLessTextures)
{
    using qvnmat::MaterialValue;
    struct Case {
        const char* name;
        std::function<void(qvnmat::GLTFMaterial&)> make;
        // The slots whose rendered texels are compared, with their channel counts.
        std::vector<std::pair<qvnmat::AttributeSlot, int>> rendered;
        bool masked;
        std::function<void(const qvnmat::GLTFMaterial&)> check;
    };
    // An alpha ramp from clear to opaque across the cutoffs.
    const auto cutTexture = [] {
        const std::shared_ptr<qvnmat::Texture> texture = rampTexture(8, 8, qvnmat::RGBA8, "cut");
        std::uint8_t* data = texture->image->getImage().data.get();
        for (std::size_t i = 0; i < 64; ++i)
            data[i * 4 + 3] = static_cast<std::uint8_t>(i * 4);
        return texture;
    };
    const Case cases[] = {
        {"factor",
         [](qvnmat::GLTFMaterial& m) {
             m.setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGB8, "tinted"));
             m.setValue(qvnmat::BaseColor, MaterialValue(0.5, 0.25, 1, 1));
             m.setTexture(qvnmat::Roughness, rampTexture(8, 8, qvnmat::RGB8, "rough"));
             m.setValue(qvnmat::Roughness, MaterialValue(0.5, 0.5, 0.5, 0.5));
             m.setTexture(qvnmat::Emissive, rampTexture(8, 8, qvnmat::RGB8, "glow"));
             m.setValue(qvnmat::Emissive, MaterialValue(0.8, 0.6, 0.4, 1));
         },
         {{qvnmat::BaseColor, 3}, {qvnmat::Roughness, 1}, {qvnmat::Emissive, 3}},
         false,
         [](const qvnmat::GLTFMaterial& m) { EXPECT_EQ(m.alphaMode, qvnmat::OPAQUE); }},
        {"masked",
         [&](qvnmat::GLTFMaterial& m) {
             m.setTexture(qvnmat::BaseColor, cutTexture());
             m.setValue(qvnmat::BaseColor, MaterialValue(1, 1, 1, 0.8));
             m.alphaMode = qvnmat::MASK;
             m.alphaCutoff = 0.4;
         },
         {{qvnmat::BaseColor, 3}},
         true,
         [](const qvnmat::GLTFMaterial& m) {
             EXPECT_EQ(m.alphaMode, qvnmat::MASK);
             EXPECT_NEAR(m.alphaCutoff, 0.4, 1e-9);
         }},
        {"masked value",
         [](qvnmat::GLTFMaterial& m) {
             m.setValue(qvnmat::BaseColor, MaterialValue(0.2, 0.4, 0.6, 0.5));
             m.alphaMode = qvnmat::MASK;
             m.alphaCutoff = 0.4;
         },
         {},
         false,
         [](const qvnmat::GLTFMaterial& m) {
             EXPECT_EQ(m.alphaMode, qvnmat::MASK);
             EXPECT_NEAR(m.alphaCutoff, 0.4, 1e-9);
             // Alpha 0.5 reaches the cutoff: the surface is as opaque as it was.
             EXPECT_GE(qvnx::materialAlpha(m), m.alphaCutoff);
         }},
        {"alpha",
         [](qvnmat::GLTFMaterial& m) {
             m.setValue(qvnmat::BaseColor, MaterialValue(0.2, 0.4, 0.6, 0.5));
             m.alphaMode = qvnmat::BLEND;
         },
         {},
         false,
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
            addUvs(*asset.meshes[0]);
            c.make(*materialOf(asset));
            std::vector<std::vector<double>> expected;
            for (const auto& [slot, channels] : c.rendered)
                expected.push_back(renderedTexels(*materialOf(asset), slot, channels));
            const std::vector<bool> expectedMask = c.masked ? maskedTexels(*materialOf(asset)) : std::vector<bool>();
            // Lossless files, so that only the factor's rounding is left.
            qvnx::settings::SExport entry = fbxEntry(binary);
            fbxSettings(entry)._3dsMaxPhysicalMaterial.textureFormat.default_.value =
                qvnx::settings::ETextureFormat::kPng;
            const std::string name = std::string(c.name) + (binary ? ".fbx" : "-ascii.fbx");
            ASSERT_TRUE(write(asset, entry, name)) << log.all();
            const qvnfbx::Document document = read(name);
            for (const qvnfbx::Object* texture : objectsOf(document, "Texture")) {
                EXPECT_FALSE(qvnfbx::Document::textureFileName(*texture).empty()) << texture->name;
                EXPECT_FALSE(qvnfbx::Document::textureRelativeFilename(*texture).empty()) << texture->name;
            }
            EXPECT_TRUE(objectsOf(document, "LayeredTexture").empty());

            qvnx::Asset back;
            ASSERT_TRUE(qvnx::importFbx(path(name), back)) << log.all();
            EXPECT_EQ(log.warnings.str().find("Skipping texture"), std::string::npos) << log.all();
            const auto material = fbx_import_test::gltfMaterial(back, 0);
            ASSERT_NE(material, nullptr);
            c.check(*material);
            for (std::size_t k = 0; k < c.rendered.size(); ++k) {
                SCOPED_TRACE(::testing::Message() << "slot " << c.rendered[k].first);
                const std::vector<double> got = renderedTexels(*material, c.rendered[k].first, c.rendered[k].second);
                ASSERT_EQ(got.size(), expected[k].size());
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_NEAR(got[i], expected[k][i], 1.0 / 255 + 1e-9) << "sample " << i;
            }
            if (c.masked) {
                const std::vector<bool> mask = maskedTexels(*material);
                EXPECT_EQ(mask, expectedMask);
                EXPECT_NE(std::count(mask.begin(), mask.end(), true), 0);
                EXPECT_NE(std::count(mask.begin(), mask.end(), false), 0);
            }
        }
    }
}

} // namespace
} // namespace fbx_export_test
