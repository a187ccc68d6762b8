#include "formats/gltf/GltfWriteNodes.h"

#include "asset/Node.h"
#include "asset/Transform.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <cstring>

namespace qvnx::gltf {

namespace {

constexpr double kTolerance = 1e-12;

picojson::value numbers(const double* values, int count)
{
    picojson::array out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(values[i]);
    return picojson::value(std::move(out));
}

bool rootIsChanged(const Node& root)
{
    if (root.transformKind == 1)
        return !root.hasZeroTranslation() || !root.hasIdentityRotation() || !root.hasUnitScale();
    return !isIdentityMatrix(root.matrix, kTolerance);
}

// The JSON object of one node, with the indices of its children.
picojson::value nodeObject(const Node& node, picojson::array children)
{
    picojson::object object;
    if (!children.empty())
        object["children"] = picojson::value(std::move(children));
    if (node.mesh >= 0) {
        object["mesh"] = jsonNumber(node.mesh);
        if (node.skin >= 0)
            object["skin"] = jsonNumber(node.skin);
    }
    if (node.transformKind == 0) {
        const Eigen::Matrix4d matrix = node.getLocalMatrix();
        if (!isIdentityMatrix(matrix, kTolerance))
            object["matrix"] = numbers(matrix.data(), 16);
    } else {
        if (!node.hasZeroTranslation())
            object["translation"] = numbers(node.translation.data(), 3);
        if (!node.hasIdentityRotation())
            object["rotation"] = numbers(node.rotation.coeffs().data(), 4);
        if (!node.hasUnitScale())
            object["scale"] = numbers(node.scale.data(), 3);
    }
    // A name is written up to its first NUL character.
    const std::string name(node.name.c_str(), std::strlen(node.name.c_str()));
    if (!name.empty())
        object["name"] = picojson::value(name);
    if (node.light >= 0) {
        picojson::object light;
        light["light"] = jsonNumber(node.light);
        picojson::object extensions;
        extensions["KHR_lights_punctual"] = picojson::value(std::move(light));
        object["extensions"] = picojson::value(std::move(extensions));
    }
    if (node.camera >= 0)
        object["camera"] = jsonNumber(node.camera);

    return picojson::value(std::move(object));
}

} // namespace

std::uint64_t writeNode(const Node& node, std::uint64_t& nextIndex, picojson::array& nodes, NodeIndexMap& nodeIndices)
{
    // Numbered with a stack of its own, so that a deep hierarchy does not exhaust the thread's:
    // children pushed in reverse come off in order, so each subtree is numbered before the
    // next sibling, and each node learns its children's indices as they are numbered.
    struct Numbered {
        const Node* node;
        std::uint64_t index;
        picojson::array children;
    };
    constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
    std::vector<Numbered> numbered;
    std::vector<std::pair<const Node*, std::size_t>> pending{{&node, kNoParent}};
    while (!pending.empty()) {
        const auto [next, parent] = pending.back();
        pending.pop_back();
        const std::uint64_t index = nextIndex++;
        nodeIndices.insert_or_assign(static_cast<std::uint32_t>(next->id), static_cast<std::int32_t>(index));
        nodes.emplace_back(0.0);
        if (parent != kNoParent)
            numbered[parent].children.push_back(jsonNumber(index));
        numbered.push_back({next, index, {}});
        for (auto child = next->children.rbegin(); child != next->children.rend(); ++child)
            pending.emplace_back(&*child, numbered.size() - 1);
    }
    for (Numbered& entry : numbered)
        nodes[entry.index] = nodeObject(*entry.node, std::move(entry.children));
    return numbered.front().index;
}

bool checkWritableDepth(const Node& root, bool keepRoot)
{
    const std::uint64_t depth = nodeTreeDepth(root) + (keepRoot && rootIsChanged(root) ? 1 : 0);
    if (depth <= qvn::limits::kMaxNodeDepth)
        return true;
    errorStream(1) << "Cannot write glTF file: the node hierarchy is " << depth
                   << " levels deep, more than the limit of " << qvn::limits::kMaxNodeDepth << " levels." << std::endl;
    return false;
}

void writeScene(const Node& root, picojson::array& scenes, picojson::array& nodes, NodeIndexMap& nodeIndices,
                bool keepRoot)
{
    std::uint64_t nextIndex = 0;
    picojson::array sceneNodes;
    if (keepRoot && rootIsChanged(root)) {
        sceneNodes.push_back(jsonNumber(writeNode(root, nextIndex, nodes, nodeIndices)));
    } else {
        nodeIndices.insert_or_assign(static_cast<std::uint32_t>(root.id), -1);
        for (const Node& child : root.children)
            sceneNodes.push_back(jsonNumber(writeNode(child, nextIndex, nodes, nodeIndices)));
    }
    picojson::object scene;
    scene["nodes"] = picojson::value(std::move(sceneNodes));
    scenes.emplace_back(std::move(scene));
}

} // namespace qvnx::gltf
