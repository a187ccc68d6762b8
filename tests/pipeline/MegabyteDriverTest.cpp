#include "PipelineTestSupport.h"

#include "asset/Asset.h"
#include "core/Metrics.h"
#include "core/Progress.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/MegabyteDriver.h"
#include "pipeline/PipelineServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace megabyte_test {

using qvnx::ops::CompactTarget;
using qvnx::ops::PassLog;
using qvnx::ops::RestartReason;
using qvnx::ops::SizeBudget;
using qvnx::ops::SizeRunInputs;

constexpr double kMiB = 1024.0 * 1024.0;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Every step of a pass is built: a run succeeds.
void expectRunSucceeds(const qvn::Result& r) { EXPECT_TRUE(r.ok()) << r.messageText(); }

// Mesh bytes = 40 x triangles, texture bytes = 0.5 x texels of the used materials' textures,
// and a chosen number of animation bytes.
struct FakeMeasurement {
    double animationBytes = 0.0;
    int calls = 0;

    qvnx::ops::SizeMeasurement run()
    {
        return [this](const qvnx::Asset& asset, const qvnx::ops::GltfExportContext&, qvnx::gltf::TextureSizeCache*,
                      qvnx::ops::ExportSizes& sizes) {
            ++calls;
            sizes.meshBytes = 40.0 * static_cast<double>(qvnx::countAssetTriangles(asset));
            sizes.textureBytes = 0.0;
            sizes.animationBytes = animationBytes;
        };
    }
};

// A source grid of 20 x 20 cells (800 triangles, 32,000 fake mesh bytes) and the driver's
// seams faked.
class MegabyteRunTest : public ::testing::Test {
protected:
    MegabyteRunTest()
    {
        qvnx::ops::installPipelineServices();
        settingsAccess.emplace(std::make_shared<qvntest::FakeSettingsAccess>());
        pipeline_test::addGrid(source, 20, 20, 1.0, 1.0);
        settings.hasOperations = true;
        settings.optimizeMesh = true;
        seams.measure = measurement.run();
        seams.decimate = decimation.run();
        seams.bakingResolutions = [](const qvnx::Asset&, const qvnx::Asset&, const qvnx::ops::CompactSettings&,
                                     qvnx::ops::SlotArray& out) { out.fill(0); };
    }

    qvn::Result run(std::vector<CompactTarget> targets)
    {
        metrics = qvn::Metrics::create();
        return qvnx::ops::compactToMegabyteTarget(source, target, settings, std::move(targets), outUsesTarget, metrics,
                                                  nullptr, seams);
    }

    std::string type() const { return metrics.node() ? metrics.node()->type : std::string(); }

    std::optional<qvn::Service<qvnx::ISettingsAccess>::Guard> settingsAccess;
    pipeline_test::LogCapture log;
    FakeMeasurement measurement;
    pipeline_test::FakeDecimation decimation;
    qvnx::ops::MegabyteSeams seams;
    qvnx::Asset source;
    qvnx::Asset target;
    qvnx::ops::CompactSettings settings;
    bool outUsesTarget = false;
    qvn::Metrics metrics;
};

TEST_F(MegabyteRunTest, NoPositiveLimitWarnsAndHandsBackACopy)
{
    for (const std::vector<CompactTarget>& targets :
         {std::vector<CompactTarget>{{pipeline_test::kMegabytes, false, 0.0}},
          std::vector<CompactTarget>{{pipeline_test::kFaces, false, 10.0}}}) {
        log.warning.str("");
        target = qvnx::Asset();
        outUsesTarget = false;
        ASSERT_TRUE(run(targets).ok());
        EXPECT_EQ(log.warning.str(), "WARNING: The megabyte limit is 0 or less, cannot continue.\n");
        EXPECT_TRUE(outUsesTarget);
        EXPECT_EQ(type(), "compact_megabyte");
        ASSERT_EQ(target.meshes.size(), 1u);
        EXPECT_NE(target.meshes[0], source.meshes[0]) << "a deep copy";
        EXPECT_EQ(qvnx::countAssetTriangles(target), 800u);
        EXPECT_EQ(measurement.calls, 0);
    }
}

TEST_F(MegabyteRunTest, OfSeveralFileSizeTargetsTheLastCounts)
{
    const CompactTarget none{pipeline_test::kMegabytes, false, 0.0};
    const CompactTarget oneMegabyte{pipeline_test::kMegabytes, false, 1.0};
    for (const auto& [targets, warns] : std::vector<std::pair<std::vector<CompactTarget>, bool>>{
             {{none, oneMegabyte}, false}, {{oneMegabyte, none}, true}}) {
        log.warning.str("");
        target = qvnx::Asset();
        ASSERT_TRUE(run(targets).ok());
        EXPECT_EQ(log.warning.str().find("The megabyte limit is 0 or less"), warns ? 9u : std::string::npos)
            << log.warning.str();
    }
}

