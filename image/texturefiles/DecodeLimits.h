#pragma once

#include "core/Limits.h"

#include <cstdint>

// The memory budget of image decoding: headers come from outside and are checked against the
// project-wide input limits before any pixel buffer is allocated.
namespace qvnx::image {

inline constexpr std::uint64_t kMaxImageFileBytes = qvn::limits::kMaxInputFileBytes;
inline constexpr std::uint64_t kMaxImageSide = qvn::limits::kMaxImageSide;
inline constexpr std::uint64_t kMaxImageTexels = qvn::limits::kMaxImageTexels;

// True when an image of that size may be decoded.
inline bool imageSizeWithinBudget(std::uint64_t width, std::uint64_t height)
{
    return width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxImageTexels;
}

} // namespace qvnx::image
