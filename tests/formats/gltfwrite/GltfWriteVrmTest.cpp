// The VRM 0.x object: the stored texts with the typed parts put back, the material property
// entries per material group, and the renumbering of node references.

#include "formats/gltf/GltfWriteExtensions.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/VRMMaterial.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <cmath>
#include <limits>

namespace gltfwrite_test {
namespace {

using VRMProperty = qvnmat::VRMMaterial::VRMMaterialProperty;

// Serialises the value and parses the text again as the other library's type. Objects then compare
// by content whatever the order of their keys, while arrays still compare element by element.
json asJson(const picojson::value& value) { return json::parse(value.serialize()); }

// The index points into asset.vrmData.materialProperties; the tests pass -1 for a material that
// has no record there.
std::shared_ptr<qvnmat::VRMMaterial> vrmMaterial(std::int32_t propertyIndex)
{
    auto material = std::make_shared<qvnmat::VRMMaterial>();
    material->vrmPropertyIndex = propertyIndex;
    return material;
}

std::shared_ptr<qvnmat::MaterialGroup> groupOf(std::vector<std::shared_ptr<qvnmat::IMaterial>> materials)
{
    return std::make_shared<qvnmat::MaterialGroup>(std::move(materials));
}

// The whole entry expected for a group without a usable property record: just the shader name,
// without "name", "renderQueue" or any of the five maps.
const json kGltfShader = {{"shader", "VRM_USE_GLTFSHADER"}};

class GltfWriteVrm : public GltfWriteTest {
protected:
    GltfWriteVrm()
    {
        asset.vrmData.present = true;
        asset.materialGroups.clear();
    }
    // Builds the object anew from the current asset and context, so a test may change either one
    // between calls.
    json vrmObject() { return asJson(picojson::value(qvnx::gltf::makeVrmExtension(asset, context))); }

