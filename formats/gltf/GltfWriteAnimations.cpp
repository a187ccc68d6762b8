#include "formats/gltf/GltfWriteAnimations.h"

#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "core/Log.h"
#include "formats/gltf/GltfWriteBuffers.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace qvnx::gltf {

namespace {

constexpr const char* kInvalidNode = "Invalid node connected to animation";
constexpr const char* kInvalidSampler = "Invalid sampler in animation channel";

picojson::array& arrayMember(picojson::object& root, const char* key)
{
    picojson::value& member = root[key];
    if (!member.is<picojson::array>())
        member = picojson::value(picojson::array());
    return member.get<picojson::array>();
}

// The output node number of a node id; empty (after the error line) when the node was not
// written. Ids that do not fit the map's key name no node.
std::optional<std::int64_t> outputNode(std::int64_t id, const NodeIndexMap& nodeIndices)
{
    if (id >= 0 && id <= std::numeric_limits<std::uint32_t>::max()) {
        const auto found = nodeIndices.find(static_cast<std::uint32_t>(id));
        if (found != nodeIndices.end() && found->second >= 0)
            return found->second;
    }
    errorStream(1) << kInvalidNode << std::endl;
    return std::nullopt;
}

std::int64_t channelNodeId(std::uint64_t id)
{
    return id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? -1
                                                                                     : static_cast<std::int64_t>(id);
}

// Appends the accessor of a payload not written before and records it; the payload joins
// the buffer's block list. Returns the accessor number.
std::uint64_t addPayloadAccessor(const std::shared_ptr<BufferData>& payload, std::uint64_t view,
                                 std::uint64_t byteOffset, AnimationWriteTarget& target, PayloadAccessorMap& payloads)
{
    const std::uint64_t number = target.accessors.size();
    target.accessors.emplace_back(makeBufferDataAccessor(payload, static_cast<std::int64_t>(view), byteOffset));
    target.accessorCounter = target.accessors.size();
    payloads.emplace(payload.get(), number);
    target.blocks.push_back(payload);
    return number;
}

// Parents and depths by id, walked with an explicit stack so that deep trees cannot exhaust
// the call stack.
NodeTreeIndex indexTree(const Node& root)
{
    NodeTreeIndex tree;
    std::vector<std::pair<const Node*, std::int32_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        tree.depths[static_cast<std::uint32_t>(node->id)] = depth;
        for (const Node& child : node->children) {
            tree.parents[static_cast<std::uint32_t>(child.id)] = static_cast<std::uint32_t>(node->id);
            stack.push_back({&child, depth + 1});
        }
    }
    return tree;
}

// Whether the node `top` is `id` or lies above it in the tree.
bool isAncestorOrSelf(std::uint32_t top, std::uint32_t id, const NodeParentIndex& parents)
{
    // Repeated ids can make the index cyclic: no walk up takes more steps than it has entries.
    for (std::size_t step = 0; step <= parents.size(); ++step) {
        if (id == top)
            return true;
        const auto parent = parents.find(id);
        if (parent == parents.end())
            return false;
        id = parent->second;
    }
    return false;
}

// The node id written as the skin's skeleton, if any: a node at or above every joint, since
// readers refuse any other.
std::optional<std::uint32_t> skeletonRoot(const Skin& skin, const NodeIndexMap& nodeIndices, const NodeTreeIndex& tree)
{
    if (skin.skeleton < 0)
        return std::nullopt;
    const auto named = static_cast<std::uint32_t>(skin.skeleton);
    const auto aboveAll = [&](std::uint32_t top) {
        return std::all_of(skin.joints.begin(), skin.joints.end(), [&](std::int32_t joint) {
            return isAncestorOrSelf(top, static_cast<std::uint32_t>(joint), tree.parents);
        });
    };
    if (aboveAll(named))
        return named;
    if (skin.joints.empty())
        return std::nullopt;
    auto common = static_cast<std::uint32_t>(skin.joints.front());
    for (const std::int32_t joint : skin.joints)
        common = lowestCommonAncestor(common, static_cast<std::uint32_t>(joint), tree.parents, tree.depths);
    const auto written = nodeIndices.find(common);
    if (written == nodeIndices.end() || written->second < 0 || !aboveAll(common))
        return std::nullopt;
    return common;
}

} // namespace

