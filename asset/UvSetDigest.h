#pragma once

#include "core/HandleVectors.h"

#include <array>
#include <cstdint>

namespace qvnx {

// The duplicate-detection key of a UV set: the SHA-1 digest of its values (little-endian
// 8-byte doubles) followed by the SHA-1 digest of its indices (little-endian 4-byte
// integers). Keys compare as unsigned byte strings.
using UvSetKey = std::array<std::uint8_t, 40>;
UvSetKey uvSetDigestKey(const qvn::DoubleVector& values, const qvn::UIntVector& indices);

} // namespace qvnx
