#pragma once

#include "core/Limits.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvnx::gltf {

// The parser takes a 32-bit length: input must stay below 4 GiB.
inline constexpr std::uint64_t kMaxGltfInputBytes = 0xFFFFFFFFull;
inline constexpr const char* kInputTooLarge = "input of 4 GiB or more is not supported.";

// The whole file; false with "cannot open file", "invalid file", "empty file" or
// kInputTooLarge (refused before anything is read).
bool readGltfInputFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// A binary glTF stream (standard input): its 12-byte header first, then the length the
// header declares, read in blocks into a buffer reserved once for that length. False when the
// header is no GLB header (magic "glTF", version 2, a length of at least 12), with
// standardInputTooLarge(limit) when the declared length is above the limit (by default the
// limit of an input file), or with "cannot read standard input" on a read error. A stream of
// fewer than 12 bytes, or one that ends before its declared length, is returned as it came.
bool readGltfInputStream(std::FILE* stream, std::vector<std::uint8_t>& bytes, std::string& error,
                         std::uint64_t limit = qvn::limits::kMaxInputFileBytes);

// "standard input holds more than the limit of N bytes for an input."
std::string standardInputTooLarge(std::uint64_t limit);

} // namespace qvnx::gltf
