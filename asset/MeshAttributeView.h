#pragma once

#include "core/HandleVectors.h"

#include <array>
#include <cstdint>

namespace qvnx {

// Non-owning references to the buffers of one mesh, through which the tangent-space
// context, the texture bakers and the preview renderer read it. An absent buffer is a null
// pointer. The mesh must not change while a view of it is in use.
struct MeshAttributeView {
    // A UV set and its per-corner index buffer.
    struct UvEntry {
        const qvn::UIntVector* indices = nullptr;
        const qvn::DoubleVector* values = nullptr;
    };
    // A per-position attribute (indexed like the positions) with its component count and
    // the tag by which the bakers tell the entries apart.
    struct PerPositionEntry {
        const qvn::DoubleVector* values = nullptr;
        std::int32_t componentCount = 0;
        std::int32_t tag = 0;
    };

    const qvn::UIntVector* positionIndices = nullptr;
    const qvn::DoubleVector* positions = nullptr;
    const qvn::UIntVector* normalIndices = nullptr;
    const qvn::DoubleVector* normals = nullptr;
    const qvn::UIntVector* tangentIndices = nullptr;
    const qvn::DoubleVector* tangents = nullptr;
    const qvn::DoubleVector* bitangents = nullptr;
    std::array<UvEntry, 8> uvSets{};
    std::array<PerPositionEntry, 8> colourSets{};
    // One material per triangle, or null when materialIndex covers the whole mesh.
    const qvn::UIntVector* triangleMaterials = nullptr;
    // Written by the bake job: the cage distance of every triangle (mesh units), the
    // instance's cage distance (negative: none) and the mesh-to-world unit scale.
    const qvn::DoubleVector* triangleCageDistances = nullptr;
    double instanceCageDistance = -1.0;
    double distanceScale = 1.0;
    std::int32_t materialIndex = -1;
};

// The mesh views of a ray-casting scene description.
using RecordVector352 = qvn::RecordVector<MeshAttributeView>;

} // namespace qvnx