TEST_F(MegabyteRunTest, AFittingFirstResultIsTheAnswer)
{
    // A file-size target alone: the first run asks for 100 % of the faces, so it does not
    // decimate, and its result fits 1 MB.
    ASSERT_TRUE(run({{pipeline_test::kMegabytes, false, 1.0}}).ok());
    EXPECT_TRUE(decimation.calls.empty());
    EXPECT_EQ(measurement.calls, 1);
    EXPECT_EQ(type(), "compact_fixedTarget");
    EXPECT_EQ(qvnx::countAssetTriangles(target), 800u);
    EXPECT_EQ(log.info.str().find("Restarting"), std::string::npos);
    EXPECT_TRUE((outUsesTarget ? target : source).compactedToMegabytes);
}

TEST_F(MegabyteRunTest, AFittingFirstResultIsTheAnswerWhateverItsAnimation)
{
    // 32,000 mesh bytes and the 5120 bytes for the JSON fit 0.04 MB (41,943 bytes): the fit
    // leaves the animation out. Whether the written file misses the limit is checked on the
    // file after the export (LossReportTest), so the driver itself says nothing of it.
    for (const double animation : {0.0, 4000.0, 20000.0}) {
        log.warning.str("");
        target = qvnx::Asset();
        measurement.animationBytes = animation;
        ASSERT_TRUE(run({{pipeline_test::kMegabytes, false, 0.04}}).ok());
        EXPECT_EQ(type(), "compact_fixedTarget") << "the first result is the answer";
        EXPECT_EQ(log.warning.str().find("exceeds the megabyte limit"), std::string::npos)
            << animation << " animation bytes";
    }
}

TEST_F(MegabyteRunTest, ATooBigFirstResultIsEstimatedAtAScreenSizeOf500Pixels)
{
    // 32,000 + 5120 bytes do not fit 0.01 MB. The estimate run decimates at 500 pixels, the
    // passes follow, and the node keeps the type the fixed-target runs inside gave it.
    const qvn::Result r = run({{pipeline_test::kMegabytes, false, 0.01}});
    EXPECT_NE(log.info.str().find("Decimating meshes using a screen target resolution of 500 pixels.\n"),
              std::string::npos);
    EXPECT_GE(measurement.calls, 2);
    EXPECT_TRUE(r.ok()) << r.messageText();
    EXPECT_EQ(type(), "compact_fixedTarget");
}

// The restart loop with a scripted pass: each pass sets the total the next measurement sees.
struct LoopFixture {
    qvnx::ops::CompactSettings settings;
    SizeRunInputs inputs{settings, {}};
    SizeBudget budget;
    PassLog log;
    qvnx::Asset target;
    std::vector<double> totals; // mesh bytes measured after each pass, the first before pass 1
    std::size_t measured = 0;
    double animationBytes = 0.0;
    int passes = 0;

    LoopFixture()
    {
        budget.megabyteLimit = 1.0;
        budget.fixedOverheadBytes = 0.0;
        inputs.measure = [this](const qvnx::Asset&, const qvnx::ops::GltfExportContext&, qvnx::gltf::TextureSizeCache*,
                                qvnx::ops::ExportSizes& sizes) {
            sizes.textureBytes = 0.0;
            sizes.meshBytes = totals[std::min(measured, totals.size() - 1)];
            sizes.animationBytes = animationBytes;
            ++measured;
        };
    }

    qvn::Result run(const std::function<qvn::Result(PassLog&)>& pass = {})
    {
        return qvnx::ops::runRestartLoop(inputs, budget, log, target, [&](SizeBudget&, PassLog& l) {
            ++passes;
            return pass ? pass(l) : qvn::Result();
        });
    }
};

// A missed limit is told after the export, from the bytes written (the compaction command's
// test); the loop's estimates give no such line.
TEST(MegabyteRestarts, AResultThatStaysTooBigRestartsThirteenTimes)
{
    pipeline_test::LogCapture log;
    LoopFixture f;
    f.totals = {2 * kMiB};
    ASSERT_TRUE(f.run().ok());
    EXPECT_EQ(f.passes, 13);
    EXPECT_EQ(occurrences(log.info.str(), "Restarting compression because result was too big.\n"), 13u);
    EXPECT_EQ(log.warning.str(), "");
}

TEST(MegabyteRestarts, TheFitLeavesTheAnimationOut)
{
    pipeline_test::LogCapture log;
    LoopFixture f;
    f.totals = {0.9 * kMiB};
    f.animationBytes = 0.2 * kMiB;
    ASSERT_TRUE(f.run().ok());
    EXPECT_EQ(f.passes, 0) << "0.9 MB fit the limit of 1 MB";
    EXPECT_EQ(log.warning.str().find("exceeds the megabyte limit"), std::string::npos) << log.warning.str();
}

