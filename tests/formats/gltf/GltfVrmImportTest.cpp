// The VRM 0.x extension: typed fields, the sections kept as compact JSON text, the material
// property records and how the material import ties them to the materials.

#include "tests/formats/gltf/GltfImageFixtures.h"

#include "formats/gltf/GltfVrmImport.h"
#include "material/MaterialGroup.h"

#include <rapidjson/document.h>

namespace {

using namespace gltf_test;
using VRMProperty = qvnmat::VRMMaterial::VRMMaterialProperty;

// Fixture with two ways into the VRM code. read() hands JSON text straight to readVrmExtension and
// leaves the results in asset.vrmData and properties; vrmDocument() builds a whole document for
// importGlb or importStdin, after which the tests check the records in the asset and the index
// each material holds. Since asset and the log streams last for the whole test, a test that reads
// or imports again puts in a fresh Asset first.
class GltfVrmTest : public GltfTest {
protected:
    // readVrmExtension on the text of a "VRM" object, as the pre-check hands it over.
    void read(const std::string& vrmText)
    {
        // The reader takes the whole document as well as the VRM value, so the text is wrapped in
        // the outer objects. Parse copies the strings it keeps, so the temporary text may go at
        // the end of the statement.
        document.Parse(("{\"extensions\":{\"VRM\":" + vrmText + "}}").c_str());
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // an unfilled asset.
        ASSERT_FALSE(document.HasParseError()) << vrmText;
        qvnx::gltf::readVrmExtension(document, document["extensions"]["VRM"], asset, properties);
    }

    // A document of one triangle, n materials and a "VRM" extension with these properties.
    DocumentBuilder vrmDocument(std::size_t materials, const json& materialProperties)
    {
        DocumentBuilder builder;
        builder.triangle();
        // Names run m0, m1 and so on. With a count of 0 the document gets no "materials" member at
        // all.
        for (std::size_t i = 0; i < materials; ++i)
            builder.doc["materials"].push_back({{"name", std::string("m").append(std::to_string(i))}});
        // This replaces the whole "extensions" object; tests add further sections under "VRM"
        // afterwards. Version "0.0" keeps the version warning out of the log.
        builder.doc["extensions"] = {{"VRM", {{"specVersion", "0.0"}, {"materialProperties", materialProperties}}}};
        return builder;
    }
    static std::shared_ptr<qvnmat::VRMMaterial> vrmMaterial(const qvnx::Asset& from, std::size_t i)
    {
        // Null when the active material is of another type, which tests use to tell VRM materials
        // from plain ones; at() throws when there is no such group.
        return std::dynamic_pointer_cast<qvnmat::VRMMaterial>(from.materialGroups.at(i)->getActiveMaterial());
    }

