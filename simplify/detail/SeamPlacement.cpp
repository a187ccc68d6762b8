/*
 * Places and prices the collapse of an edge that has twin edges, treating the edge and its twins
 * as one move. The ends of the copies are first put in matching order, then each copy gets its own
 * summed quadric, and a position rule is picked once and applied to all of them. Index 0 is the
 * edge itself throughout; the later entries follow the order of the context's twin edges. The cost
 * is then read from the quadrics and positions so placed.
 */
#include "simplify/detail/NoAttributes.h"

#include <Eigen/Dense>

#include <algorithm>

namespace qvn {

namespace {

// A joint solution is accepted only when it solves the summed system this closely.
constexpr double kResidualLimit = 1e-6;

struct CopyEnds {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// The edge itself, then each twin edge with its end in the twin ring of the edge's low end
// first.
std::vector<CopyEnds> copyEnds(const CollapseEdge& edge, const CollapseContext& context, const PlainState& state)
{
    std::vector<CopyEnds> ends;
    ends.reserve(1 + context.twinEdges.size());
    ends.push_back({edge.lowVertex, edge.highVertex});
    for (const CollapseEdge* twin : context.twinEdges) {
        // A twin may store its ends the other way round. For edge (2, 7) and a twin stored as (4,
        // 9) where 9 is in the ring of 2, the pair becomes {9, 4}, so that one segment parameter
        // or end choice means the same side for each copy.
        if (inTwinRing(state, edge.lowVertex, twin->lowVertex))
            ends.push_back({twin->lowVertex, twin->highVertex});
        else
            ends.push_back({twin->highVertex, twin->lowVertex});
    }
    return ends;
}

} // namespace

// Solves A x = -b for the sums over all copies and gives each the same x. On failure the positions
// are left untouched, so the caller can fall back.
bool jointSeamPlacement(const CollapseEdge&, const CollapseContext&, const PlainState&,
                        std::vector<CollapsePlacement>& placements)
{
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (const CollapsePlacement& placement : placements) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                a(r, c) += placement.quadric.at(std::size_t(r), std::size_t(c));
            b(r) += placement.quadric.at(std::size_t(r), 3);
        }
    }
    // This factorisation does not report a singular matrix, hence the residual check below.
    const Eigen::Vector3d x = a.partialPivLu().solve(-b);
    const double residual = (a * x + b).norm();
    // A singular system gives values that are not numbers; the comparison fails for them.
    if (!(residual < kResidualLimit))
        return false;
    for (CollapsePlacement& placement : placements)
        placement.position = {x(0), x(1), x(2)};
    return true;
}

CollapsePlacement placeSeamCollapse(const CollapseEdge& edge, const CollapseContext& context, const PlainState& state,
                                    std::vector<CollapsePlacement>& copyPlacements)
{
    const std::vector<CopyEnds> ends = copyEnds(edge, context, state);
    std::vector<CollapsePlacement> placements(ends.size());
    for (std::size_t k = 0; k < ends.size(); ++k)
        placements[k].quadric = sumQuadrics(ends[k].first, ends[k].second, state);

    const bool lowUnpaired = !context.unpairedLowTwins.empty();
    const bool highUnpaired = !context.unpairedHighTwins.empty();
    auto placeAll = [&](auto place) {
        for (std::size_t k = 0; k < ends.size(); ++k)
            placements[k].position = place(ends[k]);
    };
    // When both sides or neither have unpaired twins, no end is held and the quadrics decide.
    if (lowUnpaired != highUnpaired) {
        // The side with unpaired twins stays where it is, so that those twins need not move.
        placeAll([&](const CopyEnds& e) { return positionOf(state, lowUnpaired ? e.first : e.second); });
    } else if (state.quadrics.empty()) {
        placeAll([&](const CopyEnds& e) { return midpoint(positionOf(state, e.first), positionOf(state, e.second)); });
    } else if (!jointSeamPlacement(edge, context, state, placements)) {
        const Vec3 pLow = positionOf(state, edge.lowVertex);
        const Vec3 pHigh = positionOf(state, edge.highVertex);
        // Only the edge's own quadric sets t, which is then reused on each copy's segment: t =
        // 0.25 lies a quarter of the way from second to first.
        const SegmentMinimum onSegment = minimizeOnSegment(placements[0].quadric, pLow, pHigh);
        if (onSegment.ok) {
            placeAll([&](const CopyEnds& e) {
                return segmentPoint(positionOf(state, e.first), positionOf(state, e.second), onSegment.t);
            });
        } else {
            const CollapseChoice choice =
                chooseCollapsePoint(placements[0].quadric, pLow, pHigh, midpoint(pLow, pHigh));
            placeAll([&](const CopyEnds& e) {
                const Vec3 first = positionOf(state, e.first);
                const Vec3 second = positionOf(state, e.second);
                return choice == kChooseLow ? first : choice == kChooseHigh ? second : midpoint(first, second);
            });
        }
    }
    // The edge's own placement is returned, not listed among the copies.
    copyPlacements.assign(placements.begin() + 1, placements.end());
    return placements[0];
}

double seamEdgeCost(const CollapseEdge& edge, const CollapseContext& context, const PlainState& state)
{
    std::vector<CollapsePlacement> copies;
    const CollapsePlacement own = placeSeamCollapse(edge, context, state, copies);
    // The worst copy counts: errors 0.2 and 0.5 give 0.5, or 5 with the tenfold penalty.
    double cost = quadricError(own.quadric, own.position);
    for (const CollapsePlacement& copy : copies)
        cost = std::max(cost, quadricError(copy.quadric, copy.position));
    if (context.hasUnpairedTwins() || !context.temporaryEdges.empty())
        cost *= 10.0;
    // Applied last, so for nearly coincident ends the distance moved replaces even a penalised
    // cost.
    return applyTinyCostRule(cost, positionOf(state, edge.lowVertex), positionOf(state, edge.highVertex), own.position);
}

} // namespace qvn
