#pragma once

// Turns the source point a sub-sample found into one sample per output map: material
// values, normals in four spaces, ambient occlusion or the signed distance, by the kind of
// each map's sampler.

#include "raytrace/bake/TracerRecords.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qvn {

// The shading inputs of a sub-sample: its chosen source point with the source material id
// and the source UV coordinates and footprints. Allocates nothing.
void makeShadingPoint(const TexelBaker& baker, const TexelHit& hit, ShadingPoint& point);

// The sample of one sampler at the point; false when the sampler's kind produces none.
bool sampleSlot(const TexelBaker& baker, const BakeSlotSampler& sampler, const ShadingPoint& point, Sample& value);

// Appends value shifted up by channelOffset components (the components below it are 0); an
// offset above 3 appends zeros.
void appendSample(SampleList& list, const Sample& value, std::int32_t channelOffset);

// How a tangent-space normal sample mean is damped when only n of m samples gave one:
// scaled by 0.5 + 0.5 n / m, with alpha 1.
Sample dampedNormal(const Sample& mean, std::size_t n, std::size_t m);

// Appends at most one sample per output map to lists (one list per output map, at least
// baker.outputs.size() of them); farOutside drops the tangent-space normal maps. The
// point is the caller's scratch record.
void shadeHit(const TexelBaker& baker, const TexelHit& hit, std::vector<SampleList>& lists, bool farOutside,
              ShadingPoint& point);

// The tangent-space normal of the sampler's normal texture at the point (in [-1, 1],
// normalised), or nothing when the sampler has no channel with pixels for the point's
// material or the channel's UV set is not valid at it. snapFlat turns a texel within 0.004
// of flat into exactly (0, 0, 1).
std::optional<Eigen::Vector3d> decodeNormalTexel(const TexelBaker& baker, const BakeSlotSampler& sampler,
                                                 const ShadingPoint& point, bool snapFlat);

// The source's world normal at the point with the sampler's normal texture applied. With
// `around` the texture perturbs that normal instead of the source's, unless the two are
// more than about 31.8 degrees apart (then the result is `around`).
Eigen::Vector3d mappedSurfaceNormal(const TexelBaker& baker, const BakeSlotSampler& sampler, const ShadingPoint& point,
                                    const Eigen::Vector3d* around = nullptr);

// The coordinates of n (negated with flip) in the target's tangent frame at the weights of
// the triangle, normalised; `normal`, when given, is the target's interpolated normal there,
// already computed. A frame that cannot be inverted gives (0, 0, 1), the unperturbed normal.
Eigen::Vector3d toTargetTangentSpace(const raytrace::RayCaster& target, const Eigen::Vector3d& n,
                                     std::uint64_t triangle, double w0, double w1, bool flip,
                                     const Eigen::Vector3d* normal = nullptr);

// The source mesh's own normal at the point (the instance's winding, not its transform),
// normalised.
Eigen::Vector3d objectSpaceSourceNormal(const raytrace::RayCaster& source, const ShadingPoint& point);

// The inverse of m by cofactors over the determinant; false (and inverse untouched) when
// the determinant is 0 or not finite.
bool invert3x3(const Eigen::Matrix3d& m, Eigen::Matrix3d& inverse);

} // namespace qvn
