/*
 * Drives the unwrap and atlas packing code end to end on small generated meshes and checks what it
 * leaves in the asset, the unwrap set, the metrics and the log. Most tests build an asset, list
 * its meshes in an UnwrapSet and run the whole group; the others call the per-mesh or multi-mesh
 * drivers directly, some with a layout function of their own. The drivers write into the objects
 * passed to them, so the checks read the asset and set after the call. Each run is given a
 * DriverEnvironment that is alive before the drivers are called, and log checks read the text it
 * has gathered so far.
 */
#include "uv/UnwrapDrivers.h"
#include "asset/Asset.h"
#include "asset/Measurements.h"
#include "asset/Mesh.h"
#include "compact_params/AtlasGroup.h"
#include "core/Chart.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/ProcessFacts.h"
#include "core/Services.h"
#include "core/UvUnwrapServices.h"
#include "tests/uv/support/DriverFixtures.h"
#include "uv/AtlasPacking.h"
#include "uv/UvPredicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace unwrap_driver_tests {

using driver_fixtures::DriverEnvironment;
using qvnx::ops::PackingParams;
using qvnx::ops::UnwrapParams;
using qvnx::ops::UnwrapSet;

// Lists the mesh indices in ascending order, so entry m of chartCounts and triangleOrders belongs
// to asset mesh m. Passing -1 as uvSetIndex asks for a new UV set on each mesh instead of a given
// one.
UnwrapSet setOfAllMeshes(const qvnx::Asset& asset, std::int32_t uvSetIndex = 0)
{
    UnwrapSet set;
    for (std::uint64_t m = 0; m < asset.meshes.size(); ++m)
        set.meshIndices.push_back(m);
    set.uvSetIndex = uvSetIndex;
    return set;
}

// Holds what one group run returns beside its changes to the asset and set. The uvSets map goes
// from mesh index to the UV set that was written, and meshes without a result have no entry.
struct GroupRun {
    qvn::Result result;
    std::map<std::int32_t, std::int32_t> uvSets;
    qvn::Metrics metrics = qvn::Metrics::create();
};

GroupRun unwrapAndPack(qvnx::Asset& asset, UnwrapSet& set, const UnwrapParams& params = {},
                       const PackingParams& packing = {})
{
    GroupRun run;
    run.result = qvn::unwrapAndPackAtlasGroup(asset, set, params, packing, run.uvSets, run.metrics, nullptr);
    return run;
}

// The cube is mesh 0 and the sphere mesh 1; tests index results by this order, for example when
// they expect six charts in the first count.
qvnx::Asset cubeAndSphere()
{
    qvnx::Asset asset;
    driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::cube()));
    driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(driver_fixtures::uvSphere(8, 12)));
    return asset;
}

// A missing name gives an empty string, so a comparison with the expected text fails as an
// ordinary test failure instead of dereferencing the end iterator.
std::string textOf(const qvn::Metrics& metrics, const std::string& name)
{
    const auto found = metrics.node()->texts.find(name);
    return found == metrics.node()->texts.end() ? std::string() : found->second;
}

