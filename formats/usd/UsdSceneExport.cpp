/*
 * Writes an asset's node tree into a USD stage: transforms, meshes with their material bindings,
 * and cameras. writeUsdScene prepares the animation state, runs the walk on its explicit stack,
 * then hands over to the skeleton block. During the walk the context collects the path given to
 * each node, the mesh prims already written and the names in use. The skeleton code looks these
 * up, so the walk has to finish before that block starts. Meshes on skinned nodes are only noted
 * in the state, because their joints are named by node paths that may not exist yet.
 */
#include "formats/usd/UsdSceneExport.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "asset/SceneRecords.h"
#include "formats/usd/UsdMaterialExport.h"
#include "formats/usd/lib/layer/Identifier.h"
#include "formats/usd/lib/schema/Camera.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/MaterialBinding.h"
#include "formats/usd/lib/schema/Skel.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"

#include <cmath>

namespace qvnx {

namespace {

// A normal as float: non-finite components become 0, a (nearly) zero normal becomes +X in
// its first component, one off unit length is normalised.
qvnusd::Float3 cleanNormal(double x, double y, double z)
{
    float c[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    // Non-finite components have to go before the length is taken: a NaN sum would fail both
    // comparisons below and leave the normal as it came. (NaN, 0, 0) thus becomes (0, 0, 0) and
    // then (1, 0, 0), while (0, 0, 2) has s = 4 and is divided by 2.
    for (float& component : c)
        if (!std::isfinite(component))
            component = 0.0f;
    const float s = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    if (s < 1e-6f) {
        c[0] = 1.0f;
    } else if (s > 1.000001f || s < 0.999999f) {
        const float length = std::sqrt(s);
        for (float& component : c)
            component /= length;
    }
    return qvnusd::Float3{{c[0], c[1], c[2]}};
}

// USD index arrays hold signed 32-bit integers. The cast has no range check, so the values are
// expected to stay at or below 2147483647.
std::vector<std::int32_t> toIntArray(const qvn::UIntVector& values)
{
    std::vector<std::int32_t> out;
    out.reserve(values.size());
    for (const std::uint32_t value : values)
        out.push_back(static_cast<std::int32_t>(value));
    return out;
}

// A mesh without a material index is not marked, even under forceDoubleSided. The flag is tested
// before the group lookup, so it also holds for an index beyond the material groups; without the
// flag such an index gives false.
bool writesDoubleSided(const Asset& asset, const Mesh& mesh, bool forceDoubleSided)
{
    if (mesh.materialIndex < 0)
        return false;
    if (forceDoubleSided)
        return true;
    if (static_cast<std::size_t>(mesh.materialIndex) >= asset.materialGroups.size())
        return false;
    const std::shared_ptr<qvnmat::SlotMaterial> material =
        qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(mesh.materialIndex)]);
    return material && material->isDoubleSided();
}

void writeUvPrimvars(const Mesh& mesh, const qvnusd::Prim& prim)
{
    for (std::size_t i = 0; i < mesh.getNumUvSets(); ++i) {
        // A set without one full pair is skipped. The primvar name is built from i, not from a
        // count of written sets, so a skipped set does not rename those after it.
        const qvn::DoubleVector* values = mesh.getUvSet(i);
        if (!values || values->size() < 2)
            continue;
        const qvn::UIntVector* indexSet = mesh.getUvIndexSet(i);
        // An index set equal to the position indices means one UV per point, so "vertex" needs no
        // indices of its own. With position indices 0 1 2, UV indices 0 1 2 give "vertex" and 0 1
        // 3 give "faceVarying". The sizes are compared first because std::equal reads as many
        // position indices as the UV set has.
        const bool indexed = indexSet && !indexSet->empty() &&
                             !(indexSet->size() == mesh.positionIndices.size() &&
                               std::equal(indexSet->begin(), indexSet->end(), mesh.positionIndices.begin()));
        std::vector<qvnusd::Float2> uvs;
        uvs.reserve(values->size() / 2);
        // An odd value at the end is dropped: five values give two pairs.
        for (std::size_t k = 0; k + 1 < values->size(); k += 2)
            uvs.push_back(qvnusd::Float2{{static_cast<float>((*values)[k]), static_cast<float>((*values)[k + 1])}});
        const qvnusd::Primvar primvar =
            qvnusd::createPrimvar(prim, uvSetPrimvarName(i), "texCoord2f[]", indexed ? "faceVarying" : "vertex");
        primvar.attribute().set(std::move(uvs));
        if (indexed)
            primvar.setIndices(toIntArray(*indexSet));
    }
}

// The mesh's own materialIndex wins over triangleMaterials, so face subsets are written only for a
// mesh with a negative index and a non-empty triangle list.
void bindMaterials(const Mesh& mesh, const qvnusd::Prim& prim, const UsdExportContext& context)
{
    const std::vector<qvnusd::Prim>& materials = context.materials;
    if (mesh.materialIndex >= 0 || mesh.triangleMaterials.empty()) {
        // A mesh without a material of its own takes the first group; an asset without
        // material groups binds nothing.
        const std::size_t index = mesh.materialIndex >= 0 ? static_cast<std::size_t>(mesh.materialIndex) : 0;
        if (index < materials.size())
            qvnusd::bindMaterial(prim, materials[index]);
        return;
    }
    // Gathers triangle numbers by material group. With two materials, triangleMaterials 1 0 1
    // gives {1} for group 0 and {0, 2} for group 1. A triangle whose group lies outside materials
    // joins no subset.
    std::vector<std::vector<std::int32_t>> facesByMaterial(materials.size());
    for (std::size_t t = 0; t < mesh.triangleMaterials.size(); ++t) {
        const std::uint32_t material = mesh.triangleMaterials[t];
        if (material < facesByMaterial.size())
            facesByMaterial[material].push_back(static_cast<std::int32_t>(t));
    }
    // materials and subsetNames are read with the same index, so both must keep the same order. A
    // group without triangles or without a name gets no subset.
    for (std::size_t j = 0; j < facesByMaterial.size(); ++j) {
        if (facesByMaterial[j].empty() || j >= context.subsetNames.size())
            continue;
        const qvnusd::Prim subset =
            qvnusd::createMaterialBindSubset(prim, context.subsetNames[j], facesByMaterial[j], "face");
        qvnusd::bindMaterial(subset, materials[j]);
        // A binding is read only where the binding schema is applied, on a subset as on the
        // mesh itself.
        qvnusd::applyMaterialBindingAPI(subset);
    }
}

// Writes one node's prims below the parent path and returns the node's own path.
qvnusd::Path writeUsdNode(Asset& asset, const Node& node, qvnusd::Stage& stage, const qvnusd::Path& parentPath,
                          UsdExportContext& context, UsdSceneExportState& state)
{
    // The path is recorded even when no prim is written for the node here, since the skeleton code
    // takes joint names and depths from nodePaths.
    const qvnusd::Path path = makeUniquePrimPath(context, parentPath.appendChild(usdPrimName(node)));
    context.nodePaths[static_cast<std::uint32_t>(node.id)] = path;
    if (!context.emptySubtreeNodeIds.count(static_cast<std::uint32_t>(node.id))) {
        if (node.skin < 0) {
            writeNodeXform(node, stage, path, state);
            if (node.mesh >= 0) {
                // The mesh prim's possible names are taken before any child is named.
                context.usedPrimPaths.insert(path.appendChild("mesh_" + std::to_string(node.mesh)));
                context.usedPrimPaths.insert(path.appendChild("mesh"));
                writeUsdMeshInstance(node.mesh, -1, path, stage, context, state);
            }
            context.writtenNodeIds.insert(node.id);
        } else if (node.mesh >= 0) {
            // Skinned instances wait for the skeleton block, as some of their joints may come
            // later in the walk. The node is not entered in writtenNodeIds, so the block still
            // writes its Xform if it lies above the skeleton root.
            state.deferredSkinnedMeshes[node.mesh].insert(node.skin);
        }
    }
    // Stands apart from the branches above, so that a skinned or empty-subtree node with a camera
    // still gets its transform. The camera is defined at the node's own path, which puts its
    // attributes and the transform ops on one prim.
    if (node.camera >= 0 && static_cast<std::size_t>(node.camera) < asset.cameras.size()) {
        writeNodeXform(node, stage, path, state);
        writeUsdCamera(asset.cameras[static_cast<std::size_t>(node.camera)], path, stage);
    }
    return path;
}

// Writes the nodes depth first, each before its children, children in order; the walk keeps
// its own stack, so that a deep hierarchy does not exhaust the thread's.
void writeUsdNodes(Asset& asset, const std::vector<Node>& nodes, qvnusd::Stage& stage, const qvnusd::Path& rootPath,
                   UsdExportContext& context, UsdSceneExportState& state)
{
    struct Work {
        // Points into the asset's node tree, so no children vector may be resized while the walk
        // runs.
        const Node* node;
        qvnusd::Path parentPath;
    };
    std::vector<Work> pending;
    // Pushes last to first, so that the first child is popped first. With children A and B, and A1
    // below A, the stack holds B A, then B A1, then B, which writes A, A1, B.
    const auto pushChildren = [&pending](const std::vector<Node>& children, const qvnusd::Path& parentPath) {
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({&*child, parentPath});
    };
    pushChildren(nodes, rootPath);
    while (!pending.empty()) {
        // Taken off the stack by value, because pushChildren can reallocate pending. The node is
        // written before its children are pushed, since they need the path writeUsdNode returns.
        const Work work = std::move(pending.back());
        pending.pop_back();
        pushChildren(work.node->children, writeUsdNode(asset, *work.node, stage, work.parentPath, context, state));
    }
}

// The parent of the top-level prims: the root prim, or the pseudo-root when there is none.
const qvnusd::Path& topLevelParent(const qvnusd::Path& rootPath)
{
    // The reference may be the argument itself, so the result must not be used after rootPath is
    // gone.
    return rootPath.isEmpty() ? qvnusd::Path::absoluteRoot() : rootPath;
}

} // namespace

