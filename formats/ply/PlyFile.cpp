/*
 * Reads PLY files into typed columns of raw values and writes triangle meshes as PLY. Constructing
 * a reader parses the header and checks the declared sizes against the file size. The caller then
 * requests properties, which registers targets, and calls readBody once; that walks the elements
 * in file order, fills the requested columns and passes over the rest. Input goes through one
 * buffer that counts consumed bytes, and column storage is charged to a running budget before it
 * is filled. The writer is separate: it emits a header and then a body whose layout must match it.
 */
#include "formats/ply/PlyFile.h"

#include "core/Limits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

namespace qvnx::ply {

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20; // read granularity of the body
// Bounds the memory spent on input that has no line feed where a header line is expected.
constexpr std::size_t kMaxHeaderLine = std::size_t{1} << 16;
// The longest body line: a face list of millions of corners.
constexpr std::size_t kMaxBodyLine = std::size_t{1} << 26;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Wider than isBlank because a body line keeps its carriage return, which must count as space or
// it would stick to the last value.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of blanks count as one separator, so no token is empty: "element  vertex 8" gives three.
// The tokens are views into the line and must not outlive it.
std::vector<std::string_view> splitBlanks(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// Decides whether a type can hold a list length. Invalid is ruled out by name, so an unknown type
// word does not pass as an integer.
bool isIntegerType(Type type) { return type != Type::Invalid && type != Type::Float32 && type != Type::Float64; }

// a * b, saturated at the largest value.
std::uint64_t mulSat(std::uint64_t a, std::uint64_t b)
{
    // The division finds an overflow without causing one, and the test for zero keeps it defined.
    // A saturated result fails later size checks, where a wrapped one could look small and pass.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}
std::uint64_t addSat(std::uint64_t a, std::uint64_t b)
{
    // The subtraction cannot wrap, since a is at most the largest value, so the comparison is
    // exact.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Flips the byte order of each value in place. With size 2 the bytes 01 02 03 04 become 02 01 04
// 03; single bytes need no work.
void reverseValues(std::uint8_t* data, std::size_t count, std::size_t size)
{
    if (size < 2)
        return;
    for (std::size_t i = 0; i < count; ++i)
        std::reverse(data + i * size, data + (i + 1) * size);
}

// The list length held in a count value of the given integer type, in the file's byte order
// already converted to the host's.
std::uint64_t listLengthOf(const std::uint8_t* p, Type type, const std::string& property)
{
    // Signed types gather here for one common test against negative lengths, while unsigned ones
    // return at once. The values are copied with memcpy because p need not be aligned for them.
    std::int64_t signedValue = 0;
    switch (type) {
    case Type::Int8: signedValue = static_cast<std::int8_t>(*p); break;
    case Type::UInt8: return *p;
    case Type::Int16: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        signedValue = v;
        break;
    }
    case Type::UInt16: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case Type::Int32: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        signedValue = v;
        break;
    }
    case Type::UInt32: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: throw PlyError("list '" + property + "' has no integer length type");
    }
    if (signedValue < 0)
        throw PlyError("list '" + property + "' has a negative length");
    return static_cast<std::uint64_t>(signedValue);
}

// from_chars ignores the locale and reads the 8-bit types as numbers, not as characters. The whole
// token must be used up and in range: for UInt8 "255" passes, while "256", "-1" and "1.0" are
// errors. The check also runs when out is null, so a bad value in an unrequested property still
// stops the read.
template <class T>
void appendParsed(std::string_view token, std::vector<std::uint8_t>* out, const Property& property)
{
    T value{};
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value);
    if (ec != std::errc() || ptr != end)
        throw PlyError("invalid value '" + std::string(token) + "' of property '" + property.name + "'");
    if (out) {
        const std::size_t at = out->size();
        out->resize(at + sizeof(T));
        std::memcpy(out->data() + at, &value, sizeof(T));
    }
}

// Parses an ASCII token as the type and appends its bytes (nothing appended for null).
void parseAsciiValue(std::string_view token, Type type, std::vector<std::uint8_t>* out, const Property& property)
{
    switch (type) {
    case Type::Int8: appendParsed<std::int8_t>(token, out, property); break;
    case Type::UInt8: appendParsed<std::uint8_t>(token, out, property); break;
    case Type::Int16: appendParsed<std::int16_t>(token, out, property); break;
    case Type::UInt16: appendParsed<std::uint16_t>(token, out, property); break;
    case Type::Int32: appendParsed<std::int32_t>(token, out, property); break;
    case Type::UInt32: appendParsed<std::uint32_t>(token, out, property); break;
    case Type::Float32: appendParsed<float>(token, out, property); break;
    case Type::Float64: appendParsed<double>(token, out, property); break;
    case Type::Invalid: throw PlyError("property '" + property.name + "' has no type");
    }
}

// Parses through the declared length type, so "300" is an error for a uchar length, and
// listLengthOf then refuses a negative one. The bytes are in host order already, as appendParsed
// copies them from a host value.
std::uint64_t parseAsciiLength(std::string_view token, const Property& property)
{
    std::vector<std::uint8_t> bytes;
    parseAsciiValue(token, property.countType, &bytes, property);
    return listLengthOf(bytes.data(), property.countType, property.name);
}

// The blank-separated values of one ASCII body line, handed out in order.
class AsciiValues {
public:
    // Thrown when a line holds fewer values than its entry needs.
    struct TooFew {};

