/*
 * Builds a new asset, hands out material groups by index and looks up merged groups and animation
 * channels. The code here only appends groups, so earlier indices stay good, and a bad index leads
 * to the default group, created on demand.
 */
#include "asset/Asset.h"

#include "material/MaterialFactory.h"

namespace qvnx {

std::shared_ptr<qvnmat::MaterialGroup> FlatteningRecord::findByKeyList(const std::vector<std::uint64_t>& keys) const
{
    const auto it = groupByKeyList.find(keys);
    return it == groupByKeyList.end() ? nullptr : it->second;
}

Asset::Asset()
{
    rootNode.setTransformKind(1);
    // This group takes index 0 but is not recorded as the default, so on a new asset the first
    // request for the default appends another and returns 1.
    materialGroups.push_back(qvnmat::createNamedMaterial(materialKind));
}

Asset::~Asset() = default;

std::int32_t Asset::addMaterialGroup(std::shared_ptr<qvnmat::MaterialGroup> group)
{
    if (!group)
        return -1;
    materialGroups.push_back(std::move(group));
    return static_cast<std::int32_t>(materialGroups.size() - 1);
}

std::int32_t Asset::getDefaultMaterialGroupIndex()
{
    // Only -1 triggers creation; any other stored value is returned unchecked, so callers must
    // test its range.
    if (defaultMaterialGroupIndex == -1) {
        defaultMaterialGroupIndex = static_cast<std::int32_t>(materialGroups.size());
        materialGroups.push_back(qvnmat::createNamedMaterial(materialKind));
    }
    return defaultMaterialGroupIndex;
}

qvnmat::MaterialGroup* Asset::getMaterialGroup(std::int32_t index)
{
    // This lookup can grow the list: with three groups and no default yet, index 7 appends a group
    // at 3.
    if (index < 0 || static_cast<std::size_t>(index) >= materialGroups.size())
        index = getDefaultMaterialGroupIndex();
    // A default index read from a file may name no group; that is no reason to read past
    // the list.
    if (index < 0 || static_cast<std::size_t>(index) >= materialGroups.size())
        return nullptr;
    return materialGroups[static_cast<std::size_t>(index)].get();
}

std::map<std::uint32_t, std::vector<std::uint64_t>> Asset::getChannelsByNode(std::uint64_t animationIndex) const
{
    std::map<std::uint32_t, std::vector<std::uint64_t>> byNode;
    if (animationIndex >= animations.size())
        return byNode;
    const auto& channels = animations[animationIndex].channels;
    for (std::size_t i = 0; i < channels.size(); ++i)
        byNode[static_cast<std::uint32_t>(channels[i].target.node)].push_back(i);
    return byNode;
}

} // namespace qvnx
