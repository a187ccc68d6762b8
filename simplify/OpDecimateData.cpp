#include "simplify/OpDecimateData.h"

#include "asset/Asset.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "settings/ParameterStore.h"
#include "simplify/detail/ParallelLoop.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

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

// Frees the storage of an array that was emptied: clearing keeps the capacity.
template <class T>
void releaseIfEmpty(qvn::HandleVector<T>& values)
{
    if (values.empty())
        std::vector<T>().swap(values.vector());
}

// The attributes one mesh keeps for the decimation: normals, face normals and tangents go
// unless normals are kept, UV sets beyond the first (all of them when the mesh keeps none)
// go, and the storage of what went is freed. With kept UVs, normals or material borders the
// duplicate positions merge and the attribute index buffers are unified into the position
// indices; true then.
bool prepareGatheredMesh(Mesh& mesh, bool keepsUvs, bool preserveNormals, bool preserveMaterialBorders)
{
    std::set<std::int32_t> cleared;
    if (!preserveNormals)
        cleared.insert(3);
    mesh.clearAttributes(cleared, keepsUvs ? 1 : 0);
    bool unified = false;
    if (keepsUvs || preserveMaterialBorders || preserveNormals) {
        mesh.mergeDuplicateVertices();
        mesh.unifyIndexBuffers(preserveNormals, keepsUvs, false, preserveMaterialBorders);
        unified = true;
    }
    for (qvn::DoubleVector* values :
         {&mesh.normals, &mesh.tangents, &mesh.bitangents, &mesh.faceNormals, &mesh.quality, &mesh.colors})
        releaseIfEmpty(*values);
    for (qvn::UIntVector* values : {&mesh.normalIndices, &mesh.tangentIndices})
        releaseIfEmpty(*values);
    return unified;
}

// Where each mesh's part starts in the combined arrays (one entry more than meshes: the
// last is the end): vertices, index entries, vertex weights and triangles.
struct CombinedLayout {
    std::vector<std::size_t> vertexStart;
    std::vector<std::size_t> indexStart;
    std::vector<std::size_t> weightStart;
    std::vector<std::size_t> triangleStart;
};

CombinedLayout combinedLayout(const Asset& asset, const std::vector<std::vector<double>>& weights,
                              std::size_t firstVertex, std::size_t firstIndex, std::size_t firstWeight,
                              std::size_t firstTriangle)
{
    CombinedLayout layout;
    const std::size_t count = asset.meshes.size();
    layout.vertexStart.assign(1, firstVertex);
    layout.indexStart.assign(1, firstIndex);
    layout.weightStart.assign(1, firstWeight);
    layout.triangleStart.assign(1, firstTriangle);
    for (std::size_t i = 0; i < count; ++i) {
        const Mesh& mesh = *asset.meshes[i];
        layout.vertexStart.push_back(layout.vertexStart.back() + vertexCountOf(mesh));
        layout.indexStart.push_back(layout.indexStart.back() + mesh.positionIndices.size());
        layout.weightStart.push_back(layout.weightStart.back() + weights[i].size());
        layout.triangleStart.push_back(layout.triangleStart.back() + mesh.positionIndices.size() / 3);
    }
    return layout;
}

