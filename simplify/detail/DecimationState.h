#pragma once

// The working records of the edge-collapse decimator, shared by its four instances. The
// instances differ only in the attributes their vertices carry; each is a variant type V
// (NoAttributes, UvAttributes, NormalAttributes, UvNormalAttributes) that supplies its
// quadric and placement types, the attribute arrays it adds to the state and its cost and
// placement hooks. Everything else is written once over DecimationState<V>.

#include "asset/Adjacency.h"
#include "asset/DuplicateTriangles.h"
#include "core/MathHelpers.h"
#include "simplify/Decimator.h"
#include "simplify/SimplificationParams.h"
#include "simplify/detail/MeshPreparation.h"
#include "simplify/detail/SurfaceLayers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace qvn {

// The variant types. Each defines QuadricType, Placement and its hooks (see NoAttributes.h).
struct NoAttributes;
struct UvAttributes;
struct NormalAttributes;
struct UvNormalAttributes;

// "No partner" in cornerRing, whatever the width of its entries.
inline constexpr std::uint32_t kNoCorner = kNoIndex;
// The corner of a virtual edge (one that no face has).
inline constexpr std::int32_t kVirtualCorner = -1;

// One undirected edge, laid out like EdgeRecord (whose tag is the stamp). lowVertex equal to
// highVertex marks a dead edge. The stamp changes whenever the edge changes, which makes
// older heap entries of the edge stale.
struct CollapseEdge {
    std::int32_t stamp = 0;
    std::uint32_t lowVertex = 0;
    std::uint32_t highVertex = 0;
    std::int32_t corner = kVirtualCorner;

    bool isDead() const { return lowVertex == highVertex; }
    bool isVirtual() const { return corner == kVirtualCorner; }
    friend bool operator==(const CollapseEdge&, const CollapseEdge&) = default;
};
static_assert(sizeof(CollapseEdge) == sizeof(EdgeRecord));

inline CollapseEdge toCollapseEdge(const EdgeRecord& record)
{
    return CollapseEdge{record.tag, record.lowVertex, record.highVertex, record.corner};
}

// The edges at one vertex (their places in the run's edge list), in the order they were
// added. Most vertices have few edges, so the list keeps up to kInline of them inside itself
// (next to the rest of the vertex record, which the collapse loop reads together with them)
// and moves to an allocated buffer only when it grows beyond that; the buffer's address takes
// the place of the inline entries. Places of 32 bits let eight edges stay inside, which
// covers the six edges of a regular mesh and most vertices a collapse leaves with more, in a
// record of 48 bytes (the records of a large mesh are a good part of the decimator's peak
// memory). Iterators are plain pointers.
class IncidentEdgeList {
public:
    using value_type = std::uint32_t;
    using iterator = std::uint32_t*;
    using const_iterator = const std::uint32_t*;
    static constexpr std::size_t kInline = 8;

