#pragma once

// One edge collapse of the decimator, shared by its instances: the copies across material
// seams, the validity tests (virtual edges, normal flips, topology), the merging of the
// removed vertex's edges into the kept vertex, and the re-costing of the edges around it.

#include "simplify/detail/CollapseContext.h"
#include "simplify/detail/DecimationState.h"
#include "simplify/detail/Quadric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvn {

// Scratch containers of the collapse attempts of one run, cleared per attempt rather than
// allocated.
template <class V>
struct CollapseScratch {
    CollapseContext context;
    std::vector<typename V::Placement> copyPlacements;
    // Faces around the edge (index 0) and around each twin edge.
    std::vector<std::vector<std::uint32_t>> edgeFaces;
    std::vector<std::uint8_t> swapped;
    // Kept and removed end of each twin edge, as oriented before the merge.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> twinEnds;
    std::vector<std::uint32_t> aroundFaces;
    VertexSet removed;
    VertexSet extraRemoved;
    std::vector<CollapseEdge*> kept;
    std::vector<CollapseEdge*> merged;
};

// The position part of a placement, or a bare position.
inline const Vec3& placementPosition(const Vec3& position) { return position; }
template <class P>
requires requires(const P& placement) { placement.position; }
const Vec3& placementPosition(const P& placement) { return placement.position; }
template <class P>
requires requires(P& placement) { placement.position; }
void setPlacementPosition(P& placement, const Vec3& position) { placement.position = position; }

// Whether the variant's vertices carry attributes (UVs, normals) along with their positions.
template <class V>
inline constexpr bool carriesAttributes = V::kAttributeCount > 0;

// Dot-product limits of the normal-flip test.
inline constexpr double kFlipLimit = 0.01;
inline constexpr double kSeamFlipLimit = 0.7;
inline constexpr double kDegenerateNormal = 1e-20;

// Appends the faces of the edge's corner ring.
inline void collectEdgeFaces(const CollapseEdge& edge, const std::vector<std::uint32_t>& ring,
                             std::vector<std::uint32_t>& out)
{
    forEachEdgeCorner(edge, ring, [&](std::uint32_t corner) { out.push_back(corner / 3); });
}

template <class V>
bool hasLiveBoundaryEdge(const DecimationState<V>& state, std::uint32_t v)
{
    const IncidentEdges edges = incidentEdgesOf(state, v);
    return std::any_of(edges.begin(), edges.end(),
                       [&](const CollapseEdge* e) { return isBoundaryEdge(*e, state.cornerRing); });
}

inline bool isLiveRealEdge(const CollapseEdge& edge) { return !edge.isDead() && !edge.isVirtual(); }

// Points a face corner that stands for the collapsed vertex `vertex` at its live
// representative, and every record on the way too (a corner that still stands for one of
// them then needs one step); returns the representative.
template <class V>
[[gnu::noinline]] std::uint32_t resolveCollapsedCorner(DecimationState<V>& state, std::uint32_t& slot,
                                                       std::uint32_t vertex)
{
    // With the bits the walk stops at the first live vertex without reading its record.
    VertexRecord* const records = state.vertexRecords.data();
    std::uint32_t live = vertex;
    if (!state.collapsedBits.empty()) {
        while (isCollapsedVertex(state, live))
            live = std::uint32_t(records[live].survivor - records);
    } else {
        live = liveVertexOf(state, vertex);
    }
    for (std::uint32_t v = vertex; v != live;) {
        const auto next = std::uint32_t(records[v].survivor - records);
        records[v].survivor = records + live;
        v = next;
    }
    slot = live;
    return live;
}

// The live vertex that face corner `corner` stands for now. A corner found standing for a
// collapsed vertex is pointed at its live representative, so that the next look-up at the
// corner is answered by the collapsed-vertex bits alone (the result mesh resolves every
// corner through the survivor links, so it is the same either way). The usual case, a live
// corner, is answered inline.
template <class V>
std::uint32_t liveCornerVertex(DecimationState<V>& state, std::size_t corner)
{
    std::uint32_t& slot = (*state.indices)[corner];
    const std::uint32_t vertex = slot;
    if (!state.collapsedBits.empty() ? !isCollapsedVertex(state, vertex)
                                     : state.vertexRecords[vertex].survivor == nullptr)
        return vertex;
    return resolveCollapsedCorner(state, slot, vertex);
}

// After the removed vertex went into the kept one: the corners of the faces around the
// collapse (`around`, as the flip test gathered them) that stand for the removed vertex are
// pointed at the kept one, so that the flip tests to come find them live.
template <class V>
void renameCollapsedCorners(DecimationState<V>& state, const std::vector<std::uint32_t>& around,
                            std::uint32_t removedVertex, std::uint32_t keptVertex)
{
    std::vector<std::uint32_t>& indices = *state.indices;
    for (const std::uint32_t face : around) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t& corner = indices[3 * std::size_t(face) + k];
            if (corner == removedVertex)
                corner = keptVertex;
        }
    }
}

// Fetches the bytes of one object from memory ahead of their use.
template <class T>
void prefetchObject(const T* object)
{
    const char* bytes = reinterpret_cast<const char*>(object);
    for (std::size_t offset = 0; offset < sizeof(T); offset += 64)
        __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + sizeof(T) - 1);
}

inline Vec3 normalizedOrZero(const Vec3& v)
{
    const double length = std::sqrt(squaredLength(v));
    return length > 0.0 ? scale(v, 1.0 / length) : v;
}

