/*
 * Converts and tests the local transforms of scene-graph nodes, and walks subtrees to gather
 * meshes, lights, cameras, ids and depths into containers the caller supplies. getLocalMatrix is
 * what the walks multiply onto the parent's world matrix on the way down. The instance collectors
 * use the walks from the header, which keep their own stack, while many other collectors recurse
 * once per level; nodeTreeWithinDepthLimit can bound the depth beforehand without recursing.
 * Children are stored by value in vectors, so collected Node pointers hold only until a children
 * vector around them changes.
 */
#include "asset/Node.h"

#include "asset/Mesh.h"
#include "asset/Transform.h"
#include "core/Limits.h"

#include <Eigen/SVD>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace qvnx {

namespace {

constexpr double kIdentityTolerance = 1e-12;

// Atomic, so that nodes constructed on several threads at once still get different ids.
std::atomic<std::int32_t> nodeIdCounter{0};

// |v| > tolerance, with a NaN counting as beyond it.
bool beyondZero(double v) { return !(std::abs(v) <= kIdentityTolerance); }
// |v - 1| > min(|v|, 1) * tolerance, with a NaN counting as beyond it.
bool beyondOne(double v) { return !(std::abs(v - 1.0) <= std::min(std::abs(v), 1.0) * kIdentityTolerance); }

// Polar split of a 3x3 block, A = R * S with R = U V^T and S = V Sigma V^T from its
// singular value decomposition; both are negated when R mirrors, so R is proper.
void polarSplit(const Eigen::Matrix3d& block, Eigen::Matrix3d& rotation, Eigen::Matrix3d& scaling)
{
    // The decomposition leaves its factors unset for non-finite input.
    if (!block.allFinite()) {
        // Identity times the unchanged block still equals the block, so the product rule A = R * S
        // holds here as well.
        rotation.setIdentity();
        scaling = block;
        return;
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(block, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    rotation = u * v.transpose();
    scaling = v * svd.singularValues().asDiagonal() * v.transpose();
    // Negating both factors leaves their product unchanged, and in three dimensions it flips the
    // determinant's sign. For diag(-2, 3, 4) the factors are first diag(-1, 1, 1) and diag(2, 3,
    // 4), then diag(1, -1, -1) and diag(-2, -3, -4). The quaternion built from R later needs a
    // proper rotation.
    if (rotation.determinant() < 0.0) {
        rotation = -rotation;
        scaling = -scaling;
    }
}

// Eigen stores this matrix by columns, so a straight copy gives the column-major order that
// MeshPlacement expects.
std::array<double, 16> toArray(const Eigen::Matrix4d& m)
{
    std::array<double, 16> out;
    std::copy(m.data(), m.data() + 16, out.begin());
    return out;
}

bool meshMatchesMaterial(const std::vector<std::shared_ptr<Mesh>>& meshes, std::int32_t meshIndex,
                         std::int32_t material)
{
    // Without a material filter the mesh list is not consulted, so even an index beyond its end
    // matches. With a filter, such an index or a null mesh does not match.
    if (material == -1)
        return true;
    if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= meshes.size() || !meshes[meshIndex])
        return false;
    const Mesh& mesh = *meshes[meshIndex];
    return mesh.materialIndex == material && mesh.triangleMaterials.empty();
}

template <class NodeT, class Index>
void indexSubtree(NodeT& node, Index& index)
{
    // Stores the address of the node inside the tree, not a copy; the template lets one walk fill
    // both the const and the non-const index.
    index[nodeIdKey(node.id)] = &node;
    for (auto& child : node.children)
        indexSubtree(child, index);
}

} // namespace

Node::Node() : id(nodeIdCounter.fetch_add(1)) {}

Eigen::Matrix4d Node::getLocalMatrix() const
{
    if (transformKind == 0)
        return matrix;
    Eigen::Matrix4d local = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d r = rotation.toRotationMatrix();
    // Scaling column c by scale[c] amounts to R * diag(scale), so the scale acts before the
    // rotation. With scale (2, 1, 1) and a quarter turn about Z, column 0 becomes (0, 2, 0), which
    // is where the point (1, 0, 0) goes.
    for (int c = 0; c < 3; ++c)
        local.block<3, 1>(0, c) = r.col(c) * scale[c];
    local.block<3, 1>(0, 3) = translation;
    return local;
}

bool Node::hasTransform() const
{
    if (transformKind == 0)
        return !isIdentityMatrix(matrix, kIdentityTolerance);
    // Translation and scale have a tolerance but the rotation is compared exactly, so an x
    // component of 1e-15 already counts as a transform.
    return !hasZeroTranslation() || !hasUnitScale() || !hasIdentityRotation();
}

bool Node::hasZeroTranslation() const
{
    return !beyondZero(translation[0]) && !beyondZero(translation[1]) && !beyondZero(translation[2]);
}

bool Node::hasIdentityRotation() const { return rotation.coeffs() == Eigen::Vector4d(0.0, 0.0, 0.0, 1.0); }

bool Node::hasUnitScale() const { return !beyondOne(scale[0]) && !beyondOne(scale[1]) && !beyondOne(scale[2]); }

Eigen::Vector3d Node::getScale() const
{
    if (transformKind == 1)
        return scale;
    return rotationScalingScale(matrix.topLeftCorner<3, 3>());
}

Eigen::Quaterniond Node::getRotation() const
{
    if (transformKind == 1)
        return rotation;
    return Eigen::Quaterniond(decomposeTransform(matrix).rotation);
}

void Node::setTransformKind(std::int32_t kind)
{
    if (transformKind == 1 && kind == 0) {
        // Must run before the kind changes: getLocalMatrix looks at transformKind and would
        // otherwise hand back the old stored matrix.
        matrix = getLocalMatrix();
        transformKind = 0;
    } else if (transformKind == 0 && kind == 1) {
        translation = matrix.block<3, 1>(0, 3);
        Eigen::Matrix3d r;
        Eigen::Matrix3d s;
        polarSplit(matrix.topLeftCorner<3, 3>(), r, s);
        rotation = Eigen::Quaterniond(r);
        // Only the diagonal of the symmetric factor fits into scale, so shear in the matrix does
        // not survive the conversion. A mirroring matrix ends up with negative scale: diag(-2, 3,
        // 4) gives (-2, -3, -4) with a half turn about X.
        scale = s.diagonal();
        // For a non-finite block polarSplit returns the block itself as the scaling, so its
        // diagonal may hold infinities or NaNs. These become 0; the translation is taken over as
        // it is.
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(scale[k]))
                scale[k] = 0.0;
        }
        transformKind = 1;
    }
}

