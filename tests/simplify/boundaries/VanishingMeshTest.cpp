// A mesh of a multi-mesh asset disappears only when the collapse that removes it is the
// cheapest one the costs offer, and an info line then names it. A lone flat triangle beside
// a curved open cap: its three edges each remove it whole, at a cost that the constraint
// planes along its sides give and that grows with its size (in units of the asset's mean
// edge length), while every collapse of the cap pays for the curvature and the cap's own
// boundary.
#include "BoundaryModels.h"

#include "material/MaterialFactory.h"
#include "tests/asset/LogCapture.h"
#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>

namespace {

using boundary_models::faceCountTarget;

// The cheapest initial collapse cost of the edges of mesh 1 and of the edges of every other
// mesh, as the decimator's set-up computes them on the gathered asset. The gather changes
// the asset's meshes, so the asset is one built for this only.
struct CheapestCosts {
    double ofMeshOne = std::numeric_limits<double>::infinity();
    double ofTheRest = std::numeric_limits<double>::infinity();
};

CheapestCosts cheapestInitialCosts(qvnx::Asset& asset, const qvnx::ops::CompactSettings& settings)
{
    qvntest::DriverRun driver;
    driver.settings = settings;
    EXPECT_TRUE(driver.gather(asset).ok());
    decimation_fixtures::PlainRun run(driver.data.positions.vector(), driver.data.indices.vector());
    run.params = driver.params;
    run.useTriangleIds(driver.data.triangleIds.vector());
    qvn::CollapseRun collapse;
    EXPECT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());

    // The prepared faces still carry their mesh in the upper bits of the triangle id.
    std::vector<std::uint32_t> meshOfVertex(run.positions.size() / 3, 0);
    for (std::size_t f = 0; f < run.triangleIds.size(); ++f)
        for (std::size_t k = 0; k < 3; ++k)
            meshOfVertex[run.indices[3 * f + k]] = run.triangleIds[f] >> 16;
    CheapestCosts cheapest;
    for (const qvn::HeapEntry& entry : collapse.heap) {
        double& slot =
            meshOfVertex[collapse.edges[entry.edge].lowVertex] == 1 ? cheapest.ofMeshOne : cheapest.ofTheRest;
        slot = std::min(slot, double(entry.cost));
    }
    return cheapest;
}

// The mean length of the asset's edges, each undirected edge of each mesh counted once.
double meanEdgeLength(const qvnx::Asset& asset)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (const std::shared_ptr<qvnx::Mesh>& mesh : asset.meshes) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
        const std::vector<std::uint32_t>& f = mesh->positionIndices.vector();
        for (std::size_t c = 0; c < f.size(); ++c) {
            const std::uint32_t a = f[c], b = f[c % 3 == 2 ? c - 2 : c + 1];
            edges.insert({std::min(a, b), std::max(a, b)});
        }
        for (const auto& [a, b] : edges)
            sum += (boundary_models::vertexOf(*mesh, a) - boundary_models::vertexOf(*mesh, b)).norm();
        count += edges.size();
    }
    return sum / double(count);
}

// The cost of removing a lone right triangle with legs of L mean edge lengths by collapsing
// one of its legs, from the constraint planes alone (the face plane adds nothing in the
// plane): each side's plane, weighted 2 x factor, sits on both ends of that side, so the
// collapsed leg's plane counts twice and the other two sides once each. The point that
// minimises 2 y^2 + x^2 + (x + y - L)^2 / 2 is (2L/7, L/7), where it is 2 L^2 / 7; the
// hypotenuse, at L^2 / 3, is dearer.
double loneTriangleRemovalCost(double legs, double factor) { return 2.0 * factor * 2.0 / 7.0 * legs * legs; }

class VanishingMesh : public LogCapture {};

} // namespace

TEST_F(VanishingMesh, AMeshVanishesOnlyWhenItsRemovalIsTheCheapestCollapseAndIsThenNamed)
{
    struct Case {
        double side;
        double factor;
        bool vanishes;
    };
    // Tiny triangles cost less to remove than any collapse of the cap; a triangle as large as
    // the cap's faces costs more than the cap's cheapest collapse.
    const Case cases[] = {{0.02, 0.5, true}, {0.1, 0.5, true}, {0.1, 1.0, true}, {0.8, 0.5, false}, {2.0, 0.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "side " << c.side << ", factor " << c.factor);
        info.str("");
        qvn::setVerbosity(4);
        auto build = [&](qvnx::Asset& asset) {
            boundary_models::addMeshes(asset,
                                       {boundary_models::curvedCap(), boundary_models::loneTriangle(c.side, 4.0, 0.0)});
        };
        qvnx::ops::CompactSettings settings;
        settings.decimation.boundaryPreservationFactor = c.factor;
        qvnx::Asset measured;
        build(measured);
        const CheapestCosts cheapest = cheapestInitialCosts(measured, settings);
        qvnx::Asset asset;
        build(asset);
        const double expected = loneTriangleRemovalCost(c.side / meanEdgeLength(asset), c.factor);
        EXPECT_NEAR(cheapest.ofMeshOne, expected, 1e-5 * expected);
        EXPECT_EQ(cheapest.ofMeshOne < cheapest.ofTheRest, c.vanishes)
            << "triangle " << cheapest.ofMeshOne << ", cap " << cheapest.ofTheRest;

        // One face fewer than the 31 faces: a single collapse.
        ASSERT_TRUE(boundary_models::decimateTo(asset, faceCountTarget(30), settings).ok());
        EXPECT_EQ(asset.meshes[1]->positionIndices.empty(), c.vanishes);
        EXPECT_EQ(info.str().find("Mesh 1 is empty after decimation.\n") != std::string::npos, c.vanishes)
            << info.str();
        EXPECT_EQ(info.str().find("Mesh 0 is empty"), std::string::npos);
        // Whichever pays, the cap loses at most the two faces of one collapse.
        EXPECT_GE(boundary_models::faceCount(*asset.meshes[0]), c.vanishes ? 30u : 28u);
    }
}