    AsciiValues() = default;
    // Space is skipped here and after each value in next(), so at_ rests either on the start of a
    // value or on the end of the line. atEnd() relies on this: a line of nothing but space is at
    // its end from the start.
    explicit AsciiValues(std::string_view line) : line_(line) { skipSpace(); }

    bool atEnd() const { return at_ == line_.size(); }

    std::string_view next()
    {
        if (atEnd())
            throw TooFew();
        const std::size_t start = at_;
        while (at_ < line_.size() && !isSpace(static_cast<unsigned char>(line_[at_])))
            ++at_;
        const std::string_view value = line_.substr(start, at_ - start);
        skipSpace();
        return value;
    }

    // The most values the rest of the line can hold (one character and one blank each).
    std::uint64_t left() const { return (line_.size() - at_ + 1) / 2; }

    // Counts the values left on the line.
    std::size_t countRest()
    {
        // This uses up the values it counts, so it has to come after the declared ones were taken.
        std::size_t count = 0;
        for (; !atEnd(); ++count)
            next();
        return count;
    }

private:
    void skipSpace()
    {
        while (at_ < line_.size() && isSpace(static_cast<unsigned char>(line_[at_])))
            ++at_;
    }

    std::string_view line_;
    std::size_t at_ = 0;
};

} // namespace

// Zero is returned for Invalid alone. The header parser refuses properties of that type, so the
// body readers can divide by a property's size.
std::size_t typeSize(Type type)
{
    switch (type) {
    case Type::Int8:
    case Type::UInt8: return 1;
    case Type::Int16:
    case Type::UInt16: return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32: return 4;
    case Type::Float64: return 8;
    case Type::Invalid: break;
    }
    return 0;
}

// PLY files use both the C-like names and the ones with a bit width. The match is exact, so
// "Float" gives Invalid, which the header parser turns into an error.
Type parseType(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, Type>, 16> kNames{{
        {"char", Type::Int8},
        {"int8", Type::Int8},
        {"uchar", Type::UInt8},
        {"uint8", Type::UInt8},
        {"short", Type::Int16},
        {"int16", Type::Int16},
        {"ushort", Type::UInt16},
        {"uint16", Type::UInt16},
        {"int", Type::Int32},
        {"int32", Type::Int32},
        {"uint", Type::UInt32},
        {"uint32", Type::UInt32},
        {"float", Type::Float32},
        {"float32", Type::Float32},
        {"double", Type::Float64},
        {"float64", Type::Float64},
    }};
    for (const auto& [text, type] : kNames)
        if (text == name)
            return type;
    return Type::Invalid;
}

// ---- buffered input ----------------------------------------------------------------------

// Reads the stream in large blocks and hands out byte ranges, lines and tokens. Tracks how
// many bytes of the file have been consumed, so that declared sizes can be tested against
// what is left.
class PlyReader::Input {
public:
    Input(std::istream& in, std::uint64_t fileSize) : in_(in), fileSize_(fileSize) {}

    // Clamped at zero, so that a stream longer than the stated size does not wrap around to a huge
    // remainder.
    std::uint64_t remaining() const { return consumed_ >= fileSize_ ? 0 : fileSize_ - consumed_; }

    // The next n bytes, valid until the next call.
    const std::uint8_t* take(std::size_t n)
    {
        if (!ensure(n))
            throw PlyError("unexpected end of file");
        // Formed only after ensure() has run, since that may move the bytes or reallocate the
        // buffer.
        const std::uint8_t* p = buffer_.data() + begin_;
        begin_ += n;
        consumed_ += n;
        return p;
    }

