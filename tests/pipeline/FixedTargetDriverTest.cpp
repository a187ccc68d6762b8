/*
 * Drives the fixed-target compaction with a scripted decimator and checks what the run reports and
 * leaves behind. A test fills the fixture's settings and the outcomes the fake decimator is to
 * return, calls run(), then reads the captured log, the metrics nodes, the recorded decimation
 * calls and the target asset. Together the cases fix when decimation is skipped, when it runs a
 * second time and with which targets, and how failures come through. Fixture state lives on
 * between runs in one test, so loops must clear the recorded calls, the logs and the target
 * themselves. The closing test reads the key-reduction tolerance records directly.
 */
#include "PipelineTestSupport.h"

#include "pipeline/PipelineServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include "pipeline/CompactDrivers.h"
#include "pipeline/FixedTargetDriver.h"
#include "pipeline/TargetConversion.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pipeline_test;
using qvnx::Asset;
using qvnx::ops::CompactSettings;
using qvnx::ops::CompactTarget;
using qvnx::ops::CompactWork;
using qvnx::ops::DecimateParameters;
using qvnx::ops::DecimateStatus;

namespace {

// One run of the driver on a source of two squares with optimizeMesh set.
class DriverRun : public ::testing::Test {
protected:
    // Both operation flags are needed: the first test resets them and the run then stops at
    // "Skipping optimize".
    DriverRun()
    {
        qvnx::ops::installPipelineServices();
        settingsAccess.emplace(std::make_shared<qvntest::FakeSettingsAccess>());
        addSquares(source, 2);
        settings.hasOperations = true;
        settings.optimizeMesh = true;
    }

    // Source, target, work, settings and the decimator's recorded calls carry over from one run()
    // to the next; the metrics are the exception, made anew here so that node counts belong to the
    // latest run.
    qvn::Result run(std::vector<CompactTarget> targets)
    {
        metrics = qvn::Metrics::create();
        return qvnx::ops::compactToFixedTarget(source, target, settings, std::move(targets), work, outUsesTarget,
                                               metrics, nullptr, decimation.run());
    }

    // An outcome that fell short. The tests see resultCount come back in a raised absolute target,
    // and fraction in a raised percentage and in the warning text, where 0.3 prints as 30%.
    DecimateStatus missed(double resultCount, double fraction)
    {
        DecimateStatus status;
        status.targetReached = false;
        status.resultCount = resultCount;
        status.fraction = fraction;
        return status;
    }

    // An optional, so that the guard can be built in the constructor body after
    // installPipelineServices(); a plain member would be constructed before the body runs. As the
    // first member it is also destroyed last.
    std::optional<qvn::Service<qvnx::ISettingsAccess>::Guard> settingsAccess;
    LogCapture log;
    FakeDecimation decimation;
    Asset source;
    Asset target;
    CompactSettings settings;
    CompactWork work;
    bool outUsesTarget = false;
    qvn::Metrics metrics;
};

} // namespace

TEST_F(DriverRun, NothingAskedOnlySaysSoAndLeavesEverythingAlone)
{
    // Drops the flags set by the constructor, so the target passed below has no operation to
    // serve.
    settings = CompactSettings{};
    for (const bool callerFlag : {false, true}) {
        log.info.str("");
        // Both starting values are tried, since a run that wrote false would go unnoticed if the
        // flag had started as false.
        outUsesTarget = callerFlag;
        ASSERT_TRUE(run({{kFaces, true, 100.0}}).ok());
        EXPECT_EQ(log.info.str(), "Skipping optimize\n");
        EXPECT_EQ(outUsesTarget, callerFlag);
        EXPECT_TRUE(target.meshes.empty());
        // A run that gets to work names its node "compact_fixedTarget"; the empty type shows that
        // this one returned earlier.
        EXPECT_EQ(metrics.node()->type, "");
        EXPECT_TRUE(decimation.calls.empty());
    }
    // A level-3 note: nothing at verbosity 2.
    qvn::setVerbosity(2);
    log.info.str("");
    ASSERT_TRUE(run({}).ok());
    EXPECT_EQ(log.info.str(), "");
}

