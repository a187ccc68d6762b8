#include "formats/fbx/sdk/FbxAxisSystem.h"

#include "formats/fbx/sdk/FbxScene.h"

#include <cmath>

namespace qvnfbx {

AxisSystem AxisSystem::mayaZUp() { return {3, 1, false, -1, false}; }
AxisSystem AxisSystem::mayaYUp() { return {2, 1, false, 1, false}; }
AxisSystem AxisSystem::max() { return {3, 1, false, -1, false}; }
AxisSystem AxisSystem::motionBuilder() { return {2, 1, false, 1, false}; }
AxisSystem AxisSystem::openGl() { return {2, 1, false, 1, false}; }
AxisSystem AxisSystem::directX() { return {2, 1, false, 1, true}; }
AxisSystem AxisSystem::lightwave() { return {2, 1, false, 1, true}; }

AxisSystem AxisSystem::predefined(int index)
{
    switch (index) {
    case 0: return mayaZUp();
    case 1: return mayaYUp();
    case 2: return max();
    case 3: return motionBuilder();
    case 4: return openGl();
    case 5: return directX();
    case 6: return lightwave();
    default: return {};
    }
}

namespace {

// The two axes other than the up axis (0-based), in the order that parity counts them:
// even is the first, odd the second.
void otherAxes(int up, int& even, int& odd)
{
    even = up == 0 ? 1 : 0;
    odd = up == 2 ? 1 : 2;
}

using Basis = Vector3[3]; // coord (right), up, front as unit vectors

Vector3 unitAxis(int axis, int sign)
{
    Vector3 v;
    v[axis] = sign;
    return v;
}

Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void basisOf(const AxisSystem& system, Basis& basis)
{
    const int up = system.upAxis - 1;
    basis[1] = unitAxis(up, system.upSign);
    basis[2] = unitAxis(system.frontAxisIndex(), system.frontSign);
    // Right-handed: right × up = front, so right = up × front.
    const Vector3 right = cross(basis[1], basis[2]);
    basis[0] = system.leftHanded ? Vector3{-right.x, -right.y, -right.z} : right;
}

} // namespace

int AxisSystem::frontAxisIndex() const
{
    int even, odd;
    otherAxes(upAxis - 1, even, odd);
    return frontEven ? even : odd;
}

int AxisSystem::coordAxisIndex() const
{
    int even, odd;
    otherAxes(upAxis - 1, even, odd);
    return frontEven ? odd : even;
}

int AxisSystem::coordAxisSign() const
{
    Basis basis;
    basisOf(*this, basis);
    return basis[0][coordAxisIndex()] < 0 ? -1 : 1;
}

AxisSystem AxisSystem::fromGlobalSettings(int upAxis, int upAxisSign, int frontAxis, int frontAxisSign, int coordAxis,
                                          int coordAxisSign)
{
    if (upAxis < 0 || upAxis > 2 || frontAxis < 0 || frontAxis > 2 || coordAxis < 0 || coordAxis > 2 ||
        upAxis == frontAxis || upAxis == coordAxis || frontAxis == coordAxis)
        return {};
    AxisSystem system;
    system.upAxis = upAxis + 1;
    system.upSign = upAxisSign < 0 ? -1 : 1;
    int even, odd;
    otherAxes(upAxis, even, odd);
    system.frontEven = frontAxis == even;
    system.frontSign = frontAxisSign < 0 ? -1 : 1;
    Basis basis;
    basisOf(system, basis); // right-handed so far
    const int rightSign = basis[0][coordAxis] < 0 ? -1 : 1;
    system.leftHanded = rightSign != (coordAxisSign < 0 ? -1 : 1);
    return system;
}

Matrix AxisSystem::conversionTo(const AxisSystem& target) const
{
    // A point's components along this system's right, up and front axes are kept along the
    // target's: row i of the result is the image of unit axis i.
    Basis from, to;
    basisOf(*this, from);
    basisOf(target, to);
    Matrix result;
    for (int axis = 0; axis < 3; ++axis)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += from[k][axis] * to[k][c];
            result.at(axis, c) = sum;
        }
    return result;
}

