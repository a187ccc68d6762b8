/*
 * Splits the vertices of a weighted graph into clusters so that the summed weight of the edges
 * between clusters gets small; a positive weight favours joining its ends, a negative one favours
 * a cut. Greedy contraction starts from single vertices and joins the heaviest pair again and
 * again. The Kernighan-Lin part improves a given labelling in rounds: twoCut moves vertices
 * between two clusters, merges them or splits one, and the clusters are then rebuilt as connected
 * components. Its labels, gains, border counts and moved flags live in one shared TwoCutBuffers,
 * and the member lists must agree with those labels whenever twoCut is entered.
 */
#include "uv/Multicut.h"

#include "core/Progress.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>

namespace qvn {

namespace {

#ifndef NDEBUG
// Used only inside assert, hence compiled only while assert is active. A NaN weight would break
// the ordering that the heap comparison needs, and infinite weights can turn sums and gains into
// NaN.
bool allFinite(const std::vector<double>& weights)
{
    return std::all_of(weights.begin(), weights.end(), [](double w) { return std::isfinite(w); });
}
#endif

constexpr double kLowest = std::numeric_limits<double>::lowest();

} // namespace

void MulticutGraph::insertVertices(std::uint64_t count) { adjacency_.resize(adjacency_.size() + count); }

// Returns the edge's index, which is also its position in the weight vectors. Both vertices must
// already exist, since adjacency_ is indexed without a check. With parallel edges off, a repeated
// pair gives back the earlier index in either order: adding (5, 2) after (2, 5) creates nothing.
std::uint64_t MulticutGraph::addEdge(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t low = std::min(a, b), high = std::max(a, b);
    if (!allowParallelEdges_) {
        // Look the pair up in the smaller of the two sets.
        const bool fromLow = adjacency_[low].size() <= adjacency_[high].size();
        const Adjacency& set = adjacency_[fromLow ? low : high];
        const std::uint64_t other = fromLow ? high : low;
        // Entries are ordered by neighbour, then by edge index, so {other, 0} sorts before or
        // level with each edge to that neighbour and the search lands on the first of them.
        const auto found = set.lower_bound({other, 0});
        if (found != set.end() && found->first == other)
            return found->second;
    }
    const std::uint64_t index = edges_.size();
    edges_.emplace_back(low, high);
    adjacency_[low].insert({high, index});
    // For a loop both names mean the same set, which already holds the entry.
    if (low != high)
        adjacency_[high].insert({low, index});
    return index;
}

// Edge e takes weights[e], so weights needs a value for each edge. A loop compares a label with
// itself and adds nothing.
double cutWeight(const MulticutGraph& graph, const std::vector<double>& weights,
                 const std::vector<std::uint64_t>& labels)
{
    double sum = 0.0;
    for (std::uint64_t e = 0; e < graph.edgeCount(); ++e) {
        const auto& [u, v] = graph.edge(e);
        if (labels[u] != labels[v])
            sum += weights[e];
    }
    return sum;
}

namespace {

// Union-find by rank over the vertices.
struct DisjointSets {
    explicit DisjointSets(std::uint64_t count) : parent(count), rank(count, 0)
    {
        for (std::uint64_t v = 0; v < count; ++v)
            parent[v] = v;
    }
    // Points each visited vertex at its grandparent on the way up, which shortens later walks.
    // After find(3) on the chain 3, 2, 1, 0, vertex 3 hangs under 1 and 1 under 0.
    std::uint64_t find(std::uint64_t v)
    {
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    }
    // Joins the sets of keep and gone; on equal ranks gone's root goes under keep's.
    void join(std::uint64_t keep, std::uint64_t gone)
    {
        const std::uint64_t rk = find(keep), rg = find(gone);
        if (rk == rg)
            return;
        if (rank[rk] < rank[rg]) {
            parent[rk] = rg;
        } else if (rank[rg] < rank[rk]) {
            parent[rg] = rk;
        } else {
            parent[rg] = rk;
            // Only joining two trees of equal rank can make the result deeper, so the rank grows
            // in this case alone.
            ++rank[rk];
        }
    }
    std::vector<std::uint64_t> parent;
    std::vector<std::uint64_t> rank;
};

// A snapshot of a pair at the time of its push; weight and edition are not updated when the pair
// changes later.
struct ContractionEntry {
    std::uint64_t u;
    std::uint64_t v;
    std::uint64_t edition;
    double weight;
};

// Puts the heaviest pair on top, as the standard heap functions keep the largest element by this
// order in front.
bool lighter(const ContractionEntry& a, const ContractionEntry& b) { return a.weight < b.weight; }

using VertexPair = std::pair<std::uint64_t, std::uint64_t>;

// The summed weight between two joined vertices and the pair's edition, the number of heap
// entries pushed for the pair; only the entry of the current edition is live.
struct PairState {
    double weight = 0.0;
    std::uint64_t edition = 0;
};

// The contraction state: per vertex the ordered map of the vertices joined to it (each pair
// stored from both ends, with the same state), and the heap of candidate pairs whose stale
// entries are recognised by their edition. The keys of a vertex's map are exactly the vertices
// adjacent to it, so one map serves as both the adjacency and the weights.
class Contraction {
public:
    explicit Contraction(std::uint64_t vertexCount, std::uint64_t edgeCount) : joined_(vertexCount)
    {
        heap_.reserve(edgeCount);
    }

