#pragma once

#include <cstdint>
#include <memory>

namespace qvnmat {

class ITextureRegistry;
class TextureImage;

// Channel codes of images derived from a channel-packed source image: 1 << c for the single
// channel c (1 red, 2 green, 4 blue, 8 alpha) and 7 for the colour part without alpha.
inline constexpr std::int32_t kColorPartCode = 7;
constexpr std::int32_t singleChannelCode(int channel) { return std::int32_t{1} << channel; }

// The colour part of an image (code 7): the registry's derived image when one is recorded;
// otherwise a copy of the decoded pixels, RGBA8 reduced to RGB8 (other pixel types copied as
// they are), recorded as derived from the source. Empty when the source has no pixels.
std::shared_ptr<TextureImage> rgbPartOf(const std::shared_ptr<TextureImage>& image, ITextureRegistry* registry);

} // namespace qvnmat
