// The import's material replacer from a configuration: the dropTextures alternative runs the
// flat-texture removal, the default material replaces the materials.
#include "CompactionStepsSupport.h"

#include "app/ImportMaterialEdits.h"
#include "config/ConfigLoading.h"
#include "core/Metrics.h"
#include "settings/ProcessorSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace import_edits_test {

// The configured materialReplacer applied to an asset of one flat base-colour texture.
std::shared_ptr<qvnmat::SlotMaterial> replacedWith(const std::string& replacer, std::ostringstream& info)
{
    // The argument is spliced in as raw JSON, so it has to be a complete value such as
    // {"dropTextures":{"default":0.5}}.
    const std::string text =
        R"({"3dEdit":{"materialEdit":{"materialReplacer":)" + replacer + R"(}},"export":[{"format":{"stl":{}}}]})";
    const qvn::Result loaded = qvnx::settings::loadProcessorConfigs({text});
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one. The null check further down stops the run instead.
    EXPECT_TRUE(loaded.ok()) << loaded.messageText();
    // The loaded configuration applies its own verbosity and streams: back to the scope's.
    qvn::setVerbosity(3);
    qvn::setInfoStream(info);
    const auto& edit = qvnx::settings::processorSettings()._3dEdit.materialEdit;
    if (!edit || !edit->materialReplacer) {
        ADD_FAILURE() << "no materialReplacer in " << text;
        return nullptr;
    }
    // Empties the stream of whatever loading wrote, so that the callers can compare the whole text
    // with the output of the replacement alone.
    info.str("");
    qvnx::Asset asset;
    const auto material = steps_test::addGltfMaterial(asset);
    material->setName("paint");
    material->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(steps_test::rgbImage(200, 100, 50)));
    steps_test::placeMesh(asset, steps_test::cubeMesh(1));
    // A new asset already holds a material group at index 0, so the group added above is number 1.
    asset.meshes[0]->materialIndex = 1;
    qvn::Metrics metrics = qvn::Metrics::create();
    qvnx::ImportMaterialEdits().replaceMaterials(asset, *edit->materialReplacer, metrics);
    // Read back from the group instead of returning the material made above, since the replacer
    // may put another object in its place.
    return qvnmat::activeSlotMaterial(asset.materialGroups[1]);
}

TEST(ImportMaterialEdits, DropTexturesRemovesTheFlatTextures)
{
    steps_test::StepsScope scope;
    const auto material = replacedWith(R"({"dropTextures":{"default":0.5}})", scope.info);
    ASSERT_TRUE(material);
    EXPECT_EQ(material->getName(), "paint");
    EXPECT_FALSE(material->getTexture(qvnmat::BaseColor));
    // The flat texel value becomes a linear factor through a 2.2 power: red 200 gives (200 /
    // 255)^2.2, about 0.586.
    EXPECT_NEAR((*material->getValue(qvnmat::BaseColor))[0], std::pow(200.0 / 255.0, 2.2), 1e-12);
    EXPECT_EQ(scope.info.str(), "Removing flat textures.\nRemoved 1 flat textures.\n");
}

TEST(ImportMaterialEdits, DefaultMaterialReplacesAndUnwraps)
{
    steps_test::StepsScope scope;
    const auto material =
        replacedWith(R"({"defaultMaterial":{"baseColor":[0.5,0.5,0.5,1.0],"roughness":0.25}})", scope.info);
    // A null here means that the configuration gave no replacer or that the group has no active
    // material; the checks below would dereference it.
    ASSERT_TRUE(material);
    EXPECT_EQ(material->getName(), "paint");
    EXPECT_FALSE(material->hasTextures());
    // A scalar property occupies the first component of the value and leaves the other three at
    // zero.
    EXPECT_EQ(*material->getValue(qvnmat::Roughness), qvnmat::MaterialValue(0.25, 0, 0, 0));
    EXPECT_EQ(scope.info.str(), "") << "no flat-texture pass without dropTextures";
}

} // namespace import_edits_test