// 100 percent of the faces is already met by the source. The decimator stays idle, but the rest of
// the optimization still runs on the target.
TEST_F(DriverRun, FittingTargetSkipsDecimationAndCleansTheTarget)
{
    ASSERT_TRUE(run({{kFaces, true, 100.0}}).ok());
    EXPECT_NE(log.info.str().find("Geometry fits requested target size. Skipping decimation.\n"), std::string::npos);
    EXPECT_EQ(metrics.node()->type, "compact_fixedTarget");
    EXPECT_TRUE(work.decimationSkipped);
    EXPECT_TRUE(outUsesTarget);
    EXPECT_TRUE(decimation.calls.empty());
    EXPECT_TRUE(childrenOfType(metrics, "decimate").empty());
    // Positions are flat coordinates, three to a vertex: the source square's 15 numbers are five
    // vertices, and merging one leaves four, or 12 numbers.
    ASSERT_EQ(target.meshes.size(), 2u);
    // The duplicated corner is merged in the target; the source keeps it.
    EXPECT_EQ(target.meshes[0]->positions->size(), 12u);
    EXPECT_EQ(source.meshes[0]->positions->size(), 15u);
    // The target must own its meshes; with a shared pointer the merge would have changed the
    // source as well.
    EXPECT_NE(target.meshes[0], source.meshes[0]);
}

// A count equal to the source's already fits, so 4 faces skip decimation and 3 do not. Vertices
// are counted before duplicates are merged: 9 is below the source's 10 and decimates. Deviation
// and screen targets have no source count to compare with, so they decimate.
TEST_F(DriverRun, CountTargetsAreComparedWithTheSourceCounts)
{
    // Two squares: 10 vertices and 4 triangles in the source.
    struct Case {
        CompactTarget target;
        bool decimates;
    };
    const Case cases[] = {
        {{kFaces, false, 4.0}, false},    {{kFaces, false, 3.0}, true},      {{kVertices, false, 10.0}, false},
        {{kVertices, false, 9.0}, true},  {{kVertices, true, 100.0}, false}, {{kFaces, true, 99.0}, true},
        {{kDeviation, false, 0.5}, true}, {{kScreen, false, 800.0}, true},
    };
    for (const Case& c : cases) {
        // The decision is read from whether calls is empty, so calls left from the previous case
        // would make a skipped one look decimated.
        decimation.calls.clear();
        target = Asset();
        const qvn::Result result = run({c.target});
        ASSERT_TRUE(result.ok()) << result.messageText();
        EXPECT_EQ(!decimation.calls.empty(), c.decimates) << static_cast<int>(c.target.kind) << " " << c.target.value;
        EXPECT_EQ(work.decimationSkipped, !c.decimates);
    }
}

TEST_F(DriverRun, ScreenTargetDecimatesWithItsMessage)
{
    ASSERT_TRUE(run({{kScreen, false, 500.0}}).ok());
    EXPECT_NE(log.info.str().find("Decimating meshes using a screen target resolution of 500 pixels.\n"),
              std::string::npos);
    ASSERT_EQ(decimation.calls.size(), 1u);
    const DecimationCall& call = decimation.calls[0];
    EXPECT_FALSE(call.parameters.resetMaterials);
    // The screen target reaches the decimator as a percentage deviation: one pixel in 500 is 100 /
    // 500 = 0.2 percent.
    EXPECT_EQ(call.parameters.targets[0], (CompactTarget{kDeviation, true, 0.2}));
    // The second target keeps its initial value.
    EXPECT_EQ(call.parameters.targets[1], (CompactTarget{kNone, false, 0.0}));
    const auto nodes = childrenOfType(metrics, "decimate");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->reals.count("t"), 1u);
    EXPECT_FALSE(work.decimationSkipped);
    EXPECT_EQ(target.meshes[0]->name, "decimated");
}

// The new target grows from what the first pass reached, not from what was asked: 1000 faces
// reached give 1000 * 1.5 = 1500, and a fraction of 0.3 gives 30 * 1.5 = 45 percent.
TEST_F(DriverRun, MissedCountTargetIsRerunOnceWithTheRaisedTarget)
{
    struct Case {
        CompactTarget first;
        CompactTarget rerun;
    };
    const Case cases[] = {
        {{kFaces, false, 3.0}, {kFaces, false, 1500.0}},
        {{kFaces, true, 20.0}, {kFaces, true, 45.0}},
    };
    for (const Case& c : cases) {
        decimation.calls.clear();
        // Outcomes are used in call order: the first pass misses and the second reports a default
        // status, which needs no further run.
        decimation.outcomes = {missed(1000.0, 0.3), DecimateStatus{}};
        log.info.str("");
        target = Asset();
        ASSERT_TRUE(run({c.first, {kDeviation, false, 0.25}}).ok());
        EXPECT_NE(log.info.str().find("Decimation target missed. Re-running decimation.\n"), std::string::npos);
        ASSERT_EQ(decimation.calls.size(), 2u);
        const DecimationCall& rerun = decimation.calls[1];
        EXPECT_EQ(rerun.parameters.targets[0].kind, c.rerun.kind);
        EXPECT_EQ(rerun.parameters.targets[0].isPercentage, c.rerun.isPercentage);
        EXPECT_DOUBLE_EQ(rerun.parameters.targets[0].value, c.rerun.value);
        // The deviation limit of 0.25 passed as second target is dropped for the re-run, leaving
        // the raised count as the one goal.
        EXPECT_EQ(rerun.parameters.targets[1], (CompactTarget{kNone, false, 0.0}));
        EXPECT_FALSE(rerun.parameters.resetMaterials);
        // The re-run starts from a fresh copy, not from the first result.
        EXPECT_EQ(rerun.firstMeshName, "");
        EXPECT_EQ(childrenOfType(metrics, "decimate").size(), 2u);
        // A miss that the re-run makes good is an info line, not a warning.
        EXPECT_EQ(log.warning.str(), "");
    }
}

