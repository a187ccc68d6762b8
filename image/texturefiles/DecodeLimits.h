#pragma once

#include <cstdint>

// The memory budget of image decoding: headers come from outside and are checked against it
// before any pixel buffer is allocated.
namespace qvnx::image {

inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{1} << 30; // 1 GiB
inline constexpr std::uint64_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImageTexels = std::uint64_t{1} << 28;

// True when an image of that size may be decoded.
inline bool imageSizeWithinBudget(std::uint64_t width, std::uint64_t height)
{
    return width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxImageTexels;
}

} // namespace qvnx::image
