#pragma once

#include <rapidjson/fwd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The JSON pass that runs before the glTF parser: one RapidJSON document per input, read by
// the pre-check, the structural check and the VRM reader. Only rapidjson/fwd.h appears here.

namespace qvnx::gltf {

// Deeper nesting is refused, as in the configuration layer.
inline constexpr unsigned kMaxJsonNesting = 1024;

enum class JsonParseOutcome { Parsed, SyntaxError, TooDeep };

// Parses UTF-8 JSON text without recursion: a byte-order mark in front is skipped, only white
// space may follow the root value, and a NUL byte ends the text. More than kMaxJsonNesting
// open arrays and objects stop the parse with TooDeep.
JsonParseOutcome parseGltfJson(const char* text, std::size_t length, rapidjson::Document& document);

// Member lookup inside objects only: the first member of that name, or null when the value
// is no object or has no such member.
const rapidjson::Value* findMember(const rapidjson::Value& object, const char* name);

// The parser's reading of numbers, so that the checks see the values the parser will use.
// An integer value (not a real) converted to int the way the parser converts it.
bool parserInt(const rapidjson::Value& value, int& out);
// An unsigned integer value (not a real, not negative).
bool parserUnsigned(const rapidjson::Value& value, std::uint64_t& out);

} // namespace qvnx::gltf
