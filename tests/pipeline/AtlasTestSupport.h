#pragma once

// Small assets built in code for the atlas-group and baking tests: quads in the xy plane, each
// its own mesh instanced once under the root, on materials that are textured or not, opaque
// or alpha-blended.

#include "asset/Asset.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "pipeline/params/AtlasGroup.h"

#include <cstdint>
#include <initializer_list>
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
inline std::shared_ptr<qvnmat::MaterialGroup> materialOf(const MaterialSpec& spec)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setName(spec.name);
    material->alphaMode = spec.alpha;
    if (spec.textured)
        material->setTexture(qvnmat::BaseColor, qvnmat::makeTexture(8, 8, qvnmat::RGBA8));
    auto group = std::make_shared<qvnmat::MaterialGroup>(material);
    group->name = spec.name;
    return group;
}

inline qvnmat::GLTFMaterial& activeMaterial(const qvnx::Asset& asset, std::size_t group)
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
    for (const MaterialSpec& spec : materials)
        asset.materialGroups.push_back(materialOf(spec));
    return asset;
}

// Appends a mesh instanced once under the root; returns its index.
inline std::uint64_t addMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh)
{
    asset.meshes.push_back(std::move(mesh));
    qvnx::Node node;
    node.mesh = static_cast<std::int32_t>(asset.meshes.size() - 1);
    asset.rootNode.children.push_back(node);
    return asset.meshes.size() - 1;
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

} // namespace atlas_test
