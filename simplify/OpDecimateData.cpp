#include "simplify/OpDecimateData.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "pipeline/params/CompactSettings.h"
#include "settings/ParameterStore.h"

#include <algorithm>
#include <string>

namespace qvnx::ops {

namespace {

// Slots of the flat real parameters read by the gather.
constexpr std::int32_t kMorphTargetWeightSlot = 16; // "decimation:morphTargetWeight"
constexpr std::int32_t kSkinningWeightSlot = 17;    // "decimation:skinningWeight"

double flatRealParameter(std::int32_t slot)
{
    const qvnx::parameters::ParameterStore& store = qvnx::parameters::parameterStore();
    if (store.current >= store.profiles.size())
        return 0.0;
    return qvnx::parameters::realParameter(slot).value;
}

std::size_t vertexCountOf(const Mesh& mesh) { return mesh.positions ? mesh.positions->size() / 3 : 0; }

// The per-vertex weights of one mesh, or an empty list when the asset asks for none.
std::vector<double> meshVertexWeights(const Asset& asset, const Mesh& mesh, double morphWeight, double skinningWeight)
{
    const std::size_t vertices = vertexCountOf(mesh);
    std::vector<double> weights;
    if (asset.hasMorphTargets && morphWeight != 0.0) {
        weights.assign(vertices, 1.0);
        if (!mesh.morphTargets.empty())
            for (double& w : weights)
                w += morphWeight;
    }
    if (asset.hasSkinnedAnimations && skinningWeight != 0.0) {
        if (weights.empty())
            weights.assign(vertices, 1.0);
        if (mesh.weights.size() == 4 * vertices) {
            for (std::size_t v = 0; v < vertices; ++v) {
                int above = 0;
                for (std::size_t k = 0; k < 4; ++k)
                    if (mesh.weights[4 * v + k] > 0.05)
                        ++above;
                weights[v] += above * 0.25 * skinningWeight;
            }
        }
    }
    return weights;
}

bool meshHasTriangleMaterials(const Mesh& mesh) { return !mesh.triangleMaterials.empty(); }

// The first material index that would go into a triangle id and does not fit, or -1.
std::int64_t firstOversizedMaterial(const Asset& asset, bool preserveMaterialBorders)
{
    if (!preserveMaterialBorders)
        return -1;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (meshHasTriangleMaterials(*mesh)) {
            for (std::uint32_t material : mesh->triangleMaterials)
                if (material > kTriangleIdMaterialLimit)
                    return material;
        } else if (mesh->materialIndex > static_cast<std::int64_t>(kTriangleIdMaterialLimit)) {
            return mesh->materialIndex;
        }
    }
    return -1;
}

// True when [start, end) is a valid range of an array of that size.
bool validRange(std::uint64_t start, std::uint64_t end, std::size_t size) { return start <= end && end <= size; }

} // namespace

bool packTriangleId(std::uint64_t mesh, bool withMesh, std::uint64_t material, std::uint32_t& id)
{
    if (material > kTriangleIdMaterialLimit || (withMesh && mesh >= kTriangleIdMeshLimit))
        return false;
    id = static_cast<std::uint32_t>((withMesh ? mesh << 16 : 0) | material);
    return true;
}

