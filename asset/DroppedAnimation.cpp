/*
 * Builds one warning about animation data that is left out. Each requested part that the asset
 * holds adds a phrase to a list, in the order animations, skins, morph targets, and the list is
 * joined into one sentence.
 */
#include "asset/DroppedAnimation.h"

#include "asset/Asset.h"
#include "core/Log.h"

namespace qvnx {

std::string countedNoun(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string joinWithAnd(const std::vector<std::string>& items)
{
    std::string list;
    // Testing for the first item before the last keeps a single item bare; three items get
    // nothing, a comma and then the word and.
    for (std::size_t i = 0; i < items.size(); ++i)
        list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return list;
}

void warnDroppedAnimationData(const Asset& asset, AnimationDataParts parts, const std::string& reason)
{
    std::vector<std::string> dropped;
    if (parts.animations && !asset.animations.empty())
        dropped.push_back(countedNoun(asset.animations.size(), "animation", "animations"));
    if (parts.skins && !asset.skins.empty())
        dropped.push_back(countedNoun(asset.skins.size(), "skin", "skins"));
    // Counts the meshes that have morph targets, not the targets: two meshes with five each give
    // "2 meshes".
    if (parts.morphTargets) {
        std::uint64_t morphed = 0;
        for (const auto& mesh : asset.meshes)
            if (mesh && !mesh->morphTargets.empty())
                ++morphed;
        if (morphed > 0)
            dropped.push_back("the morph targets of " + countedNoun(morphed, "mesh", "meshes"));
    }
    if (dropped.empty())
        return;
    warningStream(2) << "Dropped " << joinWithAnd(dropped) << ": " << reason << "." << std::endl;
}

} // namespace qvnx