// Rasterises every chart at the resolution by texel centres (strictly inside a triangle) and
// returns the number of texels that triangles of two different charts cover.
std::uint64_t texelsSharedByCharts(const qvn::ChartList& charts, int resolution)
{
    // Each cell holds the index of the last chart that covered the texel, or -1 for none. Widening
    // the first factor makes the product a size_t calculation rather than an int one.
    std::vector<std::int64_t> owner(std::size_t(resolution) * resolution, -1);
    std::uint64_t shared = 0;
    for (std::uint64_t k = 0; k < charts.size(); ++k) {
        const qvn::Chart& chart = *charts.at(k);
        for (std::uint64_t t = 0; t < chart.uvIndices.size() / 3; ++t) {
            qvn::UvPoint p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = qvn::chartTriangleCorner(chart, t, c);
            // Twice the signed area: its sign gives the winding, which the inside test below
            // needs. Triangles of zero area cover no texel centre and are skipped.
            const double area = (p[1].u - p[0].u) * (p[2].v - p[0].v) - (p[2].u - p[0].u) * (p[1].v - p[0].v);
            if (area == 0.0)
                continue;
            // The two lambdas give the inclusive texel range of the triangle's bounding box,
            // clamped to the grid so that owner is never indexed outside. At resolution 1024, u
            // from 0.25 to 0.5 gives columns 256 to 512; the box may be a little too wide, since
            // the centre test decides.
            const auto lo = [&](double a, double b, double c) {
                return std::max(0, int(std::floor(std::min({a, b, c}) * resolution)));
            };
            const auto hi = [&](double a, double b, double c) {
                return std::min(resolution - 1, int(std::ceil(std::max({a, b, c}) * resolution)));
            };
            for (int j = lo(p[0].v, p[1].v, p[2].v); j <= hi(p[0].v, p[1].v, p[2].v); ++j)
                for (int i = lo(p[0].u, p[1].u, p[2].u); i <= hi(p[0].u, p[1].u, p[2].u); ++i) {
                    const double u = (i + 0.5) / resolution;
                    const double v = (j + 0.5) / resolution;
                    bool inside = true;
                    for (int e = 0; e < 3; ++e) {
                        const qvn::UvPoint& a = p[e];
                        const qvn::UvPoint& b = p[(e + 1) % 3];
                        // The sign tells on which side of edge a-b the centre lies. Multiplying by
                        // area makes the test work for both windings. For corners (0,0), (1,0),
                        // (0,1) the area value is 1 and the point (0.25, 0.25) gives 0.25, 0.5 and
                        // 0.25, so it is inside. A centre exactly on an edge gives 0 and counts as
                        // outside, so charts that merely touch there share nothing.
                        const double side = (b.u - a.u) * (v - a.v) - (u - a.u) * (b.v - a.v);
                        inside = inside && side * area > 0.0;
                    }
                    if (!inside)
                        continue;
                    std::int64_t& cell = owner[std::size_t(j) * resolution + i];
                    // Overlap within one chart is not counted. Charts are visited in order, so a
                    // texel under three charts adds 2; a result of zero still means that no texel
                    // is shared.
                    if (cell >= 0 && cell != std::int64_t(k))
                        ++shared;
                    cell = std::int64_t(k);
                }
        }
    }
    return shared;
}

TEST(UnwrapDriversTest, UnwrapsAndPacksAGroupEndToEnd)
{
    DriverEnvironment env;
    qvnx::Asset asset = cubeAndSphere();
    UnwrapSet set = setOfAllMeshes(asset);
    const GroupRun run = unwrapAndPack(asset, set);
    ASSERT_TRUE(run.result.ok()) << run.result.messageText();

    const std::string info = env.log.info();
    EXPECT_NE(info.find("Unwrapping 2 meshes."), std::string::npos);
    EXPECT_NE(info.find("Packing " + std::to_string(set.charts.size()) + " charts into atlas."), std::string::npos);
    EXPECT_EQ(textOf(run.metrics, "unwrappingMethod"), "isometric");
    EXPECT_EQ(run.metrics.getInteger("countCharts"), set.charts.size());
    // Only the presence of the two keys is checked, because a run that adds no charts may rightly
    // record 0.
    EXPECT_EQ(run.metrics.node()->integers.count("countChartsFromSplitting"), 1u);
    EXPECT_EQ(run.metrics.node()->integers.count("countChartsFromReunwrap"), 1u);
    EXPECT_GT(run.metrics.getReal("packingEfficiency"), 0.0);

    ASSERT_EQ(set.chartCounts.size(), 2u);
    // One chart per cube face. Charts are stored mesh by mesh, so the first six areas, summed at
    // the end of this test, are the cube's.
    EXPECT_EQ(set.chartCounts[0], 6u);
    EXPECT_EQ(set.chartCounts[0] + set.chartCounts[1], set.charts.size());
    EXPECT_EQ(set.chartAreas.size(), set.charts.size());
    EXPECT_EQ(run.uvSets, (std::map<std::int32_t, std::int32_t>{{0, 0}, {1, 0}}));
    for (std::size_t m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const qvnx::Mesh& mesh = *asset.meshes[m];
        EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
        EXPECT_TRUE(driver_fixtures::uvsInUnitSquare(mesh));
        // The expected order is 0, 1, 2 and so on with one entry per triangle, meaning that the
        // run left the triangles in their original sequence.
        std::vector<std::uint32_t> identity(mesh.positionIndices.size() / 3);
        std::iota(identity.begin(), identity.end(), 0u);
        EXPECT_EQ(set.triangleOrders[m].vector(), identity);
    }
    EXPECT_EQ(texelsSharedByCharts(set.charts, 1024), 0u);

    // A cube's faces each have area 1; a mesh's chart areas sum to its surface.
    EXPECT_NEAR(std::accumulate(set.chartAreas.begin(), set.chartAreas.begin() + 6, 0.0), 6.0, 1e-9);
}

