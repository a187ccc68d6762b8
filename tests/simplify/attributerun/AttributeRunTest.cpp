// Whole decimations with attributes: seams stay closed, UV layouts keep their orientation,
// normals come out unit length, and the run writes its texts.

#include "tests/simplify/support/CoreStateFixtures.h"

#include "core/ProcessFacts.h"
#include "tests/core/TestFolder.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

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

namespace {

// The texture test written with unit vectors for every angle, as the rule states it: the
// decisions of uvTriangleTurnsBad, which skips the unit vectors where an angle is clearly no
// sliver, must be these.
bool turnsBadByUnitVectors(const std::array<qvn::UvCorner, 3>& before, const std::array<qvn::UvCorner, 3>& after)
{
    const auto sub = [](const qvn::UvCorner& a, const qvn::UvCorner& b) {
        return qvn::UvCorner{a[0] - b[0], a[1] - b[1]};
    };
    const auto unit = [](const qvn::UvCorner& d) {
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        return length > 0.0 ? qvn::UvCorner{d[0] / length, d[1] / length} : d;
    };
    const auto dot = [](const qvn::UvCorner& a, const qvn::UvCorner& b) { return a[0] * b[0] + a[1] * b[1]; };
    const auto area = [&](const std::array<qvn::UvCorner, 3>& t) {
        const qvn::UvCorner a = sub(t[1], t[0]), b = sub(t[2], t[0]);
        return (a[0] * b[1] - a[1] * b[0]) / 2.0;
    };
    const auto sliver = [&](const std::array<qvn::UvCorner, 3>& t, double cosine) {
        const qvn::UvCorner d10 = unit(sub(t[1], t[0])), d20 = unit(sub(t[2], t[0])), d21 = unit(sub(t[2], t[1]));
        return std::fabs(dot(d10, d20)) > cosine || std::fabs(dot(d21, d10)) > cosine;
    };
    const auto coincident = [](const std::array<qvn::UvCorner, 3>& t) {
        return t[0] == t[1] || t[1] == t[2] || t[0] == t[2];
    };
    const double oldArea = area(before), newArea = area(after);
    if (std::signbit(oldArea) != std::signbit(newArea) && std::fabs(oldArea) > 0.0 && std::fabs(newArea) > 0.0)
        return true;
    const bool crushed = coincident(after);
    if (!crushed && !sliver(after, 0.9999904807207345))
        return false;
    if (sliver(before, 0.9999619230641713))
        return false;
    return crushed ? !coincident(before) : true;
}

} // namespace

TEST(AttributeValidity, SliverDecisionsAreThoseOfUnitVectorAnglesAtEveryScale)
{
    // Angles at the first corner on both sides of the limits (0.25 and 0.5 degrees from 0 and
    // 180) and of the quick test's bound (0.81 degrees), sides from 1e-200 to 1e200, rotated.
    const double angles[] = {0.0, 0.1,  0.2499, 0.25,  0.2501, 0.4999, 0.5,    0.5001, 0.8,   0.8103, 0.82,
                             1.0, 45.0, 90.0,   179.0, 179.19, 179.5,  179.75, 179.76, 179.9, 180.0};
    const double scales[] = {1e-200, 1e-160, 1e-76, 1e-3, 1.0, 7.5, 1e74, 1e160, 1e200};
    std::vector<std::array<qvn::UvCorner, 3>> triangles;
    for (const double angle : angles) {
        for (const double scale : scales) {
            for (const double turn : {0.0, 33.0, 200.0}) {
                const qvn::UvCorner b = at(turn), c = at(turn + angle);
                // Sides of length scale and 0.6 scale, so that the other corners' angles vary too.
                triangles.push_back({qvn::UvCorner{0.25, -0.5}, qvn::UvCorner{0.25 + scale * b[0], -0.5 + scale * b[1]},
                                     qvn::UvCorner{0.25 + 0.6 * scale * c[0], -0.5 + 0.6 * scale * c[1]}});
                triangles.push_back({qvn::UvCorner{0, 0}, qvn::UvCorner{scale * b[0], scale * b[1]},
                                     qvn::UvCorner{1.7 * scale * c[0], 1.7 * scale * c[1]}});
            }
        }
    }
    const double nan = std::nan("");
    triangles.push_back(tri(0, 0, nan, 0, 0, 1));
    triangles.push_back(tri(0, 0, 1, 0, 0, INFINITY));
    triangles.push_back(tri(0, 0, 0, 0, 0, 1));
    std::size_t bad = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        for (std::size_t j = i % 7; j < triangles.size(); j += 7) {
            const bool expected = turnsBadByUnitVectors(triangles[i], triangles[j]);
            ASSERT_EQ(qvn::uvTriangleTurnsBad(triangles[i], triangles[j]), expected)
                << "before " << i << ", after " << j;
            bad += expected ? 1 : 0;
        }
    }
    // Both answers occur often.
    EXPECT_GT(bad, triangles.size());
    EXPECT_LT(bad, triangles.size() * triangles.size() / 14);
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
