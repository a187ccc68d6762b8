/*
 * Turns the asset's meshes and node tree into FBX scene objects. Mesh export appends one FBX mesh
 * per call to the context's list, and the node walk later looks it up by the node's mesh index, so
 * meshes must be exported in asset order, and the materials list filled, before the nodes are
 * walked. Triangle materials are split between the two: the mesh stores small local numbers, and
 * the node lists the materials those numbers count in. Both sides take that order from the same
 * sorted list of distinct indices, so a change to one must be made in the other.
 */
#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "formats/fbx/FbxExport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

namespace qvnx {

namespace {

std::vector<qvnfbx::Vector3> vectorsOf(const qvn::DoubleVector& values)
{
    std::vector<qvnfbx::Vector3> out;
    out.reserve(values.size() / 3);
    // Testing i + 2 drops an incomplete triple at the end: 7 values give 2 vectors.
    for (std::size_t i = 0; i + 2 < values.size(); i += 3)
        out.push_back({values[i], values[i + 1], values[i + 2]});
    return out;
}

std::vector<int> indicesOf(const qvn::UIntVector& values)
{
    std::vector<int> out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back(static_cast<int>(values[i]));
    return out;
}

// The distinct per-triangle material indices, ascending: the order of the node's materials
// that the per-polygon material element counts in.
std::vector<std::uint32_t> distinctTriangleMaterials(const Mesh& mesh)
{
    // The set both removes duplicates and sorts, and the binary search in addMaterialElement
    // relies on that sorting.
    std::set<std::uint32_t> distinct;
    for (std::size_t i = 0; i < mesh.triangleMaterials.size(); ++i)
        distinct.insert(mesh.triangleMaterials[i]);
    return {distinct.begin(), distinct.end()};
}

void addMaterialElement(const Mesh& mesh, qvnfbx::Mesh& fbxMesh)
{
    // Per-triangle materials take over from the mesh's one material when both are set (the
    // OBJ reader, for one, keeps its first material there too).
    if (mesh.triangleMaterials.empty() && mesh.materialIndex >= 0) {
        qvnfbx::MaterialElement& element = fbxMesh.addMaterials(0);
        element.mapping = qvnfbx::MappingMode::AllSame;
        element.reference = qvnfbx::ReferenceMode::IndexToDirect;
        // The 0 is a position in the node's material list, not an asset index; setNodeMesh puts
        // the mesh's one material there.
        element.indices.values = {0};
        return;
    }
    if (mesh.triangleMaterials.empty())
        return;
    const std::vector<std::uint32_t> distinct = distinctTriangleMaterials(mesh);
    qvnfbx::MaterialElement& element = fbxMesh.addMaterials(0);
    element.mapping = qvnfbx::MappingMode::ByPolygon;
    element.reference = qvnfbx::ReferenceMode::IndexToDirect;
    element.indices.values.reserve(mesh.triangleMaterials.size());
    for (std::size_t i = 0; i < mesh.triangleMaterials.size(); ++i) {
        // The search always hits, since distinct was built from these same values. Triangle
        // materials 7, 2, 7 give distinct 2, 7 and so the polygon entries 1, 0, 1.
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), mesh.triangleMaterials[i]);
        element.indices.values.push_back(static_cast<int>(at - distinct.begin()));
    }
}

// The local transform as "Lcl" properties; each keeps the layer's default when it is neutral.
// The placement is converted on scratch, a node without children, so that the asset keeps
// its own form.
void setNodeTransform(qvnfbx::Node& fbxNode, const Node& node, Node& trs)
{
    if (!node.hasTransform())
        return;
    // Copies just the Instance part, so the node's children are not copied. It also overwrites
    // what the previous node left in the scratch, and it has to come before the conversion and the
    // reads below.
    static_cast<Instance&>(trs) = static_cast<const Instance&>(node);
    trs.setTransformKind(1);
    qvnfbx::NodeTransformProperties& properties = fbxNode.properties;
    if (!trs.hasZeroTranslation())
        properties.translation = {trs.translation.x(), trs.translation.y(), trs.translation.z()};
    if (!trs.hasIdentityRotation())
        properties.rotation = fbxEulerAngles(trs.rotation);
    if (!trs.hasUnitScale())
        properties.scaling = {trs.scale.x(), trs.scale.y(), trs.scale.z()};
}

