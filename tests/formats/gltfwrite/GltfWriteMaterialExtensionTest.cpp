// The KHR_materials_* objects that writeMaterial adds, and the flags that report them.

#include "tests/formats/gltfwrite/GltfWriteMaterialTestSupport.h"

#include <set>

namespace gltfwrite_test {
namespace {

using namespace qvnmat;

// The names of the flags that are set.
std::set<std::string> setFlags(const qvnx::gltf::MaterialExtensionFlags& flags)
{
    // A set makes the comparison independent of order, and a failed test prints the flags by name.
    // A new flag has to be added to the table below as well, or these tests would not notice it
    // being set.
    std::set<std::string> names;
    // clang-format off
    const std::pair<bool, const char*> all[] = {
        {flags.pbrSpecularGlossiness, "pbrSpecularGlossiness"},
        {flags.clearcoat, "clearcoat"},
        {flags.transmission, "transmission"},
        {flags.sheen, "sheen"},
        {flags.specular, "specular"},
        {flags.volume, "volume"},
        {flags.ior, "ior"},
        {flags.iridescence, "iridescence"},
        {flags.emissiveStrength, "emissiveStrength"},
    };
    // clang-format on
    for (const auto& [set, name] : all) {
        if (set)
            names.insert(name);
    }
    return names;
}

// Sets the rotation alone and leaves offset and scale at their defaults, so the expected
// KHR_texture_transform has a single key.
TextureTransform rotated(double rotation)
{
    TextureTransform transform;
    transform.rotation = rotation;
    return transform;
}

// One row of the table: how to build the material, which textures the export has, and the
// extensions and flags that should come out.
struct ExtensionCase {
    const char* name;
    // Fills in the material through the builder; it runs once for the row's single write.
    MaterialSetup setup;
    // Maps an export slot to its texture index. A slot that is missing here counts as not
    // exported, so the material may have a texture instance and still get no reference.
    TextureIndices indices;
    const char* expected; // the material's "extensions"; nullptr: none
    // Names as setFlags spells them. An empty set demands that no flag is raised.
    std::set<std::string> flags;
};

// The write helper and the flags it fills come from the shared fixture; the parameter adds one
// table row per test.
class MaterialExtensionTest : public MaterialWriteTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(MaterialExtensionTest, WritesTheExtensionsAndFlags)
{
    const ExtensionCase& c = GetParam();
    // Leaves out the last two arguments of write. The rows expect extension objects, so the
    // defaults have to allow them.
    const json material = write(c.setup, c.indices);
    // Without an expected text the key itself must be absent; an empty "extensions" object would
    // fail. Otherwise a missing key is read as null, which makes the comparison fail with a
    // readable message instead of throwing.
    if (!c.expected)
        EXPECT_FALSE(material.contains("extensions")) << material.dump();
    else
        EXPECT_EQ(material.value("extensions", json()), json::parse(c.expected));
    // The flags are output of the write above, so they are read after it. They must match the
    // written objects, since they report which extensions the material used.
    EXPECT_EQ(setFlags(flags), c.flags);
}

// clang-format off
const ExtensionCase kExtensionCases[] = {
    // Clearcoat: every feature of the family.
    {"ClearcoatZero", [](MaterialBuilder& m) { m.value(Clearcoat, 0.0); }, {}, nullptr, {}},
    {"ClearcoatZeroTextured", [](MaterialBuilder& m) { m.value(Clearcoat, 0.0).texture(Clearcoat); },
     {{ExportClearcoatPacked, 5}},
     R"({"KHR_materials_clearcoat": {"clearcoatFactor": 0, "clearcoatTexture": {"index": 5}}})", {"clearcoat"}},
    {"ClearcoatTextureWithoutValue", [](MaterialBuilder& m) { m.texture(Clearcoat); }, {{ExportClearcoatPacked, 5}},
     R"({"KHR_materials_clearcoat": {"clearcoatFactor": 1, "clearcoatTexture": {"index": 5}}})", {"clearcoat"}},
    {"ClearcoatRoughnessTextureAlone", [](MaterialBuilder& m) { m.texture(ClearcoatRoughness); },
     {{ExportClearcoatPacked, 5}}, nullptr, {}},
    // One packed texture: both keys get the reference built from the Clearcoat instance.
    {"ClearcoatPairOnTwoUvSets",
     [](MaterialBuilder& m) { m.texture(Clearcoat, 1, rotated(0.5)).texture(ClearcoatRoughness, 2); },
     {{ExportClearcoatPacked, 5}},
     R"({"KHR_materials_clearcoat": {"clearcoatFactor": 1, "clearcoatRoughnessFactor": 1,
         "clearcoatTexture": {"index": 5, "texCoord": 1, "extensions": {"KHR_texture_transform": {"rotation": 0.5}}},
         "clearcoatRoughnessTexture": {"index": 5, "texCoord": 1,
                                       "extensions": {"KHR_texture_transform": {"rotation": 0.5}}}}})",
     {"clearcoat"}},
    {"ClearcoatValuesAndNormal",
     [](MaterialBuilder& m) {
         // A roughness of 0 is set explicitly and therefore written, unlike a clearcoat value of 0
         // without a texture, which suppresses the whole extension.
         m.value(Clearcoat, 0.5).value(ClearcoatRoughness, 0.0).texture(ClearcoatNormal, 1);
         // The scale goes into the texture reference, beside index and texCoord, and not among the
         // extension's factors.
         m.material->setNormalScale(ClearcoatNormal, 0.5);
     },
     {{ExportClearcoatNormal, 6}},
     R"({"KHR_materials_clearcoat": {"clearcoatFactor": 0.5, "clearcoatRoughnessFactor": 0,
         "clearcoatNormalTexture": {"index": 6, "texCoord": 1, "scale": 0.5}}})",
     {"clearcoat"}},
    {"ClearcoatTextureNotCollected", [](MaterialBuilder& m) { m.value(Clearcoat, 0.25).texture(Clearcoat); }, {},
     R"({"KHR_materials_clearcoat": {"clearcoatFactor": 0.25}})", {"clearcoat"}},

    // Transmission and volume.
    {"TransmissionZeroRunsVolume", [](MaterialBuilder& m) { m.value(Transmission, 0.0).value(Thickness, 0.2); }, {},
     R"({"KHR_materials_transmission": {"transmissionFactor": 0},
         "KHR_materials_volume": {"thicknessFactor": 0.2}})",
     {"transmission", "volume"}},
    {"VolumeWithoutTransmission",
     [](MaterialBuilder& m) { m.value(Thickness, 0.2).color(AttenuationColor, 1, 0, 0).texture(Thickness); },
     {{ExportThickness, 3}}, nullptr, {}},
    {"TransmissionAloneHasNoVolume", [](MaterialBuilder& m) { m.value(Transmission, 1.0); }, {},
     R"({"KHR_materials_transmission": {"transmissionFactor": 1}})", {"transmission"}},
    {"TexturedTransmissionAndVolume",
     [](MaterialBuilder& m) {
         // Neither texture has a value set, so both factors become 1 and the textures take effect
         // in full; a factor of 0 would cancel them. Thickness uses UV set 1, which adds texCoord
         // to its reference only.
         m.texture(Transmission).texture(Thickness, 1).value(AttenuationDistance, 2.0);
         // The attenuation parts appear only because transmission is present; the row with volume
         // values but no transmission expects no extension at all.
         m.color(AttenuationColor, 0.5, 0.25, 1.0);
     },
     {{ExportTransmission, 2}, {ExportThickness, 3}},
     R"({"KHR_materials_transmission": {"transmissionFactor": 1, "transmissionTexture": {"index": 2}},
         "KHR_materials_volume": {"thicknessFactor": 1, "thicknessTexture": {"index": 3, "texCoord": 1},
                                  "attenuationDistance": 2, "attenuationColor": [0.5, 0.25, 1]}})",
     {"transmission", "volume"}},

    // Values without textures.
    {"IorDefaultIsWritten", [](MaterialBuilder& m) { m.value(IOR, 1.5); }, {}, R"({"KHR_materials_ior": {"ior": 1.5}})",
     {"ior"}},
    {"IorZeroIsWritten", [](MaterialBuilder& m) { m.value(IOR, 0.0); }, {}, R"({"KHR_materials_ior": {"ior": 0}})",
     {"ior"}},
    {"IorOneIsWritten", [](MaterialBuilder& m) { m.value(IOR, 1.0); }, {}, R"({"KHR_materials_ior": {"ior": 1}})",
     {"ior"}},
    {"IorBelowOneIsLeftOut", [](MaterialBuilder& m) { m.value(IOR, 0.8); }, {}, nullptr, {}},
    {"NegativeIorIsLeftOut", [](MaterialBuilder& m) { m.value(IOR, -1.5); }, {}, nullptr, {}},
    {"EmissiveStrengthOne", [](MaterialBuilder& m) { m.value(EmissiveStrength, 1.0); }, {}, nullptr, {}},
    {"EmissiveStrengthTwo", [](MaterialBuilder& m) { m.value(EmissiveStrength, 2.0); }, {},
     R"({"KHR_materials_emissive_strength": {"emissiveStrength": 2}})", {"emissiveStrength"}},

    // Iridescence needs a value; its factors have no neutral form.
    {"IridescenceTextureAlone", [](MaterialBuilder& m) { m.texture(Iridescence); }, {{ExportIridescencePacked, 4}},
     nullptr, {}},
    {"IridescenceWithThicknessTexture",
     [](MaterialBuilder& m) {
         // The iridescence value is what brings the extension in. The other three values are then
         // copied without a change of unit, 100 and 400 included.
         m.value(Iridescence, 0.8).value(IridescenceIOR, 1.3).value(IridescenceThicknessMin, 100.0);
         // Only the thickness slot has an instance, so although the packed texture could serve two
         // keys, the reference is written under iridescenceThicknessTexture alone.
         m.value(IridescenceThicknessMax, 400.0).texture(IridescenceThickness, 1);
     },
     {{ExportIridescencePacked, 4}},
     R"({"KHR_materials_iridescence": {"iridescenceFactor": 0.8, "iridescenceIor": 1.3,
         "iridescenceThicknessMinimum": 100, "iridescenceThicknessMaximum": 400,
         "iridescenceThicknessTexture": {"index": 4, "texCoord": 1}}})",
     {"iridescence"}},

    // Sheen and specular: colour and scalar packed into one texture.
    {"BlackSheenIsWritten", [](MaterialBuilder& m) { m.color(SheenColor, 0, 0, 0); }, {},
     R"({"KHR_materials_sheen": {"sheenColorFactor": [0, 0, 0]}})", {"sheen"}},
    {"SheenRoughnessTexture", [](MaterialBuilder& m) { m.texture(SheenRoughness); },
     {{ExportSheenColorRoughness, 1}},
     R"({"KHR_materials_sheen": {"sheenRoughnessFactor": 1, "sheenRoughnessTexture": {"index": 1}}})", {"sheen"}},
    {"SpecularColorTextureAndValue", [](MaterialBuilder& m) { m.texture(SpecularColor).value(SpecularValue, 0.5); },
     {{ExportSpecularColorValue, 2}},
     R"({"KHR_materials_specular": {"specularColorFactor": [1, 1, 1], "specularFactor": 0.5,
         "specularColorTexture": {"index": 2}}})",
     {"specular"}},
    {"SpecularPair", [](MaterialBuilder& m) { m.texture(SpecularColor).texture(SpecularValue, 1); },
     {{ExportSpecularColorValue, 2}},
     R"({"KHR_materials_specular": {"specularColorFactor": [1, 1, 1], "specularFactor": 1,
         "specularColorTexture": {"index": 2}, "specularTexture": {"index": 2}}})",
     {"specular"}},

    // Specular-glossiness.
    {"DiffuseTextureWithOpacity", [](MaterialBuilder& m) { m.texture(Diffuse).value(Opacity, 0.4); },
     {{ExportDiffuse, 0}},
     R"({"KHR_materials_pbrSpecularGlossiness": {"diffuseFactor": [1, 1, 1, 0.4], "diffuseTexture": {"index": 0}}})",
     {"pbrSpecularGlossiness"}},
    {"DiffuseTextureOpaque", [](MaterialBuilder& m) { m.texture(Diffuse); }, {{ExportDiffuse, 0}},
     R"({"KHR_materials_pbrSpecularGlossiness": {"diffuseTexture": {"index": 0}}})", {"pbrSpecularGlossiness"}},
    {"SpecularAndGlossinessTextures",
     [](MaterialBuilder& m) { m.texture(Specular).texture(Glossiness).color(Specular, 0.5, 0.5, 0.5); },
     {{ExportSpecularGlossiness, 1}},
     R"({"KHR_materials_pbrSpecularGlossiness": {"specularFactor": [0.5, 0.5, 0.5],
         "specularGlossinessTexture": {"index": 1}}})",
     {"pbrSpecularGlossiness"}},

    // Several extensions on one material.
    {"AllValueExtensions",
     [](MaterialBuilder& m) {
         // One value per extension is enough here, with two dependencies: AttenuationDistance
         // yields a volume object only since Transmission is set beside it, and no texture is
         // needed for either.
         m.value(Glossiness, 0.5).value(Clearcoat, 1.0).value(Transmission, 0.5).value(AttenuationDistance, 3.0);
         // The index of refraction has to be 0 or at least 1 to be written, so 1.2 qualifies.
         m.value(SheenRoughness, 0.5).value(SpecularValue, 0.5).value(IOR, 1.2).value(Iridescence, 1.0);
         // Any strength other than 1 would do; at 1 the extension is left out.
         m.value(EmissiveStrength, 4.0);
     },
     {},
     R"({"KHR_materials_pbrSpecularGlossiness": {"glossinessFactor": 0.5},
         "KHR_materials_clearcoat": {"clearcoatFactor": 1},
         "KHR_materials_transmission": {"transmissionFactor": 0.5},
         "KHR_materials_volume": {"attenuationDistance": 3},
         "KHR_materials_sheen": {"sheenRoughnessFactor": 0.5},
         "KHR_materials_specular": {"specularFactor": 0.5},
         "KHR_materials_ior": {"ior": 1.2},
         "KHR_materials_iridescence": {"iridescenceFactor": 1},
         "KHR_materials_emissive_strength": {"emissiveStrength": 4}})",
     {"pbrSpecularGlossiness", "clearcoat", "transmission", "volume", "sheen", "specular", "ior", "iridescence",
      "emissiveStrength"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Extensions, MaterialExtensionTest, ::testing::ValuesIn(kExtensionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The values used here would each bring in an extension if extensions were allowed.
TEST_F(MaterialWriteTest, ExcludedExtensionsWriteNone)
{
    // The last argument excludes the extensions; the one before it leaves the material lit, so no
    // unlit object can appear either. The collected clearcoat texture shows that an available
    // index does not bring the extension back.
    const json material = write(
        [](MaterialBuilder& m) { m.value(Clearcoat, 1.0).value(IOR, 1.4).value(Transmission, 1.0).texture(Clearcoat); },
        {{ExportClearcoatPacked, 5}}, false, false);
    EXPECT_FALSE(material.contains("extensions")) << material.dump();
    // The flags have to stay clear as well, or the export would report extensions that no material
    // carries.
    EXPECT_EQ(setFlags(flags), std::set<std::string>{});
}

// The table covers the missing extension for such a value; this test covers the message, which
// must name the number.
TEST_F(MaterialWriteTest, IorThatGltfForbidsIsNamedInAWarning)
{
    write([](MaterialBuilder& m) { m.value(IOR, 0.8); });
    EXPECT_NE(log.warn.str().find("index of refraction 0.8 is not allowed in glTF"), std::string::npos)
        << log.warn.str();
    // The captured text accumulates, so it is emptied before the second write. Otherwise the first
    // warning would still be there and the check for silence would fail.
    log.warn.str("");
    // An allowed value has to pass without any warning, not merely without this one.
    write([](MaterialBuilder& m) { m.value(IOR, 1.4); });
    EXPECT_EQ(log.warn.str(), "");
}

// The flags collect over all materials of an export: a later material without an extension
// keeps what an earlier one set, and a later one adds its own.
TEST_F(MaterialWriteTest, FlagsCollectOverMaterials)
{
    // A material without extension data leaves the flags as they were, here all clear.
    write([](MaterialBuilder&) {});
    EXPECT_EQ(setFlags(flags), std::set<std::string>{});
    write([](MaterialBuilder& m) { m.color(SheenColor, 1, 1, 1); });
    write([](MaterialBuilder& m) { m.value(IOR, 1.4); });
    // Comes last on purpose: a writer that reset the flags for each material would lose both
    // entries at this point.
    write([](MaterialBuilder&) {});
    // The union of the four writes; the order in which the materials came plays no part.
    EXPECT_EQ(setFlags(flags), (std::set<std::string>{"sheen", "ior"}));
}

} // namespace
} // namespace gltfwrite_test
