#pragma once

#include "core/HandleVectors.h"
#include "core/Limits.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qvnx {

class Mesh;
class Node;

// The placement part of a node. Matrices are 4x4 doubles stored by columns.
struct Instance {
    std::int32_t mesh = -1; // index into the asset's meshes; -1 none
    std::int32_t skin = -1; // index into the asset's skins; -1 none
    // 0: the local transform is matrix; any other value (1 in practice): it is built from
    // translation, rotation and scale. The fields of the other form stay stored unused.
    std::int32_t transformKind = 0;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    // Stored x, y, z, w (rotation.coeffs()); note Eigen's constructor takes w first.
    Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d scale = Eigen::Vector3d::Ones();
};

// A caller's 16 bytes copied unchanged into every record of one instance walk.
using InstanceTag = std::array<std::uint8_t, 16>;

// One mesh instance found by the instance walks.
struct MeshInstance {
    std::int32_t meshIndex = -1;
    std::int32_t nodeId = -1;
    Eigen::Matrix4d world = Eigen::Matrix4d::Identity();
    InstanceTag tag{};
};

// One mesh instance of the render-instance walk: a plain record for the ray-casting and
// rendering scene descriptions.
struct MeshPlacement {
    std::int32_t meshIndex = -1;
    std::array<double, 16> world{}; // column-major
};
using MeshPlacementVector = qvn::RecordVector<MeshPlacement>;

// One light-bearing node with the world-space direction (unit length, the node's local -Z
// axis) and the world-space position of its light.
struct WorldLight {
    std::int32_t light = -1; // the node's light index as stored
    Eigen::Vector3d direction = Eigen::Vector3d(0.0, 0.0, -1.0);
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

// Indexes of a tree by node id; the walks add and overwrite entries and never clear them.
using NodeByIdIndex = std::map<std::uint64_t, Node*>;
using ConstNodeByIdIndex = std::map<std::uint64_t, const Node*>;
using NodeParentIndex = std::map<std::uint32_t, std::uint32_t>;
using NodeDepthIndex = std::map<std::uint32_t, std::int32_t>;

// The key of a node id in the id indexes (the id's 32 bits, unsigned).
inline std::uint64_t nodeIdKey(std::int32_t id) { return static_cast<std::uint32_t>(id); }

// A scene-graph node: its placement, children by value, name, id, light and camera.
// Every default-constructed node takes the next id of one process-wide counter; copies keep
// the id of their source, so a copied tree has the ids of the original.
class Node : public Instance {
public:
    std::vector<Node> children;
    std::string name;
    std::int32_t id;
    std::int32_t light = -1;  // index into the asset's lights; -1 none
    std::int32_t camera = -1; // index into the asset's cameras; -1 none

    Node();
    Node(const Node&) = default;
    Node(Node&&) = default;
    Node& operator=(const Node&) = default;
    Node& operator=(Node&&) = default;
    ~Node() = default;

    // Transforms.
    // matrix for kind 0, else T * R * S (the quaternion's rotation matrix, not normalised,
    // with its columns scaled, the translation as fourth column).
    Eigen::Matrix4d getLocalMatrix() const;
    // Whether the local transform differs from the identity with the tolerance 1e-12 (a NaN
    // counts as a difference).
    bool hasTransform() const;
    // Tests on the stored translation, rotation and scale, whatever the transform kind; a
    // NaN component fails each. Translation: every |t| <= 1e-12. Rotation: exactly
    // (0, 0, 0, 1) as x, y, z, w (so -0.0 counts as 0 and (0, 0, 0, -1) fails). Scale: every
    // |s - 1| <= 1e-12 * min(1, |s|).
    bool hasZeroTranslation() const;
    bool hasIdentityRotation() const;
    bool hasUnitScale() const;
    // scale for kind 1, else the scale of Eigen's rotation-scaling split of the matrix.
    Eigen::Vector3d getScale() const;
    // rotation for kind 1, else the rotation of decomposeTransform of the matrix as a
    // quaternion (Eigen's rotation-matrix conversion).
    Eigen::Quaterniond getRotation() const;
    // Converts between matrix (0) and TRS (1); every other request does nothing.
    void setTransformKind(std::int32_t kind);
    // Kind 0 with the identity / with m; the TRS fields are not touched.
    void setIdentity();
    void setMatrix(const Eigen::Matrix4d& m);
    // Turns a Z-up scene into a Y-up one: appends a rotation of -90 degrees about X to the
    // local transform, acting first in the node's own space, so content on +Z ends on +Y.
    // In translation-rotation-scale form the quaternion q becomes q * r, with r the
    // quaternion of that rotation, and translation and scale stay; in matrix form M becomes
    // M * R.
    void rotateZUp();

