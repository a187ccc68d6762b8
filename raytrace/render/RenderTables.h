#pragma once

// The renderer's built-in tables: the split-sum lookup image, the default irradiance cube
// and the drop-shadow ray directions.

#include "core/MathHelpers.h"
#include "material/Image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qvn {

inline constexpr std::size_t kBrdfLookupSize = 512;
inline constexpr std::size_t kIrradianceFaceSize = 64;
inline constexpr std::size_t kShadowDirectionSets = 30;
inline constexpr std::size_t kShadowDirectionsPerSet = 16;

// The 512 x 512 RGB8 lookup image (clamped, first row at v = 0): red the split-sum scale,
// green the bias, blue the sheen albedo, over (N.V along a row, roughness down the rows).
// Decoded once from the bytes built into the program; the record shares them.
const qvnmat::Image& brdfLookupImage();

// The PNG bytes the lookup image is decoded from.
std::span<const std::uint8_t> brdfLookupPng();

// The six 64 x 64 RGB8 irradiance faces (+X, -X, +Y, -Y, +Z, -Z, clamped) used without a
// loaded environment: the default sky-to-ground chain at 64 x 64, scaled per face so that
// texel (32, 32) holds the face's fixed colour. Generated on first use.
const std::array<qvnmat::Image, 6>& defaultIrradianceFaces();

// The fixed colours of the default irradiance faces at texel (32, 32).
extern const std::array<std::array<std::uint8_t, 3>, 6> kDefaultIrradianceCentres;

using ShadowDirectionSet = std::array<Vec3, kShadowDirectionsPerSet>;

// 30 sets of 16 unit directions within half a degree of +Y, drawn from a Mersenne Twister
// seeded 5489 with one 32-bit draw per number, so that every run gets the same set.
std::vector<ShadowDirectionSet> drawShadowDirections();

} // namespace qvn