qvn::Result OpDecimateData::gather(const CompactSettings& settings, Asset& asset, qvn::SimplificationParams& params)
{
    meshCount = asset.meshes.size();
    hasTriangleMaterials = std::any_of(asset.meshes.begin(), asset.meshes.end(), [](const std::shared_ptr<Mesh>& mesh) {
        return meshHasTriangleMaterials(*mesh);
    });

    const UvKeepOptions keep{settings.keepMaterialsUVs, settings.keepTiledUVs, settings.tilingThreshold};
    preserveUvs = asset.selectMeshesKeepingUvs(keep, uvMeshes, true);
    uvMeshes.resize(meshCount, false);
    if (preserveUvs && std::any_of(asset.meshes.begin(), asset.meshes.end(),
                                   [](const std::shared_ptr<Mesh>& mesh) { return mesh->getNumUvSets() > 1; }))
        warningStream(2) << "Found meshes containing more than 1 UV set. Only one UV set will be preserved during "
                            "decimation.\n";

    params.preserveMaterialBorders = false;
    if (!asset.hasNoMeshTransforms())
        preserveMeshBorders = false;
    // Beyond this many meshes the mesh part of the triangle ids would wrap; the offsets keep
    // the meshes apart instead.
    if (meshCount > kTriangleIdMeshLimit)
        preserveMeshBorders = false;
    useMeshOffsets = meshCount >= 2 && !preserveMeshBorders;
    if (preserveMeshBorders)
        params.preserveMaterialBorders = true;
    if ((hasTriangleMaterials && preserveUvs) || asset.vrmData.present)
        preserveMaterialBorders = true;
    if (preserveMaterialBorders)
        params.preserveMaterialBorders = true;

    if (const std::int64_t material = firstOversizedMaterial(asset, preserveMaterialBorders); material >= 0)
        return qvn::Result::failure("Cannot keep material borders during decimation: material index " +
                                    std::to_string(material) + " is above the limit of " +
                                    std::to_string(kTriangleIdMaterialLimit) + " for triangle ids.");

    asset.getMeshInstanceScales(meshScales);
    meshScales.resize(meshCount, 1.0);
    for (double& scale : meshScales)
        if (scale == 0.0)
            scale = 1.0;
    unifiedMeshes.assign(meshCount, false);
    const double morphWeight = flatRealParameter(kMorphTargetWeightSlot);
    const double skinningWeight = flatRealParameter(kSkinningWeightSlot);

    for (std::size_t i = 0; i < meshCount; ++i) {
        Mesh& mesh = *asset.meshes[i];
        std::set<std::int32_t> cleared;
        if (!preserveNormals)
            cleared.insert(3);
        mesh.clearAttributes(cleared, uvMeshes[i] ? 1 : 0);
        if (uvMeshes[i] || preserveMaterialBorders || preserveNormals) {
            mesh.mergeDuplicateVertices();
            mesh.unifyIndexBuffers(preserveNormals, uvMeshes[i], false, preserveMaterialBorders);
            unifiedMeshes[i] = true;
        }

        const std::uint32_t base = static_cast<std::uint32_t>(positions.size() / 3);
        for (std::uint32_t index : mesh.positionIndices)
            indices.pushBack(index + base);

        const std::vector<double> weights = meshVertexWeights(asset, mesh, morphWeight, skinningWeight);
        if (!weights.empty() && weights.size() == vertexCountOf(mesh))
            vertexWeights.vector().insert(vertexWeights.vector().end(), weights.begin(), weights.end());

        const std::size_t start = positions.size();
        if (mesh.positions)
            positions.append(*mesh.positions);
        if (meshScales[i] != 1.0)
            for (std::size_t k = start; k < positions.size(); ++k)
                positions[k] *= meshScales[i];

        if (useMeshOffsets) {
            indexOffsets.pushBack(static_cast<std::uint32_t>(indices.size()));
            positionOffsets.pushBack(static_cast<std::uint32_t>(positions.size()));
        }
    }

    for (std::size_t i = 0; i < meshCount; ++i) {
        const Mesh& mesh = *asset.meshes[i];
        const std::size_t vertices = vertexCountOf(mesh);
        if (preserveUvs) {
            // UVs unified into the position indices hold one point per vertex; anything
            // else cannot follow the vertices and is carried as zeros.
            const qvn::DoubleVector* uv = mesh.getUvSet(0);
            if (uv != nullptr && uv->size() == 2 * vertices)
                uvs.append(*uv);
            else
                uvs.vector().insert(uvs.vector().end(), 2 * vertices, 0.0);
            if (useMeshOffsets)
                uvOffsets.pushBack(static_cast<std::uint32_t>(uvs.size()));
        }
        if (preserveNormals) {
            if (mesh.normals.size() >= 3 && mesh.normals.size() == 3 * vertices)
                normals.append(mesh.normals);
            else
                normals.vector().insert(normals.vector().end(), 3 * vertices, 0.0);
            if (useMeshOffsets)
                normalOffsets.pushBack(static_cast<std::uint32_t>(normals.size()));
        }
        if (params.preserveMaterialBorders || hasTriangleMaterials) {
            const std::size_t triangles = mesh.positionIndices.size() / 3;
            const bool perTriangle = meshHasTriangleMaterials(mesh) && mesh.triangleMaterials.size() == triangles;
            std::uint64_t wholeMaterial = 0;
            if (preserveMaterialBorders && mesh.materialIndex >= 0 && !meshHasTriangleMaterials(mesh))
                wholeMaterial = static_cast<std::uint64_t>(mesh.materialIndex);
            for (std::size_t t = 0; t < triangles; ++t) {
                const std::uint64_t material =
                    (preserveMaterialBorders && perTriangle) ? mesh.triangleMaterials[t] : wholeMaterial;
                std::uint32_t id = 0;
                packTriangleId(i, preserveMeshBorders, material, id);
                triangleIds.pushBack(id);
            }
        }
    }
    return {};
}

