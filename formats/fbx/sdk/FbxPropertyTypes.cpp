#include "formats/fbx/sdk/FbxPropertyTypes.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qvnfbx {

namespace {

struct StandardEntry {
    std::string_view name;
    PropertyType type;
    unsigned flags;
};

using T = PropertyType;
constexpr unsigned A = kFlagAnimatable;

// The standard properties of the objects the writer emits, as the SDK types them. A name
// serves one meaning only: the writer emits no two properties of one name with different
// types.
constexpr StandardEntry kStandardProperties[] = {
    // GlobalSettings
    {"UpAxis", T::Int, 0},
    {"UpAxisSign", T::Int, 0},
    {"FrontAxis", T::Int, 0},
    {"FrontAxisSign", T::Int, 0},
    {"CoordAxis", T::Int, 0},
    {"CoordAxisSign", T::Int, 0},
    {"OriginalUpAxis", T::Int, 0},
    {"OriginalUpAxisSign", T::Int, 0},
    {"UnitScaleFactor", T::Double, 0},
    {"OriginalUnitScaleFactor", T::Double, 0},
    {"DefaultCamera", T::KString, 0},
    {"TimeMode", T::Enum, 0},
    {"TimeProtocol", T::Enum, 0},
    {"SnapOnFrameMode", T::Enum, 0},
    {"TimeSpanStart", T::KTime, 0},
    {"TimeSpanStop", T::KTime, 0},
    {"CustomFrameRate", T::Double, 0},
    {"CurrentTimeMarker", T::Int, 0},
    // SceneInfo
    {"LastSaved", T::Compound, 0},
    {"LastSaved|ApplicationVendor", T::KString, 0},
    {"LastSaved|ApplicationName", T::KString, 0},
    {"LastSaved|ApplicationVersion", T::KString, 0},
    // Model
    {"QuaternionInterpolate", T::Enum, 0},
    {"RotationOffset", T::Vector3D, 0},
    {"RotationPivot", T::Vector3D, 0},
    {"ScalingOffset", T::Vector3D, 0},
    {"ScalingPivot", T::Vector3D, 0},
    {"RotationOrder", T::Enum, 0},
    {"RotationActive", T::Bool, 0},
    {"RotationSpaceForLimitOnly", T::Bool, 0},
    {"PreRotation", T::Vector3D, 0},
    {"PostRotation", T::Vector3D, 0},
    {"InheritType", T::Enum, 0},
    {"GeometricTranslation", T::Vector3D, 0},
    {"GeometricRotation", T::Vector3D, 0},
    {"GeometricScaling", T::Vector3D, 0},
    {"Lcl Translation", T::LclTranslation, A},
    {"Lcl Rotation", T::LclRotation, A},
    {"Lcl Scaling", T::LclScaling, A},
    {"Visibility", T::Visibility, A},
    {"Visibility Inheritance", T::VisibilityInheritance, 0},
    {"DefaultAttributeIndex", T::Int, 0},
    {"Show", T::Bool, 0},
    // Geometry
    {"Color", T::ColorRGB, 0},
    {"BBoxMin", T::Vector3D, 0},
    {"BBoxMax", T::Vector3D, 0},
    {"Primary Visibility", T::Bool, 0},
    {"Casts Shadows", T::Bool, 0},
    {"Receive Shadows", T::Bool, 0},
    // Material
    {"ShadingModel", T::KString, 0},
    {"MultiLayer", T::Bool, 0},
    {"EmissiveColor", T::Color, A},
    {"EmissiveFactor", T::Number, A},
    {"DiffuseColor", T::Color, A},
    {"DiffuseFactor", T::Number, A},
    {"TransparentColor", T::Color, A},
    {"TransparencyFactor", T::Number, A},
    {"SpecularColor", T::Color, A},
    {"SpecularFactor", T::Number, A},
    {"ShininessExponent", T::Number, A},
    {"Shininess", T::Number, A},
    {"ReflectionColor", T::Color, A},
    {"ReflectionFactor", T::Number, A},
    {"Opacity", T::Number, A},
    {"NormalMap", T::Vector3D, 0},
    {"Bump", T::Vector3D, 0},
    {"BumpFactor", T::Double, 0},
    // Texture
    {"TextureTypeUse", T::Enum, 0},
    {"Texture alpha", T::Number, A},
    {"CurrentMappingType", T::Enum, 0},
    {"WrapModeU", T::Enum, 0},
    {"WrapModeV", T::Enum, 0},
    {"UVSwap", T::Bool, 0},
    {"PremultiplyAlpha", T::Bool, 0},
    {"Translation", T::Vector, A},
    {"Rotation", T::Vector, A},
    {"Scaling", T::Vector, A},
    {"TextureRotationPivot", T::Vector3D, 0},
    {"TextureScalingPivot", T::Vector3D, 0},
    {"CurrentTextureBlendMode", T::Enum, 0},
    {"UVSet", T::KString, 0},
    {"UseMaterial", T::Bool, 0},
    {"UseMipMap", T::Bool, 0},
    // Video
    {"Path", T::XRefUrl, 0},
    {"RelPath", T::XRefUrl, 0},
    // Implementation and BindingTable
    {"ShaderLanguage", T::KString, 0},
    {"ShaderLanguageVersion", T::KString, 0},
    {"RenderAPI", T::KString, 0},
    {"RenderAPIVersion", T::KString, 0},
    {"RootBindingName", T::KString, 0},
    {"TargetName", T::KString, 0},
    {"TargetType", T::KString, 0},
    // AnimationCurveNode
    {"d", T::Compound, 0},
    {"d|X", T::Number, A},
    {"d|Y", T::Number, A},
    {"d|Z", T::Number, A},
};

} // namespace