    // Walks over the subtree, pre-order: the node, then each child's subtree in order.
    // Appends world(node) for every node whose mesh equals meshIndex.
    void collectMeshWorldMatrices(std::int32_t meshIndex, const Eigen::Matrix4d& parentWorld,
                                  std::vector<Eigen::Matrix4d>& out) const;
    // Appends a record for every node with a mesh that is in the filter (an empty filter
    // takes all) and, when material is not -1, whose mesh has exactly that material index
    // and no per-triangle materials. world is this node's world matrix.
    void collectMeshInstances(const Eigen::Matrix4d& world, const std::vector<std::shared_ptr<Mesh>>& meshes,
                              std::vector<MeshInstance>& out, const std::set<std::int32_t>& meshFilter,
                              std::int32_t material, std::int32_t ignored, const InstanceTag& tag) const;
    // The same for the nodes whose mesh equals meshIndex.
    void collectInstancesOfMesh(const Eigen::Matrix4d& world, const std::vector<std::shared_ptr<Mesh>>& meshes,
                                std::vector<MeshInstance>& out, std::int32_t meshIndex, std::int32_t material,
                                std::int32_t ignored, const InstanceTag& tag) const;
    // Appends {mesh, world} for every node whose mesh is in the filter; an empty filter
    // selects nothing.
    void collectRenderInstances(const Eigen::Matrix4d& parentWorld, const std::set<std::int32_t>& meshFilter,
                                MeshPlacementVector& out) const;
    void collectNodes(std::set<Node*>& out);
    // depth 0: the children in order; depth d > 0: the nodes d + 1 levels below.
    void collectNodesAtDepth(int depth, std::vector<Node*>& out);
    void collectMeshIndexSet(std::set<std::int32_t>& out) const;
    void collectMeshIndices(std::unordered_set<std::int32_t>& out) const;
    // The same for the descendants only.
    void collectDescendantMeshIndices(std::unordered_set<std::int32_t>& out) const;
    void countInstancesOfMesh(std::int32_t meshIndex, std::uint64_t& counter) const;
    void listNodesWithMesh(std::int32_t meshIndex, std::vector<Node*>& out);
    // Nothing for an empty node pointer.
    static void gatherNodesWithMesh(Node* node, std::int32_t meshIndex, std::set<Node*>& out);
    // Copies of the light-bearing (camera-bearing) descendants, pre-order; the node itself is
    // not examined. Each copy is a new node (fresh id, matrix kind) holding the source's
    // world matrix relative to start (start standing for this node's world), its name and its
    // light (camera) index, with no children and no mesh.
    void collectLightNodes(const Eigen::Matrix4d& start, std::vector<Node>& out) const;
    void collectCameraNodes(const Eigen::Matrix4d& start, std::vector<Node>& out) const;
    // Writes the subtree to standard output, one line per node: indent spaces, "- ", the
    // name, the id in parentheses, then in brackets "M" and the mesh index when the node has
    // a mesh and "T" when it has a transform; children follow with indent + 4.
    void printTree(int indent) const;
    // Files every node with a mesh under its parent: parent for this node, the node itself
    // for its children.
    void groupMeshNodesByParent(Node* parent, std::map<Node*, std::set<Node*>>& out);
    // Post-order: inserts the id of every node whose whole subtree has neither mesh nor skin
    // (lights and cameras do not count) and returns whether this node's subtree is empty.
    bool collectEmptySubtreeIds(std::set<std::uint32_t>& out) const;
    // Whether some mesh of the subtree lies under a transform, inherited included.
    bool hasMeshUnderTransform(bool inherited) const;

    // Id indexes, pre-order; a later node with the same id replaces the earlier entry.
    void indexById(NodeByIdIndex& index);
    void indexById(ConstNodeByIdIndex& index) const;
    // Enters the parent id of every descendant and, with a depth index, the depth of this
    // node (the argument) and of every descendant. The start node gets no parent entry.
    void collectNodeDepths(NodeParentIndex& parents, NodeDepthIndex* depths, std::int32_t depth) const;
    // Appends one record per node of the subtree whose light is not -1.
    void collectWorldLights(Eigen::Matrix4d parentWorld, std::vector<WorldLight>& out) const;

    // Cleanup passes (asset/AssetCleanup.cpp), this node and every descendant.
    // A mesh index of 0 or more becomes table[index] (-1 when the table has no entry).
    void remapMeshIndices(const std::vector<std::int32_t>& table);
    void clearSkinIndices();
    void clearLightIndices();
    void clearCameraIndices();
};

// Calls visit(node, world) for start and every descendant, parents before their children and
// children in order: start with startWorld, every descendant with its parent's world times
// its own local matrix. A visit that returns bool ends the walk with false, and the walk
// returns whether it went through. The walk keeps its own stack, so that the depth of a tree
// does not bound it.
template <class Visit>
bool forEachPlacedNode(const Node& start, const Eigen::Matrix4d& startWorld, Visit&& visit)
{
    std::vector<std::pair<const Node*, Eigen::Matrix4d>> pending;
    pending.emplace_back(&start, startWorld);
    while (!pending.empty()) {
        const Node& node = *pending.back().first;
        const Eigen::Matrix4d world = pending.back().second;
        pending.pop_back();
        if constexpr (std::is_same_v<decltype(visit(node, world)), bool>) {
            if (!visit(node, world))
                return false;
        } else {
            visit(node, world);
        }
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            pending.emplace_back(&*child, world * child->getLocalMatrix());
    }
    return true;
}

// The same walk with world(start) = parentWorld times start's local matrix.
template <class Visit>
bool forEachNodeWorld(const Node& start, const Eigen::Matrix4d& parentWorld, Visit&& visit)
{
    return forEachPlacedNode(start, parentWorld * start.getLocalMatrix(), std::forward<Visit>(visit));
}

// The depth of the deepest node below root (root's children are at depth 1; a root
// without children gives 0), walked with a stack of its own.
std::uint64_t nodeTreeDepth(const Node& root);

// Whether the tree below root stays within limit levels; otherwise problem says so in one
// sentence that names the limit.
bool nodeTreeWithinDepthLimit(const Node& root, std::string& problem, std::uint64_t limit = qvn::limits::kMaxNodeDepth);

// The common ancestor id of a and b from a parent and a depth index; a missing key reads
// as 0.
std::uint32_t lowestCommonAncestor(std::uint32_t a, std::uint32_t b, const NodeParentIndex& parents,
                                   const NodeDepthIndex& depths);

} // namespace qvnx