    IncidentEdgeList() = default;
    IncidentEdgeList(const IncidentEdgeList& other) { assign(other.begin(), other.end()); }
    IncidentEdgeList(IncidentEdgeList&& other) noexcept { takeFrom(other); }
    IncidentEdgeList& operator=(const IncidentEdgeList& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    IncidentEdgeList& operator=(IncidentEdgeList&& other) noexcept
    {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~IncidentEdgeList() { release(); }

    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::uint32_t& operator[](std::size_t k) { return data()[k]; }
    std::uint32_t operator[](std::size_t k) const { return data()[k]; }

    void reserve(std::size_t count)
    {
        if (count > capacity_)
            moveToBuffer(count);
    }
    void push_back(std::uint32_t edge)
    {
        if (size_ == capacity_)
            moveToBuffer(2 * std::size_t(capacity_));
        data()[size_++] = edge;
    }
    void clear() { size_ = 0; }
    // Gives an allocated buffer back when the entries fit inside the list.
    void shrink_to_fit()
    {
        if (!onBuffer() || size_ > kInline)
            return;
        std::uint32_t* const buffer = buffer_;
        std::copy(buffer, buffer + size_, inline_);
        delete[] buffer;
        capacity_ = kInline;
    }
    template <class Iterator>
    void assign(Iterator first, Iterator last)
    {
        const auto count = std::size_t(std::distance(first, last));
        clear();
        reserve(count);
        std::copy(first, last, data());
        size_ = std::uint32_t(count);
    }
    iterator erase(const_iterator position) { return erase(position, position + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        const iterator at = begin() + (first - begin());
        const iterator rest = begin() + (last - begin());
        std::copy(rest, end(), at);
        size_ -= std::uint32_t(rest - at);
        return at;
    }

private:
    bool onBuffer() const { return capacity_ > kInline; }
    std::uint32_t* data() { return onBuffer() ? buffer_ : inline_; }
    const std::uint32_t* data() const { return onBuffer() ? buffer_ : inline_; }

    // Called only with count > capacity_, so the new storage is always a buffer.
    void moveToBuffer(std::size_t count)
    {
        auto* grown = new std::uint32_t[count];
        std::copy(begin(), end(), grown);
        if (onBuffer())
            delete[] buffer_;
        buffer_ = grown;
        capacity_ = std::uint32_t(count);
    }
    void release()
    {
        if (onBuffer())
            delete[] buffer_;
        size_ = 0;
        capacity_ = kInline;
    }
    // Leaves `other` empty.
    void takeFrom(IncidentEdgeList& other)
    {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.onBuffer())
            buffer_ = other.buffer_;
        else
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
        other.size_ = 0;
        other.capacity_ = kInline;
    }

    union {
        std::uint32_t inline_[kInline] = {};
        std::uint32_t* buffer_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInline;
};

// The collapse loop reads a vertex's edge list and survivor link together, at scattered
// places. 48 bytes per vertex, since the records are a large part of the decimator's peak
// memory; a record spans at most two adjacent cache lines.
struct VertexRecord {
    IncidentEdgeList incidentEdges;
    // The record this vertex was collapsed into; null while the vertex is alive.
    VertexRecord* survivor = nullptr;
};
static_assert(sizeof(VertexRecord) == 48);

// The edges of an incident list as records of the run's edge list: iterating gives
// CollapseEdge pointers.
class IncidentEdges {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CollapseEdge*;
        using difference_type = std::ptrdiff_t;
        using pointer = CollapseEdge* const*;
        using reference = CollapseEdge*;

        iterator() = default;
        iterator(const std::uint32_t* at, CollapseEdge* edges) : at_(at), edges_(edges) {}
        CollapseEdge* operator*() const { return edges_ + *at_; }
        iterator& operator++()
        {
            ++at_;
            return *this;
        }
        iterator operator++(int)
        {
            const iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

    private:
        const std::uint32_t* at_ = nullptr;
        CollapseEdge* edges_ = nullptr;
    };

    IncidentEdges(const IncidentEdgeList& list, CollapseEdge* edges) : list_(list), edges_(edges) {}
    iterator begin() const { return {list_.begin(), edges_}; }
    iterator end() const { return {list_.end(), edges_}; }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    CollapseEdge* operator[](std::size_t k) const { return edges_ + list_[k]; }

private:
    const IncidentEdgeList& list_;
    CollapseEdge* edges_;
};

// Follows survivor links to the live representative.
inline VertexRecord* liveRepresentative(VertexRecord* record)
{
    while (record->survivor != nullptr)
        record = record->survivor;
    return record;
}

// One entry of the collapse heap: the edge (its place in the run's edge list), its stamp
// when the entry was made, the cost. Twelve bytes, so that more of the heap stays in the
// cache and a rebuild moves less.
struct HeapEntry {
    std::uint32_t edge = 0;
    std::int32_t stamp = 0;
    float cost = 0.0f;

    bool isStale(const CollapseEdge* edges) const { return edges[edge].stamp != stamp; }
};
static_assert(sizeof(HeapEntry) == 12);

// The comparator of std::push_heap, std::pop_heap and std::make_heap: ordering by greater
// cost puts the cheapest entry on top; an entry rises only above parents of strictly
// greater cost.
struct HeapOrder {
    bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.cost > b.cost; }
};

// The sift of std::pop_heap and std::make_heap with HeapOrder, on the heap of `length`
// entries: the hole at `hole` sinks to a leaf of its subtree along the cheaper children (the
// right one on a tie), then `value` rises from there, no higher than `hole`. Equal costs end
// up in the same places as with the standard algorithms. On the way down the entries three
// levels below are fetched ahead, since the lower levels of a large heap are not in the
// cache; the descent is split where those entries run past the end, so that the upper part
// fetches without bounds tests and the last few levels fetch nothing.
inline void siftHeapEntry(HeapEntry* entries, std::ptrdiff_t hole, std::ptrdiff_t length, const HeapEntry& value)
{
    // The descent works on byte offsets, for which the children of the entry at offset o are
    // at 2 o + kSize and 2 o + 2 kSize: no multiplications by the entry size per level.
    constexpr std::ptrdiff_t kSize = sizeof(HeapEntry);
    char* const bytes = reinterpret_cast<char*>(entries);
    const auto at = [bytes](std::ptrdiff_t offset) { return reinterpret_cast<HeapEntry*>(bytes + offset); };
    const std::ptrdiff_t top = hole;
    std::ptrdiff_t offset = hole * kSize;
    // While 8 * hole + 14 < length, the eight entries three levels below the hole exist (and
    // the hole has two children).
    const std::ptrdiff_t fetchEnd = (length - 14) * kSize;
    while (8 * offset < fetchEnd) {
        __builtin_prefetch(bytes + 8 * offset + 7 * kSize);
        __builtin_prefetch(bytes + 8 * offset + 14 * kSize);
        std::ptrdiff_t child = 2 * offset + 2 * kSize;
        if (at(child)->cost > at(child - kSize)->cost)
            child -= kSize;
        *at(offset) = *at(child);
        offset = child;
    }
    // While hole < (length - 1) / 2, the hole has two children.
    const std::ptrdiff_t pairEnd = (length - 1) / 2 * kSize;
    while (offset < pairEnd) {
        std::ptrdiff_t child = 2 * offset + 2 * kSize;
        if (at(child)->cost > at(child - kSize)->cost)
            child -= kSize;
        *at(offset) = *at(child);
        offset = child;
    }
    hole = offset / kSize;
    if ((length & 1) == 0 && hole == (length - 2) / 2) {
        const std::ptrdiff_t child = 2 * hole + 1;
        entries[hole] = entries[child];
        hole = child;
    }
    std::ptrdiff_t parent = (hole - 1) / 2;
    while (hole > top && entries[parent].cost > value.cost) {
        entries[hole] = entries[parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    entries[hole] = value;
}

// Takes the top entry off the heap and restores it exactly as std::pop_heap with HeapOrder
// followed by pop_back would.
inline HeapEntry popHeapEntry(std::vector<HeapEntry>& heap)
{
    const HeapEntry top = heap.front();
    const std::ptrdiff_t length = std::ptrdiff_t(heap.size()) - 1;
    if (length > 0)
        siftHeapEntry(heap.data(), 0, length, heap.back());
    heap.pop_back();
    return top;
}

// The sift of std::make_heap at one node whose subtrees are heaps already. When the node's
// cost is below those of its children, that sift moves the entries along a path down and
// then every one of them back, so the node is left as it is; otherwise it is sifted. Entries
// of equal cost are always sifted, since there the sift does move them.
inline void siftHeapNode(HeapEntry* entries, std::ptrdiff_t node, std::ptrdiff_t length)
{
    const std::ptrdiff_t left = 2 * node + 1;
    const float cost = entries[node].cost;
    if (cost < entries[left].cost && (left + 1 >= length || cost < entries[left + 1].cost))
        return;
    siftHeapEntry(entries, node, length, HeapEntry(entries[node]));
}

// Sifts the nodes first..last of one level of the heap, the last one first. Only the heap's
// last parent can have a single child, so the others are tested without a bounds test.
inline void siftHeapLevel(HeapEntry* entries, std::ptrdiff_t first, std::ptrdiff_t last, std::ptrdiff_t length)
{
    std::ptrdiff_t node = last;
    if (node >= first && 2 * node + 2 >= length)
        siftHeapNode(entries, node--, length);
    for (; node >= first; --node) {
        const float cost = entries[node].cost;
        if (cost < entries[2 * node + 1].cost && cost < entries[2 * node + 2].cost)
            continue;
        siftHeapEntry(entries, node, length, HeapEntry(entries[node]));
    }
}

// Arranges the entries as std::make_heap with HeapOrder does. That sifts every parent, the
// last one first; a sift stays inside its node's subtree, so any order that sifts every node
// after all nodes below it gives the same arrangement. The lower levels are therefore taken
// in blocks: each subtree of kHeapBlockLevels levels is sifted whole (its levels are short
// runs of entries that stay in the cache) before the next one, and the few levels above the
// blocks follow one by one. The blocks are disjoint, as are the subtrees of one level, so they
// are sifted in parallel with the same result for any thread count.
inline constexpr int kHeapBlockLevels = 12;

inline void makeHeapOfEntries(std::vector<HeapEntry>& heap)
{
    const std::ptrdiff_t length = std::ptrdiff_t(heap.size());
    if (length < 2)
        return;
    HeapEntry* entries = heap.data();
    const std::ptrdiff_t lastParent = (length - 2) / 2;
    int parentDepth = 0;
    for (std::ptrdiff_t levelFirst = 0; 2 * levelFirst + 1 <= lastParent; levelFirst = 2 * levelFirst + 1)
        ++parentDepth;
    const int rootDepth = std::max(0, parentDepth - (kHeapBlockLevels - 1));
    const std::ptrdiff_t firstRoot = (std::ptrdiff_t(1) << rootDepth) - 1;
    const std::ptrdiff_t lastRoot = std::min(2 * firstRoot, lastParent);
    const std::int64_t blockCount = std::int64_t(lastRoot - firstRoot + 1);
#pragma omp parallel for schedule(static) if (blockCount > 1 && length > 65536)
    for (std::int64_t b = 0; b < blockCount; ++b) {
        const std::ptrdiff_t root = lastRoot - std::ptrdiff_t(b);
        for (int k = parentDepth - rootDepth; k >= 0; --k) {
            const std::ptrdiff_t first = ((root + 1) << k) - 1;
            if (first > lastParent)
                continue;
            siftHeapLevel(entries, first, std::min(first + (std::ptrdiff_t(1) << k) - 1, lastParent), length);
        }
    }
    for (int depth = rootDepth - 1; depth >= 0; --depth) {
        const std::ptrdiff_t levelFirst = (std::ptrdiff_t(1) << depth) - 1;
        const std::ptrdiff_t levelLast = 2 * levelFirst;
        const std::int64_t count = std::int64_t(levelLast - levelFirst + 1);
#pragma omp parallel for schedule(static) if (count > 8192)
        for (std::int64_t k = 0; k < count; ++k)
            siftHeapNode(entries, levelLast - std::ptrdiff_t(k), length);
    }
}

// A cost as the heap stores it: a cost that is not finite (or too large for a float) would
// break the heap's ordering, so it becomes the largest float.
inline float toHeapCost(double cost)
{
    if (!(cost <= double(std::numeric_limits<float>::max())) || !(cost >= -double(std::numeric_limits<float>::max())))
        return std::numeric_limits<float>::max();
    return float(cost);
}

// The retry slot of the collapse loop: at most one entry that failed to collapse.
class RetryQueue {
public:
    bool empty() const { return !entry_.has_value(); }
    void put(const HeapEntry& entry) { entry_ = entry; }
    HeapEntry take()
    {
        const HeapEntry entry = *entry_;
        entry_.reset();
        return entry;
    }
    void clear() { entry_.reset(); }

private:
    std::optional<HeapEntry> entry_;
};

// Sets of vertex indices are small sorted vectors.
using VertexSet = std::vector<std::uint32_t>;

inline bool containsVertex(const VertexSet& set, std::uint32_t v)
{
    return std::binary_search(set.begin(), set.end(), v);
}

inline void insertVertex(VertexSet& set, std::uint32_t v)
{
    const auto at = std::lower_bound(set.begin(), set.end(), v);
    if (at != set.end() && *at == v)
        return;
    // Appended, then rotated into place: the same moves as vector::insert, which gcc 12 at
    // -O2 and above reports (falsely) as a memmove out of bounds when it inlines it here.
    const std::ptrdiff_t position = at - set.begin();
    set.push_back(v);
    std::rotate(set.begin() + position, set.end() - 1, set.end());
}

// The copies of an edge across material seams, for one collapse attempt.
struct CollapseContext {
    // Edges that join a twin of the low end and a twin of the high end.
    std::vector<CollapseEdge*> twinEdges;
    // Live twins of each end that no twin edge covers and that still have an edge with a face.
    VertexSet unpairedLowTwins;
    VertexSet unpairedHighTwins;
    // Virtual twin edges made for this attempt; their addresses stay put while the context
    // lives. They are never put on an incident list or into the heap.
    std::deque<CollapseEdge> temporaryEdges;
    // Working lists of buildCollapseContext, kept with the context so that building it again
    // allocates nothing once they have grown.
    struct Scratch {
        VertexSet lowTwins;
        VertexSet highTwins;
        VertexSet realEnds;
        std::vector<CollapseEdge*> candidates;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> neighbourTwins;
    } scratch;

    bool hasUnpairedTwins() const { return !unpairedLowTwins.empty() || !unpairedHighTwins.empty(); }
    void clear()
    {
        twinEdges.clear();
        unpairedLowTwins.clear();
        unpairedHighTwins.clear();
        temporaryEdges.clear();
    }
};

// The attribute arrays of a variant, for the operations written once over all variants
// (null where the variant has none).
struct AttributeArrays {
    std::vector<double>* uvs = nullptr;
    std::vector<double>* normals = nullptr;
    std::vector<std::uint32_t>* meshUvEnds = nullptr;
    std::vector<std::uint32_t>* meshNormalEnds = nullptr;
};

// What a variant adds to the state; NoAttributes adds nothing.
template <class V>
struct VariantFields {
};

// The working state of one run. The pointers are the caller's arrays (the handles'
// vectors), edited in place.
template <class V>
struct DecimationState : VariantFields<V> {
    SimplificationParams* params = nullptr;
    const DecimationTargetList* targets = nullptr;
    std::vector<std::uint32_t>* indices = nullptr;
    std::vector<double>* positions = nullptr;
    // Null after preparation when its length differs from the vertex count.
    std::vector<double>* vertexWeights = nullptr;
    std::vector<std::uint32_t>* meshIndexEnds = nullptr;
    // Counted in doubles, 3 per vertex.
    std::vector<std::uint32_t>* meshPositionEnds = nullptr;
    std::vector<std::uint32_t>* triangleIds = nullptr;
    // Next vertex of a ring of coincident vertices that a material border keeps apart, or
    // kNoTwin; empty when there are no rings.
    std::vector<std::int32_t> twinOf;
    bool hasTriangleIds = false;
    // The run's edge list, which the heap entries and incident lists point into.
    std::vector<CollapseEdge>* edges = nullptr;
    std::vector<VertexRecord> vertexRecords;
    // One bit per vertex, set when the vertex is collapsed into another: the liveness test of
    // the face corners reads these (a small array that stays in the cache) instead of the
    // scattered records. Empty in a state built without it; the records tell then.
    std::vector<std::uint64_t> collapsedBits;
    // One per vertex; empty with the edge-length method.
    std::vector<typename V::QuadricType> quadrics;
    // Next corner on the same undirected edge, cyclic; kNoCorner for a boundary edge.
    std::vector<std::uint32_t> cornerRing;
    // Faces whose vertex set also forms a face of the opposite orientation.
    TriangleBits doubleSidedFaces;
    // The run's separate surfaces (meshes, kept material regions) with their source
    // vertices; empty when the mesh is one surface.
    SurfaceLayers layers;
    double positionScale = 1.0;
    std::uint64_t faceCount = 0;
    std::uint64_t vertexCount = 0;
};

template <class V>
bool isCollapsedVertex(const DecimationState<V>& state, std::uint32_t v)
{
    return (state.collapsedBits[v >> 6] >> (v & 63)) & 1;
}

template <class V>
void markCollapsedVertex(DecimationState<V>& state, std::uint32_t v)
{
    if (!state.collapsedBits.empty())
        state.collapsedBits[v >> 6] |= std::uint64_t(1) << (v & 63);
}

// The edges at vertex v, or at the vertex of `record`, as edge records.
template <class V>
IncidentEdges incidentEdgesOf(const DecimationState<V>& state, std::uint32_t v)
{
    return {state.vertexRecords[v].incidentEdges, state.edges->data()};
}
template <class V>
IncidentEdges incidentEdgesOf(const DecimationState<V>& state, const VertexRecord& record)
{
    return {record.incidentEdges, state.edges->data()};
}

// Replaces the list's entries by the places of `edges`.
template <class V>
void assignIncidentEdges(const DecimationState<V>& state, IncidentEdgeList& list,
                         const std::vector<CollapseEdge*>& edges)
{
    const CollapseEdge* records = state.edges->data();
    list.clear();
    list.reserve(edges.size());
    for (const CollapseEdge* edge : edges)
        list.push_back(std::uint32_t(edge - records));
}

// The place of an edge record in the run's edge list.
template <class V>
std::uint32_t edgeIndexOf(const DecimationState<V>& state, const CollapseEdge& edge)
{
    return std::uint32_t(&edge - state.edges->data());
}

// An edge's entry for the heap, with its current stamp.
template <class V>
HeapEntry heapEntryOf(const DecimationState<V>& state, const CollapseEdge& edge, float cost)
{
    return HeapEntry{edgeIndexOf(state, edge), edge.stamp, cost};
}

// The live vertex that vertex v stands for now.
template <class V>
std::uint32_t liveVertexOf(const DecimationState<V>& state, std::uint32_t v)
{
    const VertexRecord* record = &state.vertexRecords[v];
    while (record->survivor != nullptr)
        record = record->survivor;
    return std::uint32_t(record - state.vertexRecords.data());
}

template <class V>
inline Vec3 positionOf(const DecimationState<V>& state, std::uint32_t v)
{
    const double* p = state.positions->data() + 3 * std::size_t(v);
    return {p[0], p[1], p[2]};
}

template <class V>
inline bool hasTwin(const DecimationState<V>& state, std::uint32_t v)
{
    return !state.twinOf.empty() && state.twinOf[v] != kNoTwin;
}

// Whether w lies in the twinOf ring of v (v itself excluded).
template <class V>
bool inTwinRing(const DecimationState<V>& state, std::uint32_t v, std::uint32_t w)
{
    if (state.twinOf.empty())
        return false;
    const std::size_t limit = state.twinOf.size();
    std::int32_t next = state.twinOf[v];
    for (std::size_t hops = 0; next != kNoTwin && std::uint32_t(next) != v && hops < limit; ++hops) {
        if (std::uint32_t(next) == w)
            return true;
        next = state.twinOf[std::size_t(next)];
    }
    return false;
}

} // namespace qvn
