#pragma once

// Small assets built in code for the asset-wide operation tests: two textured materials
// sharing one texture, two meshes instanced in a node tree, a skin and a short animation.

#include "asset/Asset.h"
#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace assetops_test {

using qvnmat::SlotMaterial;

// A group holding one new material of the kind (1 glTF, 3 Adobe standard), active.
inline std::shared_ptr<qvnmat::MaterialGroup> groupOf(int kind)
{
    std::shared_ptr<qvnmat::IMaterial> material =
        kind == qvnmat::AdobeStandardKind
            ? std::shared_ptr<qvnmat::IMaterial>(std::make_shared<qvnmat::AdobeStandardMaterial>())
            : qvnmat::createMaterial(kind);
    return std::make_shared<qvnmat::MaterialGroup>(material);
}

inline SlotMaterial& activeOf(const qvnx::Asset& asset, std::size_t group)
{
    return *qvnmat::activeSlotMaterial(asset.materialGroups.at(group));
}

// A float key buffer of the accessor type from flat values.
inline std::shared_ptr<qvnx::BufferData> floatBuffer(int type, std::vector<float> values)
{
    const std::size_t count = values.size() / std::size_t(qvnx::getNumComponents(type));
    return qvnx::makeBufferData(type, 5126, false, count, std::as_bytes(std::span<const float>(values)));
}

// A mesh of the triangles over the positions, with one UV set equal to x, y when withUvs.
inline std::shared_ptr<qvnx::Mesh> meshOf(std::initializer_list<double> positions,
                                          std::initializer_list<std::uint32_t> indices, bool withUvs = true)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = positions;
    mesh->positionIndices.vector() = indices;
    if (withUvs) {
        mesh->addUvSet();
        for (std::size_t v = 0; v + 2 < mesh->positions->size(); v += 3) {
            mesh->uvSets[0].pushBack((*mesh->positions)[v]);
            mesh->uvSets[0].pushBack((*mesh->positions)[v + 1]);
        }
        mesh->uvIndexSets[0] = mesh->positionIndices;
    }
    return mesh;
}

// The shared asset:
// - groups 0 and 1: glTF materials whose base colours are two instances of one texture;
// - mesh 0: a unit square of two triangles (material 0), mesh 1: one triangle (material 1),
//   both with one UV set;
// - root -> a (mesh 0), b (mesh 0, translated by (2, 0, 0)) -> c (mesh 1, skin 0);
// - one skin; one animation translating a over the keys 0, 1, 2.
struct SampleAsset {
    std::shared_ptr<qvnx::Asset> asset = std::make_shared<qvnx::Asset>();
    std::shared_ptr<qvnmat::Texture> texture = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    std::int32_t idA = 0, idB = 0, idC = 0;

    SampleAsset()
    {
        qvnx::Asset& a = *asset;
        a.materialGroups.clear();
        for (int i = 0; i < 2; ++i) {
            a.materialGroups.push_back(groupOf(qvnmat::GLTFKind));
            activeOf(a, i).setTexture(qvnmat::BaseColor, texture);
        }
        a.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}));
        a.meshes[0]->setMaterial(0);
        a.meshes.push_back(meshOf({0, 0, 1, 1, 0, 1, 0, 1, 1}, {0, 1, 2}));
        a.meshes[1]->setMaterial(1);

        qvnx::Node nodeA;
        nodeA.mesh = 0;
        qvnx::Node nodeB;
        nodeB.mesh = 0;
        nodeB.transformKind = 1;
        nodeB.translation = Eigen::Vector3d(2, 0, 0);
        qvnx::Node nodeC;
        nodeC.mesh = 1;
        nodeC.skin = 0;
        idA = nodeA.id;
        idB = nodeB.id;
        idC = nodeC.id;
        nodeB.children.push_back(nodeC);
        a.rootNode.children = {nodeA, nodeB};

        auto skin = std::make_shared<qvnx::Skin>();
        skin->joints = {idC};
        a.skins.push_back(skin);

        qvnx::Animation animation;
        animation.name = "move";
        qvnx::Animation::Sampler sampler;
        sampler.interpolation = "LINEAR";
        sampler.input = floatBuffer(qvnx::SCALAR, {0, 1, 2});
        sampler.output = floatBuffer(qvnx::VEC3, {0, 0, 0, 1, 0, 0, 2, 0, 0});
        animation.samplers.push_back(sampler);
        qvnx::Animation::Channel channel;
        channel.sampler = 0;
        channel.target.node = static_cast<std::uint32_t>(idA);
        channel.target.path = "translation";
        animation.channels.push_back(channel);
        a.animations.push_back(animation);
        a.animationNames.push_back("move");
    }
};

} // namespace assetops_test
