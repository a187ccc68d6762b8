// Flat-texture removal on materials built in code.
#include "CompactionStepsSupport.h"

#include "pipeline/CompactSteps.h"
#include "pipeline/FlatTextures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace flat_textures_test {

using qvnx::Asset;
using qvnx::ops::CompactSettings;

// A grey that decodes to (128 / 255)^2.2 in a colour slot.
constexpr std::uint8_t kGrey = 128;
// About 0.2195, from a plain power of 2.2 and not the piecewise sRGB curve, which would give about
// 0.216. The tests compare closely enough to tell the two apart.
const double kLinearGrey = std::pow(128.0 / 255.0, 2.2);

// An asset whose meshes use `count` new glTF materials (groups 1 to count).
std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> materialsOf(Asset& asset, int count)
{
    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> materials;
    for (int i = 0; i < count; ++i) {
        materials.push_back(steps_test::addGltfMaterial(asset));
        steps_test::placeMesh(asset, steps_test::cubeMesh(1.0));
        // The group was appended just above, so the last index is this material's. Reading it
        // before addGltfMaterial would point the mesh at the previous group.
        asset.meshes.back()->materialIndex = std::int32_t(asset.materialGroups.size() - 1);
    }
    return materials;
}

std::shared_ptr<qvnmat::Texture> textureOf(std::shared_ptr<qvnmat::TextureImage> image)
{
    return qvnmat::makeTextureFromImage(std::move(image));
}

TEST(FlatTextures, ToleranceOfAThreshold)
{
    constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
    const std::pair<double, std::int32_t> cases[] = {
        {0.0, 0},   {1.0, 255},   {0.5, 127},      {0.999, 254},
        {2.0, 255}, {-0.5, -127}, {1e20, kLowest}, {std::numeric_limits<double>::quiet_NaN(), kLowest}};
    for (const auto& [threshold, tolerance] : cases)
        EXPECT_EQ(qvnx::ops::flatTextureTolerance(threshold), tolerance) << threshold;
}

