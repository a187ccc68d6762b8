#include "formats/fbx/sdk/FbxAnimation.h"
#include "formats/fbx/sdk/FbxSceneCheck.h"
#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"

namespace {

using qvnfbx::AnimCurve;
using qvnfbx::Interpolation;
using qvnfbx::kTicksPerSecond;

AnimCurve twoKeys(Interpolation mode, float v0, float v1)
{
    AnimCurve curve;
    curve.times = {0, kTicksPerSecond};
    curve.values = {v0, v1};
    curve.interpolations = {mode, mode};
    return curve;
}

TEST(FbxAnimationCurve, InterpolationModes)
{
    const std::int64_t half = kTicksPerSecond / 2;
    EXPECT_DOUBLE_EQ(twoKeys(Interpolation::Linear, 0, 10).evaluate(half), 5);
    EXPECT_DOUBLE_EQ(twoKeys(Interpolation::Constant, 0, 10).evaluate(half), 0);
    EXPECT_DOUBLE_EQ(twoKeys(Interpolation::Constant, 0, 10).evaluate(kTicksPerSecond), 10);
    // Before the first and after the last key the end values hold.
    EXPECT_DOUBLE_EQ(twoKeys(Interpolation::Linear, 3, 10).evaluate(-5), 3);
    EXPECT_DOUBLE_EQ(twoKeys(Interpolation::Linear, 3, 10).evaluate(10 * kTicksPerSecond), 10);

    AnimCurve cubic;
    cubic.times = {0, kTicksPerSecond, 2 * kTicksPerSecond, 3 * kTicksPerSecond};
    cubic.values = {0, 10, 2, 8};
    cubic.interpolations.assign(4, Interpolation::Cubic);
    for (std::int64_t t = 0; t <= 3 * kTicksPerSecond; t += kTicksPerSecond / 20) {
        const double v = cubic.evaluate(t);
        EXPECT_GE(v, 0) << t;
        EXPECT_LE(v, 10) << t;
    }
    EXPECT_DOUBLE_EQ(cubic.evaluate(kTicksPerSecond), 10);
}

TEST(FbxAnimationCurve, TicksAndFrameRates)
{
    EXPECT_EQ(qvnfbx::secondsToTicks(1.0), 46186158000);
    struct Row {
        int timeMode;
        double custom;
        double fps;
    };
    for (const Row& row :
         {Row{11, -1, 24}, Row{6, -1, 30}, Row{14, 12.5, 12.5}, Row{0, -1, 30}, Row{99, -1, 30}, Row{14, -1, 30}}) {
        SCOPED_TRACE(row.timeMode);
        const double fps = qvnfbx::framesPerSecondOf(row.timeMode, row.custom);
        EXPECT_DOUBLE_EQ(fps, row.fps);
        EXPECT_EQ(qvnfbx::frameToTicks(row.fps, fps), kTicksPerSecond);
    }
}

TEST(FbxSceneCheck, ReportsBadIndexArraysWithoutThrowing)
{
    qvnfbx::Scene scene;
    qvnfbx::Mesh* mesh = fbx_scene_test::addCubeMesh(scene, 1, true);
    std::vector<std::string> details;
    EXPECT_TRUE(qvnfbx::checkScene(scene, details));
    EXPECT_TRUE(details.empty());

    mesh->layers[0].uvs[0]->indices.values[5] = 99; // past the 4 UVs
    mesh->layers[0].normals[0]->indices.values.pop_back();
    qvnfbx::AnimCurve* curve = scene.createCurve("backwards");
    curve->times = {10, 5};
    curve->values = {0, 1};
    EXPECT_FALSE(qvnfbx::checkScene(scene, details));
    ASSERT_EQ(details.size(), 3u);
    EXPECT_NE(details[1].find("outside"), std::string::npos) << details[1]; // normals are checked before UVs
    EXPECT_NE(details[0].find("index array"), std::string::npos) << details[0];
    EXPECT_NE(details[2].find("backwards"), std::string::npos) << details[2];
    // The checked views refuse the bad entries.
    EXPECT_FALSE(mesh->layers[0].uvs[0]->valueOf(5).has_value());
    EXPECT_FALSE(mesh->layers[0].normals[0]->valueOf(35).has_value());
    EXPECT_EQ(mesh->cornerControlPoint(0, 7), -1);
}

} // namespace
