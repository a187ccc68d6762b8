#include "formats/gltf/GltfWriteMeshes.h"

#include "asset/Mesh.h"
#include "formats/gltf/GltfWriteDraco.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <algorithm>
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

void writePrimitive(picojson::array& accessors, picojson::array& primitives, std::int64_t indexView,
                    const PrimitiveRange& range, const VertexAttributeList& list, std::uint64_t& accessorCounter,
                    const std::uint8_t* vertexData, std::uint64_t meshVertices)
{
    std::int32_t targetCount = 0;
    for (const VertexAttributeInfo& entry : list)
        targetCount = std::max(targetCount, entry.targetIndex + 1);
    std::vector<picojson::object> targets(static_cast<std::size_t>(targetCount));

    // The index accessor. A range numbers its vertices from 0 in order of first use, so its
    // indices run over 0 .. vertexCount - 1, each taken.
    const std::uint64_t smallest = 0;
    const std::uint64_t largest = range.indexCount == 0 || range.vertexCount == 0 ? 0 : range.vertexCount - 1;
    const std::uint64_t indexAccessor = accessorCounter++;
    const std::uint64_t indexSize = range.indexComponentType == kUnsignedInt ? 4 : 2;
    addAccessor(indexView, range.firstIndex * indexSize, range.indexComponentType, range.indexCount, "SCALAR",
                {static_cast<double>(smallest)}, {static_cast<double>(largest)}, accessors);

    picojson::object attributes;
    std::uint64_t start = 0;
    for (const VertexAttributeInfo& entry : list) {
        const bool joints = entry.kind == "joints";
        std::vector<double> min;
        std::vector<double> max;
        const std::uint64_t first = start + entry.words * range.firstVertex;
        if (joints)
            computeUint16Bounds(vertexData, first, entry.words, range.vertexCount, 4, min, max);
        else
            computeFloatBounds(vertexData, first, entry.words, range.vertexCount, entry.words, min, max);
        addAccessor(entry.bufferView, entry.words * 4 * range.firstVertex, joints ? kUnsignedShort : kFloat,
                    range.vertexCount, entry.accessorType, min, max, accessors);
        const picojson::value number = jsonNumber(accessorCounter++);
        if (entry.targetIndex < 0)
            attributes[entry.gltfName] = number;
        else
            targets[static_cast<std::size_t>(entry.targetIndex)][entry.gltfName] = number;
        start += meshVertices * entry.words;
    }

    primitives.emplace_back(
        makePrimitiveObject(indexAccessor, std::move(attributes), std::move(targets), range.material));
}

picojson::object makePrimitiveObject(std::uint64_t indexAccessor, picojson::object attributes,
                                     std::vector<picojson::object> targets, std::int64_t material)
{
    picojson::object primitive;
    primitive["indices"] = jsonNumber(indexAccessor);
    primitive["attributes"] = picojson::value(std::move(attributes));
    if (!targets.empty()) {
        picojson::array targetArray;
        for (picojson::object& t : targets)
            targetArray.emplace_back(std::move(t));
        primitive["targets"] = picojson::value(std::move(targetArray));
    }
    primitive["material"] = jsonNumber(material);
    primitive["mode"] = jsonNumber(4.0);
    return primitive;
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
