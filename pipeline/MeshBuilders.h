#pragma once

// Mesh builders: a scene walk hands the mesh instances below a node, each with its world
// matrix, to a builder that turns them into one piece of geometry. QVNMeshBuilder appends
// them into one new mesh with every attribute carried along (flattening, the merge of split
// meshes); RTMeshBuilder feeds their world-space triangles into one geometry of the
// ray-casting scene table (invisible-triangle removal, the bakers). The walk sums the
// element counts first so that a builder can reserve its buffers once.

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "asset/WorldTriangles.h"
#include "core/HandleVectors.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace qvnx {

// What a merge carries: one value for the whole merge, copied into every instance record's
// tag by the walk.
struct InstanceAttributeFlags {
    bool normals = false;
    bool colors = false;
    bool quality = false;
    bool tangents = false;
    std::uint64_t uvSetCount = 0;
};
static_assert(sizeof(InstanceAttributeFlags) == sizeof(InstanceTag), "the flags travel in the instance tag");

InstanceTag toInstanceTag(const InstanceAttributeFlags& flags);
InstanceAttributeFlags fromInstanceTag(const InstanceTag& tag);

// Material index to the index that replaces it.
using MaterialRemap = std::map<std::int32_t, std::int32_t>;
// Node id to the remap of the meshes that node instances.
using NodeMaterialRemaps = std::map<std::int32_t, MaterialRemap>;

// Element counts summed over the instances of a walk; value counts are numbers of doubles.
struct BuilderCounts {
    std::uint64_t positionValues = 0;
    std::uint64_t positionIndices = 0;
    std::vector<std::uint64_t> uvValues;  // per UV set
    std::vector<std::uint64_t> uvIndices; // per UV set
    std::uint64_t normalValues = 0;
    std::uint64_t normalIndices = 0;
    std::uint64_t tangentIndices = 0;
    std::uint64_t tangentValues = 0;
    std::uint64_t bitangentValues = 0;
    std::uint64_t colorValues = 0;
    std::uint64_t qualityValues = 0;
};

// Adds what appendTransformedMesh appends for the source under the flags (the generated
// white colours, unit quality, default tangent frame and (0, 0) UVs included).
void addBuilderCounts(const Mesh& source, const InstanceAttributeFlags& flags, BuilderCounts& counts);

// The receiver of a walk's instances. Destroying a builder through this interface is safe.
struct IMeshBuilder {
    virtual ~IMeshBuilder() = default;
    // One instance: the source mesh placed by the world matrix (column-major). The remap,
    // when given, replaces per-triangle material indices (builders that keep materials).
    virtual void addMesh(Mesh& source, bool keepMaterials, const Eigen::Matrix4d& world,
                         const InstanceAttributeFlags& flags, const MaterialRemap* remap) = 0;
    // Called once, before the first addMesh, with the summed counts of the walk.
    virtual void reserve(const BuilderCounts& counts) = 0;
    virtual void finish() = 0;
};

// Appends every instance into one target mesh, which it owns until the caller takes it.
struct QVNMeshBuilder : IMeshBuilder {
    std::shared_ptr<Mesh> target;

    explicit QVNMeshBuilder(std::shared_ptr<Mesh> mesh) : target(std::move(mesh)) {}
    // appendTransformedMesh, then, with keepMaterials, the per-triangle materials: a mesh
    // without them contributes its material index (0 when negative) once per triangle;
    // every index found in the remap is replaced.
    void addMesh(Mesh& source, bool keepMaterials, const Eigen::Matrix4d& world, const InstanceAttributeFlags& flags,
                 const MaterialRemap* remap) override;
    // Capacity only, for every target buffer; UV sets the target lacks are skipped.
    void reserve(const BuilderCounts& counts) override;
    void finish() override {}
};

// Streams the world-space triangles of every instance into one geometry of the ray-casting
// scene table, through batch buffers of kBatchSize vertices or triangles.
struct RTMeshBuilder : IMeshBuilder {
    static constexpr std::size_t kBatchSize = 500;

