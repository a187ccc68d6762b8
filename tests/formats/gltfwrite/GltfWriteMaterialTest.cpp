// The core glTF material: factors, alpha, double-sidedness, unlit, and the texture
// references with their UV sets, transforms and normal scales.

#include "tests/formats/gltfwrite/GltfWriteMaterialTestSupport.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace gltfwrite_test {
namespace {

using namespace qvnmat;

// The non-finite values go in by two ways with different results: in a texture transform the
// affected part is dropped, while a NaN factor makes the writer throw.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The override belongs inside the transform object. A case that combines it with UV set 0 expects
// texCoord 2 there and no texCoord on the outer reference.
TextureTransform overrideOnly(std::int32_t texCoord)
{
    TextureTransform transform;
    transform.texCoordOverride = texCoord;
    return transform;
}

// One row for the core material: the setup, the exported textures, the two switches of the writer,
// and the complete object expected.
struct MaterialCase {
    const char* name;
    MaterialSetup setup;
    TextureIndices indices;
    // Makes the material unlit whatever its own setting says.
    bool forceUnlit;
    // When false, the specular-glossiness object and the other extensions are left out. The
    // opacity then goes back to baseColorFactor.
    bool pbrExtensions;
    const char* expected; // the whole material object
};

class MaterialObjectTest : public MaterialWriteTest, public ::testing::WithParamInterface<MaterialCase> {};

// The whole object is compared, so an unwanted extra key fails a row just as a missing one does;
// the order of keys does not matter.
TEST_P(MaterialObjectTest, WritesTheMaterialObject)
{
    const MaterialCase& c = GetParam();
    EXPECT_EQ(write(c.setup, c.indices, c.forceUnlit, c.pbrExtensions), json::parse(c.expected));
    // No row may log an error, not even the one with an alpha mode outside the enumeration, which
    // simply gets no alphaMode key.
    EXPECT_EQ(log.err.str(), "");
}

// clang-format off
const MaterialCase kMaterialCases[] = {
    {"Empty", [](MaterialBuilder&) {}, {}, false, true, R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    // A default value is no metallic-roughness data: the default base colour stays.
    {"MetallicOne", [](MaterialBuilder& m) { m.value(Metallic, 1.0).value(Roughness, 1.0); }, {}, false, true,
     R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"MetallicBelowOne", [](MaterialBuilder& m) { m.value(Metallic, 0.999); }, {}, false, true,
     R"({"pbrMetallicRoughness": {"metallicFactor": 0.999}})"},
    {"RoughnessAndMetallicZero", [](MaterialBuilder& m) { m.value(Roughness, 0.25).value(Metallic, 0.0); }, {}, false,
     true, R"({"pbrMetallicRoughness": {"metallicFactor": 0, "roughnessFactor": 0.25}})"},
    {"WhiteBaseColorIsWritten", [](MaterialBuilder& m) { m.color(BaseColor, 1, 1, 1, 1); }, {}, false, true,
     R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    // The alpha comes from Opacity, not from the base colour's fourth component.
    {"BaseColorTakesOpacity", [](MaterialBuilder& m) { m.color(BaseColor, 0.5, 0.25, 0.125, 0.9).value(Opacity, 0.75); },
     {}, false, true, R"({"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.25, 0.125, 0.75]}})"},
    {"OpacityAlone", [](MaterialBuilder& m) { m.value(Opacity, 0.4); }, {}, false, true,
     R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 0.4]}})"},
    // The specular-glossiness extension carries the opacity in its diffuse factor instead.
    {"OpacityWithSpecularGlossiness", [](MaterialBuilder& m) { m.value(Opacity, 0.4).color(Diffuse, 0.5, 0.5, 0.5); },
     {}, false, true,
     R"({"pbrMetallicRoughness": {},
         "extensions": {"KHR_materials_pbrSpecularGlossiness": {"diffuseFactor": [0.5, 0.5, 0.5, 0.4]}}})"},
    {"OpacityWithSpecularGlossinessExcluded",
     [](MaterialBuilder& m) { m.value(Opacity, 0.4).color(Diffuse, 0.5, 0.5, 0.5); }, {}, false, false,
     R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 0.4]}})"},
    {"GlossinessAlone", [](MaterialBuilder& m) { m.value(Glossiness, 0.3); }, {}, false, false,
     R"({"pbrMetallicRoughness": {}})"},
    {"CutoffOnOpaque", [](MaterialBuilder& m) { m.material->alphaCutoff = 0.25; }, {}, false, true,
     R"({"alphaCutoff": 0.25, "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"MaskAtDefaultCutoff", [](MaterialBuilder& m) { m.material->alphaMode = MASK; }, {}, false, true,
     R"({"alphaMode": "MASK", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"BlendWithCutoff",
     [](MaterialBuilder& m) {
         // The cutoff is written whenever it differs from the default, whatever the mode: this row
         // expects it with BLEND and an earlier one on an opaque material.
         m.material->alphaMode = BLEND;
         // 0 is an explicit cutoff and must not be mistaken for an unset one.
         m.material->alphaCutoff = 0.0;
     },
     {}, false, true,
     R"({"alphaCutoff": 0, "alphaMode": "BLEND", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"UnknownAlphaMode", [](MaterialBuilder& m) { m.material->alphaMode = static_cast<AlphaMode>(7); }, {}, false,
     true, R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"DoubleSidedAndName",
     [](MaterialBuilder& m) {
         // Only true leads to a key; a row below sets false and expects nothing for it.
         m.material->setDoubleSided(true);
         m.material->setName("paint");
     },
     {}, false, true,
     R"({"doubleSided": true, "name": "paint", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"SingleSidedWritesNothing", [](MaterialBuilder& m) { m.material->setDoubleSided(false); }, {}, false, true,
     R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    // Unlit: fixed factors, no metallic-roughness texture and no extension writer, while the
    // base colour, emissive, normal and occlusion parts are written as usual.
    {"UnlitWithClearcoatAndTextures",
     [](MaterialBuilder& m) {
         // Here the material itself asks to be unlit, with forceUnlit false; the row after this
         // one reaches the same result through the switch.
         m.material->setUnlit(true);
         // Clearcoat and the metallic value of 0.2 have to disappear: the factors are fixed at 0
         // and 1. The metallic texture has index 1 available and is still not referenced, while
         // base colour and occlusion keep their references.
         m.value(Clearcoat, 0.5).value(Metallic, 0.2).texture(Metallic).texture(BaseColor).texture(Occlusion);
     },
     {{ExportMetallicRoughness, 1}, {ExportBaseColor, 0}, {ExportOcclusion, 2}}, false, true,
     R"({"extensions": {"KHR_materials_unlit": {}},
         "occlusionTexture": {"index": 2},
         "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0, "roughnessFactor": 1}})"},
    {"ForcedUnlit", [](MaterialBuilder& m) { m.value(IOR, 1.4); }, {}, true, true,
     R"({"extensions": {"KHR_materials_unlit": {}},
         "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1], "metallicFactor": 0, "roughnessFactor": 1}})"},
    // Factors follow the slots even when no texture is exported.
    {"EmissiveTextureWithoutValue", [](MaterialBuilder& m) { m.texture(Emissive); }, {}, false, true,
     R"({"emissiveFactor": [1, 1, 1], "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
    {"BlackEmissiveIsWritten", [](MaterialBuilder& m) { m.color(Emissive, 0, 0, 0).texture(Emissive); },
     {{ExportEmissive, 3}}, false, true,
     R"({"emissiveFactor": [0, 0, 0], "emissiveTexture": {"index": 3},
         "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Materials, MaterialObjectTest, ::testing::ValuesIn(kMaterialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Looks at one texture reference instead of the whole material, so a row need not repeat factors
// that do not concern it.
struct ReferenceCase {
    const char* name;
    MaterialSetup setup;
    TextureIndices indices;
    const char* pointer;  // where the reference sits in the material object
    const char* expected; // nullptr: the key is absent
};

class TextureReferenceTest : public MaterialWriteTest, public ::testing::WithParamInterface<ReferenceCase> {};

// Writes the material, then follows the row's path to the single reference it is about.
TEST_P(TextureReferenceTest, WritesTheReference)
{
    const ReferenceCase& c = GetParam();
    const json material = write(c.setup, c.indices);
    // A JSON pointer walks nested objects, as in "/pbrMetallicRoughness/baseColorTexture", so one
    // test body serves references at different depths.
    const json::json_pointer pointer(c.pointer);
    // Absence is checked on the key, and the test ends there since there is no value to compare.
    if (!c.expected) {
        EXPECT_FALSE(material.contains(pointer)) << material.dump();
        return;
    }
    // Stops the test when the key is missing; the at() below would throw for it.
    ASSERT_TRUE(material.contains(pointer)) << material.dump();
    EXPECT_EQ(material.at(pointer), json::parse(c.expected));
}

// One bad component spoils its pair only: the NaN removes the whole offset, 0.5 included, while
// rotation and scale are still written.
TextureTransform mixedTransform()
{
    TextureTransform transform;
    transform.offset = {kNaN, 0.5};
    transform.rotation = 0.5;
    transform.scale = {2.0, 1.0};
    return transform;
}

// Each of the three parts has at least one non-finite number, so all are dropped. The material
// does have a transform, though, and the extension object stays as an empty one.
TextureTransform nonFiniteTransform()
{
    TextureTransform transform;
    // The second component is finite and at its default; the infinity alone is enough to drop the
    // pair.
    transform.offset = {kInf, 0.0};
    transform.rotation = kNaN;
    transform.scale = {1.0, -kInf};
    return transform;
}

// Only one component differs from 0, yet the pair is written in full as [0, 0.25]. Rotation and
// scale keep their defaults and get no key.
TextureTransform offsetOnly()
{
    TextureTransform transform;
    transform.offset = {0.0, 0.25};
    return transform;
}

// clang-format off
const ReferenceCase kReferenceCases[] = {
    {"UvSetZero", [](MaterialBuilder& m) { m.texture(BaseColor); }, {{ExportBaseColor, 4}},
     "/pbrMetallicRoughness/baseColorTexture", R"({"index": 4})"},
    {"UvSetOne", [](MaterialBuilder& m) { m.texture(BaseColor, 1); }, {{ExportBaseColor, 4}},
     "/pbrMetallicRoughness/baseColorTexture", R"({"index": 4, "texCoord": 1})"},
    {"OpacityIsTheBaseColorFallback", [](MaterialBuilder& m) { m.texture(Opacity, 2); }, {{ExportBaseColor, 0}},
     "/pbrMetallicRoughness/baseColorTexture", R"({"index": 0, "texCoord": 2})"},
    // Without an instance in either slot the reference carries only its index.
    {"IndexWithoutInstance", [](MaterialBuilder&) {}, {{ExportBaseColor, 1}}, "/pbrMetallicRoughness/baseColorTexture",
     R"({"index": 1})"},
    {"NoIndexNoReference", [](MaterialBuilder& m) { m.texture(BaseColor); }, {{ExportEmissive, 1}},
     "/pbrMetallicRoughness/baseColorTexture", nullptr},
    {"OverrideOnlyTransform", [](MaterialBuilder& m) { m.texture(BaseColor, 0, overrideOnly(2)); },
     {{ExportBaseColor, 0}}, "/pbrMetallicRoughness/baseColorTexture",
     R"({"index": 0, "extensions": {"KHR_texture_transform": {"texCoord": 2}}})"},
    {"NonFiniteOffsetLeftOut", [](MaterialBuilder& m) { m.texture(Emissive, 1, mixedTransform()); },
     {{ExportEmissive, 2}}, "/emissiveTexture",
     R"({"index": 2, "texCoord": 1, "extensions": {"KHR_texture_transform": {"rotation": 0.5, "scale": [2, 1]}}})"},
    {"OnlyNonFinitePartsGiveEmptyTransform", [](MaterialBuilder& m) { m.texture(Emissive, 0, nonFiniteTransform()); },
     {{ExportEmissive, 2}}, "/emissiveTexture", R"({"index": 2, "extensions": {"KHR_texture_transform": {}}})"},
    {"ObjectSpaceNormal",
     [](MaterialBuilder& m) {
         // Object-space normals share the normalTexture key with tangent-space ones, so the
         // reference marks them through objectSpaceNormals in its extras.
         m.texture(OSNormal);
         // The scale is stored per slot and has to be set on the slot that carries the texture.
         m.material->setNormalScale(OSNormal, 0.5);
     },
     {{ExportNormal, 5}}, "/normalTexture", R"({"index": 5, "scale": 0.5, "extras": {"objectSpaceNormals": true}})"},
    {"TangentSpaceNormalUnitScale", [](MaterialBuilder& m) { m.texture(TSNormal, 1, offsetOnly()); },
     {{ExportNormal, 5}}, "/normalTexture",
     R"({"index": 5, "texCoord": 1, "extensions": {"KHR_texture_transform": {"offset": [0, 0.25]}}})"},
    {"TangentSpaceNormalScale",
     [](MaterialBuilder& m) {
         // No marker is expected here, as tangent space is the ordinary case.
         m.texture(TSNormal);
         // Written since it differs from 1; the row with an unset scale expects no scale key.
         m.material->setNormalScale(TSNormal, 2.0);
     },
     {{ExportNormal, 5}}, "/normalTexture", R"({"index": 5, "scale": 2})"},
    // One occlusion-roughness-metallic texture serves both references.
    {"PackedOrmMetallicRoughness", [](MaterialBuilder& m) { m.texture(Metallic).texture(Roughness).texture(Occlusion); },
     {{ExportOcclusionRoughnessMetallic, 6}, {ExportMetallicRoughness, 1}, {ExportOcclusion, 2}},
     "/pbrMetallicRoughness/metallicRoughnessTexture", R"({"index": 6})"},
    {"PackedOrmOcclusion", [](MaterialBuilder& m) { m.texture(Metallic).texture(Roughness).texture(Occlusion); },
     {{ExportOcclusionRoughnessMetallic, 6}, {ExportMetallicRoughness, 1}, {ExportOcclusion, 2}}, "/occlusionTexture",
     R"({"index": 6})"},
    {"PackedOrmWithoutOcclusionInstance", [](MaterialBuilder& m) { m.texture(Metallic); },
     {{ExportOcclusionRoughnessMetallic, 6}}, "/occlusionTexture", nullptr},
    {"RoughnessIsTheMetallicFallback", [](MaterialBuilder& m) { m.texture(Roughness, 3); },
     {{ExportMetallicRoughness, 1}}, "/pbrMetallicRoughness/metallicRoughnessTexture",
     R"({"index": 1, "texCoord": 3})"},
    {"SeparateOcclusion", [](MaterialBuilder& m) { m.texture(Metallic).texture(Occlusion, 1); },
     {{ExportMetallicRoughness, 1}, {ExportOcclusion, 2}}, "/occlusionTexture", R"({"index": 2, "texCoord": 1})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(References, TextureReferenceTest, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaterialWriteTest, BadDefaultBaseColorFallsBackToWhite)
{
    // Two numbers where three are needed. The write still succeeds with white, and the error names
    // the count that was parsed.
    defaultBaseColor.set("0.5 0.5");
    EXPECT_EQ(write([](MaterialBuilder&) {}),
              json::parse(R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}})"));
    EXPECT_EQ(log.err.str(), "ERROR: Given setting for default base color must be a whitespace-separated string with "
                             "three values (parsed 2). Falling back to white.\n");

    // The setting is looked at again for the next material, so the new value takes effect at once.
    // It has only three components; the alpha of 1 is added by the writer.
    defaultBaseColor.set("0.25 0.5 0.75");
    EXPECT_EQ(write([](MaterialBuilder&) {}),
              json::parse(R"({"pbrMetallicRoughness": {"baseColorFactor": [0.25, 0.5, 0.75, 1]}})"));
}

// Positions in "materials" are group indices: a group without a glTF material still takes its
// place, written as an empty material.
TEST_F(MaterialWriteTest, AppendsInOrderAndWritesEmptyGroupsAsDefault)
{
    // The array has to exist before the first call, because writeMaterial appends to it.
    picojson::object root;
    root["materials"] = picojson::value(picojson::array());
    MaterialBuilder named;
    named.material->setName("first");
    qvnx::gltf::writeMaterial(root, named.material, 0, context, false, true, flags);
    // The null material must not be skipped. If it were, the following materials would move down
    // one place and primitives would refer to the wrong entries.
    qvnx::gltf::writeMaterial(root, nullptr, 1, context, false, true, flags);
    EXPECT_EQ(json::parse(root["materials"].serialize()), json::parse(R"([
        {"name": "first", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}},
        {"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}}])"));
}

// A number that JSON cannot hold ends the writer with the library's overflow error, which the
// export driver turns into its error; nothing is appended.
TEST_F(MaterialWriteTest, NonFiniteFactorRaisesOverflow)
{
    // The slots stand for three separate parts of the writer: the metallic-roughness factors, the
    // emissive factor and an extension object. Each has to let the error through.
    for (const AttributeSlot slot : {Metallic, Emissive, Clearcoat}) {
        // Builder and root are new for each slot, so neither an earlier NaN nor an earlier array
        // can influence the result.
        MaterialBuilder builder;
        builder.value(slot, kNaN);
        picojson::object root;
        root["materials"] = picojson::value(picojson::array());
        // The exception comes from picojson, whose number values refuse NaN and infinity when they
        // are constructed.
        EXPECT_THROW(qvnx::gltf::writeMaterial(root, builder.material, 0, context, false, true, flags),
                     std::overflow_error)
            << "slot " << slot;
        // The material joins the array only once it is complete, so a failure midway leaves no
        // partial entry behind.
        EXPECT_TRUE(root["materials"].get<picojson::array>().empty());
    }
}

TEST_F(MaterialWriteTest, FindTextureIndex)
{
    // The outer key is the material's group index, the inner one the export slot.
    context.textureMap[2][ExportNormal] = 7;
    EXPECT_EQ(qvnx::gltf::findTextureIndex(context, 2, ExportNormal), 7);
    // The group is known but lacks this slot; on the next line the group itself is unknown. Both
    // give -1, which cannot be confused with a texture index because those start at 0.
    EXPECT_EQ(qvnx::gltf::findTextureIndex(context, 2, ExportEmissive), -1);
    EXPECT_EQ(qvnx::gltf::findTextureIndex(context, 3, ExportNormal), -1);
}

TEST(MaterialExtensionInsertion, AddsBesideAndReplacesByName)
{
    picojson::object material;
    picojson::object first;
    first["a"] = picojson::value(1.0);
    // The material has no "extensions" object yet, so the first call has to create it.
    qvnx::gltf::addMaterialExtension(material, "EXT_one", first);
    picojson::object second;
    second["b"] = picojson::value(2.0);
    qvnx::gltf::addMaterialExtension(material, "EXT_two", second);
    // Adding a name again replaces its object as a whole. The result has only "b" under EXT_one; a
    // merge would have kept "a" too. EXT_two, added in between, is not touched.
    qvnx::gltf::addMaterialExtension(material, "EXT_one", second);
    EXPECT_EQ(json::parse(picojson::value(material).serialize()),
              json::parse(R"({"extensions": {"EXT_one": {"b": 2}, "EXT_two": {"b": 2}}})"));

    picojson::object broken;
    // An "extensions" entry of the wrong type is not overwritten: the call throws, and the caller
    // learns that the material object is malformed.
    broken["extensions"] = picojson::value(picojson::array());
    EXPECT_ANY_THROW(qvnx::gltf::addMaterialExtension(broken, "EXT_one", first));
}

} // namespace
} // namespace gltfwrite_test
