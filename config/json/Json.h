#pragma once

#include "config/json/Errors.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace qvnio::json {

// The JSON document value of the configuration layer. Objects are std::map based, so
// their members are kept in ascending byte order of the keys whatever the insertion
// order. Read values with the accessors of this layer (Convert.h, isEmpty, jsonType,
// get_ptr), never with the library's get<T>(), dump() or empty().
using Value = nlohmann::json;

// Deepest nesting of arrays and objects that parse() accepts. Everything that walks a
// Value recurses, so the limit keeps a hostile text from exhausting the stack.
inline constexpr std::size_t kMaxNestingDepth = 1024;

// Parses one JSON text:
// - `//` and `/* */` comments are skipped; anything but whitespace or comments after
//   the value is refused;
// - arrays and objects nested deeper than kMaxNestingDepth are refused;
// - a key repeated in one object is refused, with the key and its JSON pointer
//   ("Duplicate key \"k\" at '/a/0/k'.");
// - integers without a sign are unsigned, negative integers signed, numbers with a
//   fraction or exponent double.
// Throws ParseError, whose text gives the line and column where the library has them.
Value parse(std::string_view text);

// True only for an empty object, an empty array and an empty string.
bool isEmpty(const Value& value);

enum class JsonType { Null, Bool, Signed, Unsigned, Double, String, Array, Object };

// The kind of a value; a negative integer is Signed, a non-negative one parsed from text
// is Unsigned. Throws std::logic_error for the library's binary and discarded values,
// which parse() never produces.
JsonType jsonType(const Value& value);

// Resolves a JSON pointer ("" is the root, "/a/0/b~1c" with ~0 for '~' and ~1 for '/').
// Array indexes are decimal without leading zeros. Returns nullptr when the pointer is
// malformed or names nothing; the result points into root.
const Value* resolvePointer(const Value& root, std::string_view pointer);

} // namespace qvnio::json