    rapidjson::Document document;
    std::vector<VRMProperty> properties;
};

TEST_F(GltfVrmTest, SectionsAndTypedFields)
{
    read(R"({"meta": {"title": "T", "texture": 3, "author": "A"},
             "humanoid": {"armStretch": 1, "feetSpacing": 0, "hasTranslationDoF": true, "extra": 1,
                          "humanBones": [{"node": 2}, {"bone": "hips", "node": -1}, {"bone": "neck", "node": 3.0},
                                         {"bone": "head", "node": 4}, 5,
                                         {"bone": "spine", "node": 6, "useDefaultValues": false}]},
             "firstPerson": {"firstPersonBone": 12.0, "firstPersonBoneOffset": {"x": 0}},
             "blendShapeMaster": {"blendShapeGroups": []},
             "secondaryAnimation": {"boneGroups": [{"bones": []}, {"comment": "c", "bones": [4, "x", 5]}, 3],
                                    "colliderGroups": [7, {"node": 2, "x": []}, {"node": 1.5}]}})");
    const qvnx::VRMData& vrm = asset.vrmData;
    EXPECT_TRUE(vrm.present);
    // "texture" is left out of the kept text; the other members stay in their order, without
    // blanks.
    EXPECT_EQ(vrm.meta, R"({"title":"T","author":"A"})");
    EXPECT_EQ(vrm.humanoid.armStretch, 1.0);
    EXPECT_EQ(vrm.humanoid.feetSpacing, 0.0);
    EXPECT_TRUE(vrm.humanoid.hasTranslationDoF);
    // Two of six entries remain: one has no bone name, hips has a negative node, neck has 3.0,
    // which is not written as an integer, and the bare 5 is no object.
    ASSERT_EQ(vrm.humanoid.humanBones.size(), 2u);
    EXPECT_EQ(vrm.humanoid.humanBones[0].bone, "head");
    EXPECT_EQ(vrm.humanoid.humanBones[0].node, 4);
    // The head entry does not state useDefaultValues and gets true; the spine entry states false.
    EXPECT_TRUE(vrm.humanoid.humanBones[0].useDefaultValues);
    EXPECT_FALSE(vrm.humanoid.humanBones[1].useDefaultValues);
    // 12.0 is a real number in JSON, so the bone stays at -1, and it does not turn up in the rest
    // text either.
    EXPECT_EQ(vrm.firstPerson.firstPersonBone, -1);
    EXPECT_EQ(vrm.firstPerson.rest, R"({"firstPersonBoneOffset":{"x":0}})");
    EXPECT_EQ(vrm.blendShapeMaster, R"({"blendShapeGroups":[]})");
    // The group with an empty bone list and the bare 3 are dropped. In the group that stays, the
    // string between 4 and 5 is skipped.
    ASSERT_EQ(vrm.secondaryAnimation.boneGroups.size(), 1u);
    EXPECT_EQ(vrm.secondaryAnimation.boneGroups[0].bones, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(vrm.secondaryAnimation.boneGroups[0].rest, R"({"comment":"c"})");
    // Unlike bone groups, collider groups are not dropped when malformed: three entries give three
    // groups, so positions in the list stay the same.
    ASSERT_EQ(vrm.secondaryAnimation.colliderGroups.size(), 3u);
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[0].node, -1);
    // An entry that is no object has an empty rest, while an object with nothing left besides its
    // node has "{}", as the third group shows.
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[0].rest, "");
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[1].node, 2);
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[1].rest, R"({"x":[]})");
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[2].node, -1);
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[2].rest, "{}");
    EXPECT_TRUE(properties.empty());
}

TEST_F(GltfVrmTest, FirstPersonBoneAndEmptyObject)
{
    read(R"({"firstPerson": {"firstPersonBone": 12, "lookAtTypeName": "Bone"}, "humanoid": {"armStretch": 0.05}})");
    EXPECT_EQ(asset.vrmData.firstPerson.firstPersonBone, 12);
    EXPECT_EQ(asset.vrmData.firstPerson.rest, R"({"lookAtTypeName":"Bone"})");
    // Equality with the double 0.05 shows that this field is not narrowed to float, unlike the
    // floatProperties of materials.
    EXPECT_EQ(asset.vrmData.humanoid.armStretch, 0.05);

    // Without a fresh asset the bone 12 from the first read could remain and hide a wrong default.
    asset = qvnx::Asset();
    read("{}");
    EXPECT_TRUE(asset.vrmData.present);
    EXPECT_EQ(asset.vrmData.meta, "");
    EXPECT_EQ(asset.vrmData.firstPerson.firstPersonBone, -1);
}

