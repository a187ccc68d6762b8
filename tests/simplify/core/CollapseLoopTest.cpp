// The collapse loop end to end through the instance without attributes: targets, ending
// texts, intermediate results and the result mesh.

#include "tests/simplify/support/DecimationFixtures.h"

#include "simplify/Decimator.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using decimation_fixtures::LogCapture;

// A closed UV sphere of radius 1 with `rings` latitude bands and `segments` longitudes.
void uvSphere(std::size_t rings, std::size_t segments, std::vector<double>& positions,
              std::vector<std::uint32_t>& indices)
{
    const double pi = std::acos(-1.0);
    positions.insert(positions.end(), {0.0, 0.0, 1.0});
    for (std::size_t r = 1; r < rings; ++r) {
        const double theta = pi * double(r) / double(rings);
        for (std::size_t s = 0; s < segments; ++s) {
            const double phi = 2.0 * pi * double(s) / double(segments);
            positions.insert(positions.end(),
                             {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    }
    positions.insert(positions.end(), {0.0, 0.0, -1.0});
    const auto south = std::uint32_t(positions.size() / 3 - 1);
    auto at = [&](std::size_t r, std::size_t s) { return std::uint32_t(1 + (r - 1) * segments + s % segments); };
    for (std::size_t s = 0; s < segments; ++s)
        indices.insert(indices.end(), {0u, at(1, s), at(1, s + 1)});
    for (std::size_t r = 1; r + 1 < rings; ++r) {
        for (std::size_t s = 0; s < segments; ++s)
            indices.insert(indices.end(),
                           {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
    for (std::size_t s = 0; s < segments; ++s)
        indices.insert(indices.end(), {at(rings - 1, s), south, at(rings - 1, s + 1)});
}

// Every face has three distinct corners in range, and every vertex is used.
void expectValidMesh(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices)
{
    const std::size_t vertexCount = positions.size() / 3;
    ASSERT_EQ(indices.size() % 3, 0u);
    std::vector<bool> used(vertexCount, false);
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        const std::uint32_t a = indices[3 * f], b = indices[3 * f + 1], c = indices[3 * f + 2];
        ASSERT_LT(std::max({a, b, c}), vertexCount);
        EXPECT_TRUE(a != b && b != c && a != c) << "face " << f;
        used[a] = used[b] = used[c] = true;
    }
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));
    for (double p : positions)
        EXPECT_TRUE(std::isfinite(p));
}

qvn::SimplificationParams driverParams(std::uint64_t target, qvn::StopKind type)
{
    qvn::SimplificationParams params = decimation_fixtures::driverParams(target);
    params.targetType = type;
    return params;
}

struct CountingProgress : qvn::SimplificationProgressUpdate {
    std::vector<std::uint64_t> counts;
    void update(std::uint64_t count) override { counts.push_back(count); }
};

bool hasLine(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

} // namespace

TEST(CollapseLoop, SphereReachesItsFaceTargetAndLogsTheEnding)
{
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    uvSphere(71, 142, positions.vector(), indices.vector());
    ASSERT_GT(indices.size() / 3, 19000u);
    qvn::SimplificationParams params = driverParams(2000, qvn::StopKind::kFaces);
    CountingProgress progress;
    qvn::Metrics metrics;
    LogCapture log;
    const qvn::Result result =
        qvn::decimateNoAttributes({positions, indices}, params, {{2000, ""}}, &progress, metrics);
    ASSERT_TRUE(result.ok()) << result.messageText();
    EXPECT_LE(params.resultCount, 2000u);
    EXPECT_EQ(indices.size() / 3, params.resultCount);
    expectValidMesh(positions.vector(), indices.vector());
    const std::vector<std::string> lines = log.infoLines();
    const std::string faces = std::to_string(params.resultCount);
    EXPECT_TRUE(hasLine(lines, "Target number of max. 2000 faces reached (" + faces + ")")) << log.info();
    EXPECT_TRUE(hasLine(lines, "Finished collapsing. Setting up result."));
    EXPECT_TRUE(hasLine(lines, "Computed result, "));
    EXPECT_TRUE(hasLine(lines, "Finished, took "));
    const std::string vertices = std::to_string(positions.size() / 3);
    EXPECT_TRUE(
        hasLine(lines, "Reported numbers: " + vertices + " vertices(" + vertices + "), " + faces + " triangles."));
    EXPECT_TRUE(hasLine(lines, vertices + " vertices, " + faces + " triangles."));
    // Every surviving vertex stays near the unit sphere (positions are back in input units).
    for (std::size_t v = 0; v < positions.size() / 3; ++v) {
        const double* p = positions.vector().data() + 3 * v;
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.05);
    }
    // One callback per successful collapse, the face count never rising.
    ASSERT_FALSE(progress.counts.empty());
    EXPECT_TRUE(std::is_sorted(progress.counts.rbegin(), progress.counts.rend()));
    EXPECT_EQ(progress.counts.back(), params.resultCount);
}

TEST(CollapseLoop, GridDecimatesToAFaceTargetWithBoundaryKept)
{
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    decimation_fixtures::flatGrid(20, positions.vector(), indices.vector());
    qvn::SimplificationParams params = driverParams(100, qvn::StopKind::kFaces);
    qvn::Metrics metrics;
    LogCapture log;
    ASSERT_TRUE(qvn::decimateNoAttributes({positions, indices}, params, {{100, ""}}, nullptr, metrics).ok());
    EXPECT_LE(indices.size() / 3, 100u);
    EXPECT_GT(indices.size() / 3, 0u);
    expectValidMesh(positions.vector(), indices.vector());
    // A flat grid stays flat and inside its square.
    for (std::size_t v = 0; v < positions.size() / 3; ++v) {
        const double* p = positions.vector().data() + 3 * v;
        EXPECT_NEAR(p[2], 0.0, 1e-9);
        EXPECT_GE(p[0], -1e-9);
        EXPECT_LE(p[0], 20.0 + 1e-9);
    }
}

TEST(CollapseLoop, EndingTexts)
{
    struct Case {
        const char* name;
        qvn::StopKind type;
        std::uint64_t target;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"lone triangle, faces",
         qvn::StopKind::kFaces,
         0,
         {"No edges left to collapse.", "", "Could not reach the decimation target. Final face count 1 (100%).",
          "Caused by geometry, topology or material preservation constraints.",
          "Reported numbers: 3 vertices(3), 1 triangles.", "Finished collapsing. Setting up result."}},
        {"target above the count",
         qvn::StopKind::kFaces,
         5,
         {"Target number of max. 5 faces reached (1)", "Reported numbers: 3 vertices(3), 1 triangles."}},
        {"vertex target",
         qvn::StopKind::kVertices,
         0,
         {"No edges left to collapse.", "", "Could not reach the decimation target. Final vertex count 3 (100%)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::DoubleVector positions;
        positions.vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        qvn::UIntVector indices;
        indices.vector() = {0, 1, 2};
        qvn::SimplificationParams params = driverParams(c.target, c.type);
        qvn::Metrics metrics;
        LogCapture log;
        ASSERT_TRUE(qvn::decimateNoAttributes({positions, indices}, params, {{c.target, ""}}, nullptr, metrics).ok());
        const std::vector<std::string> lines = log.infoLines();
        const auto first = std::find(lines.begin(), lines.end(), c.expected.front());
        ASSERT_NE(first, lines.end()) << log.info();
        ASSERT_GE(std::size_t(lines.end() - first), c.expected.size());
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), first)) << log.info();
        EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 1, 2}));
        EXPECT_EQ(params.resultCount, c.type == qvn::StopKind::kVertices ? 3u : 1u);
    }
}

