#include "formats/fbx/sdk/FbxBinaryFormat.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace qvnfbx {

namespace {

// Compressed arrays are inflated after the whole tree is read, straight into the buffers the
// tree's arrays own; moving an element or a value keeps those buffers.
static_assert(std::is_nothrow_move_constructible_v<Element> && std::is_nothrow_move_constructible_v<Value>);

// Below this many inflated bytes in all, a file's arrays are inflated on one thread.
constexpr std::size_t kParallelInflateBytes = std::size_t{1} << 20;

// Deflate codes at most 258 bytes in a 1-bit symbol after the first two bytes of a block, so a
// stream never inflates to more than about 1032 times its length. A compressed array whose
// count claims more cannot be genuine, and is refused before its buffer is allocated.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 64;

// The byte at this offset of the header is 0 for a little-endian file, 1 for a big-endian one.
constexpr std::size_t kEndiannessOffset = 22;

template <typename T>
T byteSwapped(T value)
{
    if constexpr (sizeof(T) == 1) {
        return value;
    } else {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
}

// Reverses the bytes of each element of a buffer of `count` elements of `size` bytes.
void swapElements(void* data, std::size_t count, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i, bytes += size)
        for (std::size_t j = 0; j < size / 2; ++j)
            std::swap(bytes[j], bytes[size - 1 - j]);
}

// Walks the bytes of a binary file. Every count, length and offset is checked against the
// bytes of its enclosing range before it is used.
class BinaryReader {
public:
    BinaryReader(std::span<const std::uint8_t> bytes, std::uint32_t version, bool bigEndian, std::uint64_t memoryBudget)
        : bytes_(bytes), wide_(version >= kFirstWideHeaderVersion), lettersAsText_(version < kFirstSevenXVersion),
          bigEndian_(bigEndian), budget_(memoryBudget)
    {
    }

    const std::string& error() const { return error_; }

    // The records of the top level, up to a zero record or the end of the data, then the
    // compressed arrays inflated, several at a time.
    bool readTopLevel(Element& root)
    {
        std::size_t pos = kBinaryHeaderSize;
        return readRecordList(pos, bytes_.size(), root, 0) && inflatePending();
    }

private:
    bool fail(const char* text)
    {
        if (error_.empty())
            error_ = text;
        return false;
    }

    // Takes bytes from the memory budget; false when it does not hold them.
    bool charge(std::uint64_t bytes)
    {
        if (bytes > budget_)
            return false;
        budget_ -= bytes;
        return true;
    }

    std::size_t headerSize() const { return wide_ ? kWideRecordHeaderSize : kNarrowRecordHeaderSize; }

    template <typename T>
    T load(std::size_t pos) const
    {
        T v;
        std::memcpy(&v, bytes_.data() + pos, sizeof(T));
        return bigEndian_ ? byteSwapped(v) : v;
    }

    std::uint64_t loadOffset(std::size_t pos) const
    {
        return wide_ ? load<std::uint64_t>(pos) : static_cast<std::uint64_t>(load<std::uint32_t>(pos));
    }

    bool isZeroRecord(std::size_t pos, std::size_t limit) const
    {
        if (limit - pos < headerSize())
            return false;
        for (std::size_t i = 0; i < headerSize(); ++i) {
            if (bytes_[pos + i] != 0)
                return false;
        }
        return true;
    }

    // Records from pos up to limit. A list ends at its first zero record or at limit (other
    // writers close nested lists by the parent's end offset alone).
    bool readRecordList(std::size_t& pos, std::size_t limit, Element& parent, int depth)
    {
        while (pos < limit) {
            if (isZeroRecord(pos, limit)) {
                pos += headerSize();
                return true;
            }
            if (depth >= kMaxNestingDepth)
                return fail("records nested too deeply");
            Element child;
            if (!readRecord(pos, limit, child, depth + 1))
                return false;
            parent.children.push_back(std::move(child));
        }
        return true;
    }