    // Appends the next n bytes to out, block by block.
    void append(std::vector<std::uint8_t>& out, std::uint64_t n)
    {
        while (n > 0) {
            // Taking at most one block at a time keeps the input buffer from growing to the size
            // of a long list.
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlockBytes));
            const std::uint8_t* p = take(piece);
            out.insert(out.end(), p, p + piece);
            n -= piece;
        }
    }

    // Reads the bytes instead of seeking, so the stream need not be seekable and take() still
    // reports a file that ends too soon.
    void skip(std::uint64_t n)
    {
        while (n > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlockBytes));
            take(piece);
            n -= piece;
        }
    }

    // One header line without its line feed and without one carriage return before it.
    // False at the end of the file.
    bool line(std::string& out)
    {
        out.clear();
        for (;;) {
            // At the end of the stream, text gathered without a line feed still counts as a line;
            // only an empty remainder reports the end.
            if (begin_ == end_ && !ensure(1)) {
                lines_ += out.empty() ? 0 : 1;
                return !out.empty();
            }
            const std::uint8_t* start = buffer_.data() + begin_;
            const std::size_t available = end_ - begin_;
            const void* found = std::memchr(start, '\n', available);
            const std::size_t length =
                found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - start) : available;
            // Tested before appending, so out cannot grow past the limit even if no line feed ever
            // comes.
            if (out.size() + length > kMaxHeaderLine)
                throw PlyError("header line too long");
            out.append(reinterpret_cast<const char*>(start), length);
            // The line feed is consumed although it is not handed out. After "end_header" the
            // position is thus exactly the first byte of the body, which a binary body depends on.
            const std::size_t used = found ? length + 1 : length;
            begin_ += used;
            consumed_ += used;
            if (found) {
                if (!out.empty() && out.back() == '\r')
                    out.pop_back();
                ++lines_;
                return true;
            }
        }
    }

    // The next line of an ASCII body without its line feed, valid until the next call; the
    // last line of the file may lack its line feed. False at the end of the file.
    bool bodyLine(std::string_view& out)
    {
        // The number of bytes from begin_ on that are known to hold no line feed. Being relative
        // to begin_, it stays right when the buffer is compacted, and it saves scanning a long
        // line again from its start.
        std::size_t searched = 0;
        for (;;) {
            const std::size_t available = end_ - begin_;
            const void* found = std::memchr(buffer_.data() + begin_ + searched, '\n', available - searched);
            // Reading on may move the buffer: the line starts at begin_ in either case.
            if (found || !more(available)) {
                const std::uint8_t* start = buffer_.data() + begin_;
                const std::size_t length =
                    found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - start) : available;
                // An empty line inside the file has a line feed and is returned as an empty view.
                // Only the lack of both line feed and bytes means the end.
                if (!found && length == 0)
                    return false;
                out = std::string_view(reinterpret_cast<const char*>(start), length);
                const std::size_t used = found ? length + 1 : length;
                begin_ += used;
                consumed_ += used;
                ++lines_;
                return true;
            }
            searched = available;
            if (searched > kMaxBodyLine)
                throw PlyError("line " + std::to_string(lines_ + 1) + " is too long");
        }
    }

    // The number of lines handed out so far: the number of the last one.
    std::uint64_t lineNumber() const { return lines_; }

private:
    // At least n bytes from begin_ in the buffer; false when the stream ends first.
    bool ensure(std::size_t n)
    {
        // The bytes from begin_ up to end_ have been read from the stream but not handed out yet.
        // Pointers given out earlier stay valid on this quick path only.
        if (end_ - begin_ >= n)
            return true;
        // Moving the unread bytes to the front lets the space be used again, so the buffer grows
        // only for a request larger than a block. With begin_ at 0, end_ can then be compared with
        // n directly.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() < std::max(n, kBlockBytes))
            buffer_.resize(std::max(n, kBlockBytes));
        while (end_ < n) {
            if (!in_)
                return false;
            // Fills all the free space, not just the n bytes asked for. A read that meets the end
            // of the stream sets the fail state but still reports its bytes through gcount(), so
            // they are kept, and the next round gives up if they were too few.
            in_.read(reinterpret_cast<char*>(buffer_.data() + end_),
                     static_cast<std::streamsize>(buffer_.size() - end_));
            const std::streamsize got = in_.gcount();
            if (got <= 0)
                return false;
            end_ += static_cast<std::size_t>(got);
        }
        return true;
    }

    // Reads on past the available bytes; false when the stream had nothing more.
    bool more(std::size_t available)
    {
        // Asks for at least as much again as is there, so the window for a long line doubles: 1
        // MiB, 2 MiB, 4 MiB. The result of ensure() is not used, because a read that falls short
        // of the target may still have brought new bytes.
        ensure(available + std::max(available, kBlockBytes));
        return end_ - begin_ > available;
    }

    std::istream& in_;
    std::uint64_t fileSize_;
    // Counts bytes handed out, not bytes read from the stream; the difference is what still waits
    // in the buffer.
    std::uint64_t consumed_ = 0;
    std::uint64_t lines_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// ---- reader ------------------------------------------------------------------------------