void writeAnimation(picojson::object& root, const Animation& animation, AnimationWriteTarget& target,
                    PayloadAccessorMap& payloads, const NodeIndexMap& nodeIndices)
{
    // Written position of every sampler that has both payloads; -1 for the others.
    std::vector<std::int64_t> written(animation.samplers.size(), -1);
    std::int64_t samplerCount = 0;
    for (std::size_t i = 0; i < animation.samplers.size(); ++i) {
        if (animation.samplers[i].input && animation.samplers[i].output)
            written[i] = samplerCount++;
    }

    // The channels first: an animation none of whose channels can be written adds nothing.
    picojson::array channels;
    for (const Animation::Channel& channel : animation.channels) {
        const std::int32_t sampler = channel.sampler;
        if (sampler < 0 || static_cast<std::size_t>(sampler) >= written.size() || written[sampler] < 0) {
            errorStream(1) << kInvalidSampler << std::endl;
            continue;
        }
        picojson::object node;
        if (const auto number = outputNode(channelNodeId(channel.target.node), nodeIndices))
            node["node"] = jsonNumber(*number);
        node["path"] = picojson::value(channel.target.path);
        picojson::object object;
        object["sampler"] = jsonNumber(written[sampler]);
        object["target"] = picojson::value(std::move(node));
        channels.emplace_back(std::move(object));
    }
    if (channels.empty())
        return;

    // One view at the running offset holds this animation's new payloads, each padded to 4
    // bytes; it is created with the first of them, so that an animation that only reuses
    // payloads adds none.
    std::optional<std::uint64_t> view;
    std::uint64_t viewOffset = 0;
    const auto accessorOf = [&](const std::shared_ptr<BufferData>& payload) {
        const auto found = payloads.find(payload.get());
        if (found != payloads.end())
            return found->second;
        if (!view)
            view = addBufferView(0, target.runningOffset, 0, 0, target.bufferViews);
        const std::uint64_t number = addPayloadAccessor(payload, *view, viewOffset, target, payloads);
        viewOffset += payload->alignedByteSize(4);
        return number;
    };

    picojson::array samplers;
    for (const Animation::Sampler& sampler : animation.samplers) {
        if (!sampler.input || !sampler.output)
            continue;
        picojson::object object;
        object["input"] = jsonNumber(accessorOf(sampler.input));
        object["output"] = jsonNumber(accessorOf(sampler.output));
        if (sampler.interpolation != "LINEAR")
            object["interpolation"] = picojson::value(sampler.interpolation);
        samplers.emplace_back(std::move(object));
    }
    if (view) {
        target.bufferViews[*view].get<picojson::object>()["byteLength"] = jsonNumber(viewOffset);
        target.runningOffset += viewOffset;
    }

    picojson::object object;
    if (!animation.name.empty())
        object["name"] = picojson::value(animation.name);
    object["channels"] = picojson::value(std::move(channels));
    object["samplers"] = picojson::value(std::move(samplers));
    arrayMember(root, "animations").emplace_back(std::move(object));
}

void writeSkin(picojson::object& root, const Skin& skin, AnimationWriteTarget& target, PayloadAccessorMap& payloads,
               const NodeIndexMap& nodeIndices, const NodeTreeIndex& tree)
{
    picojson::object object;
    if (!skin.name.empty())
        object["name"] = picojson::value(skin.name);
    if (const auto skeleton = skeletonRoot(skin, nodeIndices, tree)) {
        if (const auto number = outputNode(*skeleton, nodeIndices))
            object["skeleton"] = jsonNumber(*number);
    }
    if (!skin.joints.empty()) {
        picojson::array joints;
        for (const std::int32_t joint : skin.joints) {
            if (const auto number = outputNode(joint, nodeIndices))
                joints.push_back(jsonNumber(*number));
        }
        object["joints"] = picojson::value(std::move(joints));
    }
    if (const std::shared_ptr<BufferData>& matrices = skin.inverseBindMatrices) {
        auto found = payloads.find(matrices.get());
        if (found == payloads.end()) {
            // The view covers the bytes; the offset moves on by the padded size, as the block
            // is padded to 4 bytes in the buffer.
            const std::uint64_t view =
                addBufferView(matrices->byteSize(), target.runningOffset, 0, 0, target.bufferViews);
            addPayloadAccessor(matrices, view, 0, target, payloads);
            target.runningOffset += matrices->alignedByteSize(4);
            found = payloads.find(matrices.get());
        }
        object["inverseBindMatrices"] = jsonNumber(found->second);
    }
    arrayMember(root, "skins").emplace_back(std::move(object));
}

bool writeAnimationsAndSkins(const Asset& asset, picojson::object& root, const NodeIndexMap& nodeIndices,
                             AnimationWriteTarget target)
{
    PayloadAccessorMap payloads;
    for (const Animation& animation : asset.animations) {
        if (!animation.empty())
            writeAnimation(root, animation, target, payloads, nodeIndices);
    }
    NodeTreeIndex tree;
    if (!asset.skins.empty())
        tree = indexTree(asset.rootNode);
    for (const std::shared_ptr<Skin>& skin : asset.skins) {
        // A missing skin record still takes its place, so that skin i stays skin i.
        writeSkin(root, skin ? *skin : Skin(), target, payloads, nodeIndices, tree);
    }
    return true;
}

} // namespace qvnx::gltf
