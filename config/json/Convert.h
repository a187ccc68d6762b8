#pragma once

#include "config/json/Json.h"

#include <cstdint>
#include <string>

namespace qvnio::json {

// Conversions of JSON primitives to the types of the setting values. Each accepts what
// a configuration document may reasonably hold for that type and otherwise throws a
// JsonRuntimeError with the texts of Errors.h.

// true/false as themselves; an integer is true unless 0.
// Otherwise JsonRuntimeError<std::domain_error>("Not a bool").
bool asBool(const Value& value);

// An integer: its low 32 bits as a two's-complement value (4294967297 gives 1).
// A double: truncated toward zero; NaN or a value outside the 32-bit range gives
// -2147483648. true/false: 1/0.
// A string: an optional '-' followed by decimal digits, within the 32-bit range;
// JsonRuntimeError<std::runtime_error> with "Invalid number" ("" or "-"),
// "Invalid digit" (any other character) or "Integer overflow".
// Null, arrays and objects: JsonRuntimeError<std::domain_error>("Not an integer").
std::int32_t asInt32(const Value& value);

// An integer converted; a double itself; a string: the number at its start as strtod
// reads it in the "C" locale (JsonRuntimeError<std::invalid_argument>("Convert string
// to double failed") when it does not start with one).
// Null, bools, arrays, objects: JsonRuntimeError<std::invalid_argument>("Not a double").
double asDouble(const Value& value);

// A string itself; any other value its compact JSON text (12 gives "12", null "null").
std::string asString(const Value& value);

} // namespace qvnio::json
