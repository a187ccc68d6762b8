#pragma once

// Finding the copies of an edge across material seams (the twin edges of a CollapseContext),
// and the material tests that decide which copies belong together.

#include "simplify/detail/DecimationState.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qvn {

inline const VertexRecord* liveRepresentative(const VertexRecord* record)
{
    while (record->survivor != nullptr)
        record = record->survivor;
    return record;
}

// Calls visit(corner) for the edge's corner and every further corner on its ring (nothing
// for a virtual edge). The walk is bounded by the ring's size, so a broken ring cannot hang.
template <class Visit>
void forEachEdgeCorner(const CollapseEdge& edge, const std::vector<std::uint32_t>& ring, Visit&& visit)
{
    if (edge.isVirtual())
        return;
    const auto start = std::uint32_t(edge.corner);
    visit(start);
    std::uint32_t c = start < ring.size() ? ring[start] : kNoCorner;
    for (std::size_t hops = 0; c != kNoCorner && c != start && c < ring.size() && hops < ring.size(); ++hops) {
        visit(c);
        c = ring[c];
    }
}

// A real edge whose corner has no ring partner.
inline bool isBoundaryEdge(const CollapseEdge& edge, const std::vector<std::uint32_t>& ring)
{
    return !edge.isDead() && !edge.isVirtual() && ring[std::size_t(edge.corner)] == kNoCorner;
}

// The other end of an edge that has `v` as one end.
inline std::uint32_t farEnd(const CollapseEdge& edge, std::uint32_t v)
{
    return edge.lowVertex == v ? edge.highVertex : edge.lowVertex;
}

// The triangle ids of the faces around the live real edges of a vertex, ascending.
template <class V>
VertexSet collectVertexMaterials(const VertexRecord& record, const DecimationState<V>& state)
{
    VertexSet ids;
    const std::vector<std::uint32_t>& triangleIds = *state.triangleIds;
    for (const CollapseEdge* edge : incidentEdgesOf(state, record)) {
        if (edge->isDead() || edge->isVirtual())
            continue;
        forEachEdgeCorner(*edge, state.cornerRing, [&](std::uint32_t corner) {
            const std::size_t face = corner / 3;
            if (face < triangleIds.size())
                insertVertex(ids, triangleIds[face]);
        });
    }
    return ids;
}

// Whether the two vertices lie in one material region: the smallest triangle id around each
// of their live representatives is the same. Always true without material borders or ids.
template <class V>
bool sameMaterialRegion(std::uint32_t low, std::uint32_t high, const DecimationState<V>& state)
{
    if (!state.params->preserveMaterialBorders || !state.hasTriangleIds || state.triangleIds == nullptr)
        return true;
    const VertexSet a = collectVertexMaterials(*liveRepresentative(&state.vertexRecords[low]), state);
    const VertexSet b = collectVertexMaterials(*liveRepresentative(&state.vertexRecords[high]), state);
    return !a.empty() && !b.empty() && a.front() == b.front();
}

// The other members of the vertex's twin ring, ascending, in `twins` (cleared first).
template <class V>
void collectTwinsInto(const DecimationState<V>& state, std::uint32_t v, VertexSet& twins)
{
    twins.clear();
    if (state.twinOf.empty())
        return;
    const std::size_t limit = state.twinOf.size();
    std::int32_t next = state.twinOf[v];
    for (std::size_t hops = 0; next != kNoTwin && std::uint32_t(next) != v && hops < limit; ++hops) {
        insertVertex(twins, std::uint32_t(next));
        next = state.twinOf[std::size_t(next)];
    }
}

template <class V>
VertexSet collectTwins(const DecimationState<V>& state, std::uint32_t v)
{
    VertexSet twins;
    collectTwinsInto(state, v, twins);
    return twins;
}

