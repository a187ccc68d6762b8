#pragma once

// Object names: the binary encoding joins them as "Name\x00\x01Class", the ASCII one as
// "Class::Name". The record tree holds the binary form in both cases.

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

// The tree's form to the ASCII one ("Class::Name") and back; a text without the separator
// stays as it is.
std::string asciiObjectName(std::string_view joined);
std::string binaryObjectName(std::string_view ascii);

} // namespace qvnfbx