TEST(UnwrapDriversTest, EveryMethodRunsAndOthersRunAsIsometric)
{
    struct Case {
        std::int32_t method;
        const char* name;
    };
    // Method 9 stands for a value without a layout of its own: it must succeed and be reported as
    // isometric, the same as method 0.
    const Case cases[] = {{0, "isometric"},     {1, "forwardBijective"}, {2, "fixedBoundary"},
                          {3, "fastConformal"}, {4, "conformal"},        {9, "isometric"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Built anew for each case, so the log searched below holds the text of this method's run
        // alone.
        DriverEnvironment env;
        qvnx::Asset asset;
        driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::cube()));
        UnwrapSet set = setOfAllMeshes(asset);
        UnwrapParams params;
        params.method = c.method;
        const GroupRun run = unwrapAndPack(asset, set, params);
        ASSERT_TRUE(run.result.ok()) << run.result.messageText();
        EXPECT_NE(env.log.info().find("Unwrapping 1 mesh.\n"), std::string::npos);
        EXPECT_EQ(textOf(run.metrics, "unwrappingMethod"), c.name);
        EXPECT_TRUE(asset.meshes[0]->validate(false).ok());
        EXPECT_TRUE(driver_fixtures::uvsInUnitSquare(*asset.meshes[0]));
        EXPECT_EQ(texelsSharedByCharts(set.charts, 256), 0u);
    }
}

TEST(UnwrapDriversTest, MeshesThatCannotBeUnwrappedOrDrawn)
{
    DriverEnvironment env;
    qvnx::Asset asset;
    driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::cube()));
    // Two position indices do not make up one triangle (2 / 3 is 0), so this mesh has nothing to
    // unwrap. It must be passed over without failing the group.
    auto tiny = std::make_shared<qvnx::Mesh>();
    tiny->positions->vector() = {0, 0, 0, 1, 0, 0};
    tiny->positionIndices.vector() = {0, 1};
    driver_fixtures::addMesh(asset, tiny);
    // The last argument leaves this cube without a node that instances it, so it is unwrapped like
    // the first but has no size in the world.
    driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::cube()), false);
    UnwrapSet set = setOfAllMeshes(asset, -1);
    const GroupRun run = unwrapAndPack(asset, set);
    ASSERT_TRUE(run.result.ok()) << run.result.messageText();

    // The skipped mesh keeps its place with a count of 0, which puts the charts of mesh 2 at
    // indices 6 to 11. It also gets no UV set and no entry in the map.
    EXPECT_EQ(set.chartCounts, (std::vector<std::uint64_t>{6, 0, 6}));
    EXPECT_EQ(asset.meshes[1]->getNumUvSets(), 0u);
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 1u);
    EXPECT_EQ(run.uvSets, (std::map<std::int32_t, std::int32_t>{{0, 0}, {2, 0}}));
    // The mesh no node instances has no world area: its charts pack to nothing.
    for (std::size_t k = 6; k < 12; ++k)
        EXPECT_EQ(set.chartAreas[k], 0.0);
    for (double value : asset.meshes[2]->uvSets[0])
        EXPECT_EQ(value, 0.0);
}

TEST(UnwrapDriversTest, NewUvSetsAreAppendedAndRecorded)
{
    DriverEnvironment env;
    qvnx::Asset asset = cubeAndSphere();
    asset.meshes[0]->addUvSet();
    // A single recognisable point marks the existing set, so the check further down can tell that
    // it was left alone.
    asset.meshes[0]->uvSets[0].vector() = {0.25, 0.75};
    UnwrapSet set = setOfAllMeshes(asset, -1);
    const GroupRun run = unwrapAndPack(asset, set);
    ASSERT_TRUE(run.result.ok()) << run.result.messageText();
    // Mesh 0 already had set 0, so its result goes to set 1; mesh 1 had none, so its new set is
    // number 0. The same request therefore gives different indices per mesh, and callers must read
    // them from the map.
    EXPECT_EQ(run.uvSets, (std::map<std::int32_t, std::int32_t>{{0, 1}, {1, 0}}));
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 2u);
    EXPECT_EQ(asset.meshes[0]->uvSets[0].vector(), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(asset.meshes[1]->getNumUvSets(), 1u);
}

