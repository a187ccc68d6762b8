/*
 * Puts one shared checker image into the base colour slot of each SlotMaterial in the asset's
 * material groups, or warns and changes nothing when no mesh has UVs.
 */
#include "asset/Asset.h"

#include "core/Log.h"
#include "material/CheckerImage.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <algorithm>

namespace qvnx {

namespace {

// 1024 x 1024 texels in squares of 8, light grey at the origin.
constexpr std::uint32_t kCheckerSize = 1024;
constexpr std::uint32_t kCheckerSquare = 8;
constexpr std::array<std::uint8_t, 3> kCheckerLight{178, 178, 178};
constexpr std::array<std::uint8_t, 3> kCheckerDark{89, 89, 89};

} // namespace

qvn::Result Asset::addCheckerTexture(bool quiet)
{
    // One mesh with a UV set is enough; the materials are then changed without regard to which
    // meshes use them.
    const bool anyUvs = std::any_of(meshes.begin(), meshes.end(),
                                    [](const std::shared_ptr<Mesh>& mesh) { return mesh && mesh->getNumUvSets() > 0; });
    if (!anyUvs) {
        // This warning ignores quiet, and the result is the same default one as after a
        // replacement, so callers cannot tell the two apart by it.
        warningStream(2) << "The asset has no UVs, no texture can be added." << std::endl;
        return {};
    }
    if (!quiet)
        infoStream(3) << "Replacing materials with checker board texture." << std::endl;

    // One image and one texture (default sampler: filters unset, repeat) serve every material.
    const std::shared_ptr<qvnmat::Texture> checker = qvnmat::makeTextureFromImage(
        qvnmat::createCheckerTextureImage(kCheckerSize, kCheckerSize, kCheckerSquare, kCheckerLight, kCheckerDark));

    for (const auto& group : materialGroups) {
        if (!group)
            continue;
        // The cast gives null for empty pointers and for other kinds of material, which keep what
        // they have.
        for (const auto& material : group->materials)
            if (auto* slotMaterial = dynamic_cast<qvnmat::SlotMaterial*>(material.get()))
                slotMaterial->setTexture(qvnmat::BaseColor, checker, 0, qvnmat::TextureTransform{});
    }
    return {};
}

} // namespace qvnx
