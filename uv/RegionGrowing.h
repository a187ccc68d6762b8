#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/UvUnwrapServices.h"
#include "uv/ChartSurface.h"

#include <cstdint>
#include <span>
#include <vector>

// Region growing of charts: seed triangles are picked and grown across edges, nearest
// triangles first, while the chart stays flat enough, edge-manifold, consistently oriented
// and under its size limit; rounds repeat until every triangle has a chart, and small charts
// are merged after.

namespace qvn {

class CommonProgressUpdate;

struct GrowOptions {
    // false: the seeds of a round grow one after the other, each to completion; true: they
    // take turns, one step each.
    bool growInLockstep = false;
    std::uint64_t seedsPerRound = 1;
    // Merging never goes below this chart count.
    std::uint64_t minChartCount = 1;
};

// One candidate for joining a chart: the corner of a chart triangle whose edge leads to the
// triangle that may join, and its priority (the path length from the seed).
struct GrowCandidate {
    std::uint32_t corner = 0;
    double priority = 0.0;
};

// A binary min-heap of candidates on their priority. Ties resolve as the standard heap
// procedures resolve them, so the order of equal priorities is fixed.
class CandidateQueue {
public:
    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    void push(GrowCandidate candidate);
    GrowCandidate pop();

private:
    std::vector<GrowCandidate> heap_;
};

// The state of one segmentation that outlives a growth round.
struct ChartGrowthState {
    // The chart of every triangle, kUnassignedChart for none; ids count up from 0 in creation order.
    std::vector<std::uint64_t> chartIds;
    // Triangles per chart.
    std::vector<std::uint64_t> chartTriangleCounts;
    // The normal cone of each chart when its growth ended (only when normals are given).
    std::vector<NormalCone> chartCones;
    std::uint64_t assignedTriangles = 0;
    // Where the scan for a replacement seed starts; kept across rounds.
    std::uint64_t seedCursor = 0;

    explicit ChartGrowthState(std::uint64_t triangleCount) : chartIds(triangleCount, kUnassignedChart) {}
    std::uint64_t chartCount() const { return chartTriangleCounts.size(); }
};

// count values, each lowest + a uniform draw from 0 to width (inclusive), from a Mersenne
// Twister seeded afresh with `seed` (so equal calls give equal numbers). Each 32-bit output
// is reduced by the multiply-and-reject method; a width of 2^32 - 1 takes the raw outputs.
std::vector<std::uint64_t> drawUniformIndices(std::uint64_t lowest, std::uint64_t width, std::uint64_t count,
                                              std::uint32_t seed);

// The seed triangles of one round, in increasing order: drawn triangles that are unassigned,
// and for every other draw the first unassigned triangle at or after the cursor (which moves
// past it).
std::vector<std::uint32_t> pickSeeds(std::uint64_t seedCount, ChartGrowthState& state);

// Grows the charts of one round from `seeds`.
void growCharts(const TriangleSurface& surface, std::span<const std::uint32_t> seeds, ChartGrowthState& state,
                const SegmentationParams& params, const GrowOptions& options);

// Appends one chart per chart id, each with its triangles' vertex indices in triangle order.
// triangleIds, when given, becomes the source triangle of every chart triangle, charts in id order.
void buildChartList(std::span<const std::uint32_t> indices, ChartList& charts, UIntVector* triangleIds,
                    std::uint64_t chartCount, const std::vector<std::uint64_t>& chartIds);

// Everything one segmentation needs besides the triangles.
struct GrowAndMergeRequest {
    std::uint64_t vertexCount = 0;
    GrowOptions options;
    SegmentationParams params;
    // The total the growth progress is measured against (triangles), and the receiver, or null.
    std::uint64_t progressTotal = 0;
    CommonProgressUpdate* progress = nullptr;
    // Gives every new chart its local UV vertices (in parallel).
    bool initUvIndices = false;
};

// Grows charts over the triangles of surface (whose adjacency is computed here; every index
// must lie below request.vertexCount, as the segmentation's input clean-up ensures), merges
// small ones, and appends them to charts. triangleIds, when given, receives the source triangle of
// every chart triangle.
void growAndMergeCharts(TriangleSurface surface, ChartList& charts, UIntVector* triangleIds,
                        const GrowAndMergeRequest& request);

} // namespace qvn