TEST(UnwrapDriversTest, BadGroupsAreRefusedWithTheMeshesUnchanged)
{
    DriverEnvironment env;
    qvnx::Asset asset;
    driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::cube()));
    const std::vector<std::uint32_t> indices = asset.meshes[0]->positionIndices.vector();

    UnwrapSet missing = setOfAllMeshes(asset);
    // The asset has one mesh, so index 4 does not exist. The group also names the valid mesh 0,
    // which shows that a bad entry stops the run before the good meshes are touched.
    missing.meshIndices.push_back(4);
    const GroupRun missingRun = unwrapAndPack(asset, missing);
    EXPECT_EQ(missingRun.result.code(), 1);
    EXPECT_EQ(missingRun.result.messageText(), "The atlas group names mesh 4, which the asset does not have.");

    UnwrapSet set = setOfAllMeshes(asset);
    PackingParams unusable;
    // A resolution of zero is refused before unwrapping starts, which is why the set must still
    // have no charts afterwards.
    unusable.packingResolution = 0;
    EXPECT_EQ(unwrapAndPack(asset, set, {}, unusable).result.code(), 1);

    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 0u);
    EXPECT_EQ(asset.meshes[0]->positionIndices.vector(), indices);
    EXPECT_TRUE(set.charts.empty());

    // An empty group succeeds without doing anything: no metrics are recorded. Since the log is
    // shared by the whole test, the empty info text also covers the two refused runs above.
    UnwrapSet empty;
    const GroupRun emptyRun = unwrapAndPack(asset, empty);
    EXPECT_TRUE(emptyRun.result.ok());
    EXPECT_EQ(env.log.info(), "");
    EXPECT_TRUE(emptyRun.metrics.node()->integers.empty());
}

TEST(UnwrapDriversTest, SplitChartsAddUpOverTheMeshes)
{
    // How many charts the overlap repair adds to each mesh on its own, then to both at once.
    const auto splitCount = [](const std::vector<uv_fixtures::TestMesh>& meshes) {
        DriverEnvironment env;
        qvnx::Asset asset;
        for (const uv_fixtures::TestMesh& mesh : meshes)
            driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(mesh));
        UnwrapSet set = setOfAllMeshes(asset);
        UnwrapParams params;
        // Zero switches off re-unwrapping of distorted charts, so any added chart comes from
        // splitting alone; the zero re-unwrap count checked below confirms it.
        params.maxAngleError = 0.0;
        qvn::Metrics metrics = qvn::Metrics::create();
        // The folded layout stands in for the usual method and makes charts overlap themselves,
        // which gives the repair something to split. One metrics object serves all meshes of the
        // call, so the count has to add up across them.
        EXPECT_TRUE(qvn::unwrapMeshes(asset, set, params, metrics, nullptr, driver_fixtures::foldedMethod).ok());
        EXPECT_EQ(metrics.getInteger("countChartsFromReunwrap"), 0u);
        return metrics.getInteger("countChartsFromSplitting");
    };
    const uv_fixtures::TestMesh grid = uv_fixtures::flatGrid(8, 8);
    const uv_fixtures::TestMesh sphere = driver_fixtures::uvSphere(8, 12);
    const std::uint64_t gridSplits = splitCount({grid});
    const std::uint64_t sphereSplits = splitCount({sphere});
    // Without these two checks the sum below could hold as 0 = 0 + 0 and prove nothing.
    EXPECT_GT(gridSplits, 0u);
    EXPECT_GT(sphereSplits, 0u);
    EXPECT_EQ(splitCount({grid, sphere}), gridSplits + sphereSplits);
}

