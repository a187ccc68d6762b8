/*
 * Answers questions about a material: property values by full name, connected textures by
 * property, shader implementations by name, and a coarse data type from a property's type text.
 * Property, texture and implementation lookups return pointers rather than copies, so a result is
 * valid only as long as the object it points to. double4 builds on double3, and both build on the
 * property table's number lookup.
 */
#include "formats/fbx/sdk/FbxMaterial.h"

namespace qvnfbx {

// The match is exact and case-sensitive. Integers and enums count as Float, and a type text not
// listed here gives Other.
PropertyDataType dataTypeOf(const Property& property)
{
    const std::string& type = property.type;
    if (type == "double" || type == "Number" || type == "float" || type == "Float" || type == "int" ||
        type == "Integer" || type == "enum" || type == "FieldOfView")
        return PropertyDataType::Float;
    if (type == "ColorRGB" || type == "Color" || type == "Vector3D" || type == "Vector" || type == "Lcl Translation" ||
        type == "Lcl Rotation" || type == "Lcl Scaling")
        return PropertyDataType::Double3;
    if (type == "ColorAndAlpha" || type == "Vector4D" || type == "ColorRGBA")
        return PropertyDataType::Double4;
    if (type == "bool" || type == "Bool")
        return PropertyDataType::Bool;
    if (type == "KString" || type == "XRefUrl" || type == "DateTime" || type == "object")
        return PropertyDataType::String;
    return PropertyDataType::Other;
}

std::vector<const Property*> Material::compoundChildren(std::string_view compound) const
{
    std::vector<const Property*> result;
    // The trailing bar keeps "ab|c" from counting as a child of "a"; the size test below also
    // drops a bare "a|".
    const std::string prefix = std::string(compound) + "|";
    for (const Property& property : properties.properties())
        if (property.name.size() > prefix.size() && property.name.compare(0, prefix.size(), prefix) == 0 &&
            property.name.find('|', prefix.size()) == std::string::npos)
            result.push_back(&property);
    return result;
}

std::optional<Vector3> Material::double3(std::string_view fullName) const
{
    // All three components must read as numbers; one missing component fails the whole value
    // instead of defaulting to zero.
    const auto x = properties.number(fullName, 0);
    const auto y = properties.number(fullName, 1);
    const auto z = properties.number(fullName, 2);
    if (!x || !y || !z)
        return std::nullopt;
    return Vector3{*x, *y, *z};
}

std::optional<Vector4> Material::double4(std::string_view fullName) const
{
    const auto v = double3(fullName);
    const auto w = properties.number(fullName, 3);
    if (!v || !w)
        return std::nullopt;
    return Vector4{v->x, v->y, v->z, *w};
}

FileTexture* Material::firstFileTexture(std::string_view property) const
{
    // The kind test is what makes the static_cast valid. A layered texture connected earlier to
    // the same property is passed over, not returned.
    for (const Source& source : sources)
        if (source.property == property && source.texture->kind() == Texture::Kind::File)
            return static_cast<FileTexture*>(source.texture);
    return nullptr;
}

LayeredTexture* Material::firstLayeredTexture(std::string_view property) const
{
    for (const Source& source : sources)
        if (source.property == property && source.texture->kind() == Texture::Kind::Layered)
            return static_cast<LayeredTexture*>(source.texture);
    return nullptr;
}

std::vector<Texture*> Material::textures(std::string_view property) const
{
    std::vector<Texture*> result;
    for (const Source& source : sources)
        if (source.property == property)
            result.push_back(source.texture);
    return result;
}

const Implementation* Material::implementation(std::string_view name) const
{
    for (const Implementation* impl : implementations)
        if (impl->name == name)
            return impl;
    return nullptr;
}

} // namespace qvnfbx