PlyReader::PlyReader(std::istream& in, std::uint64_t fileSize)
    : in_(in), fileSize_(fileSize), input_(std::make_unique<Input>(in, fileSize))
{
    // A bad header throws from the constructor, so every reader that exists has a header that
    // passed the checks.
    parseHeader();
}

PlyReader::~PlyReader() = default;

void PlyReader::parseHeader()
{
    std::string line;
    if (!input_->line(line) || line != "ply")
        throw PlyError("not a PLY file (no 'ply' line)");
    bool haveFormat = false;
    for (;;) {
        if (!input_->line(line))
            throw PlyError("header without 'end_header'");
        if (line == "end_header")
            break;
        // Comments are recognised before the line is split, which keeps their inner spacing:
        // "comment a  b" stores "a  b". The blank after the word is required, so "commentary"
        // falls through to the unknown lines.
        if (line == "comment" || (line.size() > 7 && line.compare(0, 7, "comment") == 0 && isBlank(line[7]))) {
            header_.comments.push_back(line.size() > 8 ? line.substr(8) : std::string());
            continue;
        }
        const auto tokens = splitBlanks(line);
        if (tokens.empty() || tokens[0] == "obj_info")
            continue;
        if (tokens[0] == "format") {
            // The format line may stand anywhere in the header, but only once and only with
            // version 1.0.
            if (haveFormat || tokens.size() != 3 || tokens[2] != "1.0")
                throw PlyError("invalid format line '" + line + "'");
            if (tokens[1] == "ascii")
                header_.encoding = Encoding::Ascii;
            else if (tokens[1] == "binary_little_endian")
                header_.encoding = Encoding::BinaryLittleEndian;
            else if (tokens[1] == "binary_big_endian")
                header_.encoding = Encoding::BinaryBigEndian;
            else
                throw PlyError("unknown format '" + std::string(tokens[1]) + "'");
            haveFormat = true;
        } else if (tokens[0] == "element") {
            if (tokens.size() != 3)
                throw PlyError("invalid element line '" + line + "'");
            Element element;
            element.name = std::string(tokens[1]);
            const char* end = tokens[2].data() + tokens[2].size();
            auto [ptr, ec] = std::from_chars(tokens[2].data(), end, element.count);
            if (ec != std::errc() || ptr != end)
                throw PlyError("invalid element count in '" + line + "'");
            header_.elements.push_back(std::move(element));
        } else if (tokens[0] == "property") {
            if (header_.elements.empty())
                throw PlyError("property before any element: '" + line + "'");
            Property property;
            // A list line has five tokens, as in "property list uchar int vertex_indices", and a
            // scalar line has three. "property list x" fits neither form and is an error.
            if (tokens.size() == 5 && tokens[1] == "list") {
                property.isList = true;
                property.countType = parseType(tokens[2]);
                property.type = parseType(tokens[3]);
                property.name = std::string(tokens[4]);
                if (!isIntegerType(property.countType))
                    throw PlyError("invalid list length type in '" + line + "'");
            } else if (tokens.size() == 3 && tokens[1] != "list") {
                property.type = parseType(tokens[1]);
                property.name = std::string(tokens[2]);
            } else {
                throw PlyError("invalid property line '" + line + "'");
            }
            if (property.type == Type::Invalid)
                throw PlyError("unknown type in '" + line + "'");
            header_.elements.back().properties.push_back(std::move(property));
        } else {
            // Lines with an unknown keyword do not stop the parse; they are kept in the order they
            // appear.
            header_.unknownLines.push_back(line);
        }
    }
    if (!haveFormat)
        throw PlyError("header without a format line");

    // The least number of bytes the declared body needs must be in the file.
    std::uint64_t needed = 0;
    const bool ascii = header_.encoding == Encoding::Ascii;
    for (const Element& element : header_.elements) {
        std::uint64_t row = 0;
        // A list counts with its length value alone, since it may be empty. In ASCII a value takes
        // at least one character and one separator. So 100 rows of three floats need at least 1200
        // bytes in binary and 600 in ASCII.
        for (const Property& property : element.properties)
            row += ascii ? 2 : typeSize(property.isList ? property.countType : property.type);
        needed = addSat(needed, mulSat(element.count, row));
    }
    const std::uint64_t left = input_->remaining();
    // The last ASCII value may end the file without a separator, hence the one extra byte. Passing
    // this test ties the count of each element that has properties to the file size, and the
    // readers later size columns from that count.
    if (needed > (ascii ? addSat(left, 1) : left))
        throw PlyError("the header declares more data than the file holds");
}

