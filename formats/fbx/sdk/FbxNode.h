#pragma once

// A node of the scene tree with its transform properties. The local transform composes, in
// the file's column-vector notation,
//   T · Roff · Rp · Rpre · R · Rpost⁻¹ · Rp⁻¹ · Soff · Sp · S · Sp⁻¹
// (pre- and post-rotation, and a rotation order other than XYZ, only when "RotationActive";
// none of the three when "RotationSpaceForLimitOnly" keeps them for the rotation limits,
// which are not evaluated); the matrices returned are in the layer's row-vector form (see
// FbxMatrix.h).

#include "formats/fbx/sdk/FbxAnimation.h"
#include "formats/fbx/sdk/FbxMatrix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvnfbx {

class Material;
class Mesh;
class Scene;

enum class AttributeType { None, Mesh, Other };

// "InheritType": 0 RrSs (the parent's scale is not applied to the child's rotation), 1 RSrs
// (the plain parent · child product), 2 Rrs (the parent's local scaling is not inherited).
enum class InheritType { RrSs = 0, RSrs = 1, Rrs = 2 };

struct NodeTransformProperties {
    Vector3 translation;                              // "Lcl Translation"
    Vector3 rotation;                                 // "Lcl Rotation", degrees
    Vector3 scaling{1, 1, 1};                         // "Lcl Scaling"
    InheritType inheritType = InheritType::RSrs;      // "InheritType"
    Vector3 geometricTranslation;                     // "GeometricTranslation"
    Vector3 geometricRotation;                        // "GeometricRotation"
    Vector3 geometricScaling{1, 1, 1};                // "GeometricScaling"
    Vector3 rotationOffset;                           // "RotationOffset"
    Vector3 rotationPivot;                            // "RotationPivot"
    Vector3 preRotation;                              // "PreRotation"
    Vector3 postRotation;                             // "PostRotation"
    bool rotationActive = false;                      // "RotationActive"
    bool rotationSpaceForLimitOnly = false;           // "RotationSpaceForLimitOnly"
    RotationOrder rotationOrder = RotationOrder::XYZ; // "RotationOrder"
    Vector3 scalingOffset;                            // "ScalingOffset"
    Vector3 scalingPivot;                             // "ScalingPivot"
};

class Node {
public:
    std::int64_t id = 0;
    std::string name;
    Scene* scene = nullptr;
    Node* parent = nullptr;
    std::vector<Node*> children;
    std::vector<Material*> materials;
    AttributeType attributeType = AttributeType::None;
    std::string attributeClass; // the NodeAttribute's type ("Null", "Camera" …) or "Mesh"
    Mesh* mesh = nullptr;
    NodeTransformProperties properties;
    // The curve nodes that animate this node's properties, on any layer (so evaluation does not
    // search every curve node of a layer).
    std::vector<AnimCurveNode*> curveNodes;

    int childCount() const { return static_cast<int>(children.size()); }
    Node* child(int i) const { return i >= 0 && i < childCount() ? children[static_cast<std::size_t>(i)] : nullptr; }
    // Appends a child, taking it from its former parent; false (and nothing changes) when the
    // node is null, this node or one of its ancestors.
    bool addChild(Node* node);

    // The value of "Lcl Translation", "Lcl Rotation" or "Lcl Scaling" at a time: the static
    // property at infiniteTime(); otherwise, in the scene's current stack, the last layer that
    // animates the property gives it.
    Vector3 evaluateLclProperty(const std::string& property, std::int64_t time) const;
    Vector3 evaluateLocalTranslation(std::int64_t time = infiniteTime()) const;
    Vector3 evaluateLocalRotation(std::int64_t time = infiniteTime()) const;
    Vector3 evaluateLocalScaling(std::int64_t time = infiniteTime()) const;

    Matrix evaluateLocalTransform(std::int64_t time = infiniteTime()) const;
    // The parent's global transform combined with the local one by the inherit type.
    Matrix evaluateGlobalTransform(std::int64_t time = infiniteTime()) const;
    // The same from the parent's global transform, already evaluated at that time: a walk from
    // the top down composes each global once instead of the whole chain above every node.
    Matrix evaluateGlobalTransform(const Matrix& parentGlobal, std::int64_t time = infiniteTime()) const;
    // The geometric transform T · R · S of "Geometric…", applied to the mesh only.
    Matrix geometricTransform() const;

private:
    Matrix combineWithParent(const Matrix& local, const Matrix& parentGlobal, std::int64_t time) const;
};

// The local transform of a set of properties with given translation, rotation and scaling.
Matrix composeLocalTransform(const NodeTransformProperties& properties, const Vector3& translation,
                             const Vector3& rotation, const Vector3& scaling);

} // namespace qvnfbx