// The node's geometry and its materials. An index outside the context's lists (an
// inconsistent asset) leaves the node without them.
void setNodeMesh(qvnfbx::Node& fbxNode, const Node& node, FbxExportContext& context)
{
    // The sign is tested first because a negative index cast to size_t would become a huge number.
    // Both lists are checked since both are indexed below.
    if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= context.meshes.size() ||
        static_cast<std::size_t>(node.mesh) >= context.asset->meshes.size())
        return;
    // Nodes with the same mesh index share one FBX mesh object.
    fbxNode.mesh = context.meshes[static_cast<std::size_t>(node.mesh)];
    fbxNode.attributeType = qvnfbx::AttributeType::Mesh;
    fbxNode.attributeClass = "Mesh";
    const Mesh& mesh = *context.asset->meshes[static_cast<std::size_t>(node.mesh)];
    std::vector<std::uint32_t> indices;
    // The same choice as in addMaterialElement: the single material counts only when there are no
    // per-triangle ones.
    if (mesh.triangleMaterials.empty() && mesh.materialIndex >= 0)
        indices.push_back(static_cast<std::uint32_t>(mesh.materialIndex));
    else
        indices = distinctTriangleMaterials(mesh);
    for (const std::uint32_t index : indices) {
        if (index < context.materials.size())
            fbxNode.materials.push_back(context.materials[index]);
    }
}

} // namespace

std::string uvSetName(int index) { return "uv_" + std::to_string(index); }

std::string fbxNodeName(const Node& node)
{
    return node.name.empty() ? "__node__" + std::to_string(static_cast<std::uint32_t>(node.id)) : node.name;
}

qvnfbx::Vector3 fbxEulerAngles(const Eigen::Quaterniond& rotation)
{
    const double x = rotation.x(), y = rotation.y(), z = rotation.z(), w = rotation.w();
    // These are entries of the rotation matrix in transposed layout, m01 being row 1, column 0 of
    // the usual column-vector form. The formulas assume a unit quaternion. The angles found apply
    // X first, then Y, then Z.
    const double m00 = 1 - 2 * (y * y + z * z);
    const double m01 = 2 * (x * y + w * z);
    const double m02 = 2 * (x * z - w * y);
    const double m10 = 2 * (x * y - w * z);
    const double m11 = 1 - 2 * (x * x + z * z);
    const double m12 = 2 * (y * z + w * x);
    const double m22 = 1 - 2 * (x * x + y * y);
    const double c = m02;
    // Rounding can push the entry slightly past 1 in magnitude, where asin would return NaN, hence
    // the clamp.
    const double angleY = std::asin(-std::clamp(c, -1.0, 1.0));
    double angleX = 0, angleZ = 0;
    // A quarter turn about Z has z = w = 0.7071, so m00 = 0, m01 = 1 and m02 = 0, which gives Z =
    // 90 degrees and X = Y = 0. The limit is reached about 0.026 degrees from Y = ±90, where both
    // atan2 calls would get arguments near zero.
    if (std::abs(c) < 0.9999999) {
        angleX = std::atan2(m12, m22);
        angleZ = std::atan2(m01, m00);
    } else {
        // Gimbal lock: the X and Z rotations share one axis; Z takes it.
        angleZ = std::atan2(-m10, m11);
    }
    const double toDegrees = 180.0 / std::numbers::pi;
    return {angleX * toDegrees, angleY * toDegrees, angleZ * toDegrees};
}