std::string usdPrimName(const Node& node)
{
    // The name need not be unique among siblings; writeUsdNode passes the path through
    // makeUniquePrimPath for that.
    const std::string name = node.name.empty() ? "__node__" + std::to_string(node.id) : node.name;
    return qvnusd::makeValidIdentifier(name);
}

qvnusd::Path makeUniquePrimPath(UsdExportContext& context, const qvnusd::Path& path)
{
    qvnusd::Path candidate = path;
    if (path.isEmpty())
        return path;
    // The suffix goes on the original name each time: with Arm and Arm_1 taken, the next Arm
    // becomes Arm_2, not Arm_1_1. An empty path has already been returned without being recorded.
    for (std::uint64_t n = 1; context.usedPrimPaths.count(candidate); ++n)
        candidate = path.parent().appendChild(path.name() + "_" + std::to_string(n));
    context.usedPrimPaths.insert(candidate);
    return candidate;
}

// Needs an index that names an existing mesh with positions; writeUsdMeshInstance checks the index
// and the mesh pointer before it calls. meshPath is set even when the prim cannot be defined.
qvnusd::Prim writeUsdMesh(Asset& asset, std::int32_t meshIndex, qvnusd::Stage& stage, const qvnusd::Path& parentPath,
                          qvnusd::Path& meshPath, bool forceDoubleSided, bool skinned)
{
    Mesh& mesh = *asset.meshes[static_cast<std::size_t>(meshIndex)];
    meshPath = parentPath.appendChild("mesh_" + std::to_string(meshIndex));
    const qvnusd::Prim prim = qvnusd::defineMesh(stage, meshPath);
    if (!prim.isValid())
        return prim;
    // Has to run before mesh.normals is read. It works on the asset's own mesh, not on a copy.
    mesh.ensureNormals();

    const std::size_t triangles = mesh.positionIndices.size() / 3;
    qvnusd::faceVertexCountsAttribute(prim).set(std::vector<std::int32_t>(triangles, 3));
    qvnusd::faceVertexIndicesAttribute(prim).set(toIntArray(mesh.positionIndices));
    std::vector<qvnusd::Float3> normals;
    normals.reserve(mesh.normals.size() / 3);
    for (std::size_t k = 0; k + 2 < mesh.normals.size(); k += 3)
        normals.push_back(cleanNormal(mesh.normals[k], mesh.normals[k + 1], mesh.normals[k + 2]));
    qvnusd::meshNormalsAttribute(prim).set(std::move(normals));
    std::vector<qvnusd::Float3> points;
    const qvn::DoubleVector& positions = *mesh.positions;
    points.reserve(positions.size() / 3);
    for (std::size_t k = 0; k + 2 < positions.size(); k += 3)
        points.push_back(qvnusd::Float3{{static_cast<float>(positions[k]), static_cast<float>(positions[k + 1]),
                                         static_cast<float>(positions[k + 2])}});
    qvnusd::pointsAttribute(prim).set(std::move(points));
    // The schema's fallback is catmullClark, under which the triangles would be the cage of a
    // smooth surface instead of the surface itself.
    qvnusd::subdivisionSchemeAttribute(prim).set(qvnusd::Token("none"));
    if (writesDoubleSided(asset, mesh, forceDoubleSided))
        qvnusd::doubleSidedAttribute(prim).set(true);
    writeUvPrimvars(mesh, prim);
    // The bind transform belongs to the skinning: a mesh that no skeleton binds carries none.
    if (skinned)
        qvnusd::skelGeomBindTransform(prim).set(qvnusd::Matrix4d{});
    // The 4 is the number of influences per point: values 4k to 4k + 3 belong to point k. For
    // meshes from the skeleton block, mergeUsdSkins has already remapped these values to the
    // merged skin.
    if (!mesh.joints.empty())
        qvnusd::skelJointIndices(prim, 4).set(toIntArray(mesh.joints));
    if (!mesh.weights.empty()) {
        std::vector<float> weights(mesh.weights.begin(), mesh.weights.end());
        qvnusd::skelJointWeights(prim, 4).set(std::move(weights));
    }
    return prim;
}

