#pragma once

// The generated asset of the glTF write and Draco benchmarks: a side × side vertex grid with
// a gentle wave, normals (0, 0, 1) and one UV set spanning [0, 1]², whose triangles are split
// over 4 materials, one per quadrant. The settings those benchmarks run with come with it.

#include "asset/Asset.h"
#include "bench/support/GltfBenchSettings.h"
#include "bench/support/InstancedMesh.h"
#include "material/MaterialFactory.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace qvnbench {

inline std::unique_ptr<qvnx::Asset> buildQuadrantGridAsset(std::uint32_t side)
{
    auto asset = std::make_unique<qvnx::Asset>();
    auto mesh = std::make_shared<qvnx::Mesh>();
    auto& positions = mesh->positions->vector();
    auto& normals = mesh->normals.vector();
    const std::size_t vertices = std::size_t{side} * side;
    positions.reserve(3 * vertices);
    normals.reserve(3 * vertices);
    const std::size_t uvSet = mesh->addUvSet();
    auto& uvs = mesh->getUvSet(uvSet)->vector();
    uvs.reserve(2 * vertices);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            positions.insert(positions.end(), {double(x), double(y), 0.2 * std::sin(0.05 * x) * std::cos(0.07 * y)});
            normals.insert(normals.end(), {0.0, 0.0, 1.0});
            uvs.insert(uvs.end(), {double(x) / (side - 1), double(y) / (side - 1)});
        }
    auto& indices = mesh->positionIndices.vector();
    auto& materials = mesh->triangleMaterials.vector();
    indices.reserve(std::size_t{side - 1} * (side - 1) * 6);
    materials.reserve(std::size_t{side - 1} * (side - 1) * 2);
    const std::uint32_t half = (side - 1) / 2;
    for (std::uint32_t y = 0; y + 1 < side; ++y)
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
            const std::uint32_t quadrant = (x < half ? 0u : 1u) + (y < half ? 0u : 2u);
            materials.insert(materials.end(), {quadrant, quadrant});
        }
    mesh->normalIndices.vector() = indices;
    mesh->getUvIndexSet(uvSet)->vector() = indices;
    addInstancedMesh(*asset, mesh);
    asset->materialGroups.clear();
    for (int i = 0; i < 4; ++i)
        asset->materialGroups.push_back(qvnmat::createNamedMaterial(qvnmat::GLTFKind, "quadrant" + std::to_string(i)));
    return asset;
}

} // namespace qvnbench
