#pragma once

// The two material edits of the material model's texture-edit code that the asset-wide
// passes call. That code is not built yet: until an implementation is installed the
// stand-in fails loudly (the alpha-mode edit throws qvn::NotBuiltError, the conversion
// returns a code-4 result), so no pass pretends to have edited a material. Tests install
// fakes with qvn::Service<IMaterialEdits>::Guard.

#include "core/Result.h"
#include "core/Services.h"

#include <memory>

namespace qvnmat {
class MaterialGroup;
class SlotMaterial;
} // namespace qvnmat

namespace qvnx {

class IMaterialEdits {
public:
    virtual ~IMaterialEdits() = default;

    // An OPAQUE material becomes BLEND when its Opacity value is set and below 0.999 or,
    // failing that, when its Opacity slot has a texture; nothing else changes.
    virtual void updateAlphaModeFromOpacity(qvnmat::SlotMaterial& material) = 0;

    // The specular-glossiness to metallic-roughness conversion of every slot material of the
    // group, in order, stopping at the first failure, which it returns. With
    // removeSourceSlots the specular-glossiness slots of converted materials are removed.
    virtual qvn::Result convertAllSpecularGlossiness(qvnmat::MaterialGroup& group, bool removeSourceSlots) = 0;
};

// Shorthand for the installed edits.
inline IMaterialEdits& materialEdits() { return qvn::Service<IMaterialEdits>::get(); }

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::IMaterialEdits> makeNotBuiltService<qvnx::IMaterialEdits>();
}
