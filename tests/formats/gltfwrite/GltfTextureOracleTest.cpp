// A textured two-material export checked by independent readers: the glTF validator, and
// our importer reading the files back with the same texture sizes in the same slots.

#include "formats/gltf/GltfImport.h"
#include "image/ImageServices.h"
#include "tests/formats/gltfwrite/GltfImageTestSupport.h"
#include "tests/formats/gltfwrite/GltfValidator.h"

#include <map>
#include <set>
#include <utility>

namespace gltfwrite_test {
namespace {

using SlotSizes = std::map<qvnmat::AttributeSlot, std::pair<std::uint64_t, std::uint64_t>>;

// The slots of the group's glTF material that hold a texture, with the texture's size.
SlotSizes textureSizesOf(const std::shared_ptr<qvnmat::MaterialGroup>& group)
{
    SlotSizes sizes;
    const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
    if (!material)
        return sizes;
    for (const auto& [slot, instance] : material->textures) {
        if (instance && instance->texture && instance->texture->image)
            sizes[slot] = {instance->texture->image->getWidth(), instance->texture->image->getHeight()};
    }
    return sizes;
}

// Material 0: base colour with an opacity texture (packed into one RGBA PNG), metallic,
// roughness and occlusion packed into one texture, a normal map and an emissive texture.
// Material 1: an opaque base colour texture (JPEG) and a normal map.
void buildTexturedAsset(qvnx::Asset& asset)
{
    auto base = std::make_shared<qvnmat::GLTFMaterial>();
    base->setTexture(qvnmat::BaseColor, textureOf(makePatternImage(16, 8, qvnmat::RGB8, 1)));
    base->setTexture(qvnmat::Opacity, textureOf(makePatternImage(16, 8, qvnmat::R8, 2)));
    base->setTexture(qvnmat::Metallic, textureOf(makePatternImage(8, 8, qvnmat::R8, 3)));
    base->setTexture(qvnmat::Roughness, textureOf(makePatternImage(8, 8, qvnmat::R8, 4)));
    base->setTexture(qvnmat::Occlusion, textureOf(makePatternImage(8, 8, qvnmat::R8, 5)));
    base->setTexture(qvnmat::TSNormal, textureOf(makePatternImage(4, 4, qvnmat::RGB8, 6)));
    base->setTexture(qvnmat::Emissive, textureOf(makePatternImage(8, 4, qvnmat::RGB8, 7)));
    base->packingMode = qvnmat::OcclusionRoughnessMetallic;
    base->alphaMode = qvnmat::BLEND;
    base->setName("packed");

    auto plain = std::make_shared<qvnmat::GLTFMaterial>();
    plain->setTexture(qvnmat::BaseColor, textureOf(makePatternImage(12, 6, qvnmat::RGB8, 8)));
    plain->setTexture(qvnmat::TSNormal, textureOf(makePatternImage(4, 4, qvnmat::RGB8, 9)));
    plain->setName("plain");

    buildTexturedStrip(asset,
                       {std::make_shared<qvnmat::MaterialGroup>(base), std::make_shared<qvnmat::MaterialGroup>(plain)});
}

class GltfTextureOracle : public GltfWriteTest {
protected:
    GltfTextureOracle() { qvnx::image::installImageServices(); }
};

TEST_F(GltfTextureOracle, ValidatorAcceptsAndImporterReadsBackTexturedExports)
{
    qvnx::Asset source;
    buildTexturedAsset(source);
    const SlotSizes expected0 = textureSizesOf(source.materialGroups[0]);
    const SlotSizes expected1 = textureSizesOf(source.materialGroups[1]);

    for (const bool binary : {true, false}) {
        const std::string name = binary ? "textured.glb" : "textured.gltf";
        SCOPED_TRACE(name);
        qvnx::Asset asset;
        buildTexturedAsset(asset);
        ASSERT_TRUE(write(asset, gltfFamilyEntry(binary ? 1 : 0), name, binary)) << log.err.str();

        const json doc = binary ? parseGlb(readBytes(path(name))).doc : json::parse(qvntest::readFile(path(name)));
        std::set<std::string> mimeTypes;
        for (const json& image : doc["images"]) {
            if (binary)
                mimeTypes.insert(image["mimeType"].get<std::string>());
            else
                mimeTypes.insert(image["uri"].get<std::string>().substr(image["uri"].get<std::string>().rfind('.')));
        }
        const std::set<std::string> expectedKinds =
            binary ? std::set<std::string>{"image/jpeg", "image/png"} : std::set<std::string>{".jpg", ".png"};
        EXPECT_EQ(mimeTypes, expectedKinds);

        const ValidationOutcome outcome = validateGltfFile(path(name));
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << outcome.messages;

        qvnx::Asset back;
        const qvn::Result read = qvnx::gltf::importGltf(path(name).string(), back, binary);
        ASSERT_TRUE(read.ok()) << read.messageText();
        ASSERT_EQ(back.materialGroups.size(), 2u);
        EXPECT_EQ(textureSizesOf(back.materialGroups[0]), expected0);
        EXPECT_EQ(textureSizesOf(back.materialGroups[1]), expected1);
    }
}

} // namespace
} // namespace gltfwrite_test