void exportFbxMesh(const Mesh& mesh, FbxExportContext& context)
{
    qvnfbx::Mesh& fbxMesh = *context.scene->createMesh(mesh.name);
    const qvn::UIntVector& corners = mesh.positionIndices;
    // Polygons are written in triangle order, which is what pairs them with the per-polygon
    // material entries. One or two leftover corners are dropped.
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
        fbxMesh.beginPolygon();
        for (std::size_t k = 0; k < 3; ++k)
            fbxMesh.addPolygonVertex(static_cast<int>(corners[i + k]));
        fbxMesh.endPolygon();
    }
    if (mesh.positions) {
        const qvn::DoubleVector& positions = *mesh.positions;
        fbxMesh.controlPoints.reserve(positions.size() / 3);
        for (std::size_t i = 0; i + 2 < positions.size(); i += 3)
            fbxMesh.controlPoints.push_back({positions[i], positions[i + 1], positions[i + 2], 1});
    }
    fbxMesh.layer(0);
    if (mesh.normals.size() >= 3)
        qvnfbx::addCornerVectors(fbxMesh, qvnfbx::CornerVectorKind::Normal, vectorsOf(mesh.normals),
                                 indicesOf(mesh.normalIndices));
    if (!mesh.tangentIndices.empty()) {
        qvnfbx::addCornerVectors(fbxMesh, qvnfbx::CornerVectorKind::Tangent, vectorsOf(mesh.tangents),
                                 indicesOf(mesh.tangentIndices));
        // Bitangents have no index array of their own and go through the tangents' one.
        qvnfbx::addCornerVectors(fbxMesh, qvnfbx::CornerVectorKind::Binormal, vectorsOf(mesh.bitangents),
                                 indicesOf(mesh.tangentIndices));
    }
    addMaterialElement(mesh, fbxMesh);
    for (std::size_t i = 0; i < mesh.uvSets.size(); ++i) {
        const qvn::DoubleVector& uvs = mesh.uvSets[i];
        std::vector<qvnfbx::Vector2> values;
        values.reserve(uvs.size() / 2);
        for (std::size_t k = 0; k + 1 < uvs.size(); k += 2)
            values.push_back({uvs[k], uvs[k + 1]});
        // A UV set without a matching index array is passed on with an empty index list.
        const std::vector<int> indices =
            i < mesh.uvIndexSets.size() ? indicesOf(mesh.uvIndexSets[i]) : std::vector<int>{};
        qvnfbx::addUvSet(fbxMesh, static_cast<int>(i), std::move(values), indices);
    }
    // Appended even when the mesh has no geometry, since skipping one would shift the index of
    // every later mesh.
    context.meshes.push_back(&fbxMesh);
}

// The tree is walked with an explicit list of pending nodes, so that a deep chain of nodes
// does not exhaust the call stack.
void exportFbxNode(qvnfbx::Node& fbxNode, const Node& node, FbxExportContext& context)
{
    // The node pointers refer into the parents' children lists, so the asset tree must not change
    // during the walk.
    struct Work {
        qvnfbx::Node* fbxNode;
        const Node* node;
    };
    std::vector<Work> pending{{&fbxNode, &node}};
    Node scratch;
    while (!pending.empty()) {
        const Work work = pending.back();
        pending.pop_back();
        setNodeTransform(*work.fbxNode, *work.node, scratch);
        setNodeMesh(*work.fbxNode, *work.node, context);
        std::vector<Work> children;
        children.reserve(work.node->children.size());
        for (const Node& child : work.node->children) {
            qvnfbx::Node* fbxChild = context.scene->createNode(fbxNodeName(child));
            work.fbxNode->addChild(fbxChild);
            children.push_back({fbxChild, &child});
        }
        // Pushed in reverse so that the first child is popped next: children A, B go in as B, A,
        // and A's whole subtree is handled before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

} // namespace qvnx
