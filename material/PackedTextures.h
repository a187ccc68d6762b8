#pragma once

// The export side of channel-packed textures: the packers are SlotMaterial members
// (packMetallicRoughness and its companions); this is their shared source search.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qvnmat {

class Texture;

// An input texture of a packer (possibly empty) and the channel code its image must carry
// when it was split from a packed source (1 red, 2 green, 4 blue, 8 alpha, 7 colour).
using PackedInput = std::pair<std::shared_ptr<Texture>, std::int32_t>;

// A texture that reloads the packed source file every present input was split from, or
// empty: every present input's image must carry its code, be covered by its source's
// channels and share one available source record with the others. The new image is not
// read yet; it carries the common source, that source's channel mask, the first input's
// size and, when all inputs agree on it, their source name as its name.
std::shared_ptr<Texture> findCommonPackedSource(const std::vector<PackedInput>& inputs);

} // namespace qvnmat
