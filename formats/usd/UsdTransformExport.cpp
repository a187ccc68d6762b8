/*
 * Writes node transforms of an asset to USD prims, either as static ops or as time samples. A node
 * without animation gets translate, orient and scale ops when it stores those parts, or one matrix
 * op when it stores a matrix, and parts equal to the identity are left out. A node targeted by the
 * exported animation is written component by component: an animated component becomes sampled
 * values, the others keep their static value. writeRootPrim() creates the root and returns its
 * path, while writeNodeXform() handles a node whose prim path the caller has already chosen.
 */
#include "asset/Animation.h"
#include "asset/BufferData.h"
#include "asset/Node.h"
#include "asset/Transform.h"
#include "formats/usd/UsdSceneExport.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/Xformable.h"

#include <cmath>

namespace qvnx {

namespace {

constexpr double kTolerance = 1e-12;

bool isZeroVector(const Eigen::Vector3d& v)
{
    // A NaN fails these comparisons, so such a vector counts as non-zero and is written out rather
    // than dropped.
    return std::abs(v[0]) <= kTolerance && std::abs(v[1]) <= kTolerance && std::abs(v[2]) <= kTolerance;
}

bool isUnitVector(const Eigen::Vector3d& v)
{
    // The tolerance shrinks with components below 1, and the negated test makes a NaN count as not
    // unit.
    for (int i = 0; i < 3; ++i)
        if (!(std::abs(v[i] - 1.0) <= kTolerance * std::min(1.0, std::abs(v[i]))))
            return false;
    return true;
}

// The parts of a node's transform the single-op writers test and write. A TRS node's are its
// stored members; a matrix node's are those decomposed from its matrix, so that an animated
// matrix node keeps its static parts.
Eigen::Vector3d nodeTranslation(const Node& node)
{
    return node.transformKind == 1 ? node.translation : Eigen::Vector3d(node.matrix.block<3, 1>(0, 3));
}

bool hasIdentityRotationPart(const Node& node)
{
    if (node.transformKind == 1)
        return node.hasIdentityRotation();
    // Eigen keeps the coefficients as x, y, z, w. The comparison is exact, so a rotation that is
    // off by rounding, or the equivalent quaternion with w = -1, still gets an op.
    return node.getRotation().coeffs() == Eigen::Vector4d(0.0, 0.0, 0.0, 1.0);
}

qvnusd::Quatf toQuatf(double x, double y, double z, double w)
{
    // The real part moves from last place to first. Orient and scale values are narrowed to float,
    // while translations stay double.
    return qvnusd::Quatf{static_cast<float>(w), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}};
}

qvnusd::Float3 toFloat3(double x, double y, double z)
{
    return qvnusd::Float3{{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}};
}

qvnusd::Matrix4d toUsdMatrix(const Eigen::Matrix4d& m)
{
    // Column-major storage of a column-vector matrix is the row-by-row storage of the USD
    // row-vector matrix: the 16 values keep their order.
    qvnusd::Matrix4d out;
    // For example, the translation lies in data()[12] to data()[14], the top of Eigen's last
    // column, and lands at the start of the last row of out.
    for (int i = 0; i < 16; ++i)
        out.m[static_cast<std::size_t>(i)] = m.data()[i];
    return out;
}

void writeTranslateOp(const Node& node, const qvnusd::Prim& prim)
{
    const Eigen::Vector3d t = nodeTranslation(node);
    if (isZeroVector(t))
        return;
    qvnusd::addTranslateOp(prim).attribute.set(qvnusd::Double3{{t[0], t[1], t[2]}});
}

void writeOrientOp(const Node& node, const qvnusd::Prim& prim)
{
    if (hasIdentityRotationPart(node))
        return;
    const Eigen::Quaterniond q = node.getRotation();
    qvnusd::addOrientOp(prim).attribute.set(toQuatf(q.x(), q.y(), q.z(), q.w()));
}

void writeScaleOp(const Node& node, const qvnusd::Prim& prim)
{
    const Eigen::Vector3d s = node.getScale();
    if (isUnitVector(s))
        return;
    qvnusd::addScaleOp(prim).attribute.set(toFloat3(s[0], s[1], s[2]));
}

void writeNodeTransform(const Node& node, const qvnusd::Prim& prim)
{
    if (node.transformKind == 1) {
        if (node.hasZeroTranslation() && node.hasIdentityRotation() && node.hasUnitScale())
            return;
        // The order of these calls matters: translate, orient, scale stands for T * R * S, so a
        // point is scaled first and moved last.
        writeTranslateOp(node, prim);
        writeOrientOp(node, prim);
        writeScaleOp(node, prim);
        return;
    }
    if (isIdentityMatrix(node.matrix, kTolerance))
        return;
    // The matrix goes out whole, not as separate parts, so shear that a decomposition could not
    // express is kept.
    qvnusd::addTransformOp(prim).attribute.set(toUsdMatrix(node.getLocalMatrix()));
}

// Gives a key the same value type that the static writer of that component uses, because both feed
// the same kind of op. The pointer must hold four numbers for a rotation and three otherwise.
qvnusd::Value keyValueAsUsd(const std::string& path, const double* value)
{
    if (path == "translation")
        return qvnusd::Double3{{value[0], value[1], value[2]}};
    if (path == "rotation")
        return toQuatf(value[0], value[1], value[2], value[3]);
    return toFloat3(value[0], value[1], value[2]);
}

void writeAnimatedXformOp(const UsdSceneExportState& state, std::uint64_t channelIndex, const qvnusd::Prim& prim)
{
    const Animation::Channel& channel = state.animation->channels[channelIndex];
    // The sampler index is signed and comes from the asset, so a negative or too large one ends
    // the call before an op is added.
    if (channel.sampler < 0 || static_cast<std::size_t>(channel.sampler) >= state.animation->samplers.size())
        return;
    const Animation::Sampler& sampler = state.animation->samplers[static_cast<std::size_t>(channel.sampler)];
    if (!sampler.input || sampler.input->elementCount() == 0 || !sampler.output)
        return;
    const std::string& path = channel.target.path;
    qvnusd::XformOp op;
    if (path == "translation")
        op = qvnusd::addTranslateOp(prim);
    else if (path == "rotation")
        op = qvnusd::addOrientOp(prim);
    else if (path == "scale")
        op = qvnusd::addScaleOp(prim);
    else
        return;

    // Stops at the shorter of the two buffers, so a key without a value, or a value without a key,
    // is not read.
    const std::size_t keys = std::min(sampler.input->elementCount(), sampler.output->elementCount());
    if (keys == 0)
        return;
    const double fps = state.framesPerSecond;
    // Holds the end values over the whole exported range. With 24 frames per second, keys at 0.5
    // and 1 second and a range from 0 to 2 seconds, the samples fall at time codes 0, 12, 24 and
    // 48; those at 0 and 48 repeat the first and last key.
    const bool leading = state.startTime != sampler.keyTime(0);
    const bool trailing = state.endTime != sampler.keyTime(keys - 1);
    double value[16] = {};
    for (std::size_t i = 0; i < keys; ++i) {
        sampler.keyValue(i, value);
        const qvnusd::Value usdValue = keyValueAsUsd(path, value);
        // With a single key both extra samples are written in the same pass, since i is then the
        // first and the last index.
        if (i == 0 && leading)
            op.attribute.set(usdValue, state.startTime * fps);
        op.attribute.set(usdValue, sampler.keyTime(i) * fps);
        if (i + 1 == keys && trailing)
            op.attribute.set(usdValue, state.endTime * fps);
    }
}

// The last channel of each transform component among the node's channels (none: -1).
struct ComponentChannels {
    std::int64_t translation = -1;
    std::int64_t rotation = -1;
    std::int64_t scale = -1;
};

ComponentChannels componentChannels(const Animation& animation, const std::vector<std::uint64_t>& channels)
{
    ComponentChannels found;
    // Later channels overwrite earlier ones, so a component gets one op even when several channels
    // target it.
    for (const std::uint64_t index : channels) {
        // An index beyond the animation's channels is skipped, which lets writeAnimatedXformOp()
        // index the channels unchecked.
        if (index >= animation.channels.size())
            continue;
        const std::string& path = animation.channels[index].target.path;
        if (path == "translation")
            found.translation = static_cast<std::int64_t>(index);
        else if (path == "rotation")
            found.rotation = static_cast<std::int64_t>(index);
        else if (path == "scale")
            found.scale = static_cast<std::int64_t>(index);
    }
    return found;
}

} // namespace

