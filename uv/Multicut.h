#pragma once

#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

// Multicut (correlation clustering) of a weighted undirected graph: labels that minimise the
// summed weight of the edges whose ends carry different labels, with a free number of sets.
// Greedy additive edge contraction gives a first partition; a Kernighan-Lin local search of
// two-set moves and new sets improves it.
//
// Precondition of every operation taking weights: the weights are finite (checked by an
// assertion in debug builds). A NaN, or infinities of both signs, would break the ordering of
// the contraction heap and poison gains and cut weights.

namespace qvn {

class MulticutGraph {
public:
    // (neighbour, edge index), ordered by neighbour and then by edge index.
    using Adjacency = std::set<std::pair<std::uint64_t, std::uint64_t>>;

    explicit MulticutGraph(bool allowParallelEdges = false) : allowParallelEdges_(allowParallelEdges) {}

    // Appends count vertices without edges.
    void insertVertices(std::uint64_t count);
    // The index of a new edge between a and b; without parallel edges allowed, the index of
    // an existing edge between them when there is one.
    std::uint64_t addEdge(std::uint64_t a, std::uint64_t b);

    std::uint64_t vertexCount() const { return adjacency_.size(); }
    std::uint64_t edgeCount() const { return edges_.size(); }
    // (smaller vertex, larger vertex) of an edge.
    const std::pair<std::uint64_t, std::uint64_t>& edge(std::uint64_t index) const { return edges_[index]; }
    const Adjacency& adjacency(std::uint64_t vertex) const { return adjacency_[vertex]; }

private:
    std::vector<Adjacency> adjacency_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges_;
    bool allowParallelEdges_;
};

struct KernighanLinSettings {
    // Moves per twoCut.
    std::uint64_t maxInnerIterations = std::numeric_limits<std::uint64_t>::max();
    // Iterations of kernighanLin.
    std::uint64_t maxOuterIterations = 100;
    // Least objective decrease a twoCut accepts.
    double epsilon = 1e-6;
    // Whether each iteration tries to split off new sets.
    bool introduceNewSets = true;
};

// Per-vertex work arrays of the local search, sized to the vertex count; labels are the
// labels it works on.
struct TwoCutBuffers {
    explicit TwoCutBuffers(std::uint64_t vertexCount)
        : gain(vertexCount, 0.0), moved(vertexCount, 0), border(vertexCount, 0), labels(vertexCount, 0)
    {
    }
    std::vector<double> gain;
    std::vector<std::uint8_t> moved;
    std::uint64_t nextFreeLabel = 0;
    std::vector<std::uint64_t> border;
    std::vector<std::uint64_t> labels;
};

// The summed weight, in edge order, of the edges whose end labels differ.
double cutWeight(const MulticutGraph& graph, const std::vector<double>& weights,
                 const std::vector<std::uint64_t>& labels);

// One label per vertex (0, 1, 2, ...) from contracting the heaviest non-negative edges.
std::vector<std::uint64_t> greedyAdditiveEdgeContraction(const MulticutGraph& graph,
                                                         const std::vector<double>& weights);

// Improved labels from the given ones.
std::vector<std::uint64_t> kernighanLin(const MulticutGraph& graph, const std::vector<double>& weights,
                                        const std::vector<std::uint64_t>& labels, const KernighanLinSettings& settings);

// The partition of the uncut edges' components, improved; output flags 1 on the edges it cuts.
void kernighanLinRefine(const MulticutGraph& graph, const std::vector<double>& weights,
                        const std::vector<std::uint8_t>& inputCuts, std::vector<std::uint8_t>& outputCuts,
                        const KernighanLinSettings& settings);

// Moves vertices between the sets A and B (B empty: splits a new set off A) while that lowers
// the cut weight, or merges them when that lowers it more; returns the decrease (0 when below
// the settings' epsilon, with every label restored). A, B and buffers.labels are updated.
double twoCut(std::vector<std::uint64_t>& a, std::vector<std::uint64_t>& b, TwoCutBuffers& buffers,
              const MulticutGraph& graph, const std::vector<double>& weights, const KernighanLinSettings& settings);

} // namespace qvn