void OpDecimateData::rebuildMeshOffsets()
{
    if (preserveMeshBorders) {
        indexOffsets.clear();
        positionOffsets.clear();
        uvOffsets.clear();
        normalOffsets.clear();
        std::uint64_t current = triangleIds.empty() ? 0 : (triangleIds[0] >> 16);
        auto appendEnds = [&](std::uint64_t count, std::uint32_t indexEnd, std::uint64_t vertexEnd) {
            for (std::uint64_t k = 0; k < count; ++k) {
                indexOffsets.pushBack(indexEnd);
                positionOffsets.pushBack(static_cast<std::uint32_t>(vertexEnd * 3));
                if (preserveUvs)
                    uvOffsets.pushBack(static_cast<std::uint32_t>(vertexEnd * 2));
                if (preserveNormals)
                    normalOffsets.pushBack(static_cast<std::uint32_t>(vertexEnd * 3));
            }
        };
        appendEnds(current, 0, 0);
        // One past the largest vertex index of the triangles walked so far.
        std::uint64_t vertexEnd = 0;
        const std::size_t triangles = indices.size() / 3;
        for (std::size_t t = 0; t < triangles; ++t) {
            if (t < triangleIds.size()) {
                const std::uint64_t mesh = triangleIds[t] >> 16;
                triangleIds[t] &= 0xFFFFu;
                if (mesh > current) {
                    appendEnds(mesh - current, static_cast<std::uint32_t>(3 * t), vertexEnd);
                    current = mesh;
                }
            }
            for (std::size_t c = 0; c < 3; ++c)
                vertexEnd = std::max<std::uint64_t>(vertexEnd, std::uint64_t{indices[3 * t + c]} + 1);
        }
        auto finish = [this](qvn::UIntVector& offsets, std::size_t size) {
            offsets.pushBack(static_cast<std::uint32_t>(size));
            if (offsets.size() < meshCount)
                offsets.resize(meshCount, static_cast<std::uint32_t>(size));
        };
        finish(indexOffsets, indices.size());
        finish(positionOffsets, positions.size());
        if (preserveUvs)
            finish(uvOffsets, uvs.size());
        if (preserveNormals)
            finish(normalOffsets, normals.size());
    } else if (!useMeshOffsets) {
        indexOffsets.assign(1, static_cast<std::uint32_t>(indices.size()));
        positionOffsets.assign(1, static_cast<std::uint32_t>(positions.size()));
        uvOffsets.assign(1, static_cast<std::uint32_t>(uvs.size()));
        normalOffsets.assign(1, static_cast<std::uint32_t>(normals.size()));
    }
}

