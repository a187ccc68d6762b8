#pragma once

#include "asset/Mesh.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvntest {

// A wavy grid of quads as a triangle soup: every corner has a position, a normal and a UV
// of its own, equal to those of the other corners at its grid point, so that the clean-up
// welds them back together. withNormals false leaves the normals to be computed.
inline std::shared_ptr<qvnx::Mesh> soupGrid(std::uint32_t side, double height, bool withNormals)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    std::vector<double>& positions = mesh->positions->vector();
    qvn::DoubleVector& uvs = mesh->getOrAddUvSet(0);
    qvn::UIntVector& uvIndices = mesh->getOrAddUvIndexSet(0);
    std::uint32_t corner = 0;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint32_t quad[6][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y}, {x + 1, y + 1}, {x, y + 1}};
            for (const auto& [u, v] : quad) {
                const double z = height * std::sin(0.3 * u) * std::cos(0.2 * v);
                positions.insert(positions.end(), {double(u), double(v), z});
                if (withNormals) {
                    const double length = std::sqrt(1.0 + z * z);
                    mesh->normals.vector().insert(mesh->normals.vector().end(), {-z / length, 0.0, 1.0 / length});
                    mesh->normalIndices.pushBack(corner);
                }
                uvs.vector().insert(uvs.vector().end(), {u / double(side), v / double(side)});
                uvIndices.pushBack(corner);
                mesh->positionIndices.pushBack(corner++);
            }
        }
    }
    return mesh;
}

} // namespace qvntest
