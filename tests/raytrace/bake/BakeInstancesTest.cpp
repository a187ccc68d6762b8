/*
 * Checks how BakeContext builds the instance lists of a bake and how it estimates cage distances
 * from the gap between source and target. prepareTargetInstances fills the views and, if absolute
 * cages are asked for, stores a table per target mesh in the context's description, points each
 * view at its table and writes the overall distance back into the parameters. If the estimate
 * fails, the parameters change to a relative distance of 0.02 and the views stay as they were. On
 * the source side, prepareSourceInstances adds normals and tangents to the meshes as the requested
 * slots need them.
 */
#include "core/RayCastScenes.h"
#include "raytrace/bake/BakeContext.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qvnmat::AttributeSlot;
using Slots = std::set<AttributeSlot>;

// A source and target pair with absolute cage estimation switched on.
class CageEstimate : public baketest::BakeSceneTest {
protected:
    // Source mesh i and its target, each instanced with the matrix.
    void addPair(std::shared_ptr<qvnx::Mesh> sourceMesh, std::shared_ptr<qvnx::Mesh> targetMesh,
                 const Eigen::Matrix4d& world = Eigen::Matrix4d::Identity())
    {
        // Both sides are added together, so a source mesh and its target share one index, which
        // the per-pair mode relies on.
        baketest::addMeshInstance(*source, std::move(sourceMesh), world);
        baketest::addMeshInstance(*target, std::move(targetMesh), world);
    }

    // An empty mesh list stands for all meshes. The empty slot set asks for no tangents. Results
    // land in the fixture's own parameters and instances, so a test that needs the old values must
    // copy them first.
    void prepareTargets(const qvn::MeshIndexList& meshes = {})
    {
        context.prepareTargetInstances(meshes, parameters, 0, {}, instances);
    }

    std::unique_ptr<qvnx::Asset> source = baketest::emptyAsset();
    std::unique_ptr<qvnx::Asset> target = baketest::emptyAsset();
    // Holds plain pointers to the two assets, which are therefore declared before it: they exist
    // when it is built and are destroyed after it.
    qvn::BakeContext context{source.get(), target.get()};
    // Input and output at once: the estimate overwrites the distance, and a fallback also switches
    // the absolute flag off.
    qvn::BakeParameters parameters = [] {
        qvn::BakeParameters p;
        p.cageDistanceAbsolute = true;
        return p;
    }();
    qvn::RenderInstanceList instances;
};

TEST_F(CageEstimate, NothingHappensUnlessAbsoluteCagesAreAsked)
{
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05));
    parameters.cageDistanceAbsolute = false;
    const qvn::BakeParameters before = parameters;
    prepareTargets();
    EXPECT_EQ(log.info.str(), "");
    EXPECT_TRUE(context.description.triangleCageDistances.empty());
    EXPECT_EQ(parameters.cageDistance, before.cageDistance);
    EXPECT_FALSE(parameters.cageDistanceAbsolute);
    // -1 marks a view that has no cage distance of its own.
    EXPECT_EQ(instances.meshes.at(0)->instanceCageDistance, -1.0);
}

TEST_F(CageEstimate, ItsLinesAreInfoLinesOfLevelThree)
{
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05));
    // The moved second pair makes the whole-scene estimate give up, so there would be lines to log
    // at a higher level.
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05), baketest::translated(0.5, 0.0, 0.0));
    qvn::setVerbosity(2);
    prepareTargets();
    EXPECT_EQ(log.info.str(), "");
    EXPECT_FALSE(parameters.cageDistanceAbsolute) << "the fallback still applies";
}

// A single moved instance is enough to refuse the estimate for the whole scene, even though the
// first pair is not transformed.
TEST_F(CageEstimate, WholeSceneModeNeedsUntransformedInstances)
{
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05));
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05), baketest::translated(0.5, 0.0, 0.0));
    prepareTargets();
    EXPECT_EQ(log.info.str(), "Preparing information for baking...\nDefaulting to relative max cage distance.\n");
    // The relative distance that each fallback in these tests ends with.
    EXPECT_EQ(parameters.cageDistance, 0.02);
    EXPECT_FALSE(parameters.cageDistanceAbsolute);
    EXPECT_TRUE(context.description.triangleCageDistances.empty());
    EXPECT_EQ(instances.meshes.at(0)->triangleCageDistances, nullptr);
    // The refusal comes before any world triangles are collected.
    EXPECT_EQ(worldTriangles->calls, 0);
}

