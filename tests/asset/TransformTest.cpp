/*
 * Checks the matrix identity test and the split of a 4x4 matrix into rotation, scaling and
 * translation. Matrices built from known parts must give those parts back, while mirrored and
 * non-finite input is held only to the properties that stay well defined.
 */
#include "asset/Transform.h"
#include "asset/Node.h"

#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using qvnx::decomposeTransform;
using qvnx::isIdentityMatrix;
using qvnx::test::expectNear;

TEST(TransformTest, IdentityTestAgreesWithTheNodeTest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int row;
        int column;
        double value;
        bool identity;
    };
    // Each case changes one entry of the identity. With tolerance 1e-12, a deviation of 1e-13
    // passes and 1e-11 fails, and diagonal entries are measured from 1. NaN must fail too, which a
    // check for "deviation > tolerance" alone would miss.
    const Case cases[] = {
        {1, 0, 1e-13, true},      {1, 0, 1e-11, false}, {0, 3, -1e-13, true}, {2, 2, 1 + 1e-13, true},
        {2, 2, 1 + 1e-11, false}, {3, 3, 0.0, false},   {1, 2, nan, false},   {0, 0, nan, false},
    };
    for (const Case& c : cases) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(c.row, c.column) = c.value;
        EXPECT_EQ(isIdentityMatrix(m, 1e-12), c.identity) << c.row << "," << c.column << " = " << c.value;
        // hasTransform() takes no tolerance, so the same table holds its built-in threshold
        // between 1e-13 and 1e-11.
        EXPECT_EQ(qvnx::test::matrixNode(m).hasTransform(), !c.identity) << c.row << "," << c.column;
    }
    // The bound is inclusive: a deviation of 0 passes at tolerance 0.
    EXPECT_TRUE(isIdentityMatrix(Eigen::Matrix4d::Identity(), 0.0));
    Eigen::Matrix4d loose = Eigen::Matrix4d::Identity();
    loose(0, 1) = 1e-3;
    EXPECT_TRUE(isIdentityMatrix(loose, 1e-2));
}

TEST(TransformTest, DecomposeGivesRotationScaleAndTranslationBack)
{
    struct Case {
        Eigen::Quaterniond rotation;
        Eigen::Vector3d scale;
    };
    // All factors are positive, so the split is unique. The half turn negates the x and z columns,
    // and those signs must end up in the rotation, not in the scale.
    const Case cases[] = {
        {Eigen::Quaterniond::Identity(), {1, 1, 1}},
        {Eigen::Quaterniond(Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, 2, 3).normalized())), {2, 2, 2}},
        {Eigen::Quaterniond(Eigen::AngleAxisd(2.5, Eigen::Vector3d(0, 1, -1).normalized())), {0.5, 3, 7}},
        {Eigen::Quaterniond(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY())), {4, 1, 2}},
    };
    for (const Case& c : cases) {
        const Eigen::Vector3d t(-1, 5, 0.25);
        const auto parts = decomposeTransform(qvnx::test::trsMatrix(t, c.rotation, c.scale));
        expectNear(parts.rotation, c.rotation.toRotationMatrix(), 1e-9);
        expectNear(parts.scale, c.scale, 1e-9);
        expectNear(parts.scaling, Eigen::Matrix3d(c.scale.asDiagonal()), 1e-9);
        expectNear(parts.translation, t);
    }
}

TEST(TransformTest, DecomposeOfAMirrorIsAProperRotationTimesScaling)
{
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
    // The determinant is -2 * 1 * 3 = -6, so a rotation of determinant 1 leaves the sign to the
    // scaling. The product is compared because the factors are not unique.
    const Eigen::Matrix4d mirror = qvnx::test::trsMatrix({1, 2, 3}, q, {-2, 1, 3});
    const auto parts = decomposeTransform(mirror);
    EXPECT_NEAR(parts.rotation.determinant(), 1.0, 1e-12);
    expectNear(Eigen::Matrix3d(parts.rotation * parts.rotation.transpose()), Eigen::Matrix3d::Identity(), 1e-12);
    expectNear(Eigen::Matrix3d(parts.rotation * parts.scaling), Eigen::Matrix3d(mirror.topLeftCorner<3, 3>()), 1e-9);
    EXPECT_EQ(parts.scale, parts.scaling.diagonal());
}

TEST(TransformTest, DecomposeOfNonFiniteBlockIsDefined)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(1, 1) = std::numeric_limits<double>::infinity();
    m(0, 3) = 4;
    const auto parts = decomposeTransform(m);
    // The infinite entry makes the rotation fall back to identity, while the translation survives
    // and the scale still shows the bad input.
    EXPECT_EQ(parts.rotation, Eigen::Matrix3d::Identity());
    EXPECT_EQ(parts.translation, Eigen::Vector3d(4, 0, 0));
    EXPECT_FALSE(parts.scale.allFinite());
}
