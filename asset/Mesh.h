#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qvn {
class ChartList;
}

namespace qvnx {

struct MeshAttributeView;

// The outcome of one mesh's validation: success or the first problem, and the warnings
// about data it did not check, in the order found.
struct MeshValidationReport {
    qvn::Result result;
    std::vector<std::string> warnings;
};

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
    std::vector<double> morphWeights;         // one per morph target, or empty
    qvn::UIntVector polygonIds;               // one per triangle; triangles of one polygon share it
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

    // --- Validation ---------------------------------------------------------------------
    // Sizes and index ranges of every buffer, and unless skipValueChecks the values
    // themselves (finite, unit normals and tangent frames). The first problem found is
    // returned as a failure with code 4; the mesh is never changed.
    qvn::Result validate(bool skipValueChecks) const;
    // The same check with what it noticed without failing: buffers it could not check
    // (normals without normal indices are never read, so their values go unchecked).
    MeshValidationReport inspect(bool skipValueChecks) const;

    // --- Attribute operations -----------------------------------------------------------
    // They assume a validated mesh and report no errors; a set number out of range gives an
    // absent result (null), 0 or no change.

    // UV sets; each UV set i has index set i.
    std::size_t getNumUvSets() const { return uvSets.size(); }
    qvn::DoubleVector* getUvSet(std::size_t i);
    const qvn::DoubleVector* getUvSet(std::size_t i) const;
    qvn::UIntVector* getUvIndexSet(std::size_t i);
    const qvn::UIntVector* getUvIndexSet(std::size_t i) const;
    // Appends an empty UV set and index set; returns the new set's number.
    std::size_t addUvSet();
    // Grows both lists with empty sets until set i exists; returns it.
    qvn::DoubleVector& getOrAddUvSet(std::size_t i);
    qvn::UIntVector& getOrAddUvIndexSet(std::size_t i);
    // Removes set i and its index set; later sets move down.
    void removeUvSet(std::size_t i);
    // Keeps the first n sets; n of 0 or at least the set count changes nothing.
    void truncateUvSets(std::size_t n);
    void clearUvSetsAndTangents();

    // Materials. While triangleMaterials is present its entries give the materials;
    // otherwise materialIndex applies to every triangle.
    void setMaterial(std::int32_t material);
    // materialIndex a becomes b; with a and b both 0 or more, so does every entry a.
    void replaceMaterialIndex(std::int32_t a, std::int32_t b);
    bool hasSingleMaterial() const;
    // Appends the materials in use, ascending (nothing for a whole-mesh index below 0).
    void collectMaterialIndices(std::vector<std::int32_t>& out) const;
    std::vector<std::int32_t> getMaterialIndices() const;
    // Runs of equal consecutive per-triangle materials: the draw calls the order needs.
    std::size_t countMaterialRuns() const;
    // Replaces per-triangle materials that are all equal by the whole-mesh index.
    void simplifyMaterialAssignment();

    // Clearing. Attribute kinds of clearAttributes: 0 geometry (positions, position indices,
    // areas, colours, quality), 1 colours, 2 quality, 3 normals and tangent frames (face
    // normals too), 4 tangent frames, 5 to 12 UV sets (ignored with an info line; use
    // keepUvSets), 13 materials. Then, with 0 <= keepUvSets < UV set count, only the first
    // keepUvSets sets stay.
    void clearAttributes(const std::set<std::int32_t>& kinds, std::int32_t keepUvSets);
    // Positions, indices, areas, colours, quality, normals, tangent frames and UV sets;
    // materials, skinning and morph targets stay.
    void clearGeometry();
    void clearNormalsAndTangents();
    void clearTangents();

    // Normals. ensureNormals computes per-corner normals (crease angle and weighting from
    // the processing settings) when the mesh has none.
    void ensureNormals();
    // ensureNormals in two parts, for callers that compute on several threads: the
    // computation with the settings given (true when the mesh had no normals; no settings
    // read, nothing logged), then the check of the computed normals that the data
    // consistency setting asks for, which logs.
    bool computeMissingNormals(double hardAngleDegrees, bool angleWeighted);
    void checkComputedNormals() const;
    // faceNormals := the unit normal of every triangle (zero for a degenerate one).
    void computeFaceNormals();
    std::array<double, 3> getTriangleNormal(std::size_t triangle) const;

    // Measures.
    double computeArea() const;
    // Area with the corners mapped by the upper-left 3 x 3 part of a column-major 4 x 4
    // transform; translation plays no part.
    double computeArea(std::span<const double, 16> matrix) const;
    double computeAreaOfMaterials(const std::set<std::int32_t>& materials) const;
    double computeUvArea(std::size_t uvSet) const;
    double computeUvAreaOfMaterials(std::size_t uvSet, const std::set<std::int32_t>& materials) const;
    // True when the scaled UVs of set uvSet (all points for material -1, else the corners of
    // that material's triangles) span more than limit in u or in v.
    bool uvExtentExceeds(double limit, std::int32_t uvSet, const std::array<double, 2>& scale,
                         std::int32_t material) const;
    // True when every scaled UV visited (as above) lies in [-margin, 1 + margin].
    bool uvsWithinRange(std::int32_t uvSet, const std::array<double, 2>& scale, std::int32_t material,
                        double margin) const;

