#include "core/Log.h"
#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/FbxImportContext.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

namespace qvnx {

namespace {

bool isTriangleMesh(const qvnfbx::Mesh& mesh)
{
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon) {
        if (mesh.polygonSize(polygon) != 3)
            return false;
    }
    return true;
}

// A corner naming no control point would give a triangle that reads outside the positions.
bool cornersNameControlPoints(const qvnfbx::Mesh& mesh)
{
    for (int polygon = 0; polygon < mesh.polygonCount(); ++polygon)
        for (int corner = 0; corner < 3; ++corner)
            if (mesh.cornerControlPoint(polygon, corner) < 0)
                return false;
    return true;
}

// The entry of a corner's element: per control point (the corner's position index, every one
// checked to name a control point) or per corner, through the index array unless the
// reference is direct; nullopt when an array lacks the slot.
std::optional<std::int64_t> cornerElementIndex(const qvnfbx::LayerElementBase& element,
                                               const qvn::UIntVector& positionIndices, std::size_t corner)
{
    if (element.mapping == qvnfbx::MappingMode::ByControlPoint)
        return element.directIndexOf(positionIndices[corner]);
    return element.directIndexOf(static_cast<std::int64_t>(corner));
}

bool hasCornerMapping(const qvnfbx::LayerElementBase& element)
{
    return element.mapping == qvnfbx::MappingMode::ByControlPoint ||
           element.mapping == qvnfbx::MappingMode::ByPolygonVertex;
}

void warnInvalidUvIndices()
{
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        qvn::logWarning(1) << "FBX import: individual triangles with invalid UV indices found." << std::endl;
}

// Fills UV set k from the element; a corner without a valid entry gets entry 0.
void readUvElement(const qvnfbx::UvElement& element, std::size_t triangleCount, Mesh& mesh, std::size_t k)
{
    qvn::DoubleVector& values = *mesh.getUvSet(k);
    qvn::UIntVector& indices = *mesh.getUvIndexSet(k);
    values.reserve(2 * element.direct.values.size());
    for (const qvnfbx::Vector2& uv : element.direct.values) {
        values.pushBack(uv.x);
        values.pushBack(uv.y);
    }
    const std::int64_t valueCount = element.direct.count();
    indices.reserve(3 * triangleCount);
    for (std::size_t corner = 0; corner < 3 * triangleCount; ++corner) {
        const std::optional<std::int64_t> index = cornerElementIndex(element, mesh.positionIndices, corner);
        if (!index || *index < 0 || *index >= valueCount) {
            warnInvalidUvIndices();
            indices.pushBack(0);
        } else {
            indices.pushBack(static_cast<std::uint32_t>(*index));
        }
    }
}

void attachPendingTextures(const std::string& uvSetName, std::size_t uvSetCount, std::int32_t uvSet, FbxSceneWalk& walk)
{
    auto& pending = walk.pendingTextures;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->uvSetName != "default" && it->uvSetName != uvSetName && uvSetCount != 1) {
            ++it;
            continue;
        }
        auto texture = std::make_shared<qvnmat::Texture>(it->image);
        texture->sampler.minFilter = -1;
        texture->sampler.magFilter = -1;
        texture->sampler.wrapS = qvnmat::TextureSampler::kRepeat;
        texture->sampler.wrapT = qvnmat::TextureSampler::kRepeat;
        qvnmat::TextureTransform transform;
        transform.offset = {it->translation[0], it->translation[1]};
        transform.scale = {it->scaling[0], it->scaling[1]};
        // The file holds the rotation about the texture's normal in degrees.
        transform.rotation = it->rotation[2] * std::numbers::pi / 180.0;
        if (qvnmat::MaterialGroup* group = walk.asset->getMaterialGroup(static_cast<std::int32_t>(it->materialIndex))) {
            const auto material = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(group->getActiveMaterial());
            if (material)
                material->setTexture(it->slot, texture, uvSet, transform);
        }
        it = pending.erase(it);
    }
}