    bool readRecord(std::size_t& pos, std::size_t limit, Element& record, int depth)
    {
        const std::size_t start = pos;
        if (limit - pos < headerSize())
            return fail("file cut inside a record header");
        const std::size_t field = wide_ ? 8 : 4;
        const std::uint64_t end = loadOffset(pos);
        const std::uint64_t propertyCount = wide_ ? load<std::uint64_t>(pos + field) : load<std::uint32_t>(pos + field);
        const std::uint64_t propertyBytes =
            wide_ ? load<std::uint64_t>(pos + 2 * field) : load<std::uint32_t>(pos + 2 * field);
        const std::size_t nameLength = bytes_[pos + 3 * field];
        pos += headerSize();
        if (end <= start)
            return fail("record end offset points backwards");
        if (end > limit)
            return fail("record end offset lies past its parent's end");
        if (nameLength > end - pos || propertyBytes > end - pos - nameLength)
            return fail("record header larger than the record");
        if (propertyCount > propertyBytes)
            return fail("property count larger than the property list");
        if (!charge(sizeof(Element) + propertyCount * sizeof(Value)))
            return fail("records larger than the memory budget");
        record.name.assign(reinterpret_cast<const char*>(bytes_.data() + pos), nameLength);
        pos += nameLength;
        const std::size_t propertiesEnd = pos + static_cast<std::size_t>(propertyBytes);
        record.values.reserve(static_cast<std::size_t>(propertyCount));
        for (std::uint64_t i = 0; i < propertyCount; ++i) {
            if (!readValue(pos, propertiesEnd, record.values))
                return false;
        }
        if (pos != propertiesEnd)
            return fail("property list length does not match its properties");
        if (!readRecordList(pos, static_cast<std::size_t>(end), record, depth))
            return false;
        // A nested list's zero record is its last: bytes after it, up to the record's end,
        // would be records that no reader sees.
        if (pos != end)
            return fail("record data follows the end of a nested record list");
        return true;
    }

    bool readValue(std::size_t& pos, std::size_t limit, std::vector<Value>& values)
    {
        if (pos >= limit)
            return fail("file cut inside a property");
        const char type = static_cast<char>(bytes_[pos++]);
        const std::size_t left = limit - pos;
        switch (type) {
        case 'Y': return scalar<std::int16_t>(pos, left, values);
        case 'C':
            if (left < 1)
                return fail("file cut inside a property");
            values.push_back(oneByteValue(bytes_[pos++]));
            return true;
        case 'I': return scalar<std::int32_t>(pos, left, values);
        case 'F': return scalar<float>(pos, left, values);
        case 'D': return scalar<double>(pos, left, values);
        case 'L': return scalar<std::int64_t>(pos, left, values);
        case 'S':
        case 'R': {
            if (left < 4)
                return fail("file cut inside a property");
            const std::uint32_t length = load<std::uint32_t>(pos);
            pos += 4;
            if (length > left - 4)
                return fail("string length larger than the file");
            const auto* data = bytes_.data() + pos;
            if (type == 'S')
                values.emplace_back(std::string(reinterpret_cast<const char*>(data), length));
            else
                values.emplace_back(RawBytes{std::vector<std::uint8_t>(data, data + length)});
            pos += length;
            return true;
        }
        case 'f': return array<std::vector<float>>(pos, left, values);
        case 'd': return array<std::vector<double>>(pos, left, values);
        case 'l': return array<std::vector<std::int64_t>>(pos, left, values);
        case 'i': return array<std::vector<std::int32_t>>(pos, left, values);
        case 'b': return array<BoolArray>(pos, left, values);
        case 'c': return array<ByteArray>(pos, left, values);
        default: return fail("unknown property type");
        }
    }

    // A one-byte value is a boolean. 6.x writers also store letters in it (the interpolation
    // and data letters of animation keys): a letter other than the encoding's boolean letters
    // T, Y, F and N is kept as a one-letter text, as the ASCII reader keeps a bare word.
    Value oneByteValue(std::uint8_t byte) const
    {
        if (!lettersAsText_)
            return byte != 0;
        if (byte == 'T' || byte == 'Y')
            return true;
        if (byte == 'F' || byte == 'N')
            return false;
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
            return std::string(1, static_cast<char>(byte));
        return byte != 0;
    }

    template <typename T>
    bool scalar(std::size_t& pos, std::size_t left, std::vector<Value>& values)
    {
        if (left < sizeof(T))
            return fail("file cut inside a property");
        values.emplace_back(load<T>(pos));
        pos += sizeof(T);
        return true;
    }

