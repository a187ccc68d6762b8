#pragma once

// Counts of the rays cast through ray casters, by the use their caster serves, so that a
// benchmark can compare the rays a bake really traces with the raw ray rate of its source.
// Counting costs a plain add per cast: every thread counts in counts of its own, and a read
// adds up those of the live threads and what ended threads had counted.

#include <cstdint>

namespace qvn::raytrace {

// What a caster's rays are for. A caster counts as General unless its owner says otherwise.
enum class RayUse : std::uint8_t {
    General,
    BakeSource, // the bake's source search, crossings and ambient occlusion
    BakeTarget, // the bake's probes of the target's own surface
    BakeUv,     // the bake's location of texel sub-samples on the target's UV layout
};
inline constexpr std::size_t kRayUseCount = 4;

// Adds `rays` cast rays to the use's count.
void countRays(RayUse use, std::uint64_t rays);

// The rays of the use cast in this process so far. Read while casts go on, it may miss
// the latest of them.
std::uint64_t castRayCount(RayUse use);

} // namespace qvn::raytrace