// True when the mesh has no UV set, so textured materials need texture-less copies (also
// materials whose textures an earlier mesh attached, which wait for no UV set any more).
bool readUvSets(const qvnfbx::Mesh& fbxMesh, std::size_t triangleCount, FbxSceneWalk& walk, Mesh& mesh)
{
    const std::vector<std::string> names = fbxMesh.uvSetNames();
    if (names.empty()) {
        if (!walk.pendingTextures.empty())
            qvn::logWarning(1) << "Mesh '" << fbxMesh.name
                               << "' does not contain any UV channels, but it does have textures associated with it."
                               << std::endl;
        return true;
    }
    std::map<std::string, std::int32_t> setOfName;
    for (const std::string& name : names) {
        const qvnfbx::UvElement* element = fbxMesh.uvElement(name);
        if (!element)
            continue;
        auto found = setOfName.find(name);
        if (found == setOfName.end()) {
            const std::size_t k = mesh.addUvSet();
            found = setOfName.emplace(name, static_cast<std::int32_t>(k)).first;
            if (hasCornerMapping(*element))
                readUvElement(*element, triangleCount, mesh, k);
            if (mesh.getUvSet(k)->empty() || mesh.getUvIndexSet(k)->empty()) {
                mesh.clearUvSetsAndTangents();
                qvn::logWarning(1) << "Skipping invalid UV set '" << name << "' because it has no UV vertex data."
                                   << std::endl;
            }
        }
        attachPendingTextures(name, names.size(), found->second, walk);
    }
    return false;
}

std::int32_t assetMaterialOf(const qvnfbx::Material* material, const FbxSceneWalk& walk)
{
    const auto found = walk.materialIndices.find(material);
    return found == walk.materialIndices.end() ? 0 : found->second;
}

// Names the count of polygon material indices outside the node's materials and what those
// polygons take instead.
void warnMaterialIndicesOutside(const qvnfbx::Mesh& fbxMesh, std::int64_t materials, std::size_t count,
                                const char* replacement)
{
    if (count == 0)
        return;
    qvn::logWarning(1) << "Mesh '" << fbxMesh.name << "': " << count << " material "
                       << (count == 1 ? "index lies" : "indices lie") << " outside the node's " << materials
                       << " material" << (materials == 1 ? "" : "s") << "; " << replacement << " is used instead."
                       << std::endl;
}

// The mesh's single material (-1 for none) or its per-triangle materials.
std::int32_t readPolygonMaterials(const qvnfbx::Mesh& fbxMesh, const std::vector<const qvnfbx::Material*>& materials,
                                  const FbxSceneWalk& walk, qvn::UIntVector& perTriangle)
{
    std::int32_t single = -1;
    const qvnfbx::MaterialElement* element = fbxMesh.materialElement();
    const std::int64_t n = static_cast<std::int64_t>(materials.size());
    // Entries naming no material of a node that has materials: the polygon takes the node's
    // only material or the asset's default one, which the warning says. (A node without
    // materials shows the default one whatever its indices say.)
    std::size_t toOnlyMaterial = 0, toDefaultMaterial = 0;
    if (element) {
        if (element->mapping == qvnfbx::MappingMode::ByPolygon) {
            perTriangle.reserve(element->indices.values.size());
            for (std::int64_t i : element->indices.values) {
                if (i >= n && n == 1) {
                    i = 0;
                    ++toOnlyMaterial;
                }
                if (i < 0 || i >= n) {
                    ++toDefaultMaterial;
                    perTriangle.pushBack(0);
                } else {
                    perTriangle.pushBack(
                        static_cast<std::uint32_t>(assetMaterialOf(materials[static_cast<std::size_t>(i)], walk)));
                }
            }
        } else {
            const std::optional<int> first = element->indices.at(0);
            if (first && *first >= 0 && *first < n)
                single = assetMaterialOf(materials[static_cast<std::size_t>(*first)], walk);
            else if (first)
                toDefaultMaterial = 1;
        }
    }
    if (n > 0) {
        warnMaterialIndicesOutside(fbxMesh, n, toOnlyMaterial, "the node's only material");
        warnMaterialIndicesOutside(fbxMesh, n, toDefaultMaterial, "the default material");
    }
    if (!perTriangle.empty()) {
        bool allEqual = true;
        for (const std::uint32_t m : perTriangle)
            allEqual = allEqual && m == perTriangle[0];
        if (allEqual) {
            single = static_cast<std::int32_t>(perTriangle[0]);
            perTriangle.clear();
        }
    }
    return single;
}

