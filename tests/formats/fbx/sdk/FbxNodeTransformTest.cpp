/*
 * Checks the transforms of nodes against products multiplied out from the ColumnMatrix helpers,
 * and then the Matrix type by itself. Local transforms are run from a table: each row changes the
 * properties of a fresh node, and expectedLocal computes the expected matrix from those same
 * properties, so no results are stored. Parent and geometric cases spell out their products, and
 * the curve test samples a node at chosen times. ColumnMatrix products apply their rightmost
 * factor first, while Matrix works on row vectors and applies its leftmost factor first, so the
 * two are written in opposite order.
 */
#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"

#include <functional>

namespace {

using namespace fbx_scene_test;
using qvnfbx::Vector3;

ColumnMatrix columnTransposedRotation(const ColumnMatrix& m)
{
    // The inverse of a rotation is its transpose, which holds for pure rotations only. Just the
    // 3x3 part is copied; the last row and column stay those of the identity, so a translation in
    // m would be lost.
    ColumnMatrix r = columnIdentity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[j][i];
    return r;
}

// The chain T · Roff · Rp · Rpre · R · Rpost⁻¹ · Rp⁻¹ · Soff · Sp · S · Sp⁻¹, built here from
// the properties alone.
ColumnMatrix expectedLocal(const qvnfbx::NodeTransformProperties& p)
{
    // Indexed by the value of RotationOrder, so the sequence must follow that enum, as must
    // kOrderNames in the test below. Values outside 0 to 5 would read past the array.
    static const char* kOrders[] = {"xyz", "xzy", "yzx", "yxz", "zxy", "zyx"};
    auto t = [](const Vector3& v) { return columnTranslation(v.x, v.y, v.z); };
    // Moving by the negated vector undoes a translation, which gives the two inverse pivots of the
    // chain.
    auto neg = [](const Vector3& v) { return columnTranslation(-v.x, -v.y, -v.z); };
    // Without "RotationActive" the rotation order is XYZ, whatever the node says.
    ColumnMatrix rotation = columnEuler(p.rotation, kOrders[p.rotationActive ? static_cast<int>(p.rotationOrder) : 0]);
    // Pre- and post-rotation count only when the flag is set, just like the rotation order.
    if (p.rotationActive)
        rotation =
            columnEuler(p.preRotation, "xyz") * rotation * columnTransposedRotation(columnEuler(p.postRotation, "xyz"));
    // Each pivot is subtracted before its rotation or scaling and added back after, so that point
    // stays put. With the scaling pivot (1,-1,2) and offset (0,3,0) used below, the point (1,-1,2)
    // keeps its place under the scaling and then moves to (1,2,2).
    return t(p.translation) * t(p.rotationOffset) * t(p.rotationPivot) * rotation * neg(p.rotationPivot) *
           t(p.scalingOffset) * t(p.scalingPivot) * columnScaling(p.scaling.x, p.scaling.y, p.scaling.z) *
           neg(p.scalingPivot);
}

struct TransformRow {
    const char* name;
    // Changes the properties after the common values are set, so a row states only what differs
    // from them.
    std::function<void(qvnfbx::NodeTransformProperties&)> set;
};

TEST(FbxNodeTransform, LocalTransformFollowsTheFullChain)
{
    // All three angles are non-zero, so that a wrong rotation order gives a different matrix.
    const Vector3 base{10, -20, 5};
    const TransformRow rows[] = {
        {"plain", [](auto&) {}},
        {"rotation pivot",
         [](auto& p) {
             p.rotationPivot = {1, 2, 3};
         }},
        {"rotation offset",
         [](auto& p) {
             p.rotationOffset = {-4, 0.5, 2};
         }},
        {"pre-rotation active",
         [](auto& p) {
             p.preRotation = {90, 0, 30};
             p.rotationActive = true;
         }},
        {"pre-rotation inactive is ignored",
         [](auto& p) {
             // The same angles as in the row above, without setting the flag.
             p.preRotation = {90, 0, 30};
         }},
        {"post-rotation active",
         [](auto& p) {
             p.postRotation = {0, 45, -10};
             p.rotationActive = true;
         }},
        {"scaling pivot and offset",
         [](auto& p) {
             p.scalingPivot = {1, -1, 2};
             p.scalingOffset = {0, 3, 0};
         }},
        {"order ZYX without RotationActive is XYZ", [](auto& p) { p.rotationOrder = qvnfbx::RotationOrder::ZYX; }},
        {"everything",
         [](auto& p) {
             p.rotationPivot = {1, 2, 3};
             p.rotationOffset = {3, 2, 1};
             p.preRotation = {-30, 20, 10};
             p.postRotation = {5, 6, 7};
             p.rotationActive = true;
             p.scalingPivot = {0.5, 0.5, 0.5};
             p.scalingOffset = {1, 0, -1};
             p.rotationOrder = qvnfbx::RotationOrder::ZXY;
         }},
    };
    // Copied into a vector so that one row for each rotation order can be added to the fixed ones.
    std::vector<TransformRow> all(std::begin(rows), std::end(rows));
    static const char* kOrderNames[] = {"XYZ", "XZY", "YZX", "YXZ", "ZXY", "ZYX"};
    for (int order = 0; order < 6; ++order)
        all.push_back({kOrderNames[order], [order](auto& p) {
                           // The lambda runs after this loop has ended, so it holds its own copy
                           // of order. The flag goes with it, since the order has no effect
                           // without it.
                           p.rotationOrder = static_cast<qvnfbx::RotationOrder>(order);
                           p.rotationActive = true;
                       }});
    for (const TransformRow& row : all) {
        SCOPED_TRACE(row.name);
        qvnfbx::Scene scene;
        qvnfbx::Node* node = scene.createNode("n");
        scene.rootNode()->addChild(node);
        node->properties.translation = {1, 2, 3};
        node->properties.rotation = base;
        node->properties.scaling = {2, 3, 0.5};
        // Must come after the base values and before both evaluations: the node and expectedLocal
        // read the same changed properties.
        row.set(node->properties);
        expectSameTransform(node->evaluateLocalTransform(), expectedLocal(node->properties));
    }
}

TEST(FbxNodeTransform, InheritTypesCombineWithTheParent)
{
    qvnfbx::Scene scene;
    qvnfbx::Node* parent = scene.createNode("parent");
    qvnfbx::Node* child = scene.createNode("child");
    scene.rootNode()->addChild(parent);
    parent->addChild(child);
    parent->properties.translation = {5, 0, 0};
    parent->properties.rotation = {0, 0, 90};
    parent->properties.scaling = {2, 1, 1};
    child->properties.translation = {1, 0, 0};
    child->properties.rotation = {30, 0, 0};

    // The child's scaling is left at its default, so childM has no scaling factor and the parent's
    // 2 is the one scale to follow through the three types.
    const ColumnMatrix parentM = columnTranslation(5, 0, 0) * columnRotation('z', 90) * columnScaling(2, 1, 1);
    const ColumnMatrix childM = columnTranslation(1, 0, 0) * columnRotation('x', 30);

    child->properties.inheritType = qvnfbx::InheritType::RSrs;
    // The parent's full matrix applies: the child's offset of 1 along x is scaled to 2, turned by
    // 90 degrees onto y and moved by 5, which puts the child at (5,2,0).
    expectSameTransform(child->evaluateGlobalTransform(), parentM * childM);

    child->properties.inheritType = qvnfbx::InheritType::Rrs;
    // Scaling by 0.5 cancels the parent's 2 before the child's matrix, so the offset stays 1 and
    // the child lands at (5,1,0).
    expectSameTransform(child->evaluateGlobalTransform(), parentM * columnScaling(0.5, 1, 1) * childM);

    // RrSs: translation through the parent, rotations chained, scales per axis.
    child->properties.inheritType = qvnfbx::InheritType::RrSs;
    // The position is (5,2,0) again, as the offset still passes through the parent's scaling. The
    // scale of 2 now stands after both rotations.
    const ColumnMatrix rrss =
        columnTranslation(5, 2, 0) * columnRotation('z', 90) * columnRotation('x', 30) * columnScaling(2, 1, 1);
    expectSameTransform(child->evaluateGlobalTransform(), rrss, 1e-9);
}

TEST(FbxNodeTransform, GeometricTransformAppliesToTheMeshOnly)
{
    qvnfbx::Scene scene;
    qvnfbx::Node* node = scene.createNode("n");
    node->properties.geometricScaling = {2, 2, 2};
    node->properties.geometricTranslation = {0, 1, 0};
    node->properties.geometricRotation = {0, 90, 0};
    // The node's own transform must not pick up the geometric values; they show up in
    // geometricTransform alone.
    expectSameTransform(node->evaluateLocalTransform(), columnIdentity());
    // Scaling comes first and translation last: the point (0,1,0) goes to (0,2,0), is left there
    // by the turn about y, and ends at (0,3,0).
    expectSameTransform(node->geometricTransform(),
                        columnTranslation(0, 1, 0) * columnRotation('y', 90) * columnScaling(2, 2, 2));
}

TEST(FbxNodeTransform, CurvesDriveTheTransformExceptAtInfiniteTime)
{
    qvnfbx::Scene scene;
    qvnfbx::Node* node = scene.createNode("n");
    scene.rootNode()->addChild(node);
    node->properties.translation = {1, 2, 3};
    qvnfbx::AnimStack* stack = scene.createAnimStack("Take");
    qvnfbx::AnimLayer* layer = scene.createAnimLayer(*stack, "Base");
    qvnfbx::AnimCurveNode* curveNode = scene.createCurveNode(*layer, *node, "Lcl Translation");
    qvnfbx::AnimCurve* curve = scene.createCurve("x");
    const double fps = scene.globalSettings.framesPerSecond();
    // Keys at frames 0 and 20 with values 0 and 40 give 20 at frame 10. The static x is 1, so a
    // result from the curve cannot be mistaken for the property.
    curve->times = {0, qvnfbx::frameToTicks(20, fps)};
    curve->values = {0, 40};
    curve->interpolations = {qvnfbx::Interpolation::Linear, qvnfbx::Interpolation::Linear};
    curveNode->channels[0].curve = curve;

    // Infinite time asks for the static properties, so x is 1 here even though the curve exists.
    EXPECT_EQ(node->evaluateLocalTransform(qvnfbx::infiniteTime()).translation(), (Vector3{1, 2, 3}));
    const Vector3 atTen = node->evaluateLocalTransform(qvnfbx::frameToTicks(10, fps)).translation();
    EXPECT_NEAR(atTen.x, 20, 1e-4);
    EXPECT_EQ(atTen.y, 2); // channels without curves keep their defaults
    EXPECT_EQ(atTen.z, 3);

    // A later layer that animates the property wins.
    qvnfbx::AnimLayer* over = scene.createAnimLayer(*stack, "Over");
    qvnfbx::AnimCurveNode* overNode = scene.createCurveNode(*over, *node, "Lcl Translation");
    qvnfbx::AnimCurve* constant = scene.createCurve("x2");
    // One key has no segment to interpolate, so no interpolation is given, and its value also
    // holds at frame 10.
    constant->times = {0};
    constant->values = {-7};
    overNode->channels[0].curve = constant;
    // The later layer replaces the value of the earlier one: the result is -7, not 20 and not
    // their sum, 13.
    EXPECT_EQ(node->evaluateLocalTranslation(qvnfbx::frameToTicks(10, fps)).x, -7);
}

TEST(FbxMatrix, DecomposeRecomposeAndInverse)
{
    using qvnfbx::Matrix;
    // With row vectors this scales first, then rotates, then translates. Each of the first three
    // rows is thus a rotation row times its scale, and its length gives that scale back.
    const Matrix m =
        Matrix::scalingOf({2, 3, 4}) * Matrix::rotationOf(Vector3{10, 20, 30}) * Matrix::translationOf({1, 2, 3});
    Vector3 t, s;
    qvnfbx::Quaternion q;
    m.decompose(t, q, s);
    EXPECT_NEAR(s.x, 2, 1e-12);
    EXPECT_NEAR(s.z, 4, 1e-12);
    const Matrix back = Matrix::compose(t, q, s);
    const Matrix identity = m * m.inverse();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(back.at(r, c), m.at(r, c), 1e-12);
            EXPECT_NEAR(identity.at(r, c), r == c ? 1 : 0, 1e-12);
        }
    // A mirrored matrix decomposes with all three scales negative.
    const Matrix mirrored = Matrix::scalingOf({-1, 1, 1}) * Matrix::rotationOf(Vector3{0, 0, 45});
    mirrored.decompose(t, q, s);
    EXPECT_LT(s.x, 0);
    EXPECT_LT(s.y, 0);
    EXPECT_LT(s.z, 0);
    // The signs alone would not show that the rotation fits them, so the matrix is rebuilt from
    // the parts and compared.
    const Matrix rebuilt = Matrix::compose(t, q, s);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rebuilt.at(r, c), mirrored.at(r, c), 1e-12);
    // A point is a row vector divided by w.
    Matrix projective;
    // The point's w becomes 2, and dividing by it turns (2,4,6) into (1,2,3) with w back at 1.
    projective.at(3, 3) = 2;
    const qvnfbx::Vector4 p = projective.transform({2, 4, 6, 1});
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.w, 1);
}

} // namespace
