/*
 * Checks the partitioning of weighted graphs, where positive weights pull vertices together and
 * negative ones push them apart. Most tests build a WeightedGraph, get a first labelling from
 * greedy contraction and refine it with the Kernighan-Lin search, which must not make the cut
 * heavier. The inner step twoCut is also driven directly: it shares labels and the next free label
 * with its caller through TwoCutBuffers, edits the two vertex lists in place and returns the gain,
 * that is, the drop in cut weight.
 */
#include "uv/Multicut.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace multicut_test {

using qvn::KernighanLinSettings;
using qvn::MulticutGraph;
using Labels = std::vector<std::uint64_t>;

// Keeps weights parallel to the graph's edges: weights[i] belongs to the edge with index i, which
// is how the solvers read them. Edges must be added through edge(), or the two fall out of step.
struct WeightedGraph {
    MulticutGraph graph;
    std::vector<double> weights;

    WeightedGraph(std::uint64_t vertices, bool parallel = false) : graph(parallel) { graph.insertVertices(vertices); }
    // Returns the object itself so that a graph can be written as one chain of calls.
    WeightedGraph& edge(std::uint64_t a, std::uint64_t b, double weight)
    {
        const std::uint64_t index = graph.addEdge(a, b);
        // A new edge gets the next index, equal to the current number of weights. A smaller index
        // means that addEdge returned an existing edge, whose weight is then replaced, not summed.
        if (index == weights.size())
            weights.push_back(weight);
        else
            weights[index] = weight;
        return *this;
    }
};

// Contraction, then the local search.
Labels solve(const WeightedGraph& g)
{
    return qvn::kernighanLin(g.graph, g.weights, qvn::greedyAdditiveEdgeContraction(g.graph, g.weights),
                             KernighanLinSettings{});
}

// Whether every label's vertices are connected through edges inside the label.
bool labelsAreConnected(const MulticutGraph& graph, const Labels& labels)
{
    // Floods from each vertex in turn and then looks for a vertex with the same label that was not
    // reached. This is quadratic at best, which is fine for the dozen vertices used here.
    for (std::uint64_t start = 0; start < graph.vertexCount(); ++start) {
        std::vector<char> seen(graph.vertexCount(), 0);
        std::vector<std::uint64_t> stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const std::uint64_t v = stack.back();
            stack.pop_back();
            for (const auto& [n, edge] : graph.adjacency(v))
                if (!seen[n] && labels[n] == labels[v]) {
                    // Marked when pushed and not when popped, so a vertex enters the stack only
                    // once even if several neighbours lead to it.
                    seen[n] = 1;
                    stack.push_back(n);
                }
        }
        for (std::uint64_t v = 0; v < graph.vertexCount(); ++v)
            if (labels[v] == labels[start] && !seen[v])
                return false;
    }
    return true;
}

