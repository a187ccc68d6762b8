#pragma once

// The source search of the texel passes: from a point of the target surface, the point of
// the source surface whose values the sample takes. Rays run along the target normal and
// against it, every source crossing on them is collected and classified (facing,
// transparency, material), and one is chosen by a fixed order of preferences.

#include "raytrace/EmbreeScenes.h"
#include "raytrace/bake/TracerRecords.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>

namespace qvn {

// Flags of a collected crossing.
enum SourceHitFlag : std::int32_t {
    HitBeyondReach = 1,
    HitSeeThrough = 2,
    HitSemiTransparent = 4,
    HitWrongFacing = 8,
    HitOpaqueMaterial = 16,
};

// Material alpha modes of a crossing.
enum SourceAlphaMode : std::int32_t { AlphaOpaque = 0, AlphaMasked = 1, AlphaBlended = 2 };

// What a search found.
enum SourceHitKind : int {
    SourceNotFound = 1,     // nothing; the sample contributes nothing
    SourceLimitedReach = 2, // a crossing, with the reach limited by the target's own geometry
    SourceFound = 3,        // a crossing with an unlimited reach, or a see-through forward one
    SourceBeyondReach = 4,  // an opaque forward crossing beyond the reach
    SourceBehind = 5,       // a backward crossing (negative signed distance)
    SourceClosestPoint = 6, // the closest source point, no ray crossing
};

// One source crossing.
struct SourceHit {
    std::array<double, 4> colour{1.0, 1.0, 1.0, 1.0};
    std::uint32_t primitive = 0;
    std::uint8_t hit = 1;
    std::uint8_t backFacing = 0; // the geometric normal points along the ray
    std::uint8_t closestPoint = 0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    std::array<double, 2> weights{}; // (1 - u - v, u)
    double distance = 0.0;
    std::int32_t flags = 0;
    std::int32_t materialId = 0;
    std::int32_t alphaMode = AlphaOpaque;
};

// The crossings of one direction, at most as many as one ray collects. The forward list
// is sorted farthest first, the backward list nearest first.
struct SourceHitList {
    std::array<SourceHit, raytrace::kMaxCollectedHits> entries{};
    std::uint32_t count = 0;

    void clear() { count = 0; }
    bool empty() const { return count == 0; }
    std::int32_t size() const { return std::int32_t(count); }
    const SourceHit& operator[](std::int32_t i) const { return entries[std::size_t(i)]; }
    SourceHit& operator[](std::int32_t i) { return entries[std::size_t(i)]; }
};

// The per-thread working records of the search: both crossing lists, the raw crossings of
// one ray and the shading point of the crossing being classified.
struct SearchScratch {
    SourceHitList forward;
    SourceHitList backward;
    raytrace::HitList crossings;
    ShadingPoint point;
};

// How far a search reaches along the normal (f) and against it (a), and how the target's
// own geometry limited it.
struct SearchReach {
    double forward = 0.0;
    double backward = 0.0;
    int kind = SourceFound;
};

// The reach of the search at target point P with normal N: from the triangle's cage
// values, a fixed reach (when reachIn > 0 and there are none), or by probing the target's
// own surface along N and four tilted directions.
SearchReach findSearchReach(const TexelBaker& baker, const TexelHit& hit, const Eigen::Vector3d& P,
                            const Eigen::Vector3d& N, double reachIn);

// Finds the source point of the sample and writes it into hit; returns the SourceHitKind.
// reach: in, a fixed reach when above 0; out, the limited reach when the kind is 2. Uses
// only the caller's scratch: allocates nothing.
int castToSource(const TexelBaker& baker, TexelHit& hit, double& reach, SearchScratch& scratch);

// Casts one ray from P along N (against it when backward) through the source and appends
// its crossings, classified, to the list of that direction. With stop the collection ends
// at the first crossing within the limit that is not see-through.
void collectSourceHits(const TexelBaker& baker, const TexelHit& hit, const Eigen::Vector3d& P, const Eigen::Vector3d& N,
                       double limit, double maxDistance, bool backward, bool stop, SearchScratch& scratch);

// The first entry in list order whose flags hold every required bit and no forbidden bit,
// within maxDistance; -1 when none.
std::int32_t findHit(const SourceHitList& list, double maxDistance, std::int32_t required, std::int32_t forbidden);

// Takes the crossing as the sample's source point; reversed makes its distance negative.
void takeHit(TexelHit& hit, const SourceHit& crossing, bool reversed);

// The colour of the layers from the bottom layer under the entry up to the entry, over
// one another (entry `index` of the forward list, or of the backward list when inBackward).
std::array<double, 4> compositeLayers(const SourceHitList& forward, const SourceHitList& backward, bool inBackward,
                                      std::int32_t index, double maxDistance);

// With blendAlphaLayers, marks the sample as composite with the layers' colour.
void storeComposite(const TexelBaker& baker, TexelHit& hit, const SearchScratch& scratch, bool inBackward,
                    std::int32_t index);

// Sets the crossing's colour and alpha mode from the colour and opacity samplers and
// returns whether it is see-through. hit gives the target side of the sample.
bool classifyHitOpacity(const TexelBaker& baker, const TexelHit& hit, SourceHit& crossing, ShadingPoint& point);

// The doubleSided flag of the crossing's material in the first sampler's channels.
bool isDoubleSidedHit(const TexelBaker& baker, const SourceHit& crossing);

// The nearest source point to P within radius, facing N when one does, taken as the
// sample's source point; its primitive, or -1 when none.
std::int64_t closestSourceFallback(const TexelBaker& baker, const Eigen::Vector3d& P, const Eigen::Vector3d& N,
                                   TexelHit& hit, double radius);

} // namespace qvn