// A set of the faces of one collapse attempt, kept in a list in the order they were added.
// A small direct-mapped table answers most look-ups: a face found in its slot is held, an
// empty slot means it is not held; only a slot taken by another face needs the list.
class FaceSet {
public:
    explicit FaceSet(std::vector<std::uint32_t>& faces) : faces_(faces)
    {
        faces_.clear();
        slots_.fill(kEmpty);
    }
    void insert(std::uint32_t face)
    {
        std::uint32_t& slot = slots_[(face * 0x9E3779B1u) >> (32 - kSlotBits)];
        if (slot == face)
            return;
        if (slot == kEmpty) {
            slot = face;
        } else if (std::find(faces_.begin(), faces_.end(), face) != faces_.end()) {
            return;
        }
        faces_.push_back(face);
    }

private:
    static constexpr unsigned kSlotBits = 6;
    // No face has this number: faces are corner numbers divided by 3.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t>& faces_;
    std::array<std::uint32_t, std::size_t(1) << kSlotBits> slots_;
};

// Fetches the edge records around both ends of the edge, then their first ring entries.
template <class V>
void prefetchEndEdgesAndRings(const CollapseEdge& edge, const DecimationState<V>& state)
{
    const std::vector<std::uint32_t>& ring = state.cornerRing;
    for (const std::uint32_t end : {edge.lowVertex, edge.highVertex}) {
        for (const CollapseEdge* e : incidentEdgesOf(state, end))
            __builtin_prefetch(e);
    }
    for (const std::uint32_t end : {edge.lowVertex, edge.highVertex}) {
        for (const CollapseEdge* e : incidentEdgesOf(state, end)) {
            if (!e->isVirtual() && std::size_t(e->corner) < ring.size())
                __builtin_prefetch(ring.data() + e->corner);
        }
    }
}

// The faces of the live edges around both ends of the edge, each once, in the order the
// walk meets them (the flip test's answer and the renaming of corners do not depend on the
// order). Unless the caller did so already (`endsFetched`), the edge records, then their
// first ring entries, are fetched ahead of the walk over the corner rings, so that the reads
// of different edges overlap.
template <class V>
void collectFacesAround(const CollapseEdge& edge, const DecimationState<V>& state, std::vector<std::uint32_t>& around,
                        bool endsFetched = false)
{
    const std::vector<std::uint32_t>& ring = state.cornerRing;
    if (!endsFetched)
        prefetchEndEdgesAndRings(edge, state);
    // The walk over each live edge's corner ring (as forEachEdgeCorner takes it) is split in
    // two passes: the first takes the first two corners, and fetches the third ring entry
    // (which closes the ring of an inner edge) and the corner records of both faces, which the
    // flip test reads next; the second takes the rest of the rings, once those entries are in.
    const std::uint32_t* faceCorners = state.indices->data();
    const std::uint32_t* const next = ring.data();
    const std::size_t ringSize = ring.size();
    FaceSet faces(around);
    for (const std::uint32_t end : {edge.lowVertex, edge.highVertex}) {
        for (const CollapseEdge* e : incidentEdgesOf(state, end)) {
            if (e->isDead() || e->isVirtual())
                continue;
            const auto start = std::uint32_t(e->corner);
            faces.insert(start / 3);
            if (start >= ringSize)
                continue;
            __builtin_prefetch(faceCorners + start / 3 * 3);
            const std::uint32_t second = next[start];
            if (second == kNoCorner || second == start || second >= ringSize)
                continue;
            faces.insert(second / 3);
            __builtin_prefetch(next + second);
            __builtin_prefetch(faceCorners + second / 3 * 3);
        }
    }
    for (const std::uint32_t end : {edge.lowVertex, edge.highVertex}) {
        for (const CollapseEdge* e : incidentEdgesOf(state, end)) {
            if (e->isDead() || e->isVirtual())
                continue;
            const auto start = std::uint32_t(e->corner);
            if (start >= ringSize)
                continue;
            const std::uint32_t second = next[start];
            if (second == kNoCorner || second == start || second >= ringSize)
                continue;
            std::uint32_t c = next[second];
            for (std::size_t hops = 1; c != kNoCorner && c != start && c < ringSize && hops < ringSize; ++hops) {
                faces.insert(c / 3);
                c = next[c];
            }
        }
    }
}