TEST(MulticutTest, AddEdgeJoinsExistingEdgesUnlessParallelEdgesAreAllowed)
{
    MulticutGraph simple;
    simple.insertVertices(3);
    EXPECT_EQ(simple.addEdge(0, 1), 0u);
    EXPECT_EQ(simple.addEdge(2, 1), 1u);
    EXPECT_EQ(simple.addEdge(1, 0), 0u);
    EXPECT_EQ(simple.addEdge(1, 2), 1u);
    EXPECT_EQ(simple.edgeCount(), 2u);
    // Added as (2, 1) but reported as (1, 2): the smaller vertex comes first.
    EXPECT_EQ(simple.edge(1), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
    // Each entry is a neighbour followed by the edge index, in order of neighbour.
    EXPECT_EQ(simple.adjacency(1), (MulticutGraph::Adjacency{{0, 0}, {2, 1}}));

    MulticutGraph parallel(true);
    parallel.insertVertices(2);
    EXPECT_EQ(parallel.addEdge(0, 1), 0u);
    EXPECT_EQ(parallel.addEdge(1, 0), 1u);
    EXPECT_EQ(parallel.adjacency(0), (MulticutGraph::Adjacency{{1, 0}, {1, 1}}));
}

TEST(MulticutTest, PartitionCases)
{
    const double lowest = std::numeric_limits<double>::lowest();
    struct Case {
        const char* name;
        WeightedGraph graph;
        // Left empty when several answers are equally good; the loop then checks only what must
        // hold for each of them.
        Labels contracted;
        Labels solved;
    } cases[] = {
        {"all weights 1: one set per component",
         WeightedGraph(6).edge(0, 1, 1).edge(1, 2, 1).edge(2, 0, 1).edge(3, 4, 1),
         {0, 0, 0, 1, 1, 2},
         {0, 0, 0, 1, 1, 2}},
        {"a parallel edge of the most negative weight separates the pair",
         WeightedGraph(2, true).edge(0, 1, 1).edge(0, 1, lowest),
         {0, 1},
         {0, 1}},
        {"path with a large negative edge between its ends",
         WeightedGraph(3).edge(0, 1, 1).edge(1, 2, 1).edge(0, 2, -1e6),
         {},
         {}},
        {"an edge of weight 0 is contracted", WeightedGraph(3).edge(0, 1, 0).edge(1, 2, -1), {0, 0, 1}, {0, 0, 1}},
        {"no edges", WeightedGraph(3), {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Labels contracted = qvn::greedyAdditiveEdgeContraction(c.graph.graph, c.graph.weights);
        const Labels solved = solve(c.graph);
        if (!c.contracted.empty()) {
            EXPECT_EQ(contracted, c.contracted);
            EXPECT_EQ(solved, c.solved);
        } else {
            // Only the separation is fixed: b joins one of the two ends.
            EXPECT_NE(contracted[0], contracted[2]);
            EXPECT_NE(solved[0], solved[2]);
            // Leaving the middle vertex alone would cut both unit edges and save nothing, so it
            // must share a label with one end.
            EXPECT_TRUE(solved[1] == solved[0] || solved[1] == solved[2]);
        }
    }
}

TEST(MulticutTest, LocalSearchRelabelsItsInputIntoConnectedSets)
{
    // Labels 5 and 2 name sets that are not connected: each connected piece becomes a set.
    WeightedGraph g = WeightedGraph(5).edge(0, 1, 1).edge(3, 4, -1);
    // Vertices 0 and 1 stay together, while vertex 3 shares their label without an edge to them
    // and becomes a set of its own. New labels are numbered from 0 by each set's first vertex. The
    // edge of weight -1 gives no reason to join 3 and 4.
    EXPECT_EQ(qvn::kernighanLin(g.graph, g.weights, {5, 5, 2, 5, 2}, KernighanLinSettings{}), (Labels{0, 0, 1, 2, 3}));
    WeightedGraph empty(3);
    EXPECT_EQ(qvn::kernighanLin(empty.graph, empty.weights, {4, 4, 4}, KernighanLinSettings{}), (Labels{0, 1, 2}));
}

TEST(MulticutTest, TwoCutMovesMergesOrRestores)
{
    const KernighanLinSettings settings;
    {
        // Empty A: nothing happens.
        WeightedGraph g = WeightedGraph(2).edge(0, 1, 1);
        // The buffers are sized by the number of vertices. Labels must agree with the vertex lists
        // passed alongside them.
        qvn::TwoCutBuffers buffers(2);
        buffers.labels = {0, 1};
        std::vector<std::uint64_t> a, b{1};
        EXPECT_EQ(qvn::twoCut(a, b, buffers, g.graph, g.weights, settings), 0.0);
        EXPECT_EQ(buffers.labels, (Labels{0, 1}));
        EXPECT_EQ(b, (std::vector<std::uint64_t>{1}));
    }
    {
        // The best prefix gains 5e-7, not above epsilon: every label is restored.
        WeightedGraph g = WeightedGraph(2).edge(0, 1, 5e-7);
        qvn::TwoCutBuffers buffers(2);
        buffers.labels = {0, 1};
        buffers.nextFreeLabel = 2;
        std::vector<std::uint64_t> a{0}, b{1};
        EXPECT_EQ(qvn::twoCut(a, b, buffers, g.graph, g.weights, settings), 0.0);
        EXPECT_EQ(buffers.labels, (Labels{0, 1}));
        EXPECT_EQ(a, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(b, (std::vector<std::uint64_t>{1}));
    }
    {
        // Moving vertex 1 over gains 4; merging would cost 5.
        WeightedGraph g = WeightedGraph(4).edge(0, 1, 1).edge(1, 2, 5).edge(2, 3, 1).edge(0, 3, -10);
        qvn::TwoCutBuffers buffers(4);
        buffers.labels = {0, 0, 1, 1};
        buffers.nextFreeLabel = 2;
        std::vector<std::uint64_t> a{0, 1}, b{2, 3};
        // The cut starts with edges 1-2 and 0-3, weight 5 - 10 = -5. With vertex 1 moved it holds
        // 0-1 and 0-3, weight 1 - 10 = -9, a gain of 4. Merging would empty the cut and raise it
        // from -5 to 0.
        EXPECT_DOUBLE_EQ(qvn::twoCut(a, b, buffers, g.graph, g.weights, settings), 4.0);
        EXPECT_EQ(buffers.labels, (Labels{0, 1, 1, 1}));
        EXPECT_EQ(a, (std::vector<std::uint64_t>{0}));
        // A moved vertex is appended, so the lists follow the order of the moves and are not
        // sorted.
        EXPECT_EQ(b, (std::vector<std::uint64_t>{2, 3, 1}));
    }
    {
        // Two singletons joined by a heavy edge: moving A's vertex gains as much as the merge,
        // and only a merge that gains strictly more is taken.
        WeightedGraph g = WeightedGraph(2).edge(0, 1, 3);
        qvn::TwoCutBuffers buffers(2);
        buffers.labels = {0, 1};
        buffers.nextFreeLabel = 2;
        std::vector<std::uint64_t> a{0}, b{1};
        EXPECT_DOUBLE_EQ(qvn::twoCut(a, b, buffers, g.graph, g.weights, settings), 3.0);
        // Both vertices carry B's label, which shows that the move was used: a merge would have
        // left A's label, as in the square below.
        EXPECT_EQ(buffers.labels, (Labels{1, 1}));
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(b, (std::vector<std::uint64_t>{1, 0}));
    }
    {
        // A square of unit edges split into two pairs: with one move allowed the best prefix
        // gains 0 and the merge (2) is taken.
        WeightedGraph g = WeightedGraph(4).edge(0, 1, 1).edge(2, 3, 1).edge(0, 2, 1).edge(1, 3, 1);
        KernighanLinSettings oneMove;
        // A single move swaps one cut edge for another, so the cut stays at 2. More moves would
        // carry a whole pair across and gain 2 without a merge.
        oneMove.maxInnerIterations = 1;
        qvn::TwoCutBuffers buffers(4);
        buffers.labels = {0, 0, 1, 1};
        buffers.nextFreeLabel = 2;
        std::vector<std::uint64_t> a{0, 1}, b{2, 3};
        EXPECT_DOUBLE_EQ(qvn::twoCut(a, b, buffers, g.graph, g.weights, oneMove), 2.0);
        EXPECT_EQ(buffers.labels, (Labels{0, 0, 0, 0}));
        // In a merge A takes over B's vertices at its end and keeps its own label, while B is
        // emptied.
        EXPECT_EQ(a, (std::vector<std::uint64_t>{0, 1, 2, 3}));
        EXPECT_TRUE(b.empty());
    }
    {
        // With B empty a new set is split off under the next free label.
        WeightedGraph g = WeightedGraph(3).edge(0, 1, 1).edge(1, 2, 1).edge(0, 2, -5);
        qvn::TwoCutBuffers buffers(3);
        buffers.labels = {0, 0, 0};
        buffers.nextFreeLabel = 1;
        std::vector<std::uint64_t> a{0, 1, 2}, b;
        // Before the split nothing is cut. Separating vertex 0 cuts edges of weight 1 and -5, so
        // the cut drops to -4. Separating vertex 2 would gain just as much; the checks below fix
        // the choice of vertex 0.
        EXPECT_DOUBLE_EQ(qvn::twoCut(a, b, buffers, g.graph, g.weights, settings), 4.0);
        // The label 1 has been used up, so the counter must move on or the next split would reuse
        // it.
        EXPECT_EQ(buffers.nextFreeLabel, 2u);
        EXPECT_EQ(b, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(buffers.labels, (Labels{1, 0, 0}));
    }
}

TEST(MulticutTest, RefineCutsFromFlags)
{
    WeightedGraph g = WeightedGraph(4).edge(0, 1, 1).edge(1, 2, 1).edge(0, 2, -1e6).edge(2, 3, 2);
    std::vector<std::uint8_t> output;
    // Input and output hold one flag per edge, 1 for a cut edge and 0 for a joined one; here the
    // search starts with nothing cut.
    qvn::kernighanLinRefine(g.graph, g.weights, {0, 0, 0, 0}, output, KernighanLinSettings{});
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(output[2], 1) << "the negative edge is cut";
    EXPECT_EQ(output[3], 0);
    EXPECT_NE(output[0], output[1]) << "b joins one end";
}

TEST(MulticutTest, NonFiniteWeightsAreRefusedInDebugBuilds)
{
    // One edge, so that a build without the check has no heap order to break.
    WeightedGraph g = WeightedGraph(2).edge(0, 1, std::numeric_limits<double>::quiet_NaN());
    // In a build with NDEBUG the macro merely runs the statement, so the call must then return
    // normally despite the NaN.
    EXPECT_DEBUG_DEATH(qvn::greedyAdditiveEdgeContraction(g.graph, g.weights), "");
    EXPECT_DEBUG_DEATH(qvn::kernighanLin(g.graph, g.weights, {0, 1}, KernighanLinSettings{}), "");
}

TEST(MulticutTest, LocalSearchNeverRaisesTheContractionsCutWeight)
{
    // A fixed seed repeats the same graphs from run to run, so the trial number is enough to find
    // a failing one again.
    std::mt19937_64 random(51);
    std::uniform_int_distribution<int> vertexCount(1, 12);
    std::uniform_real_distribution<double> weight(-2.0, 2.0);
    std::bernoulli_distribution hasEdge(0.4), hugeNegative(0.1);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint64_t n = std::uint64_t(vertexCount(random));
        WeightedGraph g(n, trial % 2 == 0);
        for (std::uint64_t a = 0; a < n; ++a)
            for (std::uint64_t b = a + 1; b < n; ++b)
                if (hasEdge(random))
                    g.edge(a, b, hugeNegative(random) ? -1e12 : weight(random));
        const Labels contracted = qvn::greedyAdditiveEdgeContraction(g.graph, g.weights);
        const Labels solved = qvn::kernighanLin(g.graph, g.weights, contracted, KernighanLinSettings{});
        SCOPED_TRACE(trial);
        ASSERT_EQ(solved.size(), n);
        EXPECT_LE(qvn::cutWeight(g.graph, g.weights, solved), qvn::cutWeight(g.graph, g.weights, contracted));
        EXPECT_TRUE(labelsAreConnected(g.graph, solved));
    }
}

} // namespace multicut_test
