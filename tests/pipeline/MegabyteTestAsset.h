#pragma once

// The textured asset that the file-size compaction's measurement is tried on, by the tests and
// by the benchmark: a wavy grid with UVs and one glTF material whose slots carry noise
// textures, so that both the mesh and the texture half of a measurement matter.

#include "asset/Asset.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace megabyte_asset {

struct TexturedGridShape {
    std::uint32_t cells = 100; // per side: 2 x cells^2 triangles
    // Height = amplitude x sin(uFrequency x u) x cos(vFrequency x v) over the unit square.
    double amplitude = 0.1;
    double uFrequency = 7.0;
    double vFrequency = 5.0;
    std::uint64_t textureSide = 256;
    std::vector<qvnmat::AttributeSlot> slots = {qvnmat::BaseColor};
    unsigned seed = 7; // of the noise, drawn slot after slot
};

inline void buildTexturedGrid(qvnx::Asset& asset, const TexturedGridShape& shape)
{
    const std::uint32_t n = shape.cells;
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->uvSets.resize(1);
    mesh->uvIndexSets.resize(1);
    for (std::uint32_t y = 0; y <= n; ++y) {
        for (std::uint32_t x = 0; x <= n; ++x) {
            const double u = double(x) / n;
            const double v = double(y) / n;
            const double height = shape.amplitude * std::sin(shape.uFrequency * u) * std::cos(shape.vFrequency * v);
            for (const double value : {u, v, height})
                mesh->positions->pushBack(value);
            mesh->uvSets[0].pushBack(u);
            mesh->uvSets[0].pushBack(v);
        }
    }
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            for (const std::uint32_t index : {a, b, d, a, d, c}) {
                mesh->positionIndices.pushBack(index);
                mesh->uvIndexSets[0].pushBack(index);
            }
        }
    }
    mesh->materialIndex = static_cast<std::int32_t>(asset.materialGroups.size());
    asset.meshes.push_back(mesh);
    qvnx::Node node;
    node.mesh = static_cast<std::int32_t>(asset.meshes.size() - 1);
    asset.rootNode.children.push_back(node);

    asset.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>()));
    const auto material = qvnmat::activeSlotMaterial(asset.materialGroups.back());
    std::mt19937 random(shape.seed);
    for (const qvnmat::AttributeSlot slot : shape.slots) {
        const std::uint64_t side = shape.textureSide;
        const auto texture = qvnmat::makeTexture(side, side, qvnmat::RGB8);
        std::uint8_t* data = texture->image->getImage().data.get();
        for (std::uint64_t i = 0; i < side * side * 3; ++i)
            data[i] = static_cast<std::uint8_t>(random() & 0xff);
        material->setTexture(slot, texture);
    }
}

} // namespace megabyte_asset
