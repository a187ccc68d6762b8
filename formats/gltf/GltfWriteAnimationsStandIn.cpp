#include "asset/Asset.h"
#include "core/NotBuilt.h"
#include "formats/gltf/GltfWriteAnimations.h"

#include <algorithm>

namespace qvnx::gltf {

// Stand-in until the skin and animation writer exists: skins and animations with channels
// fail the export; animations without channels are skipped as the writer skips them.
bool writeAnimationsAndSkins(const Asset& asset, picojson::object&, const NodeIndexMap&, AnimationWriteTarget)
{
    const bool animated = std::any_of(asset.animations.begin(), asset.animations.end(),
                                      [](const Animation& animation) { return !animation.empty(); });
    if (!animated && asset.skins.empty())
        return true;
    qvn::reportNotBuilt("glTF skin and animation export");
    return false;
}

} // namespace qvnx::gltf
