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

// The whole stream (standard input), read in large blocks into a buffer that reserves 8 MiB
// first and never grows past the limit (by default the limit of an input file); false with
// standardInputTooLarge(limit) above it or "cannot read standard input" on a read error.
bool readGltfInputStream(std::FILE* stream, std::vector<std::uint8_t>& bytes, std::string& error,
                         std::uint64_t limit = qvn::limits::kMaxInputFileBytes);

// "standard input holds more than the limit of N bytes for an input."
std::string standardInputTooLarge(std::uint64_t limit);

} // namespace qvnx::gltf
