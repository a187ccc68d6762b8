// A flat open grid reduced to half its faces keeps its outline: the constraint planes along
// its boundary hold the boundary vertices on the boundary lines and its corners in place,
// alone, beside other meshes, with its UVs carried, and where it shares a border with a
// neighbouring mesh.
#include "BoundaryModels.h"

#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using boundary_models::facePercentage;

class FlatOutline : public LogCapture {};

} // namespace

TEST_F(FlatOutline, AFlatOpenGridKeepsItsOutlineAtHalfItsFaces)
{
    struct Case {
        const char* name;
        std::function<void(qvnx::Asset&)> build;
        // The meshes that are flat open grids, whose outlines are checked.
        std::vector<std::size_t> grids;
        bool keepUvs = false;
        double boundaryFactor = 0.5;
    };
    using boundary_models::grid;
    const Case cases[] = {
        {"alone", [](qvnx::Asset& a) { boundary_models::addMeshes(a, {grid(12, 12, 1.0, 1.0)}); }, {0}},
        {"a rectangle beside a curved mesh",
         [](qvnx::Asset& a) {
             boundary_models::addMeshes(a, {boundary_models::curvedCap(), grid(16, 6, 4.0, 1.5, 4.0)});
         },
         {1}},
        {"with its UVs kept",
         [](qvnx::Asset& a) { boundary_models::addMeshes(a, {grid(12, 12, 1.0, 1.0, 0, 0, 0, true)}); },
         {0},
         true},
        // The two halves meet along x = 0.5; the shared border is a boundary of each.
        {"two meshes sharing a border",
         [](qvnx::Asset& a) {
             boundary_models::addMeshes(a, {grid(6, 12, 0.5, 1.0), grid(6, 12, 0.5, 1.0, 0.5)});
         },
         {0, 1}},
        {"the full boundary weight",
         [](qvnx::Asset& a) { boundary_models::addMeshes(a, {grid(12, 12, 1.0, 1.0)}); },
         {0},
         false,
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvnx::Asset asset;
        c.build(asset);
        std::vector<double> areas;
        std::vector<std::array<double, 6>> boxes;
        std::vector<std::size_t> faces;
        for (std::size_t m : c.grids) {
            faces.push_back(boundary_models::faceCount(*asset.meshes[m]));
            areas.push_back(boundary_models::surfaceArea(*asset.meshes[m]));
            boxes.push_back(boundary_models::usedBox(*asset.meshes[m]));
        }
        const std::uint64_t before = qvnx::countAssetTriangles(asset);

        qvnx::ops::CompactSettings settings;
        settings.keepMaterialsUVs = c.keepUvs;
        settings.decimation.boundaryPreservationFactor = c.boundaryFactor;
        ASSERT_TRUE(boundary_models::decimateTo(asset, facePercentage(50.0), settings).ok());

        EXPECT_LE(qvnx::countAssetTriangles(asset), before / 2);
        if (c.keepUvs) {
            EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 1u);
        }
        for (std::size_t k = 0; k < c.grids.size(); ++k) {
            const qvnx::Mesh& mesh = *asset.meshes[c.grids[k]];
            SCOPED_TRACE("mesh " + std::to_string(c.grids[k]));
            // The grid itself was reduced, so the outline was at stake.
            EXPECT_LT(boundary_models::faceCount(mesh), faces[k]);
            EXPECT_NEAR(boundary_models::surfaceArea(mesh), areas[k], 0.01 * areas[k]);
            // The corners stay where they were: the outline neither shrinks nor grows.
            const std::array<double, 6> box = boundary_models::usedBox(mesh);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(box[i], boxes[k][i], 1e-9) << i;
        }
    }
}

TEST_F(FlatOutline, WithoutBoundaryWeightNothingHoldsTheOutline)
{
    // The same grid with the boundary factor 0: every collapse of a flat grid then has error 0,
    // so boundary vertices move as freely as interior ones and the outline is cut.
    qvnx::Asset asset;
    boundary_models::addMeshes(asset, {boundary_models::grid(12, 12, 1.0, 1.0)});
    qvnx::ops::CompactSettings settings;
    settings.decimation.boundaryPreservationFactor = 0.0;
    ASSERT_TRUE(boundary_models::decimateTo(asset, facePercentage(50.0), settings).ok());
    EXPECT_LT(boundary_models::surfaceArea(*asset.meshes[0]), 0.99);
}

TEST_F(FlatOutline, MeshesThatShareABorderKeepItClosed)
{
    // Two flat halves meeting along x = 0.5. However far the decimation goes, the border
    // vertices of one half are those of the other: where a shared vertex moves, its copy in
    // the other mesh moves with it.
    for (const double percent : {50.0, 20.0, 5.0}) {
        SCOPED_TRACE(percent);
        qvnx::Asset asset;
        boundary_models::addMeshes(
            asset, {boundary_models::grid(6, 12, 0.5, 1.0), boundary_models::grid(6, 12, 0.5, 1.0, 0.5)});
        ASSERT_TRUE(boundary_models::decimateTo(asset, facePercentage(percent)).ok());
        std::array<std::set<double>, 2> onBorder;
        for (std::size_t m = 0; m < 2; ++m)
            for (std::uint32_t v : asset.meshes[m]->positionIndices.vector()) {
                const Eigen::Vector3d p = boundary_models::vertexOf(*asset.meshes[m], v);
                if (p.x() == 0.5)
                    onBorder[m].insert(p.y());
            }
        EXPECT_GE(onBorder[0].size(), 2u);
        EXPECT_EQ(onBorder[0], onBorder[1]);
    }
}