// Pairs of a remaining twin of the low end and a remaining twin of the high end that share a
// neighbour, in `pairs` (cleared first). Every neighbour of each low twin maps to that twin (a
// later twin overwrites); each high twin, in order, pairs with the twin of its first
// neighbour found in the map. `map` is scratch.
template <class V>
void pairUnmatchedTwins(const DecimationState<V>& state, const VertexSet& lowTwins, const VertexSet& highTwins,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& map)
{
    pairs.clear();
    map.clear();
    if (lowTwins.empty() || highTwins.empty())
        return;
    // neighbour -> low twin; a small list, since twins have few neighbours.
    for (const std::uint32_t u : lowTwins) {
        for (const CollapseEdge* edge : incidentEdgesOf(state, u)) {
            if (edge->isDead())
                continue;
            const std::uint32_t n = farEnd(*edge, u);
            bool found = false;
            for (auto& entry : map) {
                if (entry.first == n) {
                    entry.second = u;
                    found = true;
                }
            }
            if (!found)
                map.emplace_back(n, u);
        }
    }
    for (const std::uint32_t v : highTwins) {
        for (const CollapseEdge* edge : incidentEdgesOf(state, v)) {
            if (edge->isDead())
                continue;
            const std::uint32_t n = farEnd(*edge, v);
            const auto hit = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == n; });
            if (hit != map.end()) {
                pairs.emplace_back(hit->second, v);
                break;
            }
        }
    }
}

// Fills `context` with the twin edges and unpaired twins of the edge (low, high); it stays
// empty when twinOf is empty.
template <class V>
void buildCollapseContext(const DecimationState<V>& state, std::uint32_t low, std::uint32_t high,
                          CollapseContext& context)
{
    context.clear();
    if (state.twinOf.empty())
        return;
    CollapseContext::Scratch& scratch = context.scratch;
    VertexSet& lowTwins = scratch.lowTwins;
    VertexSet& highTwins = scratch.highTwins;
    collectTwinsInto(state, low, lowTwins);
    collectTwinsInto(state, high, highTwins);
    auto eraseVertex = [](VertexSet& set, std::uint32_t v) {
        const auto at = std::lower_bound(set.begin(), set.end(), v);
        if (at != set.end() && *at == v)
            set.erase(at);
    };

    if (!lowTwins.empty() && !highTwins.empty()) {
        std::vector<CollapseEdge*>& candidates = scratch.candidates;
        VertexSet& realEnds = scratch.realEnds;
        candidates.clear();
        realEnds.clear();
        for (const std::uint32_t t : lowTwins) {
            const VertexRecord* rep = liveRepresentative(&state.vertexRecords[t]);
            for (CollapseEdge* edge : incidentEdgesOf(state, *rep)) {
                if (edge->isDead())
                    continue;
                if (!containsVertex(highTwins, edge->lowVertex) && !containsVertex(highTwins, edge->highVertex))
                    continue;
                if (std::find(candidates.begin(), candidates.end(), edge) != candidates.end())
                    continue;
                if (!sameMaterialRegion(edge->lowVertex, edge->highVertex, state))
                    continue;
                candidates.push_back(edge);
                if (!edge->isVirtual()) {
                    insertVertex(realEnds, edge->lowVertex);
                    insertVertex(realEnds, edge->highVertex);
                }
            }
        }
        for (CollapseEdge* edge : candidates) {
            if (edge->isVirtual() &&
                (containsVertex(realEnds, edge->lowVertex) || containsVertex(realEnds, edge->highVertex)))
                continue;
            context.twinEdges.push_back(edge);
        }
        for (const CollapseEdge* edge : context.twinEdges) {
            for (const std::uint32_t end : {edge->lowVertex, edge->highVertex}) {
                eraseVertex(lowTwins, end);
                eraseVertex(highTwins, end);
            }
        }
        pairUnmatchedTwins(state, lowTwins, highTwins, scratch.pairs, scratch.neighbourTwins);
        for (const auto& [u, v] : scratch.pairs) {
            if (!sameMaterialRegion(u, v, state))
                continue;
            // Owned by the context only: never on an incident list or in the heap.
            context.temporaryEdges.push_back(CollapseEdge{0, u, v, kVirtualCorner});
            context.twinEdges.push_back(&context.temporaryEdges.back());
            eraseVertex(lowTwins, u);
            eraseVertex(highTwins, v);
        }
    }

    auto keepUnpaired = [&](const VertexSet& twins, VertexSet& out) {
        for (const std::uint32_t t : twins) {
            const VertexRecord& record = state.vertexRecords[t];
            if (record.survivor != nullptr)
                continue;
            const IncidentEdges edges = incidentEdgesOf(state, record);
            const bool hasFace = std::any_of(edges.begin(), edges.end(),
                                             [](const CollapseEdge* e) { return !e->isDead() && !e->isVirtual(); });
            if (hasFace)
                out.push_back(t);
        }
    };
    keepUnpaired(lowTwins, context.unpairedLowTwins);
    keepUnpaired(highTwins, context.unpairedHighTwins);
}

} // namespace qvn
