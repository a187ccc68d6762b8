// Whole decimations with attributes: seams stay closed, UV layouts keep their orientation,
// normals come out unit length, and the run writes its texts.

#include "tests/simplify/support/DecimationFixtures.h"

#include "core/ProcessFacts.h"
#include "simplify/AttributeValidity.h"
#include "tests/core/TestFolder.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using decimation_fixtures::Carry;
using decimation_fixtures::Decimation;

std::array<qvn::UvCorner, 3> tri(double ax, double ay, double bx, double by, double cx, double cy)
{
    return {qvn::UvCorner{ax, ay}, qvn::UvCorner{bx, by}, qvn::UvCorner{cx, cy}};
}

qvn::UvCorner at(double degrees)
{
    return {std::cos(degrees * decimation_fixtures::kPi / 180.0), std::sin(degrees * decimation_fixtures::kPi / 180.0)};
}

} // namespace

TEST(AttributeValidity, TextureFoldsAndSlivers)
{
    const auto good = tri(0, 0, 1, 0, 0, 1);
    struct Case {
        const char* name;
        std::array<qvn::UvCorner, 3> before;
        std::array<qvn::UvCorner, 3> after;
        bool bad;
    };
    const Case cases[] = {
        {"unchanged", good, good, false},
        {"sign flip", good, tri(0, 0, 1, 0, 0, -1), true},
        {"new angle 0.2 degrees at the first corner", good, {qvn::UvCorner{0, 0}, qvn::UvCorner{1, 0}, at(0.2)}, true},
        {"new angle 0.3 degrees", good, {qvn::UvCorner{0, 0}, qvn::UvCorner{1, 0}, at(0.3)}, false},
        {"new angle near 180 at the second corner", good, tri(-1, 0, 0, 0, 1, 0.003), true},
        {"old sliver of 0.4 degrees is never refused",
         {qvn::UvCorner{0, 0}, qvn::UvCorner{1, 0}, at(0.4)},
         {qvn::UvCorner{0, 0}, qvn::UvCorner{1, 0}, at(0.1)},
         false},
        {"zero old area judged by the sliver rule", tri(0, 0, 1, 0, 2, 0), tri(0, 0, 1, 0, 0, -1), false},
        {"crushed onto coincident corners", good, tri(0, 0, 0, 0, 0, 1), true},
        {"coincident corners already before", tri(0, 0, 0, 0, 0, 1), tri(0, 0, 0, 0, 0, 2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvn::uvTriangleTurnsBad(c.before, c.after), c.bad) << c.name;
}

TEST(AttributeRun, SeamsStayClosedAndLayoutsKeepTheirOrientation)
{
    const decimation_fixtures::AttributeMesh meshes[] = {decimation_fixtures::seamCylinder(64, 33),
                                                         decimation_fixtures::creasedSphere(64, 32)};
    for (std::size_t which = 0; which < 2; ++which) {
        const auto& mesh = meshes[which];
        for (const Carry carry : {Carry::Uvs, Carry::Normals, Carry::Both}) {
            SCOPED_TRACE(testing::Message() << "mesh " << which << " carry " << int(carry));
            const auto target = std::uint64_t(mesh.faceCount() / 10);
            qvn::SimplificationParams params = decimation_fixtures::driverParams(target);
            Decimation run(mesh, carry, params);
            ASSERT_TRUE(run.result.ok()) << run.result.messageText();
            EXPECT_LE(run.faceCount(), target);
            EXPECT_LE(run.faceCount(), params.resultCount);
            EXPECT_GT(run.faceCount(), target / 2);
            // No crack: welding by position leaves only the cylinder's two rims open.
            for (const auto& [a, b] :
                 decimation_fixtures::weldedBorderEdges(run.positions.vector(), run.indices.vector())) {
                ASSERT_EQ(which, 0u) << "the sphere has an open edge";
                for (const std::uint32_t v : {a, b}) {
                    const double z = run.positions.vector()[3 * v + 2];
                    EXPECT_TRUE(std::fabs(z) < 1e-6 || std::fabs(z - 2.0) < 1e-6) << z;
                }
            }
            if (carry != Carry::Normals) {
                for (std::size_t f = 0; f < run.faceCount(); ++f)
                    EXPECT_GE(decimation_fixtures::uvArea(run.uvs.vector(), run.indices.vector(), f), 0.0) << f;
            }
            if (carry != Carry::Uvs) {
                const std::vector<double>& n = run.normals.vector();
                for (std::size_t v = 0; v < n.size() / 3; ++v)
                    EXPECT_NEAR(n[3 * v] * n[3 * v] + n[3 * v + 1] * n[3 * v + 1] + n[3 * v + 2] * n[3 * v + 2], 1.0,
                                1e-9);
            }
        }
    }
}

TEST(AttributeRun, TextsAndEndings)
{
    {
        decimation_fixtures::LogCapture log;
        const auto mesh = decimation_fixtures::creasedSphere(32, 16);
        qvn::SimplificationParams params = decimation_fixtures::driverParams(mesh.faceCount() / 4);
        Decimation run(mesh, Carry::Both, params);
        ASSERT_TRUE(run.result.ok());
        const std::vector<std::string> lines = log.infoLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Preserving texture coordinates and normals.");
        const std::string text = log.info();
        EXPECT_NE(text.find("Building connectivity helper structures.\n"), std::string::npos);
        EXPECT_NE(text.find("Target number of max. " + std::to_string(params.targetCount) + " faces reached ("),
                  std::string::npos);
        EXPECT_NE(text.find("Finished collapsing. Setting up result.\n"), std::string::npos);
        EXPECT_EQ(lines.back(), std::to_string(run.positions.size() / 3) + " vertices, " +
                                    std::to_string(run.faceCount()) + " triangles.");
    }
    {
        // A vertex target met exactly counts as reached; a flat grid loses one vertex a collapse.
        decimation_fixtures::LogCapture log;
        qvn::SimplificationParams params = decimation_fixtures::driverParams(500);
        params.targetType = qvn::StopKind::kVertices;
        Decimation run(decimation_fixtures::flatGrid(30), Carry::Uvs, params);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(log.infoLines().front(), "Preserving texture coordinates.");
        EXPECT_NE(log.info().find("Target number of max. 500 vertices reached (500)\n"), std::string::npos);
        EXPECT_NE(log.info().find("Reported numbers: 500 vertices(500), "), std::string::npos);
    }
    {
        decimation_fixtures::LogCapture log;
        decimation_fixtures::AttributeMesh lone;
        lone.add(0, 0, 0, 0, 0, 0, 0, 1);
        lone.add(1, 0, 0, 1, 0, 0, 0, 1);
        lone.add(0, 1, 0, 0, 1, 0, 0, 1);
        lone.indices = {0, 1, 2};
        qvn::SimplificationParams params = decimation_fixtures::driverParams(0);
        Decimation run(lone, Carry::Normals, params);
        ASSERT_TRUE(run.result.ok());
        EXPECT_EQ(log.infoLines().front(), "Preserving vertex normals.");
        EXPECT_NE(
            log.info().find("No edges left to collapse.\n\nCould not reach the decimation target. Final face "
                            "count 1 (100%).\nCaused by geometry, topology or material preservation constraints.\n"),
            std::string::npos);
        // An all-degenerate mesh: empty result, success.
        decimation_fixtures::AttributeMesh flat = lone;
        flat.indices = {0, 0, 1, 1, 2, 2};
        Decimation empty(flat, Carry::Both, params);
        EXPECT_TRUE(empty.result.ok());
        EXPECT_EQ(empty.faceCount(), 0u);
        EXPECT_EQ(empty.positions.size(), 0u);
    }
}

TEST(AttributeRun, MaterialBordersKeptOrIdsDropped)
{
    const auto mesh = decimation_fixtures::seamCylinder(32, 17);
    std::vector<std::uint32_t> ids(mesh.faceCount());
    for (std::size_t f = 0; f < ids.size(); ++f)
        ids[f] = f < ids.size() / 2 ? 0 : 1;
    qvn::SimplificationParams kept = decimation_fixtures::driverParams(mesh.faceCount() / 10);
    kept.preserveMaterialBorders = true;
    Decimation bordered(mesh, Carry::Uvs, kept, &ids);
    ASSERT_TRUE(bordered.result.ok());
    EXPECT_EQ(bordered.ids.size(), bordered.faceCount());

    qvn::SimplificationParams mixed = decimation_fixtures::driverParams(mesh.faceCount() / 10);
    Decimation free(mesh, Carry::Uvs, mixed, &ids);
    ASSERT_TRUE(free.result.ok());
    EXPECT_EQ(free.ids.size(), 0u);
}

TEST(AttributeRun, IntermediateFilesGetCoarserAndThreadCountChangesNothing)
{
    const auto mesh = decimation_fixtures::creasedSphere(128, 48);
    qvntest::ScratchFolder folder("qvn-attribute-steps");
    const std::string first = (folder.path() / "a.bin").string();
    const std::string second = (folder.path() / "b.bin").string();
    const qvn::IntermediateTarget steps[] = {{5000, first}, {2000, second}};
    std::vector<double> outputs[2];
    for (const int threads : {1, 8}) {
        qvn::setThreadCount(threads);
        qvn::SimplificationParams params = decimation_fixtures::driverParams(1000);
        params.intermediateTargets = steps;
        params.intermediateTargetCount = 2;
        Decimation run(mesh, Carry::Both, params);
        ASSERT_TRUE(run.result.ok()) << run.result.messageText();
        EXPECT_LE(run.faceCount(), 1000u);
        outputs[threads == 1 ? 0 : 1] = run.positions.vector();
        outputs[threads == 1 ? 0 : 1].insert(outputs[threads == 1 ? 0 : 1].end(), run.uvs.vector().begin(),
                                             run.uvs.vector().end());
        const auto sizeA = std::filesystem::file_size(first);
        const auto sizeB = std::filesystem::file_size(second);
        EXPECT_GT(sizeA, sizeB);
        EXPECT_GT(sizeB, 1000u * 3 * 4);
    }
    qvn::setThreadCount(0);
    EXPECT_EQ(outputs[0], outputs[1]);
}