qvnusd::Path writeRootPrim(qvnusd::Stage& stage, const Node& rootNode)
{
    const qvnusd::Path rootPath = qvnusd::Path::absoluteRoot().appendChild("root");
    const qvnusd::Prim root = qvnusd::defineXform(stage, rootPath);
    // The empty path tells the caller that no root exists; writeNodeXform() in turn does nothing
    // for an empty path.
    if (!root.isValid())
        return {};
    writeNodeTransform(rootNode, root);
    stage.setDefaultPrim(root);
    return rootPath;
}

void writeNodeXform(const Node& node, qvnusd::Stage& stage, const qvnusd::Path& primPath,
                    const UsdSceneExportState& state)
{
    if (primPath.isEmpty())
        return;
    qvnusd::Prim prim = qvnusd::defineXform(stage, primPath);
    // When defining the prim fails, one that already exists at the path is used instead.
    if (!prim.isValid())
        prim = stage.primAtPath(primPath);
    if (!prim.isValid())
        return;
    // A joint node keeps its prim but gets no transform ops from here, static or animated.
    if (state.jointNodeIds.count(node.id))
        return;
    const auto channels = state.channelsByTarget.find(static_cast<std::uint32_t>(node.id));
    if (state.animation && channels != state.channelsByTarget.end()) {
        // One animated component is enough to split the transform into separate ops, for a matrix
        // node too, because a single matrix op could not carry samples for just one part. The
        // order stays translate, orient, scale whichever of them are animated.
        const ComponentChannels found = componentChannels(*state.animation, channels->second);
        if (found.translation >= 0)
            writeAnimatedXformOp(state, static_cast<std::uint64_t>(found.translation), prim);
        else
            writeTranslateOp(node, prim);
        if (found.rotation >= 0)
            writeAnimatedXformOp(state, static_cast<std::uint64_t>(found.rotation), prim);
        else
            writeOrientOp(node, prim);
        if (found.scale >= 0)
            writeAnimatedXformOp(state, static_cast<std::uint64_t>(found.scale), prim);
        else
            writeScaleOp(node, prim);
        return;
    }
    writeNodeTransform(node, prim);
}

} // namespace qvnx
