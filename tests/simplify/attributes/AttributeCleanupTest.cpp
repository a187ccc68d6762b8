#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using decimation_fixtures::AttributeRun;
using FullRun = AttributeRun<qvn::UvNormalAttributes>;

// Two faces of a unit square whose shared diagonal is stored twice: vertices 3 and 4 lie at
// the positions of 1 and 2.
const std::vector<double> kSquare{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const std::vector<std::uint32_t> kSquareFaces{0, 1, 2, 3, 5, 4};

std::vector<double> flatUvs(std::size_t count)
{
    std::vector<double> uvs;
    for (std::size_t v = 0; v < count; ++v)
        uvs.insert(uvs.end(), {0.25 * double(v % 3), 0.5});
    return uvs;
}

std::vector<double> upNormals(std::size_t count)
{
    std::vector<double> normals;
    for (std::size_t v = 0; v < count; ++v)
        normals.insert(normals.end(), {0.0, 0.0, 1.0});
    return normals;
}

std::vector<double> squareUvs()
{
    // 3 and 4 carry the UVs of 1 and 2.
    return {0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1};
}

// Attribute agreement at one coincident pair (1 and 3): merged into one vertex, or kept as
// two vertices that form a ring, each naming the other.
TEST(AttributeCleanupTest, CoincidentVerticesMergeOnlyWhenAttributesAgree)
{
    struct Case {
        const char* label;
        double uvOffset;   // added to u of vertex 3
        double normalDot;  // dot product of the normals of 1 and 3
        bool differentIds; // the two faces have different ids
        bool preserveBorders;
        bool merged;
    };
    const Case cases[] = {
        {"equal attributes", 0.0, 1.0, false, false, true},
        {"UVs 0.00004 apart", 0.00004, 1.0, false, false, true},
        {"UVs 0.0001 apart", 0.0001, 1.0, false, false, false},
        {"normals at dot 0.99995", 0.0, 0.99995, false, false, true},
        {"normals at dot 0.9998", 0.0, 0.9998, false, false, false},
        {"different ids, borders kept", 0.0, 1.0, true, true, false},
        {"different ids, borders not kept", 0.0, 1.0, true, false, true},
    };
    for (const Case& c : cases) {
        std::vector<double> uvs = squareUvs();
        uvs[6] += c.uvOffset;
        std::vector<double> normals = upNormals(6);
        const double s = std::sqrt(1.0 - c.normalDot * c.normalDot);
        normals[9] = s;
        normals[11] = c.normalDot;
        FullRun run(kSquare, kSquareFaces, uvs, normals);
        run.params.preserveMaterialBorders = c.preserveBorders;
        if (c.differentIds)
            run.useTriangleIds({0, 1});
        qvn::prepareDecimationMesh(run.state, true);

        if (c.merged) {
            // The ids split the other pair (2 and 4) as well when they take part.
            EXPECT_EQ(run.positions.size(), 12u) << c.label;
            EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2})) << c.label;
            EXPECT_TRUE(run.state.twinOf.empty()) << c.label;
        } else if (c.differentIds) {
            EXPECT_EQ(run.positions.size(), 18u) << c.label;
            EXPECT_EQ(run.state.twinOf, (std::vector<std::int32_t>{-1, 3, 4, 1, 2, -1})) << c.label;
        } else {
            ASSERT_EQ(run.positions.size(), 15u) << c.label;
            EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 2})) << c.label;
            EXPECT_EQ(run.state.twinOf, (std::vector<std::int32_t>{-1, 3, -1, 1, -1})) << c.label;
            // The attributes stay with their vertices.
            EXPECT_DOUBLE_EQ(run.uvs[6], 1.0 + c.uvOffset) << c.label;
            EXPECT_DOUBLE_EQ(run.normals[11], c.normalDot) << c.label;
        }
        EXPECT_EQ(run.uvs.size(), run.positions.size() / 3 * 2) << c.label;
        EXPECT_EQ(run.normals.size(), run.positions.size()) << c.label;
    }
}

TEST(AttributeCleanupTest, RepeatedFacesAndTwoSidedSheets)
{
    // The second face repeats the first through coincident copies of its vertices.
    const std::vector<double> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<double> uvs{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    struct Case {
        const char* label;
        std::vector<std::uint32_t> faces;
        std::vector<std::uint32_t> expected;
        std::vector<bool> bits;
    };
    const Case cases[] = {
        {"same winding", {0, 1, 2, 3, 4, 5}, {0, 1, 2}, {false}},
        {"opposite windings", {0, 1, 2, 3, 5, 4}, {0, 1, 2, 0, 2, 1}, {false, true}},
    };
    for (const Case& c : cases) {
        AttributeRun<qvn::UvAttributes> run(positions, c.faces, uvs);
        qvn::prepareDecimationMesh(run.state, true);
        EXPECT_EQ(run.indices, c.expected) << c.label;
        EXPECT_EQ(run.positions.size(), 9u) << c.label;
        ASSERT_EQ(run.state.doubleSidedFaces.size(), c.bits.size()) << c.label;
        for (std::size_t f = 0; f < c.bits.size(); ++f)
            EXPECT_EQ(run.state.doubleSidedFaces.test(f), c.bits[f]) << c.label << ", face " << f;
    }
}

TEST(AttributeCleanupTest, MergingOffStillDropsDegenerateFacesAndUnusedVertices)
{
    // Vertex 0 is unused; face (1, 1, 2) has two equal indices; face (2, 3, 4) has two
    // corners at one position (3 and 4); 5 and 6 repeat 1 and 2 with the same attributes.
    const std::vector<double> positions{9, 9, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0};
    const std::vector<std::uint32_t> faces{1, 1, 2, 2, 3, 4, 1, 2, 3, 5, 7, 6};
    AttributeRun<qvn::NormalAttributes> run(positions, faces);
    run.useWeights({90, 1, 2, 3, 4, 5, 6, 7});
    qvn::prepareDecimationMesh(run.state, false);
    EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 4}));
    EXPECT_EQ(run.positions.size(), 18u);
    EXPECT_EQ(run.normals.size(), 18u);
    // The weights of the kept vertices, in their order (vertex 4 went with its face).
    EXPECT_EQ(run.weights, (std::vector<double>{1, 2, 3, 5, 6, 7}));
    EXPECT_TRUE(run.state.twinOf.empty());
    EXPECT_EQ(run.state.doubleSidedFaces.size(), 0u);
}