void writeUsdMeshInstance(std::int32_t meshIndex, std::int32_t skinIndex, const qvnusd::Path& parentPath,
                          qvnusd::Stage& stage, UsdExportContext& context, UsdSceneExportState& state)
{
    Asset& asset = *context.asset;
    if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= asset.meshes.size() ||
        !asset.meshes[static_cast<std::size_t>(meshIndex)])
        return;
    const qvnusd::Path skeletonPath =
        skinIndex >= 0 ? parentPath.appendChild("Skeleton_" + std::to_string(skinIndex)) : qvnusd::Path();
    // The skeleton is written with the first instance that uses the skin index; the entry in
    // skeletonParents keeps later instances from writing it again.
    if (skinIndex >= 0 && !context.skeletonParents.count(skinIndex)) {
        writeUsdSkeleton(asset, skinIndex, stage, qvnusd::Path("/Animations/anim_" + std::to_string(skinIndex)),
                         skeletonPath, context, state);
        context.skeletonParents[skinIndex] = parentPath;
    }

    qvnusd::Prim prim;
    // The geometry is stored once. If mesh 3 is met below A and then below B, A/mesh_3 holds the
    // data and B/mesh refers to it, while skeleton and material bindings are set on each
    // instance's own prim.
    const auto written = context.meshPaths.find(meshIndex);
    if (written == context.meshPaths.end()) {
        qvnusd::Path meshPath;
        prim =
            writeUsdMesh(asset, meshIndex, stage, parentPath, meshPath, context.forceDoubleSidedMeshes, skinIndex >= 0);
        context.meshPaths[meshIndex] = meshPath;
    } else {
        prim = stage.overridePrim(parentPath.appendChild("mesh"));
        qvnusd::addInternalReference(prim, written->second);
        // A skinned instance of a mesh first written unskinned binds it here.
        if (prim.isValid() && skinIndex >= 0)
            qvnusd::skelGeomBindTransform(prim).set(qvnusd::Matrix4d{});
    }
    if (!prim.isValid())
        return;
    if (skinIndex >= 0)
        qvnusd::skelSkeleton(prim).setTargets({skeletonPath});
    bindMaterials(*asset.meshes[static_cast<std::size_t>(meshIndex)], prim, context);
    qvnusd::applyMaterialBindingAPI(prim);
}