TEST(MegabyteRestarts, AGiveUpResetCountsThirteenPassesAgain)
{
    pipeline_test::LogCapture log;
    LoopFixture f;
    f.totals = {2 * kMiB};
    bool reset = false;
    ASSERT_TRUE(f.run([&](PassLog& l) {
                     if (l.passIndex == 5 && !reset) {
                         l.passIndex = 0;
                         reset = true;
                     }
                     return qvn::Result();
                 }).ok());
    EXPECT_EQ(f.passes, 5 + 13);
}

TEST(MegabyteRestarts, TooSmallRestartsOnlyAfterTheFirstTwoPasses)
{
    struct Case {
        const char* name;
        std::vector<double> totals;
        int passes;
        std::size_t tooSmall;
    };
    const std::vector<Case> cases = {
        {"between 80 and 100 %", {0.9 * kMiB}, 0, 0},
        {"exactly the limit", {kMiB}, 0, 0},
        {"always below 80 %", {0.5 * kMiB}, 2, 2},
        {"too big, then too small at pass 2", {2 * kMiB, 2 * kMiB, 0.5 * kMiB}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::LogCapture log;
        LoopFixture f;
        f.totals = c.totals;
        ASSERT_TRUE(f.run().ok());
        EXPECT_EQ(f.passes, c.passes);
        EXPECT_EQ(occurrences(log.info.str(), "Restarting compression because result was too small.\n"), c.tooSmall);
        EXPECT_TRUE(log.warning.str().empty()) << log.warning.str();
    }
}

TEST(MegabyteRestarts, AnimationDataAboveFiveBytesIsReportedOnce)
{
    for (const auto& [bytes, warnings] : std::vector<std::pair<double, std::size_t>>{{5.0, 0}, {6.0, 1}}) {
        pipeline_test::LogCapture log;
        LoopFixture f;
        f.totals = {0.5 * kMiB};
        f.animationBytes = bytes;
        ASSERT_TRUE(f.run().ok());
        EXPECT_EQ(occurrences(log.warning.str(), "WARNING: This model contains "), warnings);
        EXPECT_EQ(occurrences(log.warning.str(), " mb of animation data not included in the megabyte target.\n"),
                  warnings);
    }
}

// One pass run directly. The steps after the decimation are not all built here, so the pass
// may stop there with a not-built failure; what it decided before that is checked.
struct PassFixture {
    qvnx::ops::CompactSettings settings;
    pipeline_test::FakeDecimation decimation;
    SizeRunInputs inputs{settings, seams()};
    SizeBudget budget;
    PassLog log;
    qvnx::Asset source;
    qvnx::Asset target;
    qvn::Metrics metrics = qvn::Metrics::create();
    qvnx::ProgressListenerWrapper progress{nullptr};

    PassFixture()
    {
        pipeline_test::addGrid(source, 20, 20, 1.0, 1.0);
        qvnx::copyAsset(source, target);
        budget.megabyteLimit = 1.0;
        budget.triangleCount = 800;
    }

    qvnx::ops::MegabyteSeams seams()
    {
        qvnx::ops::MegabyteSeams s;
        s.decimate = decimation.run();
        s.bakingResolutions = [](const qvnx::Asset&, const qvnx::Asset&, const qvnx::ops::CompactSettings&,
                                 qvnx::ops::SlotArray& out) { out.fill(2048); };
        return s;
    }

    qvn::Result run() { return qvnx::ops::runSizePass(inputs, budget, log, source, target, metrics, progress); }
};

TEST(MegabytePass, UntexturedResultGivesTheMeshTheWholeBudgetInPassOne)
{
    pipeline_test::LogCapture log;
    PassFixture f;
    f.log.passIndex = 1;
    f.log.restartReason = RestartReason::TooBig;
    f.budget.textureBytes = 0.0;
    f.budget.meshBytes = 10.0;
    f.budget.meshBudget = 5.0;
    expectRunSucceeds(f.run());
    // 0.95 x L asked; the mesh-budget rule then takes 0.95 of what the (empty) texture
    // budget and the JSON allowance leave.
    EXPECT_DOUBLE_EQ(f.budget.meshBudget, (kMiB - 5120.0) * 0.95);
    EXPECT_DOUBLE_EQ(f.budget.textureBudget, 0.0);
    for (const std::int32_t size : f.budget.slotSizes)
        EXPECT_EQ(size, 0);
}

TEST(MegabytePass, ADecimationStoppedShortIsRedoneAtTwelveTenthsKeepingTheUvsOnly)
{
    pipeline_test::LogCapture log;
    PassFixture f;
    f.settings.keepMaterialsUVs = true;
    f.settings.keepTiledUVs = true;
    f.settings.decimation.preserveNormals = true;
    f.log.passIndex = 1;
    f.log.restartReason = RestartReason::TooBig;
    f.budget.textureBytes = 1.0;
    f.budget.meshBytes = 32000.0; // 40 bytes a triangle
    f.budget.meshBudget = 4000.0; // 100 triangles
    f.budget.textureBudget = 1e9;
    f.budget.faceCap = 50.0; // caps t below the budget's 100
    expectRunSucceeds(f.run());
    // The fake decimation leaves the 800 triangles, far above 1.05 x 50.
    ASSERT_EQ(f.decimation.calls.size(), 2u);
    EXPECT_EQ(f.decimation.calls[0].parameters.targets[0], (CompactTarget{pipeline_test::kFaces, false, 50.0}));
    EXPECT_EQ(f.decimation.calls[1].parameters.targets[0], (CompactTarget{pipeline_test::kFaces, false, 960.0}));
    // The run keeps UVs and materials, so its decimations keep them.
    for (const pipeline_test::DecimationCall& call : f.decimation.calls) {
        EXPECT_TRUE(call.keepMaterialsUVs);
        EXPECT_TRUE(call.keepTiledUVs);
        EXPECT_FALSE(call.parameters.resetMaterials);
        EXPECT_EQ(call.parameters.targets[1], (CompactTarget{}));
    }
    EXPECT_NE(log.info.str().find("Mesh decimiation stopped at 800 triangles and cannot reduce further due to UV "
                                  "preservation.\n"),
              std::string::npos);
    EXPECT_EQ(f.log.uvStopPass, 1);
}

TEST(MegabytePass, ThePassAfterAStopGivesUpPreservationWhenTheMeshIsTooBig)
{
    pipeline_test::LogCapture log;
    PassFixture f;
    f.settings.keepMaterialsUVs = true;
    f.log.passIndex = 2;
    f.log.uvStopPass = 1;
    f.log.restartReason = RestartReason::TooBig;
    f.budget.meshBytes = 0.9 * kMiB;
    f.budget.textureInfos[nullptr] = qvnx::ops::TextureBudgetInfo{};
    expectRunSucceeds(f.run());
    EXPECT_NE(log.warning.str().find("WARNING: Model cannot fit given target size with UV and tiled texture "
                                     "preservation (mesh data would be 0.9mb). Will restart compact operation "
                                     "without UV preservation and baking.\n"),
              std::string::npos)
        << log.warning.str();
    EXPECT_TRUE(f.log.uvPreservationDropped);
    EXPECT_EQ(f.log.passIndex, 0);
    EXPECT_TRUE(f.budget.textureInfos.empty());
    // The restarted pass decimates from the source without the UVs, to bake onto new ones.
    ASSERT_FALSE(f.decimation.calls.empty());
    EXPECT_FALSE(f.decimation.calls.back().keepMaterialsUVs);
}

} // namespace megabyte_test