TEST(AttributeCleanupTest, WeightsFollowTheirVerticesThroughTheMerge)
{
    // Vertex 0 is unused and comes before the weighted ones; 4 repeats 1 and merges into it.
    const std::vector<double> positions{9, 9, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    AttributeRun<qvn::UvAttributes> run(positions, {1, 2, 3, 4, 5, 3}, flatUvs(6));
    run.uvs[8] = run.uvs[4];
    run.uvs[9] = run.uvs[5];
    run.useWeights({90, 1, 2, 3, 4, 5});
    qvn::prepareDecimationMesh(run.state, true);
    EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(run.weights, (std::vector<double>{1, 2, 3, 5}));
}

TEST(AttributeCleanupTest, VerticesWithANanCoordinateNeverMerge)
{
    const double nan = std::nan("");
    // 3 and 4 repeat 1 and 2 exactly, NaN included, with the same attributes.
    const std::vector<double> positions{0, 0, 0, nan, 0, 0, 0, 1, 0, nan, 0, 0, 0, 1, 0, 1, 1, 0};
    AttributeRun<qvn::UvAttributes> run(positions, kSquareFaces);
    qvn::prepareDecimationMesh(run.state, true);
    // Only the finite pair (2 and 4) merges.
    EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 2}));
    EXPECT_EQ(run.positions.size(), 15u);
    EXPECT_TRUE(run.state.twinOf.empty());
}

// Three source meshes: a square with a UV seam and an unused vertex, a mesh of one
// degenerate face, and the square again (coincident with the first, never merged with it).
TEST(AttributeCleanupTest, EachSourceMeshIsCleanedOnItsOwn)
{
    std::vector<double> positions = kSquare;
    positions.insert(positions.end(), {7, 7, 7});
    positions.insert(positions.end(), {0, 0, 0, 1, 0, 0, 2, 0, 0});
    positions.insert(positions.end(), kSquare.begin(), kSquare.end());
    std::vector<std::uint32_t> faces = kSquareFaces;
    faces.insert(faces.end(), {7, 7, 8});
    for (std::uint32_t i : kSquareFaces)
        faces.push_back(i + 10);
    std::vector<double> seam = squareUvs();
    seam[6] += 0.0001;
    std::vector<double> uvs = seam;
    uvs.insert(uvs.end(), {0.5, 0.5});
    uvs.insert(uvs.end(), {0, 0, 0, 0, 0, 0});
    uvs.insert(uvs.end(), seam.begin(), seam.end());

    FullRun run(positions, faces, uvs, upNormals(16));
    run.useParts({6, 9, 15}, {21, 30, 48});
    qvn::CollapseHistory history;
    run.params.collapseHistory = &history;
    qvn::prepareDecimationMesh(run.state, true);

    EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 2, 5, 6, 7, 8, 9, 7}));
    EXPECT_EQ(run.positions.size(), 30u);
    EXPECT_EQ(run.indexEnds, (std::vector<std::uint32_t>{6, 6, 12}));
    EXPECT_EQ(run.positionEnds, (std::vector<std::uint32_t>{15, 15, 30}));
    EXPECT_EQ(run.uvEnds, (std::vector<std::uint32_t>{10, 10, 20}));
    EXPECT_EQ(run.normalEnds, (std::vector<std::uint32_t>{15, 15, 30}));
    // The third mesh's ring is shifted by the five vertices written before it.
    EXPECT_EQ(run.state.twinOf, (std::vector<std::int32_t>{-1, 3, -1, 1, -1, -1, 8, -1, 6, -1}));
    EXPECT_DOUBLE_EQ(run.uvs[16], 1.0001);

    // The history holds the cleaned mesh as it stands (the caller's units: nothing is
    // scaled yet).
    EXPECT_EQ(history.sourceIndices.vector(), run.indices);
    EXPECT_EQ(history.sourcePositions.vector(), run.positions);
    EXPECT_EQ(history.sourceUvs.vector(), run.uvs);
    EXPECT_EQ(history.sourceNormals.vector(), run.normals);
    EXPECT_EQ(history.sourceIndexOffsets.vector(), run.indexEnds);
    EXPECT_EQ(history.sourcePositionOffsets.vector(), run.positionEnds);
    EXPECT_EQ(history.sourceUvOffsets.vector(), run.uvEnds);
    EXPECT_EQ(history.sourceNormalOffsets.vector(), run.normalEnds);
    EXPECT_TRUE(history.sourceTriangleIds.empty());
}

} // namespace
