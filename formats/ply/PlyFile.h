#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The PLY layer: the header, property requests by element and property names, typed
// columns of the requested values, the ASCII and both binary bodies, and the writer of the
// one mesh layout the PLY export produces. Every count a file declares is checked against the
// bytes the file has left and against the shared memory budget before anything is reserved.
namespace qvnx::ply {

// A malformed, truncated or oversized file.
class PlyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The eight scalar types; Invalid only in a column that was never filled.
enum class Type : std::uint8_t { Invalid, Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Bytes per value (0 for Invalid).
std::size_t typeSize(Type type);
// Both spellings: char/int8, uchar/uint8, short/int16, ushort/uint16, int/int32,
// uint/uint32, float/float32, double/float64. Invalid for anything else.
Type parseType(std::string_view name);

enum class Encoding : std::uint8_t { Ascii, BinaryLittleEndian, BinaryBigEndian };

struct Property {
    std::string name;
    Type type = Type::Invalid; // the value type (of the list values for a list)
    bool isList = false;
    Type countType = Type::Invalid; // the list-length type of a list
};

struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

struct Header {
    Encoding encoding = Encoding::Ascii;
    // The text after "comment " of every comment line, in order, kept verbatim.
    std::vector<std::string> comments;
    std::vector<Element> elements;
    // Lines of no header statement, which other tools write in place of comments ("Created
    // by ..."); they are skipped.
    std::vector<std::string> unknownLines;
};

// The values of one requested property in the host's byte order: one per element for a
// scalar property; for a list all list values in element order, with each list's length in
// listLengths.
struct Column {
    Type type = Type::Invalid;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> listLengths; // lists only

    std::size_t valueCount() const { return typeSize(type) == 0 ? 0 : bytes.size() / typeSize(type); }
};

// One request: one column per requested property, in the order requested. The columns are
// filled by PlyReader::readBody.
struct Group {
    std::vector<Column> columns;
};

// Values of an ASCII element found beyond its declared properties and skipped: how many,
// and on how many of its lines.
struct SkippedValues {
    std::string element;
    std::uint64_t values = 0;
    std::uint64_t lines = 0;
};

// Reads one PLY file from a stream positioned at its start. fileSize is the stream's whole
// length; it bounds every declared count.
class PlyReader {
public:
    // Parses the header; throws PlyError when it is malformed or declares more data than the
    // file holds.
    PlyReader(std::istream& in, std::uint64_t fileSize);
    ~PlyReader();
    PlyReader(const PlyReader&) = delete;
    PlyReader& operator=(const PlyReader&) = delete;

    const Header& header() const { return header_; }

    // Requests the properties of an element, delivered as one group. Empty when the header
    // has no elements, the element or one of the properties is missing, or one of them was
    // requested already; nothing is registered then. Throws PlyError when the group would
    // exceed the memory budget.
    std::shared_ptr<Group> request(const std::string& element, const std::vector<std::string>& properties);

    // Reads the body, once: every element and property in header order, filling the
    // requested columns and skipping the rest. An ASCII body holds one entry a line (blank
    // lines are passed over); values past an entry's properties are skipped and counted in
    // skippedValues. Throws PlyError on a truncated or malformed body, naming the line of an
    // ASCII body.
    void readBody();

    // The names of the element's properties that no request took, in header order.
    std::vector<std::string> unrequestedProperties(std::size_t element) const;

    // The ASCII elements whose lines held more values than their properties, in file order.
    const std::vector<SkippedValues>& skippedValues() const { return skippedValues_; }

private:
    struct Target {
        std::size_t element = 0;
        std::size_t property = 0;
        std::shared_ptr<Group> group;
        std::size_t column = 0;
    };
    class Input;

    void parseHeader();
    void readAsciiElement(std::size_t elementIndex);
    void readBinaryElement(std::size_t elementIndex);
    Column* columnFor(std::size_t element, std::size_t property);
    void chargeBudget(std::uint64_t bytes);

    std::istream& in_;
    std::uint64_t fileSize_;
    std::unique_ptr<Input> input_;
    Header header_;
    std::vector<Target> targets_;
    std::vector<SkippedValues> skippedValues_;
    std::uint64_t budgetUsed_ = 0;
    bool bodyRead_ = false;
};

// The mesh layout of the PLY export: x, y, z as float per vertex, optionally red, green,
// blue, alpha as uchar, optionally s, t as float per vertex, the face list "vertex_indices"
// (uchar lengths, int values, three per face) and optionally the face list "texcoord" (uchar
// lengths, float values, six per face). The header's comments come after the format line,
// in order.
struct MeshData {
    std::vector<float> positions;       // 3 per vertex
    std::vector<std::uint8_t> colors;   // 4 per vertex, or empty
    std::vector<float> vertexTexcoords; // 2 per vertex, or empty
    std::vector<std::int32_t> indices;  // 3 per face
    std::vector<float> texcoords;       // 6 per face, or empty
    std::vector<std::string> comments;
};

// The header text of the data, ending with "end_header" and its line feed.
std::string meshHeader(const MeshData& data, bool binary);

// Writes header and body (ASCII: every value followed by one blank, one line per vertex and
// face; binary: little-endian, filled into one buffer). The caller checks the stream.
void writeMesh(std::ostream& out, const MeshData& data, bool binary);

} // namespace qvnx::ply