TEST_F(GltfVrmTest, MaterialPropertyRecords)
{
    // Written as raw text because a json object could not hold the key "_Twice" two times.
    read(R"({"materialProperties": [
        {"name": "skin", "shader": "MToon", "renderQueue": 2450,
         "floatProperties": {"_Cutoff": 0.1, "_Bad": "x", "_Twice": 1, "_Twice": 2},
         "vectorProperties": {"_Color": [1, 0.5, "x", 0], "_No": 3},
         "textureProperties": {"_MainTex": 0, "_Real": 1.0},
         "keywordMap": {"_ALPHA": true, "_TEXT": "true"},
         "tagMap": {"RenderType": "Opaque", "_N": 1}},
        4,
        {"name": "plain"}]})");
    // The bare 4 between the two objects yields no record, so "plain" is at index 1.
    ASSERT_EQ(properties.size(), 2u);
    const VRMProperty& skin = properties[0];
    // Reading alone leaves present false; records that went through a full import have it true.
    EXPECT_FALSE(skin.present);
    EXPECT_EQ(skin.name, "skin");
    EXPECT_EQ(skin.shader, "MToon");
    EXPECT_EQ(skin.renderQueue, 2450.0);
    // The value passes through float: 0.1 becomes about 0.1000000015, which is why the next check
    // expects it to differ from the double 0.1.
    EXPECT_EQ(skin.floatProperties.at("_Cutoff"), static_cast<double>(0.1f));
    EXPECT_NE(skin.floatProperties.at("_Cutoff"), 0.1);
    EXPECT_EQ(skin.floatProperties.count("_Bad"), 0u);
    // Of two equal keys the later one wins.
    EXPECT_EQ(skin.floatProperties.at("_Twice"), 2.0);
    // The string is skipped, not replaced by zero, so the values after it move up: four entries
    // give three numbers, and the last 0 lands at index 2.
    EXPECT_EQ(skin.vectorProperties.at("_Color"), (std::vector<double>{1.0, 0.5, 0.0}));
    EXPECT_EQ(skin.vectorProperties.count("_No"), 0u);
    // "_Real" is missing because 1.0 is not written as an integer.
    EXPECT_EQ(skin.textureProperties, (std::map<std::string, std::int32_t>{{"_MainTex", 0}}));
    EXPECT_EQ(skin.keywordMap, (std::map<std::string, bool>{{"_ALPHA", true}}));
    EXPECT_EQ(skin.tagMap, (std::map<std::string, std::string>{{"RenderType", "Opaque"}}));
    // Slot names are filled in by the material import, which read() does not run.
    EXPECT_TRUE(skin.textureNames.empty());
    // No "renderQueue": the shader's own queue.
    EXPECT_EQ(properties[1].renderQueue, -1.0);
}

TEST_F(GltfVrmTest, EqualRecordsAreSharedByTheMaterials)
{
    const json property = {{"shader", "MToon"}, {"renderQueue", 2000}, {"floatProperties", {{"_Cutoff", 0.5}}}};
    // The records differ in name only, so the test also shows that the name does not count when
    // records are compared.
    json second = property;
    second["name"] = "other name";
    DocumentBuilder builder = vrmDocument(2, json::array({property, second}));
    ASSERT_TRUE(importGlb(builder.glb(), "model.vrm").ok()) << log.err.str();
    // Two records for two materials collapse into one, and both materials point at index 0. A
    // material's index therefore need not equal its record's.
    ASSERT_EQ(asset.vrmData.materialProperties.size(), 1u);
    EXPECT_TRUE(asset.vrmData.materialProperties[0].present);
    ASSERT_TRUE(vrmMaterial(asset, 0) && vrmMaterial(asset, 1));
    EXPECT_EQ(vrmMaterial(asset, 0)->vrmPropertyIndex, 0);
    EXPECT_EQ(vrmMaterial(asset, 1)->vrmPropertyIndex, 0);
    EXPECT_EQ(vrmMaterial(asset, 1)->kind(), qvnmat::VRMKind);
    EXPECT_TRUE(log.warn.str().empty()) << log.warn.str();
}

TEST_F(GltfVrmTest, TexturePropertiesNameTheSlotsOfTheirTexture)
{
    DocumentBuilder builder = vrmDocument(
        1, json::array({{{"shader", "MToon"}, {"textureProperties", {{"_MainTex", 0}, {"_Occlusion", 1}}}}}));
    // The order matters: the texture properties and the material refer to these textures by
    // number, 0 and then 1.
    addTexture(builder, addViewImage(builder, solidPng(1, 1, {10, 20, 30}), "image/png"));
    addTexture(builder, addViewImage(builder, solidPng(1, 1, {40, 50, 60}), "image/png"));
    builder.doc["materials"][0]["pbrMetallicRoughness"] = {{"baseColorTexture", {{"index", 0}}}};
    builder.doc["materials"][0]["occlusionTexture"] = {{"index", 1}};
    ASSERT_TRUE(importGlb(builder.glb(), "model.vrm").ok()) << log.err.str();
    ASSERT_EQ(asset.vrmData.materialProperties.size(), 1u);
    // A slot whose texture matches no property still has an entry, with an empty set of names.
    const auto& names = asset.vrmData.materialProperties[0].textureNames;
    // BaseColor holds texture 0 itself; Occlusion holds a channel image made from texture 1.
    EXPECT_EQ(names, (std::map<qvnmat::AttributeSlot, std::set<std::string>>{{qvnmat::BaseColor, {"_MainTex"}},
                                                                             {qvnmat::Occlusion, {}}}));
}

