#include "formats/usd/lib/layer/CrateCoding.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

namespace qvnusd::crate {
namespace {

qvn::Result codingFailure(const std::string& what) { return qvn::Result::failure("damaged crate data: " + what); }

// The signed types of one width: the full width and the three narrower codes.
template <class Int>
struct Widths;
template <>
struct Widths<std::int32_t> {
    using Small = std::int8_t;
    using Medium = std::int16_t;
};
template <>
struct Widths<std::int64_t> {
    using Small = std::int16_t;
    using Medium = std::int32_t;
};

template <class Int>
Int wrappingDifference(Int a, Int b)
{
    using Unsigned = std::make_unsigned_t<Int>;
    return static_cast<Int>(static_cast<Unsigned>(a) - static_cast<Unsigned>(b));
}

template <class Int>
Int wrappingSum(Int a, Int b)
{
    using Unsigned = std::make_unsigned_t<Int>;
    return static_cast<Int>(static_cast<Unsigned>(a) + static_cast<Unsigned>(b));
}

template <class T>
void appendRaw(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <class T>
T loadRaw(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// The delta that occurs most often; of equally frequent deltas the largest, so the choice
// does not depend on hash order.
template <class Int>
Int mostCommonDelta(std::span<const Int> values)
{
    std::unordered_map<Int, std::size_t> counts;
    Int previous = 0;
    for (const Int value : values) {
        ++counts[wrappingDifference(value, previous)];
        previous = value;
    }
    Int best = 0;
    std::size_t bestCount = 0;
    for (const auto& [delta, count] : counts) {
        if (count > bestCount || (count == bestCount && delta > best)) {
            best = delta;
            bestCount = count;
        }
    }
    return best;
}

template <class Int>
std::string encodeWith(std::span<const Int> values)
{
    using Small = typename Widths<Int>::Small;
    using Medium = typename Widths<Int>::Medium;
    std::string out;
    if (values.empty())
        return out;
    const Int common = mostCommonDelta(values);
    appendRaw(out, common);
    const std::size_t codesStart = out.size();
    out.append((values.size() * 2 + 7) / 8, '\0');
    Int previous = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Int delta = wrappingDifference(values[i], previous);
        previous = values[i];
        unsigned code = 0;
        if (delta == common) {
            code = 0;
        } else if (delta >= std::numeric_limits<Small>::min() && delta <= std::numeric_limits<Small>::max()) {
            code = 1;
            appendRaw(out, static_cast<Small>(delta));
        } else if (delta >= std::numeric_limits<Medium>::min() && delta <= std::numeric_limits<Medium>::max()) {
            code = 2;
            appendRaw(out, static_cast<Medium>(delta));
        } else {
            code = 3;
            appendRaw(out, delta);
        }
        out[codesStart + i / 4] =
            static_cast<char>(static_cast<unsigned char>(out[codesStart + i / 4]) | (code << (2 * (i % 4))));
    }
    return out;
}

// Reads one delta of the width its code names.
template <class Int>
Int loadDelta(const char* at, unsigned code, Int common)
{
    using Small = typename Widths<Int>::Small;
    using Medium = typename Widths<Int>::Medium;
    switch (code) {
    case 0: return common;
    case 1: return loadRaw<Small>(at);
    case 2: return loadRaw<Medium>(at);
    default: return loadRaw<Int>(at);
    }
}

template <class Int>
constexpr std::size_t codeWidth(unsigned code)
{
    using Small = typename Widths<Int>::Small;
    using Medium = typename Widths<Int>::Medium;
    return code == 0 ? 0 : code == 1 ? sizeof(Small) : code == 2 ? sizeof(Medium) : sizeof(Int);
}

// Where the four values of one code byte start, and the bytes they take together: a table
// over the 256 code bytes, so that the four loads do not wait for each other.
struct GroupLayout {
    std::uint8_t offsets[4];
    std::uint8_t size;
};

template <class Int>
constexpr std::array<GroupLayout, 256> groupLayouts()
{
    std::array<GroupLayout, 256> layouts{};
    for (unsigned group = 0; group < 256; ++group) {
        unsigned offset = 0;
        for (unsigned k = 0; k < 4; ++k) {
            layouts[group].offsets[k] = static_cast<std::uint8_t>(offset);
            offset += static_cast<unsigned>(codeWidth<Int>((group >> (2 * k)) & 3u));
        }
        layouts[group].size = static_cast<std::uint8_t>(offset);
    }
    return layouts;
}

template <class Int>
qvn::Result decodeWith(std::span<const char> bytes, std::size_t count, std::vector<Int>& out)
{
    out.clear();
    if (count == 0)
        return {};
    const std::size_t codeBytes = (count / 4) + (count % 4 != 0 ? 1 : 0);
    if (bytes.size() < sizeof(Int) + codeBytes)
        return codingFailure("integer codes are truncated");
    const Int common = loadRaw<Int>(bytes.data());
    const auto* codes = reinterpret_cast<const unsigned char*>(bytes.data() + sizeof(Int));
    const char* at = bytes.data() + sizeof(Int) + codeBytes;
    const char* const end = bytes.data() + bytes.size();
    out.resize(count);
    Int* target = out.data();
    Int previous = 0;
    std::size_t i = 0;
    // Whole groups of four while the bytes left hold four full-width values: no bounds check
    // per value, and no branch on the code either. Each delta is loaded at full width and
    // sign-extended from its own width by two shifts; the common value is selected, not
    // branched to, since the codes of real data follow no pattern a predictor learns.
    using Unsigned = std::make_unsigned_t<Int>;
    constexpr unsigned kBits = 8 * sizeof(Int);
    constexpr unsigned kShift[4] = {0, kBits - 8 * codeWidth<Int>(1), kBits - 8 * codeWidth<Int>(2), 0};
    static constexpr auto kLayouts = groupLayouts<Int>();
    for (; i + 4 <= count && static_cast<std::size_t>(end - at) >= 4 * sizeof(Int); i += 4) {
        const unsigned group = codes[i / 4];
        const GroupLayout& layout = kLayouts[group];
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned code = (group >> (2 * k)) & 3u;
            const Unsigned raw = loadRaw<Unsigned>(at + layout.offsets[k]);
            const Int extended = static_cast<Int>(static_cast<Unsigned>(raw << kShift[code])) >> kShift[code];
            previous = wrappingSum(previous, code == 0 ? common : extended);
            target[i + k] = previous;
        }
        at += layout.size;
    }
    for (; i < count; ++i) {
        const unsigned code = (codes[i / 4] >> (2 * (i % 4))) & 3u;
        if (static_cast<std::size_t>(end - at) < codeWidth<Int>(code))
            return codingFailure("integer values are truncated");
        previous = wrappingSum(previous, loadDelta<Int>(at, code, common));
        at += codeWidth<Int>(code);
        target[i] = previous;
    }
    return {};
}

} // namespace

std::uint64_t maxDecompressedBytes(std::uint64_t packedSize)
{
    // The slack covers the chunk count byte and a short last block; the multiplication stays
    // far inside 64 bits for any size a file can hold.
    constexpr std::uint64_t kLargestRatio = 255;
    constexpr std::uint64_t kSlack = 64;
    return std::min<std::uint64_t>(packedSize, std::uint64_t{1} << 48) * kLargestRatio + kSlack;
}

std::uint64_t maxDecompressedIntegers(std::uint64_t packedSize) { return maxDecompressedBytes(packedSize) * 4; }

std::size_t encodedIntegerBound(std::size_t count, std::size_t width)
{
    return count == 0 ? 0 : width + (count * 2 + 7) / 8 + count * width;
}

std::string compressBytes(std::span<const char> input)
{
    std::string out(1, '\0');
    if (input.empty())
        return out;
    const int bound = LZ4_compressBound(static_cast<int>(input.size()));
    out.resize(1 + static_cast<std::size_t>(bound));
    const int written = LZ4_compress_default(input.data(), out.data() + 1, static_cast<int>(input.size()), bound);
    out.resize(1 + static_cast<std::size_t>(std::max(written, 0)));
    return out;
}

// Unpacks an LZ4 block (a chunk count, then one block or that many sized chunks) into at
// most capacity bytes at out; produced is the number of bytes decoded.
static qvn::Result decompressInto(std::span<const char> input, char* out, std::size_t capacity, std::size_t& produced)
{
    produced = 0;
    if (input.empty())
        return codingFailure("an LZ4 block is empty");
    const unsigned chunks = static_cast<unsigned char>(input[0]);
    std::size_t at = 1;
    const auto decodeChunk = [&](std::size_t length) -> bool {
        const std::size_t room = std::min<std::size_t>(capacity - produced, LZ4_MAX_INPUT_SIZE);
        if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return false;
        const int decoded =
            LZ4_decompress_safe(input.data() + at, out + produced, static_cast<int>(length), static_cast<int>(room));
        if (decoded < 0)
            return false;
        produced += static_cast<std::size_t>(decoded);
        at += length;
        return true;
    };
    if (chunks == 0) {
        if (input.size() == at || capacity == 0)
            return {};
        if (!decodeChunk(input.size() - at))
            return codingFailure("an LZ4 block does not decode");
        return {};
    }
    for (unsigned chunk = 0; chunk < chunks; ++chunk) {
        if (input.size() - at < sizeof(std::int32_t))
            return codingFailure("an LZ4 chunk header is truncated");
        const std::int32_t length = loadRaw<std::int32_t>(input.data() + at);
        at += sizeof(std::int32_t);
        if (length < 0 || static_cast<std::size_t>(length) > input.size() - at)
            return codingFailure("an LZ4 chunk runs past its block");
        if (!decodeChunk(static_cast<std::size_t>(length)))
            return codingFailure("an LZ4 chunk does not decode");
    }
    return {};
}

qvn::Result decompressBytes(std::span<const char> input, std::size_t expectedSize, std::string& out)
{
    out.resize(expectedSize);
    std::size_t produced = 0;
    const qvn::Result unpacked = decompressInto(input, out.data(), expectedSize, produced);
    if (!unpacked.ok())
        return unpacked;
    if (produced != expectedSize)
        return codingFailure("an LZ4 block decodes to " + std::to_string(produced) + " bytes instead of " +
                             std::to_string(expectedSize));
    return {};
}

template <class Int>
static qvn::Result decompressIntegersWith(std::span<const char> packed, std::size_t count, std::vector<Int>& out)
{
    // The coded bytes are at most the bound, and at most what the block can expand to; the
    // buffer is not zero-filled, LZ4 writes it.
    const std::size_t capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>(encodedIntegerBound(count, sizeof(Int)), maxDecompressedBytes(packed.size())));
    const auto encoded = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t produced = 0;
    const qvn::Result unpacked = decompressInto(packed, encoded.get(), capacity, produced);
    if (!unpacked.ok())
        return unpacked;
    return decodeWith(std::span<const char>(encoded.get(), produced), count, out);
}

