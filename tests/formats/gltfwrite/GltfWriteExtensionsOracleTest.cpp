// Exports that declare extensions, checked by independent readers: the glTF validator reports
// no error, and our importer reads each file back with the extension's content in place.

#include "formats/gltf/GltfImport.h"
#include "image/ImageServices.h"
#include "image/texturefiles/TextureEncoders.h"
#include "settings/SettingsEnums.h"
#include "tests/formats/gltfwrite/GltfImageTestSupport.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <algorithm>
#include <functional>

namespace gltfwrite_test {
namespace {

using qvnmat::AttributeSlot;

// Exports small assets that need one glTF extension each and checks the result three ways: the
// extension lists in the file, the glTF validator, and a second import. The tests set up a
// material or a texture on a simple strip and hand it to the fixture's exportAndReadBack(), which
// does the common checks and fills a second asset. Each test then compares the part it cares about
// in that asset, or in the JSON of the file just written. The KTX2 case depends on an encoder
// program and is skipped when that is not installed.
bool listed(const json& doc, const char* list, const std::string& name)
{
    // The document is const, and reading a missing key of a const JSON object is not allowed, so
    // the list is tested for first. A missing list counts as not listed.
    if (!doc.contains(list))
        return false;
    const json& names = doc[list];
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the KTX2 encoder program is there; without it KTX2 output falls back to PNG.
bool ktx2EncoderAvailable()
{
    // Encodes a tiny real image instead of looking for the program, so a program that is present
    // but does not work also counts as unavailable.
    const std::shared_ptr<qvnmat::TextureImage> image = makePatternImage(4, 4, qvnmat::RGBA8, 1);
    qvnx::image::TextureExportOptions options;
    options.mipmapCount = 1;
    std::vector<std::uint8_t> out;
    return qvnx::image::encodeKtx2ToMemory(out, image->getImage(), qvnx::image::ImageEncoding::kKtxEtc1s, 0, options);
}

class GltfExtensionOracle : public GltfWriteTest {
protected:
    // GoogleTest builds a new fixture for each test, so this runs before each test body, ahead of
    // any texture being encoded or read.
    GltfExtensionOracle() { qvnx::image::installImageServices(); }

    // Writes the asset as GLB, checks the declarations, runs the validator and reads the file
    // back into back.
    void exportAndReadBack(qvnx::Asset& asset, const qvnx::settings::SExport& entry, const std::string& extension,
                           bool required, qvnx::Asset& back)
    {
        const std::string name = "model.glb";
        // A failed ASSERT in this function leaves only this function, not the calling test. That
        // is why the callers check the contents of back again before they use them.
        ASSERT_TRUE(write(asset, entry, name, true)) << log.err.str();
        const GlbParts glb = parseGlb(readBytes(path(name)));
        ASSERT_TRUE(glb.ok);
        EXPECT_TRUE(listed(glb.doc, "extensionsUsed", extension)) << glb.doc.value("extensionsUsed", json()).dump();
        // Compared in both directions: an extension that is wrongly marked as required fails too,
        // since it would make readers without it refuse the file.
        EXPECT_EQ(listed(glb.doc, "extensionsRequired", extension), required)
            << glb.doc.value("extensionsRequired", json()).dump();

        const ValidationOutcome outcome = validateGltfFile(path(name));
        // Whether the validator ran is checked separately, so that a validator that did not start
        // is not taken for a file with zero errors.
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << outcome.messages;

        const qvn::Result read = qvnx::gltf::importGltf(path(name).string(), back, true);
        ASSERT_TRUE(read.ok()) << read.messageText();
        // Shows that the importer supports the extensions the file declares, so a value that
        // matches later is not just a default left by an ignored extension.
        EXPECT_TRUE(back.extensionsUnsupported.empty());
    }
};

TEST_F(GltfExtensionOracle, MaterialExtensions)
{
    using Setup = std::function<void(qvnmat::GLTFMaterial&, qvnx::settings::SExport&)>;
    const auto value = [](AttributeSlot slot, double v) {
        // Captures by value, because the returned function is called long after the parameters of
        // the outer one are gone.
        return [slot, v](qvnmat::GLTFMaterial& m, qvnx::settings::SExport&) {
            m.setValue(slot, qvnmat::MaterialValue::all(v));
        };
    };
    // Each setup may change the material, the export settings or both. The expected values are
    // sums of powers of two, so they lose nothing if stored as 32-bit floats.
    const struct {
        const char* extension;
        Setup setup;
        // The slot and first component the re-imported material holds.
        AttributeSlot slot;
        double expected;
    } cases[] = {
        {"KHR_materials_unlit", [](qvnmat::GLTFMaterial& m, qvnx::settings::SExport&) { m.setUnlit(true); },
         qvnmat::Unlit, 1.0},
        {"KHR_materials_unlit",
         [](qvnmat::GLTFMaterial&, qvnx::settings::SExport& e) {
             // The material itself is not unlit here; the export setting alone must lead to the
             // extension.
             gltfSettingsOf(e).pbrMaterial.forceUnlitMaterials.value = true;
         },
         qvnmat::Unlit, 1.0},
        {"KHR_materials_pbrSpecularGlossiness",
         [](qvnmat::GLTFMaterial& m, qvnx::settings::SExport&) {
             m.setValue(qvnmat::Diffuse, qvnmat::MaterialValue(0.5, 0.25, 0.125, 1.0));
             m.setValue(qvnmat::Specular, qvnmat::MaterialValue(0.5, 0.5, 0.5, 1.0));
             m.setValue(qvnmat::Glossiness, qvnmat::MaterialValue::all(0.75));
         },
         qvnmat::Glossiness, 0.75},
        {"KHR_materials_clearcoat", value(qvnmat::Clearcoat, 0.5), qvnmat::Clearcoat, 0.5},
        {"KHR_materials_transmission", value(qvnmat::Transmission, 0.25), qvnmat::Transmission, 0.25},
        {"KHR_materials_volume",
         [](qvnmat::GLTFMaterial& m, qvnx::settings::SExport&) {
             // Transmission is set together with the thickness, but only the volume extension and
             // the thickness are checked in this case.
             m.setValue(qvnmat::Transmission, qvnmat::MaterialValue::all(0.5));
             m.setValue(qvnmat::Thickness, qvnmat::MaterialValue::all(0.125));
         },
         qvnmat::Thickness, 0.125},
        {"KHR_materials_sheen",
         [](qvnmat::GLTFMaterial& m, qvnx::settings::SExport&) {
             m.setValue(qvnmat::SheenColor, qvnmat::MaterialValue(0.5, 0.25, 0.25, 1.0));
         },
         qvnmat::SheenColor, 0.5},
        {"KHR_materials_specular", value(qvnmat::SpecularValue, 0.5), qvnmat::SpecularValue, 0.5},
        {"KHR_materials_ior", value(qvnmat::IOR, 1.25), qvnmat::IOR, 1.25},
        {"KHR_materials_iridescence", value(qvnmat::Iridescence, 0.5), qvnmat::Iridescence, 0.5},
        {"KHR_materials_emissive_strength",
         [](qvnmat::GLTFMaterial& m, qvnx::settings::SExport&) {
             // The strength multiplies the emissive colour, so a colour other than black is set
             // along with it.
             m.setValue(qvnmat::Emissive, qvnmat::MaterialValue(1.0, 0.5, 0.25, 1.0));
             m.setValue(qvnmat::EmissiveStrength, qvnmat::MaterialValue::all(4.0));
         },
         qvnmat::EmissiveStrength, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        qvnx::Asset asset;
        buildTexturedStrip(asset, {texturedGroup({}, "material")});
        qvnx::settings::SExport entry = gltfFamilyEntry(1);
        // Has to run before the export, because it changes both the material and the settings the
        // export reads.
        c.setup(*qvnmat::getGLTFMaterial(asset.materialGroups[0]), entry);
        qvnx::Asset back;
        // The material extensions are expected as used but not required: a reader that does not
        // know them can still show the base material.
        exportAndReadBack(asset, entry, c.extension, false, back);
        ASSERT_EQ(back.materialGroups.size(), 1u);
        const auto material = qvnmat::getGLTFMaterial(back.materialGroups[0]);
        ASSERT_TRUE(material);
        const qvnmat::MaterialValue* read = material->getValue(c.slot);
        // getValue returns a pointer, and the test stops here if the slot came back without a
        // value.
        ASSERT_TRUE(read);
        EXPECT_NEAR((*read)[0], c.expected, 1e-6);
    }
}

// A physical material of a 3ds Max FBX file has a transmission depth of 0: no attenuation.
// glTF holds only a positive distance and reads a missing one as infinite, so none is written;
// the rest of the volume stays.
TEST_F(GltfExtensionOracle, VolumeWithoutAttenuationDistanceOfZero)
{
    // Zero and a negative distance must give the same result, with no attenuationDistance written.
    for (const double distance : {0.0, -1.0}) {
        SCOPED_TRACE(distance);
        qvnx::Asset asset;
        buildTexturedStrip(asset, {texturedGroup({}, "glass")});
        qvnmat::GLTFMaterial& material = *qvnmat::getGLTFMaterial(asset.materialGroups[0]);
        material.setValue(qvnmat::Transmission, qvnmat::MaterialValue::all(1.0));
        material.setValue(qvnmat::AttenuationDistance, qvnmat::MaterialValue::all(distance));
        // A colour other than white gives the volume something to keep, so the extension must
        // still be written without its distance.
        material.setValue(qvnmat::AttenuationColor, qvnmat::MaterialValue(0.5, 0.25, 1.0, 1.0));
        qvnx::Asset back;
        exportAndReadBack(asset, gltfFamilyEntry(1), "KHR_materials_volume", false, back);
        // The helper does not hand out the JSON it parsed, so the file is read again; the name
        // must match the one used there.
        const GlbParts glb = parseGlb(readBytes(path("model.glb")));
        ASSERT_TRUE(glb.ok);
        const json& volume = glb.doc["materials"][0]["extensions"]["KHR_materials_volume"];
        EXPECT_FALSE(volume.contains("attenuationDistance")) << volume.dump();
        // If the member is missing, value() gives null, which fails the comparison and prints the
        // volume. The fourth component of the material value is not part of the glTF colour.
        EXPECT_EQ(volume.value("attenuationColor", json()), json::parse("[0.5, 0.25, 1.0]")) << volume.dump();
    }
}

TEST_F(GltfExtensionOracle, TextureTransform)
{
    qvnx::Asset asset;
    buildTexturedStrip(asset, {texturedGroup({}, "transformed")});
    qvnmat::TextureTransform transform;
    // Offset and scale differ in each axis, so a swap of u and v or of the two members would show
    // up.
    transform.offset = {0.25, 0.5};
    transform.rotation = 0.5;
    transform.scale = {2.0, 4.0};
    qvnmat::getGLTFMaterial(asset.materialGroups[0])
        ->setTexture(qvnmat::BaseColor, textureOf(makePatternImage(8, 8, qvnmat::RGB8, 3)), 0, transform);
    qvnx::Asset back;
    exportAndReadBack(asset, gltfFamilyEntry(1), "KHR_texture_transform", false, back);
    // at() throws if the import brought back no material, where plain indexing would read past the
    // end.
    const auto material = qvnmat::getGLTFMaterial(back.materialGroups.at(0));
    ASSERT_TRUE(material);
    // The transform belongs to the use of a texture in a slot, so it is read from the texture
    // instance and not from the texture.
    const std::shared_ptr<qvnmat::TextureInstance> instance = material->getTextureInstance(qvnmat::BaseColor);
    ASSERT_TRUE(instance);
    EXPECT_NEAR(instance->transform.offset[0], 0.25, 1e-6);
    EXPECT_NEAR(instance->transform.offset[1], 0.5, 1e-6);
    EXPECT_NEAR(instance->transform.rotation, 0.5, 1e-6);
    EXPECT_NEAR(instance->transform.scale[0], 2.0, 1e-6);
    EXPECT_NEAR(instance->transform.scale[1], 4.0, 1e-6);
}

TEST_F(GltfExtensionOracle, WebpAndKtx2Textures)
{
    const struct {
        qvnx::settings::ETextureFormat format;
        const char* extension;
        bool needsEncoderProgram;
    } cases[] = {
        {qvnx::settings::ETextureFormat::kWebp, "EXT_texture_webp", false},
        {qvnx::settings::ETextureFormat::kKtxBasisEtc1s, "KHR_texture_basisu", true},
    };
    // Keeps the reason for a left-out case until the loop is done. GTEST_SKIP returns from the
    // test at once and would hide the cases still to come.
    std::string missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // Without this probe the export would fall back to PNG, and the check for the KTX2
        // extension would fail for a reason that has nothing to do with the writer.
        if (c.needsEncoderProgram && !ktx2EncoderAvailable()) {
            missing = qvntest::basisuMissing();
            // An empty reason means the program is installed, so failing to encode is an error and
            // not a cause to skip.
            if (missing.empty())
                ADD_FAILURE() << "the KTX2 encoder program is installed but does not encode";
            continue;
        }
        qvnx::Asset asset;
        // The two images differ in size, so textures mixed up between the slots are noticed below.
        buildTexturedStrip(asset,
                           {texturedGroup({{qvnmat::BaseColor, textureOf(makePatternImage(16, 8, qvnmat::RGB8, 2))},
                                           {qvnmat::Emissive, textureOf(makePatternImage(8, 4, qvnmat::RGB8, 5))}},
                                          "encoded")});
        qvnx::settings::SExport entry = gltfFamilyEntry(1);
        gltfSettingsOf(entry).pbrMaterial.textureFormat.default_.value = c.format;
        qvnx::Asset back;
        // Unlike in the other tests, the extension must also be listed as required here.
        exportAndReadBack(asset, entry, c.extension, true, back);
        const auto material = qvnmat::getGLTFMaterial(back.materialGroups.at(0));
        ASSERT_TRUE(material);
        for (const auto& [slot, width, height] :
             {std::tuple{qvnmat::BaseColor, 16u, 8u}, std::tuple{qvnmat::Emissive, 8u, 4u}}) {
            const std::shared_ptr<qvnmat::Texture> texture = material->getTexture(slot);
            ASSERT_TRUE(texture && texture->image) << slot;
            // Only the sizes are compared, not the pixels, as ETC1S compression does not keep them
            // exactly.
            EXPECT_EQ(texture->image->getWidth(), width) << slot;
            EXPECT_EQ(texture->image->getHeight(), height) << slot;
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "the KTX2 case was left out: " << missing;
}

} // namespace
} // namespace gltfwrite_test