    // u and v must differ: contract erases entries from the neighbours' maps while it walks over
    // the map of the vanishing vertex, and a loop would make the two the same map.
    void addEdge(std::uint64_t u, std::uint64_t v, double w)
    {
        PairState& state = joined_[u][v];
        state.weight = w;
        ++state.edition;
        joined_[v][u] = state;
        push(u, v, state);
    }

    bool empty() const { return heap_.empty(); }

    // The heap must not be empty. The entry may be stale, so it has to pass isCurrent before it is
    // contracted.
    ContractionEntry pop()
    {
        std::pop_heap(heap_.begin(), heap_.end(), lighter);
        const ContractionEntry entry = heap_.back();
        heap_.pop_back();
        return entry;
    }

    // An entry is outdated when one end was contracted away, so the pair is no longer found, or
    // when the pair was summed again. In the second case an entry pushed with edition 1 meets a
    // stored edition of 2, and 2 <= 1 fails.
    bool isCurrent(const ContractionEntry& entry) const
    {
        const auto found = joined_[entry.u].find(entry.v);
        return found != joined_[entry.u].end() && found->second.edition <= entry.edition;
    }

    // Contracts the pair and returns (keep, gone): keep takes over gone's neighbours, their
    // weights added to its own towards the same neighbour.
    VertexPair contract(std::uint64_t u, std::uint64_t v)
    {
        // The vertex with more neighbours stays, so the loop runs over the shorter map; on a tie u
        // stays.
        const std::uint64_t keep = joined_[u].size() < joined_[v].size() ? v : u;
        const std::uint64_t gone = keep == u ? v : u;
        std::map<std::uint64_t, PairState>& kept = joined_[keep];
        for (const auto& [x, state] : joined_[gone]) {
            // Removes gone from the neighbour's side; its own side is cleared after the loop.
            // Older heap entries that name gone then find no pair.
            joined_[x].erase(gone);
            if (x == keep)
                continue;
            // A neighbour that only gone had starts here from weight 0 and edition 0. If keep has
            // weight 2 towards x and gone has -3, the pair ends with -1 and a raised edition,
            // which retires its earlier entry.
            PairState& summed = kept[x];
            summed.weight += state.weight;
            ++summed.edition;
            // isCurrent looks the pair up from one end only, so both ends must carry the same
            // edition.
            joined_[x][keep] = summed;
            push(std::min(keep, x), std::max(keep, x), summed);
        }
        joined_[gone].clear();
        return {keep, gone};
    }

private:
    void push(std::uint64_t u, std::uint64_t v, const PairState& state)
    {
        heap_.push_back({u, v, state.edition, state.weight});
        std::push_heap(heap_.begin(), heap_.end(), lighter);
    }