void PlyReader::chargeBudget(std::uint64_t bytes)
{
    // The total only grows, over requests and lists alike. Saturating keeps a huge charge from
    // wrapping to a value below the limit, and callers charge before they allocate.
    budgetUsed_ = addSat(budgetUsed_, bytes);
    if (budgetUsed_ > qvn::limits::kMaxAllocationBytes)
        throw PlyError("the file's data exceeds the memory limit");
}

// Registers a group with one column per name, in the order given. The result is null when a name
// is unknown, given twice or already claimed by an earlier request, and no target is added until
// all names have passed. Requests must come before readBody(), which looks up the targets while it
// reads.
std::shared_ptr<Group> PlyReader::request(const std::string& elementName, const std::vector<std::string>& properties)
{
    if (header_.elements.empty() || properties.empty())
        return nullptr;
    std::size_t elementIndex = header_.elements.size();
    // When the header repeats an element name, the first one is used; the same goes for property
    // names below.
    for (std::size_t e = 0; e < header_.elements.size(); ++e)
        if (header_.elements[e].name == elementName) {
            elementIndex = e;
            break;
        }
    if (elementIndex == header_.elements.size())
        return nullptr;
    const Element& element = header_.elements[elementIndex];
    std::vector<std::size_t> propertyIndices;
    for (const std::string& name : properties) {
        std::size_t found = element.properties.size();
        for (std::size_t p = 0; p < element.properties.size(); ++p)
            if (element.properties[p].name == name) {
                found = p;
                break;
            }
        if (found == element.properties.size())
            return nullptr;
        if (std::find(propertyIndices.begin(), propertyIndices.end(), found) != propertyIndices.end())
            return nullptr;
        for (const Target& target : targets_)
            if (target.element == elementIndex && target.property == found)
                return nullptr;
        propertyIndices.push_back(found);
    }

    // Scalars are held raw and then converted to doubles; lists are charged as they are read.
    for (std::size_t p : propertyIndices) {
        const Property& property = element.properties[p];
        // For a list only the 32-bit length kept per row is known at this point. For a scalar
        // column the full cost is known: 1000 floats are charged 1000 * (4 + 8) = 12000 bytes.
        if (property.isList)
            chargeBudget(mulSat(element.count, sizeof(std::uint32_t)));
        else
            chargeBudget(mulSat(element.count, typeSize(property.type) + sizeof(double)));
    }

    auto group = std::make_shared<Group>();
    group->columns.resize(propertyIndices.size());
    for (std::size_t c = 0; c < propertyIndices.size(); ++c) {
        group->columns[c].type = element.properties[propertyIndices[c]].type;
        // The targets share the group with the caller, whose columns stay empty until readBody()
        // fills them.
        targets_.push_back(Target{elementIndex, propertyIndices[c], group, c});
    }
    return group;
}

// Answers from the targets registered so far, so the result shrinks with further requests. An
// element index out of range throws from at().
std::vector<std::string> PlyReader::unrequestedProperties(std::size_t element) const
{
    std::vector<std::string> names;
    const std::vector<Property>& properties = header_.elements.at(element).properties;
    for (std::size_t p = 0; p < properties.size(); ++p)
        if (std::none_of(targets_.begin(), targets_.end(),
                         [&](const Target& target) { return target.element == element && target.property == p; }))
            names.push_back(properties[p].name);
    return names;
}

// Null means that nobody asked for the property and its values are to be passed over. request()
// lets only one target claim a property, so the first match is the only one. request() also sizes
// the columns once, before any reading, so the pointers hold while an element is read.
Column* PlyReader::columnFor(std::size_t element, std::size_t property)
{
    for (Target& target : targets_)
        if (target.element == element && target.property == property)
            return &target.group->columns[target.column];
    return nullptr;
}

