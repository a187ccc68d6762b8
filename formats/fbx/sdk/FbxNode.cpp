#include "formats/fbx/sdk/FbxNode.h"

#include "formats/fbx/sdk/FbxScene.h"

namespace qvnfbx {

bool Node::addChild(Node* node)
{
    // A node never becomes its own ancestor, whatever a file's connections say. Only a node with
    // children can be an ancestor of another, so building a tree top-down checks nothing.
    if (!node || node == this)
        return false;
    if (!node->children.empty())
        for (const Node* up = parent; up; up = up->parent)
            if (up == node)
                return false;
    if (node->parent) {
        auto& siblings = node->parent->children;
        std::erase(siblings, node);
    }
    node->parent = this;
    children.push_back(node);
    return true;
}

Vector3 Node::evaluateLclProperty(const std::string& property, std::int64_t time) const
{
    Vector3 value = property == "Lcl Translation" ? properties.translation
                    : property == "Lcl Rotation"  ? properties.rotation
                                                  : properties.scaling;
    if (time == infiniteTime() || !scene)
        return value;
    const AnimStack* stack = scene->currentAnimationStack();
    if (!stack)
        return value;
    for (auto layer = stack->layers.rbegin(); layer != stack->layers.rend(); ++layer)
        for (const AnimCurveNode* curveNode : curveNodes) {
            if (curveNode->layer != *layer || curveNode->property != property || !curveNode->isAnimated())
                continue;
            for (int i = 0; i < 3 && i < curveNode->channelCount(); ++i)
                value[i] = curveNode->channelValue(i, time);
            return value;
        }
    return value;
}

Vector3 Node::evaluateLocalTranslation(std::int64_t time) const { return evaluateLclProperty("Lcl Translation", time); }
Vector3 Node::evaluateLocalRotation(std::int64_t time) const { return evaluateLclProperty("Lcl Rotation", time); }
Vector3 Node::evaluateLocalScaling(std::int64_t time) const { return evaluateLclProperty("Lcl Scaling", time); }

namespace {

Vector3 negated(const Vector3& v) { return {-v.x, -v.y, -v.z}; }

} // namespace

Matrix composeLocalTransform(const NodeTransformProperties& p, const Vector3& translation, const Vector3& rotation,
                             const Vector3& scaling)
{
    // Row-vector form: the chain reads from its right end to its left.
    const Matrix pivotOut = Matrix::translationOf(negated(p.scalingPivot));
    const Matrix scale = Matrix::scalingOf(scaling);
    const Matrix pivotIn = Matrix::translationOf(p.scalingPivot);
    const Matrix scalingOffset = Matrix::translationOf(p.scalingOffset);
    const Matrix rotationPivotOut = Matrix::translationOf(negated(p.rotationPivot));
    // The rotation space (the rotation order, pre- and post-rotation) takes effect only with
    // "RotationActive"; "RotationSpaceForLimitOnly" keeps all of it for the rotation limits.
    // Otherwise the node's own rotation is XYZ and leaves pre- and post-rotation out.
    const bool rotationSpace = p.rotationActive && !p.rotationSpaceForLimitOnly;
    Matrix rotate = Matrix::rotationOf(rotation, rotationSpace ? p.rotationOrder : RotationOrder::XYZ);
    if (rotationSpace) {
        // Pre- and post-rotation are always in XYZ order.
        const Matrix post = Matrix::rotationOf(p.postRotation).transposed();
        const Matrix pre = Matrix::rotationOf(p.preRotation);
        rotate = post * rotate * pre;
    }
    const Matrix rotationPivotIn = Matrix::translationOf(p.rotationPivot);
    const Matrix rotationOffset = Matrix::translationOf(p.rotationOffset);
    const Matrix translate = Matrix::translationOf(translation);
    return pivotOut * scale * pivotIn * scalingOffset * rotationPivotOut * rotate * rotationPivotIn * rotationOffset *
           translate;
}

Matrix Node::evaluateLocalTransform(std::int64_t time) const
{
    return composeLocalTransform(properties, evaluateLocalTranslation(time), evaluateLocalRotation(time),
                                 evaluateLocalScaling(time));
}

Matrix Node::evaluateGlobalTransform(std::int64_t time) const
{
    // From the top of the chain down, without recursion: a file may nest nodes deeply.
    std::vector<const Node*> chain;
    for (const Node* node = this; node; node = node->parent)
        chain.push_back(node);
    Matrix global = chain.back()->evaluateLocalTransform(time);
    for (auto node = chain.rbegin() + 1; node != chain.rend(); ++node)
        global = (*node)->evaluateGlobalTransform(global, time);
    return global;
}

Matrix Node::evaluateGlobalTransform(const Matrix& parentGlobal, std::int64_t time) const
{
    const Matrix local = evaluateLocalTransform(time);
    return parent ? combineWithParent(local, parentGlobal, time) : local;
}

Matrix Node::combineWithParent(const Matrix& local, const Matrix& parentGlobal, std::int64_t time) const
{
    switch (properties.inheritType) {
    case InheritType::RSrs: break;
    case InheritType::Rrs: {
        // The parent's own scaling is taken back before its transform applies.
        const Vector3 s = parent->evaluateLocalScaling(time);
        const Vector3 inverse{s.x != 0 ? 1 / s.x : 0, s.y != 0 ? 1 / s.y : 0, s.z != 0 ? 1 / s.z : 0};
        return local * Matrix::scalingOf(inverse) * parentGlobal;
    }
    case InheritType::RrSs: {
        // Rotations chain, scales multiply per axis, the translation follows the parent.
        Vector3 localT, parentT, localS, parentS;
        Quaternion localQ, parentQ;
        local.decompose(localT, localQ, localS);
        parentGlobal.decompose(parentT, parentQ, parentS);
        const Matrix rotation = Matrix::rotationOf(localQ) * Matrix::rotationOf(parentQ);
        Matrix result =
            Matrix::scalingOf({localS.x * parentS.x, localS.y * parentS.y, localS.z * parentS.z}) * rotation;
        result.setTranslation(parentGlobal.transformPoint(localT));
        return result;
    }
    }
    return local * parentGlobal;
}

Matrix Node::geometricTransform() const
{
    return Matrix::scalingOf(properties.geometricScaling) * Matrix::rotationOf(properties.geometricRotation) *
           Matrix::translationOf(properties.geometricTranslation);
}

} // namespace qvnfbx