// Whether moving both ends of the edge to the placement keeps every other face around them
// from folding (dot of old and new normal below `limit`) or degenerating. A variant with a
// faceTurnsBad hook (the texture test) also judges each face by its attributes. The faces
// are taken in blocks: the corner records of a whole block are fetched, then its live
// corners looked up (and their positions fetched), before any of its normals is computed,
// so that the reads of different faces overlap; the answer does not depend on the order in
// which faces are judged.
template <class V, class P>
bool checkNormalFlips(const CollapseEdge& edge, DecimationState<V>& state, const P& placement,
                      const std::vector<std::uint32_t>& edgeFaces, double limit, std::vector<std::uint32_t>& around,
                      bool endsFetched = false)
{
    const Vec3 p = placementPosition(placement);
    collectFacesAround(edge, state, around, endsFetched);
    const std::uint32_t a = edge.lowVertex;
    const std::uint32_t b = edge.highVertex;
    const std::uint32_t* faceCorners = state.indices->data();
    const double* positions = state.positions->data();
    const auto* quadrics = state.quadrics.data();
    const std::size_t quadricCount = state.quadrics.size();
    const std::uint32_t* const ownFaces = edgeFaces.data();
    const std::size_t ownFaceCount = edgeFaces.size();
    const std::uint32_t* const faces = around.data();
    const std::size_t faceCount = around.size();
    constexpr std::size_t kBlock = 16;
    std::array<std::uint32_t, 3 * kBlock> blockCorners;
    for (std::size_t first = 0; first < faceCount; first += kBlock) {
        const std::size_t last = std::min(faceCount, first + kBlock);
        for (std::size_t i = first; i < last; ++i)
            __builtin_prefetch(faceCorners + 3 * std::size_t(faces[i]));
        std::size_t count = 0;
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t face = faces[i];
            if (std::find(ownFaces, ownFaces + ownFaceCount, face) != ownFaces + ownFaceCount)
                continue;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t v = liveCornerVertex(state, 3 * std::size_t(face) + k);
                blockCorners[3 * count + k] = v;
                // The edge's own ends were fetched before the placement was computed.
                if (v == a || v == b)
                    continue;
                __builtin_prefetch(positions + 3 * std::size_t(v));
                // The corners are the neighbours of the edge's ends, whose edges are re-costed
                // after the collapse: their quadrics are fetched now, while the test computes.
                if (v < quadricCount)
                    prefetchObject(quadrics + v);
                // The texture test below reads the corners' UVs; the re-costing their other
                // attributes and twin-ring entries.
                if constexpr (requires { V::prefetchVertexAttributes(state, v); })
                    V::prefetchVertexAttributes(state, v);
            }
            ++count;
        }
        for (std::size_t j = 0; j < count; ++j) {
            Vec3 before[3];
            Vec3 after[3];
            std::array<std::uint32_t, 3> corners{};
            std::array<bool, 3> moved{};
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t v = blockCorners[3 * j + k];
                corners[k] = v;
                moved[k] = v == a || v == b;
                const double* at = positions + 3 * std::size_t(v);
                before[k] = {at[0], at[1], at[2]};
                after[k] = moved[k] ? p : before[k];
            }
            const Vec3 oldNormal =
                normalizedOrZero(cross(subtract(before[1], before[0]), subtract(before[2], before[0])));
            const Vec3 newNormal =
                cross(normalizedOrZero(subtract(after[1], after[0])), normalizedOrZero(subtract(after[2], after[0])));
            const double squared = squaredLength(newNormal);
            if (!(squared >= kDegenerateNormal))
                return false;
            if (dot(oldNormal, scale(newNormal, 1.0 / std::sqrt(squared))) < limit)
                return false;
            if constexpr (requires { V::faceTurnsBad(state, corners, moved, placement); }) {
                if (V::faceTurnsBad(state, corners, moved, placement))
                    return false;
            }
        }
    }
    return true;
}

// Whether some face has a corner on each of the three edges' rings.
inline bool shareFace(const CollapseEdge& x, const CollapseEdge& y, const CollapseEdge& z,
                      const std::vector<std::uint32_t>& ring)
{
    // Scratch kept between calls, so that the test allocates nothing once warm.
    static thread_local std::vector<std::uint32_t> fx, fy;
    fx.clear();
    fy.clear();
    collectEdgeFaces(x, ring, fx);
    collectEdgeFaces(y, ring, fy);
    bool found = false;
    forEachEdgeCorner(z, ring, [&](std::uint32_t corner) {
        const std::uint32_t f = corner / 3;
        if (std::find(fx.begin(), fx.end(), f) != fx.end() && std::find(fy.begin(), fy.end(), f) != fy.end())
            found = true;
    });
    return found;
}

// The link condition of a topology-keeping collapse: every common neighbour of the two ends
// lies on a face of the edge, or closes a boundary corner.
template <class V>
bool checkLinkCondition(const CollapseEdge& edge, const DecimationState<V>& state,
                        const std::vector<std::uint32_t>& edgeFaces)
{
    const std::uint32_t a = edge.lowVertex;
    const std::uint32_t b = edge.highVertex;
    const IncidentEdges lowEdges = incidentEdgesOf(state, a);
    const IncidentEdges highEdges = incidentEdgesOf(state, b);
    const std::vector<std::uint32_t>& ring = state.cornerRing;
    auto usable = [&](const CollapseEdge* e) { return e != &edge && isLiveRealEdge(*e); };
    // Scratch kept between calls, so that the test allocates nothing once warm.
    static thread_local std::vector<std::pair<const CollapseEdge*, const CollapseEdge*>> pairs;
    pairs.clear();
    for (const CollapseEdge* e1 : lowEdges) {
        if (!usable(e1))
            continue;
        for (const CollapseEdge* e2 : highEdges) {
            if (usable(e2) && farEnd(*e1, a) == farEnd(*e2, b))
                pairs.emplace_back(e1, e2);
        }
    }
    if (pairs.size() <= edgeFaces.size())
        return true;
    for (const auto& [e1, e2] : pairs) {
        bool passes = false;
        forEachEdgeCorner(*e1, ring, [&](std::uint32_t corner) {
            if (std::find(edgeFaces.begin(), edgeFaces.end(), corner / 3) != edgeFaces.end())
                passes = true;
        });
        if (!passes && isBoundaryEdge(*e1, ring) && isBoundaryEdge(*e2, ring)) {
            const std::uint32_t w = farEnd(*e1, a);
            const IncidentEdges wEdges = incidentEdgesOf(state, w);
            for (const CollapseEdge* f : lowEdges) {
                if (passes || f == e1 || !usable(f))
                    continue;
                for (const CollapseEdge* g : highEdges) {
                    if (passes || g == e2 || !usable(g) || farEnd(*f, a) != farEnd(*g, b))
                        continue;
                    for (const CollapseEdge* h : wEdges) {
                        if (!isLiveRealEdge(*h))
                            continue;
                        if (!shareFace(edge, *f, *g, ring) && !shareFace(*e1, *f, *h, ring) &&
                            !shareFace(*e2, *g, *h, ring)) {
                            passes = true;
                            break;
                        }
                    }
                }
            }
        }
        if (!passes)
            return false;
    }
    return true;
}