    std::vector<std::map<std::uint64_t, PairState>> joined_;
    std::vector<ContractionEntry> heap_;
};

} // namespace

std::vector<std::uint64_t> greedyAdditiveEdgeContraction(const MulticutGraph& graph, const std::vector<double>& weights)
{
    assert(allFinite(weights));
    const std::uint64_t n = graph.vertexCount();
    Contraction contraction(n, graph.edgeCount());
    for (std::uint64_t e = 0; e < graph.edgeCount(); ++e) {
        const auto& [u, v] = graph.edge(e);
        // A loop joins a vertex to itself and is never cut.
        if (u != v)
            contraction.addEdge(u, v, weights[e]);
    }

    DisjointSets sets(n);
    std::uint64_t clusters = n;
    for (std::uint64_t step = 1; !contraction.empty() && clusters > 1; ++step) {
        qvnx::progressHeartbeatAt(step, qvnx::kHeartbeatStride);
        const ContractionEntry entry = contraction.pop();
        if (!contraction.isCurrent(entry))
            continue;
        // The top entry is the heaviest, so once a live one is negative no remaining pair can
        // lower the cut weight by joining. Pairs of weight 0 are still joined.
        if (entry.weight < 0.0)
            break;
        const auto [keep, gone] = contraction.contract(entry.u, entry.v);
        // join picks its root by rank and may not choose keep. That has no effect on the
        // contraction, because the labels are read from sets alone.
        sets.join(keep, gone);
        --clusters;
    }

    // Roots are scattered vertex indices, so they are numbered in vertex order to give labels
    // without gaps: roots 1 and 4 become labels 0 and 1.
    std::vector<std::uint64_t> rootNumber(n, 0);
    std::uint64_t roots = 0;
    for (std::uint64_t v = 0; v < n; ++v)
        if (sets.find(v) == v)
            rootNumber[v] = roots++;
    std::vector<std::uint64_t> labels(n);
    for (std::uint64_t v = 0; v < n; ++v)
        labels[v] = rootNumber[sets.find(v)];
    return labels;
}

namespace {

// Components of the graph through the edges that joinsThrough accepts, numbered in the order
// of their smallest vertex.
template <typename JoinsThrough>
std::vector<std::uint64_t> connectedComponents(const MulticutGraph& graph, JoinsThrough joinsThrough)
{
    constexpr std::uint64_t unset = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t n = graph.vertexCount();
    std::vector<std::uint64_t> component(n, unset);
    std::vector<std::uint64_t> stack;
    std::uint64_t count = 0;
    for (std::uint64_t start = 0; start < n; ++start) {
        if (component[start] != unset)
            continue;
        component[start] = count;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::uint64_t v = stack.back();
            stack.pop_back();
            for (const auto& [neighbour, edge] : graph.adjacency(v))
                if (component[neighbour] == unset && joinsThrough(v, neighbour, edge)) {
                    // Marking on push rather than on pop keeps a vertex reached over several edges
                    // from entering the stack twice.
                    component[neighbour] = count;
                    stack.push_back(neighbour);
                }
        }
        ++count;
    }
    return component;
}

// A label whose members are not connected falls apart into several, and gaps in the numbering
// vanish. The cut weight stays the same, because an edge inside a label puts both its ends into
// one component.
std::vector<std::uint64_t> relabelConnected(const MulticutGraph& graph, const std::vector<std::uint64_t>& labels)
{
    return connectedComponents(graph,
                               [&](std::uint64_t v, std::uint64_t n, std::uint64_t) { return labels[v] == labels[n]; });
}

using Partitions = std::vector<std::vector<std::uint64_t>>;

// The vertices of each label, in increasing order; the next free label becomes their count.
Partitions buildPartitions(const std::vector<std::uint64_t>& labels, TwoCutBuffers& buffers)
{
    // The count follows the largest label, so labels 0 and 2 alone give three sets, the middle one
    // empty.
    std::uint64_t count = 0;
    for (const std::uint64_t label : labels)
        count = std::max(count, label + 1);
    Partitions partitions(count);
    for (std::uint64_t v = 0; v < labels.size(); ++v)
        partitions[labels[v]].push_back(v);
    buffers.nextFreeLabel = partitions.size();
    return partitions;
}

// Per current set: whether its members or its border differ from the previous labelling.
std::vector<std::uint8_t> markChangedSets(const MulticutGraph& graph, const std::vector<std::uint64_t>& previous,
                                          const std::vector<std::uint64_t>& current, const Partitions& partitions)
{
    std::vector<std::uint8_t> changed(partitions.size(), 0);
    for (std::uint64_t label = 0; label < partitions.size(); ++label) {
        const std::vector<std::uint64_t>& members = partitions[label];
        if (members.empty())
            continue;
        const std::uint64_t first = members.front();
        for (const std::uint64_t m : members) {
            // Relabelling renumbers the sets, so labels are compared only with each other within
            // one labelling. Previous labels 3, 3, 5 against current labels 0, 0, 1 count as
            // unchanged.
            if (previous[m] != previous[first]) {
                changed[label] = 1;
                break;
            }
            for (const auto& adjacent : graph.adjacency(m)) {
                const std::uint64_t x = adjacent.first;
                // True when exactly one of the two labellings separates m from x; m and first
                // shared a previous label, or the test above would have ended the loop.
                if ((previous[x] == previous[first]) != (current[x] == current[m])) {
                    changed[label] = 1;
                    break;
                }
            }
            if (changed[label])
                break;
        }
    }
    return changed;
}

// Gains and border counts of moving each member of set from own to other; adds the summed
// weight towards other to mergeGain.
void computeMoveGains(const std::vector<std::uint64_t>& set, std::uint64_t own, std::uint64_t other,
                      TwoCutBuffers& buffers, const MulticutGraph& graph, const std::vector<double>& weights,
                      double& mergeGain)
{
    for (const std::uint64_t v : set) {
        double towardsOther = 0.0, towardsOwn = 0.0;
        std::uint64_t border = 0;
        for (const auto& [n, edge] : graph.adjacency(v)) {
            if (buffers.labels[n] == other) {
                towardsOther += weights[edge];
                ++border;
            } else if (buffers.labels[n] == own) {
                towardsOwn += weights[edge];
            }
        }
        // A positive gain means that the move lowers the cut weight. Neighbours in third sets
        // count for neither side, since their edges stay cut whichever of the two labels v has.
        buffers.gain[v] = towardsOther - towardsOwn;
        buffers.border[v] = border;
        buffers.moved[v] = 0;
        // An edge between the two sets is met once from each side, which is why twoCut halves the
        // total after both calls.
        mergeGain += towardsOther;
    }
}

struct Move {
    std::uint64_t vertex;
    double gain;
    std::uint64_t label;
};

// Removes the moved members from list: each moved member met from the front is swapped with
// the last unmoved member met from the back, and the moved tail is cut off.
void dropMovedMembers(std::vector<std::uint64_t>& list, const std::vector<std::uint8_t>& moved)
{
    // Does not keep the order. With 4 and 7 moved, [4, 7, 2, 9] becomes [9, 7, 2, 4], then [9, 2,
    // 7, 4], and is cut to [9, 2].
    std::size_t front = 0, back = list.size();
    for (;;) {
        while (front < back && !moved[list[front]])
            ++front;
        while (back > front && moved[list[back - 1]])
            --back;
        if (front >= back)
            break;
        std::swap(list[front], list[back - 1]);
        ++front;
        --back;
    }
    list.resize(front);
}

// The border entry with the largest gain (the first on a tie), dropping entries whose border
// count has fallen to 0; none when the list runs empty.
bool takeBestBorderVertex(std::vector<std::uint64_t>& borderList, const TwoCutBuffers& buffers, std::uint64_t& best)
{
    bool found = false;
    double bestGain = 0.0;
    std::size_t i = 0;
    while (i < borderList.size()) {
        const std::uint64_t v = borderList[i];
        if (buffers.border[v] == 0) {
            // The last entry fills the hole and i stays in place, so that this entry is tested
            // next.
            borderList[i] = borderList.back();
            borderList.pop_back();
            continue;
        }
        if (!found || buffers.gain[v] > bestGain) {
            found = true;
            bestGain = buffers.gain[v];
            best = v;
        }
        ++i;
    }
    return found;
}

} // namespace

