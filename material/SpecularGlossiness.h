#pragma once

// Conversion of materials from the specular-glossiness workflow (Diffuse, Specular,
// Glossiness) to the metallic-roughness workflow (BaseColor, Metallic, Roughness).

#include "core/Result.h"

#include <array>

namespace qvnmat {

class MaterialGroup;
class SlotMaterial;

// The metallic factor and base colour that reproduce a diffuse and a specular colour
// (linear RGB), in single precision.
void solveMetallicBaseColor(const std::array<float, 3>& diffuse, const std::array<float, 3>& specular, float epsilon,
                            std::array<float, 3>& baseColor, float& metallic);

// Converts one material in place; with removeSourceSlots the specular-glossiness slots are
// removed afterwards. Success (nothing changed) for a material that does not use
// specular-glossiness. Failure (code 4) "diffuse texture is not RGB(A)" or "specular
// texture is not RGB"; the material has then already lost its BaseColor, Roughness and
// Metallic values and keeps its specular-glossiness slots.
qvn::Result convertSpecularGlossinessToMetalRoughness(SlotMaterial& material, bool removeSourceSlots);

// Converts every slot material of the group (not only the active one) in list order and
// stops at the first failure, which it returns.
qvn::Result convertAllSpecularGlossiness(const MaterialGroup& group, bool removeSourceSlots);

} // namespace qvnmat
