/*
 * Checks the 4x4 determinant and inverse helpers against Eigen on 200 seeded random matrices and
 * one exact mirroring case, then checks that a zero-length vector normalises to zero instead of
 * being divided by its length.
 */
#include "core/MathHelpers.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>

namespace {

// Eigen's default storage is column-major, so m[12] to m[14] are read as the translation column.
Eigen::Matrix4d asEigen(const qvn::Matrix4& m) { return Eigen::Map<const Eigen::Matrix4d>(m.data()); }

} // namespace

TEST(MathHelpers, InverseAndDeterminantMatchEigen)
{
    std::mt19937 random(11u);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int i = 0; i < 200; ++i) {
        qvn::Matrix4 m;
        for (double& x : m)
            x = value(random);
        const Eigen::Matrix4d e = asEigen(m);
        EXPECT_NEAR(qvn::determinantMatrix4(m), e.determinant(), 1e-9 * std::max(1.0, std::fabs(e.determinant())));
        // A nearly singular matrix can amplify rounding in its inverse past the 1e-9 bound, so
        // below 1e-3 just the determinant is compared.
        if (std::fabs(e.determinant()) < 1e-3)
            continue;
        qvn::Matrix4 inverse;
        qvn::invertMatrix4(m, inverse);
        EXPECT_LT((asEigen(inverse) * e - Eigen::Matrix4d::Identity()).norm(), 1e-9);
    }
    // A mirroring affine transform.
    const qvn::Matrix4 mirror{-2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1};
    EXPECT_DOUBLE_EQ(qvn::determinantMatrix4(mirror), -2.0);
    qvn::Matrix4 inverse;
    qvn::invertMatrix4(mirror, inverse);
    EXPECT_EQ(inverse, (qvn::Matrix4{-0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -3, 0, 1}));
}

TEST(MathHelpers, UnitVectorsLeaveZeroAlone)
{
    EXPECT_EQ(qvn::normalizeVec3({3, 0, 4}), (qvn::Vec3{0.6, 0, 0.8}));
    EXPECT_EQ(qvn::normalizeVec3({0, 0, 0}), (qvn::Vec3{0, 0, 0}));
    EXPECT_EQ(qvn::unitDirection({1, 2, 3}, {1, 2, 1}), (qvn::Vec3{0, 0, 1}));
    EXPECT_EQ(qvn::unitDirection({1, 2, 3}, {1, 2, 3}), (qvn::Vec3{0, 0, 0}));
}