// The base is the larger of 0.05 * sx and the largest hint; the spacing is 0.001 of the longest
// side. A 10 x 2 box gives 0.5 and 0.01, a 2 x 10 box 0.1 and again 0.01. With hints of 0.3 and
// 0.1, the 2 x 2 box takes 0.3, since its floor is only 0.1, while the 10 x 2 box keeps 0.5.
TEST_F(CageEstimate, SizesComeFromTheSourceBoxAndTheHints)
{
    struct Case {
        const char* name;
        double sx;
        double sy;
        std::vector<double> hints;
        double base;
        double spacing;
        double hintMin;
    };
    const Case cases[] = {
        {"long in x", 10, 2, {}, 0.5, 0.01, 0.0},
        {"long in y: the floor follows x alone", 2, 10, {}, 0.1, 0.01, 0.0},
        {"hints above the floor", 2, 2, {0.3, 0.1}, 0.3, 0.002, 0.1},
        {"hints below the floor", 10, 2, {0.3, 0.1}, 0.5, 0.01, 0.1},
    };
    for (const Case& c : cases) {
        auto asset = baketest::emptyAsset();
        baketest::addMeshInstance(*asset, baketest::boxMesh(c.sx, c.sy, 2.0));
        // A smaller second mesh, which must not change the sizes but gives the second hint a mesh
        // to belong to.
        baketest::addMeshInstance(*asset, baketest::boxMesh(1.0, 1.0, 1.0));
        qvn::BakeContext bake(asset.get(), asset.get());
        qvn::DoubleVector hints;
        for (double h : c.hints)
            hints.pushBack(h);
        qvn::BakeParameters p;
        // The parameters keep only the address of the table, so the hints must live until the
        // scale is computed. Without hints no table is set, and the smallest hint is then 0.
        if (!c.hints.empty())
            p.cageHintTables[qvn::kCageHints] = &hints;
        const qvn::CageEstimateScale scale = bake.cageEstimateScale({0, 1}, p);
        EXPECT_DOUBLE_EQ(scale.base, c.base) << c.name;
        EXPECT_DOUBLE_EQ(scale.spacing, c.spacing) << c.name;
        EXPECT_DOUBLE_EQ(scale.hintMin, c.hintMin) << c.name;
    }
}

// Hint and factor are multiplied mesh by mesh: 0.3 * 2 = 0.6 and 0.1 * 0.5 = 0.05. The largest and
// smallest are taken after that. The floor of 0.05 * 2 = 0.1 lies below 0.6, so the hint sets the
// base.
TEST_F(CageEstimate, HintFactorsScaleTheHints)
{
    baketest::addMeshInstance(*source, baketest::boxMesh(2.0, 2.0, 2.0));
    baketest::addMeshInstance(*source, baketest::boxMesh(1.0, 1.0, 1.0));
    qvn::DoubleVector hints = baketest::doubleValues({0.3, 0.1});
    qvn::DoubleVector factors = baketest::doubleValues({2.0, 0.5});
    parameters.cageHintTables[qvn::kCageHints] = &hints;
    parameters.cageHintTables[qvn::kCageHintFactors] = &factors;
    const qvn::CageEstimateScale scale = context.cageEstimateScale({0, 1}, parameters);
    EXPECT_DOUBLE_EQ(scale.hintMax, 0.6);
    EXPECT_DOUBLE_EQ(scale.hintMin, 0.05);
    EXPECT_DOUBLE_EQ(scale.base, 0.6);
}