// With no count target there is nothing to raise, so the miss is accepted: one call, a warning,
// and the decimated mesh stays.
TEST_F(DriverRun, DeviationOnlyMissKeepsTheResultAndWarns)
{
    decimation.outcomes = {missed(3.0, 0.3)};
    ASSERT_TRUE(run({{kDeviation, false, 0.01}}).ok());
    EXPECT_EQ(decimation.calls.size(), 1u);
    EXPECT_EQ(log.info.str().find("Re-running"), std::string::npos);
    EXPECT_NE(log.warning.str().find("Decimation target could not be reached (decimated to 30%)."), std::string::npos);
    // The first decimation's result is what the target holds.
    EXPECT_EQ(target.meshes[0]->name, "decimated");
}

// Lost materials are not a missed target. Under the fixture's default increment they are reported,
// but the result is kept.
TEST_F(DriverRun, MaterialsLostWarnsAndAPositiveIncrementDoesNotRerun)
{
    DecimateStatus lost;
    lost.materialsLost = true;
    decimation.outcomes = {lost};
    ASSERT_TRUE(run({{kFaces, false, 3.0}}).ok());
    EXPECT_NE(log.warning.str().find("Materials were lost during decimation."), std::string::npos);
    EXPECT_EQ(decimation.calls.size(), 1u);
}

// A negative increment switches the remedy: instead of raising the target, the second pass keeps
// the target and gives up the UVs. Either warning, lost materials or a missed target, triggers it;
// a first pass without one is final.
TEST_F(DriverRun, NegativeIncrementRerunsWithoutUvsOnlyAfterAWarning)
{
    settings.decimationRerunIncrement = -1.0;
    settings.keepMaterialsUVs = true;
    settings.keepTiledUVs = true;
    DecimateStatus lost;
    lost.materialsLost = true;
    struct Case {
        DecimateStatus first;
        std::size_t calls;
        const char* warning;
    };
    const Case cases[] = {
        {DecimateStatus{}, 1, ""},
        {lost, 2, "Materials were lost during decimation."},
        {missed(3.0, 0.5), 2, "Decimation target could not be reached (decimated to 50%)."},
    };
    for (const Case& c : cases) {
        decimation.calls.clear();
        decimation.outcomes = {c.first, DecimateStatus{}};
        log.warning.str("");
        target = Asset();
        ASSERT_TRUE(run({{kFaces, false, 3.0}}).ok());
        ASSERT_EQ(decimation.calls.size(), c.calls);
        EXPECT_NE(log.warning.str().find(c.warning), std::string::npos);
        EXPECT_EQ(childrenOfType(metrics, "decimate").size(), c.calls);
        for (const auto* node : childrenOfType(metrics, "decimate"))
            EXPECT_EQ(node->reals.count("t"), 1u);
        // On again in each case's first call, so the re-run of the case before did not switch it
        // off in the caller's settings.
        EXPECT_TRUE(decimation.calls[0].keepMaterialsUVs);
        if (c.calls == 2) {
            const DecimationCall& rerun = decimation.calls[1];
            EXPECT_FALSE(rerun.keepMaterialsUVs);
            EXPECT_FALSE(rerun.keepTiledUVs);
            EXPECT_FALSE(rerun.parameters.resetMaterials);
            EXPECT_EQ(rerun.firstMeshName, "");
        }
    }
}