    template <typename A>
    bool array(std::size_t& pos, std::size_t left, std::vector<Value>& values)
    {
        if (left < 12)
            return fail("file cut inside an array header");
        const std::uint64_t count = load<std::uint32_t>(pos);
        const std::uint32_t encoding = load<std::uint32_t>(pos + 4);
        const std::uint64_t length = load<std::uint32_t>(pos + 8);
        pos += 12;
        left -= 12;
        if (length > left)
            return fail("array data larger than the file");
        A out;
        auto& elements = arrayElements(out);
        using Item = typename std::decay_t<decltype(elements)>::value_type;
        const std::uint64_t size = count * sizeof(Item);
        if (encoding == 0) {
            if (size != length)
                return fail("array count does not match its data");
            elements.resize(static_cast<std::size_t>(count));
            if (size > 0)
                std::memcpy(elements.data(), bytes_.data() + pos, static_cast<std::size_t>(size));
            if (bigEndian_)
                swapElements(elements.data(), elements.size(), sizeof(Item));
        } else if (encoding == 1) {
            if (size > length * kMaxInflateRatio + kInflateSlack)
                return fail("compressed array count larger than its data can hold");
            if (!charge(size))
                return fail("compressed arrays inflate beyond the memory budget");
            elements.resize(static_cast<std::size_t>(count));
            pending_.push_back({bytes_.data() + pos, static_cast<std::size_t>(length), elements.data(),
                                static_cast<std::size_t>(size), sizeof(Item)});
            pendingBytes_ += static_cast<std::size_t>(size);
        } else {
            return fail("unknown array encoding");
        }
        pos += static_cast<std::size_t>(length);
        values.emplace_back(std::move(out));
        return true;
    }

    // The arrays the tree holds still compressed; each is inflated into its own buffer.
    bool inflatePending()
    {
        const auto count = static_cast<std::int64_t>(pending_.size());
        int failures = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : failures) if (pendingBytes_ >= kParallelInflateBytes)
        for (std::int64_t i = 0; i < count; ++i) {
            const PendingInflate& job = pending_[static_cast<std::size_t>(i)];
            if (!inflateExactly(job.in, job.inLength, job.out, job.outLength))
                ++failures;
            else if (bigEndian_)
                swapElements(job.out, job.outLength / job.elementSize, job.elementSize);
        }
        pending_.clear();
        return failures == 0 || fail("compressed array does not inflate to its count");
    }

    static bool inflateExactly(const std::uint8_t* in, std::size_t inLength, void* out, std::size_t outLength)
    {
        if (inLength > std::numeric_limits<uInt>::max() || outLength > std::numeric_limits<uInt>::max())
            return false;
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK)
            return false;
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = static_cast<uInt>(inLength);
        // One spare byte tells a stream that holds more than the count from one that fits.
        std::uint8_t spare = 0;
        stream.next_out = outLength > 0 ? static_cast<Bytef*>(out) : &spare;
        stream.avail_out = outLength > 0 ? static_cast<uInt>(outLength) : 1;
        int status = inflate(&stream, Z_FINISH);
        if (status == Z_BUF_ERROR && stream.avail_out == 0 && outLength > 0) {
            stream.next_out = &spare;
            stream.avail_out = 1;
            status = inflate(&stream, Z_FINISH);
        }
        const std::size_t produced = stream.total_out;
        inflateEnd(&stream);
        return status == Z_STREAM_END && produced == outLength;
    }

    struct PendingInflate {
        const std::uint8_t* in;
        std::size_t inLength;
        void* out;
        std::size_t outLength;
        std::size_t elementSize;
    };

    std::span<const std::uint8_t> bytes_;
    std::vector<PendingInflate> pending_;
    std::size_t pendingBytes_ = 0;
    bool wide_;
    bool lettersAsText_;
    bool bigEndian_;
    std::uint64_t budget_;
    std::string error_;
};

} // namespace

bool hasBinaryHeader(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= kBinaryHeaderSize && std::memcmp(bytes.data(), kBinaryMagic, kEndiannessOffset) == 0 &&
           bytes[kEndiannessOffset] <= 1;
}

bool isBigEndianBinary(std::span<const std::uint8_t> bytes)
{
    return hasBinaryHeader(bytes) && bytes[kEndiannessOffset] == 1;
}

std::uint32_t binaryHeaderVersion(std::span<const std::uint8_t> bytes)
{
    if (!hasBinaryHeader(bytes))
        return 0;
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + sizeof(kBinaryMagic), 4);
    return isBigEndianBinary(bytes) ? byteSwapped(version) : version;
}

qvn::Result readBinaryTree(std::span<const std::uint8_t> bytes, Element& root, std::uint32_t& version,
                           const ReadOptions& options)
{
    root = Element{};
    if (!hasBinaryHeader(bytes))
        return qvn::Result::failure(kNotFbxText);
    version = binaryHeaderVersion(bytes);
    if (version < kMinBinaryVersion || version > kMaxBinaryVersion)
        return qvn::Result::failure(unsupportedVersionText(version));
    BinaryReader reader(bytes, version, isBigEndianBinary(bytes), options.memoryBudget);
    Element tree;
    if (!reader.readTopLevel(tree))
        return qvn::Result::failure(reader.error());
    // Every FBX document holds records; a header alone is what is left of a file cut right
    // after it.
    if (tree.children.empty())
        return qvn::Result::failure("the binary file holds its header but no records");
    root = std::move(tree);
    return {};
}

} // namespace qvnfbx
