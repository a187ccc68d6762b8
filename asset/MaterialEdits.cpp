/*
 * Supplies the material edits used when no other implementation is installed: neither edit touches
 * its arguments, and the void one has to throw, while the other can report failure through its
 * Result.
 */
#include "asset/MaterialEdits.h"

#include "core/NotBuilt.h"

namespace {

class NotBuiltMaterialEdits : public qvnx::IMaterialEdits {
public:
    void updateAlphaModeFromOpacity(qvnmat::SlotMaterial&) override { qvn::throwNotBuilt("The alpha-mode edit"); }
    qvn::Result convertAllSpecularGlossiness(qvnmat::MaterialGroup&, bool) override
    {
        return qvn::reportNotBuilt("The specular-glossiness conversion");
    }
};

} // namespace

namespace qvn {

template <>
std::shared_ptr<qvnx::IMaterialEdits> makeNotBuiltService<qvnx::IMaterialEdits>()
{
    return std::make_shared<NotBuiltMaterialEdits>();
}

} // namespace qvn
