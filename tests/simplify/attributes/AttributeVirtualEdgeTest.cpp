#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using decimation_fixtures::AttributeRun;

std::vector<qvn::CollapseEdge> virtualEdges(auto& run, double threshold, std::int64_t limit)
{
    std::vector<qvn::CollapseEdge> edges;
    qvn::addVirtualEdges(run.state, threshold, limit, edges);
    return edges;
}

// Two vertices 0.004 apart (the positions are already in mean edge lengths), searched with
// the threshold 0.005.
TEST(AttributeVirtualEdgeTest, ClosePairsGetAnEdgeOnlyWhenAttributesAgree)
{
    const std::vector<double> pair{0, 0, 0, 0.004, 0, 0};
    const qvn::CollapseEdge expected{0, 0, 1, -1};
    struct Case {
        const char* label;
        double uvOffset;
        double normalDot;
        bool edge;
    };
    const Case cases[] = {
        {"equal attributes", 0.0, 1.0, true},
        {"UVs 0.001 apart", 0.001, 1.0, false},
        {"normals at dot 0.99995", 0.0, 0.99995, true},
        {"normals at dot 0.9998", 0.0, 0.9998, false},
    };
    for (const Case& c : cases) {
        const std::vector<double> uvs{0.5, 0.5, 0.5 + c.uvOffset, 0.5};
        const double s = std::sqrt(1.0 - c.normalDot * c.normalDot);
        const std::vector<double> normals{0, 0, 1, s, 0, c.normalDot};
        AttributeRun<qvn::UvNormalAttributes> both(pair, {}, uvs, normals);
        const auto edges = virtualEdges(both, 0.005, 200);
        EXPECT_EQ(edges, c.edge ? std::vector<qvn::CollapseEdge>{expected} : std::vector<qvn::CollapseEdge>{})
            << c.label;

        // Each single-attribute instance looks only at its own attribute.
        AttributeRun<qvn::UvAttributes> uvOnly(pair, {}, uvs);
        EXPECT_EQ(virtualEdges(uvOnly, 0.005, 200).size(), c.uvOffset == 0.0 ? 1u : 0u) << c.label;
        AttributeRun<qvn::NormalAttributes> normalOnly(pair, {}, {}, normals);
        EXPECT_EQ(virtualEdges(normalOnly, 0.005, 200).size(), c.normalDot > 0.9999 ? 1u : 0u) << c.label;
    }
}

TEST(AttributeVirtualEdgeTest, NoEdgeAcrossMeshesWithinARingOrBetweenCoincidentVertices)
{
    const std::vector<double> pair{0, 0, 0, 0.004, 0, 0};
    {
        AttributeRun<qvn::UvAttributes> run(pair, {});
        run.useParts({0, 0}, {3, 6});
        EXPECT_TRUE(virtualEdges(run, 0.005, 200).empty()) << "different source meshes";
    }
    {
        AttributeRun<qvn::UvAttributes> run(pair, {});
        run.state.twinOf = {1, 0};
        EXPECT_TRUE(virtualEdges(run, 0.005, 200).empty()) << "one ring";
    }
    {
        AttributeRun<qvn::UvAttributes> run({0, 0, 0, 0, 0, 0}, {});
        EXPECT_TRUE(virtualEdges(run, 0.005, 200).empty()) << "coincident";
    }
    // The filter itself refuses a candidate pair that joins two meshes.
    AttributeRun<qvn::UvAttributes> run({0, 0, 0, 0.001, 0, 0, 0.002, 0, 0}, {});
    run.useParts({0, 0}, {6, 9});
    std::vector<qvn::CollapseEdge> edges;
    const std::vector<qvn::EdgeRecord> candidates{{0, 0, 2, -1}, {0, 0, 1, -1}, {0, 1, 2, -1}};
    EXPECT_EQ(qvn::filterVirtualEdgeCandidates(run.state, candidates, edges), 1u);
    EXPECT_EQ(edges, (std::vector<qvn::CollapseEdge>{{0, 0, 1, -1}}));
}

TEST(AttributeVirtualEdgeTest, OnlyTheNearestNeighboursAreExamined)
{
    // Four vertices 1/1024 apart on a line (exact spacings), all within the radius of each
    // other. With a limit of 2 each vertex looks at itself and its nearest neighbour (the
    // lower one on a tie), so only vertex 0 finds a higher partner.
    const double h = 1.0 / 1024.0;
    const std::vector<double> line{0, 0, 0, h, 0, 0, 2 * h, 0, 0, 3 * h, 0, 0};
    AttributeRun<qvn::NormalAttributes> limited(line, {});
    EXPECT_EQ(virtualEdges(limited, 0.005, 2), (std::vector<qvn::CollapseEdge>{{0, 0, 1, -1}}));
    AttributeRun<qvn::NormalAttributes> unlimited(line, {});
    EXPECT_EQ(virtualEdges(unlimited, 0.005, 200).size(), 6u);
}

} // namespace