// Calls `visit(face, corners, k)` for each face of `around` that the collapse keeps (not in
// `edgeFaces`), with its live corners and the place k of its corner at an end of the edge;
// stops and returns true at the first visit that does.
template <class V, class Visit>
bool forEachKeptFaceAtEnds(const CollapseEdge& edge, DecimationState<V>& state,
                           const std::vector<std::uint32_t>& edgeFaces, const std::vector<std::uint32_t>& around,
                           Visit visit)
{
    for (const std::uint32_t face : around) {
        if (std::find(edgeFaces.begin(), edgeFaces.end(), face) != edgeFaces.end())
            continue;
        std::array<std::uint32_t, 3> corners{};
        for (std::size_t k = 0; k < 3; ++k)
            corners[k] = liveCornerVertex(state, 3 * std::size_t(face) + k);
        for (std::size_t k = 0; k < 3; ++k) {
            if (corners[k] != edge.lowVertex && corners[k] != edge.highVertex)
                continue;
            if (visit(face, corners, k))
                return true;
            break;
        }
    }
    return false;
}

// Whether the collapse would make a face on the same three corners as another face: a face of
// the removed end that, renamed to the kept end, lands on the corners of a face of the kept
// end (in either orientation). Such pairs are the two walls of a thin part pressed into one
// double-sided sheet, which viewers z-fight and importers drop. Faces that already shared
// their corners before the collapse (both at the removed end) make no new pair. `around`
// holds the faces around both ends (as the flip test gathered them), `edgeFaces` those that
// the collapse removes.
template <class V>
bool makesRepeatedFace(const CollapseEdge& edge, DecimationState<V>& state, const std::vector<std::uint32_t>& edgeFaces,
                       const std::vector<std::uint32_t>& around)
{
    // The two corners other than the collapsing end, as an ordered pair, per side.
    static thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> keptSide, removedSide;
    keptSide.clear();
    removedSide.clear();
    forEachKeptFaceAtEnds(
        edge, state, edgeFaces, around, [&](std::uint32_t, const std::array<std::uint32_t, 3>& corners, std::size_t k) {
            const std::uint32_t x = corners[(k + 1) % 3];
            const std::uint32_t y = corners[(k + 2) % 3];
            (corners[k] == edge.lowVertex ? keptSide : removedSide).emplace_back(std::min(x, y), std::max(x, y));
            return false;
        });
    for (const auto& pair : removedSide) {
        if (std::find(keptSide.begin(), keptSide.end(), pair) != keptSide.end())
            return true;
    }
    return false;
}

// Whether the collapse would sweep a face of one surface over a source vertex of another
// surface of the run (a mesh, or a material region whose borders are kept): a face whose
// corner moves to the new position covers the room between its old and its new place, and a
// surface that lay behind the face there would end up in front of it (or the other way
// round). The faces are those of `around` that the collapse keeps.
template <class V, class P>
bool sweepsOverOtherSurface(const CollapseEdge& edge, DecimationState<V>& state, const P& placement,
                            const std::vector<std::uint32_t>& edgeFaces, const std::vector<std::uint32_t>& around)
{
    if (state.layers.empty())
        return false;
    const Vec3 p = placementPosition(placement);
    return forEachKeptFaceAtEnds(edge, state, edgeFaces, around,
                                 [&](std::uint32_t face, const std::array<std::uint32_t, 3>& corners, std::size_t k) {
                                     return state.layers.sweepHitsOtherLayer(
                                         state.layers.faceLayer(face), positionOf(state, corners[(k + 1) % 3]),
                                         positionOf(state, corners[(k + 2) % 3]), positionOf(state, corners[k]), p);
                                 });
}

// Whether collapsing the edge to the placement (or a bare position) is allowed; `edgeFaces`
// receives its faces. A variant with a facesMixMaterials hook refuses a collapse that joins
// faces of different triangle ids when material borders are kept, and otherwise notes that
// the result's ids are no longer valid.
template <class V, class P>
bool isCollapseValid(const CollapseEdge& edge, DecimationState<V>& state, const P& placement,
                     std::vector<std::uint32_t>& edgeFaces, double limit, std::vector<std::uint32_t>& around,
                     bool endsFetched = false)
{
    edgeFaces.clear();
    const bool virtualOk = !edge.isVirtual() ||
                           (hasLiveBoundaryEdge(state, edge.lowVertex) && hasLiveBoundaryEdge(state, edge.highVertex));
    collectEdgeFaces(edge, state.cornerRing, edgeFaces);
    if (edgeFaces.size() == state.faceCount || !virtualOk)
        return false;
    if (!checkNormalFlips(edge, state, placement, edgeFaces, limit, around, endsFetched))
        return false;
    if (makesRepeatedFace(edge, state, edgeFaces, around) ||
        sweepsOverOtherSurface(edge, state, placement, edgeFaces, around))
        return false;
    if constexpr (requires { V::facesMixMaterials(state, edgeFaces, around); }) {
        if (V::facesMixMaterials(state, edgeFaces, around)) {
            if (state.params->preserveMaterialBorders)
                return false;
            state.hasTriangleIds = false;
        }
    }
    if (!state.params->preserveTopology || edgeFaces.empty())
        return true;
    if (!isBoundaryEdge(edge, state.cornerRing) && hasLiveBoundaryEdge(state, edge.lowVertex) &&
        hasLiveBoundaryEdge(state, edge.highVertex))
        return false;
    return checkLinkCondition(edge, state, edgeFaces);
}