    qvnx::Asset asset;
    // Its slotMap is keyed by material group index, then by texture slot, and gives the index of
    // the written texture. Tests without textures leave it empty.
    qvnx::gltf::TextureExportContext context;
};

// Typed fields and stored texts must merge into one object per part. Array elements whose text
// gives no object are dropped, not written half filled.
TEST_F(GltfWriteVrm, TypedPartsGoBackIntoTheStoredTexts)
{
    qvnx::VRMData& vrm = asset.vrmData;
    vrm.meta = R"({"title":"T","author":"A"})";
    vrm.humanoid = {0.05, 0.0, true, {{"hips", 1, true}, {"spine", 2, false}}};
    // The typed bone is added to the parsed object as "firstPersonBone": 7, beside the members the
    // text already has.
    vrm.firstPerson = {7, R"({"lookAtTypeName":"Bone","meshAnnotations":[{"mesh":3}]})"};
    vrm.blendShapeMaster = R"({"blendShapeGroups":[{"binds":[{"mesh":2,"index":0}]}]})";
    // Four groups give two entries. The first joins bones 4 and 5 with "center" and "comment"; the
    // second, with no bones and an empty object, still gets an empty "bones" array. "not json"
    // does not parse and "[1]" is no object, so both groups with bone 6 disappear.
    vrm.secondaryAnimation.boneGroups = {
        {{4, 5}, R"({"center":9,"comment":"c"})"}, {{}, "{}"}, {{6}, "not json"}, {{6}, "[1]"}};
    // Again two of four survive: node -1 with its "colliders", and node 4 from a bare "{}". The
    // empty text and the number 3 give no object to put "node" into, so nodes 2 and 3 are dropped.
    vrm.secondaryAnimation.colliderGroups = {{-1, R"({"colliders":[]})"}, {2, ""}, {3, "3"}, {4, "{}"}};

    // Node references inside the texts ("center", "mesh") are written back as they were.
    const json expected = {
        {"specVersion", "0.0"},
        {"exporterVersion", "Quorvane3DProcessor"},
        {"meta", {{"title", "T"}, {"author", "A"}}},
        {"firstPerson", {{"firstPersonBone", 7}, {"lookAtTypeName", "Bone"}, {"meshAnnotations", {{{"mesh", 3}}}}}},
        {"blendShapeMaster", {{"blendShapeGroups", {{{"binds", {{{"mesh", 2}, {"index", 0}}}}}}}}},
        {"secondaryAnimation",
         {{"boneGroups", {{{"bones", {4, 5}}, {"center", 9}, {"comment", "c"}}, {{"bones", json::array()}}}},
          {"colliderGroups", {{{"colliders", json::array()}, {"node", -1}}, {{"node", 4}}}}}},
        {"humanoid",
         {{"armStretch", 0.05},
          {"feetSpacing", 0.0},
          {"hasTranslationDoF", true},
          {"humanBones",
           {{{"bone", "hips"}, {"node", 1}, {"useDefaultValues", true}},
            {{"bone", "spine"}, {"node", 2}, {"useDefaultValues", false}}}}}},
        {"materialProperties", json::array()}};
    EXPECT_EQ(vrmObject(), expected);

    // The pruning of the document takes the empty arrays away, the bone group's "bones" too.
    picojson::value pruned(qvnx::gltf::makeVrmExtension(asset, context));
    // Works in place on the value. The objects that held the empty arrays are expected to stay, so
    // the indices below are those of the expected value above: bone group 1 had no bones, collider
    // group 0 no colliders.
    qvnx::gltf::removeEmptyArrays(pruned);
    const json out = asJson(pruned);
    EXPECT_FALSE(out["secondaryAnimation"]["boneGroups"][1].contains("bones"));
    EXPECT_FALSE(out["secondaryAnimation"]["colliderGroups"][0].contains("colliders"));
    EXPECT_FALSE(out.contains("materialProperties"));
}

// Each text is judged by itself: "meta" and "blendShapeMaster" accept any JSON value used here,
// even a string, a number or an array, while "firstPerson" needs an object. Bone 0 is a real node
// and is written, whereas -1 with "{}" leaves an empty object.
TEST_F(GltfWriteVrm, TextsThatDoNotParseLeaveTheirPartOut)
{
    const struct {
        const char* meta;
        const char* firstPerson;
        std::int32_t firstPersonBone;
        const char* blendShapeMaster;
        json expectedMeta;        // null: no "meta"
        json expectedFirstPerson; // null: no "firstPerson"
        bool blendShapes;
    } cases[] = {
        {"", "", 3, "", nullptr, nullptr, false},
        {"not json", "[1, 2]", 3, "{", nullptr, nullptr, false},
        {"\"just text\"", "{}", -1, "[]", "just text", json::object(), true},
        {"4", "{\"x\":1}", 0, "{}", 4, {{"x", 1}, {"firstPersonBone", 0}}, true},
    };
    for (const auto& c : cases) {
        asset.vrmData.meta = c.meta;
        asset.vrmData.firstPerson = {c.firstPersonBone, c.firstPerson};
        asset.vrmData.blendShapeMaster = c.blendShapeMaster;
        const json out = vrmObject();
        const std::string label = std::string("meta ") + c.meta + ", first person " + c.firstPerson;
        // A missing key gives the default, a null value, which matches the nullptr in the table.
        // One comparison thus covers both absence and content.
        EXPECT_EQ(out.value("meta", json()), c.expectedMeta) << label;
        EXPECT_EQ(out.value("firstPerson", json()), c.expectedFirstPerson) << label;
        EXPECT_EQ(out.contains("blendShapeMaster"), c.blendShapes) << label;
        // These two parts come from typed fields, so a bad text elsewhere must not take them away.
        EXPECT_TRUE(out.contains("humanoid") && out.contains("secondaryAnimation")) << label;
    }
    // Leaving a part out is silent, and the check after the loop covers all four cases together.
    EXPECT_TRUE(log.warn.str().empty() && log.err.str().empty()) << log.warn.str() << log.err.str();
}

// The entries stand in material group order, so a group that has nothing to say still needs its
// placeholder; without it the entries after it would move to the wrong material.
TEST_F(GltfWriteVrm, MaterialPropertiesHaveOneEntryPerGroup)
{
    VRMProperty full;
    full.present = true;
    full.name = "skin";
    full.renderQueue = 2450;
    full.shader = "VRM/MToon";
    // Each slot lists the property names that used its texture. On export the slot's new texture
    // index is written under those names, so "A" follows the base colour and "B" the normal map.
    full.textureNames = {{qvnmat::BaseColor, {"A"}}, {qvnmat::TSNormal, {"B"}}};
    full.floatProperties = {{"_Cutoff", 0.5}};
    full.vectorProperties = {{"_Color", {1.0, 0.5, 0.25, 1.0}}};
    // Imported texture indices are stale after export and are not written.
    full.textureProperties = {{"A", 9}};
    full.keywordMap = {{"_ALPHATEST_ON", true}};
    full.tagMap = {{"RenderType", "TransparentCutout"}};
    // Differs from the full record in this flag alone, so the fallback entry for group 4 can come
    // from nothing else.
    VRMProperty absent = full;
    absent.present = false;
    VRMProperty twice;
    twice.present = true;
    twice.renderQueue = -1;
    // "X" stands under both slots. With base colour at texture 4 and emissive at 7 (group 5
    // below), "Y" becomes 4 and "X" ends as 7, the emissive index.
    twice.textureNames = {{qvnmat::BaseColor, {"X", "Y"}}, {qvnmat::Emissive, {"X"}}};
    // The material indices below count into this list: 0 is full, 1 absent, 2 twice, and 3 is the
    // first index past the end.
    asset.vrmData.materialProperties = {full, absent, twice};

    asset.materialGroups = {
        groupOf({vrmMaterial(0)}),                  // 0: base colour became texture 3, no normal texture
        groupOf({vrmMaterial(-1)}),                 // 1: no record
        groupOf({vrmMaterial(3)}),                  // 2: index past the list
        colouredGroup(1, 1, 1, "plain"),            // 3: not a VRM material
        groupOf({vrmMaterial(1)}),                  // 4: record not in the asset
        groupOf({vrmMaterial(2)}),                  // 5: a name under two slots
        groupOf({vrmMaterial(-1), vrmMaterial(0)}), // 6: the written material is the first
        nullptr,                                    // 7: no group at all
        groupOf({vrmMaterial(0)}),                  // 8: the shared record, other textures
    };
    // The keys are positions in materialGroups. Group 0 has no normal slot here, so "B" is missing
    // from its entry although the record names it.
    context.slotMap[0] = {{qvnmat::BaseColor, 3}};
    context.slotMap[5] = {{qvnmat::BaseColor, 4}, {qvnmat::Emissive, 7}};
    context.slotMap[8] = {{qvnmat::BaseColor, 1}, {qvnmat::TSNormal, 2}};

    const json fullEntry = {{"name", "skin"},
                            {"renderQueue", 2450},
                            {"shader", "VRM/MToon"},
                            {"floatProperties", {{"_Cutoff", 0.5}}},
                            {"vectorProperties", {{"_Color", {1.0, 0.5, 0.25, 1.0}}}},
                            {"textureProperties", {{"A", 3}}},
                            {"keywordMap", {{"_ALPHATEST_ON", true}}},
                            {"tagMap", {{"RenderType", "TransparentCutout"}}}};
    // Groups 0 and 8 use the same record but have their own slot maps, so only "textureProperties"
    // may differ: A is 3 for group 0 and 1 for group 8, which also gets B as 2.
    json sharedEntry = fullEntry;
    sharedEntry["textureProperties"] = {{"A", 1}, {"B", 2}};
    // The five maps are there even when empty.
    const json twiceEntry = {{"name", ""},
                             {"renderQueue", -1},
                             {"shader", ""},
                             {"floatProperties", json::object()},
                             {"vectorProperties", json::object()},
                             {"textureProperties", {{"X", 7}, {"Y", 4}}},
                             {"keywordMap", json::object()},
                             {"tagMap", json::object()}};
    const json expected = {fullEntry,  kGltfShader, kGltfShader, kGltfShader, kGltfShader,
                           twiceEntry, kGltfShader, kGltfShader, sharedEntry};
    EXPECT_EQ(vrmObject()["materialProperties"], expected);
}

// Adds the two tables a node reference passes through: source node to node id in the asset, then
// node id to written index in the map. Source node 0, for example, goes to id 10 and on to index
// 2.
class GltfWriteVrmRemap : public GltfWriteVrm {
protected:
    GltfWriteVrmRemap()
    {
        // The flag outlives a remap call, so a warning given earlier in the process would silence
        // the one these tests expect.
        qvnx::gltf::vrmRemapWarned() = false;
        // Source node i was given node id 10 + i; the export numbers them anew.
        asset.sourceNodeIds = {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}};
        // Id 14 is left out to stand for a node that was not exported, while 13 is present with
        // the value -1; the two cases are treated differently.
        nodes = {{10, 2}, {11, 0}, {12, 1}, {13, -1}};
    }
    qvnx::gltf::NodeIndexMap nodes;
};

// Bones, first-person bone, spring bone groups and collider groups must all go through both
// tables. Source node 1, for instance, has id 11 and becomes 0.
TEST_F(GltfWriteVrmRemap, NodeReferencesFollowTheNewNodeOrder)
{
    qvnx::VRMData& vrm = asset.vrmData;
    vrm.humanoid.humanBones = {{"hips", 0, true}, {"spine", 1, true}, {"head", 2, true}, {"neck", 3, true}};
    vrm.firstPerson.firstPersonBone = 2;
    vrm.secondaryAnimation.boneGroups = {{{1, 0}, "{}"}};
    vrm.secondaryAnimation.colliderGroups = {{0, "{}"}};
    // Rewrites the asset in place; vrm refers into it, so the checks below read the new values.
    qvnx::gltf::remapVrmNodeIndices(asset, nodes);

    std::vector<std::int32_t> bones;
    for (const auto& bone : vrm.humanoid.humanBones)
        bones.push_back(bone.node);
    // A node the export maps to -1 takes that value.
    EXPECT_EQ(bones, (std::vector<std::int32_t>{2, 0, 1, -1}));
    EXPECT_EQ(vrm.firstPerson.firstPersonBone, 1);
    // The list {1, 0} becomes {0, 2}: each element is replaced where it stands, so the order of
    // the bones is kept.
    EXPECT_EQ(vrm.secondaryAnimation.boneGroups[0].bones, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(vrm.secondaryAnimation.colliderGroups[0].node, 2);
    // A mapping to -1 counts as found, so the neck bone raises no warning and leaves the flag
    // down.
    EXPECT_TRUE(log.warn.str().empty()) << log.warn.str();
    EXPECT_FALSE(qvnx::gltf::vrmRemapWarned());
}

// A reference that drops out at either table stays as it was, and does not stop the remaining
// ones: source node 0 still becomes 2 after two failures.
TEST_F(GltfWriteVrmRemap, UnmappedReferencesKeepTheirValueAndWarnOnce)
{
    const std::string warning =
        "WARNING: Failed to remap VRM bone index, keeping original. Results may animate wrong.\n";
    qvnx::VRMData& vrm = asset.vrmData;
    // 9 is no source node, 4 is a source node the export did not write, -1 is looked up too.
    vrm.humanoid.humanBones = {{"hips", 9, true}, {"spine", 4, true}, {"head", 0, true}};
    vrm.firstPerson.firstPersonBone = -1;
    vrm.secondaryAnimation.colliderGroups = {{-1, "{}"}};
    qvnx::gltf::remapVrmNodeIndices(asset, nodes);
    EXPECT_EQ(vrm.humanoid.humanBones[0].node, 9);
    EXPECT_EQ(vrm.humanoid.humanBones[1].node, 4);
    EXPECT_EQ(vrm.humanoid.humanBones[2].node, 2);
    EXPECT_EQ(vrm.firstPerson.firstPersonBone, -1);
    // Four references fail here (9, 4 and the two of -1), yet the log holds the text once.
    EXPECT_EQ(log.warn.str(), warning);

    // The first-person bone -1 is not written; the collider group is, with its -1.
    const json out = vrmObject();
    EXPECT_FALSE(out.contains("firstPerson"));
    EXPECT_EQ(out["secondaryAnimation"]["colliderGroups"], json::array({{{"node", -1}}}));

    // A later failure in the same run writes nothing.
    qvnx::Asset other;
    // This asset has no source node ids at all, so 5 cannot be found. The unchanged log shows that
    // the flag holds across assets, not just within one call.
    other.vrmData.humanoid.humanBones = {{"hips", 5, true}};
    qvnx::gltf::remapVrmNodeIndices(other, nodes);
    EXPECT_EQ(other.vrmData.humanoid.humanBones[0].node, 5);
    EXPECT_EQ(log.warn.str(), warning);
}

// JSON has no form for NaN, so the builder throws, and the export around it must turn the
// exception into a false result, an error text and no file.
TEST_F(GltfWriteVrm, NonFiniteNumberFailsTheExport)
{
    qvnx::gltf::vrmRemapWarned() = true;
    // One mesh with its node gives the export something to write, so that the number is what stops
    // it.
    asset.meshes.push_back(makeStrip(1));
    addMeshNode(asset.rootNode, 0);
    asset.vrmData.humanoid.armStretch = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(qvnx::gltf::makeVrmExtension(asset, context), std::overflow_error);
    EXPECT_FALSE(write(asset, gltfFamilyEntry(2), "model.vrm", true, true));
    EXPECT_FALSE(std::filesystem::exists(path("model.vrm")));
    EXPECT_NE(log.err.str().find("not finite"), std::string::npos) << log.err.str();
}

} // namespace
} // namespace gltfwrite_test
