#pragma once

#include "core/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The two codings of the USD crate format: LZ4 blocks behind a one-byte chunk count, and the
// integer coding that stores the deltas of successive integers in 2-bit width codes, the
// most common delta taking no bytes at all.
namespace qvnusd::crate {

// Packs bytes as one LZ4 block (chunk count 0). The input must stay below the LZ4 input
// limit of about 2 GB; the crate writer never packs more than the allocation budget.
std::string compressBytes(std::span<const char> input);

// Unpacks a block of compressBytes (or a multi-chunk block) into exactly expectedSize bytes.
// Fails when the block is damaged or decodes to any other size.
qvn::Result decompressBytes(std::span<const char> input, std::size_t expectedSize, std::string& out);

// The most bytes an LZ4 block of packedSize bytes can decode to. A match costs at least three
// bytes (token and offset) for its first 19 bytes, and every further length byte adds at most
// 255; literals are copied one for one. So no block expands beyond 255 times its size, and a
// size a file claims for its decoded data is checked against this before anything is
// allocated for it.
std::uint64_t maxDecompressedBytes(std::uint64_t packedSize);

// The most integers a compressed integer block of packedSize bytes can hold: every integer
// takes at least a 2-bit width code of the decoded bytes.
std::uint64_t maxDecompressedIntegers(std::uint64_t packedSize);

// The integer coding of 32-bit and 64-bit integers before compression.
std::string encodeIntegers(std::span<const std::int32_t> values);
std::string encodeIntegers(std::span<const std::int64_t> values);
// Decodes count integers; fails when the bytes are too few for the codes they declare.
qvn::Result decodeIntegers(std::span<const char> bytes, std::size_t count, std::vector<std::int32_t>& out);
qvn::Result decodeIntegers(std::span<const char> bytes, std::size_t count, std::vector<std::int64_t>& out);

// The integer coding followed by LZ4, and its inverse.
std::string compressIntegers(std::span<const std::int32_t> values);
std::string compressIntegers(std::span<const std::int64_t> values);
qvn::Result decompressIntegers(std::span<const char> packed, std::size_t count, std::vector<std::int32_t>& out);
qvn::Result decompressIntegers(std::span<const char> packed, std::size_t count, std::vector<std::int64_t>& out);

// The kinds of value a crate's value representation names.
enum class CrateType : std::uint8_t {
    Invalid = 0,
    Bool = 1,
    UChar = 2,
    Int = 3,
    UInt = 4,
    Int64 = 5,
    UInt64 = 6,
    Half = 7,
    Float = 8,
    Double = 9,
    String = 10,
    Token = 11,
    AssetPath = 12,
    Matrix2d = 13,
    Matrix3d = 14,
    Matrix4d = 15,
    Quatd = 16,
    Quatf = 17,
    Quath = 18,
    Vec2d = 19,
    Vec2f = 20,
    Vec2h = 21,
    Vec2i = 22,
    Vec3d = 23,
    Vec3f = 24,
    Vec3h = 25,
    Vec3i = 26,
    Vec4d = 27,
    Vec4f = 28,
    Vec4h = 29,
    Vec4i = 30,
    Dictionary = 31,
    TokenListOp = 32,
    StringListOp = 33,
    PathListOp = 34,
    ReferenceListOp = 35,
    IntListOp = 36,
    Int64ListOp = 37,
    UIntListOp = 38,
    UInt64ListOp = 39,
    PathVector = 40,
    TokenVector = 41,
    Specifier = 42,
    Permission = 43,
    Variability = 44,
    VariantSelectionMap = 45,
    TimeSamples = 46,
    Payload = 47,
    DoubleVector = 48,
    LayerOffsetVector = 49,
    StringVector = 50,
    ValueBlock = 51,
    Value = 52,
    UnregisteredValue = 53,
    UnregisteredValueListOp = 54,
    PayloadListOp = 55,
    TimeCode = 56,
};

// The kinds of record a crate lists.
enum class CrateSpecType : std::uint32_t {
    Unknown = 0,
    Attribute = 1,
    Connection = 2,
    Expression = 3,
    Mapper = 4,
    MapperArg = 5,
    Prim = 6,
    PseudoRoot = 7,
    Relationship = 8,
    RelationshipTarget = 9,
    Variant = 10,
    VariantSet = 11,
};

// A 64-bit value representation: flags in the top bits, the type in bits 48 to 55 and a
// 48-bit payload (the value itself when inlined, else the file offset of its data).
struct ValueRep {
    static constexpr std::uint64_t kArrayBit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kInlinedBit = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kCompressedBit = std::uint64_t{1} << 61;
    static constexpr std::uint64_t kPayloadMask = (std::uint64_t{1} << 48) - 1;

    std::uint64_t bits = 0;

    static ValueRep make(CrateType type, bool inlined, bool array, std::uint64_t payload)
    {
        return ValueRep{(array ? kArrayBit : 0) | (inlined ? kInlinedBit : 0) |
                        (static_cast<std::uint64_t>(type) << 48) | (payload & kPayloadMask)};
    }
    CrateType type() const { return static_cast<CrateType>((bits >> 48) & 0xff); }
    bool isArray() const { return (bits & kArrayBit) != 0; }
    bool isInlined() const { return (bits & kInlinedBit) != 0; }
    bool isCompressed() const { return (bits & kCompressedBit) != 0; }
    std::uint64_t payload() const { return bits & kPayloadMask; }
};

// The bits of a list op's header byte.
enum ListOpBits : std::uint8_t {
    kListOpIsExplicit = 1,
    kListOpHasExplicit = 2,
    kListOpHasAdded = 4,
    kListOpHasDeleted = 8,
    kListOpHasOrdered = 16,
    kListOpHasPrepended = 32,
    kListOpHasAppended = 64,
};

inline constexpr char kCrateMagic[] = "PXR-USDC";
inline constexpr std::size_t kCrateHeaderBytes = 88;
inline constexpr std::size_t kSectionNameBytes = 16;
// Integer arrays of at least this many elements are stored compressed.
inline constexpr std::size_t kMinCompressedArraySize = 16;
// A field set ends with this field index.
inline constexpr std::uint32_t kFieldSetEnd = ~std::uint32_t{0};

// The largest encoded size of count integers of the given width (the common value, the
// codes and every value at full width).
std::size_t encodedIntegerBound(std::size_t count, std::size_t width);

} // namespace qvnusd::crate