// Returns by how much the cut weight falls, or 0 when nothing is changed. Vertices move one at a
// time, even at a loss, and the leading run of moves with the largest total is kept, unless
// merging both sets gains more. Gains of -1, 4 and -2 give totals of -1, 3 and 1, so the first two
// moves stay. An empty b asks for a split of a; after a merge b is empty.
double twoCut(std::vector<std::uint64_t>& a, std::vector<std::uint64_t>& b, TwoCutBuffers& buffers,
              const MulticutGraph& graph, const std::vector<double>& weights, const KernighanLinSettings& settings)
{
    // The refinement of a chart of many thousand triangles runs for seconds: every cut and
    // every 1,024th move test the progress run's keepalive.
    qvnx::progressHeartbeat();
    if (a.empty())
        return 0.0;
    const bool splitting = b.empty();
    const std::uint64_t labelA = buffers.labels[a.front()];
    const std::uint64_t labelB = splitting ? buffers.nextFreeLabel : buffers.labels[b.front()];

    double mergeGain = 0.0;
    computeMoveGains(a, labelA, labelB, buffers, graph, weights, mergeGain);
    computeMoveGains(b, labelB, labelA, buffers, graph, weights, mergeGain);
    mergeGain /= 2.0;

    std::vector<std::uint64_t> borderList;
    for (const std::vector<std::uint64_t>* set : {&a, &b})
        for (const std::uint64_t v : *set)
            if (buffers.border[v] > 0)
                borderList.push_back(v);

    std::vector<Move> moves;
    double sum = 0.0, best = kLowest;
    std::size_t bestCount = 0;
    for (std::uint64_t move = 0; move < settings.maxInnerIterations; ++move) {
        qvnx::progressHeartbeatAt(move + 1, 1024);
        std::uint64_t v = 0;
        // In a split no vertex carries labelB yet, so each border count is 0 and the border list
        // is empty. The member with the largest gain, the one held least by its own set, starts
        // the new set.
        if (move == 0 && splitting) {
            v = a.front();
            for (const std::uint64_t candidate : a)
                if (buffers.gain[candidate] > buffers.gain[v])
                    v = candidate;
        } else if (!takeBestBorderVertex(borderList, buffers, v)) {
            break;
        }

        const std::uint64_t from = buffers.labels[v];
        const std::uint64_t to = from == labelA ? labelB : labelA;
        for (const auto& [n, edge] : graph.adjacency(v)) {
            if (buffers.moved[n])
                continue;
            // The edge to v changes sides for n, so its weight leaves one sum and enters the
            // other. For a neighbour left behind, an edge of weight 3 counted as -3 and now counts
            // as +3, a change of 6.
            if (buffers.labels[n] == to)
                buffers.gain[n] -= 2.0 * weights[edge];
            else if (buffers.labels[n] == from)
                buffers.gain[n] += 2.0 * weights[edge];
        }
        for (const auto& adjacent : graph.adjacency(v)) {
            const std::uint64_t n = adjacent.first;
            if (buffers.moved[n])
                continue;
            if (buffers.labels[n] == to) {
                --buffers.border[n];
            } else if (buffers.labels[n] == from) {
                // Only a count rising from 0 adds an entry. takeBestBorderVertex dropped the
                // entries with count 0 before this move, so n is not listed twice.
                if (++buffers.border[n] == 1)
                    borderList.push_back(n);
            }
        }
        const double gain = buffers.gain[v];
        buffers.labels[v] = to;
        // The next scan drops v because of this 0, and the moved flag keeps later updates away
        // from it, so a vertex moves at most once per call.
        buffers.border[v] = 0;
        buffers.gain[v] = kLowest;
        buffers.moved[v] = 1;
        moves.push_back({v, gain, to});
        sum += gain;
        if (sum > best) {
            best = sum;
            bestCount = moves.size();
        }
    }

    // Since a vertex moves at most once, the label opposite to the recorded one is where it came
    // from. Gains and border counts are left as they are, because computeMoveGains sets them
    // afresh for the members of the next call.
    const auto undoFrom = [&](std::size_t first) {
        for (std::size_t i = first; i < moves.size(); ++i) {
            buffers.labels[moves[i].vertex] = moves[i].label == labelB ? labelA : labelB;
            buffers.moved[moves[i].vertex] = 0;
        }
    };

    // On equal totals the moves win. Moving all of a into b gains as much as a merge, so a can
    // come back empty.
    if (mergeGain > best && mergeGain > settings.epsilon) {
        a.insert(a.end(), b.begin(), b.end());
        // The lists still hold their original members here, so this also overwrites the labels of
        // the tentative moves.
        for (const std::uint64_t v : a)
            buffers.labels[v] = labelA;
        b.clear();
        return mergeGain;
    }
    if (best > settings.epsilon) {
        undoFrom(bestCount);
        // labelB is now in use, and the next split before a regroup needs another unused label.
        if (splitting)
            ++buffers.nextFreeLabel;
        // Must follow undoFrom, which clears the flags of the rejected moves, and precede the
        // push_back calls, or the vertices just added would be dropped again.
        dropMovedMembers(a, buffers.moved);
        dropMovedMembers(b, buffers.moved);
        for (std::size_t i = 0; i < bestCount; ++i)
            (moves[i].label == labelB ? b : a).push_back(moves[i].vertex);
        return best;
    }
    undoFrom(0);
    return 0.0;
}