TEST_F(VanishingMesh, SmallFlatMeshesBesideACurvedOneGoFirstAndEachIsNamed)
{
    // Eight small flat open meshes (1 x 2 cells of 0.1, 4 faces each) beside the curved cap,
    // reduced to half of the 62 faces. Each small mesh folds to two faces at no cost; removing
    // what is left then costs less than any collapse of the cap, so seven of them go whole and
    // the eighth loses one more face, while the cap keeps all 30 faces. The log names every
    // mesh that went, and only those. The same holds when the meshes carry UVs that the
    // decimation keeps.
    for (const bool uvs : {false, true}) {
        SCOPED_TRACE(uvs ? "UVs kept" : "no UVs");
        info.str("");
        qvn::setVerbosity(4);
        qvnx::Asset asset;
        boundary_models::addMeshes(asset, {boundary_models::grid(5, 3, 3.0, 2.0, 0.0, 0.0, 2.0, uvs)});
        for (int k = 0; k < 8; ++k)
            boundary_models::addMeshes(asset,
                                       {boundary_models::grid(1, 2, 0.1, 0.1, 4.0 + (k % 4), double(k / 4), 0.0, uvs)});
        qvnx::ops::CompactSettings settings;
        settings.keepMaterialsUVs = uvs;
        ASSERT_TRUE(boundary_models::decimateTo(asset, boundary_models::facePercentage(50.0), settings).ok());
        EXPECT_EQ(qvnx::countAssetTriangles(asset), 31u);
        EXPECT_EQ(boundary_models::faceCount(*asset.meshes[0]), 30u);
        EXPECT_EQ(asset.meshes[0]->getNumUvSets(), uvs ? 1u : 0u);
        std::size_t gone = 0;
        for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
            const bool empty = asset.meshes[m]->positionIndices.empty();
            gone += empty ? 1 : 0;
            const std::string line = "Mesh " + std::to_string(m) + " is empty after decimation.\n";
            EXPECT_EQ(info.str().find(line) != std::string::npos, empty) << m;
        }
        EXPECT_EQ(gone, 7u);
    }
}

TEST_F(VanishingMesh, AVanishedMeshAndTheMaterialOnlyItUsedAreWarnedAndCounted)
{
    // The speck's removal is the cheapest collapse (see above); its material "dust" has no
    // other user, while "paint" keeps the cap. An unnamed mesh is told by its index.
    for (const char* name : {"speck", ""}) {
        SCOPED_TRACE(name);
        warning.str("");
        qvnx::Asset asset;
        boundary_models::addMeshes(asset,
                                   {boundary_models::curvedCap(), boundary_models::loneTriangle(0.02, 4.0, 0.0)});
        asset.meshes[1]->name = name;
        asset.materialGroups = {qvnmat::createNamedMaterial(qvnmat::GLTFKind, std::string("paint")),
                                qvnmat::createNamedMaterial(qvnmat::GLTFKind, std::string("dust"))};
        qvnx::ops::DecimateParameters parameters;
        parameters.resetMaterials = false;
        parameters.targets = {faceCountTarget(30), qvnx::ops::CompactTarget{}};
        qvnx::ops::DecimateStatus status;
        qvn::Metrics metrics = qvn::Metrics::create();
        ASSERT_TRUE(qvnx::ops::decimateAsset(asset, {}, parameters, status, metrics, nullptr).ok());
        ASSERT_TRUE(asset.meshes[1]->positionIndices.empty());
        const std::string mesh = *name ? "Mesh 'speck'" : "Mesh #1";
        EXPECT_EQ(warning.str(), "WARNING: " + mesh +
                                     " was removed by the decimation.\n"
                                     "WARNING: Material 'dust' is no longer used by any mesh after the decimation.\n");
        EXPECT_EQ(metrics.getInteger("removedMeshes"), 1u);
        EXPECT_EQ(metrics.getInteger("unusedMaterials"), 1u);
    }
}