PropertyTypeWords typeWordsOf(PropertyType type)
{
    switch (type) {
    case T::Bool: return {"bool", ""};
    case T::Int: return {"int", "Integer"};
    case T::Enum: return {"enum", ""};
    case T::Double: return {"double", "Number"};
    case T::Number: return {"Number", ""};
    case T::KString: return {"KString", ""};
    case T::Url: return {"KString", "Url"};
    case T::XRefUrl: return {"KString", "XRefUrl"};
    case T::DateTime: return {"DateTime", ""};
    case T::KTime: return {"KTime", "Time"};
    case T::Object: return {"object", ""};
    case T::Compound: return {"Compound", ""};
    case T::MaxFloat: return {"Float", ""};
    case T::MaxInteger: return {"Integer", ""};
    case T::MaxBool: return {"Bool", ""};
    case T::MaxReference: return {"Reference", ""};
    case T::Vector3D: return {"Vector3D", "Vector"};
    case T::Vector: return {"Vector", ""};
    case T::Color: return {"Color", ""};
    case T::ColorRGB: return {"ColorRGB", "Color"};
    case T::ColorAndAlpha: return {"ColorAndAlpha", ""};
    case T::LclTranslation: return {"Lcl Translation", ""};
    case T::LclRotation: return {"Lcl Rotation", ""};
    case T::LclScaling: return {"Lcl Scaling", ""};
    case T::Visibility: return {"Visibility", ""};
    case T::VisibilityInheritance: return {"Visibility Inheritance", ""};
    }
    return {"", ""};
}

std::string flagText(unsigned flags)
{
    std::string text;
    if (flags & kFlagAnimatable)
        text += 'A';
    if (flags & kFlagAnimated)
        text += '+';
    if (flags & kFlagUser)
        text += 'U';
    if (flags & kFlagHidden)
        text += 'H';
    return text;
}

Property typedProperty(std::string name, PropertyType type, unsigned flags, std::vector<Value> values)
{
    const PropertyTypeWords words = typeWordsOf(type);
    return {std::move(name), std::string(words.name), std::string(words.word), flagText(flags), std::move(values)};
}

bool standardPropertyType(std::string_view name, PropertyType& type, unsigned& flags)
{
    const auto it = std::find_if(std::begin(kStandardProperties), std::end(kStandardProperties),
                                 [&](const StandardEntry& entry) { return entry.name == name; });
    if (it == std::end(kStandardProperties))
        return false;
    type = it->type;
    flags = it->flags;
    return true;
}

Property standardProperty(std::string name, std::vector<Value> values)
{
    PropertyType type{};
    unsigned flags = 0;
    if (!standardPropertyType(name, type, flags))
        throw std::invalid_argument("no standard FBX property '" + name + "'");
    return typedProperty(std::move(name), type, flags, std::move(values));
}

} // namespace qvnfbx
