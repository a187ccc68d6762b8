/*
 * Reduces the number of charts by joining small ones to a neighbour, working on per-triangle chart
 * ids. A round first measures each chart's area and normal cone, then records which charts touch,
 * then strikes out the pairs that meet across a bad edge, and only then merges. A merge is kept as
 * a link from the absorbed chart to its target; the triangles' ids stay untouched until the final
 * renumbering resolves those links.
 */
#include "uv/ChartMerging.h"

#include "asset/Adjacency.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace qvn {

namespace {

constexpr std::uint64_t kNoChart = ~std::uint64_t{0};

// Chart pairs that must not merge, as lower id -> higher ids.
class ForbiddenMerges {
public:
    // Ordering the pair makes the relation symmetric: add(5, 2) and add(2, 5) both store 5 under
    // 2.
    void add(std::uint64_t a, std::uint64_t b) { pairs_[std::min(a, b)].insert(std::max(a, b)); }
    bool contains(std::uint64_t a, std::uint64_t b) const
    {
        const auto found = pairs_.find(std::min(a, b));
        return found != pairs_.end() && found->second.count(std::max(a, b)) != 0;
    }
    bool anyBetween(const std::set<std::uint64_t>& first, const std::set<std::uint64_t>& second) const
    {
        for (const std::uint64_t a : first)
            for (const std::uint64_t b : second)
                if (contains(a, b))
                    return true;
        return false;
    }

private:
    std::map<std::uint64_t, std::set<std::uint64_t>> pairs_;
};

struct ChartInfo {
    std::uint64_t triangleCount = 0;
    double area = 0.0;
    NormalCone cone;
    bool small = false;
    // Kept symmetric: when b is listed for a, a is listed for b. Absorbed charts are taken out, so
    // the entries are roots.
    std::set<std::uint64_t> neighbours;
    // The chart itself and the charts it has absorbed; an absorbed chart also lists its target. A
    // size of 1 therefore marks a chart that no merge has touched.
    std::set<std::uint64_t> members;
    std::uint64_t mergedInto = kNoChart;
};

// Widens the cone (whose zero axis means "empty") so that it holds the normal n: the axis turns
// towards n until n lies on the cone's rim.
void extendCone(NormalCone& cone, const double* n)
{
    auto& x = cone.axis;
    if (std::fabs(x[0]) <= 1e-12 && std::fabs(x[1]) <= 1e-12 && std::fabs(x[2]) <= 1e-12) {
        x = {n[0], n[1], n[2]};
        return;
    }
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN.
    const double theta = std::acos(std::clamp(dot3(x.data(), n), -1.0, 1.0));
    if (cone.halfAngle >= theta)
        return;
    // For a normal opposite the axis there is no turning direction; the axis stays.
    const double s = std::sin(theta);
    if (s > 1e-12) {
        // Spherical interpolation turns the axis by theta - halfAngle, so the far rim of the old
        // cone ends up theta away, which becomes the new half angle. With a half angle of 10
        // degrees and n at 30, the axis turns 20 degrees and the old far rim lies 20 + 10 = 30
        // from it.
        const double wn = std::sin(theta - cone.halfAngle) / s;
        const double wx = std::sin(cone.halfAngle) / s;
        for (int k = 0; k < 3; ++k)
            x[k] = wn * n[k] + wx * x[k];
    }
    cone.halfAngle = theta;
}

// The walk ends because a chart merges only while it is a root that has absorbed nothing, and its
// target is a root too, so no cycle can form.
std::uint64_t rootOf(const std::vector<ChartInfo>& charts, std::uint64_t chart)
{
    while (charts[chart].mergedInto != kNoChart)
        chart = charts[chart].mergedInto;
    return chart;
}

// One bad edge parts two charts even if they also share smooth ones. Erasing the neighbour entries
// is not enough, since a later merge can bring the neighbour back through the absorbed chart; the
// forbidden pair outlasts that.
void separate(std::vector<ChartInfo>& charts, ForbiddenMerges& forbidden, std::uint64_t a, std::uint64_t b)
{
    if (a == b)
        return;
    charts[a].neighbours.erase(b);
    charts[b].neighbours.erase(a);
    forbidden.add(a, b);
}

class MergeRound {
public:
    MergeRound(std::vector<std::uint64_t>& chartIds, const TriangleSurface& surface, std::uint64_t chartCount,
               const MergeLimits& limits)
        : ids_(chartIds), surface_(surface), limits_(limits), charts_(chartCount), count_(chartCount),
          cosCut_(std::cos(limits.cutAngleDeg * std::numbers::pi / 180.0)),
          chartRad_(limits.chartAngleDeg * std::numbers::pi / 180.0)
    {
    }

    std::uint64_t run()
    {
        measureCharts();
        findNeighbours();
        forbidAcrossBadEdges();
        mergeSmallCharts();
        return renumber();
    }

private:
    void measureCharts()
    {
        const std::uint64_t triangleCount = surface_.triangleCount();
        double total = 0.0;
        for (std::uint64_t t = 0; t < triangleCount; ++t) {
            ChartInfo& chart = charts_[ids_[t]];
            ++chart.triangleCount;
            const double area = surface_.areas.empty() ? 1.0 : surface_.areas[t];
            chart.area += area;
            total += area;
            if (!surface_.normals.empty())
                extendCone(chart.cone, surface_.normal(t));
        }
        for (std::uint64_t i = 0; i < charts_.size(); ++i) {
            ChartInfo& chart = charts_[i];
            // Needs the finished total, hence the second loop. Without triangle areas each
            // triangle counts 1, so among 1000 triangles a chart of 4 is small (4 < 5).
            chart.small = chart.area < 0.005 * total || chart.triangleCount < 2;
            chart.members.insert(i);
        }
    }

