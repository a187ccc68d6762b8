#pragma once

// Surface materials with their hierarchical properties (full names joined with "|", looked
// up case-sensitively), the textures connected to each property, and the shader
// implementations with their binding tables.

#include "formats/fbx/sdk/FbxPropertyTable.h"
#include "formats/fbx/sdk/FbxTexture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvnfbx {

enum class PropertyDataType { Float, Double3, Double4, Bool, String, Other };

// The data type of a property's type text ("double", "Number", "ColorRGB", "Vector3D",
// "ColorAndAlpha", "bool", "KString" …).
PropertyDataType dataTypeOf(const Property& property);

struct BindingEntry {
    std::string source;
    std::string destination;
};

class Implementation {
public:
    std::int64_t id = 0;
    std::string name;
    std::string language = "MentalRaySL"; // "ShaderLanguage"
    std::string languageVersion;
    std::string renderApi;
    std::string rootBindingName = "root"; // "RootBindingName"
    PropertyTable properties;
    // The binding table: target type "shader", entries of property names.
    std::string bindingTableName;
    std::string targetName;
    std::vector<BindingEntry> bindings;
};

class Material {
public:
    enum class Kind { Surface, Lambert, Phong };

    std::int64_t id = 0;
    std::string name;
    Kind kind = Kind::Surface;
    std::string shadingModel; // "lambert", "phong", "unknown" …
    PropertyTable properties;
    // Textures connected to properties, in connection order.
    struct Source {
        std::string property;
        Texture* texture = nullptr;
    };
    std::vector<Source> sources;
    std::vector<Implementation*> implementations;

    bool isLambert() const { return kind == Kind::Lambert || kind == Kind::Phong; }
    bool isPhong() const { return kind == Kind::Phong; }

    // A property by its full name, or null.
    const Property* property(std::string_view fullName) const { return properties.find(fullName); }
    // The direct children of a compound ("a" gives "a|b" but not "a|b|c").
    std::vector<const Property*> compoundChildren(std::string_view compound) const;
    // Value of a property as a number, three or four doubles, bool or text; nullopt when
    // missing or of another shape.
    std::optional<double> number(std::string_view fullName) const { return properties.number(fullName); }
    std::optional<Vector3> double3(std::string_view fullName) const;
    std::optional<Vector4> double4(std::string_view fullName) const;

    // Connected sources of a property by class.
    FileTexture* firstFileTexture(std::string_view property) const;
    LayeredTexture* firstLayeredTexture(std::string_view property) const;
    std::vector<Texture*> textures(std::string_view property) const;

    // The implementation whose name is given, or null.
    const Implementation* implementation(std::string_view name) const;
};

} // namespace qvnfbx