TEST(UnwrapDriversTest, ReunwrappingGoesOnUntilNoChartIsDistorted)
{
    DriverEnvironment env;
    // Every layout comes out squashed to a twentieth of its height: only charts of one
    // triangle, which are never marked, end the loop.
    const auto squashed = [](qvn::Chart& chart, const qvn::DoubleVector& positions,
                             const qvn::ChartUnwrapParams& params) {
        qvn::Result result = qvn::parameterizeChart(chart, positions, params);
        // The uvs array holds u and v in turn, so starting at 1 and stepping by 2 scales only v. A
        // layout with correct angles thus becomes strongly distorted, however small the chart is.
        for (std::size_t k = 1; k < chart.uvs.size(); k += 2)
            chart.uvs[k] *= 0.05;
        return result;
    };
    qvnx::Asset asset;
    driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::flatGrid(3, 3)));
    UnwrapSet set = setOfAllMeshes(asset);
    UnwrapParams noLimit;
    // With no limit the first pass accepts the squashed layout and leaves its charts distorted,
    // which gives the loop called directly below its starting state.
    noLimit.maxAngleError = 0.0;
    qvn::Metrics metrics = qvn::Metrics::create();
    ASSERT_TRUE(qvn::unwrapMeshes(asset, set, noLimit, metrics, nullptr, squashed).ok());
    EXPECT_EQ(metrics.getInteger("countChartsFromReunwrap"), 0u);

    qvnx::Mesh& mesh = *asset.meshes[0];
    qvn::ChartList charts;
    charts.moveAllFrom(set.charts);
    const std::uint64_t before = charts.size();
    UnwrapParams limited;
    limited.maxAngleError = 5.0;
    qvn::UIntVector order;
    const qvn::ReunwrapOutcome outcome = qvn::reunwrapWhileDistorted(mesh, charts, order, 0, limited, squashed);
    // More rounds than a fixed small bound would allow.
    EXPECT_GT(outcome.rounds, 3);
    // The reported number is the net growth of the list: a chart that is replaced by several
    // others counts only for the extra ones.
    EXPECT_EQ(outcome.addedCharts, charts.size() - before);
    EXPECT_GT(charts.size(), before);
    // The loop ends only when no chart of two or more triangles exceeds the limit.
    bool stillDistorted = false;
    for (std::uint64_t k = 0; k < charts.size(); ++k) {
        const qvn::Chart& chart = *charts.at(k);
        double average = 0.0;
        // The distortion is measured in radians while maxAngleError is in degrees, so the limit of
        // 5 is converted to about 0.087 before comparing. Three position indices make one
        // triangle, hence the size test above 3. The average is needed only as an output argument.
        double largest = 0.0;
        if (chart.positionIndices.size() > 3 &&
            qvnx::computeUvAngleDistortion(mesh, chart.positionIndices, chart.uvIndices, chart.uvs, average, largest)
                .ok())
            stillDistorted = stillDistorted || largest > 5.0 * std::numbers::pi / 180.0;
    }
    EXPECT_FALSE(stillDistorted);
    EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
    // The order needs one entry per triangle. This is asserted first because the next check reads
    // the last entry, and on an empty order size() - 1 would wrap around.
    ASSERT_EQ(order.size(), mesh.positionIndices.size() / 3);
    EXPECT_EQ(order[order.size() - 1], order.size() - 1);
}

TEST(UnwrapDriversTest, UvSetsDoNotDependOnTheThreadCount)
{
    const auto unwrapWith = [](int threads) {
        DriverEnvironment env;
        // The thread count is set before any work starts and stays in force after the lambda
        // returns, so the test sets it back to 0 once both runs are done.
        qvn::setThreadCount(threads);
        qvnx::Asset asset = cubeAndSphere();
        driver_fixtures::addMesh(asset, driver_fixtures::meshFrom(uv_fixtures::tube(16, 8, true)));
        UnwrapSet set = setOfAllMeshes(asset);
        EXPECT_TRUE(unwrapAndPack(asset, set).result.ok());
        // The UV values are copied out because the asset is local to the lambda. They are later
        // compared for exact equality, with no tolerance, so work done in parallel must not change
        // even the rounding.
        std::vector<std::vector<double>> uvs;
        for (const auto& mesh : asset.meshes)
            uvs.push_back(mesh->uvSets[0].vector());
        return uvs;
    };
    const auto one = unwrapWith(1);
    const auto eight = unwrapWith(8);
    qvn::setThreadCount(0);
    EXPECT_EQ(one, eight);
}

