#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"

#include <cstring>

namespace {

using namespace fbx_scene_test;
using qvnfbx::Vector3;

TEST(FbxAxisConversion, MaxSceneEndsYUp)
{
    qvnfbx::Scene scene;
    scene.globalSettings.axisSystem = qvnfbx::AxisSystem::max();
    qvnfbx::Node* top = scene.createNode("top");
    scene.rootNode()->addChild(top);
    top->properties.translation = {0, 0, 5};
    top->properties.rotationPivot = {1, 0, 0};
    top->properties.rotation = {0, 0, 30};
    qvnfbx::Node* child = scene.createNode("child");
    top->addChild(child);
    child->properties.translation = {0, 0, 1};

    // World position of a local point before and after: Z-up (0, 0, 1) must become Y-up.
    qvnfbx::AxisSystem::convertScene(scene, qvnfbx::AxisSystem{});
    EXPECT_EQ(scene.globalSettings.axisSystem, qvnfbx::AxisSystem{});
    qvnfbx::Scene plain;
    plain.globalSettings.axisSystem = qvnfbx::AxisSystem::max();
    qvnfbx::Node* lone = plain.createNode("lone");
    plain.rootNode()->addChild(lone);
    qvnfbx::AxisSystem::convertScene(plain, qvnfbx::AxisSystem{});
    const Vector3 up = lone->evaluateGlobalTransform().transformPoint({0, 0, 1});
    EXPECT_NEAR(up.x, 0, 1e-12);
    EXPECT_NEAR(up.y, 1, 1e-12);
    EXPECT_NEAR(up.z, 0, 1e-12);
    // The translated node keeps its pivots: its origin lands at Y 5.
    const Vector3 origin = top->evaluateGlobalTransform().transformPoint({1, 0, 0});
    EXPECT_NEAR(origin.y, 5, 1e-9);
}

TEST(FbxAxisConversion, HandednessChangeMirrorsTheRightAxis)
{
    qvnfbx::Scene scene;
    scene.globalSettings.axisSystem = qvnfbx::AxisSystem::directX();
    qvnfbx::Node* node = scene.createNode("n");
    scene.rootNode()->addChild(node);
    node->properties.translation = {1, 2, 3};
    node->properties.rotation = {0, 30, 0};
    const qvnfbx::Matrix before = node->evaluateGlobalTransform();
    qvnfbx::AxisSystem::convertScene(scene, qvnfbx::AxisSystem{});
    const qvnfbx::Matrix after = node->evaluateGlobalTransform();
    for (const Vector3& p : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 1}}) {
        const Vector3 a = before.transformPoint(p);
        const Vector3 b = after.transformPoint(p);
        EXPECT_NEAR(b.x, -a.x, 1e-9);
        EXPECT_NEAR(b.y, a.y, 1e-9);
        EXPECT_NEAR(b.z, a.z, 1e-9);
    }
}

TEST(FbxAxisConversion, SameSystemIsBitIdentical)
{
    qvnfbx::Scene scene;
    qvnfbx::Node* node = scene.createNode("n");
    scene.rootNode()->addChild(node);
    node->properties.translation = {0.1, 0.2, 0.3};
    node->properties.rotation = {12.5, -3, 7};
    const qvnfbx::NodeTransformProperties before = node->properties;
    qvnfbx::AxisSystem::convertScene(scene, qvnfbx::AxisSystem::openGl());
    EXPECT_EQ(std::memcmp(&before.translation, &node->properties.translation, sizeof(Vector3)), 0);
    EXPECT_EQ(std::memcmp(&before.rotation, &node->properties.rotation, sizeof(Vector3)), 0);
    EXPECT_FALSE(node->properties.rotationActive);
}

TEST(FbxAxisConversion, GlobalSettingsRoundTrip)
{
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const qvnfbx::AxisSystem system = qvnfbx::AxisSystem::predefined(i);
        const qvnfbx::AxisSystem back =
            qvnfbx::AxisSystem::fromGlobalSettings(system.upAxis - 1, system.upSign, system.frontAxisIndex(),
                                                   system.frontSign, system.coordAxisIndex(), system.coordAxisSign());
        EXPECT_EQ(back, system);
    }
    // A typical Z-up file: UpAxis 2, FrontAxis 1 with sign -1, CoordAxis 0.
    EXPECT_EQ(qvnfbx::AxisSystem::fromGlobalSettings(2, 1, 1, -1, 0, 1), qvnfbx::AxisSystem::max());
}

TEST(FbxUnitConversion, MetresToCentimetres)
{
    qvnfbx::Scene scene;
    scene.globalSettings.systemUnit = qvnfbx::SystemUnit::m();
    qvnfbx::Mesh* cube = addCubeMesh(scene, 1.0, false);
    qvnfbx::Node* node = addNode(scene, *scene.rootNode(), "cube", cube, {}, {2, 0, 0});
    qvnfbx::Cluster* cluster = scene.createCluster("c");
    cluster->transformLink.setTranslation({0, 1, 0});
    cluster->link = node;
    qvnfbx::SystemUnit::convertScene(scene, qvnfbx::SystemUnit::cm());

    const qvnfbx::Matrix world = node->evaluateGlobalTransform();
    double low = 1e9, high = -1e9;
    for (const auto& point : scene.meshes()[0]->controlPoints) {
        const Vector3 p = world.transformPoint({point.x, point.y, point.z});
        low = std::min(low, p.x);
        high = std::max(high, p.x);
    }
    EXPECT_NEAR(high - low, 100, 1e-9);
    EXPECT_NEAR(low, 150, 1e-9);
    EXPECT_NEAR(cluster->transformLink.translation().y, 100, 1e-9);
    EXPECT_EQ(scene.globalSettings.systemUnit, qvnfbx::SystemUnit::cm());
}

TEST(FbxUnitConversion, FactorsAndEquality)
{
    EXPECT_DOUBLE_EQ(qvnfbx::SystemUnit::cm().conversionFactorTo(qvnfbx::SystemUnit::m()), 0.01);
    EXPECT_DOUBLE_EQ(qvnfbx::SystemUnit::m().conversionFactorTo(qvnfbx::SystemUnit::mm()), 1000);
    EXPECT_TRUE((qvnfbx::SystemUnit::inch() == qvnfbx::SystemUnit{2.54 + 5e-7}));
    EXPECT_FALSE((qvnfbx::SystemUnit::inch() == qvnfbx::SystemUnit{2.54 + 5e-6}));
    EXPECT_FALSE(qvnfbx::SystemUnit::inch() == qvnfbx::SystemUnit::cm());
}

} // namespace
