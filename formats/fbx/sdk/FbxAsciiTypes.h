#pragma once

// The value types of the ASCII encoding (internal to the layer). The text shows only the kind
// of a value (integer, decimal number, string, boolean letter, array of integers or of
// decimals); the reader gives it the type the record's known layout fixes, and otherwise
// int32 (int64 when out of range), double, int64 array or double array. The writer asks the
// same question and adds a comment "; types <letters>" after a record whose values would read
// back as other types, so that a tree keeps its types through the ASCII encoding; other
// readers skip that comment.

#include "formats/fbx/sdk/FbxElement.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qvnfbx {

// Word is any other bare word ("Shading: W", a key's interpolation letter); it reads as a text.
enum class TextKind { Integer, Decimal, String, Boolean, Word, IntegerArray, DecimalArray };

// What a value of that kind reads as: the type letter. `earlier` are the record's values read
// before it (the type text of a "P" property fixes the type of its numbers); integer is the
// value of an Integer kind.
char asciiTypeOf(std::string_view record, std::string_view parent, std::size_t index, const std::vector<Value>& earlier,
                 TextKind kind, std::int64_t integer = 0);

// The element type letter of an array that the record name fixes ("Vertices" 'd',
// "PolygonVertexIndex" 'i' …); 0 for other names.
char namedArrayType(std::string_view record);

// The prefix of the comment that carries type letters.
inline constexpr std::string_view kTypesComment = "; types ";

// The record names whose strings are base64 fragments of one raw value.
inline constexpr std::string_view kContentRecord = "Content";

} // namespace qvnfbx
