#pragma once

#include "asset/TangentGenerator.h"
#include "core/HandleVectors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvnx {
class Mesh;
struct MeshAttributeView;

// What the tangent generator's callbacks read: the mesh and the UV set the frames follow.
struct TangentUserData {
    Mesh* mesh = nullptr;
    std::uint64_t uvSet = 0;
};

// The callbacks that read a mesh through a context whose user data is a TangentUserData
// and write each frame, widened to doubles, at 9 f + 3 v of the mesh's tangents and
// bitangents (which must be sized already).
const qvn::TangentGeneratorCallbacks& meshTangentCallbacks();
} // namespace qvnx

namespace qvn {

// Tangents with a handedness sign, four values per element (glTF's form): t.x, t.y, t.z
// and 1.0 when (n x t) . b > 0, else -1.0. The element count comes from the normals; an
// element beyond the end of tangents or bitangents reads that vector as zero.
void packTangentsWithHandedness(const DoubleVector& normals, const DoubleVector& tangents,
                                const DoubleVector& bitangents, DoubleVector& out);

// Merges per-corner frames (corner j's frame at 3 j in both buffers) that share a UV point
// and are exactly equal to the frame last recorded for that point; tangentIndices is
// rewritten (one per corner) and both buffers are cut to the kept frames. A UV index not
// below uvPointCount never shares.
void mergeTangentFramesPerUvPoint(DoubleVector& tangents, DoubleVector& bitangents, UIntVector& tangentIndices,
                                  const UIntVector& uvIndices, std::size_t uvPointCount);

// One attribute as a triangle list reads it: element e starts at values[stride * e];
// corner k of triangle t uses element indices[3 t + k]. An absent attribute has null
// buffers and stride 0.
struct AttributeView {
    const std::uint32_t* indices = nullptr;
    std::size_t indexCount = 0;
    const double* values = nullptr;
    std::size_t valueCount = 0;
    int stride = 0;

    bool present() const { return indices != nullptr && values != nullptr; }
    const double* element(std::size_t triangle, int corner) const
    {
        return values + std::size_t(stride) * indices[3 * triangle + std::size_t(corner)];
    }
};

// A per-position attribute view with the tag by which the bakers tell the entries apart.
struct TaggedAttributeView : AttributeView {
    std::int32_t tag = 0;
};

// The per-mesh attribute views the texture bakers and the preview renderer read triangle
// by triangle. It references the mesh's buffers (the mesh must outlive it unchanged) and
// owns its smooth normals. The queries only read and allocate nothing, so any number of
// threads may call them at once.
class TangentSpaceContext {
public:
    AttributeView positions;
    AttributeView normals;
    AttributeView tangents;
    AttributeView bitangents; // shares the tangent index buffer
    // Entry i is UV set i; as long as the highest set present; absent sets hold no buffers.
    std::vector<AttributeView> uvSets;
    // Area-weighted normals without creases, indexed like the positions.
    UIntVector smoothNormalIndices;
    DoubleVector smoothNormalValues;
    AttributeView smoothNormals;
    // Material data, carried for the bakers and the renderer.
    const UIntVector* triangleMaterialIds = nullptr;
    const DoubleVector* triangleCageDistances = nullptr;
    double instanceCageDistance = -1.0;
    double distanceScale = 1.0;
    std::int32_t materialId = -1;
    // Per-position attributes present in the mesh view, in entry order.
    std::vector<TaggedAttributeView> colourSets;

    TangentSpaceContext() = default;
    explicit TangentSpaceContext(const qvnx::MeshAttributeView& view);
    TangentSpaceContext(const TangentSpaceContext&) = delete;
    TangentSpaceContext& operator=(const TangentSpaceContext&) = delete;
    // Moving keeps the smooth-normal view valid: the handles move their arrays.
    TangentSpaceContext(TangentSpaceContext&&) noexcept = default;
    TangentSpaceContext& operator=(TangentSpaceContext&&) noexcept = default;

    // 0.5 |(P0 - P1) x (P0 - P2)| of triangle t of the position view.
    double triangleArea(std::size_t t) const;
    // Area of triangle t in UV view `set`; 1.0 when there is no such view or it is absent.
    double triangleUvArea(std::size_t t, std::size_t set) const;
    // Unit normal (P1 - P0) x (P2 - P0) of triangle t of any view; (0, 0, 0) for a
    // degenerate triangle, (0, 0, 1) when a component is not finite.
    static std::array<double, 3> triangleUnitNormal(const AttributeView& view, std::size_t t);
};

} // namespace qvn