TEST_F(CageEstimate, PerMeshModeMeasuresEachTargetAgainstItsSource)
{
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05));
    auto raised = baketest::quadMesh(0.0);
    addPair(raised, baketest::quadMesh(0.02));
    // Triangles taken out of target 1 join its scene; their table entries fall away.
    target->meshes[1]->removedPositions = baketest::doubleValues({5, 5, 5, 6, 5, 5, 5, 6, 5});
    target->meshes[1]->removedIndices = baketest::indexValues({0, 1, 2});
    parameters.bakePerMeshPair = true;
    prepareTargets();

    EXPECT_EQ(log.info.str(), "Preparing information for baking...\n");
    EXPECT_EQ(log.error.str(), "");
    const auto& tables = context.description.triangleCageDistances;
    ASSERT_EQ(tables.size(), 2u);
    const double expected[] = {0.05, 0.02};
    for (std::size_t m = 0; m < 2; ++m) {
        // Two entries for the two triangles of the quad; the removed triangle of target 1 would
        // have made a third.
        ASSERT_EQ(tables[m]->size(), 2u) << m;
        for (double d : *tables[m])
            EXPECT_NEAR(d, expected[m], 1e-5) << m;
        EXPECT_NEAR(instances.meshes.at(m)->instanceCageDistance, expected[m], 1e-5);
        // The view borrows the table from the context's description, so the context must live as
        // long as the views are read.
        EXPECT_EQ(instances.meshes.at(m)->triangleCageDistances, tables[m].get());
    }
    // The distance for the whole bake is the largest of the meshes, here 0.05 rather than 0.02.
    EXPECT_NEAR(parameters.cageDistance, 0.05, 1e-5);
    EXPECT_TRUE(parameters.cageDistanceAbsolute);
}

TEST_F(CageEstimate, AuxiliaryTrianglesJoinTheQueryScene)
{
    // The two modes build their query scenes in different ways, and removed triangles have to
    // reach both.
    for (bool perMesh : {true, false}) {
        auto sourceAsset = baketest::emptyAsset();
        auto targetAsset = baketest::emptyAsset();
        baketest::addMeshInstance(*sourceAsset, baketest::quadMesh(0.0));
        baketest::addMeshInstance(*targetAsset, baketest::quadMesh(0.05));
        // The taken-out triangles lie closer to the source than the kept ones: the samples
        // find them, and the kept triangles take their values from those neighbours.
        const auto closer = baketest::quadMesh(0.01);
        targetAsset->meshes[0]->removedPositions = *closer->positions;
        targetAsset->meshes[0]->removedIndices = closer->positionIndices;
        qvn::BakeContext bake(sourceAsset.get(), targetAsset.get());
        // A copy, because the call writes its result into the parameters and the second round must
        // start from the same values.
        qvn::BakeParameters p = parameters;
        p.bakePerMeshPair = perMesh;
        qvn::RenderInstanceList views;
        bake.prepareTargetInstances({}, p, 0, {}, views);
        EXPECT_EQ(log.error.str(), "");
        ASSERT_EQ(bake.description.triangleCageDistances.size(), 1u);
        const qvn::DoubleVector& table = *bake.description.triangleCageDistances[0];
        // The scene holds four triangles, but the table covers only the two that the target still
        // has. Their value is 0.01, although they lie 0.05 from the source themselves.
        ASSERT_EQ(table.size(), 2u) << perMesh;
        for (double d : table)
            EXPECT_NEAR(d, 0.01, 1e-5) << perMesh;
    }
}

// Measured from the source's own edges the distance would be 0, as both quads lie in one plane. A
// result of 0.03 can only come from the stored samples.
TEST_F(CageEstimate, StoredSamplesOfTheTargetReplaceTheSourceEdges)
{
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.0));
    // The source coincides with the target; the stored samples lie 0.03 above it.
    target->meshes[0]->edgeSamplePoints = baketest::doubleValues({0.25, 0.25, 0.03, 0.75, 0.5, 0.03});
    // One normal for each sample point, three numbers each, in the same order as the points.
    target->meshes[0]->edgeSampleNormals = baketest::doubleValues({0, 0, 1, 0, 0, 1});
    parameters.bakePerMeshPair = true;
    prepareTargets();
    EXPECT_NEAR(instances.meshes.at(0)->instanceCageDistance, 0.03, 1e-5);
}

// The quad moved along x in its own positions (the whole-scene mode wants identity
// instances).
std::shared_ptr<qvnx::Mesh> shiftedQuad(double x, double z)
{
    auto mesh = baketest::quadMesh(z);
    // Positions are packed as x, y, z, so steps of three touch only the x values.
    for (std::size_t v = 0; v < mesh->positions->size(); v += 3)
        (*mesh->positions)[v] += x;
    return mesh;
}