void PlyReader::readBody()
{
    // The input only moves forward, so the body can be read once. The flag is set before reading
    // starts, which means a read that threw cannot be tried again either.
    if (bodyRead_)
        throw PlyError("the body was read already");
    bodyRead_ = true;
    for (std::size_t e = 0; e < header_.elements.size(); ++e) {
        // An element without properties is taken to have no body data, whatever its count. Leaving
        // it out also keeps the row size in readBinaryElement() from being zero, by which it
        // divides.
        if (header_.elements[e].properties.empty() || header_.elements[e].count == 0)
            continue;
        if (header_.encoding == Encoding::Ascii)
            readAsciiElement(e);
        else
            readBinaryElement(e);
    }
}

void PlyReader::readAsciiElement(std::size_t elementIndex)
{
    const Element& element = header_.elements[elementIndex];
    std::vector<Column*> columns;
    for (std::size_t p = 0; p < element.properties.size(); ++p) {
        columns.push_back(columnFor(elementIndex, p));
        // List columns get no reservation, since the number of their values is not known until
        // each length has been read.
        if (columns.back() && !element.properties[p].isList)
            columns.back()->bytes.reserve(
                static_cast<std::size_t>(element.count * typeSize(element.properties[p].type)));
    }
    // One entry a line: values beyond the declared properties are counted and skipped, a
    // line that ends early is an error that names it.
    SkippedValues skipped{element.name, 0, 0};
    for (std::uint64_t row = 0; row < element.count; ++row) {
        std::string_view line;
        AsciiValues values;
        // Lines of nothing but space are passed over and do not count as entries. They do count in
        // lineNumber(), so an error names the true line of the file. The views in values stay
        // usable until the next bodyLine() call, which comes only after the entry is done.
        do {
            if (!input_->bodyLine(line))
                throw PlyError("the file ends after " + std::to_string(row) + " of the " +
                               std::to_string(element.count) + " entries of element '" + element.name + "'");
            values = AsciiValues(line);
        } while (values.atEnd());
        const std::uint64_t lineNumber = input_->lineNumber();
        try {
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const Property& property = element.properties[p];
                Column* column = columns[p];
                if (!property.isList) {
                    parseAsciiValue(values.next(), property.type, column ? &column->bytes : nullptr, property);
                    continue;
                }
                const std::uint64_t length = parseAsciiLength(values.next(), property);
                // Tested before the charge and the loop, so a false length costs neither memory
                // nor time. In "3 0 1" at most two values can follow the length, so a length of 3
                // is refused.
                if (length > values.left())
                    throw AsciiValues::TooFew();
                if (column) {
                    // Each value is charged at its raw size plus a double: a list of three int
                    // values costs 3 * (4 + 8) = 36 bytes.
                    chargeBudget(mulSat(length, typeSize(property.type) + sizeof(double)));
                    column->listLengths.push_back(static_cast<std::uint32_t>(length));
                }
                for (std::uint64_t i = 0; i < length; ++i)
                    parseAsciiValue(values.next(), property.type, column ? &column->bytes : nullptr, property);
            }
        } catch (const AsciiValues::TooFew&) {
            // TooFew comes from next() or from the length test above; both end in this one
            // message, which knows the line and the element.
            throw PlyError("line " + std::to_string(lineNumber) +
                           " holds fewer values than the header declares for "
                           "an entry of element '" +
                           element.name + "'");
        } catch (const PlyError& error) {
            // The parsing helpers do not know where they are in the file, so the line number is
            // added to their message here.
            throw PlyError(std::string(error.what()) + " on line " + std::to_string(lineNumber));
        }
        if (const std::size_t extra = values.countRest(); extra > 0) {
            skipped.values += extra;
            ++skipped.lines;
        }
    }
    // An entry is made only for an element that had extra values, so an empty skippedValues_ means
    // the lines matched the header.
    if (skipped.values > 0)
        skippedValues_.push_back(std::move(skipped));
}

