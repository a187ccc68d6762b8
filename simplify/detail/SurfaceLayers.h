#pragma once

// The separate surfaces of one decimator run (its meshes, and its materials when their
// borders are kept) and the source vertices of each in a grid, so that a collapse can be
// refused when it would sweep a face of one surface over the source of another: a plate
// lying just in front of a stand's face must stay in front of it, even where decimating the
// stand alone would fill the recess the plate sits in.

#include "core/MathHelpers.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvn {

class SurfaceLayers {
public:
    // A vertex whose faces lie on several surfaces belongs to none of them.
    static constexpr std::uint32_t kMixed = 0xFFFFFFFFu;

    // Builds the layers of the prepared mesh (positions scaled to the mean edge length): the
    // surface of a face is its mesh part (from the per-mesh index ends, when given) together
    // with its triangle id (when given). Stays empty when the mesh has one surface only.
    void build(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
               const std::vector<std::uint32_t>* meshIndexEnds, const std::vector<std::uint32_t>* triangleIds);

    bool empty() const { return faceLayer_.empty(); }
    std::uint32_t faceLayer(std::uint32_t face) const { return faceLayer_[face]; }

    // Whether a source vertex of a surface other than `layer` lies strictly inside the
    // tetrahedron (a, b, c, d): the room that a face (a, b, c) sweeps when its corner c moves
    // along a straight line to d.
    bool sweepHitsOtherLayer(std::uint32_t layer, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) const;

private:
    std::uint64_t cellKey(const Vec3& p) const;

    // The vertices of one grid cell: a range of `cellVertices_` and the one surface they all
    // lie on (kMixed when they lie on several).
    struct Cell {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t layer = kMixed;
    };

    std::vector<std::uint32_t> faceLayer_;
    std::vector<std::uint32_t> vertexLayer_;
    std::vector<Vec3> sourcePositions_;
    std::unordered_map<std::uint64_t, Cell> cells_;
    std::vector<std::uint32_t> cellVertices_;
};

} // namespace qvn
