/*
 * Chooses the type letter of a value from its text kind and its place in the tree. Arrays take the
 * letter the record name fixes, through a table lookup, with a fallback per kind. Integers go
 * through an ordered chain of context rules that ends in a range test. The functions keep no
 * state, so the same arguments give the same letter whether a reader or a writer asks.
 */
#include "formats/fbx/sdk/FbxAsciiTypes.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qvnfbx {

namespace {

struct NamedType {
    std::string_view name;
    char type;
};

// Arrays whose element type the record name fixes.
constexpr std::array<NamedType, 37> kArrayTypes = {{
    {"Vertices", 'd'},
    {"Normals", 'd'},
    {"NormalsW", 'd'},
    {"Binormals", 'd'},
    {"BinormalsW", 'd'},
    {"Tangents", 'd'},
    {"TangentsW", 'd'},
    {"UV", 'd'},
    {"Colors", 'd'},
    {"Weights", 'd'},
    {"Transform", 'd'},
    {"TransformLink", 'd'},
    {"Matrix", 'd'},
    {"FullWeights", 'd'},
    {"Points", 'd'},
    {"KnotVector", 'd'},
    {"TransformAssociateModel", 'd'},
    {"KeyValueFloat", 'f'},
    {"KeyAttrDataFloat", 'f'},
    {"KeyTime", 'l'},
    {"PolygonVertexIndex", 'i'},
    {"Edges", 'i'},
    {"UVIndex", 'i'},
    {"NormalsIndex", 'i'},
    {"NormalsWIndex", 'i'},
    {"BinormalsIndex", 'i'},
    {"TangentsIndex", 'i'},
    {"ColorIndex", 'i'},
    {"Materials", 'i'},
    {"Smoothing", 'i'},
    {"Indexes", 'i'},
    {"KeyAttrFlags", 'i'},
    {"KeyAttrRefCount", 'i'},
    {"TextureId", 'i'},
    {"Textures", 'i'},
    {"PolygonGroup", 'i'},
    {"VisibilityIndex", 'i'},
}};

// Scalar records whose integers are 64-bit times.
constexpr std::array<std::string_view, 6> kTimeRecords = {"LocalTime", "ReferenceTime",  "LocalStart",
                                                          "LocalStop", "ReferenceStart", "ReferenceStop"};

// Scalar records whose numbers are doubles even when the text shows a whole number.
constexpr std::array<std::string_view, 2> kDecimalRecords = {"Default", "DeformPercent"};

// Property types (the second value of "P") whose numbers are int32 or int64.
constexpr std::array<std::string_view, 7> kIntegerPropertyTypes = {
    "int", "Integer", "enum", "Enum", "bool", "Bool", "Visibility Inheritance"};
constexpr std::array<std::string_view, 3> kTimePropertyTypes = {"KTime", "ULongLong", "LongLong"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

char integerType(std::string_view record, std::string_view parent, std::size_t index, const std::vector<Value>& earlier,
                 std::int64_t integer)
{
    // Every number of a connection is an object id ("PO" and "PP" put the child's property
    // between the two).
    if (record == "C" && parent == "Connections" && index >= 1)
        return 'L';
    // The first value of a record directly below "Objects" is 64-bit whatever its size, so an id
    // of 5 gives 'L', not 'I'.
    if (parent == "Objects" && index == 0)
        return 'L';
    if (contains(kTimeRecords, record))
        return 'L';
    if (contains(kDecimalRecords, record))
        return 'D';
    // The numbers of a "P" record start at index 4, and its type text is at index 1. The size test
    // keeps that access in range when fewer values are passed.
    if (record == "P" && index >= 4 && earlier.size() >= 2) {
        const std::string* type = stringOf(earlier[1]);
        if (type && contains(kTimePropertyTypes, *type))
            return 'L';
        // A type text in neither list makes a whole number a double: 1 after "Number" gives 'D'.
        // An integer type, or a second value that is no text, goes on to the range test.
        if (type && !contains(kIntegerPropertyTypes, *type))
            return 'D';
    }
    // 2147483647 still gives 'I', 2147483648 gives 'L'.
    const bool fits =
        integer >= std::numeric_limits<std::int32_t>::min() && integer <= std::numeric_limits<std::int32_t>::max();
    return fits ? 'I' : 'L';
}

} // namespace

char namedArrayType(std::string_view record)
{
    for (const NamedType& entry : kArrayTypes) {
        if (entry.name == record)
            return entry.type;
    }
    // No table entry uses 0, so callers can test the result as a truth value.
    return 0;
}

char asciiTypeOf(std::string_view record, std::string_view parent, std::size_t index, const std::vector<Value>& earlier,
                 TextKind kind, std::int64_t integer)
{
    switch (kind) {
    case TextKind::Integer: return integerType(record, parent, index, earlier, integer);
    case TextKind::Decimal: return 'D';
    case TextKind::Boolean: return 'C';
    case TextKind::Word: return 'S';
    case TextKind::String: return record == kContentRecord ? 'R' : 'S';
    case TextKind::IntegerArray: {
        const char named = namedArrayType(record);
        // The name wins over the look of the text: "Vertices" holding only whole numbers is still
        // 'd'.
        return named ? named : 'l';
    }
    case TextKind::DecimalArray: {
        const char named = namedArrayType(record);
        // Only 'f' is taken from the table here. An integer entry such as "Materials" gives 'd'
        // once a decimal appears, so no fraction is cut off.
        return named == 'f' ? 'f' : 'd';
    }
    }
    return 'S';
}

} // namespace qvnfbx