// The triangle ids of mesh i: the mesh part with mesh borders kept, the material part with
// material borders kept (the per-triangle materials, or the mesh's material).
void fillTriangleIds(const Mesh& mesh, std::size_t i, bool preserveMeshBorders, bool preserveMaterialBorders,
                     std::uint32_t* ids)
{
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
        ids[t] = id;
    }
}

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
    noUvSets = preserveUvs && std::none_of(uvMeshes.begin(), uvMeshes.end(), [](bool kept) { return kept; });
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

    // The meshes are prepared one by one on the threads; each thread writes its own mesh.
    std::vector<std::vector<double>> weights(meshCount);
    std::vector<char> unified(meshCount, 0);
    qvn::forEachInParallel(meshCount, [&](std::size_t i) {
        Mesh& mesh = *asset.meshes[i];
        unified[i] = prepareGatheredMesh(mesh, uvMeshes[i], preserveNormals, preserveMaterialBorders) ? 1 : 0;
        weights[i] = meshVertexWeights(asset, mesh, morphWeight, skinningWeight);
        if (weights[i].size() != vertexCountOf(mesh))
            weights[i].clear();
    });
    for (std::size_t i = 0; i < meshCount; ++i)
        unifiedMeshes[i] = unified[i] != 0;

    const CombinedLayout layout =
        combinedLayout(asset, weights, positions.size() / 3, indices.size(), vertexWeights.size(), triangleIds.size());
    const bool withUvs = decimatorUvs() != nullptr;
    const bool withIds = params.preserveMaterialBorders || hasTriangleMaterials;
    const std::size_t gatheredVertices = layout.vertexStart.back() - layout.vertexStart.front();
    const std::size_t uvBase = uvs.size();
    const std::size_t normalBase = normals.size();
    // Every combined array is sized once and each mesh fills its own slice of it.
    indices.resize(layout.indexStart.back());
    positions.resize(3 * layout.vertexStart.back());
    vertexWeights.resize(layout.weightStart.back());
    if (withUvs)
        uvs.resize(uvBase + 2 * gatheredVertices);
    if (preserveNormals)
        normals.resize(normalBase + 3 * gatheredVertices);
    if (withIds)
        triangleIds.resize(layout.triangleStart.back());

    qvn::forEachInParallel(meshCount, [&](std::size_t i) {
        const Mesh& mesh = *asset.meshes[i];
        const std::size_t firstVertex = layout.vertexStart[i];
        const std::size_t vertices = layout.vertexStart[i + 1] - firstVertex;
        const auto base = static_cast<std::uint32_t>(firstVertex);
        std::uint32_t* meshIndices = indices.data() + layout.indexStart[i];
        for (std::size_t k = 0; k < mesh.positionIndices.size(); ++k)
            meshIndices[k] = mesh.positionIndices[k] + base;
        std::copy(weights[i].begin(), weights[i].end(), vertexWeights.begin() + layout.weightStart[i]);

        double* meshPositions = positions.data() + 3 * firstVertex;
        if (mesh.positions)
            std::copy(mesh.positions->begin(), mesh.positions->begin() + 3 * vertices, meshPositions);
        if (meshScales[i] != 1.0)
            for (std::size_t k = 0; k < 3 * vertices; ++k)
                meshPositions[k] *= meshScales[i];

        const std::size_t relativeVertex = firstVertex - layout.vertexStart.front();
        if (withUvs) {
            // UVs unified into the position indices hold one point per vertex; anything
            // else cannot follow the vertices and is carried as zeros.
            const qvn::DoubleVector* uv = mesh.getUvSet(0);
            if (uv != nullptr && uv->size() == 2 * vertices)
                std::copy(uv->begin(), uv->end(), uvs.begin() + uvBase + 2 * relativeVertex);
        }
        if (preserveNormals && mesh.normals.size() >= 3 && mesh.normals.size() == 3 * vertices)
            std::copy(mesh.normals.begin(), mesh.normals.end(), normals.begin() + normalBase + 3 * relativeVertex);
        if (withIds)
            fillTriangleIds(mesh, i, preserveMeshBorders, preserveMaterialBorders,
                            triangleIds.data() + layout.triangleStart[i]);
    });

    if (useMeshOffsets) {
        for (std::size_t i = 0; i < meshCount; ++i) {
            const std::size_t vertexEnd = layout.vertexStart[i + 1] - layout.vertexStart.front();
            indexOffsets.pushBack(static_cast<std::uint32_t>(layout.indexStart[i + 1]));
            positionOffsets.pushBack(static_cast<std::uint32_t>(3 * layout.vertexStart[i + 1]));
            if (withUvs)
                uvOffsets.pushBack(static_cast<std::uint32_t>(uvBase + 2 * vertexEnd));
            if (preserveNormals)
                normalOffsets.pushBack(static_cast<std::uint32_t>(normalBase + 3 * vertexEnd));
        }
    }
    return {};
}

