#include "formats/gltf/GltfJointTransforms.h"

#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "asset/Transform.h"

#include <Eigen/SVD>

#include <limits>
#include <map>
#include <set>
#include <vector>

namespace qvnx::gltf {

namespace {

// A remainder this close to the identity is rounding: the matrix was a TRS transform.
constexpr double kRemainderTolerance = 1e-12;

std::set<std::int32_t> movedNodeIds(const Asset& asset)
{
    std::set<std::int32_t> ids;
    for (const auto& skin : asset.skins)
        if (skin)
            ids.insert(skin->joints.begin(), skin->joints.end());
    for (const Animation& animation : asset.animations)
        for (const Animation::Channel& channel : animation.channels)
            if (channel.target.node <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                ids.insert(static_cast<std::int32_t>(channel.target.node));
    return ids;
}

// The inverse bind matrix of joint position j, Q times it, written back; false when the
// buffer holds no such float matrix.
bool premultiplyInverseBind(BufferDataT<float>& matrices, std::size_t j, const Eigen::Matrix4d& q)
{
    if (matrices.type != MAT4 || 16 * (j + 1) > matrices.values.size())
        return false;
    Eigen::Matrix4d m;
    for (int k = 0; k < 16; ++k)
        m(k % 4, k / 4) = matrices.values[16 * j + std::size_t(k)];
    m = q * m;
    m.row(3) << 0, 0, 0, 1;
    for (int k = 0; k < 16; ++k)
        matrices.values[16 * j + std::size_t(k)] = static_cast<float>(m(k % 4, k / 4));
    return true;
}

// A matrix that is not translation, rotation and scale: written as the joint's translation,
// the rotation U and the scale of the singular value split A = U diag(s) V^T of its block
// (both rotations proper, a mirror carried by the scale), and the rotation V^T as a new node
// between the joint and its children, so that the children's placement stays. Returns V^T as
// a matrix, the remainder the joint's inverse bind matrices take.
Eigen::Matrix4d splitIntoJointAndOrientation(Node& node)
{
    const Eigen::Matrix4d m = node.getLocalMatrix();
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m.topLeftCorner<3, 3>(), Eigen::ComputeFullU | Eigen::ComputeFullV);
    // The decomposition leaves its outputs unwritten for a matrix that is not finite; the
    // caller passes only finite ones, and the check says so to the compiler as well.
    if (svd.info() != Eigen::Success)
        return Eigen::Matrix4d::Identity();
    Eigen::Matrix3d u = svd.matrixU();
    Eigen::Matrix3d v = svd.matrixV();
    Eigen::Vector3d s = svd.singularValues();
    if (u.determinant() < 0) {
        u.col(2) *= -1.0;
        s[2] *= -1.0;
    }
    if (v.determinant() < 0) {
        v.col(2) *= -1.0;
        s[2] *= -1.0;
    }
    node.transformKind = 1;
    node.translation = m.block<3, 1>(0, 3);
    node.rotation = Eigen::Quaterniond(u);
    node.scale = s;
    Node orientation;
    orientation.transformKind = 1;
    orientation.rotation = Eigen::Quaterniond(Eigen::Matrix3d(v.transpose()));
    orientation.children = std::move(node.children);
    node.children.clear();
    node.children.push_back(std::move(orientation));
    Eigen::Matrix4d remainder = Eigen::Matrix4d::Identity();
    remainder.topLeftCorner<3, 3>() = v.transpose();
    return remainder;
}

} // namespace

void giveJointsTrsTransforms(Asset& asset)
{
    const std::set<std::int32_t> moved = movedNodeIds(asset);
    if (moved.empty())
        return;
    // Remainders by node id, for the inverse bind matrices once the tree is done.
    std::map<std::int32_t, Eigen::Matrix4d> remainders;
    std::vector<Node*> stack{&asset.rootNode};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->transformKind == 0 && moved.contains(node->id)) {
            const Eigen::Matrix4d before = node->getLocalMatrix();
            node->setTransformKind(1);
            const Eigen::Matrix4d rest = node->getLocalMatrix().inverse() * before;
            if (before.allFinite() && !(rest.allFinite() && isIdentityMatrix(rest, kRemainderTolerance))) {
                node->setMatrix(before);
                remainders[node->id] = splitIntoJointAndOrientation(*node);
            }
        }
        for (Node& child : node->children)
            stack.push_back(&child);
    }
    if (remainders.empty())
        return;
    // One new buffer per old one, so that skins that shared matrices still share them.
    std::map<const BufferData*, std::shared_ptr<BufferDataT<float>>> copies;
    for (auto& skin : asset.skins) {
        if (!skin || !skin->inverseBindMatrices)
            continue;
        const auto* floats = dynamic_cast<const BufferDataT<float>*>(skin->inverseBindMatrices.get());
        if (!floats)
            continue;
        bool touched = false;
        for (const std::int32_t joint : skin->joints)
            touched = touched || remainders.contains(joint);
        if (!touched)
            continue;
        auto& copy = copies[floats];
        const bool fresh = !copy;
        if (fresh) {
            copy = std::make_shared<BufferDataT<float>>(*floats);
            for (std::size_t j = 0; j < skin->joints.size(); ++j) {
                const auto found = remainders.find(skin->joints[j]);
                if (found != remainders.end())
                    premultiplyInverseBind(*copy, j, found->second);
            }
        }
        skin = std::make_shared<Skin>(*skin);
        skin->inverseBindMatrices = copy;
    }
}

} // namespace qvnx::gltf