std::string encodeIntegers(std::span<const std::int32_t> values) { return encodeWith(values); }
std::string encodeIntegers(std::span<const std::int64_t> values) { return encodeWith(values); }

qvn::Result decodeIntegers(std::span<const char> bytes, std::size_t count, std::vector<std::int32_t>& out)
{
    return decodeWith(bytes, count, out);
}
qvn::Result decodeIntegers(std::span<const char> bytes, std::size_t count, std::vector<std::int64_t>& out)
{
    return decodeWith(bytes, count, out);
}

std::string compressIntegers(std::span<const std::int32_t> values)
{
    const std::string encoded = encodeIntegers(values);
    return compressBytes(encoded);
}
std::string compressIntegers(std::span<const std::int64_t> values)
{
    const std::string encoded = encodeIntegers(values);
    return compressBytes(encoded);
}

} // namespace qvnusd::crate

namespace qvnusd::crate {

qvn::Result decompressIntegers(std::span<const char> packed, std::size_t count, std::vector<std::int32_t>& out)
{
    return decompressIntegersWith(packed, count, out);
}
qvn::Result decompressIntegers(std::span<const char> packed, std::size_t count, std::vector<std::int64_t>& out)
{
    return decompressIntegersWith(packed, count, out);
}

} // namespace qvnusd::crate