TEST(CollapseLoop, IntermediateTargetsWriteArchivesAndAMissingFolderEndsTheRun)
{
    const qvntest::ScratchFolder scratch("qvn-collapse-loop");
    const std::filesystem::path folder = scratch.path();
    const std::string first = (folder / "a.bin").string();
    const std::string second = (folder / "b.bin").string();
    {
        qvn::DoubleVector positions;
        qvn::UIntVector indices;
        uvSphere(30, 60, positions.vector(), indices.vector());
        qvn::SimplificationParams params = driverParams(300, qvn::StopKind::kFaces);
        qvn::Metrics metrics;
        LogCapture log;
        ASSERT_TRUE(qvn::decimateNoAttributes({positions, indices}, params, {{1500, first}, {800, second}, {300, ""}},
                                              nullptr, metrics)
                        .ok());
        EXPECT_LE(indices.size() / 3, 300u);
        ASSERT_TRUE(std::filesystem::exists(first));
        ASSERT_TRUE(std::filesystem::exists(second));
        // More faces in the earlier archive.
        EXPECT_GT(std::filesystem::file_size(first), std::filesystem::file_size(second));
    }
    {
        qvn::DoubleVector positions;
        qvn::UIntVector indices;
        uvSphere(30, 60, positions.vector(), indices.vector());
        qvn::SimplificationParams params = driverParams(300, qvn::StopKind::kFaces);
        qvn::Metrics metrics;
        LogCapture log;
        const std::string missing = (folder / "missing" / "c.bin").string();
        const qvn::Result result =
            qvn::decimateNoAttributes({positions, indices}, params, {{1500, missing}, {300, ""}}, nullptr, metrics);
        EXPECT_EQ(result.code(), 4);
        EXPECT_FALSE(hasLine(log.infoLines(), "Finished collapsing. Setting up result."));
    }
    {
        // The edges run out before either intermediate target: both archives hold the same mesh.
        qvn::DoubleVector positions;
        positions.vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        qvn::UIntVector indices;
        indices.vector() = {0, 1, 2};
        qvn::SimplificationParams params = driverParams(0, qvn::StopKind::kFaces);
        qvn::Metrics metrics;
        LogCapture log;
        ASSERT_TRUE(qvn::decimateNoAttributes({positions, indices}, params, {{0, first}, {0, second}, {0, ""}}, nullptr,
                                              metrics)
                        .ok());
        EXPECT_EQ(std::filesystem::file_size(first), std::filesystem::file_size(second));
    }
}