void PlyReader::readBinaryElement(std::size_t elementIndex)
{
    const Element& element = header_.elements[elementIndex];
    const bool swap = header_.encoding == Encoding::BinaryBigEndian;
    std::vector<Column*> columns;
    bool hasLists = false;
    std::size_t rowSize = 0;
    std::vector<std::size_t> offsets;
    // Each offset is where a property starts within a row: three floats and a uchar give 0, 4, 8
    // and 12 with a row size of 13. Offsets and row size are used only if the element has no list.
    for (std::size_t p = 0; p < element.properties.size(); ++p) {
        const Property& property = element.properties[p];
        columns.push_back(columnFor(elementIndex, p));
        hasLists = hasLists || property.isList;
        offsets.push_back(rowSize);
        rowSize += typeSize(property.isList ? property.countType : property.type);
    }

    if (!hasLists) {
        // Fixed stride: whole blocks of rows at once, each requested property gathered out.
        for (std::size_t p = 0; p < columns.size(); ++p)
            if (columns[p])
                columns[p]->bytes.resize(
                    static_cast<std::size_t>(element.count * typeSize(element.properties[p].type)));
        // With rows of 12 bytes a block holds 87381 of them, or 1048572 bytes. A row larger than a
        // block gives zero, which is raised to one so that the loop advances.
        const std::uint64_t rowsPerBlock = std::max<std::uint64_t>(1, kBlockBytes / rowSize);
        for (std::uint64_t row = 0; row < element.count; row += rowsPerBlock) {
            const std::size_t rows = static_cast<std::size_t>(std::min(rowsPerBlock, element.count - row));
            // This is the only input call for the block, so the pointer stays valid while all
            // columns are gathered from it.
            const std::uint8_t* block = input_->take(rows * rowSize);
            for (std::size_t p = 0; p < columns.size(); ++p) {
                if (!columns[p])
                    continue;
                const std::size_t size = typeSize(element.properties[p].type);
                // The columns were resized to their full length above, so each block lands at the
                // place of its first row.
                std::uint8_t* out = columns[p]->bytes.data() + static_cast<std::size_t>(row) * size;
                const std::uint8_t* in = block + offsets[p];
                for (std::size_t r = 0; r < rows; ++r, in += rowSize, out += size)
                    std::memcpy(out, in, size);
                if (swap)
                    reverseValues(columns[p]->bytes.data() + static_cast<std::size_t>(row) * size, rows, size);
            }
        }
        return;
    }

    // With a list present the rows differ in length, so values are read one at a time in the
    // declared order. Unrequested values must be consumed as well, or the next one would be read
    // from the wrong place.
    for (std::uint64_t row = 0; row < element.count; ++row) {
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            const Property& property = element.properties[p];
            Column* column = columns[p];
            const std::size_t size = typeSize(property.type);
            if (!property.isList) {
                const std::uint8_t* value = input_->take(size);
                if (column) {
                    const std::size_t at = column->bytes.size();
                    column->bytes.insert(column->bytes.end(), value, value + size);
                    if (swap)
                        reverseValues(column->bytes.data() + at, 1, size);
                }
                continue;
            }
            const std::size_t countSize = typeSize(property.countType);
            // The length is copied out because take() hands back read-only bytes that last only
            // until the next call, while the swap works in place. Eight bytes are more than the
            // widest length type, which has four.
            std::array<std::uint8_t, 8> countBytes{};
            std::memcpy(countBytes.data(), input_->take(countSize), countSize);
            if (swap)
                reverseValues(countBytes.data(), 1, countSize);
            const std::uint64_t length = listLengthOf(countBytes.data(), property.countType, property.name);
            // Dividing avoids an overflow in length * size. Once past this test the product is no
            // more than what is left of the file, so the calls below can use it as it is.
            if (length > input_->remaining() / size)
                throw PlyError("list '" + property.name + "' is longer than the file");
            if (!column) {
                // A list nobody asked for is passed over without a charge, as nothing of it is
                // stored.
                input_->skip(length * size);
                continue;
            }
            chargeBudget(mulSat(length, size + sizeof(double)));
            column->listLengths.push_back(static_cast<std::uint32_t>(length));
            // Marks where this list begins, so that only its own values are reversed; those of
            // earlier rows were already turned and would be turned back.
            const std::size_t at = column->bytes.size();
            input_->append(column->bytes, length * size);
            if (swap)
                reverseValues(column->bytes.data() + at, static_cast<std::size_t>(length), size);
        }
    }
}

// ---- writer ------------------------------------------------------------------------------

