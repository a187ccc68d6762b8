#pragma once

// Edits that decide how a material's transparency is represented. The opacity split and the
// alpha mode from opacity are SlotMaterial members; these are the edits of the import
// post-processing and of the writers.

#include <memory>
#include <utility>

namespace qvnmat {

class SlotMaterial;
class Texture;
class TextureInstance;

// A BLEND material whose opacity image has at least threshold x texels at the lowest or
// highest value of their range becomes MASK with cutoff 0.5; a threshold above 1 does
// nothing. One-channel opacity images are counted on channel 0, four-channel images on
// their first channel through Image::isMostlyBinaryAlpha; other pixel types never convert.
void convertBlendToMask(SlotMaterial& material, double threshold);

// A MASK or BLEND material whose opacity image has a channel-0 mean of at least the
// threshold (below 1) becomes OPAQUE and loses its Opacity value and texture.
void convertAlphaToOpaque(SlotMaterial& material, double threshold);

// The Opacity texture instance that was replaced (empty when there was none) and the new
// Opacity texture (empty when none was made).
using OpacityReplacement = std::pair<std::shared_ptr<TextureInstance>, std::shared_ptr<Texture>>;

// Turns a transmissive material into an alpha-blended one, for output that cannot express
// transmission. False, with a warning, when the transmission cannot be combined with the
// opacity texture; the material then stays BLEND with its transmission.
bool convertTransmissionToAlpha(SlotMaterial& material, OpacityReplacement& replaced);

} // namespace qvnmat