namespace megabyte_test {

TEST(MegabyteRestore, PassesStartFromTheSavedRemeshedMeshesWhenTheCountsAgree)
{
    std::vector<std::shared_ptr<qvnx::Mesh>> savedMeshes;
    qvnx::Asset source;
    pipeline_test::addSquares(source, 2);
    source.meshes[0]->name = "source";
    qvnx::Asset target;
    bool cleaned = true;

    // Without the remesher: copies of the source meshes.
    qvnx::ops::restoreWorkingAsset(savedMeshes, source, target, cleaned);
    EXPECT_FALSE(cleaned);
    ASSERT_EQ(target.meshes.size(), 2u);
    EXPECT_EQ(target.meshes[0]->name, "source");
    EXPECT_NE(target.meshes[0], source.meshes[0]);

    for (int i = 0; i < 2; ++i) {
        savedMeshes.push_back(pipeline_test::squareMesh());
        savedMeshes.back()->name = "remeshed";
    }
    qvnx::ops::restoreWorkingAsset(savedMeshes, source, target, cleaned);
    ASSERT_EQ(target.meshes.size(), 2u);
    EXPECT_EQ(target.meshes[0]->name, "remeshed");
    EXPECT_NE(target.meshes[0], savedMeshes[0]) << "a copy, so that later passes start afresh";
    target.meshes[0]->positions->vector().clear();
    EXPECT_FALSE(savedMeshes[0]->positions->vector().empty());

    // A mesh count that no longer agrees keeps the source's meshes.
    savedMeshes.pop_back();
    qvnx::ops::restoreWorkingAsset(savedMeshes, source, target, cleaned);
    EXPECT_EQ(target.meshes[0]->name, "source");
}

} // namespace megabyte_test
