/*
 * Copies a VRM 0.x extension object into the asset's VRM data and a list of material property
 * records. Members with fields of their own are taken over when their JSON type fits; otherwise
 * the field keeps its initial value and reading goes on, so a malformed part does not stop the
 * import. Parts without such fields are kept as compact JSON text, from which members that are
 * stored separately have been cut. The input document is read only: the cutting happens on copies.
 */
#include "formats/gltf/GltfVrmImport.h"

#include "asset/Asset.h"
#include "formats/gltf/GltfJson.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace qvnx::gltf {

namespace {

using VRMProperty = qvnmat::VRMMaterial::VRMMaterialProperty;

// Compact JSON text of a copy of the value without the named member (the other members keep
// their order). removed, when given, receives a copy of the removed member's value.
std::string textWithout(const rapidjson::Value& value, const char* member, rapidjson::Document* removed = nullptr)
{
    // The copy has its own allocator, so erasing from it leaves the source value as it was. A null
    // member name, or a value that is no object, is written out whole.
    rapidjson::Document copy;
    copy.CopyFrom(value, copy.GetAllocator());
    if (member && copy.IsObject()) {
        const auto found = copy.FindMember(member);
        if (found != copy.MemberEnd()) {
            // The value is copied before the erase destroys it, and into the allocator of removed,
            // so it outlives the local copy.
            if (removed)
                removed->CopyFrom(found->value, removed->GetAllocator());
            // EraseMember shifts the later members down; RemoveMember would move the last one into
            // the gap and change the order.
            copy.EraseMember(found);
        }
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    copy.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void readHumanoid(const rapidjson::Value& humanoid, VRMData::Humanoid& out)
{
    if (const auto* value = findMember(humanoid, "armStretch"); value && value->IsNumber())
        out.armStretch = value->GetDouble();
    if (const auto* value = findMember(humanoid, "feetSpacing"); value && value->IsNumber())
        out.feetSpacing = value->GetDouble();
    if (const auto* value = findMember(humanoid, "hasTranslationDoF"); value && value->IsBool())
        out.hasTranslationDoF = value->GetBool();
    // The scalar settings are read above this point because a humanoid without a bone array
    // returns here and should still keep them.
    const auto* bones = findMember(humanoid, "humanBones");
    if (!bones || !bones->IsArray())
        return;
    for (const auto& element : bones->GetArray()) {
        if (!element.IsObject())
            continue;
        VRMData::HumanBone bone;
        if (const auto* value = findMember(element, "bone"); value && value->IsString())
            bone.bone.assign(value->GetString(), value->GetStringLength());
        // IsInt is false for a JSON real, so a node written as 3.0 leaves the field at its initial
        // value.
        if (const auto* value = findMember(element, "node"); value && value->IsInt())
            bone.node = value->GetInt();
        if (const auto* value = findMember(element, "useDefaultValues"); value && value->IsBool())
            bone.useDefaultValues = value->GetBool();
        // An entry is kept only with a bone name and a node number of 0 or more; the others are
        // dropped without a message.
        if (!bone.bone.empty() && bone.node >= 0)
            out.humanBones.push_back(std::move(bone));
    }
}

// The explicit length keeps NUL characters inside the string, where a plain C string would end at
// the first one.
std::string stringOf(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Each member of an object value passes through enter (name, member value).
template <class Enter>
void forEachMember(const rapidjson::Value* object, Enter enter)
{
    // A null object is accepted, so callers can hand over the result of findMember without testing
    // it.
    if (!object || !object->IsObject())
        return;
    for (const auto& member : object->GetObject())
        enter(stringOf(member.name), member.value);
}

VRMProperty readMaterialProperty(const rapidjson::Value& element)
{
    VRMProperty property;
    // Without a "renderQueue" the record takes the shader's own queue (-1).
    property.renderQueue = -1.0;
    if (const auto* value = findMember(element, "name"); value && value->IsString())
        property.name = stringOf(*value);
    if (const auto* value = findMember(element, "shader"); value && value->IsString())
        property.shader = stringOf(*value);
    if (const auto* value = findMember(element, "renderQueue"); value && value->IsNumber())
        property.renderQueue = value->GetDouble();
    // Each number goes through 32-bit float and back, so 0.1 is stored as about 0.100000001490116.
    // A name that occurs twice keeps its last number.
    forEachMember(findMember(element, "floatProperties"), [&](const std::string& name, const rapidjson::Value& value) {
        if (value.IsNumber())
            property.floatProperties[name] = static_cast<double>(static_cast<float>(value.GetDouble()));
    });
    forEachMember(findMember(element, "vectorProperties"), [&](const std::string& name, const rapidjson::Value& value) {
        if (!value.IsArray())
            return;
        // Elements that are no numbers are left out and the later ones move up: [1, "x", 3]
        // becomes [1, 3]. An empty array still makes an entry. Unlike the float properties, these
        // keep double precision.
        std::vector<double> numbers;
        for (const auto& number : value.GetArray())
            if (number.IsNumber())
                numbers.push_back(number.GetDouble());
        property.vectorProperties[name] = std::move(numbers);
    });
    forEachMember(findMember(element, "textureProperties"),
                  [&](const std::string& name, const rapidjson::Value& value) {
                      if (value.IsInt())
                          property.textureProperties[name] = value.GetInt();
                  });
    forEachMember(findMember(element, "keywordMap"), [&](const std::string& name, const rapidjson::Value& value) {
        if (value.IsBool())
            property.keywordMap[name] = value.GetBool();
    });
    forEachMember(findMember(element, "tagMap"), [&](const std::string& name, const rapidjson::Value& value) {
        if (value.IsString())
            property.tagMap[name] = stringOf(value);
    });
    return property;
}

void readSecondaryAnimation(const rapidjson::Value& secondary, VRMData::SecondaryAnimation& out)
{
    if (const auto* groups = findMember(secondary, "boneGroups"); groups && groups->IsArray()) {
        for (const auto& element : groups->GetArray()) {
            if (!element.IsObject())
                continue;
            VRMData::BoneGroup group;
            if (const auto* bones = findMember(element, "bones"); bones && bones->IsArray())
                for (const auto& bone : bones->GetArray())
                    if (bone.IsInt())
                        group.bones.push_back(bone.GetInt());
            // A group is worth keeping only with at least one integer bone: [4, 7.0, "x"] keeps
            // just 4, and ["x"] drops the whole group, its other settings included.
            if (group.bones.empty())
                continue;
            group.rest = textWithout(element, "bones");
            out.boneGroups.push_back(std::move(group));
        }
    }
    if (const auto* groups = findMember(secondary, "colliderGroups"); groups && groups->IsArray()) {
        for (const auto& element : groups->GetArray()) {
            // An element that is no object still adds a default group. VRM bone groups refer to
            // collider groups by position, so leaving one out would shift the references to those
            // after it.
            VRMData::ColliderGroup group;
            if (element.IsObject()) {
                if (const auto* node = findMember(element, "node"); node && node->IsInt())
                    group.node = node->GetInt();
                group.rest = textWithout(element, "node");
            }
            out.colliderGroups.push_back(std::move(group));
        }
    }
}

} // namespace

void readVrmExtension(const rapidjson::Document&, const rapidjson::Value& vrm, Asset& asset,
                      std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& properties)
{
    VRMData& data = asset.vrmData;
    // Set before anything is read, so even an empty extension object marks the asset as having VRM
    // data.
    data.present = true;

    // The "texture" member is cut from the text and its value is not stored here.
    if (const auto* meta = findMember(vrm, "meta"))
        data.meta = textWithout(*meta, "texture");
    if (const auto* humanoid = findMember(vrm, "humanoid"); humanoid && humanoid->IsObject())
        readHumanoid(*humanoid, data.humanoid);
    // Records are appended, so what the caller already has in properties stays in front of them.
    if (const auto* materials = findMember(vrm, "materialProperties"); materials && materials->IsArray()) {
        for (const auto& element : materials->GetArray())
            if (element.IsObject())
                properties.push_back(readMaterialProperty(element));
    }
    if (const auto* blendShapes = findMember(vrm, "blendShapeMaster"))
        data.blendShapeMaster = textWithout(*blendShapes, nullptr);
    if (const auto* firstPerson = findMember(vrm, "firstPerson")) {
        // A new Document holds null and stays so when "firstPersonBone" is missing; the IsInt test
        // then fails and the field keeps its initial value.
        rapidjson::Document bone;
        data.firstPerson.rest = textWithout(*firstPerson, "firstPersonBone", &bone);
        if (bone.IsInt())
            data.firstPerson.firstPersonBone = bone.GetInt();
    }
    if (const auto* secondary = findMember(vrm, "secondaryAnimation"); secondary && secondary->IsObject())
        readSecondaryAnimation(*secondary, data.secondaryAnimation);
}

} // namespace qvnx::gltf
