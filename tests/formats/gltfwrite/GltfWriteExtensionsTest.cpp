// The extension declarations: which flags list which names, in which order, which are
// required, and how the VRM object joins the root extensions written before.

#include "formats/gltf/GltfWriteExtensions.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <functional>

namespace gltfwrite_test {
namespace {

using qvnx::gltf::ExtensionUse;

json asJson(const picojson::object& root) { return json::parse(picojson::value(root).serialize()); }

class GltfWriteExtensions : public GltfWriteTest {
protected:
    // writeGltfExtensions on a root that holds the skeleton's empty "extensionsUsed".
    json declare(const ExtensionUse& use, picojson::object root = {})
    {
        root.emplace("extensionsUsed", picojson::value(picojson::array()));
        EXPECT_TRUE(qvnx::gltf::writeGltfExtensions(asset, root, use, nodes, context));
        return asJson(root);
    }

    qvnx::Asset asset;
    qvnx::gltf::NodeIndexMap nodes;
    qvnx::gltf::TextureExportContext context;
};

TEST_F(GltfWriteExtensions, FlagsListTheirNamesInTableOrder)
{
    const struct {
        const char* label;
        std::function<void(ExtensionUse&)> set;
        json used;
        json required;
    } cases[] = {
        {"Draco only",
         [](ExtensionUse& u) { u.draco = true; },
         {"KHR_draco_mesh_compression"},
         {"KHR_draco_mesh_compression"}},
        {"Draco, WebP and lights",
         [](ExtensionUse& u) {
             u.draco = true;
             u.webp = true;
             u.lights = true;
         },
         {"KHR_draco_mesh_compression", "EXT_texture_webp", "KHR_lights_punctual"},
         {"KHR_draco_mesh_compression", "EXT_texture_webp"}},
        {"every flag",
         [](ExtensionUse& u) {
             u.unlit = u.draco = u.ktx2 = u.webp = u.textureTransform = u.lights = true;
             u.materials = {true, true, true, true, true, true, true, true, true};
         },
         {"KHR_materials_unlit", "KHR_draco_mesh_compression", "KHR_texture_basisu", "EXT_texture_webp",
          "KHR_texture_transform", "KHR_materials_pbrSpecularGlossiness", "KHR_materials_clearcoat",
          "KHR_materials_transmission", "KHR_materials_sheen", "KHR_materials_specular", "KHR_materials_volume",
          "KHR_materials_ior", "KHR_materials_iridescence", "KHR_materials_emissive_strength", "KHR_lights_punctual"},
         {"KHR_draco_mesh_compression", "KHR_texture_basisu", "EXT_texture_webp"}},
        {"material flags set in reverse order, listed in table order",
         [](ExtensionUse& u) {
             u.materials.emissiveStrength = true;
             u.materials.ior = true;
             u.materials.sheen = true;
             u.materials.pbrSpecularGlossiness = true;
         },
         {"KHR_materials_pbrSpecularGlossiness", "KHR_materials_sheen", "KHR_materials_ior",
          "KHR_materials_emissive_strength"},
         nullptr},
        {"unlit and texture transform are never required",
         [](ExtensionUse& u) {
             u.unlit = true;
             u.textureTransform = true;
         },
         {"KHR_materials_unlit", "KHR_texture_transform"},
         nullptr},
    };
    for (const auto& c : cases) {
        ExtensionUse use;
        c.set(use);
        const json root = declare(use);
        EXPECT_EQ(root["extensionsUsed"], c.used) << c.label;
        EXPECT_EQ(root.value("extensionsRequired", json()), c.required) << c.label;
        EXPECT_FALSE(root.contains("extensions")) << c.label;
    }
}

TEST_F(GltfWriteExtensions, NoFlagsDeclareNothing)
{
    // The skeleton's empty list stays for the pruning; nothing else appears. A VRM request for
    // an asset without VRM data declares nothing either.
    for (const bool vrm : {false, true}) {
        ExtensionUse use;
        use.vrm = vrm;
        EXPECT_EQ(declare(use), json({{"extensionsUsed", json::array()}})) << vrm;
    }
    EXPECT_TRUE(log.warn.str().empty()) << log.warn.str();
}

TEST_F(GltfWriteExtensions, VrmIsLastNeverRequiredAndJoinsTheLights)
{
    qvnx::gltf::vrmRemapWarned() = true; // the empty VRM data has a first-person bone of -1
    asset.vrmData.present = true;
    ExtensionUse use;
    use.vrm = true;
    use.lights = true;
    use.ktx2 = true;
    picojson::object root;
    picojson::object lights;
    lights["KHR_lights_punctual"] = picojson::value(picojson::object{{"lights", picojson::value(picojson::array())}});
    root["extensions"] = picojson::value(lights);
    const json out = declare(use, root);
    EXPECT_EQ(out["extensionsUsed"], json({"KHR_texture_basisu", "KHR_lights_punctual", "VRM"}));
    EXPECT_EQ(out["extensionsRequired"], json({"KHR_texture_basisu"}));
    EXPECT_EQ(out["extensions"]["KHR_lights_punctual"], json({{"lights", json::array()}}));
    EXPECT_EQ(out["extensions"]["VRM"]["specVersion"], "0.0");
}

} // namespace
} // namespace gltfwrite_test