void Node::setIdentity()
{
    transformKind = 0;
    matrix.setIdentity();
}

void Node::setMatrix(const Eigen::Matrix4d& m)
{
    transformKind = 0;
    matrix = m;
}

void Node::rotateZUp()
{
    constexpr double kAngle = -std::numbers::pi / 2.0;
    if (transformKind != 0) {
        // q * r with r = (sin(a/2), 0, 0, cos(a/2)), written out component by component.
        const double s = std::sin(kAngle / 2.0);
        const double c = std::cos(kAngle / 2.0);
        // Works on copies because each assignment below needs components that earlier ones have
        // already overwritten. From the identity, the result is about (-0.7071, 0, 0, 0.7071) in
        // x, y, z, w order.
        const double x = rotation.x(), y = rotation.y(), z = rotation.z(), w = rotation.w();
        rotation.x() = c * x + s * w;
        rotation.y() = c * y + s * z;
        rotation.z() = c * z - s * y;
        rotation.w() = c * w - s * x;
        return;
    }
    Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
    turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(kAngle, Eigen::Vector3d::UnitX()).toRotationMatrix();
    matrix = matrix * turn;
}

void Node::collectMeshWorldMatrices(std::int32_t meshIndex, const Eigen::Matrix4d& parentWorld,
                                    std::vector<Eigen::Matrix4d>& out) const
{
    // This walk applies the node's own local matrix to parentWorld first, unlike the walk used by
    // collectMeshInstances and collectInstancesOfMesh.
    forEachNodeWorld(*this, parentWorld, [&](const Node& node, const Eigen::Matrix4d& world) {
        if (node.mesh == meshIndex)
            out.push_back(world);
    });
}

void Node::collectMeshInstances(const Eigen::Matrix4d& world, const std::vector<std::shared_ptr<Mesh>>& meshes,
                                std::vector<MeshInstance>& out, const std::set<std::int32_t>& meshFilter,
                                std::int32_t material, std::int32_t /*ignored*/, const InstanceTag& tag) const
{
    // Here world already places this node, so its local matrix is not applied again; only
    // descendants multiply theirs in. Passing the parent's world would lose this node's transform.
    forEachPlacedNode(*this, world, [&](const Node& node, const Eigen::Matrix4d& placed) {
        if (node.mesh >= 0 && (meshFilter.empty() || meshFilter.count(node.mesh) != 0) &&
            meshMatchesMaterial(meshes, node.mesh, material))
            out.push_back(MeshInstance{node.mesh, node.id, placed, tag});
    });
}

void Node::collectInstancesOfMesh(const Eigen::Matrix4d& world, const std::vector<std::shared_ptr<Mesh>>& meshes,
                                  std::vector<MeshInstance>& out, std::int32_t meshIndex, std::int32_t material,
                                  std::int32_t /*ignored*/, const InstanceTag& tag) const
{
    forEachPlacedNode(*this, world, [&](const Node& node, const Eigen::Matrix4d& placed) {
        if (node.mesh == meshIndex && meshMatchesMaterial(meshes, node.mesh, material))
            out.push_back(MeshInstance{node.mesh, node.id, placed, tag});
    });
}

