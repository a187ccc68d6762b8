#pragma once

#include <string>
#include <string_view>

namespace qvnusd {

// The characters that may open a USD identifier (ASCII letters and "_") and those that may
// follow (ASCII letters, digits and "_").
constexpr bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// True for a USD identifier: an ASCII letter or "_" followed by ASCII letters, digits and "_".
bool isValidIdentifier(std::string_view name);

// A namespaced property name: identifiers joined by ":" ("xformOp:translate", "primvars:st").
bool isValidNamespacedIdentifier(std::string_view name);

// The identifier nearest to a name: ASCII letters, digits and "_" are kept, every other byte
// becomes "_", a leading digit becomes "_", and an empty name becomes "_". A multi-byte UTF-8
// character therefore gives one "_" per byte.
std::string makeValidIdentifier(std::string_view name);

} // namespace qvnusd
