// Invisible-triangle removal with the real visibility routine on small scenes.
#include "CompactionStepsSupport.h"

#include "core/Metrics.h"
#include "material/SlotMaterial.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/InvisibleTriangles.h"
#include "raytrace/EmbreeScenes.h"

#include <gtest/gtest.h>

#include <string>

namespace invisible_test {

using qvnx::Asset;
using qvnx::ops::CompactSettings;

// The real routine with 32 x 32 views instead of 1024 x 1024, so that a test stays quick (the
// step's own views run in the end-to-end compaction test).
qvn::Result smallViews(std::uint32_t handle, const qvn::VisibilityParams& params, qvn::UIntVector& visibility,
                       qvn::CommonProgressUpdate* progress)
{
    // The parameters arrive by const reference, so the image size is changed in a copy; the
    // angles, diffusion and other choices of the step pass through untouched.
    qvn::VisibilityParams small = params;
    small.imageWidth = 32;
    small.imageHeight = 32;
    return qvn::computeTriangleVisibility(handle, small, visibility, progress);
}

std::size_t committedScenes()
{
    // Handles are indices into the scene table, so counting up to the table size visits each
    // entry, including those whose scene has been released.
    std::size_t committed = 0;
    for (std::size_t handle = 0; handle < qvn::raytrace::embreeSceneCount(); ++handle)
        committed += qvn::raytrace::committedEmbreeScene(std::uint32_t(handle)) ? 1 : 0;
    return committed;
}

CompactSettings cullingAt(std::int32_t quality, bool perMesh = false)
{
    CompactSettings settings;
    settings.occlusionCulling.enabled = true;
    settings.occlusionCulling.quality = quality;
    settings.occlusionCulling.perMesh = perMesh;
    return settings;
}

// Three position indices make a triangle, so the 36 indices of a box count as 12.
std::size_t triangles(const Asset& asset, std::size_t mesh) { return asset.meshes[mesh]->positionIndices.size() / 3; }

// What one run did to the scene table. The growth of the table tells how many scenes were built,
// and equal committed counts before and after tell that they were released again.
struct CullingRun {
    qvn::Metrics metrics = qvn::Metrics::create();
    std::size_t scenesBuilt = 0;
    std::size_t committedBefore = 0;
    std::size_t committedAfter = 0;
};

CullingRun cull(Asset& asset, const CompactSettings& settings)
{
    CullingRun run;
    // Both counts are taken before the step because the table outlives a single test: only
    // differences are meaningful, not absolute numbers.
    const std::size_t scenesBefore = qvn::raytrace::embreeSceneCount();
    run.committedBefore = committedScenes();
    const qvn::Result result =
        qvnx::ops::removeInvisibleTrianglesWith(asset, settings, run.metrics, nullptr, smallViews);
    // Not fatal, so the counts below are still filled in and the caller's checks run after a
    // failure.
    EXPECT_TRUE(result.ok()) << result.messageText();
    // A released scene keeps its table entry, so the growth still shows the scenes that are no
    // longer committed.
    run.scenesBuilt = qvn::raytrace::embreeSceneCount() - scenesBefore;
    run.committedAfter = committedScenes();
    return run;
}

// The outer box has 12 triangles that can be seen from outside and encloses the 12 of the inner
// box. Both meshes share one scene here, so the inner one loses its whole geometry while its mesh
// entry stays in the asset.
TEST(InvisibleTriangles, TheInnerBoxOfAClosedBoxIsRemovedAndItsSceneReleased)
{
    steps_test::StepsScope scope;
    Asset asset;
    steps_test::addBoxInBox(asset);
    const CullingRun run = cull(asset, cullingAt(0));
    EXPECT_EQ(triangles(asset, 0), 12u) << "every outer face is seen";
    EXPECT_EQ(triangles(asset, 1), 0u);
    EXPECT_EQ(run.metrics.getInteger("removedTriangles"), 12u);
    EXPECT_EQ(run.scenesBuilt, 1u);
    EXPECT_EQ(run.committedAfter, run.committedBefore) << "the step's scene stays committed in the table";
    const std::string& info = scope.info.str();
    EXPECT_NE(info.find("Computing triangle visibility for mesh 1/1.\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Removed 12 invisible triangles from all opaque meshes combined.\n"), std::string::npos);
    EXPECT_NE(info.find("Removed 12 triangles from all meshes combined.\n"), std::string::npos);
}

TEST(InvisibleTriangles, AssetsThatBuildNoSceneOrMustNotChange)
{
    // Variations of the box-in-box scene that must leave both boxes at 12 triangles. The expected
    // scene count separates a step that stopped before building anything (0) from one that ran and
    // found nothing to remove (1).
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*prepare)(Asset&, CompactSettings&);
        std::size_t scenes;
        const char* warning;
    };
    const Case cases[] = {
        {"animated", [](Asset& a, CompactSettings&) { a.animations.emplace_back(); }, 0,
         "WARNING: Skipping removal of invisible geometry since the asset contains animations.\n"},
        {"every mesh placed twice",
         [](Asset& a, CompactSettings&) {
             // The bound is the fixed number of original children: push_back makes the list longer
             // on each pass, so a bound of children.size() would not be reached. The copied nodes
             // refer to the same mesh indices, which places both meshes twice.
             for (std::size_t child = 0; child < 2; ++child)
                 a.rootNode.children.push_back(a.rootNode.children[child]);
         },
         0, ""},
        {"switched off", [](Asset&, CompactSettings& s) { s.occlusionCulling.enabled = false; }, 0, ""},
        {"a blended inner box does not take part",
         [](Asset& a, CompactSettings&) {
             steps_test::addGltfMaterial(a)->alphaMode = qvnmat::BLEND;
             // The material was added just before, so it is in the last group. With the inner box
             // left out, the scene holds the outer box alone, and nothing is hidden in it.
             a.meshes[1]->materialIndex = std::int32_t(a.materialGroups.size() - 1);
         },
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps_test::StepsScope scope;
        Asset asset;
        steps_test::addBoxInBox(asset);
        CompactSettings settings = cullingAt(0);
        // Runs after the default set-up, so a case can override both the asset and the settings.
        c.prepare(asset, settings);
        const CullingRun run = cull(asset, settings);
        EXPECT_EQ(triangles(asset, 0), 12u);
        EXPECT_EQ(triangles(asset, 1), 12u);
        EXPECT_EQ(run.scenesBuilt, c.scenes);
        EXPECT_EQ(run.metrics.getInteger("removedTriangles"), 0u);
        // Compares the whole stream, so an empty expectation also asserts that no warning was
        // written.
        EXPECT_EQ(scope.warning.str(), c.warning);
    }
}

