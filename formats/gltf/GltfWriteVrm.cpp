// The VRM 0.x extension object of VRM output: the typed parts of the stored VRM data put back
// into the JSON texts the importer kept, with node references renumbered for this export.

#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/gltf/GltfWriteExtensions.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/MaterialGroup.h"
#include "material/VRMMaterial.h"

#include <optional>

namespace qvnx::gltf {

namespace {

using VRMProperty = qvnmat::VRMMaterial::VRMMaterialProperty;

// A stored text as JSON; empty when it does not parse.
std::optional<picojson::value> parseStored(const std::string& text)
{
    picojson::value value;
    if (!picojson::parse(value, text).empty())
        return std::nullopt;
    return value;
}

// A stored text as a JSON object; empty when it does not parse or is another kind of value.
std::optional<picojson::object> parseStoredObject(const std::string& text)
{
    std::optional<picojson::value> value = parseStored(text);
    if (!value || !value->is<picojson::object>())
        return std::nullopt;
    return std::move(value->get<picojson::object>());
}

picojson::value secondaryAnimationOf(const VRMData::SecondaryAnimation& secondary)
{
    picojson::array boneGroups;
    for (const VRMData::BoneGroup& group : secondary.boneGroups) {
        std::optional<picojson::object> entry = parseStoredObject(group.rest);
        if (!entry)
            continue;
        picojson::array bones;
        for (const std::int32_t bone : group.bones)
            bones.push_back(jsonNumber(bone));
        (*entry)["bones"] = picojson::value(std::move(bones));
        boneGroups.emplace_back(std::move(*entry));
    }
    picojson::array colliderGroups;
    for (const VRMData::ColliderGroup& group : secondary.colliderGroups) {
        std::optional<picojson::object> entry = parseStoredObject(group.rest);
        if (!entry)
            continue;
        (*entry)["node"] = jsonNumber(group.node);
        colliderGroups.emplace_back(std::move(*entry));
    }
    picojson::object out;
    out["boneGroups"] = picojson::value(std::move(boneGroups));
    out["colliderGroups"] = picojson::value(std::move(colliderGroups));
    return picojson::value(std::move(out));
}

picojson::value humanoidOf(const VRMData::Humanoid& humanoid)
{
    picojson::array bones;
    for (const VRMData::HumanBone& bone : humanoid.humanBones) {
        picojson::object entry;
        entry["bone"] = picojson::value(bone.bone);
        entry["node"] = jsonNumber(bone.node);
        entry["useDefaultValues"] = picojson::value(bone.useDefaultValues);
        bones.emplace_back(std::move(entry));
    }
    picojson::object out;
    out["armStretch"] = jsonNumber(humanoid.armStretch);
    out["feetSpacing"] = jsonNumber(humanoid.feetSpacing);
    out["hasTranslationDoF"] = picojson::value(humanoid.hasTranslationDoF);
    out["humanBones"] = picojson::value(std::move(bones));
    return picojson::value(std::move(out));
}

// The glTF texture exported for the group's slot, or -1.
std::int32_t slotTextureIndex(const TextureExportContext& context, std::int32_t group, qvnmat::AttributeSlot slot)
{
    const auto slots = context.slotMap.find(group);
    if (slots == context.slotMap.end())
        return -1;
    const auto found = slots->second.find(static_cast<std::int32_t>(slot));
    return found == slots->second.end() ? -1 : found->second;
}

// "textureProperties": every name of a slot that exported a texture for the group gets that
// texture's index; slots go in ascending order, so a name under two slots keeps the later.
picojson::object texturePropertiesOf(const VRMProperty& property, std::int32_t group,
                                     const TextureExportContext& context)
{
    picojson::object out;
    for (const auto& [slot, names] : property.textureNames) {
        const std::int32_t texture = slotTextureIndex(context, group, slot);
        if (texture < 0)
            continue;
        for (const std::string& name : names)
            out[name] = jsonNumber(texture);
    }
    return out;
}

picojson::value propertyEntry(const VRMProperty& property, std::int32_t group, const TextureExportContext& context)
{
    picojson::object floats;
    for (const auto& [name, value] : property.floatProperties)
        floats[name] = jsonNumber(value);
    picojson::object vectors;
    for (const auto& [name, values] : property.vectorProperties)
        vectors[name] = jsonNumberArray(values);
    picojson::object keywords;
    for (const auto& [name, value] : property.keywordMap)
        keywords[name] = picojson::value(value);
    picojson::object tags;
    for (const auto& [name, value] : property.tagMap)
        tags[name] = picojson::value(value);

    picojson::object out;
    out["name"] = picojson::value(property.name);
    out["renderQueue"] = jsonNumber(property.renderQueue);
    out["shader"] = picojson::value(property.shader);
    out["floatProperties"] = picojson::value(std::move(floats));
    out["vectorProperties"] = picojson::value(std::move(vectors));
    out["textureProperties"] = picojson::value(texturePropertiesOf(property, group, context));
    out["keywordMap"] = picojson::value(std::move(keywords));
    out["tagMap"] = picojson::value(std::move(tags));
    return picojson::value(std::move(out));
}

picojson::value gltfShaderEntry()
{
    picojson::object out;
    out["shader"] = picojson::value("VRM_USE_GLTFSHADER");
    return picojson::value(std::move(out));
}

// One entry per material group, so that readers can index the list like "materials": the
// property record of the material the material writer writes for the group when that is a
// VRM material with a record in the asset, else the plain glTF shader.
picojson::value materialPropertiesOf(const Asset& asset, const TextureExportContext& context)
{
    const std::vector<VRMProperty>& properties = asset.vrmData.materialProperties;
    picojson::array out;
    out.reserve(asset.materialGroups.size());
    for (std::size_t g = 0; g < asset.materialGroups.size(); ++g) {
        const auto material =
            std::dynamic_pointer_cast<qvnmat::VRMMaterial>(qvnmat::getGLTFMaterial(asset.materialGroups[g]));
        const std::int32_t index = material ? material->vrmPropertyIndex : -1;
        if (index < 0 || static_cast<std::size_t>(index) >= properties.size() ||
            !properties[static_cast<std::size_t>(index)].present) {
            out.push_back(gltfShaderEntry());
            continue;
        }
        out.push_back(
            propertyEntry(properties[static_cast<std::size_t>(index)], static_cast<std::int32_t>(g), context));
    }
    return picojson::value(std::move(out));
}

} // namespace

picojson::object makeVrmExtension(const Asset& asset, const TextureExportContext& context)
{
    const VRMData& vrm = asset.vrmData;
    picojson::object out;
    out["specVersion"] = picojson::value("0.0");
    out["exporterVersion"] = picojson::value("Quorvane3DProcessor");
    if (std::optional<picojson::value> meta = parseStored(vrm.meta))
        out["meta"] = std::move(*meta);
    if (std::optional<picojson::object> firstPerson = parseStoredObject(vrm.firstPerson.rest)) {
        if (vrm.firstPerson.firstPersonBone >= 0)
            (*firstPerson)["firstPersonBone"] = jsonNumber(vrm.firstPerson.firstPersonBone);
        out["firstPerson"] = picojson::value(std::move(*firstPerson));
    }
    if (std::optional<picojson::value> blendShapes = parseStored(vrm.blendShapeMaster))
        out["blendShapeMaster"] = std::move(*blendShapes);
    out["secondaryAnimation"] = secondaryAnimationOf(vrm.secondaryAnimation);
    out["humanoid"] = humanoidOf(vrm.humanoid);
    out["materialProperties"] = materialPropertiesOf(asset, context);
    return out;
}

std::atomic<bool>& vrmRemapWarned()
{
    static std::atomic<bool> warned{false};
    return warned;
}

void remapVrmNodeIndex(const Asset& asset, const NodeIndexMap& nodeIndices, std::int32_t& index)
{
    // The stored index is looked up as the unsigned key it was filed under, so -1 finds
    // nothing and stays -1.
    const auto source = asset.sourceNodeIds.find(static_cast<std::uint32_t>(index));
    if (source != asset.sourceNodeIds.end()) {
        const auto written = nodeIndices.find(source->second);
        if (written != nodeIndices.end()) {
            index = written->second;
            return;
        }
    }
    if (!vrmRemapWarned().exchange(true))
        warningStream(2) << "Failed to remap VRM bone index, keeping original. Results may animate wrong." << std::endl;
}

void remapVrmNodeIndices(Asset& asset, const NodeIndexMap& nodeIndices)
{
    VRMData& vrm = asset.vrmData;
    for (VRMData::HumanBone& bone : vrm.humanoid.humanBones)
        remapVrmNodeIndex(asset, nodeIndices, bone.node);
    remapVrmNodeIndex(asset, nodeIndices, vrm.firstPerson.firstPersonBone);
    for (VRMData::BoneGroup& group : vrm.secondaryAnimation.boneGroups)
        for (std::int32_t& bone : group.bones)
            remapVrmNodeIndex(asset, nodeIndices, bone);
    for (VRMData::ColliderGroup& group : vrm.secondaryAnimation.colliderGroups)
        remapVrmNodeIndex(asset, nodeIndices, group.node);
}

} // namespace qvnx::gltf
