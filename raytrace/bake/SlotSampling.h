#pragma once

// The value of a material slot of the source at a source point: the material's texture
// filtered to the footprint of one sub-sample, times the slot's factor, combined with
// vertex colours, or the slot's default when the material gives nothing.

#include "raytrace/RayCaster.h"
#include "raytrace/ShaderTexture.h"
#include "raytrace/bake/TracerRecords.h"

#include <array>
#include <cstdint>

namespace qvn {

// Colour-set tags of a mesh view: the colour itself, or a value in the fourth component.
inline constexpr std::int32_t kColourSetColour = 1;
inline constexpr std::int32_t kColourSetAlphaValue = 2;

// The mip level of detail for a footprint (source UV area of one sub-sample): 0 for one
// texel, one level per halving of the side. A footprint whose texel area is 0 or negative
// gives 0; NaN stays NaN (the trilinear lookup reads level 0 for it).
double textureLevelOfDetail(const ShaderTexture& texture, double footprint);

// RGBA of one mip level at wrapped coordinates (u, v) in [0, 1], filtered over four texels.
void sampleTextureBilinear(const ShaderTexture& texture, std::array<double, 4>& out, double u, double v,
                           std::uint64_t level);

// RGBA at texture coordinates (u, v) for a level of detail, through the image's UV matrix
// and wrap modes, blended between the two nearest levels. The lod is clamped to
// [0, mipCount]; NaN reads level 0.
void sampleTextureTrilinear(const ShaderTexture& texture, std::array<double, 4>& out, double u, double v, double lod);

// Writes the first n (1, 3 or 4) components of the sampler's value at the point into out.
// source is the caster the point's primitive belongs to (for its vertex colours).
void sampleSlotSource(const raytrace::RayCaster& source, const BakeSlotSampler& sampler, const ShadingPoint& point,
                      int n, double* out);

} // namespace qvn