void Node::collectRenderInstances(const Eigen::Matrix4d& parentWorld, const std::set<std::int32_t>& meshFilter,
                                  MeshPlacementVector& out) const
{
    forEachNodeWorld(*this, parentWorld, [&](const Node& node, const Eigen::Matrix4d& world) {
        if (node.mesh != -1 && meshFilter.count(node.mesh) != 0)
            out.pushBack(MeshPlacement{node.mesh, toArray(world)});
    });
}

// The set is ordered by address, not by position in the tree, so iterating over it gives no
// dependable node order.
void Node::collectNodes(std::set<Node*>& out)
{
    out.insert(this);
    for (auto& child : children)
        child.collectNodes(out);
}

void Node::collectNodesAtDepth(int depth, std::vector<Node*>& out)
{
    if (depth < 0)
        return;
    for (auto& child : children) {
        // The depth counts down on the way: a call with 1 calls each child with 0, which adds that
        // child's own children, two levels below the start. Negative depths add nothing.
        if (depth == 0)
            out.push_back(&child);
        else
            child.collectNodesAtDepth(depth - 1, out);
    }
}

void Node::collectMeshIndexSet(std::set<std::int32_t>& out) const
{
    if (mesh >= 0)
        out.insert(mesh);
    for (const auto& child : children)
        child.collectMeshIndexSet(out);
}

// Recurses in turns with collectDescendantMeshIndices: this one enters the node's own mesh, the
// other calls back here for each child.
void Node::collectMeshIndices(std::unordered_set<std::int32_t>& out) const
{
    if (mesh >= 0)
        out.insert(mesh);
    collectDescendantMeshIndices(out);
}

void Node::collectDescendantMeshIndices(std::unordered_set<std::int32_t>& out) const
{
    for (const auto& child : children)
        child.collectMeshIndices(out);
}

// Adds to the counter without resetting it, so the caller sets the starting value and can sum over
// several trees.
void Node::countInstancesOfMesh(std::int32_t meshIndex, std::uint64_t& counter) const
{
    if (mesh == meshIndex)
        ++counter;
    for (const auto& child : children)
        child.countInstancesOfMesh(meshIndex, counter);
}

void Node::listNodesWithMesh(std::int32_t meshIndex, std::vector<Node*>& out)
{
    if (mesh == meshIndex)
        out.push_back(this);
    for (auto& child : children)
        child.listNodesWithMesh(meshIndex, out);
}

void Node::gatherNodesWithMesh(Node* node, std::int32_t meshIndex, std::set<Node*>& out)
{
    if (node == nullptr)
        return;
    if (node->mesh == meshIndex)
        out.insert(node);
    for (auto& child : node->children)
        gatherNodesWithMesh(&child, meshIndex, out);
}

void Node::groupMeshNodesByParent(Node* parent, std::map<Node*, std::set<Node*>>& out)
{
    // parent serves only as a key and is never dereferenced, so a root can be filed under null. A
    // node gets an entry only if one of its direct children has a mesh.
    if (mesh >= 0)
        out[parent].insert(this);
    for (auto& child : children)
        child.groupMeshNodesByParent(this, out);
}

bool Node::collectEmptySubtreeIds(std::set<std::uint32_t>& out) const
{
    bool empty = mesh == -1 && skin == -1;
    for (const auto& child : children) {
        // Each child is visited even after one was found non-empty, because the call also collects
        // ids. A parent with one mesh child and one empty child is not empty itself, yet the empty
        // child's id is still inserted.
        if (!child.collectEmptySubtreeIds(out))
            empty = false;
    }
    if (empty)
        out.insert(static_cast<std::uint32_t>(id));
    return empty;
}

bool Node::hasMeshUnderTransform(bool inherited) const
{
    // A node's own transform counts for its own mesh and is passed down, but not up: a mesh on an
    // untransformed root above a moved child without a mesh gives false.
    const bool transformed = inherited || hasTransform();
    if (mesh >= 0 && transformed)
        return true;
    return std::any_of(children.begin(), children.end(),
                       [&](const Node& child) { return child.hasMeshUnderTransform(transformed); });
}

void Node::indexById(NodeByIdIndex& index) { indexSubtree(*this, index); }

void Node::indexById(ConstNodeByIdIndex& index) const { indexSubtree(*this, index); }

void Node::collectNodeDepths(NodeParentIndex& parents, NodeDepthIndex* depths, std::int32_t depth) const
{
    if (depths != nullptr)
        (*depths)[static_cast<std::uint32_t>(id)] = depth;
    for (const auto& child : children) {
        // The start node has no entry here, so lowestCommonAncestor reads its parent as 0.
        parents[static_cast<std::uint32_t>(child.id)] = static_cast<std::uint32_t>(id);
        child.collectNodeDepths(parents, depths, depth + 1);
    }
}