qvn::Result OpDecimateData::scatter(Asset& asset)
{
    rebuildMeshOffsets();
    const qvn::Result misfit = qvn::Result::failure("The decimated mesh does not fit the layout of the meshes.");
    const std::size_t count = std::min<std::size_t>(meshCount, asset.meshes.size());
    if (indexOffsets.size() < count || positionOffsets.size() < count || (preserveUvs && uvOffsets.size() < count) ||
        (preserveNormals && normalOffsets.size() < count))
        return misfit;

    std::uint64_t indexStart = 0, positionStart = 0, uvStart = 0, normalStart = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Mesh& mesh = *asset.meshes[i];
        const std::uint64_t indexEnd = indexOffsets[i];
        const std::uint64_t positionEnd = positionOffsets[i];
        const std::uint64_t uvEnd = preserveUvs ? uvOffsets[i] : 0;
        const std::uint64_t normalEnd = preserveNormals ? normalOffsets[i] : 0;
        if (!validRange(indexStart, indexEnd, indices.size()) ||
            !validRange(positionStart, positionEnd, positions.size()) ||
            (preserveUvs && !validRange(uvStart, uvEnd, uvs.size())) ||
            (preserveNormals && !validRange(normalStart, normalEnd, normals.size())))
            return misfit;
        // Every index of the slice must name a vertex of the mesh's own slices.
        const std::uint64_t firstVertex = positionStart / 3;
        const std::uint64_t vertexCount = positionEnd / 3 - firstVertex;
        for (std::uint64_t k = indexStart; k < indexEnd; ++k) {
            const std::uint64_t index = indices[k];
            if (index < firstVertex || index - firstVertex >= vertexCount ||
                (preserveUvs && uvMeshes[i] && mesh.getNumUvSets() > 0 &&
                 (index < uvStart / 2 || index - uvStart / 2 >= (uvEnd - uvStart) / 2)) ||
                (preserveNormals &&
                 (index < normalStart / 3 || index - normalStart / 3 >= (normalEnd - normalStart) / 3)))
                return misfit;
        }

        auto sliceIndices = [&](std::uint64_t firstElement) {
            qvn::UIntVector out;
            out.reserve(indexEnd - indexStart);
            for (std::uint64_t k = indexStart; k < indexEnd; ++k)
                out.pushBack(static_cast<std::uint32_t>(indices[k] - firstElement));
            return out;
        };
        mesh.positionIndices = sliceIndices(firstVertex);

        auto newPositions = std::make_shared<qvn::DoubleVector>();
        newPositions->vector().assign(positions.begin() + positionStart, positions.begin() + positionEnd);
        const double scale = i < meshScales.size() ? meshScales[i] : 1.0;
        if (scale != 1.0 && scale != 0.0)
            for (double& value : *newPositions)
                value /= scale;
        mesh.positions = std::move(newPositions);

        if (!uvMeshes[i]) {
            mesh.uvSets.clear();
            mesh.uvIndexSets.clear();
        } else if (mesh.getNumUvSets() > 0) {
            mesh.uvSets[0].vector().assign(uvs.begin() + uvStart, uvs.begin() + uvEnd);
            mesh.getOrAddUvIndexSet(0) = sliceIndices(uvStart / 2);
        }

        if (preserveNormals) {
            mesh.normals.vector().assign(normals.begin() + normalStart, normals.begin() + normalEnd);
            mesh.normalIndices = sliceIndices(normalStart / 3);
        } else {
            mesh.normals.clear();
            mesh.normalIndices.clear();
        }
        mesh.truncateUvSets(1);

        if (meshHasTriangleMaterials(mesh)) {
            const std::uint64_t triangleStart = indexStart / 3;
            const std::uint64_t triangleEnd = indexEnd / 3;
            if (preserveMaterialBorders && triangleEnd <= triangleIds.size()) {
                mesh.triangleMaterials.vector().assign(triangleIds.begin() + triangleStart,
                                                       triangleIds.begin() + triangleEnd);
            } else {
                mesh.triangleMaterials.clear();
                mesh.materialIndex = asset.getDefaultMaterialGroupIndex();
                droppedTriangleMaterials = true;
            }
        }

        indexStart = indexEnd;
        positionStart = positionEnd;
        uvStart = uvEnd;
        normalStart = normalEnd;
    }

    for (std::size_t i = 0; i < count; ++i)
        if (unifiedMeshes[i])
            asset.meshes[i]->mergeDuplicateVertices();
    return {};
}

} // namespace qvnx::ops