void OpDecimateData::rebuildMeshOffsets()
{
    const bool withUvs = decimatorUvs() != nullptr;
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
                if (withUvs)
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
        if (withUvs)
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
    const bool withUvs = decimatorUvs() != nullptr;
    const qvn::Result misfit = qvn::Result::failure("The decimated mesh does not fit the layout of the meshes.");
    const std::size_t count = std::min<std::size_t>(meshCount, asset.meshes.size());
    if (indexOffsets.size() < count || positionOffsets.size() < count || (withUvs && uvOffsets.size() < count) ||
        (preserveNormals && normalOffsets.size() < count))
        return misfit;

    // Each mesh's slices start where the previous mesh's end.
    struct Slice {
        std::uint64_t indexStart = 0, indexEnd = 0;
        std::uint64_t positionStart = 0, positionEnd = 0;
        std::uint64_t uvStart = 0, uvEnd = 0;
        std::uint64_t normalStart = 0, normalEnd = 0;
    };
    std::vector<Slice> slices(count);
    for (std::size_t i = 0; i < count; ++i) {
        Slice& slice = slices[i];
        if (i > 0) {
            slice.indexStart = slices[i - 1].indexEnd;
            slice.positionStart = slices[i - 1].positionEnd;
            slice.uvStart = slices[i - 1].uvEnd;
            slice.normalStart = slices[i - 1].normalEnd;
        }
        slice.indexEnd = indexOffsets[i];
        slice.positionEnd = positionOffsets[i];
        slice.uvEnd = withUvs ? uvOffsets[i] : 0;
        slice.normalEnd = preserveNormals ? normalOffsets[i] : 0;
    }

    // Every mesh is checked first (on the threads); the meshes before the first misfit are
    // then written as a walk in order would have written them.
    std::vector<char> fits(count, 0);
    qvn::forEachInParallel(count, [&](std::size_t i) {
        const Slice& s = slices[i];
        const Mesh& mesh = *asset.meshes[i];
        if (!validRange(s.indexStart, s.indexEnd, indices.size()) ||
            !validRange(s.positionStart, s.positionEnd, positions.size()) ||
            (withUvs && !validRange(s.uvStart, s.uvEnd, uvs.size())) ||
            (preserveNormals && !validRange(s.normalStart, s.normalEnd, normals.size())))
            return;
        // Every index of the slice must name a vertex of the mesh's own slices.
        const std::uint64_t firstVertex = s.positionStart / 3;
        const std::uint64_t vertexCount = s.positionEnd / 3 - firstVertex;
        const bool checkUvs = withUvs && uvMeshes[i] && mesh.getNumUvSets() > 0;
        for (std::uint64_t k = s.indexStart; k < s.indexEnd; ++k) {
            const std::uint64_t index = indices[k];
            if (index < firstVertex || index - firstVertex >= vertexCount ||
                (checkUvs && (index < s.uvStart / 2 || index - s.uvStart / 2 >= (s.uvEnd - s.uvStart) / 2)) ||
                (preserveNormals &&
                 (index < s.normalStart / 3 || index - s.normalStart / 3 >= (s.normalEnd - s.normalStart) / 3)))
                return;
        }
        fits[i] = 1;
    });
    const std::size_t written = std::size_t(std::find(fits.begin(), fits.end(), 0) - fits.begin());

    std::vector<char> dropped(written, 0);
    qvn::forEachInParallel(written, [&](std::size_t i) {
        const Slice& s = slices[i];
        Mesh& mesh = *asset.meshes[i];
        auto sliceIndices = [&](std::uint64_t firstElement) {
            qvn::UIntVector out;
            out.resize(s.indexEnd - s.indexStart);
            for (std::uint64_t k = s.indexStart; k < s.indexEnd; ++k)
                out[k - s.indexStart] = static_cast<std::uint32_t>(indices[k] - firstElement);
            return out;
        };
        mesh.positionIndices = sliceIndices(s.positionStart / 3);

        auto newPositions = std::make_shared<qvn::DoubleVector>();
        newPositions->vector().assign(positions.begin() + s.positionStart, positions.begin() + s.positionEnd);
        const double scale = i < meshScales.size() ? meshScales[i] : 1.0;
        if (scale != 1.0 && scale != 0.0)
            for (double& value : *newPositions)
                value /= scale;
        mesh.positions = std::move(newPositions);

        if (!uvMeshes[i]) {
            mesh.uvSets.clear();
            mesh.uvIndexSets.clear();
        } else if (mesh.getNumUvSets() > 0) {
            mesh.uvSets[0].vector().assign(uvs.begin() + s.uvStart, uvs.begin() + s.uvEnd);
            mesh.getOrAddUvIndexSet(0) = sliceIndices(s.uvStart / 2);
        }

        if (preserveNormals) {
            mesh.normals.vector().assign(normals.begin() + s.normalStart, normals.begin() + s.normalEnd);
            mesh.normalIndices = sliceIndices(s.normalStart / 3);
        } else {
            mesh.normals.clear();
            mesh.normalIndices.clear();
        }
        mesh.truncateUvSets(1);

        if (meshHasTriangleMaterials(mesh)) {
            const std::uint64_t triangleStart = s.indexStart / 3;
            const std::uint64_t triangleEnd = s.indexEnd / 3;
            if (preserveMaterialBorders && triangleEnd <= triangleIds.size()) {
                mesh.triangleMaterials.vector().assign(triangleIds.begin() + triangleStart,
                                                       triangleIds.begin() + triangleEnd);
            } else {
                mesh.triangleMaterials.clear();
                dropped[i] = 1;
            }
        }
    });
    // The default group is made by the first mesh that needs it, so these go in order.
    for (std::size_t i = 0; i < written; ++i) {
        if (dropped[i] != 0) {
            asset.meshes[i]->materialIndex = asset.getDefaultMaterialGroupIndex();
            droppedTriangleMaterials = true;
        }
    }
    if (written < count)
        return misfit;

    qvn::forEachInParallel(count, [&](std::size_t i) {
        if (unifiedMeshes[i])
            asset.meshes[i]->mergeDuplicateVertices();
    });
    return {};
}

qvn::DecimatorArrays OpDecimateData::decimatorArrays()
{
    qvn::DecimatorArrays arrays{.positions = positions,
                                .indices = indices,
                                .uvs = decimatorUvs(),
                                .normals = preserveNormals ? &normals : nullptr,
                                .vertexWeights = vertexWeights.empty() ? nullptr : &vertexWeights,
                                .triangleIds = triangleIds.empty() ? nullptr : &triangleIds};
    if (useMeshOffsets) {
        arrays.indexOffsets = &indexOffsets;
        arrays.positionOffsets = &positionOffsets;
        arrays.uvOffsets = &uvOffsets;
        arrays.normalOffsets = &normalOffsets;
    }
    return arrays;
}

} // namespace qvnx::ops
