#pragma once

// Small assets built in code for the atlas-group and baking tests: quads in the xy plane, each
// its own mesh instanced once under the root, on materials that are textured or not, opaque
// or alpha-blended.

#include "asset/Asset.h"
#include "compact_params/AtlasGroup.h"
#include "core/Metrics.h"
#include "core/Result.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "pipeline/BakingSteps.h"
#include "tests/support/MeshInstance.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace atlas_test {

using MeshList = std::vector<std::uint64_t>;

struct MaterialSpec {
    std::string name;
    bool textured = false;
    qvnmat::AlphaMode alpha = qvnmat::OPAQUE;
};

// A glTF material group; a textured one carries a small base-colour texture on UV set 0.
inline std::shared_ptr<qvnmat::MaterialGroup> materialOf(const MaterialSpec& described)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setName(described.name);
    material->alphaMode = described.alpha;
    if (described.textured)
        material->setTexture(qvnmat::BaseColor, qvnmat::makeTexture(8, 8, qvnmat::RGBA8));
    auto group = std::make_shared<qvnmat::MaterialGroup>(material);
    group->name = described.name;
    return group;
}

inline qvnmat::GLTFMaterial& gltfMaterialOf(const qvnx::Asset& asset, std::size_t group)
{
    return dynamic_cast<qvnmat::GLTFMaterial&>(*asset.materialGroups.at(group)->getActiveMaterial());
}

// A square of the side at x = offset, two triangles, with UV set 0 spanning [0, uvSide]^2.
inline std::shared_ptr<qvnx::Mesh> quadMesh(double side, double uvSide = 1.0, double offset = 0.0)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = {offset, 0, 0, offset + side, 0, 0, offset + side, side, 0, offset, side, 0};
    mesh->positionIndices.vector() = {0, 1, 2, 0, 2, 3};
    mesh->addUvSet();
    mesh->uvSets[0].vector() = {0, 0, uvSide, 0, uvSide, uvSide, 0, uvSide};
    mesh->uvIndexSets[0].vector() = {0, 1, 2, 0, 2, 3};
    return mesh;
}

// An asset of the materials and no meshes.
inline qvnx::Asset assetOf(std::initializer_list<MaterialSpec> materials)
{
    qvnx::Asset asset;
    asset.materialGroups.clear();
    for (const MaterialSpec& described : materials)
        asset.materialGroups.push_back(materialOf(described));
    return asset;
}

// Appends a mesh instanced once under the root; returns its index.
inline std::uint64_t addMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh)
{
    return std::uint64_t(qvntest::addMeshInstance(asset, std::move(mesh)));
}

// A unit quad on one material (placed apart from the others), optionally with vertex colours.
inline std::uint64_t addQuad(qvnx::Asset& asset, std::int32_t material, bool colours = false)
{
    auto mesh = quadMesh(1.0, 1.0, 2.0 * static_cast<double>(asset.meshes.size()));
    mesh->materialIndex = material;
    if (colours)
        mesh->colors.vector().assign(16, 0.5);
    return addMesh(asset, mesh);
}

// A unit quad whose two triangles use materials a and b.
inline std::uint64_t addTwoMaterialQuad(qvnx::Asset& asset, std::uint32_t a, std::uint32_t b)
{
    auto mesh = quadMesh(1.0, 1.0, 2.0 * static_cast<double>(asset.meshes.size()));
    mesh->materialIndex = static_cast<std::int32_t>(a);
    mesh->triangleMaterials.vector() = {a, b};
    return addMesh(asset, mesh);
}

// A deep copy of the source, as the compaction's target starts.
inline std::shared_ptr<qvnx::Asset> targetOf(const qvnx::Asset& source)
{
    auto target = std::make_shared<qvnx::Asset>();
    qvnx::copyAsset(source, *target);
    return target;
}

inline const qvnx::ops::AtlasGroup* findGroup(const std::vector<qvnx::ops::AtlasGroup>& groups, const std::string& name)
{
    for (const auto& group : groups)
        if (group.name == name)
            return &group;
    return nullptr;
}

// Sets UV set `set` of a quad mesh (growing the list) to the rectangle from (u0, v0) to
// (u1, v1), corners in the order of the quad's positions.
inline void setQuadUvs(qvnx::Mesh& mesh, std::size_t set, double u0, double v0, double u1, double v1)
{
    mesh.getOrAddUvSet(set).vector() = {u0, v0, u1, v0, u1, v1, u0, v1};
    mesh.getOrAddUvIndexSet(set).vector() = {0, 1, 2, 0, 2, 3};
}

// An unwrapper with a fixed layout: every listed mesh gets UVs that map its positions' x and
// y into the unit square, in UV set 0 or in a new set for uvSetIndex -1, recorded in the UV
// set map. It records the meshes of every call; after the first `succeeding` calls it answers
// with `result` (a failure writes nothing).
struct FakeUnwrap {
    qvn::Result result;
    std::size_t succeeding = 0;
    std::vector<MeshList> calls;

    qvnx::ops::UnwrapAndPack function()
    {
        return [this](qvnx::Asset& asset, qvnx::ops::UnwrapSet& set, const qvnx::ops::UnwrapParams&,
                      const qvnx::ops::PackingParams&, std::map<std::int32_t, std::int32_t>& uvSets, qvn::Metrics&,
                      qvnx::ProgressListener*) {
            calls.push_back(set.meshIndices);
            if (calls.size() > succeeding && !result.ok())
                return result;
            for (const std::uint64_t i : set.meshIndices) {
                qvnx::Mesh& mesh = *asset.meshes.at(i);
                const std::size_t uvSet = set.uvSetIndex == -1 ? mesh.addUvSet() : 0;
                const std::vector<double>& p = mesh.positions->vector();
                double low[2] = {1e300, 1e300}, high[2] = {-1e300, -1e300};
                for (std::size_t v = 0; v + 2 < p.size(); v += 3)
                    for (int a = 0; a < 2; ++a) {
                        low[a] = std::min(low[a], p[v + a]);
                        high[a] = std::max(high[a], p[v + a]);
                    }
                std::vector<double>& uvs = mesh.getOrAddUvSet(uvSet).vector();
                uvs.clear();
                for (std::size_t v = 0; v + 2 < p.size(); v += 3)
                    for (int a = 0; a < 2; ++a)
                        uvs.push_back(high[a] > low[a] ? (p[v + a] - low[a]) / (high[a] - low[a]) : 0.0);
                mesh.getOrAddUvIndexSet(uvSet) = mesh.positionIndices;
                uvSets[static_cast<std::int32_t>(i)] = static_cast<std::int32_t>(uvSet);
            }
            return qvn::Result();
        };
    }
};

} // namespace atlas_test
