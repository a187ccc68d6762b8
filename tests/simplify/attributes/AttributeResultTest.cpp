#include "tests/simplify/support/CoreStateFixtures.h"

#include "tests/core/TestFolder.h"

#include "core/Metrics.h"
#include "simplify/Decimator.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/serialization/vector.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using decimation_fixtures::AttributeRun;

// Faces (0, 1, 2) and (1, 3, 2) stay. Vertex 4 was collapsed into 3, so (2, 3, 4) is left
// with one vertex twice; (5, 1, 6) has two corners at one position (5 repeats 1). Vertices
// 5 and 6 are then used by no kept face, although they never collapsed.
const std::vector<double> kPositions{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0, 1, 0, 0, 5, 5, 5};
const std::vector<std::uint32_t> kFaces{0, 1, 2, 1, 3, 2, 2, 3, 4, 5, 1, 6};
const std::vector<double> kUvs{0, 0, 0.1, 0.2, 0.2, 0.4, 0.3, 0.6, 0.4, 0.8, 0.5, 1.0, 0.6, 1.2};
// Vertex 1's normal is zero; the others are not of unit length.
const std::vector<double> kNormals{0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 4, 3, 1, 1, 1, 1, 0, 0, 0, 1, 0};

template <class V>
void collapseFourIntoThree(AttributeRun<V>& run)
{
    run.connect();
    run.state.vertexRecords[4].survivor = &run.state.vertexRecords[3];
}

TEST(AttributeResultTest, FinalResultKeepsLiveFacesAndTheirVertices)
{
    for (bool idsValid : {true, false}) {
        AttributeRun<qvn::UvNormalAttributes> run(kPositions, kFaces, kUvs, kNormals);
        run.useTriangleIds({10, 11, 12, 13});
        run.state.hasTriangleIds = idsValid;
        qvn::CollapseHistory history;
        history.sourceTriangleIds.vector() = run.triangleIds;
        run.params.collapseHistory = &history;
        collapseFourIntoThree(run);

        ASSERT_TRUE(qvn::buildDecimationResult(run.state, 2, "").ok());
        EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
        EXPECT_EQ(run.positions, (std::vector<double>(kPositions.begin(), kPositions.begin() + 12)));
        EXPECT_EQ(run.uvs, (std::vector<double>(kUvs.begin(), kUvs.begin() + 8)));
        const std::vector<double> unit{0, 0, 1, 0, 0, 0, 0.6, 0, 0.8, 0, 0.8, 0.6};
        ASSERT_EQ(run.normals.size(), unit.size());
        for (std::size_t i = 0; i < unit.size(); ++i)
            EXPECT_NEAR(run.normals[i], unit[i], 1e-15) << i;
        if (idsValid) {
            EXPECT_EQ(run.triangleIds, (std::vector<std::uint32_t>{10, 11}));
            EXPECT_EQ(history.sourceTriangleIds.size(), 4u);
        } else {
            // A collapse mixed ids: neither the result nor the history carries any.
            EXPECT_TRUE(run.triangleIds.empty());
            EXPECT_TRUE(history.sourceTriangleIds.empty());
        }
    }
}

struct ReadBack {
    std::vector<std::uint32_t> indices, ids, indexEnds, positionEnds, uvEnds, normalEnds;
    std::vector<double> positions, uvs, normals;
};

ReadBack readIntermediate(const std::string& path)
{
    ReadBack r;
    std::ifstream in(path, std::ios::binary);
    boost::archive::binary_iarchive archive(in);
    archive >> r.indices >> r.positions >> r.uvs >> r.normals >> r.ids >> r.indexEnds >> r.positionEnds >> r.uvEnds >>
        r.normalEnds;
    return r;
}