// The same set-up as the blended case above, where the inner box survives. The flag alone makes
// the difference: the blended mesh enters the scene and is found hidden.
TEST(InvisibleTriangles, IgnoringTransparencyLetsABlendedMeshTakePart)
{
    steps_test::StepsScope scope;
    Asset asset;
    steps_test::addBoxInBox(asset);
    steps_test::addGltfMaterial(asset)->alphaMode = qvnmat::BLEND;
    asset.meshes[1]->materialIndex = std::int32_t(asset.materialGroups.size() - 1);
    CompactSettings settings = cullingAt(0);
    settings.occlusionCulling.ignoreTransparency = true;
    cull(asset, settings);
    EXPECT_EQ(triangles(asset, 0), 12u);
    EXPECT_EQ(triangles(asset, 1), 0u);
}

TEST(InvisibleTriangles, QualityChoosesTheViews)
{
    struct Case {
        std::int32_t quality;
        std::uint32_t azimuth;
        std::uint32_t elevation;
    };
    // Qualities 0 to 3 have their own view counts. Values outside that range, here 4 and -1, get
    // the same 32 by 16 steps as quality 1.
    for (const Case& c :
         {Case{0, 16, 8}, Case{1, 32, 16}, Case{2, 96, 48}, Case{3, 360, 180}, Case{4, 32, 16}, Case{-1, 32, 16}}) {
        SCOPED_TRACE(c.quality);
        qvnx::ops::OcclusionParams occlusion;
        occlusion.quality = c.quality;
        // Switched on for one case only, so that the check of the diffusion below sees both values
        // and a constant result would fail.
        occlusion.conservativeDiffusion = c.quality == 2;
        const qvn::VisibilityParams params = qvnx::ops::visibilityParamsFor(occlusion);
        EXPECT_EQ(params.azimuthSteps, c.azimuth);
        EXPECT_EQ(params.elevationSteps, c.elevation);
        EXPECT_EQ(params.imageWidth, 1024u);
        EXPECT_EQ(params.imageHeight, 1024u);
        EXPECT_EQ(params.diffusion, c.quality == 2);
        EXPECT_TRUE(params.useViews);
    }
}

