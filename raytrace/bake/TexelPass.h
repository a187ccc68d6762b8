#pragma once
// The texel pass of a bake: for every texel of the output size, the target surface point
// the texel covers in the target's UV layout, the source point found from it along the
// target normal, and one sample per output map, combined per texel into the outputs and a
// status byte. A serial seam pass follows it (SeamPass.h).
#include "core/Progress.h"
#include "raytrace/bake/TracerRecords.h"
#include <array>
#include <cstdint>
#include <vector>

namespace qvn {

// The sub-sample positions of a texel for a requested count: 16, 8, 4 or 2 standard
// multisample positions, or the centre alone for counts below 2.
std::vector<std::array<double, 2>> samplePattern(std::uint64_t n);

// Unclamped weights of a UV point on corners 0 and 1 of UV triangle `triangle` of the
// baker's layout; not finite for a degenerate triangle.
std::array<double, 2> uvBarycentrics(const TexelBaker& baker, const std::array<double, 2>& point,
                                     std::uint32_t triangle);

// Bakes every texel (all covered texels when the baker has a coverage mask) into the
// baker's outputs and status image, then runs the seam pass and reports 100. range holds
// the smallest and largest signed source distance of the samples and is only widened.
// With sourceWithoutTriangles nothing is touched.
void bakeTexels(TexelBaker& baker, std::array<double, 2>& range, CommonProgressUpdate* progress,
                bool sourceWithoutTriangles);

} // namespace qvn