// Two source meshes; every face of the second one goes. The working positions are in mean
// edge lengths (scale 2), the file holds the caller's units.
TEST(AttributeResultTest, IntermediateFileHoldsTheNineArraysAndLeavesTheStateAlone)
{
    qvntest::ScratchFolder folder("qvn-attribute-result");
    const std::string path = (folder.path() / "step.bin").string();

    std::vector<double> scaled = kPositions;
    for (double& x : scaled)
        x *= 2.0;
    AttributeRun<qvn::UvAttributes> run(scaled, kFaces, kUvs);
    run.useParts({6, 12}, {12, 21});
    run.useTriangleIds({10, 11, 12, 13});
    run.state.hasTriangleIds = false;
    run.state.positionScale = 2.0;
    qvn::CollapseHistory history;
    history.sourceTriangleIds.vector() = run.triangleIds;
    run.params.collapseHistory = &history;
    collapseFourIntoThree(run);

    const qvn::Result result = qvn::buildDecimationResult(run.state, 2, path);
    ASSERT_TRUE(result.ok()) << result.messageText();
    const ReadBack file = readIntermediate(path);
    EXPECT_EQ(file.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(file.positions, (std::vector<double>(kPositions.begin(), kPositions.begin() + 12)));
    EXPECT_EQ(file.uvs, (std::vector<double>(kUvs.begin(), kUvs.begin() + 8)));
    EXPECT_TRUE(file.normals.empty());
    EXPECT_TRUE(file.ids.empty());
    // The emptied second mesh repeats the first mesh's ends.
    EXPECT_EQ(file.indexEnds, (std::vector<std::uint32_t>{6, 6}));
    EXPECT_EQ(file.positionEnds, (std::vector<std::uint32_t>{12, 12}));
    EXPECT_EQ(file.uvEnds, (std::vector<std::uint32_t>{8, 8}));
    EXPECT_TRUE(file.normalEnds.empty());
    EXPECT_TRUE(history.sourceTriangleIds.empty());

    // Collapsing goes on from the unchanged working mesh (whose faces keep their ids).
    EXPECT_EQ(run.indices, kFaces);
    EXPECT_EQ(run.positions, scaled);
    EXPECT_EQ(run.uvs, kUvs);
    EXPECT_EQ(run.triangleIds, (std::vector<std::uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(run.state.triangleIds, &run.triangleIds);
    EXPECT_EQ(run.indexEnds, (std::vector<std::uint32_t>{6, 12}));
}

// Through a whole run: once a collapse has joined faces of the two ids (material borders not
// kept), the intermediate file written after it, the final result and the history carry no
// ids.
TEST(AttributeResultTest, RunThatMixesIdsReturnsNoIds)
{
    qvntest::ScratchFolder folder("qvn-attribute-result");
    const std::string path = (folder.path() / "step.bin").string();
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    decimation_fixtures::flatGrid(8, positions.vector(), indices.vector());
    qvn::DoubleVector uvs;
    for (std::size_t v = 0; v < positions.size() / 3; ++v)
        uvs.vector().insert(uvs.vector().end(), {positions[3 * v] / 8.0, positions[3 * v + 1] / 8.0});
    // The left half of the grid has id 0, the right half id 1.
    qvn::UIntVector ids;
    for (std::size_t f = 0; f < indices.size() / 3; ++f)
        ids.pushBack(positions[3 * indices[3 * f]] < 4.0 ? 0u : 1u);

    qvn::SimplificationParams params;
    params.targetCount = 10;
    params.collapseUnconnectedVertices = true;
    params.boundaryPreservationFactor = 0.5;
    qvn::CollapseHistory history;
    params.collapseHistory = &history;
    const qvn::DecimationTargetList targets{{30, path}, {10, ""}};
    qvn::Metrics metrics;
    const qvn::Result result =
        qvn::decimateWithUvs({.positions = positions, .indices = indices, .uvs = &uvs, .triangleIds = &ids}, params,
                             targets, nullptr, metrics);
    ASSERT_TRUE(result.ok()) << result.messageText();
    EXPECT_LE(indices.size() / 3, 10u);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(history.sourceTriangleIds.empty());
    const ReadBack file = readIntermediate(path);
    EXPECT_FALSE(file.indices.empty());
    EXPECT_EQ(file.uvs.size(), file.positions.size() / 3 * 2);
    EXPECT_TRUE(file.ids.empty());
}

} // namespace