// In this mode a scene is built from one mesh alone, so only geometry of the same mesh can hide a
// triangle. The two blocks cover a mesh that hides part of itself and a mesh whose placements hide
// one another.
TEST(InvisibleTriangles, PerMeshModeRemovesATriangleOnlyWhenEveryCopyIsHidden)
{
    // One mesh holding a box inside a box: its own scene hides the inner box.
    const auto boxInBoxMesh = [] {
        auto mesh = steps_test::boxMesh({-2, -2, -2}, {2, 2, 2});
        // Appending makes the inner box part of the same mesh, which then has 24 triangles, 12 of
        // them enclosed.
        steps_test::appendPiece(*mesh, *steps_test::boxMesh({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}));
        return mesh;
    };
    {
        steps_test::StepsScope scope;
        Asset asset;
        steps_test::placeMesh(asset, boxInBoxMesh());
        steps_test::placeMesh(asset, boxInBoxMesh(), {20, 0, 0});
        asset.rootNode.children.push_back(asset.rootNode.children[0]); // mesh 0 placed twice
        // Column 3 of the matrix holds the translation. The copy moves to x = -20, so the three
        // placements at -20, 0 and 20 stay clear of one another.
        asset.rootNode.children.back().matrix.block<3, 1>(0, 3) = Eigen::Vector3d(-20, 0, 0);
        const CullingRun run = cull(asset, cullingAt(0, true));
        EXPECT_EQ(triangles(asset, 0), 12u);
        EXPECT_EQ(triangles(asset, 1), 12u);
        // 12 triangles from each of two meshes. The second placement of mesh 0 adds nothing, since
        // the count follows the stored triangles and not the placements.
        EXPECT_EQ(run.metrics.getInteger("removedTriangles"), 24u);
        // One scene for each mesh, although there are three mesh nodes.
        EXPECT_EQ(run.scenesBuilt, 2u);
        EXPECT_EQ(run.committedAfter, run.committedBefore);
        const std::string& info = scope.info.str();
        EXPECT_NE(info.find("Computing triangle visibility for mesh 2/2.\n"), std::string::npos) << info;
        // That line belongs to the mode with a shared scene, where the first test of this file
        // expects it.
        EXPECT_EQ(info.find("opaque meshes combined"), std::string::npos);
        EXPECT_NE(info.find("Removed 24 triangles from all meshes combined.\n"), std::string::npos);
    }
    {
        // A cube placed at scale 1 inside its own copy at scale 5: every triangle has a seen copy.
        steps_test::StepsScope scope;
        Asset asset;
        steps_test::placeMesh(asset, steps_test::boxMesh({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}));
        asset.rootNode.children.push_back(asset.rootNode.children[0]);
        // Scales the upper 3 x 3 part only and leaves the translation alone: the copy reaches from
        // -2.5 to 2.5 and encloses the original, which reaches from -0.5 to 0.5.
        asset.rootNode.children.back().matrix.topLeftCorner<3, 3>() *= 5.0;
        const CullingRun run = cull(asset, cullingAt(0, true));
        // Both placements share the same stored triangles, so removing those hidden in the small
        // one would also open the large, visible one.
        EXPECT_EQ(triangles(asset, 0), 12u);
        // A repeated mesh is still examined here, unlike in the shared-scene mode, where the case
        // with both meshes placed twice builds no scene.
        EXPECT_EQ(run.scenesBuilt, 1u);
    }
}

} // namespace invisible_test
