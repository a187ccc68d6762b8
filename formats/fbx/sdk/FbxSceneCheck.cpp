#include "formats/fbx/sdk/FbxSceneCheck.h"

#include "formats/fbx/sdk/FbxScene.h"

#include <set>

namespace qvnfbx {

namespace {

// Slots an element's mapping needs; -1 for a mapping without a fixed count.
std::int64_t requiredSlots(const Mesh& mesh, MappingMode mapping)
{
    switch (mapping) {
    case MappingMode::ByControlPoint: return static_cast<std::int64_t>(mesh.controlPoints.size());
    case MappingMode::ByPolygonVertex: return mesh.polygonVertexCount();
    case MappingMode::ByPolygon: return mesh.polygonCount();
    case MappingMode::AllSame: return 1;
    case MappingMode::None: break;
    }
    return -1;
}

void checkElement(const Mesh& mesh, const LayerElementBase& element, std::int64_t directCount, const char* kind,
                  std::vector<std::string>& details)
{
    const std::string where = "mesh '" + mesh.name + "' " + kind + " '" + element.name + "': ";
    const std::int64_t slots = requiredSlots(mesh, element.mapping);
    if (slots < 0) {
        details.push_back(where + "unknown mapping mode");
        return;
    }
    if (element.reference == ReferenceMode::Direct) {
        if (directCount >= 0 && directCount < slots)
            details.push_back(where + "direct array has " + std::to_string(directCount) + " entries, mapping needs " +
                              std::to_string(slots));
        return;
    }
    if (element.indices.count() < slots)
        details.push_back(where + "index array has " + std::to_string(element.indices.count()) +
                          " entries, mapping needs " + std::to_string(slots));
    if (directCount < 0)
        return;
    int outside = 0;
    for (int index : element.indices.values)
        if (index < -1 || index >= directCount)
            ++outside;
    if (outside > 0)
        details.push_back(where + std::to_string(outside) + " index entries lie outside the direct array of " +
                          std::to_string(directCount));
}

void checkMesh(const Mesh& mesh, std::vector<std::string>& details)
{
    const std::int64_t points = static_cast<std::int64_t>(mesh.controlPoints.size());
    int outside = 0;
    for (int index : mesh.polygonVertices)
        if (index < 0 || index >= points)
            ++outside;
    if (outside > 0)
        details.push_back("mesh '" + mesh.name + "': " + std::to_string(outside) +
                          " polygon vertices lie outside the control points");
    int degenerate = 0;
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon) {
        std::set<int> distinct;
        for (int corner = 0; corner < mesh.polygonSize(polygon); ++corner)
            distinct.insert(mesh.polygonVertices[static_cast<std::size_t>(
                mesh.polygonStarts[static_cast<std::size_t>(polygon)] + corner)]);
        if (distinct.size() < 3)
            ++degenerate;
    }
    if (degenerate > 0)
        details.push_back("mesh '" + mesh.name + "': " + std::to_string(degenerate) +
                          " polygons have fewer than three distinct corners");
    for (const Layer& layer : mesh.layers) {
        for (const NormalElement* e : layer.normals)
            checkElement(mesh, *e, e->direct.count(), "normals", details);
        for (const NormalElement* e : layer.tangents)
            checkElement(mesh, *e, e->direct.count(), "tangents", details);
        for (const NormalElement* e : layer.binormals)
            checkElement(mesh, *e, e->direct.count(), "binormals", details);
        for (const UvElement* e : layer.uvs)
            checkElement(mesh, *e, e->direct.count(), "UVs", details);
        for (const MaterialElement* e : layer.materials)
            checkElement(mesh, *e, -1, "materials", details);
    }
}

} // namespace

bool checkScene(const Scene& scene, std::vector<std::string>& details)
{
    const std::size_t before = details.size();
    try {
        for (const auto& mesh : scene.meshes())
            checkMesh(*mesh, details);
        for (const auto& curve : scene.curves())
            if (!curve->keysInOrder())
                details.push_back("animation curve '" + curve->name + "': key times are not in increasing order");
        for (const std::string& connection : scene.unreadableConnections)
            details.push_back(connection);
        for (const std::string& missing : scene.missingObjects)
            details.push_back(missing);
        if (scene.unresolvedConnections > 0)
            details.push_back(std::to_string(scene.unresolvedConnections) +
                              " connections name objects that the file does not hold");
    } catch (const std::exception& error) {
        details.push_back(std::string("scene check stopped: ") + error.what());
    }
    return details.size() == before;
}

} // namespace qvnfbx