    // Created by reserve.
    std::uint32_t handle = 0xFFFFFFFFu;
    qvn::UIntVector vertexBatch;   // float bit patterns, three per vertex
    qvn::UIntVector triangleBatch; // three indices per triangle

    // Meshes with fewer than three position indices add nothing. Materials, flags and the
    // remap are ignored; the winding stays as it is.
    void addMesh(Mesh& source, bool keepMaterials, const Eigen::Matrix4d& world, const InstanceAttributeFlags& flags,
                 const MaterialRemap* remap) override;
    // A new handle sized for the position counts. Throws std::length_error when the counts
    // do not fit the scene table's 32-bit sizes.
    void reserve(const BuilderCounts& counts) override;
    // Commits the geometry.
    void finish() override;
};

// The walk shared by both builders. Instances of the node's subtree are gathered pre-order
// (the node itself with the start matrix); a set of exactly one mesh index uses the
// single-mesh walk, an empty set takes every mesh. Instances whose mesh index names no mesh
// are skipped. With the flags asking for them, missing normals and tangents are computed
// on the source meshes themselves before the counts are summed and the builder reserves.
// matrices receives each mesh's last instance matrix; owners one (mesh, triangle) per
// triangle added, in walk order.
void buildFromInstances(const Node& node, const Eigen::Matrix4d& start,
                        const std::vector<std::shared_ptr<Mesh>>& meshes, IMeshBuilder& builder,
                        const std::set<std::int32_t>& meshSet, std::int32_t materialFilter, bool keepMaterials,
                        const NodeMaterialRemaps* remaps, std::map<std::int32_t, Eigen::Matrix4d>* matrices,
                        std::vector<TriangleOwner>* owners, const InstanceAttributeFlags& flags, bool callFinish);

// Appends the source, placed by m, to the target. A matrix within 1e-12 of the identity
// copies the values unchanged; a matrix with a negative determinant reverses the last two
// corners of every triangle in every index buffer so that faces keep their facing.
// Normals are carried by the cofactor matrix of m's linear part (times the sign of its
// determinant), which equals the inverse transpose up to a positive factor and stays finite
// for a singular m.
void appendTransformedMesh(Mesh& source, Mesh& target, const Eigen::Matrix4d& m, const InstanceAttributeFlags& flags);

// Appends source + offset; with flip each triangle (a, b, c) becomes (a, c, b).
void appendIndices(const qvn::UIntVector& source, qvn::UIntVector& target, std::uint32_t offset, bool flip);

// Appends the first three components of m * (x, y, z, w) for every source triple; with
// normalise each result is divided by its length when that is above 0.
void transformVectors(const qvn::DoubleVector& source, qvn::DoubleVector& target, const Eigen::Matrix4d& m, double w,
                      bool normalise);

// The matrix that carries normals under m: the cofactor matrix of m's upper-left 3x3 block,
// negated when m's determinant is negative, in a 4x4 without translation.
Eigen::Matrix4d normalMatrix(const Eigen::Matrix4d& m);

// A new mesh holding every instance below the node (the node itself included) of the meshes
// of the set (every mesh for an empty set), in the node's parent frame with
// applyNodeTransform, else in the node's own frame. It carries normals, colours, quality,
// tangents and UV sets as far as some mesh of the set has them. Without
// keepTriangleMaterials it has the single material index of the last mesh of the set, in
// ascending order, that has one; with it, per-triangle materials through the node's remap.
std::shared_ptr<Mesh> buildMergedMesh(Asset& asset, const Node& node, const std::set<std::int32_t>& meshSet,
                                      bool applyNodeTransform, bool keepTriangleMaterials,
                                      const NodeMaterialRemaps* remaps);

// The ray-casting geometry of the listed meshes' world-space triangles (every mesh for an
// empty list), walked from the root with the identity; returns its scene-table handle.
std::uint32_t collectWorldTriangles(Asset& asset, const std::vector<std::int32_t>& meshes,
                                    std::vector<TriangleOwner>* owners,
                                    std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish);

} // namespace qvnx
