#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Byte layout of a KTX2 file shared by the reader and the writer: the identifier, the fixed
// offsets, and little-endian field access.
namespace qvnx::image::ktx2::layout {

// «KTX 20»\r\n\x1A\n
inline constexpr std::array<std::uint8_t, 12> kIdentifier = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32,
                                                             0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint64_t kLevelIndexOffset = 80; // identifier, nine header words, the section index
inline constexpr std::uint64_t kLevelIndexEntryBytes = 24;
inline constexpr std::uint32_t kDfdBasicHeaderBytes = 24; // basic block before its samples
inline constexpr std::uint32_t kDfdSampleBytes = 16;
inline constexpr std::uint64_t kSgdHeaderBytes = 20;
inline constexpr std::uint64_t kSgdImageDescBytes = 20;

inline std::uint32_t readU32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

inline std::uint64_t readU64(const std::uint8_t* at) { return readU32(at) | (std::uint64_t{readU32(at + 4)} << 32); }

inline void writeU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void writeU64(std::uint8_t* at, std::uint64_t value)
{
    writeU32(at, static_cast<std::uint32_t>(value));
    writeU32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace qvnx::image::ktx2::layout