// Unlinks face f from the edge's corner ring; whether it was there.
inline bool removeFaceFromEdge(CollapseEdge& edge, std::uint32_t face, std::vector<std::uint32_t>& ring)
{
    if (edge.isVirtual())
        return false;
    const auto start = std::uint32_t(edge.corner);
    if (ring[start] == kNoCorner) {
        if (start / 3 != face)
            return false;
        edge.corner = kVirtualCorner;
        return true;
    }
    std::uint32_t c = start;
    for (std::size_t hops = 0; hops <= ring.size(); ++hops) {
        const std::uint32_t next = ring[c];
        if (next == kNoCorner)
            return false;
        if (next / 3 == face) {
            const std::uint32_t after = ring[next];
            ring[c] = after == c ? kNoCorner : after;
            ring[next] = kNoCorner;
            edge.corner = std::int32_t(c);
            return true;
        }
        c = next;
        if (c == start)
            return false;
    }
    return false;
}

// Kills every edge of v and empties its list.
template <class V>
void dropVertexEdges(DecimationState<V>& state, std::uint32_t v)
{
    for (CollapseEdge* e : incidentEdgesOf(state, v)) {
        e->lowVertex = e->highVertex;
        ++e->stamp;
    }
    state.vertexRecords[v].incidentEdges.clear();
}

template <class V>
bool hasLiveRealEdge(const DecimationState<V>& state, std::uint32_t v)
{
    const IncidentEdges edges = incidentEdgesOf(state, v);
    return std::any_of(edges.begin(), edges.end(), [](const CollapseEdge* e) { return isLiveRealEdge(*e); });
}

// Moves the removed end's edges to the kept end (lowVertex, oriented as kept -> removed by
// the caller through `kept` and `removed`), merging edges that become one. Vertices left
// without faces go to `extra`. Returns 2 when the kept vertex is left without edges, else 1.
template <class V>
int mergeIncidentEdges(std::uint32_t keptVertex, std::uint32_t removedVertex, DecimationState<V>& state,
                       const std::vector<std::uint32_t>& edgeFaces, VertexSet& extra, CollapseScratch<V>& scratch)
{
    const std::uint32_t a = keptVertex;
    const std::uint32_t b = removedVertex;
    auto rename = [&](CollapseEdge& e) {
        if (e.lowVertex == b)
            e.lowVertex = a;
        if (e.highVertex == b)
            e.highVertex = a;
        if (e.lowVertex > e.highVertex)
            std::swap(e.lowVertex, e.highVertex);
        ++e.stamp;
    };
    std::vector<CollapseEdge*>& list = scratch.kept;
    std::vector<CollapseEdge*>& merged = scratch.merged;
    list.clear();
    merged.clear();
    std::vector<std::uint32_t>& ring = state.cornerRing;
    for (CollapseEdge* e : incidentEdgesOf(state, a)) {
        rename(*e);
        if (!e->isDead())
            list.push_back(e);
    }
    const std::size_t keptFromA = list.size();
    for (CollapseEdge* incoming : incidentEdgesOf(state, b)) {
        rename(*incoming);
        if (incoming->isDead())
            continue;
        CollapseEdge* same = nullptr;
        for (std::size_t k = 0; k < keptFromA; ++k) {
            if (list[k]->lowVertex == incoming->lowVertex && list[k]->highVertex == incoming->highVertex &&
                !list[k]->isDead()) {
                same = list[k];
                break;
            }
        }
        if (same == nullptr) {
            list.push_back(incoming);
            continue;
        }
        incoming->lowVertex = incoming->highVertex;
        const bool incomingWasVirtual = incoming->isVirtual();
        for (const std::uint32_t f : edgeFaces)
            removeFaceFromEdge(*incoming, f, ring);
        if (!incomingWasVirtual && incoming->isVirtual())
            ++incoming->stamp;
        const bool wasVirtual = same->isVirtual();
        for (const std::uint32_t f : edgeFaces)
            removeFaceFromEdge(*same, f, ring);
        if (!wasVirtual && same->isVirtual()) {
            ++same->stamp;
            const std::uint32_t s = farEnd(*same, a);
            if (!hasLiveRealEdge(state, s)) {
                dropVertexEdges(state, s);
                insertVertex(extra, s);
            }
        }
        if (!incoming->isVirtual()) {
            if (same->isVirtual()) {
                same->corner = incoming->corner;
            } else {
                const auto i = std::uint32_t(incoming->corner);
                const auto n = std::uint32_t(same->corner);
                const std::uint32_t nextI = ring[i] == kNoCorner ? i : ring[i];
                const std::uint32_t nextN = ring[n] == kNoCorner ? n : ring[n];
                ring[i] = nextN;
                ring[n] = nextI;
            }
        }
        merged.push_back(same);
    }
    VertexRecord& keptRecord = state.vertexRecords[a];
    state.vertexRecords[b].incidentEdges.clear();
    state.vertexRecords[b].incidentEdges.shrink_to_fit();
    assignIncidentEdges(state, keptRecord.incidentEdges, list);

    for (CollapseEdge* n : merged) {
        if (n->isDead() || !n->isVirtual())
            continue;
        ++n->stamp;
        const std::uint32_t s = farEnd(*n, a);
        const IncidentEdges sEdges = incidentEdgesOf(state, s);
        const bool otherLive =
            std::any_of(sEdges.begin(), sEdges.end(), [&](const CollapseEdge* e) { return e != n && !e->isDead(); });
        if (!otherLive) {
            n->lowVertex = n->highVertex;
            state.vertexRecords[s].incidentEdges.clear();
            insertVertex(extra, s);
        }
    }
    IncidentEdgeList& edges = keptRecord.incidentEdges;
    const CollapseEdge* records = state.edges->data();
    if (!extra.empty())
        edges.erase(std::remove_if(edges.begin(), edges.end(), [&](std::uint32_t e) { return records[e].isDead(); }),
                    edges.end());
    for (std::size_t k = 0; k < edges.size();) {
        const CollapseEdge& e = records[edges[k]];
        const bool repeats =
            e.isVirtual() && std::any_of(edges.begin(), edges.begin() + std::ptrdiff_t(k), [&](std::uint32_t other) {
                const CollapseEdge& o = records[other];
                return o.isVirtual() && o.lowVertex == e.lowVertex && o.highVertex == e.highVertex;
            });
        if (repeats)
            edges.erase(edges.begin() + std::ptrdiff_t(k));
        else
            ++k;
    }
    if (std::none_of(edges.begin(), edges.end(), [&](std::uint32_t e) { return isLiveRealEdge(records[e]); }))
        dropVertexEdges(state, a);
    state.vertexRecords[b].survivor = &keptRecord;
    markCollapsedVertex(state, b);
    return edges.empty() ? 2 : 1;
}

