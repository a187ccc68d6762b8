#pragma once

// The generic record tree of an FBX file, the same for the binary and the ASCII encoding:
// every record has a name, a list of typed values and nested records in file order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvnfbx {

// Raw bytes (R): embedded media, file ids.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
    bool operator==(const RawBytes&) const = default;
};

// An array of booleans (b), one byte each.
struct BoolArray {
    std::vector<std::uint8_t> values;
    bool operator==(const BoolArray&) const = default;
};

// An array of bytes (c), laid out like a boolean array; written by some other tools.
struct ByteArray {
    std::vector<std::uint8_t> values;
    bool operator==(const ByteArray&) const = default;
};

// One value of a record. The order of the alternatives matches kValueTypeLetters.
using Value = std::variant<std::int16_t, bool, std::int32_t, float, double, std::int64_t, std::string, RawBytes,
                           std::vector<float>, std::vector<double>, std::vector<std::int64_t>,
                           std::vector<std::int32_t>, BoolArray, ByteArray>;

// The type letter of each Value alternative, in order: Y C I F D L S R f d l i b c.
inline constexpr std::string_view kValueTypeLetters = "YCIFDLSRfdlibc";

// The type letter of a value.
inline char typeLetter(const Value& value) { return kValueTypeLetters[value.index()]; }

// True for the array alternatives (f d l i b c).
inline bool isArray(const Value& value) { return value.index() >= 8; }

// A number of any scalar numeric type (Y C I F D L) as int64 or double; nullopt otherwise.
std::optional<std::int64_t> integerOf(const Value& value);
std::optional<double> numberOf(const Value& value);

// The text of an S value; nullopt for any other type.
const std::string* stringOf(const Value& value);

// Number of elements of an array value (bytes of R, characters of S); 0 for scalars.
std::size_t elementCount(const Value& value);

// Element i of an array value of any element type (f d l i b c) as double or int64 (a decimal
// element truncated); nullopt when the value is no array or i lies outside it. An index read
// from a file goes through here, never into the vector directly.
std::optional<double> numberAt(const Value& value, std::size_t i);
std::optional<std::int64_t> integerAt(const Value& value, std::size_t i);

// An array of any element type as doubles or as int32 values, whichever type the file stored
// it in (other writers differ); false when the value is no array or, for int32, an element is
// not a whole number in range.
bool copyAsDoubles(const Value& value, std::vector<double>& out);
bool copyAsInt32(const Value& value, std::vector<std::int32_t>& out);

struct Element {
    std::string name;
    std::vector<Value> values;
    std::vector<Element> children;

    bool operator==(const Element&) const = default;

    // The first child of that name, or null.
    const Element* child(std::string_view childName) const;
    Element* child(std::string_view childName);

    // Appends a child and returns it.
    Element& add(std::string childName, std::vector<Value> childValues = {});

    // Value i, or null when the record has fewer values.
    const Value* value(std::size_t i) const { return i < values.size() ? &values[i] : nullptr; }
};

// The largest nesting depth a reader accepts (binary and ASCII), so that a hostile file
// cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 256;

} // namespace qvnfbx