// Normals through the inverse transpose of the point matrix; a corner without a valid
// entry drops the whole normal set (false), which the import's post-processing then
// recomputes.
bool readNormals(const qvnfbx::NormalElement& element, std::size_t triangleCount, const qvnfbx::Matrix& pointMatrix,
                 Mesh& mesh)
{
    if (!hasCornerMapping(element))
        return true;
    qvnfbx::Matrix normalMatrix = pointMatrix.inverse().transposed();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(normalMatrix.at(r, c)))
                normalMatrix = qvnfbx::Matrix();
    qvn::UIntVector indices;
    indices.reserve(3 * triangleCount);
    const std::int64_t valueCount = element.direct.count();
    for (std::size_t corner = 0; corner < 3 * triangleCount; ++corner) {
        const std::optional<std::int64_t> index = cornerElementIndex(element, mesh.positionIndices, corner);
        if (!index || *index < 0 || *index >= valueCount)
            return false;
        indices.pushBack(static_cast<std::uint32_t>(*index));
    }
    mesh.normals.reserve(3 * element.direct.values.size());
    for (const qvnfbx::Vector3& n : element.direct.values) {
        const qvnfbx::Vector4 v = normalMatrix.transform({n.x, n.y, n.z, 0});
        mesh.normals.pushBack(v.x);
        mesh.normals.pushBack(v.y);
        mesh.normals.pushBack(v.z);
    }
    mesh.normalIndices = std::move(indices);
    return true;
}

// Gives the mesh texture-less copies of its textured 3ds Max materials (it has no UV set to
// show their textures), with the plain values the material's properties hold; meshes share
// one copy per material.
void useTexturelessCopies(Mesh& mesh, FbxSceneWalk& walk)
{
    Asset& asset = *walk.asset;
    std::vector<std::int32_t> used;
    mesh.collectMaterialIndices(used);
    std::vector<std::pair<std::int32_t, std::int32_t>> replacements;
    for (const std::int32_t index : used) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size() ||
            !asset.materialGroups[static_cast<std::size_t>(index)])
            continue;
        const std::shared_ptr<qvnmat::GLTFMaterial> material =
            asset.materialGroups[static_cast<std::size_t>(index)]->getGLTFMaterial();
        // Textures wait for a UV set until a mesh attaches them, so pending ones count too.
        const bool pending = std::any_of(walk.pendingTextures.begin(), walk.pendingTextures.end(),
                                         [index](const FbxPendingTexture& t) { return t.materialIndex == index; });
        if (!material || (!material->hasTextures() && !pending))
            continue;
        const auto fallback = walk.fallbacks.find(material.get());
        if (fallback == walk.fallbacks.end())
            continue;
        auto copy = walk.fallbackCopies.find(index);
        if (copy == walk.fallbackCopies.end()) {
            auto plain = std::make_shared<qvnmat::GLTFMaterial>(*material);
            plain->clearAll();
            for (const qvnmat::AttributeSlot slot :
                 {qvnmat::AttributeSlot::BaseColor, qvnmat::AttributeSlot::Metallic, qvnmat::AttributeSlot::Roughness,
                  qvnmat::AttributeSlot::Emissive}) {
                const auto value = fallback->second.slotValues.find(slot);
                if (value != fallback->second.slotValues.end())
                    plain->setValue(slot, value->second);
            }
            const std::int32_t copyIndex = asset.addMaterialGroup(
                std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(plain)));
            copy = walk.fallbackCopies.emplace(index, copyIndex).first;
        }
        replacements.emplace_back(index, copy->second);
    }
    for (const auto& [index, copyIndex] : replacements)
        mesh.replaceMaterialIndex(index, copyIndex);
}

template <class T>
void releaseVector(std::vector<T>& values)
{
    std::vector<T>().swap(values);
}

// The file mesh's arrays the conversion no longer needs, released on the way when this node
// is the last to convert the mesh, so that a large mesh is not held twice.
class FileMeshRelease {
public:
    FileMeshRelease(const qvnfbx::Node& fbxNode, const qvnfbx::Mesh& fbxMesh, FbxSceneWalk& walk)
    {
        auto users = walk.pendingMeshUsers.find(&fbxMesh);
        if (users != walk.pendingMeshUsers.end() && --users->second <= 0 && fbxNode.mesh == &fbxMesh)
            mesh_ = fbxNode.mesh;
    }
    void controlPoints()
    {
        if (mesh_)
            releaseVector(mesh_->controlPoints);
    }
    void uvs()
    {
        if (mesh_)
            for (const qvnfbx::Layer& layer : mesh_->layers)
                for (qvnfbx::UvElement* element : layer.uvs)
                    releaseElement(*element);
    }
    void normals()
    {
        if (mesh_)
            for (const qvnfbx::Layer& layer : mesh_->layers)
                for (qvnfbx::NormalElement* element : layer.normals)
                    releaseElement(*element);
    }

private:
    template <class Element>
    static void releaseElement(Element& element)
    {
        releaseVector(element.direct.values);
        releaseVector(element.indices.values);
    }

