/*
 * Turns a chart's UVs so that the tightest rectangle around its outline lies along the axes. Edge
 * use counts give the boundary edges, these are linked into one counter-clockwise loop, the loop
 * is wrapped into a convex hull, and the hull edges are tried as rectangle sides. The hull walk
 * relies on the loop starting at its leftmost vertex and running counter-clockwise, so it has to
 * follow the outline step. Only the final rotation writes to the chart; an outline without a loop
 * or a usable hull leaves it unchanged.
 */
#include "uv/ChartOrientation.h"

#include "uv/UvPredicates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace qvn {
namespace {

UvPoint vertexAt(const Chart& chart, std::int32_t vertex)
{
    return UvPoint{chart.uvs[2 * std::uint64_t(vertex)], chart.uvs[2 * std::uint64_t(vertex) + 1]};
}

// Counts the triangles using every undirected UV edge, keyed by (smaller, larger) index.
std::unordered_map<std::uint64_t, std::uint32_t> countEdgeUse(const Chart& chart)
{
    std::unordered_map<std::uint64_t, std::uint32_t> uses;
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    uses.reserve(triangles * 3);
    for (std::uint64_t t = 0; t < triangles; ++t) {
        for (int k = 0; k < 3; ++k) {
            std::uint64_t a = chart.uvIndices[3 * t + k];
            std::uint64_t b = chart.uvIndices[3 * t + (k + 1) % 3];
            if (a > b)
                std::swap(a, b);
            // The smaller index fills the upper 32 bits, so both directions of an edge reach one
            // key: 7 to 3 and 3 to 7 both give (3 << 32) | 7.
            ++uses[(a << 32) | b];
        }
    }
    return uses;
}

// Sine of the direction from s to q, used to tell the turning sense of the loop.
double riseFrom(UvPoint s, UvPoint q)
{
    const double dv = q.v - s.v;
    const double distance = std::hypot(q.u - s.u, dv);
    return distance == 0.0 ? dv : dv / distance;
}

// Projections of the hull onto b and its quarter turn: the area of the rectangle aligned
// with b, and its two sides.
double rectangleArea(const Chart& chart, const std::vector<std::int32_t>& hull, UvPoint b, double& alongB,
                     double& alongM)
{
    const UvPoint origin = vertexAt(chart, hull[0]);
    double lowB = std::numeric_limits<double>::max();
    double highB = -lowB;
    double lowM = lowB;
    double highM = -lowB;
    for (std::int32_t vertex : hull) {
        const UvPoint p = vertexAt(chart, vertex);
        const double du = p.u - origin.u;
        const double dv = p.v - origin.v;
        const double pb = du * b.u + dv * b.v;
        // This is the offset along b turned by a quarter. b must have unit length for the sides to
        // be UV lengths. With b = (0, 1), a box 2 wide and 1 high gives alongB = 1 and alongM = 2.
        const double pm = -du * b.v + dv * b.u;
        lowB = std::min(lowB, pb);
        highB = std::max(highB, pb);
        lowM = std::min(lowM, pm);
        highM = std::max(highM, pm);
    }
    alongB = highB - lowB;
    alongM = highM - lowM;
    return alongB * alongM;
}

} // namespace

void buildChartOutline(const Chart& chart, ChartOutline& outline)
{
    outline.boundaryVertices.clear();
    outline.loop.clear();
    const std::uint64_t vertexCount = chart.uvs.size() / 2;
    // Two neighbour slots per vertex, -1 while free. UV indices serve as subscripts here, so each
    // must be below vertexCount.
    std::vector<std::int32_t> links(2 * vertexCount, -1);
    for (const auto& [key, count] : countEdgeUse(chart)) {
        if (count != 1)
            continue;
        const std::int32_t ends[2] = {std::int32_t(key >> 32), std::int32_t(key & 0xffffffffu)};
        for (int e = 0; e < 2; ++e) {
            // Where more than two boundary edges meet, a vertex keeps the first two neighbours it
            // receives and the rest find no free slot.
            std::int32_t* slot = &links[2 * std::uint64_t(ends[e])];
            if (slot[0] < 0)
                slot[0] = ends[1 - e];
            else if (slot[1] < 0)
                slot[1] = ends[1 - e];
        }
    }
    std::int32_t start = -1;
    for (std::uint64_t vertex = 0; vertex < vertexCount; ++vertex) {
        if (links[2 * vertex] < 0)
            continue;
        outline.boundaryVertices.push_back(std::int32_t(vertex));
        const UvPoint p = vertexAt(chart, std::int32_t(vertex));
        if (start < 0) {
            start = std::int32_t(vertex);
            continue;
        }
        const UvPoint best = vertexAt(chart, start);
        if (p.u < best.u || (p.u == best.u && p.v < best.v))
            start = std::int32_t(vertex);
    }
    if (start < 0)
        return;
    // Walk the links back to the start; a pinched vertex can send the walk astray, so it is
    // bounded by the number of boundary vertices and an open walk gives no loop.
    std::vector<std::int32_t> loop{start};
    std::int32_t previous = -1;
    std::int32_t current = start;
    bool closed = false;
    for (std::uint64_t step = 0; step < outline.boundaryVertices.size(); ++step) {
        const std::int32_t* slot = &links[2 * std::uint64_t(current)];
        // Leave by the slot that does not lead back. At the start previous is -1, which no filled
        // slot holds, so slot[0] sets the direction. A loop over all n boundary vertices needs n
        // steps, the last of which meets start.
        std::int32_t next = slot[0] != previous ? slot[0] : slot[1];
        if (next < 0)
            break;
        if (next == start) {
            closed = true;
            break;
        }
        loop.push_back(next);
        previous = current;
        current = next;
    }
    if (!closed || loop.size() < 3)
        return;
    const UvPoint s = vertexAt(chart, start);
    // No neighbour lies left of start, so the sine grows with the angle and the lower neighbour
    // must come first. With start (0, 0), loop[1] at (1, 1) and the last vertex at (1, -1), 0.707
    // > -0.707 reverses the loop.
    if (riseFrom(s, vertexAt(chart, loop[1])) > riseFrom(s, vertexAt(chart, loop.back())))
        std::reverse(loop.begin() + 1, loop.end());
    outline.loop = std::move(loop);
}

