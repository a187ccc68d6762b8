#pragma once

#include "core/HandleVectors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnx {

// Position, normal and tangent deltas of one morph target, x, y, z per vertex; an empty
// member leaves that attribute unchanged.
struct MorphTarget {
    qvn::DoubleVector positionDeltas;
    qvn::DoubleVector normalDeltas;
    qvn::DoubleVector tangentDeltas;
};

// An indexed triangle mesh. Positions, normals, tangent frames and each UV set have their
// own per-corner index buffer; colours, quality, joints, weights and morph-target deltas
// follow the position indices. An empty buffer means the attribute is absent.
//
// Members are public data, in the order the cache archive and the copies rely on. The
// working members (removedIndices, removedPositions, flattenGroup, stagedJoints and the
// edge samples) belong to running operations: they are not stored and, flattenGroup apart,
// not copied.
class Mesh {
public:
    // 0: plain triangle mesh; 1: quad-dominant, triangles paired through polygonIds.
    std::int32_t primitiveKind = 0;
    // Material group of the whole mesh, or -1; triangleMaterials takes over when present.
    std::int32_t materialIndex = -1;
    std::string name;
    // Working data: triangles taken out by triangle removals, and their points.
    qvn::UIntVector removedIndices;
    qvn::DoubleVector removedPositions;
    // Working data: group of the meshes made by flattening or a material split; -1 otherwise.
    std::int32_t flattenGroup = -1;
    // x, y, z per vertex. Shared so that meshes can share one buffer (the cache archive keeps
    // such sharing); code that rewrites positions in place calls ownPositions() first.
    std::shared_ptr<qvn::DoubleVector> positions;
    qvn::UIntVector positionIndices;   // three vertex indices per triangle
    qvn::DoubleVector normals;         // x, y, z per normal
    qvn::UIntVector normalIndices;     // one per corner
    qvn::DoubleVector colors;          // red, green, blue, alpha per vertex
    qvn::DoubleVector quality;         // one per vertex
    qvn::DoubleVector tangents;        // x, y, z per tangent frame
    qvn::DoubleVector bitangents;      // x, y, z per tangent frame
    qvn::UIntVector tangentIndices;    // one per corner, for tangents and bitangents
    qvn::UIntVector triangleMaterials; // one material group per triangle, or empty
    qvn::DoubleVector faceNormals;     // x, y, z per triangle (derived data)
    qvn::DoubleVector triangleAreas;   // one per triangle (derived data)
    qvn::UIntVector joints;            // four joint numbers per vertex
    // Working data: the joint numbers as doubles while the index unification runs.
    qvn::DoubleVector stagedJoints;
    qvn::DoubleVector weights; // four joint weights per vertex
    std::vector<MorphTarget> morphTargets;
    std::vector<double> morphWeights; // one per morph target, or empty
    qvn::UIntVector polygonIds;       // one per triangle; triangles of one polygon share it
    std::vector<qvn::DoubleVector> uvSets;    // u, v per UV point
    std::vector<qvn::UIntVector> uvIndexSets; // one per UV set, one index per corner
    // Working data of the compaction pipeline: surface sample points and their normals.
    qvn::DoubleVector edgeSamplePoints;
    qvn::DoubleVector edgeSampleNormals;

    // An empty mesh with a positions buffer of its own.
    Mesh();
    // A deep copy: a positions buffer of its own, every stored member and flattenGroup
    // copied, the other working members empty.
    Mesh(const Mesh& other);
    // The same copy into an existing mesh.
    Mesh& operator=(const Mesh& other);
    ~Mesh();

    // The positions buffer, made private to this mesh first when other holders share it.
    qvn::DoubleVector& ownPositions();
};

} // namespace qvnx