    // Attribute views (see asset/MeshAttributeView.h); the caller passes a fresh view.
    // Fills positions, normals, tangent frames, the colour entries 0 and 1 and materials.
    void fillAttributeView(MeshAttributeView& view) const;
    // Also offers the first (at most eight) UV sets; returns how many.
    std::size_t fillAttributeViewAllUvSets(MeshAttributeView& view) const;
    // Also offers UV set uvSet as entry 0.
    void fillAttributeViewOneUvSet(MeshAttributeView& view, std::size_t uvSet) const;

    // --- Cleanup (asset/MeshCleanup.cpp) ---------------------------------------------------
    // In-place tidying of a validated mesh; nothing fails, only corrupted indices are reported.
    bool hasPerVertexColours() const;
    bool hasNormalsIndexedLikePositions() const;
    bool hasTangentFrame() const;
    // Welds coincident elements of every attribute (nothing for skinned or morphed meshes).
    void mergeDuplicateVertices();
    // Whether mergeDuplicateVertices welds this mesh (it is neither skinned nor morphed).
    bool weldsDuplicateVertices() const;
    // Drops triangles that repeat a position index; the last live triangle takes the slot.
    void removeDegenerateTriangles();
    // Drops elements no index refers to and renumbers the indices.
    void removeUnusedVertices();
    // mergeDuplicateVertices, removeDegenerateTriangles, removeUnusedVertices.
    void cleanUp();
    // The vertex count that welding the positions alone would leave; the mesh is unchanged.
    std::uint64_t countWeldedVertices() const;

    // --- Normals check and skin weights (asset/MeshRepair.cpp) ----------------------------
    // Keeps good normals, renormalises short ones, recomputes all normals when one is zero
    // or not finite; true when they were recomputed.
    bool validateNormals(bool quiet);
    void rebuildNormals();
    // Zero-weight joints become 0 and every vertex's four weights are made to sum to 1.
    void normalizeSkinWeights();

    // --- Re-indexing (asset/MeshReindexing.cpp) -------------------------------------------
    // One shared index buffer for the chosen attributes; false when there is nothing to
    // unify or the index buffers are inconsistent.
    bool unifyIndexBuffers(bool withNormals, bool withUvs, bool withTangents, bool splitByMaterial);
    std::uint64_t countSingleIndexedVertices(bool withUvs, bool withTangents);
    // removeDegenerateTriangles, reorderForVertexCache, removeUnusedVertices.
    void optimizeForVertexCache();
    // Triangles in vertex cache order (all index buffers and per-triangle data follow); no
    // change for a quad-dominant mesh or when the optimiser keeps the order. Logs nothing.
    void reorderForVertexCache();
    // order[k] is the source triangle of triangle k; an empty order changes nothing.
    void reorderTriangles(const qvn::UIntVector& order, std::uint32_t skipUvSet, bool withPositions);
    // keepMask: one entry per triangle, 0 removes it. Returns the number removed.
    std::uint64_t removeTriangles(const qvn::UIntVector& keepMask);
    // Keeps only the triangles `kept` names (old triangle numbers, increasing) in every index
    // buffer holding three entries per old triangle (positions, UV sets, normals, tangents)
    // and every per-triangle buffer (materials, polygon ids, face normals, areas) of
    // triangleCount old triangles; buffers of another length are left alone. Positions stay,
    // and nothing is recorded as removed.
    void keepTriangleData(const std::vector<std::uint32_t>& kept, std::size_t triangleCount);
    // matrix: 3 x 3 by columns applied to (u, v, 1).
    void transformUvSet(std::size_t i, const std::array<double, 9>& matrix);
    void applyUvTransforms(std::size_t i, const std::map<std::int32_t, std::array<double, 9>>& transforms);
    void segmentCharts(qvn::ChartList& charts, std::size_t i);
    void setUvSetFromCharts(const qvn::UIntVector* order, qvn::ChartList& charts, std::size_t i);

    // --- Tangent frames (asset/MeshTangents.cpp) ------------------------------------------
    // Frames for UV set uvSet, one per corner, merged per UV point where equal; normals are
    // computed first when absent. Nothing happens for a set number not below the set count
    // or when tangents and bitangents both exist. The angular threshold is the hard angle.
    void generateTangents(std::size_t uvSet);
    // One tangent plus handedness sign per UV point of set 0 (for meshes whose index buffers
    // are unified); nothing without tangents or bitangents.
    void getPackedTangents(qvn::DoubleVector& out) const;

private:
    // The failing checks of validate, first problem first.
    qvn::Result checkBuffers(bool skipValueChecks) const;
};

} // namespace qvnx