// Two quads whose UV points are not shared: two islands in the input layout.
std::shared_ptr<qvnx::Mesh> meshWithTwoUvIslands()
{
    // The two quads share an edge in their positions, so by connectivity the mesh is one piece;
    // only the UV indices below separate them.
    auto mesh = driver_fixtures::meshFrom(uv_fixtures::flatGrid(2, 1));
    mesh->addUvSet();
    // Triangles 0, 1 (quad 0) and 2, 3 (quad 1) over vertices 0..5 (x + 3y).
    mesh->uvSets[0].vector() = {0, 0, 1, 0, 1, 1, 0, 1, 2, 0, 3, 0, 3, 1, 2, 1};
    // Quad 0 uses UV points 0 to 3 and quad 1 points 4 to 7. No index occurs in both, which makes
    // the common edge a seam.
    mesh->uvIndexSets[0].vector() = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    return mesh;
}

TEST(UnwrapDriversTest, ExistingChartsComeFromTheInputLayout)
{
    DriverEnvironment env;
    auto mesh = meshWithTwoUvIslands();
    qvn::ChartList charts;
    qvn::UIntVector order;
    qvn::Metrics metrics = qvn::Metrics::create();
    ASSERT_TRUE(qvn::unwrapMeshWithMethod(*mesh, charts, UnwrapParams(), order, metrics, nullptr, 0, 1).ok());
    // Two charts can only come from the UV layout, as the triangles themselves are all connected.
    EXPECT_EQ(charts.size(), 2u);
    EXPECT_NE(env.log.info().find("Detecting existing charts from input.\n"), std::string::npos);
    EXPECT_NE(env.log.info().find("Done detecting existing input charts.\n"), std::string::npos);
    EXPECT_EQ(env.log.warning(), "");
    EXPECT_EQ(qvn::getVerbosity(), 4);

    // A triangle with two equal UV indices makes the layout unusable: the charts come from
    // the triangles' connectivity (one piece) instead.
    auto degenerate = meshWithTwoUvIslands();
    // Entry 7 is corner 1 of triangle 2 (7 = 2 * 3 + 1). Changing it from 5 to 4 repeats corner 0,
    // so the triangle reads 4, 4, 6.
    degenerate->uvIndexSets[0][7] = 4;
    // A separate list keeps the two charts found above out of the count checked below.
    qvn::ChartList fromTriangles;
    ASSERT_TRUE(
        qvn::unwrapMeshWithMethod(*degenerate, fromTriangles, UnwrapParams(), order, metrics, nullptr, 0, 1).ok());
    EXPECT_NE(env.log.warning().find(
                  "WARNING: Input UV-Indices will not be used because they contain degenerate triangles.\n"),
              std::string::npos)
        << env.log.warning();
    EXPECT_EQ(fromTriangles.size(), 1u);
}

// Segmentation that throws, to show the verbosity comes back when an exception passes.
class ThrowingUnwrapServices : public qvn::IUvUnwrapServices {
public:
    qvn::Result segmentCharts(const qvn::UIntVector&, const qvn::DoubleVector&, const qvn::UIntVector*, qvn::ChartList&,
                              const qvn::SegmentationParams&, qvn::UIntVector&, qvn::CommonProgressUpdate*) override
    {
        throw std::runtime_error("segmentation failed");
    }
    bool hasUvOverlaps(std::span<const std::uint32_t>, std::span<const double>) override { return false; }
};

TEST(UnwrapDriversTest, VerbosityComesBackWhenDetectionThrows)
{
    DriverEnvironment env;
    // Has to be in place before the unwrap call, which reaches segmentCharts while it detects
    // charts from the input layout.
    qvn::Service<qvn::IUvUnwrapServices>::install(std::make_shared<ThrowingUnwrapServices>());
    auto mesh = meshWithTwoUvIslands();
    qvn::ChartList charts;
    qvn::UIntVector order;
    qvn::Metrics metrics = qvn::Metrics::create();
    EXPECT_THROW(qvn::unwrapMeshWithMethod(*mesh, charts, UnwrapParams(), order, metrics, nullptr, 0, 1),
                 std::runtime_error);
    // The exception leaves the driver without a normal return, so the level must be restored
    // during unwinding and not by a statement at the end of the detection.
    EXPECT_EQ(qvn::getVerbosity(), 4);
}

} // namespace unwrap_driver_tests