std::vector<std::int32_t> convexHullOfLoop(const Chart& chart, const std::vector<std::int32_t>& loop)
{
    if (loop.size() <= 3)
        return loop;
    const std::uint64_t n = loop.size();
    std::vector<std::int32_t> hull{loop[0]};
    std::uint64_t current = 0;
    while (true) {
        const UvPoint p = vertexAt(chart, loop[current]);
        std::uint64_t candidate = current + 1;
        for (std::uint64_t position = current + 2; position <= n; ++position) {
            const std::uint64_t tested = position % n;
            const UvPoint c = vertexAt(chart, loop[candidate % n]);
            const UvPoint b = vertexAt(chart, loop[tested]);
            const double turn = (c.u - p.u) * (b.v - p.v) - (c.v - p.v) * (b.u - p.u);
            // A negative turn puts b to the right of the line from p to c, so b is the more
            // outward choice. Collinear points give 0 and keep the earlier candidate.
            if (turn < 0.0)
                candidate = tested == 0 ? n : tested;
        }
        // Reaching position n means the hull is back at loop[0]. The candidate always lies beyond
        // current, so the walk ends.
        if (candidate % n == 0)
            break;
        hull.push_back(loop[candidate]);
        current = candidate;
    }
    // Drop spike points whose incoming and outgoing directions run back on each other.
    std::vector<std::int32_t> kept;
    const std::uint64_t h = hull.size();
    for (std::uint64_t k = 0; k < h; ++k) {
        const UvPoint before = vertexAt(chart, hull[(k + h - 1) % h]);
        const UvPoint here = vertexAt(chart, hull[k]);
        const UvPoint after = vertexAt(chart, hull[(k + 1) % h]);
        const double inU = here.u - before.u;
        const double inV = here.v - before.v;
        const double outU = after.u - here.u;
        const double outV = after.v - here.v;
        const double lengths = std::hypot(inU, inV) * std::hypot(outU, outV);
        // The limit is a cosine, about 0.26 degrees short of a full reversal: (0, 0), (5, 0), (1,
        // 0) gives -20 / 20 = -1 and drops (5, 0). Neighbours come from hull, not kept, so one
        // drop does not affect the next test.
        if (lengths > 0.0 && (inU * outU + inV * outV) / lengths <= -0.99999)
            continue;
        kept.push_back(hull[k]);
    }
    return kept;
}

void orientChartToMinimalRectangle(Chart& chart)
{
    ChartOutline outline;
    buildChartOutline(chart, outline);
    if (outline.loop.empty())
        return;
    outline.hull = convexHullOfLoop(chart, outline.loop);
    const std::vector<std::int32_t>& hull = outline.hull;
    // In a hull of two distinct points each one is a spike, so nothing is left to measure.
    if (hull.size() < 2)
        return;
    // The smallest rectangle around a convex polygon has a side on one of its edges, so
    // every hull edge direction is measured; a strictly smaller area replaces the best.
    double bestArea = std::numeric_limits<double>::infinity();
    UvPoint best{1.0, 0.0};
    for (std::uint64_t k = 0; k < hull.size(); ++k) {
        const UvPoint a = vertexAt(chart, hull[k]);
        const UvPoint b = vertexAt(chart, hull[(k + 1) % hull.size()]);
        const double length = std::hypot(b.u - a.u, b.v - a.v);
        if (!(length > 0.0))
            continue;
        UvPoint direction{(b.u - a.u) / length, (b.v - a.v) / length};
        double alongB = 0.0;
        double alongM = 0.0;
        const double area = rectangleArea(chart, hull, direction, alongB, alongM);
        if (area < bestArea) {
            bestArea = area;
            // The longer side goes along u.
            best = alongM > alongB ? UvPoint{-direction.v, direction.u} : direction;
        }
    }
    if (bestArea == std::numeric_limits<double>::infinity())
        return;
    // The negated angle brings best onto the u axis: for best = (0, 1) the chart turns by -pi/2.
    rotateUvs(chart.uvs, -std::atan2(best.v, best.u));
}

} // namespace qvn
