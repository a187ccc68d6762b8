#pragma once

// How FBX 7.x files written by the FBX SDK type their properties: every "P" record carries a
// type name, a second type word (empty for some types) and flags. Readers check these words
// (an "int" without "Integer", or a colour typed "ColorAndAlpha" where "Color" is expected, is
// refused by some importers), so every property the writer emits is made here: the standard
// properties by name from one table, the user properties of a compound by their value type.

#include "formats/fbx/sdk/FbxPropertyTable.h"

#include <string>
#include <string_view>
#include <vector>

namespace qvnfbx {

// The value types of properties, each with the type name and type word files carry for it.
enum class PropertyType {
    Bool,     // "bool", ""
    Int,      // "int", "Integer"
    Enum,     // "enum", ""
    Double,   // "double", "Number": a plain number
    Number,   // "Number", "": an animatable number
    KString,  // "KString", ""
    Url,      // "KString", "Url"
    XRefUrl,  // "KString", "XRefUrl"
    DateTime, // "DateTime", ""
    KTime,    // "KTime", "Time"
    Object,   // "object", ""
    Compound, // "Compound", ""
    // The parameters of 3ds Max materials and maps, as files written by 3ds Max carry them.
    MaxFloat,              // "Float", ""
    MaxInteger,            // "Integer", ""
    MaxBool,               // "Bool", ""
    MaxReference,          // "Reference", "": a map slot, its value the connected object
    Vector3D,              // "Vector3D", "Vector": a plain vector
    Vector,                // "Vector", "": an animatable vector
    Color,                 // "Color", "": an animatable colour of three components
    ColorRGB,              // "ColorRGB", "Color": a plain colour of three components
    ColorAndAlpha,         // "ColorAndAlpha", "": a colour of four components
    LclTranslation,        // "Lcl Translation", ""
    LclRotation,           // "Lcl Rotation", ""
    LclScaling,            // "Lcl Scaling", ""
    Visibility,            // "Visibility", ""
    VisibilityInheritance, // "Visibility Inheritance", ""
};

struct PropertyTypeWords {
    std::string_view name;
    std::string_view word;
};

PropertyTypeWords typeWordsOf(PropertyType type);

// Property flags as files spell them: "A" animatable, "+" animated, "U" user-defined,
// "H" hidden, in that order ("A+U", "AU", "UH" …).
enum PropertyFlag : unsigned {
    kFlagNone = 0,
    kFlagAnimatable = 1,
    kFlagAnimated = 2,
    kFlagUser = 4,
    kFlagHidden = 8,
};

std::string flagText(unsigned flags);

// A property of the type with its words and flags.
Property typedProperty(std::string name, PropertyType type, unsigned flags, std::vector<Value> values = {});

// A standard property of the objects the writer emits (GlobalSettings, SceneInfo, Model,
// Geometry, Material, Texture, Video, Implementation, BindingTable, AnimationCurveNode
// channels), typed and flagged as SDK-written files carry it. A name the table does not know
// is a programming error: std::invalid_argument.
Property standardProperty(std::string name, std::vector<Value> values = {});

// The type and flags the table gives a standard property; false for a name it does not know.
bool standardPropertyType(std::string_view name, PropertyType& type, unsigned& flags);

} // namespace qvnfbx