void writeUsdCamera(const Camera& camera, const qvnusd::Path& path, qvnusd::Stage& stage)
{
    const qvnusd::Prim prim = qvnusd::defineCamera(stage, path);
    if (!prim.isValid())
        return;
    const bool orthographic = camera.type == 1;
    qvnusd::schemaAttribute(prim, "projection", "token", qvnusd::Variability::Uniform)
        .set(qvnusd::Token(orthographic ? "orthographic" : "perspective"));
    const auto setFloat = [&prim](const char* name, double value) {
        qvnusd::schemaAttribute(prim, name, "float").set(static_cast<float>(value));
    };
    // A value that fails its test stays unauthored, which leaves the schema's fallback in force.
    // Focal length and apertures must be above 0; offsets, focus distance and fStop are written at
    // 0 too.
    if (camera.focalLength > 0)
        setFloat("focalLength", camera.focalLength);
    if (camera.horizontalAperture > 0)
        setFloat("horizontalAperture", camera.horizontalAperture);
    if (camera.verticalAperture > 0)
        setFloat("verticalAperture", camera.verticalAperture);
    if (camera.horizontalApertureOffset >= 0)
        setFloat("horizontalApertureOffset", camera.horizontalApertureOffset);
    if (camera.verticalApertureOffset >= 0)
        setFloat("verticalApertureOffset", camera.verticalApertureOffset);
    if (camera.focusDistance >= 0)
        setFloat("focusDistance", camera.focusDistance);
    if (camera.fStop >= 0)
        setFloat("fStop", camera.fStop);
    // An orthographic camera may have its near plane at 0, so 0 and 100 are written as they are. A
    // perspective camera with the same values gets no clipping range, since both planes must be
    // positive there.
    if (orthographic || (camera.znear > 0 && camera.zfar > 0))
        qvnusd::schemaAttribute(prim, "clippingRange", "float2")
            .set(qvnusd::Float2{{static_cast<float>(camera.znear), static_cast<float>(camera.zfar)}});
}

void writeUsdScene(Asset& asset, qvnusd::Stage& stage, const qvnusd::Path& rootPath, UsdExportContext& context)
{
    UsdSceneExportState state;
    // Comes first because the walk's transform writer receives the animation data through state.
    setUpUsdAnimation(asset, stage, state);
    // The material scope is taken before any node is named, so a top-level node
    // "material" cannot land on it.
    const qvnusd::Path& parent = topLevelParent(rootPath);
    context.usedPrimPaths.insert(parent.appendChild("material"));
    // The walk starts at the root node's children; the root node's own transform is not written
    // here.
    writeUsdNodes(asset, asset.rootNode.children, stage, parent, context, state);
    if (!state.jointNodeIds.empty())
        writeUsdSkeletonBlock(asset, stage, context, state);
}

} // namespace qvnx
