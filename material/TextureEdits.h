#pragma once

// Normal-scale baking over many materials and the baking resolution of a slot. The
// per-material edits (getNormalTextureScaled, rescaleNormalTexture,
// replaceFlatTextureByValue, fractionBelowThreshold) are SlotMaterial members.

#include "material/AttributeSlot.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnmat {

class SlotMaterial;

// Bakes the normal scale of the given slots of every material into its texture so that the
// stored scale becomes the target; each distinct (image, scale) pair is converted once and
// the converted image is shared by every later use. With keepScale only 16-bit normal maps
// are converted. Texture instances that already exist are pointed at shared results in place.
void bakeNormalScales(const std::vector<std::shared_ptr<SlotMaterial>>& materials,
                      const std::vector<AttributeSlot>& slots, double targetScale, bool keepScale);

// The baking resolution parameter of the slot (a flat integer parameter).
int getMaxResolutionForType(AttributeSlot slot);

} // namespace qvnmat