std::string meshHeader(const MeshData& data, bool binary)
{
    // Optional properties are declared only when their array holds data, and writeMesh() uses the
    // same tests. The order of the lines fixes the order of the values in the body, so a change
    // here needs the same change in both body forms. Counts come from triples: 9 position values
    // make 3 vertices.
    std::ostringstream header;
    header << "ply\n" << (binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n");
    for (const std::string& comment : data.comments)
        header << "comment " << comment << '\n';
    header << "element vertex " << data.positions.size() / 3 << '\n'
           << "property float x\nproperty float y\nproperty float z\n";
    if (!data.colors.empty())
        header << "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    if (!data.vertexTexcoords.empty())
        header << "property float s\nproperty float t\n";
    header << "element face " << data.indices.size() / 3 << '\n' << "property list uchar int vertex_indices\n";
    if (!data.texcoords.empty())
        header << "property list uchar float texcoord\n";
    header << "end_header\n";
    return header.str();
}

namespace {

// Goes through a byte array so that out needs no alignment, and returns the position just past the
// value so that calls can follow one another.
template <class T>
std::uint8_t* storeLittleEndian(std::uint8_t* out, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<std::uint8_t, sizeof(T)> bytes;
    std::memcpy(bytes.data(), &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes.begin(), bytes.end());
    std::memcpy(out, bytes.data(), sizeof(T));
    return out + sizeof(T);
}

} // namespace

// The arrays must agree in length, as nothing is checked here: when present, colors holds 4 values
// and vertexTexcoords 2 for each vertex, and texcoords holds 6 for each face.
void writeMesh(std::ostream& out, const MeshData& data, bool binary)
{
    const std::size_t vertices = data.positions.size() / 3;
    const std::size_t faces = data.indices.size() / 3;
    const bool withColors = !data.colors.empty();
    const bool withTexcoords = !data.texcoords.empty();
    const bool withVertexTexcoords = !data.vertexTexcoords.empty();
    out << meshHeader(data, binary);

    if (binary) {
        // A vertex takes 12 bytes for the position, 4 for colours and 8 for texture coordinates. A
        // face takes 1 + 3 * 4 = 13, plus 1 + 6 * 4 = 25 with texture coordinates. Three plain
        // vertices and one plain face make 3 * 12 + 13 = 49. The sum must equal what the loops
        // store, because they advance p without testing for the end.
        const std::size_t size = vertices * (12 + (withColors ? 4 : 0) + (withVertexTexcoords ? 8 : 0)) +
                                 faces * (13 + (withTexcoords ? 25 : 0));
        std::vector<std::uint8_t> body(size);
        std::uint8_t* p = body.data();
        for (std::size_t v = 0; v < vertices; ++v) {
            for (int k = 0; k < 3; ++k)
                p = storeLittleEndian(p, data.positions[3 * v + k]);
            if (withColors) {
                std::memcpy(p, data.colors.data() + 4 * v, 4);
                p += 4;
            }
            if (withVertexTexcoords)
                for (int k = 0; k < 2; ++k)
                    p = storeLittleEndian(p, data.vertexTexcoords[2 * v + k]);
        }
        for (std::size_t f = 0; f < faces; ++f) {
            *p++ = 3;
            for (int k = 0; k < 3; ++k)
                p = storeLittleEndian(p, data.indices[3 * f + k]);
            if (withTexcoords) {
                *p++ = 6;
                for (int k = 0; k < 6; ++k)
                    p = storeLittleEndian(p, data.texcoords[6 * f + k]);
            }
        }
        out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
        return;
    }

    // In the text form the number format, such as the precision of floats, comes from the settings
    // of out. A blank follows each value, so every line ends in one before its line feed.
    for (std::size_t v = 0; v < vertices; ++v) {
        out << data.positions[3 * v] << ' ' << data.positions[3 * v + 1] << ' ' << data.positions[3 * v + 2] << ' ';
        // The cast makes the colour bytes come out as numbers such as 255; a byte streamed as it
        // is would be written as a character.
        if (withColors)
            for (int k = 0; k < 4; ++k)
                out << static_cast<unsigned>(data.colors[4 * v + k]) << ' ';
        if (withVertexTexcoords)
            out << data.vertexTexcoords[2 * v] << ' ' << data.vertexTexcoords[2 * v + 1] << ' ';
        out << '\n';
    }
    for (std::size_t f = 0; f < faces; ++f) {
        // The leading 3, like the 6 below, is the list length that the header declares as uchar,
        // here written as text.
        out << "3 " << data.indices[3 * f] << ' ' << data.indices[3 * f + 1] << ' ' << data.indices[3 * f + 2] << ' ';
        if (withTexcoords) {
            out << "6 ";
            for (int k = 0; k < 6; ++k)
                out << data.texcoords[6 * f + k] << ' ';
        }
        out << '\n';
    }
}

} // namespace qvnx::ply