TEST_F(GltfVrmTest, RecordCountsThatDoNotMatchAreIgnored)
{
    // Two records against three materials. The import still succeeds, but none of the records is
    // kept, not even for the first two materials.
    DocumentBuilder builder = vrmDocument(3, json::array({{{"shader", "a"}}, {{"shader", "b"}}}));
    ASSERT_TRUE(importGlb(builder.glb(), "model.vrm").ok()) << log.err.str();
    EXPECT_EQ(log.warn.str(),
              "WARNING: VRM materialProperties size does not match number of GLTF materials, ignoring them.\n");
    EXPECT_TRUE(asset.vrmData.materialProperties.empty());
    // The materials are still VRM materials; index -1 marks that they have no record.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(vrmMaterial(asset, i)) << i;
        EXPECT_EQ(vrmMaterial(asset, i)->vrmPropertyIndex, -1);
    }
}

TEST_F(GltfVrmTest, VersionsInputsAndPlainFiles)
{
    // Another version warns and is read all the same; "0.0" does not warn.
    for (const char* version : {"1.0", "0.0"}) {
        DocumentBuilder builder = vrmDocument(1, json::array({{{"shader", "a"}}}));
        builder.doc["extensions"]["VRM"]["specVersion"] = version;
        builder.doc["extensions"]["VRM"]["humanoid"] = {{"armStretch", 0.5}};
        asset = qvnx::Asset();
        // The stream gathers text over both passes, so it is emptied for the exact comparison
        // below.
        log.warn.str("");
        ASSERT_TRUE(importGlb(builder.glb(), "model.vrm").ok()) << log.err.str();
        EXPECT_EQ(asset.vrmData.humanoid.armStretch, 0.5) << version;
        const std::string warning = std::string("WARNING: Found a VRM extension with a version different from 0.0 (") +
                                    version + "). Attempting to parse anyway.\n";
        EXPECT_EQ(log.warn.str(), std::string(version) == "1.0" ? warning : "") << version;
    }

    // A file that fails the required-extension check has its VRM data already.
    {
        DocumentBuilder builder = vrmDocument(1, json::array({{{"shader", "a"}}}));
        builder.doc["extensionsRequired"] = {"EXT_unknown_thing"};
        asset = qvnx::Asset();
        EXPECT_FALSE(importGlb(builder.glb(), "model.vrm").ok());
        // The VRM data is read before that check, so present being true does not mean that the
        // import succeeded.
        EXPECT_TRUE(asset.vrmData.present);
    }

    // On standard input the stream itself tells that it holds VRM data: the same data and
    // VRM materials as from a file; a stream without the extension stays plain glTF.
    for (const bool withVrm : {true, false}) {
        DocumentBuilder builder = vrmDocument(1, json::array({{{"shader", "a"}}}));
        builder.doc["extensions"]["VRM"]["humanoid"] = {{"armStretch", 0.25}};
        // Only the extension is removed; the triangle and the material stay, so any difference in
        // the result comes from the extension.
        if (!withVrm)
            builder.doc.erase("extensions");
        asset = qvnx::Asset();
        testing::internal::CaptureStdout();
        const qvn::Result result = importStdin(builder.glb());
        // The captured text is dropped. The capture must end before the ASSERT below, which could
        // leave the test with it still active, and googletest allows only one stdout capture at a
        // time.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.ok()) << result.messageText() << log.err.str();
        EXPECT_EQ(asset.vrmData.present, withVrm);
        EXPECT_EQ(static_cast<bool>(vrmMaterial(asset, 0)), withVrm);
        if (withVrm) {
            EXPECT_EQ(asset.vrmData.humanoid.armStretch, 0.25);
            ASSERT_EQ(asset.vrmData.materialProperties.size(), 1u);
            EXPECT_EQ(vrmMaterial(asset, 0)->vrmPropertyIndex, 0);
        }
    }

    // A plain glTF file never yields a VRM material.
    DocumentBuilder plain;
    plain.triangle();
    // One empty material object is enough to give the asset a material group to look at.
    plain.doc["materials"] = json::array({json::object()});
    asset = qvnx::Asset();
    ASSERT_TRUE(importText(plain.text()).ok());
    EXPECT_EQ(asset.materialGroups.at(0)->getActiveMaterial()->kind(), qvnmat::GLTFKind);
    EXPECT_FALSE(asset.vrmData.present);
}

} // namespace