// The pairs stand 5 apart, far more than the gaps of at most 0.05 within them, so a sample finds
// the target of its own pair first. The list is given out of order on purpose, and mesh 1 is left
// out.
TEST_F(CageEstimate, WholeSceneModeFillsTheListedMeshesOnly)
{
    addPair(shiftedQuad(0.0, 0.0), shiftedQuad(0.0, 0.05));
    addPair(shiftedQuad(5.0, 0.0), shiftedQuad(5.0, 0.04));
    addPair(shiftedQuad(10.0, 0.0), shiftedQuad(10.0, 0.01));
    prepareTargets({2, 0});

    // One collection serves all listed meshes together.
    EXPECT_EQ(worldTriangles->calls, 1);
    EXPECT_EQ(log.error.str(), "");
    const auto& tables = context.description.triangleCageDistances;
    // Tables are indexed by mesh number, so the mesh left out still has an entry, which is empty.
    // The views are packed instead: view 1 belongs to mesh 2.
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_TRUE(tables[1]->empty());
    const double expected[] = {0.05, 0.0, 0.01};
    for (std::size_t m : {0u, 2u}) {
        ASSERT_EQ(tables[m]->size(), 2u);
        for (double d : *tables[m])
            EXPECT_NEAR(d, expected[m], 1e-5) << m;
    }
    // Views follow the listed meshes in ascending order.
    ASSERT_EQ(instances.meshes.size(), 2u);
    EXPECT_EQ(instances.meshes.at(0)->triangleCageDistances, tables[0].get());
    EXPECT_EQ(instances.meshes.at(1)->triangleCageDistances, tables[2].get());
    EXPECT_NEAR(instances.meshes.at(0)->instanceCageDistance, 0.05, 1e-5);
    EXPECT_NEAR(instances.meshes.at(1)->instanceCageDistance, 0.01, 1e-5);
    EXPECT_NEAR(parameters.cageDistance, 0.05, 1e-5);
    EXPECT_TRUE(parameters.cageDistanceAbsolute);
}

// The measured gap is 0.05 and the hint 0.2. The hint is taken over as it is, without rounding
// from a distance query, so exact comparison works here.
TEST_F(CageEstimate, AHintAboveTheMeasuredCageWins)
{
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05));
    qvn::DoubleVector hints = baketest::doubleValues({0.2});
    parameters.cageHintTables[qvn::kCageHints] = &hints;
    prepareTargets();
    EXPECT_EQ(instances.meshes.at(0)->instanceCageDistance, 0.2);
    EXPECT_EQ(parameters.cageDistance, 0.2);
}

TEST_F(CageEstimate, AMeshWithoutInstanceIsMeasuredAtScaleOne)
{
    // Mesh 0 gives the source its size; mesh 1 has no instance on either side.
    addPair(baketest::quadMesh(0.0), baketest::quadMesh(0.05));
    source->meshes.push_back(baketest::quadMesh(0.0));
    target->meshes.push_back(baketest::quadMesh(0.05));
    parameters.bakePerMeshPair = true;
    // Called directly with an empty view list, because mesh 1 has no instance that could supply a
    // view or a matrix.
    context.estimateCageDistances(instances, {1}, parameters);
    EXPECT_EQ(log.error.str(), "");
    EXPECT_TRUE(parameters.cageDistanceAbsolute);
    // The list has an entry for each target mesh, although only mesh 1 was asked for.
    ASSERT_EQ(context.description.triangleCageDistances.size(), 2u);
    ASSERT_EQ(context.description.triangleCageDistances[1]->size(), 2u);
    for (double d : *context.description.triangleCageDistances[1])
        EXPECT_NEAR(d, 0.05, 1e-5);
}