namespace {

// The change of basis c (a signed permutation for any two axis systems) maps component i of a
// vector to component target[i] with sign[i].
struct AxisMap {
    int target[3];
    double sign[3];
};

AxisMap axisMapOf(const Matrix& c)
{
    AxisMap map{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(c.at(i, j)) > 0.5) {
                map.target[i] = j;
                map.sign[i] = c.at(i, j) > 0 ? 1 : -1;
            }
    return map;
}

Vector3 mapped(const AxisMap& map, const Vector3& v)
{
    Vector3 result;
    for (int i = 0; i < 3; ++i)
        result[map.target[i]] = map.sign[i] * v[i];
    return result;
}

// Curve nodes of a node's translation get the permuted and signed channels.
void convertTranslationCurves(Scene& scene, const Node& node, const AxisMap& map)
{
    for (const auto& curveNode : scene.curveNodes()) {
        if (curveNode->target != &node || curveNode->property != "Lcl Translation" || curveNode->channelCount() < 3)
            continue;
        std::vector<AnimChannel> channels = curveNode->channels;
        for (int i = 0; i < 3; ++i) {
            AnimChannel& out = channels[static_cast<std::size_t>(map.target[i])];
            const AnimChannel& in = curveNode->channels[static_cast<std::size_t>(i)];
            out.defaultValue = map.sign[i] * in.defaultValue;
            out.curve = in.curve;
            if (in.curve && map.sign[i] < 0)
                for (float& value : in.curve->values)
                    value = -value;
        }
        for (int i = 0; i < 3; ++i)
            channels[static_cast<std::size_t>(i)].name = curveNode->channels[static_cast<std::size_t>(i)].name;
        curveNode->channels = std::move(channels);
    }
}

} // namespace

void AxisSystem::convertScene(Scene& scene, const AxisSystem& target)
{
    const AxisSystem source = scene.globalSettings.axisSystem;
    if (source == target)
        return;
    const Matrix change = source.conversionTo(target);
    const AxisMap map = axisMapOf(change);
    for (Node* node : scene.rootNode()->children) {
        NodeTransformProperties& p = node->properties;
        if (change.determinant() > 0) {
            // change · T · Roff · Rp · Rpre = T' · Roff' · Rp · (change · Rpre): the
            // translations move into the new basis and the rotation joins the pre-rotation,
            // so pivots, animation of the rotation and everything below stay as they were.
            const Vector3 offsetAndPivot{p.rotationOffset.x + p.rotationPivot.x, p.rotationOffset.y + p.rotationPivot.y,
                                         p.rotationOffset.z + p.rotationPivot.z};
            const Vector3 movedOffset = mapped(map, offsetAndPivot);
            p.rotationOffset = {movedOffset.x - p.rotationPivot.x, movedOffset.y - p.rotationPivot.y,
                                movedOffset.z - p.rotationPivot.z};
            p.translation = mapped(map, p.translation);
            const Matrix pre = p.rotationActive ? Matrix::rotationOf(p.preRotation) : Matrix();
            if (!p.rotationActive)
                p.postRotation = {};
            p.preRotation = eulerXyzOf(pre * change);
            // A node whose rotation was not active had an XYZ rotation whatever its order said.
            if (!p.rotationActive)
                p.rotationOrder = RotationOrder::XYZ;
            p.rotationActive = true;
            convertTranslationCurves(scene, *node, map);
        } else {
            // A change of handedness is no rotation: the static local matrix is rebuilt in the
            // new basis with negative scales (pivots fold into it).
            const Matrix local = node->evaluateLocalTransform() * change;
            Vector3 t, s;
            Quaternion q;
            local.decompose(t, q, s);
            NodeTransformProperties fresh;
            fresh.inheritType = p.inheritType;
            fresh.geometricTranslation = p.geometricTranslation;
            fresh.geometricRotation = p.geometricRotation;
            fresh.geometricScaling = p.geometricScaling;
            fresh.translation = t;
            fresh.rotation = eulerXyzOf(Matrix::rotationOf(q));
            fresh.scaling = s;
            p = fresh;
            convertTranslationCurves(scene, *node, map);
        }
    }
    // The bind placements of the clusters are global transforms: they move into the new basis
    // as every node's global transform does.
    for (const auto& cluster : scene.clusters()) {
        cluster->transform = cluster->transform * change;
        cluster->transformLink = cluster->transformLink * change;
    }
    scene.globalSettings.axisSystem = target;
}

} // namespace qvnfbx
