#pragma once

#include "asset/Node.h"
#include "core/SettingsAccess.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace qvnx::test {

// A node in TRS form.
inline Node trsNode(const Eigen::Vector3d& translation, const Eigen::Quaterniond& rotation,
                    const Eigen::Vector3d& scale)
{
    Node node;
    node.transformKind = 1;
    node.translation = translation;
    node.rotation = rotation;
    node.scale = scale;
    return node;
}

// A node in matrix form.
inline Node matrixNode(const Eigen::Matrix4d& m)
{
    Node node;
    node.setMatrix(m);
    return node;
}

// A node with the identity matrix and the given children.
inline Node parentOf(std::initializer_list<Node> children)
{
    Node node;
    node.children = children;
    return node;
}

// The affine matrix T * R * S.
inline Eigen::Matrix4d trsMatrix(const Eigen::Vector3d& t, const Eigen::Quaterniond& q, const Eigen::Vector3d& s)
{
    Eigen::Affine3d transform = Eigen::Affine3d::Identity();
    transform.translate(t).rotate(q).scale(s);
    return transform.matrix();
}

// Settings access whose scaling factor is the given one.
inline std::shared_ptr<ISettingsAccess> scalingSettings(double scaling)
{
    auto settings = std::make_shared<qvntest::FakeSettingsAccess>();
    settings->scaling = scaling;
    return settings;
}

inline void expectNear(const Eigen::Vector3d& actual, const Eigen::Vector3d& expected, double tolerance = 1e-12)
{
    EXPECT_TRUE(actual.isApprox(expected, tolerance) || (actual - expected).norm() <= tolerance)
        << "actual (" << actual.transpose() << "), expected (" << expected.transpose() << ")";
}

inline void expectNear(const Eigen::Matrix3d& actual, const Eigen::Matrix3d& expected, double tolerance = 1e-12)
{
    EXPECT_LE((actual - expected).norm(), tolerance) << "actual\n" << actual << "\nexpected\n" << expected;
}

} // namespace qvnx::test