// Takes v out of its twin ring.
template <class V>
void leaveTwinRing(DecimationState<V>& state, std::uint32_t v)
{
    if (state.twinOf.empty() || state.twinOf[v] == kNoTwin)
        return;
    const std::int32_t next = state.twinOf[v];
    std::int32_t pred = next;
    for (std::size_t hops = 0; hops < state.twinOf.size() && state.twinOf[std::size_t(pred)] != std::int32_t(v); ++hops)
        pred = state.twinOf[std::size_t(pred)];
    state.twinOf[std::size_t(pred)] = pred == next ? kNoTwin : next;
    state.twinOf[v] = kNoTwin;
}

// Joins the rings of a and b (and a and b themselves) into one ring in ascending order.
template <class V>
void joinTwinRings(DecimationState<V>& state, std::uint32_t a, std::uint32_t b)
{
    VertexSet members = collectTwins(state, a);
    for (const std::uint32_t m : collectTwins(state, b))
        insertVertex(members, m);
    insertVertex(members, a);
    insertVertex(members, b);
    if (members.size() < 2)
        return;
    for (std::size_t k = 0; k < members.size(); ++k)
        state.twinOf[members[k]] = std::int32_t(members[(k + 1) % members.size()]);
}

// Appends one collapse record (position in input units, then the variant's attributes).
template <class V>
void recordCollapse(CollapseHistory* history, std::uint32_t removedVertex, std::uint32_t keptVertex,
                    const typename V::Placement& placement, double factor)
{
    if (history == nullptr)
        return;
    auto& collapses = history->collapses.vector();
    collapses.insert(collapses.end(), {removedVertex, keptVertex, 0u});
    auto& attributes = history->collapseAttributes.vector();
    const Vec3 position = placementPosition(placement);
    for (std::size_t k = 0; k < 3; ++k)
        attributes.push_back(position[k] * factor);
    if constexpr (requires { V::recordAttributes(attributes, placement); })
        V::recordAttributes(attributes, placement);
}

// Fetches what a collapse attempt of the edge reads first about its two ends (records,
// quadrics, positions, the edge's ring entry), so that these reads overlap rather than
// follow one another.
template <class V>
void prefetchEndData(const CollapseEdge& edge, const DecimationState<V>& state)
{
    for (const std::uint32_t v : {edge.lowVertex, edge.highVertex}) {
        prefetchObject(state.vertexRecords.data() + v);
        if (v < state.quadrics.size())
            prefetchObject(state.quadrics.data() + v);
        __builtin_prefetch(state.positions->data() + 3 * std::size_t(v));
    }
    if (!edge.isVirtual() && std::size_t(edge.corner) < state.cornerRing.size())
        __builtin_prefetch(state.cornerRing.data() + edge.corner);
}

// Fetches the edge records around both ends of the edge, which the validity tests walk.
template <class V>
void prefetchEndEdges(const CollapseEdge& edge, const DecimationState<V>& state)
{
    for (const std::uint32_t end : {edge.lowVertex, edge.highVertex}) {
        for (const CollapseEdge* e : incidentEdgesOf(state, end))
            __builtin_prefetch(e);
    }
}

// The collapse loop's look-ahead: while one collapse is worked on, the ends of the edge on top
// of the heap (the likely next collapse, when its entry is not stale) are fetched.
template <class V>
void prefetchNextCollapse(const std::vector<HeapEntry>& heap, const DecimationState<V>& state)
{
    if (heap.empty())
        return;
    const CollapseEdge* edges = state.edges->data();
    if (!heap.front().isStale(edges))
        prefetchEndData(edges[heap.front().edge], state);
}

