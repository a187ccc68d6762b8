/*
 * Copies the document's skins and then its animations into the asset, turning glTF node indices
 * into placed node ids on the way, so the node map has to be filled beforehand. The samplers of
 * all animations read through one accessor cache that lives for a single loadAnimations call,
 * while skins load their matrices directly. A node or sampler reference that cannot be resolved
 * goes to the loss stream and is left out, but the skin or animation around it is still appended,
 * so both lists keep the document's order.
 */
#include "formats/gltf/GltfAnimationImport.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfAccessors.h"
#include "formats/gltf/TinyGltf.h"

namespace qvnx::gltf {

namespace {

// Accessor index -> its data, shared by every sampler of one loadAnimations call (a null
// entry stands for data that could not be read).
using AccessorCache = std::map<int, std::shared_ptr<BufferData>>;

std::shared_ptr<BufferData> cachedBufferData(const tinygltf::Model& document, int accessor, AccessorCache& cache)
{
    // A cached null counts as found, so an accessor that fails is read and reported once, not
    // again for every sampler that names it.
    const auto found = cache.find(accessor);
    if (found != cache.end())
        return found->second;
    auto data = loadBufferData(document, accessor);
    cache.emplace(accessor, data);
    return data;
}

void loadAnimation(Asset& asset, const tinygltf::Model& document, const tinygltf::Animation& source,
                   const PlacedNodeMap& placedNodes, const std::set<int>& joints, AccessorCache& cache)
{
    // This looks at the raw glTF target, before the placed-node test below, so even a channel that
    // is dropped later raises the flag. Nothing here lowers it again.
    for (const auto& channel : source.channels)
        if (joints.count(channel.target_node) != 0)
            asset.hasSkinnedAnimations = true;

    asset.animations.emplace_back();
    asset.animationNames.push_back(source.name);
    Animation& animation = asset.animations.back();

    // glTF sampler index -> index in the animation's own list, in order of first use.
    std::map<int, std::int32_t> renumbered;
    for (const auto& channel : source.channels) {
        const auto node = placedNodes.find(channel.target_node);
        if (node == placedNodes.end()) {
            qvn::lossStream() << "Invalid skeleton node" << std::endl;
            continue;
        }
        // Passing this test is what makes the unchecked samplers index in the second loop valid,
        // since only tested numbers enter the map.
        if (channel.sampler < 0 || static_cast<std::size_t>(channel.sampler) >= source.samplers.size()) {
            qvn::lossStream() << "Invalid sampler in animation channel" << std::endl;
            continue;
        }
        // The size is taken before the insertion, and emplace leaves an existing entry alone.
        // Channels using samplers 5, 2, 5 therefore get 0, 1, 0, and the numbers run without gaps.
        const auto next = static_cast<std::int32_t>(renumbered.size());
        const std::int32_t sampler = renumbered.emplace(channel.sampler, next).first->second;
        Animation::Channel kept;
        kept.target.node = node->second;
        kept.target.path = channel.target_path;
        kept.sampler = sampler;
        animation.channels.push_back(kept);
    }

    // The map is walked by glTF index, not by new number, so the slots are made first and filled
    // by position. With samplers 5, 2, 5 there are two slots, and glTF sampler 2 is visited first
    // but written to slot 1.
    animation.samplers.resize(renumbered.size());
    for (const auto& [glTFIndex, index] : renumbered) {
        const tinygltf::AnimationSampler& sampler = source.samplers[static_cast<std::size_t>(glTFIndex)];
        Animation::Sampler& target = animation.samplers[static_cast<std::size_t>(index)];
        target.interpolation = sampler.interpolation;
        target.input = cachedBufferData(document, sampler.input, cache);
        target.output = cachedBufferData(document, sampler.output, cache);
    }
    animation.name = source.name;
}

} // namespace

bool documentHasMorphTargets(const tinygltf::Model& document)
{
    for (const auto& mesh : document.meshes)
        for (const auto& primitive : mesh.primitives)
            if (!primitive.targets.empty())
                return true;
    return false;
}

std::set<int> collectJointNodes(const tinygltf::Model& document)
{
    std::set<int> joints;
    for (const auto& skin : document.skins)
        joints.insert(skin.joints.begin(), skin.joints.end());
    return joints;
}

void loadSkins(Asset& asset, const tinygltf::Model& document, const PlacedNodeMap& placedNodes)
{
    for (const auto& source : document.skins) {
        auto skin = std::make_shared<Skin>();
        // A negative index means the skin has no matrices. Skipping the call keeps the pointer
        // null without an error message.
        if (source.inverseBindMatrices >= 0)
            skin->inverseBindMatrices = loadBufferData(document, source.inverseBindMatrices);
        for (const int joint : source.joints) {
            const auto node = placedNodes.find(joint);
            if (node == placedNodes.end()) {
                qvn::lossStream() << "Invalid node in animation joints" << std::endl;
                continue;
            }
            skin->joints.push_back(static_cast<std::int32_t>(node->second));
        }
        skin->name = source.name;
        if (source.skeleton >= 0) {
            const auto node = placedNodes.find(source.skeleton);
            if (node != placedNodes.end())
                skin->skeleton = static_cast<std::int32_t>(node->second);
            else
                qvn::lossStream() << "Invalid skeleton node" << std::endl;
        }
        asset.skins.push_back(std::move(skin));
    }
}

void loadAnimations(Asset& asset, const tinygltf::Model& document, const PlacedNodeMap& placedNodes)
{
    loadSkins(asset, document, placedNodes);
    const std::set<int> joints = collectJointNodes(document);
    AccessorCache cache;
    for (const auto& animation : document.animations)
        loadAnimation(asset, document, animation, placedNodes, joints, cache);
    // This flag is assigned from the current document alone, whereas the skinned-animation flag is
    // only ever raised.
    asset.hasMorphTargets = documentHasMorphTargets(document);
}

} // namespace qvnx::gltf