TEST(FlatTextures, RemovalCases)
{
    using Materials = std::vector<std::shared_ptr<qvnmat::GLTFMaterial>>;
    // The prepare step fills both the asset and the materials, which check reads after the
    // removal. The removed number counts textures per role, not cleared slots, and 0 means that
    // the second log line must be missing.
    struct Case {
        const char* name;
        double defaultThreshold;
        std::function<void(Asset&, CompactSettings&, Materials&)> prepare;
        std::uint64_t removed;
        std::function<void(const Materials&)> check;
    };
    // Each call makes a new texture. Cases about sharing must call it once and set the same
    // pointer on both materials.
    const auto flatGrey = [] { return textureOf(steps_test::rgbImage(kGrey, kGrey, kGrey)); };
    const std::vector<Case> cases = {
        {"threshold 0 keeps even a flat colour and a flat normal map", 0.0,
         [&](Asset& a, CompactSettings&, Materials& m) {
             m = materialsOf(a, 1);
             m[0]->setTexture(qvnmat::BaseColor, flatGrey());
             // (128, 128, 255) is the usual encoding of a normal that points straight out of the
             // surface, so this map changes nothing in the shading.
             m[0]->setTexture(qvnmat::TSNormal, textureOf(steps_test::rgbImage(128, 128, 255)));
         },
         0,
         [](const Materials& m) {
             EXPECT_TRUE(m[0]->getTexture(qvnmat::BaseColor));
             EXPECT_TRUE(m[0]->getTexture(qvnmat::TSNormal));
         }},
        {"one image on two base colours is tested once, each slot multiplied", 0.1,
         [&](Asset& a, CompactSettings&, Materials& m) {
             m = materialsOf(a, 2);
             const auto texture = flatGrey();
             m[0]->setTexture(qvnmat::BaseColor, texture);
             // The factors differ by material and channel, to show that the removed colour is
             // multiplied into each material's own value: red becomes 0.5 * 0.2195 = 0.1098 here,
             // and green 0.25 * 0.2195 = 0.0549 in the second material.
             m[0]->setValue(qvnmat::BaseColor, {0.5, 1.0, 1.0, 1.0});
             m[1]->setTexture(qvnmat::BaseColor, texture);
             m[1]->setValue(qvnmat::BaseColor, {1.0, 0.25, 1.0, 0.5});
         },
         1,
         [](const Materials& m) {
             for (const auto& material : m)
                 EXPECT_FALSE(material->getTexture(qvnmat::BaseColor));
             const qvnmat::MaterialValue first = *m[0]->getValue(qvnmat::BaseColor);
             const qvnmat::MaterialValue second = *m[1]->getValue(qvnmat::BaseColor);
             EXPECT_DOUBLE_EQ(first[0], 0.5 * kLinearGrey);
             EXPECT_DOUBLE_EQ(first[1], kLinearGrey);
             EXPECT_DOUBLE_EQ(second[1], 0.25 * kLinearGrey);
             // The grey image has no alpha to contribute, so the factor's alpha stays as it was
             // set.
             EXPECT_DOUBLE_EQ(second[3], 0.5);
         }},
        {"a flat normal map shared by two materials is removed from both, counted once", 0.1,
         [&](Asset& a, CompactSettings&, Materials& m) {
             m = materialsOf(a, 2);
             const auto normal = textureOf(steps_test::rgbImage(128, 128, 255));
             m[0]->setTexture(qvnmat::TSNormal, normal);
             m[1]->setTexture(qvnmat::TSNormal, normal);
         },
         1,
         [](const Materials& m) {
             for (const auto& material : m) {
                 EXPECT_FALSE(material->getTexture(qvnmat::TSNormal));
                 EXPECT_EQ(material->getValue(qvnmat::TSNormal), nullptr) << "a normal map leaves no value";
             }
         }},
        {"one image as a normal map and as a colour is tested in each role", 0.1,
         [&](Asset& a, CompactSettings&, Materials& m) {
             m = materialsOf(a, 2);
             // As a normal map this grey has 128 in blue and not the 255 of a straight normal, yet
             // it goes from that slot too. The count is 2 because the texture is judged once as a
             // normal and once as a colour; the case before shares one role and counts 1.
             const auto texture = flatGrey();
             m[0]->setTexture(qvnmat::TSNormal, texture);
             m[1]->setTexture(qvnmat::BaseColor, texture);
         },
         2,
         [](const Materials& m) {
             EXPECT_FALSE(m[0]->getTexture(qvnmat::TSNormal));
             EXPECT_FALSE(m[1]->getTexture(qvnmat::BaseColor));
             EXPECT_DOUBLE_EQ((*m[1]->getValue(qvnmat::BaseColor))[2], kLinearGrey);
         }},
        {"threshold 1 accepts a texel 100 steps off", 1.0,
         [&](Asset& a, CompactSettings&, Materials& m) {
             m = materialsOf(a, 1);
             // Threshold 1 gives a tolerance of 255, which covers a difference of 100 steps.
             m[0]->setTexture(qvnmat::BaseColor, textureOf(steps_test::rgbImage(100, 100, 100, 100)));
         },
         1, [](const Materials& m) { EXPECT_FALSE(m[0]->getTexture(qvnmat::BaseColor)); }},
        {"a small threshold keeps it", 0.1,
         [&](Asset& a, CompactSettings&, Materials& m) {
             m = materialsOf(a, 1);
             // The same image under 0.1 has a tolerance of 25 (25.5 cut down), and 100 is more
             // than that.
             m[0]->setTexture(qvnmat::BaseColor, textureOf(steps_test::rgbImage(100, 100, 100, 100)));
         },
         0, [](const Materials& m) { EXPECT_TRUE(m[0]->getTexture(qvnmat::BaseColor)); }},
        {"a per-slot threshold overrides the default", 0.0,
         [&](Asset& a, CompactSettings& s, Materials& m) {
             m = materialsOf(a, 1);
             m[0]->setTexture(qvnmat::BaseColor, flatGrey());
             m[0]->setTexture(qvnmat::Roughness, textureOf(steps_test::imageOf(1, 2, qvnmat::R8, {9, 9})));
             // The default of 0 protects the base colour, though it is perfectly flat; only the
             // roughness slot has a threshold that permits removal.
             s.materialReplacer.dropTextures.slotThresholds[qvnmat::Roughness] = 0.5;
         },
         1,
         [](const Materials& m) {
             EXPECT_TRUE(m[0]->getTexture(qvnmat::BaseColor));
             EXPECT_FALSE(m[0]->getTexture(qvnmat::Roughness));
             EXPECT_DOUBLE_EQ((*m[0]->getValue(qvnmat::Roughness))[0], 9.0 / 255.0) << "a scalar stays linear";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each case, as the whole log is compared and text from an earlier case
        // would break the match.
        steps_test::StepsScope scope;
        Asset asset;
        CompactSettings settings;
        settings.materialReplacer.dropTextures.enabled = true;
        settings.materialReplacer.dropTextures.defaultThreshold = c.defaultThreshold;
        Materials materials;
        c.prepare(asset, settings, materials);
        qvnx::ops::removeFlatTextures(settings, asset);
        // The opening line is written whenever the step is enabled, even if nothing is removed.
        std::string expected = "Removing flat textures.\n";
        if (c.removed > 0)
            expected += "Removed " + std::to_string(c.removed) + " flat textures.\n";
        EXPECT_EQ(scope.info.str(), expected);
        c.check(materials);
    }
}

TEST(FlatTextures, SwitchedOffDoesNothingAndSaysNothing)
{
    steps_test::StepsScope scope;
    Asset asset;
    const auto materials = materialsOf(asset, 1);
    materials[0]->setTexture(qvnmat::BaseColor, textureOf(steps_test::rgbImage(kGrey, kGrey, kGrey)));
    CompactSettings settings;
    // The widest threshold and a flat colour would remove the texture; enabled keeps its default
    // here, and that alone must stop the step, log line included.
    settings.materialReplacer.dropTextures.defaultThreshold = 1.0;
    qvnx::ops::removeFlatTextures(settings, asset);
    EXPECT_TRUE(materials[0]->getTexture(qvnmat::BaseColor));
    EXPECT_EQ(scope.info.str(), "");
}

} // namespace flat_textures_test