void Node::collectWorldLights(Eigen::Matrix4d parentWorld, std::vector<WorldLight>& out) const
{
    const Eigen::Matrix4d world = parentWorld * getLocalMatrix();
    if (light != -1) {
        // The third column of the rotation is where local +Z points, so its negative is the world
        // direction of local -Z; for the identity that is (0, 0, -1). Taking the rotation factor
        // instead of the raw matrix column keeps scale out of the direction.
        const Eigen::Matrix3d rotationFactor = decomposeTransform(world).rotation;
        out.push_back(WorldLight{light, -rotationFactor.col(2), world.block<3, 1>(0, 3)});
    }
    for (const auto& child : children)
        child.collectWorldLights(world, out);
}

// Lifts the deeper id to the depth of the other, then moves both up together until they meet. With
// parents 3 to 2, 2 to 1 and 4 to 1, and depths 0 for 1, 1 for 2 and 4, 2 for 3, the pair (3, 4)
// becomes (2, 4), then (1, 1), and the result is 1.
std::uint32_t lowestCommonAncestor(std::uint32_t a, std::uint32_t b, const NodeParentIndex& parents,
                                   const NodeDepthIndex& depths)
{
    auto parentOf = [&](std::uint32_t id) {
        const auto it = parents.find(id);
        return it == parents.end() ? 0u : it->second;
    };
    auto depthOf = [&](std::uint32_t id) {
        const auto it = depths.find(id);
        return it == depths.end() ? 0 : it->second;
    };
    // Repeated ids can make the parent index cyclic; no walk up a tree takes more steps than
    // the index has entries, so each loop stops there.
    const std::size_t maxSteps = parents.size() + 1;
    for (std::size_t step = 0; depthOf(b) < depthOf(a) && step < maxSteps; ++step)
        a = parentOf(a);
    for (std::size_t step = 0; depthOf(a) < depthOf(b) && step < maxSteps; ++step)
        b = parentOf(b);
    for (std::size_t step = 0; a != b && step < maxSteps; ++step) {
        a = parentOf(a);
        b = parentOf(b);
    }
    return a;
}

namespace {

// Appends, pre-order, a fresh copy of every descendant whose light or camera field is set.
void collectDescendantCopies(const Node& node, const Eigen::Matrix4d& world, std::int32_t Node::*field,
                             std::vector<Node>& out)
{
    for (const Node& child : node.children) {
        const Eigen::Matrix4d childWorld = world * child.getLocalMatrix();
        if (child.*field >= 0) {
            // Starts from a new node instead of copying child, which would carry over the child's
            // id and its whole subtree.
            Node copy;
            copy.setMatrix(childWorld);
            copy.name = child.name;
            copy.*field = child.*field;
            out.push_back(std::move(copy));
        }
        // Descends whether or not the child matched, so a light or camera below another one is
        // found too; appending before descending gives the pre-order.
        collectDescendantCopies(child, childWorld, field, out);
    }
}

} // namespace

void Node::collectLightNodes(const Eigen::Matrix4d& start, std::vector<Node>& out) const
{
    collectDescendantCopies(*this, start, &Node::light, out);
}

void Node::collectCameraNodes(const Eigen::Matrix4d& start, std::vector<Node>& out) const
{
    collectDescendantCopies(*this, start, &Node::camera, out);
}

void Node::printTree(int indent) const
{
    // Large enough for "M", the ten digits of the largest 32-bit index and the terminator.
    char meshText[16] = "";
    if (mesh >= 0)
        std::snprintf(meshText, sizeof meshText, "M%d", static_cast<int>(mesh));
    // The width argument pads an empty string to make the indent. A node "wheel" with id 5, mesh 2
    // and a transform prints as "- wheel (5)[M2T]" after its indent.
    std::printf("%*s- %s (%u)[%s%s]\n", indent, "", name.c_str(), static_cast<std::uint32_t>(id), meshText,
                hasTransform() ? "T" : "");
    for (const Node& child : children)
        child.printTree(indent + 4);
}

std::uint64_t nodeTreeDepth(const Node& root)
{
    std::uint64_t deepest = 0;
    std::vector<std::pair<const Node*, std::uint64_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        // Takes a copy of the entry, since pop_back destroys the original and the pushes below may
        // reallocate the stack.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const Node& child : node->children)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

bool nodeTreeWithinDepthLimit(const Node& root, std::string& problem, std::uint64_t limit)
{
    // A depth equal to the limit still passes, and problem is left untouched in that case.
    if (nodeTreeDepth(root) <= limit)
        return true;
    problem = "The node hierarchy is deeper than the limit of " + std::to_string(limit) + " levels.";
    return false;
}

} // namespace qvnx