// A scene table whose scenes never come into being.
class FailingScenes : public qvn::IRayCastScenes {
public:
    std::uint32_t createEmbreeScene() override { return 0xFFFFFFF0u; }
    void initEmbreeScene(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void beginEmbreeMesh(std::uint32_t) override {}
    void addEmbreeVertices(std::uint32_t, const qvn::DoubleVector&) override {}
    void addEmbreeVertexRange(std::uint32_t, const qvn::DoubleVector&, std::size_t, std::size_t) override {}
    void addEmbreeTriangles(std::uint32_t, const qvn::UIntVector&) override {}
    void addEmbreeTriangleRange(std::uint32_t, const qvn::UIntVector&, std::size_t, std::size_t, std::uint32_t) override
    {
    }
    void commitEmbreeScene(std::uint32_t) override {}
    // Leaves the summary and the distance list unwritten, so even a caller that gets this far has
    // no distances to use.
    qvn::Result queryClosestPoints(const qvn::DoubleVector&, std::uint32_t, double, qvn::DistanceSummary&,
                                   qvn::DoubleVector*) override
    {
        return qvn::Result(1);
    }
    void releaseEmbreeScene(std::uint32_t) override {}
};

// Collects world triangles into a scene that is never valid.
class FailingWorldTriangles : public qvnx::IWorldTriangles {
public:
    // The owner list and the matrices stay untouched as well; only the returned handle tells that
    // there is no scene.
    std::uint32_t collectWorldTriangles(qvnx::Asset&, const std::vector<std::int32_t>&,
                                        std::vector<qvnx::TriangleOwner>*, std::map<std::int32_t, Eigen::Matrix4d>*,
                                        bool) override
    {
        return 0xFFFFFFF1u;
    }
};

// Both modes have to end in the same state: one error line, the relative cage, no tables and
// unchanged views.
TEST_F(CageEstimate, SceneFailuresFallBackToTheRelativeCage)
{
    for (bool perMesh : {true, false}) {
        // A capture for each round, so the second mode's text is compared without the lines of the
        // first.
        baketest::LogCapture capture;
        auto asset = baketest::emptyAsset();
        auto targetAsset = baketest::emptyAsset();
        baketest::addMeshInstance(*asset, baketest::quadMesh(0.0));
        baketest::addMeshInstance(*targetAsset, baketest::quadMesh(0.05));
        qvn::BakeContext bake(asset.get(), targetAsset.get());
        qvn::RenderInstanceList views;
        qvn::BakeParameters p = parameters;
        p.bakePerMeshPair = perMesh;
        {
            // Both services are replaced because the two modes get their scenes from different
            // ones. The braces limit the guards to this one call.
            qvn::Service<qvn::IRayCastScenes>::Guard scenes(std::make_shared<FailingScenes>());
            qvn::Service<qvnx::IWorldTriangles>::Guard world(std::make_shared<FailingWorldTriangles>());
            bake.prepareTargetInstances({}, p, 0, {}, views);
        }
        EXPECT_EQ(capture.error.str(), "ERROR: Cage distances could not be estimated: the ray-casting scene of the "
                                       "target could not be built.\n")
            << perMesh;
        EXPECT_EQ(capture.info.str(),
                  "Preparing information for baking...\nDefaulting to relative max cage distance.\n");
        EXPECT_FALSE(p.cageDistanceAbsolute);
        EXPECT_EQ(p.cageDistance, 0.02);
        EXPECT_TRUE(bake.description.triangleCageDistances.empty());
        EXPECT_EQ(views.meshes.at(0)->instanceCageDistance, -1.0) << "views stay untouched";
        EXPECT_EQ(views.meshes.at(0)->triangleCageDistances, nullptr);
    }
}

TEST_F(CageEstimate, SamplingFailuresFallBackToo)
{
    // Two points and no triangle: there is no edge to take samples from.
    auto flat = std::make_shared<qvnx::Mesh>();
    *flat->positions = baketest::doubleValues({0, 0, 0, 1, 0, 0});
    addPair(flat, baketest::quadMesh(0.05));
    parameters.bakePerMeshPair = true;
    prepareTargets();
    // Only the presence of an error is checked here, not its wording.
    EXPECT_NE(log.error.str(), "");
    EXPECT_FALSE(parameters.cageDistanceAbsolute);
    EXPECT_EQ(parameters.cageDistance, 0.02);
}

// The estimate is switched off to look at the instance lists alone. Tangents appear for
// tangent-space and clearcoat normals but not for object-space normals, which do not refer to a
// tangent frame.
TEST_F(CageEstimate, TargetInstancesCoverEveryMeshAndTangentsOnlyForTangentSpaceMaps)
{
    parameters.cageDistanceAbsolute = false;
    struct Case {
        Slots slots;
        bool tangents;
    };
    const Case cases[] = {{{}, false},
                          {{qvnmat::OSNormal, qvnmat::BaseColor}, false},
                          {{qvnmat::TSNormal}, true},
                          {{qvnmat::ClearcoatNormal}, true}};
    for (const Case& c : cases) {
        // Tangents are stored on the meshes themselves, so a shared asset would carry them over
        // into the next case.
        auto asset = baketest::emptyAsset();
        baketest::addMeshInstance(*asset, baketest::quadMesh(0.0));
        baketest::addMeshInstance(*asset, baketest::quadMesh(1.0));
        qvn::BakeContext bake(asset.get(), asset.get());
        qvn::RenderInstanceList views;
        bake.prepareTargetInstances({}, parameters, 0, c.slots, views);
        // The empty mesh list was read as all meshes, both of them.
        EXPECT_EQ(views.meshes.size(), 2u);
        EXPECT_EQ(views.instances.size(), 2u);
        for (const auto& mesh : asset->meshes)
            EXPECT_EQ(!mesh->tangents.empty(), c.tangents) << c.slots.size();
    }
}

TEST_F(CageEstimate, SourceInstancesGetNormalsAndTangentsAsTheSlotsNeed)
{
    // A case without a texture gets a material that has none. The last two flags say what the
    // source meshes must hold afterwards.
    struct Case {
        const char* name;
        Slots slots;
        std::optional<AttributeSlot> texture;
        bool replaceOcclusion;
        bool normals;
        bool tangents;
    };
    // Tracing occlusion needs normals, while reading it from a texture does not, unless the
    // texture is to be replaced. A tangent-space normal map needs normals even when taken from
    // geometry and tangents only with a texture. A clearcoat normal map without a texture needs
    // neither.
    const Case cases[] = {
        {"colour only", {qvnmat::BaseColor}, std::nullopt, false, false, false},
        {"traced occlusion", {qvnmat::Occlusion}, std::nullopt, false, true, false},
        {"occlusion from its texture", {qvnmat::Occlusion}, qvnmat::Occlusion, false, false, false},
        {"occlusion traced over its texture", {qvnmat::Occlusion}, qvnmat::Occlusion, true, true, false},
        {"normals from geometry", {qvnmat::TSNormal}, std::nullopt, false, true, false},
        {"textured tangent-space normals", {qvnmat::TSNormal}, qvnmat::TSNormal, false, true, true},
        {"textured clearcoat normals", {qvnmat::ClearcoatNormal}, qvnmat::ClearcoatNormal, false, true, true},
        {"untextured clearcoat normals", {qvnmat::ClearcoatNormal}, std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        // The needs depend on the slots alone, so each mode must give the same result.
        for (std::int32_t mode : {0, 1, 2}) {
            auto asset = baketest::emptyAsset();
            auto material = baketest::addMaterial(*asset);
            if (c.texture)
                material->setTexture(*c.texture, baketest::textureOf(4, 4));
            for (double z : {0.0, 1.0}) {
                auto mesh = baketest::quadMesh(z);
                mesh->materialIndex = 0;
                baketest::addMeshInstance(*asset, mesh);
            }
            qvn::BakeContext bake(asset.get(), asset.get());
            // This flag is read from the context's own parameters; prepareSourceInstances takes
            // none as an argument.
            bake.parameters.aoReplaceOriginal = c.replaceOcclusion;
            // The selection comes before the source instances are prepared, as in the next test.
            bake.selectBakeMeshes({});
            qvn::RenderInstanceList views;
            bake.prepareSourceInstances(mode, {0, 1}, c.slots, views);
            EXPECT_EQ(views.meshes.size(), 2u) << c.name << " mode " << mode;
            for (const auto& mesh : asset->meshes) {
                EXPECT_EQ(!mesh->normals.empty(), c.normals) << c.name << " mode " << mode;
                EXPECT_EQ(!mesh->tangents.empty(), c.tangents) << c.name << " mode " << mode;
            }
        }
    }
}

TEST_F(CageEstimate, SourceInstancesOfOneMesh)
{
    baketest::addMeshInstance(*source, baketest::quadMesh(0.0));
    baketest::addMeshInstance(*source, baketest::quadMesh(1.0));
    context.selectBakeMeshes({1});
    qvn::RenderInstanceList views;
    context.prepareSourceInstances(1, {1}, {qvnmat::Occlusion}, views);
    ASSERT_EQ(views.meshes.size(), 1u);
    // Mesh 0 was not selected, so no normals are computed for it.
    EXPECT_TRUE(source->meshes[0]->normals.empty());
    EXPECT_FALSE(source->meshes[1]->normals.empty());

    // A source without meshes collects nothing.
    auto empty = baketest::emptyAsset();
    qvn::BakeContext nothing(empty.get(), empty.get());
    qvn::RenderInstanceList none;
    nothing.prepareSourceInstances(1, {}, {qvnmat::Occlusion}, none);
    EXPECT_TRUE(none.meshes.empty());
    // A listed index that names no mesh is skipped.
    context.prepareSourceInstances(1, {7}, {qvnmat::Occlusion}, none);
    EXPECT_TRUE(none.meshes.empty());
}

} // namespace