// The decimator's code and message come back unchanged. By then the output flag is already set and
// the timed node already recorded, so a failed run still shows its decimation in the metrics.
TEST_F(DriverRun, DecimationFailureStopsTheRunAfterRecordingItsNode)
{
    decimation.result = qvn::Result::failure("decimator broke");
    const qvn::Result result = run({{kFaces, false, 3.0}});
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "decimator broke");
    EXPECT_TRUE(outUsesTarget);
    const auto nodes = childrenOfType(metrics, "decimate");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->reals.count("t"), 1u);
}

TEST_F(DriverRun, AFailedRerunFailsTheRun)
{
    // A positive increment re-runs with a raised count target; a negative one without UVs.
    for (const double increment : {1.5, -1.0}) {
        settings.decimationRerunIncrement = increment;
        decimation.calls.clear();
        decimation.outcomes = {missed(1000.0, 0.3)};
        // Call 0 succeeds with a miss, which asks for a re-run under both increments; from call 1
        // on the fake returns laterResult.
        decimation.laterFrom = 1;
        decimation.laterResult = qvn::Result::failure("re-run broke");
        target = Asset();
        const qvn::Result result = run({{kFaces, false, 3.0}});
        EXPECT_EQ(decimation.calls.size(), 2u) << increment;
        EXPECT_EQ(result.code(), 4) << increment;
        EXPECT_EQ(result.messageText(), "re-run broke") << increment;
    }
}

// Without remeshing a re-run starts from a fresh copy of the source: what the early steps did
// to the target (here the animation key reduction) is undone for it.
TEST_F(DriverRun, RerunWithoutRemeshingStartsFromTheSourceAgain)
{
    // Three keys on a straight line: the middle one adds nothing, so a reduction leaves 2.
    source.animations.push_back(straightLineAnimation());
    settings.simplifyAnimations = true;
    settings.animationSimplification = 0;
    decimation.outcomes = {missed(1000.0, 0.3), DecimateStatus{}};
    ASSERT_TRUE(run({{kFaces, false, 3.0}}).ok());
    ASSERT_EQ(decimation.calls.size(), 2u);
    EXPECT_EQ(decimation.calls[0].animationKeys, 2u);
    // Three keys again, where the first pass saw two: the second pass works on a new copy of the
    // source, without the earlier reduction.
    EXPECT_EQ(decimation.calls[1].animationKeys, 3u);
    EXPECT_EQ(decimation.calls[1].firstMeshName, "");
    EXPECT_EQ(keyCount(source.animations[0]), 3u);
}

TEST_F(DriverRun, AnimationModesOutsideTheTableSkipTheReduction)
{
    source.animations.push_back(straightLineAnimation());
    settings.simplifyAnimations = true;
    // 0 to 2 are the modes with a tolerance record; 3 and -1 lie just outside on either side. An
    // unknown mode is no error: the run succeeds and all three keys stay.
    for (const std::int32_t mode : {0, 1, 2, 3, -1}) {
        target = Asset();
        settings.animationSimplification = mode;
        ASSERT_TRUE(run({{kFaces, true, 100.0}}).ok());
        EXPECT_EQ(keyCount(target.animations.at(0)), mode >= 0 && mode <= 2 ? 2u : 3u) << mode;
    }
}

// The start record is the same for all modes, while the end record loosens from mode 0 to mode 2
// in translation, rotation and scale. Time stays at 1e-6 throughout.
TEST(KeyReductionTolerances, EndRecordsByMode)
{
    const auto start = qvnx::ops::keyReductionStart();
    EXPECT_EQ(start.time, 1e-6);
    EXPECT_EQ(start.translation, 1e-6);
    EXPECT_EQ(start.rotation, 1e-5);
    EXPECT_EQ(start.scale, 1e-6);
    struct Case {
        std::int32_t mode;
        double translation, rotation, scale;
    };
    for (const Case& c : {Case{0, 1e-6, 0.01, 1e-6}, Case{1, 0.01, 0.1, 0.01}, Case{2, 0.1, 0.25, 0.1}}) {
        const auto end = qvnx::ops::keyReductionEnd(c.mode);
        ASSERT_TRUE(end) << c.mode;
        EXPECT_EQ(end->time, 1e-6);
        EXPECT_EQ(end->translation, c.translation);
        EXPECT_EQ(end->rotation, c.rotation);
        EXPECT_EQ(end->scale, c.scale);
    }
    // An empty result for an unknown mode is what lets the driver leave the animation as it is.
    EXPECT_FALSE(qvnx::ops::keyReductionEnd(3));
    EXPECT_FALSE(qvnx::ops::keyReductionEnd(-1));
}
