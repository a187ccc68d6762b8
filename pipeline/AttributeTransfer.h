#pragma once

// Nearest-vertex search over the meshes of a source asset, which carries skin weights and
// morph targets over to the reduced meshes of a compaction (transferSkinWeights and
// transferMorphTargets, pipeline/CompactSteps.h).

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnx {
class Mesh;
}

namespace qvnx::ops {

// The nearest source vertex of a query.
struct NearestVertex {
    std::int32_t mesh = -1;
    std::uint32_t vertex = 0;
    double squaredDistance = 0.0;
};

// One KD tree (leaf size 10) per added mesh over its vertex positions. Positions with a
// coordinate that is not finite stay out of the trees and are never found. The smallest
// distance over the trees wins; ties go to the lower mesh index, then the lower vertex.
class NearestVertexSearch {
public:
    NearestVertexSearch();
    ~NearestVertexSearch();
    NearestVertexSearch(const NearestVertexSearch&) = delete;
    NearestVertexSearch& operator=(const NearestVertexSearch&) = delete;

    // Adds a tree over the mesh's positions; meshes must be added in ascending index order.
    // With a mask, only the vertices whose entry is true can be found. The mesh must outlive
    // the search and keep its positions unchanged.
    void addMesh(std::int32_t meshIndex, const Mesh& mesh, const std::vector<bool>* usable = nullptr);
    // False (out unchanged) when no tree holds a vertex or the point is not finite.
    bool nearest(const double point[3], NearestVertex& out) const;

private:
    struct Tree;
    std::vector<std::unique_ptr<Tree>> trees_;
};

} // namespace qvnx::ops
