#pragma once

// Flat-texture removal: a texture whose image is one colour becomes the slot's plain value,
// and a flat normal map is dropped. removeFlatTextures (pipeline/CompactSteps.h) is the step.

#include "material/AttributeSlot.h"

#include <cstdint>
#include <map>
#include <memory>

namespace qvnmat {
class SlotMaterial;
class TextureImage;
} // namespace qvnmat

namespace qvnx::ops {

// The colour each image stood for when it was first found flat in a colour or scalar slot.
using FlatImageColors = std::map<const qvnmat::TextureImage*, qvnmat::MaterialValue>;

// The tolerance (0 to 255 steps) of a threshold in [0, 1]: threshold x 255 truncated
// toward zero, a value outside the int32 range (or not a number) counting as the smallest
// int32, and limited to 255.
std::int32_t flatTextureTolerance(double threshold);

// One colour or scalar slot: an image already found flat gives the slot its colour (times
// the slot's value) without a new test; otherwise, with a positive tolerance, the slot's
// texture is replaced by its colour when it is flat within the tolerance, and the image is
// remembered and counted.
void replaceFlatTextureSlot(std::int32_t tolerance, qvnmat::SlotMaterial& material, const qvnmat::TextureImage* image,
                            qvnmat::AttributeSlot slot, FlatImageColors& flatImages, std::uint64_t& removed);

} // namespace qvnx::ops
