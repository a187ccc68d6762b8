#pragma once

// The two-way surface distance between a mesh and its decimated form, shared by the
// decimation benchmarks so that every decimator is measured the same way: each mesh is
// sampled along its edges and the samples are queried against the other mesh's
// ray-casting scene. Distances are relative to the diagonal of the original's bounding box.

#include <cstdint>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace qvnbench {

struct SurfaceDistance {
    double originalToResultMax = 0.0;
    double originalToResultMean = 0.0;
    double resultToOriginalMax = 0.0;
    double resultToOriginalMean = 0.0;

    // The two directions together: the larger of the two maxima, and the average of the two
    // means (so that the direction with more samples does not outweigh the other).
    double twoSidedMax() const;
    double twoSidedMean() const;
};

// Samples both meshes with edge points spaced 0.001 x the largest side of the original's
// box and queries each sample set against the other mesh within the box diagonal. Returns
// false with a message when sampling or a query fails or the original is empty.
bool measureSurfaceDistance(const std::vector<double>& originalPositions,
                            const std::vector<std::uint32_t>& originalIndices,
                            const std::vector<double>& resultPositions, const std::vector<std::uint32_t>& resultIndices,
                            SurfaceDistance& distance, std::string& message);

// The process's peak resident memory so far (getrusage), in megabytes. A high-water mark:
// run one benchmark case per process.
double peakMegabytes();

// The figures of one decimation run as benchmark counters: target and reached faces, the
// peak memory (read first, before the measurement's own scenes and samples raise it) and
// the four distances. Skips the benchmark with the message when the measurement fails.
void reportDecimationFigures(benchmark::State& state, std::uint64_t targetFaces,
                             const std::vector<double>& originalPositions,
                             const std::vector<std::uint32_t>& originalIndices,
                             const std::vector<double>& resultPositions,
                             const std::vector<std::uint32_t>& resultIndices);

} // namespace qvnbench