    qvnfbx::Mesh* mesh_ = nullptr;
};

} // namespace

void convertMesh(const qvnfbx::Node& fbxNode, const qvnfbx::Mesh& fbxMesh, Node& node,
                 const std::vector<const qvnfbx::Material*>& materials, FbxSceneWalk& walk)
{
    FileMeshRelease release(fbxNode, fbxMesh, walk);
    if (!isTriangleMesh(fbxMesh))
        return;
    if (fbxMesh.skinCount() > 0)
        walk.sawSkin = true;
    if (fbxMesh.blendShapeCount > 0)
        walk.sawBlendShape = true;
    FbxSkinRecord skin;
    qvnfbx::Matrix bindMatrix;
    const bool skinned = readSkin(skin, fbxNode, fbxMesh, bindMatrix);
    if (skinned) {
        attachSkin(skin, node, walk);
        // Stored at once, so that a skin whose mesh gives no geometry still gets its joints.
        walk.skins[node.skin] = std::move(skin);
    }
    if (fbxMesh.polygonCount() == 0 || fbxMesh.controlPoints.empty() || fbxMesh.polygonVertices.empty())
        return;

    if (!cornersNameControlPoints(fbxMesh)) {
        qvn::logError(1) << "Skipping mesh '" << fbxMesh.name << "' whose polygons name missing control points."
                         << std::endl;
        walk.context->lostData = true;
        return;
    }
    Asset& asset = *walk.asset;
    if (node.mesh < 0) {
        node.mesh = static_cast<std::int32_t>(asset.meshes.size());
        asset.meshes.push_back(std::make_shared<Mesh>());
    }
    Mesh& mesh = *asset.meshes[static_cast<std::size_t>(node.mesh)];
    mesh.clearGeometry();
    // The skinned mesh's joints and weights are written once the walk knows the joints.
    if (skinned)
        walk.skins[node.skin].mesh = asset.meshes[static_cast<std::size_t>(node.mesh)];

    // Positions stay in the mesh's own space, skinned or not: the inverse bind matrices carry
    // the mesh node's placement (see readSkin), so that the skinned and the unskinned mesh land
    // where the file shows them.
    const qvnfbx::Matrix pointMatrix = fbxNode.geometricTransform();
    qvn::DoubleVector& positions = mesh.ownPositions();
    positions.reserve(3 * fbxMesh.controlPoints.size());
    for (const qvnfbx::Vector4& point : fbxMesh.controlPoints) {
        const qvnfbx::Vector4 p = pointMatrix.transform({point.x, point.y, point.z, 1});
        positions.pushBack(p.x);
        positions.pushBack(p.y);
        positions.pushBack(p.z);
    }
    const std::size_t triangleCount = static_cast<std::size_t>(fbxMesh.polygonCount());
    mesh.positionIndices.reserve(3 * triangleCount);
    for (std::size_t triangle = 0; triangle < triangleCount; ++triangle) {
        for (int corner = 0; corner < 3; ++corner) {
            const int controlPoint = fbxMesh.cornerControlPoint(static_cast<int>(triangle), corner);
            mesh.positionIndices.pushBack(static_cast<std::uint32_t>(controlPoint));
        }
    }
    release.controlPoints();

    const bool texturesWithoutUvs = readUvSets(fbxMesh, triangleCount, walk, mesh);
    release.uvs();
    qvn::UIntVector perTriangle;
    const std::int32_t single = readPolygonMaterials(fbxMesh, materials, walk, perTriangle);
    if (single >= 0)
        mesh.setMaterial(single);
    else
        mesh.triangleMaterials = std::move(perTriangle);
    if (texturesWithoutUvs)
        useTexturelessCopies(mesh, walk);

    int normalLayers = 0;
    for (const qvnfbx::Layer& layer : fbxMesh.layers)
        normalLayers += static_cast<int>(layer.normals.size());
    if (normalLayers > 1)
        qvn::logWarning(1) << "Ignoring additional normal layers." << std::endl;
    if (const qvnfbx::NormalElement* normals = fbxMesh.normalElement();
        normals && !readNormals(*normals, triangleCount, pointMatrix, mesh))
        qvn::logWarning(1) << "Ignoring the normals of mesh '" << fbxMesh.name
                           << "': a corner has no valid normal entry." << std::endl;
    release.normals();
}

} // namespace qvnx
