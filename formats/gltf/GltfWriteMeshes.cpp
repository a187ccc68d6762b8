#include "formats/gltf/GltfWriteMeshes.h"

#include "asset/Mesh.h"
#include "formats/gltf/GltfWriteDraco.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <string>

namespace qvnx::gltf {

namespace {

VertexAttributeInfo attribute(std::uint64_t words, const std::string& dataKey, const std::string& kind,
                              const std::string& gltfName, const std::string& accessorType,
                              std::int32_t targetIndex = -1)
{
    VertexAttributeInfo info;
    info.words = words;
    info.dataKey = dataKey;
    info.kind = kind;
    info.gltfName = gltfName;
    info.accessorType = accessorType;
    info.targetIndex = targetIndex;
    return info;
}

} // namespace

bool colorsHaveAlpha(const Mesh& mesh)
{
    const qvn::DoubleVector& colors = mesh.colors;
    if (colors.size() < 4)
        return false;
    const double reference = colors[3] == 0.0 ? 0.0 : 1.0;
    for (std::size_t i = 3; i < colors.size(); i += 4) {
        if (!(colors[i] == reference))
            return true;
    }
    return false;
}

VertexAttributeList buildVertexAttributeList(const Mesh& mesh, bool withAlpha, std::int64_t firstView)
{
    VertexAttributeList list;
    list.push_back(attribute(3, "positions", "positions", "POSITION", "VEC3"));
    for (std::size_t i = 0; i < mesh.getNumUvSets(); ++i) {
        const std::string n = std::to_string(i);
        list.push_back(attribute(2, "texcoords_" + n, "texcoords", "TEXCOORD_" + n, "VEC2"));
    }
    list.push_back(attribute(3, "normals", "normals", "NORMAL", "VEC3"));
    if (mesh.getNumUvSets() > 0 && !mesh.tangents.empty() && !mesh.bitangents.empty())
        list.push_back(attribute(4, "tangents", "tangents", "TANGENT", "VEC4"));
    if (!mesh.colors.empty())
        list.push_back(attribute(withAlpha ? 4 : 3, "vcolors", "colors", "COLOR_0", withAlpha ? "VEC4" : "VEC3"));
    if (!mesh.joints.empty() && !mesh.weights.empty()) {
        list.push_back(attribute(2, "joints", "joints", "JOINTS_0", "VEC4"));
        list.push_back(attribute(4, "weights", "weights", "WEIGHTS_0", "VEC4"));
    }
    for (std::size_t j = 0; j < mesh.morphTargets.size(); ++j) {
        const MorphTarget& target = mesh.morphTargets[j];
        const std::string n = std::to_string(j);
        const auto t = static_cast<std::int32_t>(j);
        if (!target.positionDeltas.empty())
            list.push_back(attribute(3, "mt_positions_" + n, "targets", "POSITION", "VEC3", t));
        if (!target.normalDeltas.empty())
            list.push_back(attribute(3, "mt_normals_" + n, "targets", "NORMAL", "VEC3", t));
        if (!target.tangentDeltas.empty())
            list.push_back(attribute(3, "mt_tangents_" + n, "targets", "TANGENT", "VEC3", t));
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].bufferView = firstView + 1 + static_cast<std::int64_t>(i);
    return list;
}

bool writeMeshObject(const std::shared_ptr<Mesh>& mesh, const DracoOptions& draco, MeshWriteTarget target,
                     picojson::object& meshObject, DataBlock& block)
{
    if (!mesh->name.empty())
        meshObject["name"] = picojson::value(mesh->name);
    const bool alpha = colorsHaveAlpha(*mesh);
    const VertexAttributeList list =
        buildVertexAttributeList(*mesh, alpha, static_cast<std::int64_t>(target.bufferViews.size()));
    picojson::array primitives;
    const bool written = draco.inUse() ? encodeDracoBatches(mesh, list, alpha, draco, target, primitives, block)
                                       : writeMeshData(mesh, list, alpha, target, primitives, block);
    if (!written)
        return false;
    meshObject["primitives"] = picojson::value(std::move(primitives));
    if (!mesh->morphWeights.empty())
        meshObject["weights"] = jsonNumberArray(mesh->morphWeights);
    return true;
}

} // namespace qvnx::gltf
