// The road of a target from the configuration to the count at which the decimator's collapse
// loop stops, and the conversions along it.
#include "ConfigSnippets.h"
#include "PipelineTestSupport.h"

#include "pipeline/TargetConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace pipeline_test;
using qvnx::ops::CompactTarget;
using qvnx::ops::DecimateParameters;
using qvnx::ops::DecimateStatus;
using qvnx::ops::DecimationStop;
using qvnx::ops::StopKind;

namespace {

qvnx::Asset gridAsset(std::uint32_t columns, std::uint32_t rows, double width)
{
    qvnx::Asset asset;
    addGrid(asset, columns, rows, width, 1.0);
    return asset;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(TargetConversion, FromTheConfigurationToTheCountWhereTheCollapseLoopStops)
{
    LogCapture log;
    // 2000 faces and 1071 vertices over 2 x 1; and a small asset of 12 faces.
    const qvnx::Asset grid = gridAsset(50, 20, 2.0);
    const qvnx::Asset small = gridAsset(2, 3, 1.0);
    struct Row {
        const char* name;
        // The configuration's members, or (null) a target list the configuration cannot give.
        std::optional<std::string> config;
        std::vector<CompactTarget> list;
        bool remeshed; // the remeshing rule turns percentages into counts of the source first
        const qvnx::Asset* asset;
        StopKind kind;
        std::uint64_t limit;
        std::uint64_t total;
        std::uint64_t loopStop;
        double deviation;
        const char* line; // the log line's end
    };
    // clang-format off
    const std::vector<Row> rows = {
        // The 100 % default: no optimisation at all, or a decimator without a target.
        {"no sections", "", {}, false, &grid, StopKind::kFaces, 2000, 2000, 2000, -1.0,
         "a target number of 100% of faces."},
        {"decimator without a target", decimator(kKeepUvs), {}, false, &grid, StopKind::kFaces, 2000, 2000, 2000,
         -1.0, "a target number of 100% of faces."},
        // Faces, by the decimation rule (percent / 100 x count, truncated).
        {"face percentage", decimator(R"("target":{"faces":{"percentage":33.3}},)" + std::string(kKeepUvs)), {},
         false, &grid, StopKind::kFaces, 665, 2000, 665, -1.0, "a target number of 33.3% of faces."},
        {"face value", decimator(R"("target":{"faces":{"value":40}},)" + std::string(kKeepUvs)), {}, false, &grid,
         StopKind::kFaces, 40, 2000, 40, -1.0, "a target number of 40 faces."},
        // Faces after remeshing, by the remeshing rule (percent x 0.01 x count, rounded up).
        {"remesher face percentage", remesher(R"("faces":{"percentage":33.3})"), {}, true, &grid,
         StopKind::kFaces, 666, 2000, 666, -1.0, "a target number of 666 faces."},
        {"remesher without faces", remesher(""), {}, true, &grid, StopKind::kFaces, 2000, 2000, 2000, -1.0,
         "a target number of 2000 faces."},
        // Deviations: the search runs down to 0.1 % of the faces (at least one) below an upper
        // limit, all faces unless a count target gives it.
        {"deviation value", decimator(R"("target":{"deviation":{"value":0.01}},)" + std::string(kKeepUvs)), {},
         false, &grid, StopKind::kFaces, 2000, 2000, 2, 0.01, "an upper limit of 100% of faces."},
        {"deviation percentage of the largest side",
         decimator(R"("target":{"deviation":{"percentage":2}},)" + std::string(kKeepUvs)), {}, false, &grid,
         StopKind::kFaces, 2000, 2000, 2, 0.04, "an upper limit of 100% of faces."},
        {"faces and deviation",
         decimator(R"("target":{"faces":{"percentage":50},"deviation":{"value":0.01}},)" + std::string(kKeepUvs)),
         {}, false, &grid, StopKind::kFaces, 1000, 2000, 2, 0.01, "an upper limit of 50% of faces."},
        {"zero deviation: no search",
         decimator(R"("target":{"faces":{"value":40},"deviation":{"value":0}},)" + std::string(kKeepUvs)), {},
         false, &grid, StopKind::kFaces, 40, 2000, 40, 0.0, "an upper limit of 40 faces."},
        {"deviation on a small asset", decimator(R"("target":{"deviation":{"value":0.01}},)" + std::string(kKeepUvs)),
         {}, false, &small, StopKind::kFaces, 12, 12, 1, 0.01, "an upper limit of 100% of faces."},
        // A screen size of p pixels is a deviation of 100 / p percent of the largest side.
        {"screen size", decimator(kKeepUvs) + R"(,"modifier":{"screensize":{"pixelTarget":500}})", {}, false, &grid,
         StopKind::kFaces, 2000, 2000, 2, 0.004, "an upper limit of 100% of faces."},
        // Vertices, which only a target list can ask for.
        {"vertex percentage", std::nullopt, {{kVertices, true, 30.0}}, false, &grid, StopKind::kVertices, 321, 1071,
         321, -1.0, "a target number of 30% of vertices."},
        {"vertex percentage after remeshing", std::nullopt, {{kVertices, true, 30.0}}, true, &grid,
         StopKind::kVertices, 322, 1071, 322, -1.0, "a target number of 322 vertices."},
        {"vertex value", std::nullopt, {{kVertices, false, 300.0}}, false, &grid, StopKind::kVertices, 300, 1071, 300,
         -1.0, "a target number of 300 vertices."},
        // Absolute counts are truncated; negative and undefined counts become 0; an entry of
        // no kind counts faces.
        {"fractional face count", std::nullopt, {{kFaces, false, 7.9}}, false, &grid, StopKind::kFaces, 7, 2000, 7,
         -1.0, "a target number of 7 faces."},
        {"negative face count", std::nullopt, {{kFaces, false, -5.0}}, false, &grid, StopKind::kFaces, 0, 2000, 0,
         -1.0, "a target number of 0 faces."},
        {"undefined face count", std::nullopt, {{kFaces, false, kNaN}}, false, &grid, StopKind::kFaces, 0, 2000, 0,
         -1.0, "a target number of 0 faces."},
        {"no kind", std::nullopt, {{kNone, false, 8.0}}, false, &grid, StopKind::kFaces, 8, 2000, 8, -1.0,
         "a target number of 8 faces."},
        // A deviation of -1 counts as none, in either entry; the other entry is the target.
        {"unset deviation first", std::nullopt, {{kDeviation, false, -1.0}, {kFaces, false, 7.0}}, false, &grid,
         StopKind::kFaces, 7, 2000, 7, -1.0, "a target number of 7 faces."},
        {"unset deviation second", std::nullopt, {{kFaces, false, 7.0}, {kDeviation, true, -1.0}}, false, &grid,
         StopKind::kFaces, 7, 2000, 7, -1.0, "a target number of 7 faces."},
        {"deviation first, face percentage second", std::nullopt, {{kDeviation, true, 1.0}, {kFaces, true, 55.0}},
         false, &grid, StopKind::kFaces, 1100, 2000, 2, 0.02, "an upper limit of 55% of faces."},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CompactTarget> targets = row.list;
        if (row.config)
            targets = buildFrom(*row.config, *row.asset).targets;
        if (row.remeshed)
            qvnx::ops::makeCountTargetsAbsolute(targets, qvnx::countAssetVertices(*row.asset),
                                                qvnx::countAssetTriangles(*row.asset));
        DecimateParameters parameters;
        qvnx::ops::convertCompactTargets(targets, parameters);
        const DecimationStop stop = qvnx::ops::decimationStop(parameters.targets, *row.asset);
        EXPECT_EQ(stop.kind, row.kind);
        EXPECT_EQ(stop.limit, row.limit);
        EXPECT_EQ(stop.total, row.total);
        EXPECT_EQ(stop.loopStop, row.loopStop);
        EXPECT_DOUBLE_EQ(stop.deviation, row.deviation);
        EXPECT_EQ(qvnx::ops::decimationStopLine(stop),
                  std::string("Executing decimation with edge collapses, using ") + row.line);
    }
}

TEST(TargetConversion, PercentageRulesAndCounts)
{
    // The remeshing rule rounds up, the decimation rule truncates; both of the same count.
    EXPECT_EQ(qvnx::ops::percentOfCountRoundedUp(33.3, 2000), 666.0);
    EXPECT_EQ(qvnx::ops::percentOfCountTruncated(33.3, 2000), 665u);
    EXPECT_EQ(qvnx::ops::percentOfCountRoundedUp(25.0, 2000), 500.0);
    EXPECT_EQ(qvnx::ops::percentOfCountTruncated(25.0, 2000), 500u);
    EXPECT_EQ(qvnx::ops::truncatedCount(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(qvnx::ops::truncatedCount(-0.5), 0u);
    EXPECT_EQ(qvnx::ops::truncatedCount(kNaN), 0u);

    // Only percentages of vertices and faces become counts.
    std::vector<CompactTarget> targets = {
        {kFaces, true, 33.3}, {kVertices, true, 30.0}, {kDeviation, true, 2.0}, {kFaces, false, 7.5}};
    qvnx::ops::makeCountTargetsAbsolute(targets, 1071, 2000);
    EXPECT_EQ(targets,
              (std::vector<CompactTarget>{
                  {kFaces, false, 666.0}, {kVertices, false, 322.0}, {kDeviation, true, 2.0}, {kFaces, false, 7.5}}));
}

TEST(TargetConversion, SettingsAmountsAndTheDefaultTarget)
{
    EXPECT_EQ(qvnx::ops::compactTargetFrom(kFaces, {true, false, 0.0, 25.0}), (CompactTarget{kFaces, true, 25.0}));
    EXPECT_EQ(qvnx::ops::compactTargetFrom(kDeviation, {true, true, 0.5, 1.0}),
              (CompactTarget{kDeviation, false, 0.5}));
    EXPECT_EQ(qvnx::ops::allFacesTarget(), (CompactTarget{kFaces, true, 100.0}));
    const qvnx::ops::TargetValue all = qvnx::ops::allFacesTargetValue();
    EXPECT_TRUE(all.enabled);
    EXPECT_FALSE(all.isAbsolute);
    EXPECT_EQ(all.percentage, 100.0);
}

TEST(ConvertCompactTargets, MapsKindsAndKeepsMissingEntries)
{
    struct Case {
        std::vector<CompactTarget> in;
        CompactTarget first;
        CompactTarget second;
    };
    const CompactTarget initialFirst{kVertices, false, 20000.0};
    const CompactTarget initialSecond{kNone, false, 0.0};
    // clang-format off
    const Case cases[] = {
        {{{kScreen, false, 200.0}}, {kDeviation, true, 0.5}, initialSecond},
        {{{kScreen, true, 200.0}}, {kDeviation, true, 0.5}, initialSecond},
        {{{kDeviation, false, 0.25}}, {kDeviation, false, 0.25}, initialSecond},
        {{{kDeviation, true, 2.0}}, {kDeviation, true, 2.0}, initialSecond},
        {{{kVertices, true, 30.0}}, {kVertices, true, 30.0}, initialSecond},
        {{{kVertices, false, 300.0}}, {kVertices, false, 300.0}, initialSecond},
        {{{kFaces, false, 500.0}}, {kFaces, false, 500.0}, initialSecond},
        {{{kFaces, true, 50.0}}, {kFaces, true, 50.0}, initialSecond},
        {{{kMegabytes, false, 3.0}}, {kNone, false, 3.0}, initialSecond},
        {{{kFaces, true, 50.0}, {kDeviation, false, 0.1}}, {kFaces, true, 50.0}, {kDeviation, false, 0.1}},
        {{{kFaces, true, 50.0}, {kDeviation, false, 0.1}, {kVertices, false, 9.0}},
         {kFaces, true, 50.0},
         {kDeviation, false, 0.1}},
        {{}, initialFirst, initialSecond},
    };
    // clang-format on
    for (const Case& c : cases) {
        DecimateParameters parameters;
        qvnx::ops::convertCompactTargets(c.in, parameters);
        EXPECT_EQ(parameters.targets[0], c.first) << c.in.size();
        EXPECT_EQ(parameters.targets[1], c.second) << c.in.size();
    }
}

TEST(AdjustDecimationTarget, RaisesTheFirstCountTarget)
{
    DecimateStatus status;
    status.resultCount = 1000.0;
    status.fraction = 0.3;
    struct Case {
        CompactTarget first, second;
        double increment;
        CompactTarget expected;
    };
    // clang-format off
    const Case cases[] = {
        {{kFaces, false, 500.0}, {kDeviation, false, 0.1}, 50.0, {kFaces, false, 1500.0}},
        {{kVertices, false, 500.0}, {kNone, false, 0.0}, 10.0, {kVertices, false, 1100.0}},
        {{kFaces, true, 20.0}, {kNone, false, 0.0}, 50.0, {kFaces, true, 45.0}},
        {{kVertices, true, 20.0}, {kNone, false, 0.0}, 100.0, {kVertices, true, 60.0}},
        // The second target when the first is no count.
        {{kDeviation, true, 1.0}, {kFaces, false, 10.0}, 50.0, {kFaces, false, 1500.0}},
        // No count target: no re-run.
        {{kDeviation, false, 0.1}, {kDeviation, true, 1.0}, 50.0, {kNone, false, 0.0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        DecimateParameters missed;
        missed.targets = {c.first, c.second};
        missed.resetMaterials = false;
        missed.targetTolerance = 1.25;
        const DecimateParameters raised = qvnx::ops::adjustDecimationTarget(missed, status, c.increment);
        EXPECT_EQ(raised.targets[0].kind, c.expected.kind);
        EXPECT_EQ(raised.targets[0].isPercentage, c.expected.isPercentage);
        EXPECT_DOUBLE_EQ(raised.targets[0].value, c.expected.value);
        EXPECT_EQ(raised.targets[1], (CompactTarget{kNone, false, 0.0}));
        EXPECT_FALSE(raised.resetMaterials);
        EXPECT_EQ(raised.targetTolerance, 1.25);
    }
}
