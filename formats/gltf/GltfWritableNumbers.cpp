/*
 * Walks the node tree and then the meshes, testing every number against the range of a 32-bit
 * float and stopping at the first that fails. The asset is not changed; the result is a yes or no
 * plus one line on the error stream.
 */
#include "formats/gltf/GltfWritableNumbers.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"

#include <cmath>
#include <limits>
#include <string>

namespace qvnx::gltf {

namespace {

bool fitsFloat(double value)
{
    // The limit is about 3.4e38, so 1e39 fails. Tiny values such as 1e-50 pass, although a float
    // rounds them to zero.
    return std::isfinite(value) && std::abs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

bool allFitFloat(const double* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!fitsFloat(values[i]))
            return false;
    return true;
}

bool transformFits(const Node& node)
{
    // Kind 0 means that the matrix holds the transform; for other kinds it is ignored and the
    // three separate parts are tested.
    if (node.transformKind == 0)
        return allFitFloat(node.matrix.data(), 16);
    return allFitFloat(node.translation.data(), 3) && allFitFloat(node.rotation.coeffs().data(), 4) &&
           allFitFloat(node.scale.data(), 3);
}

std::string named(const std::string& name) { return name.empty() ? std::string() : " ('" + name + "')"; }

bool checkNodes(const Node& node, bool checkThis)
{
    if (checkThis && !transformFits(node)) {
        errorStream(1) << "Cannot write glTF file: the transform of node" << named(node.name)
                       << " is not finite or too large for a 32-bit float." << std::endl;
        return false;
    }
    // Only the root can be exempt: its children are tested even when it is not.
    for (const Node& child : node.children)
        if (!checkNodes(child, true))
            return false;
    return true;
}

} // namespace

bool checkWritableNumbers(const Asset& asset, bool keepRoot)
{
    if (!checkNodes(asset.rootNode, keepRoot))
        return false;
    for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
        const std::shared_ptr<Mesh>& mesh = asset.meshes[i];
        // A missing mesh or one without positions has nothing to test and is no error.
        if (!mesh || !mesh->positions)
            continue;
        if (!allFitFloat(mesh->positions->data(), mesh->positions->size())) {
            errorStream(1) << "Cannot write glTF file: mesh #" << i << named(mesh->name)
                           << " has a position that is not finite or too large for a 32-bit float." << std::endl;
            return false;
        }
    }
    return true;
}

} // namespace qvnx::gltf
