#pragma once

// Object names: the binary encoding joins them as "Name\x00\x01Class", the ASCII one as
// "Class::Name". The record tree holds the binary form in both cases.

#include <cstddef>
#include <string>
#include <string_view>

namespace qvnfbx {

inline constexpr std::string_view kBinaryNameSeparator{"\x00\x01", 2};
inline constexpr std::string_view kAsciiNameSeparator = "::";

struct ObjectName {
    std::string name;
    std::string className;
};

// Splits a name of the tree; without a separator the whole text is the name.
ObjectName splitObjectName(std::string_view joined);

// The tree's form of a name and class.
std::string joinObjectName(std::string_view name, std::string_view className);

// True for a record value that holds a joined object name: value 1 of an object under
// Objects, value 0 of the header's SceneInfo and of a texture's TextureName.
inline bool holdsObjectName(std::string_view record, std::string_view parent, std::size_t value)
{
    return (parent == "Objects" && value == 1) ||
           (record == "SceneInfo" && parent == "FBXHeaderExtension" && value == 0) ||
           (record == "TextureName" && parent == "Texture" && value == 0);
}

// The tree's form to the ASCII one ("Class::Name") and back; a text without the separator
// stays as it is.
std::string asciiObjectName(std::string_view joined);
std::string binaryObjectName(std::string_view ascii);

} // namespace qvnfbx
