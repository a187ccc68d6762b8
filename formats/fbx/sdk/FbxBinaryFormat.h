#pragma once

// Constants of the binary encoding shared by its reader and writer (internal to the layer).

#include "formats/fbx/sdk/FbxElement.h"

#include <cstddef>
#include <cstdint>

namespace qvnfbx {

// "Kaydara FBX Binary", two spaces, NUL, then 0x1A 0x00; the version follows.
inline constexpr std::uint8_t kBinaryMagic[23] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F', 'B',  'X', ' ',
                                                  'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0,   0x1A, 0};
inline constexpr std::size_t kBinaryHeaderSize = 27;

// A record header: end offset, property count, property-list length, name length.
inline constexpr std::size_t kNarrowRecordHeaderSize = 13;
inline constexpr std::size_t kWideRecordHeaderSize = 25;

// The element vector of an array value.
template <typename T>
std::vector<T>& arrayElements(std::vector<T>& array)
{
    return array;
}
template <typename T>
const std::vector<T>& arrayElements(const std::vector<T>& array)
{
    return array;
}
inline std::vector<std::uint8_t>& arrayElements(BoolArray& array) { return array.values; }
inline const std::vector<std::uint8_t>& arrayElements(const BoolArray& array) { return array.values; }
inline std::vector<std::uint8_t>& arrayElements(ByteArray& array) { return array.values; }
inline const std::vector<std::uint8_t>& arrayElements(const ByteArray& array) { return array.values; }

} // namespace qvnfbx