// Fetches the quadric and position of every neighbour of v, which the costs of the edges
// around v read, so that those reads overlap instead of waiting one after the other.
template <class V>
void prefetchNeighbourData(std::uint32_t v, const DecimationState<V>& state)
{
    const double* positions = state.positions->data();
    for (const CollapseEdge* edge : incidentEdgesOf(state, v)) {
        if (edge->isDead())
            continue;
        const std::uint32_t u = farEnd(*edge, v);
        __builtin_prefetch(positions + 3 * std::size_t(u));
        if (u < state.quadrics.size())
            prefetchObject(state.quadrics.data() + u);
        if constexpr (requires { V::prefetchVertexAttributes(state, u); })
            V::prefetchVertexAttributes(state, u);
    }
}

// Gives the kept vertex its new place and quadric and re-costs every edge around it.
template <class V>
void updateCollapsedVertex(std::uint32_t keptVertex, std::uint32_t removedVertex,
                           const typename V::Placement& placement, DecimationState<V>& state,
                           std::vector<HeapEntry>& heap)
{
    double* p = state.positions->data() + 3 * std::size_t(keptVertex);
    const Vec3 position = placementPosition(placement);
    for (std::size_t k = 0; k < 3; ++k)
        p[k] = position[k];
    if (!state.quadrics.empty())
        state.quadrics[keptVertex] = placement.quadric;
    if constexpr (requires { V::writeAttributes(state, keptVertex, placement); })
        V::writeAttributes(state, keptVertex, placement);
    if (state.vertexWeights != nullptr) {
        std::vector<double>& w = *state.vertexWeights;
        w[keptVertex] = std::max(w[keptVertex], w[removedVertex]);
    }
    prefetchNeighbourData(keptVertex, state);
    // A variant with an edgeCosts hook costs the edges in batches (the same costs, computed
    // side by side); a batch is costed and pushed before a twin ring changes, so that every
    // cost reads the state it would read one edge at a time.
    constexpr std::size_t kBatch = requires(CollapseEdge* const* e, double* c) { V::edgeCosts(e, 0, state, c); }
    ? 16 : 1;
    CollapseEdge* batch[kBatch];
    double costs[kBatch];
    std::size_t batched = 0;
    auto pushBatch = [&] {
        if constexpr (kBatch > 1)
            V::edgeCosts(batch, batched, state, costs);
        else if (batched > 0)
            costs[0] = V::edgeCost(*batch[0], state);
        for (std::size_t k = 0; k < batched; ++k) {
            heap.push_back(heapEntryOf(state, *batch[k], toHeapCost(costs[k])));
            std::push_heap(heap.begin(), heap.end(), HeapOrder{});
        }
        batched = 0;
    };
    for (CollapseEdge* edge : incidentEdgesOf(state, keptVertex)) {
        if (edge->isDead())
            continue;
        ++edge->stamp;
        if (inTwinRing(state, edge->lowVertex, edge->highVertex)) {
            pushBatch();
            leaveTwinRing(state, edge->lowVertex);
            leaveTwinRing(state, edge->highVertex);
            edge->lowVertex = edge->highVertex;
            continue;
        }
        batch[batched++] = edge;
        if (batched == kBatch)
            pushBatch();
    }
    pushBatch();
}