    void findNeighbours()
    {
        for (std::uint32_t c = 0; c < surface_.indices.size(); ++c) {
            const std::uint32_t g = surface_.adjacency[c];
            if (g == kNoIndex)
                continue;
            const std::uint64_t a = ids_[c / 3];
            const std::uint64_t b = ids_[g / 3];
            if (a != b) {
                charts_[a].neighbours.insert(b);
                charts_[b].neighbours.insert(a);
            }
        }
    }

    // Charts meeting across a sharp or inconsistently oriented edge, or across an edge of
    // three or more triangles, never merge.
    void forbidAcrossBadEdges()
    {
        for (std::uint32_t c = 0; c < surface_.indices.size(); ++c) {
            const std::uint32_t g = surface_.adjacency[c];
            if (g == kNoIndex)
                continue;
            const std::uint64_t a = ids_[c / 3];
            // A mutual link means that exactly two triangles share the edge; otherwise the links
            // run on through the other triangles around it.
            if (surface_.adjacency[g] == c) {
                // A larger angle has a smaller cosine: for a cut angle of 60 degrees cosCut_ is
                // 0.5, so perpendicular normals, with dot product 0, are sharp.
                const bool sharp =
                    !surface_.normals.empty() && dot3(surface_.normal(g / 3), surface_.normal(c / 3)) < cosCut_;
                if (!sharp && edgesAreOpposite(surface_.indices, c, g))
                    continue;
                separate(charts_, forbidden_, a, ids_[g / 3]);
                continue;
            }
            for (std::uint32_t other = g; other != c && other != kNoIndex; other = surface_.adjacency[other])
                separate(charts_, forbidden_, a, ids_[other / 3]);
        }
    }

    void mergeSmallCharts()
    {
        const std::uint64_t roundCharts = charts_.size();
        // mergeCharts lets a round start only above the minimum, and count_ falls by one per
        // merge, so testing for inequality is enough.
        for (std::uint64_t a = 0; a < roundCharts && count_ != limits_.minChartCount; ++a) {
            ChartInfo& source = charts_[a];
            if (!source.small || source.members.size() != 1 || source.neighbours.empty())
                continue;
            double best = -1.0;
            std::uint64_t target = kNoChart;
            NormalCone targetCone;
            for (const std::uint64_t n : source.neighbours) {
                NormalCone merged = charts_[n].cone;
                merged.merge(source.cone);
                if (2.0 * merged.halfAngle > chartRad_)
                    continue;
                const std::uint64_t r = rootOf(charts_, n);
                // Checking every member keeps the chart out of a group that contains a chart it is
                // barred from. On equal areas the lower id wins, as the set is walked in ascending
                // order.
                if ((best < 0.0 || charts_[r].area > best) &&
                    !forbidden_.anyBetween(source.members, charts_[r].members)) {
                    best = charts_[r].area;
                    target = r;
                    targetCone = merged;
                }
            }
            if (best > 0.0)
                mergeInto(a, target, targetCone);
        }
    }

    void mergeInto(std::uint64_t a, std::uint64_t r, const NormalCone& cone)
    {
        ChartInfo& source = charts_[a];
        ChartInfo& target = charts_[r];
        source.mergedInto = r;
        target.neighbours.insert(source.neighbours.begin(), source.neighbours.end());
        // Both ids must go before the loop below: with r still listed, the loop would change the
        // set it is walking, and a would get a neighbour again.
        target.neighbours.erase(r);
        target.neighbours.erase(a);
        source.neighbours.clear();
        for (const std::uint64_t n : target.neighbours) {
            charts_[n].neighbours.insert(r);
            charts_[n].neighbours.erase(a);
        }
        target.members.insert(a);
        source.members.insert(r);
        target.cone = cone;
        --count_;
    }

    std::uint64_t renumber()
    {
        // Roots are numbered in ascending order: if chart 1 of 0 to 3 merged into 3, then 0, 2 and
        // 3 become 0, 1 and 2, and the triangles of chart 1 get 2.
        std::vector<std::uint64_t> newId(charts_.size(), kNoChart);
        std::uint64_t roots = 0;
        for (std::uint64_t i = 0; i < charts_.size(); ++i)
            if (charts_[i].mergedInto == kNoChart)
                newId[i] = roots++;
        for (std::uint64_t& id : ids_)
            id = newId[rootOf(charts_, id)];
        return roots;
    }

    std::vector<std::uint64_t>& ids_;
    const TriangleSurface& surface_;
    const MergeLimits& limits_;
    std::vector<ChartInfo> charts_;
    ForbiddenMerges forbidden_;
    std::uint64_t count_;
    double cosCut_;
    double chartRad_;
};

} // namespace

std::uint64_t mergeCharts(std::vector<std::uint64_t>& chartIds, const TriangleSurface& surface,
                          std::uint64_t& chartCount, const MergeLimits& limits)
{
    if (chartCount <= limits.minChartCount)
        return chartCount;
    chartCount = MergeRound(chartIds, surface, chartCount, limits).run();
    return chartCount;
}

} // namespace qvn