// Returns the labelling of the last round that lowered the cut weight, or the connected form of
// the input when none did. labels refers to the buffer that twoCut edits in place, while output
// and previous are copies of earlier states.
std::vector<std::uint64_t> kernighanLin(const MulticutGraph& graph, const std::vector<double>& weights,
                                        const std::vector<std::uint64_t>& inputLabels,
                                        const KernighanLinSettings& settings)
{
    assert(allFinite(weights));
    TwoCutBuffers buffers(graph.vertexCount());
    std::vector<std::uint64_t>& labels = buffers.labels;
    labels = relabelConnected(graph, inputLabels);
    double energy = cutWeight(graph, weights, labels);
    Partitions partitions = buildPartitions(labels, buffers);
    std::vector<std::uint64_t> output = labels, previous = labels;

    const auto regroup = [&] {
        labels = relabelConnected(graph, labels);
        partitions = buildPartitions(labels, buffers);
    };
    // In the first round there is no earlier labelling to compare with, so each set counts as
    // changed.
    const auto changedSets = [&](std::uint64_t k) {
        return k == 0 ? std::vector<std::uint8_t>(partitions.size(), 1)
                      : markChangedSets(graph, previous, labels, partitions);
    };

    for (std::uint64_t k = 0;; ++k) {
        std::vector<std::uint8_t> changed = changedSets(k);

        std::vector<std::set<std::uint64_t>> neighbours(partitions.size());
        for (std::uint64_t e = 0; e < graph.edgeCount(); ++e) {
            const std::uint64_t p = labels[graph.edge(e).first], q = labels[graph.edge(e).second];
            // Stored under the smaller label only, so a pair is tried once per round. The lists
            // are taken before the pass and do not follow the moves made during it.
            if (p != q)
                neighbours[std::min(p, q)].insert(std::max(p, q));
        }
        for (std::uint64_t i = 0; i < partitions.size(); ++i) {
            if (partitions[i].empty())
                continue;
            for (const std::uint64_t j : neighbours[i]) {
                // The test for an empty j matters: twoCut would take an empty second set as a
                // request to split i.
                if (!partitions[j].empty() && (changed[i] || changed[j]))
                    twoCut(partitions[i], partitions[j], buffers, graph, weights, settings);
                if (partitions[i].empty())
                    break;
            }
        }
        // Moves can empty a set or tear it apart, so the sets are rebuilt before the splitting
        // pass, which also resets the next free label.
        regroup();

        changed = changedSets(k);
        if (settings.introduceNewSets) {
            for (std::uint64_t i = 0; i < partitions.size(); ++i) {
                if (!changed[i])
                    continue;
                // Splits pieces off the same set until no split pays. splitOff can be discarded
                // because the labels already record the new set, and the following regroup builds
                // its member list.
                for (;;) {
                    std::vector<std::uint64_t> splitOff;
                    twoCut(partitions[i], splitOff, buffers, graph, weights, settings);
                    if (splitOff.empty())
                        break;
                }
            }
        }
        regroup();
        const double after = cutWeight(graph, weights, labels);

        // Stops on a gain below the threshold as well as on a loss; output still holds the earlier
        // labelling, so this round is discarded.
        if (energy - after < std::numeric_limits<double>::epsilon())
            break;
        bool sameCuts = true;
        for (std::uint64_t e = 0; e < graph.edgeCount() && sameCuts; ++e) {
            const auto& [u, v] = graph.edge(e);
            // Compares cuts edge by edge, since equal clusterings may number their sets
            // differently.
            sameCuts = (labels[u] != labels[v]) == (output[u] != output[v]);
        }
        if (sameCuts)
            break;
        // This must come before output is overwritten. The next round compares labels with
        // previous, and if both were the same labelling no set would count as changed.
        previous = output;
        output = labels;
        energy = after;
        // Tested at the end of the round, so limits of 0 and 1 both allow one round.
        if (k + 1 >= settings.maxOuterIterations)
            break;
    }
    return output;
}

// Takes and returns cuts as one flag per edge, 1 for a cut, and turns them into labels in between.
// inputCuts is read in full before outputCuts is written.
void kernighanLinRefine(const MulticutGraph& graph, const std::vector<double>& weights,
                        const std::vector<std::uint8_t>& inputCuts, std::vector<std::uint8_t>& outputCuts,
                        const KernighanLinSettings& settings)
{
    // An edge flagged as cut has no effect when uncut edges connect its ends another way: in a
    // triangle with one flagged edge all three vertices start in one component.
    const std::vector<std::uint64_t> start = connectedComponents(
        graph, [&](std::uint64_t, std::uint64_t, std::uint64_t edge) { return inputCuts[edge] == 0; });
    const std::vector<std::uint64_t> labels = kernighanLin(graph, weights, start, settings);
    outputCuts.assign(graph.edgeCount(), 0);
    for (std::uint64_t e = 0; e < graph.edgeCount(); ++e) {
        const auto& [u, v] = graph.edge(e);
        outputCuts[e] = labels[u] != labels[v] ? 1 : 0;
    }
}

} // namespace qvn