// One step of the collapse loop. Returns whether it counts as done; the counts receive what
// it removed (both 0 when nothing).
template <class V>
bool collapseEdge(CollapseEdge& edge, DecimationState<V>& state, std::vector<HeapEntry>& heap,
                  std::uint64_t& removedVertices, std::uint64_t& removedFaces, CollapseScratch<V>& scratch)
{
    removedVertices = 0;
    removedFaces = 0;
    if (edge.isDead()) {
        ++edge.stamp;
        return true;
    }
    const std::uint32_t a = edge.lowVertex;
    const std::uint32_t b = edge.highVertex;
    prefetchEndData(edge, state);
    // The flip test walks the edges around both ends and their corner rings; they are fetched
    // now, while the placement is computed.
    prefetchEndEdgesAndRings(edge, state);
    CollapseContext& context = scratch.context;
    buildCollapseContext(state, a, b, context);
    std::vector<CollapseEdge*>& twins = context.twinEdges;
    if (edge.isVirtual() &&
        std::any_of(twins.begin(), twins.end(), [](const CollapseEdge* t) { return !t->isVirtual(); }))
        return true;
    if (!context.unpairedLowTwins.empty() && !context.unpairedHighTwins.empty())
        return false;

    scratch.swapped.assign(twins.size(), 0);
    for (std::size_t k = 0; k < twins.size(); ++k) {
        if (!inTwinRing(state, a, twins[k]->lowVertex)) {
            std::swap(twins[k]->lowVertex, twins[k]->highVertex);
            scratch.swapped[k] = 1;
        }
    }
    auto swapBack = [&] {
        for (std::size_t k = 0; k < twins.size(); ++k) {
            if (scratch.swapped[k])
                std::swap(twins[k]->lowVertex, twins[k]->highVertex);
        }
    };

    std::vector<typename V::Placement>& copies = scratch.copyPlacements;
    copies.clear();
    typename V::Placement own =
        twins.empty() ? V::placeEdgeCollapse(a, b, state) : V::placeSeamCollapse(edge, context, state, copies);
    prefetchNextCollapse(heap, state);

    if (edge.isVirtual() && state.params->preserveMaterialBorders && state.hasTriangleIds &&
        state.triangleIds != nullptr) {
        if (!sameMaterialRegion(a, b, state)) {
            swapBack();
            ++edge.stamp;
            return true;
        }
        std::size_t out = 0;
        for (std::size_t k = 0; k < twins.size(); ++k) {
            CollapseEdge* t = twins[k];
            if (sameMaterialRegion(t->lowVertex, t->highVertex, state)) {
                twins[out] = t;
                copies[out] = copies[k];
                scratch.swapped[out] = scratch.swapped[k];
                ++out;
                continue;
            }
            insertVertex(context.unpairedLowTwins, t->lowVertex);
            insertVertex(context.unpairedHighTwins, t->highVertex);
            ++t->stamp;
            if (scratch.swapped[k])
                std::swap(t->lowVertex, t->highVertex);
        }
        const bool dropped = out != twins.size();
        twins.resize(out);
        copies.resize(out);
        scratch.swapped.resize(out);
        // With attributes, the remaining copies must not take placements computed for the
        // dropped ones: place the reduced set again.
        if constexpr (carriesAttributes<V>) {
            if (dropped) {
                copies.clear();
                own = V::placeSeamCollapse(edge, context, state, copies);
            }
        }
    }

    const double limit = context.hasUnpairedTwins() || !context.temporaryEdges.empty() ? kSeamFlipLimit : kFlipLimit;
    auto& faces = scratch.edgeFaces;
    if (faces.size() < twins.size() + 1)
        faces.resize(twins.size() + 1);
    bool valid = isCollapseValid(edge, state, own, faces[0], limit, scratch.aroundFaces, true);
    for (std::size_t k = 0; valid && k < twins.size(); ++k)
        valid = isCollapseValid(*twins[k], state, copies[k], faces[k + 1], limit, scratch.aroundFaces);
    if (!valid) {
        swapBack();
        return false;
    }

    VertexSet& removed = scratch.removed;
    removed.clear();
    insertVertex(removed, b);
    VertexSet& extra = scratch.extraRemoved;
    extra.clear();
    const int r = mergeIncidentEdges(a, b, state, faces[0], extra, scratch);
    // The faces the flip test gathered last are this edge's only when it has no copies.
    if (twins.empty() && state.vertexRecords[b].survivor == &state.vertexRecords[a])
        renameCollapsedCorners(state, scratch.aroundFaces, b, a);
    removedVertices += std::uint64_t(r) + extra.size();
    if (r == 2)
        insertVertex(removed, a);
    for (const std::uint32_t x : extra)
        insertVertex(removed, x);
    scratch.twinEnds.clear();
    for (const CollapseEdge* t : twins)
        scratch.twinEnds.emplace_back(t->lowVertex, t->highVertex);
    for (std::size_t k = 0; k < twins.size(); ++k) {
        CollapseEdge* t = twins[k];
        const auto [t1, t2] = scratch.twinEnds[k];
        insertVertex(removed, t2);
        if (t->isDead())
            continue;
        extra.clear();
        const int rt = mergeIncidentEdges(t1, t2, state, faces[k + 1], extra, scratch);
        removedVertices += std::uint64_t(rt) + extra.size();
        if (rt == 2)
            insertVertex(removed, t1);
        for (const std::uint32_t x : extra)
            insertVertex(removed, x);
    }
    for (std::size_t k = 0; k <= twins.size(); ++k)
        removedFaces += faces[k].size();

    if (context.hasUnpairedTwins()) {
        VertexSet joined = context.unpairedLowTwins;
        for (const std::uint32_t v : context.unpairedHighTwins)
            insertVertex(joined, v);
        for (const std::uint32_t v : collectTwins(state, a))
            insertVertex(joined, v);
        insertVertex(joined, a);
        // With attributes, a ring that would keep only one member is given up with it.
        if constexpr (carriesAttributes<V>) {
            if (joined.size() <= 1)
                insertVertex(removed, a);
        }
        for (const std::uint32_t v : joined) {
            if (!containsVertex(removed, v))
                joinTwinRings(state, a, v);
        }
        auto dropRemoved = [&](VertexSet& set) {
            set.erase(
                std::remove_if(set.begin(), set.end(), [&](std::uint32_t v) { return containsVertex(removed, v); }),
                set.end());
        };
        dropRemoved(context.unpairedLowTwins);
        dropRemoved(context.unpairedHighTwins);
    }
    for (const std::uint32_t v : removed)
        leaveTwinRing(state, v);

    CollapseHistory* history = state.params->collapseHistory;
    const double factor = 1.0 / state.positionScale;
    updateCollapsedVertex(a, b, own, state, heap);
    recordCollapse<V>(history, b, a, own, factor);
    for (std::size_t k = 0; k < twins.size(); ++k) {
        const auto [t1, t2] = scratch.twinEnds[k];
        updateCollapsedVertex(t1, t2, copies[k], state, heap);
        recordCollapse<V>(history, t2, t1, copies[k], factor);
    }
    for (const VertexSet* set : {&context.unpairedLowTwins, &context.unpairedHighTwins}) {
        for (const std::uint32_t u : *set) {
            typename V::Placement stay{};
            if (!state.quadrics.empty())
                stay.quadric = state.quadrics[u];
            if constexpr (requires { V::keepAttributes(state, u, stay); })
                V::keepAttributes(state, u, stay);
            setPlacementPosition(stay, placementPosition(own));
            updateCollapsedVertex(u, u, stay, state, heap);
            recordCollapse<V>(history, u, u, stay, factor);
        }
    }
    if (removedVertices > 0 && history != nullptr) {
        auto& collapses = history->collapses.vector();
        if (!collapses.empty())
            collapses.back() = std::uint32_t(removedVertices * 65536u + removedFaces);
    }
    return true;
}

} // namespace qvn
