#pragma once

// The records the bake tracer's passes share: the tracer state of one bake, the record of
// one sub-sample, the per-thread sample lists, the texel status codes, the shading inputs
// and the per-map samplers.

#include "material/Image.h"
#include "raytrace/RayCaster.h"
#include "raytrace/ShaderTexture.h"
#include "raytrace/bake/BakeContext.h"

#include <Eigen/Core>

#include <array>
#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qvn {

struct AoSetup;

inline constexpr std::uint32_t kNoBaseTriangle = 0xFFFFFFFFu;
// The largest number of source UV sets a shading point carries.
inline constexpr std::size_t kMaxShadingUvSets = 8;

using Sample = std::array<double, 4>;

// The samples one output map received for the current texel (four doubles each), kept as
// running sums: only their mean is used, and the sums add the samples in the order they come,
// as a sum over the stored samples would. Beside the component sums, the sum and count of the
// first components above 0 (the opacity map averages only its covering samples).
struct SampleList {
    Sample sum{};
    std::size_t count = 0;
    double coveringSum = 0.0;
    std::size_t coveringCount = 0;

    void add(const Sample& sample)
    {
        for (std::size_t k = 0; k < 4; ++k)
            sum[k] += sample[k];
        ++count;
        if (sample[0] > 0.0) {
            coveringSum += sample[0];
            ++coveringCount;
        }
    }
    void clear() { *this = SampleList(); }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
};

// Component-wise mean of the samples; a component whose sum is exactly 0 stays 0. An empty
// list gives zeros.
Sample meanOfSamples(const SampleList& list);

// Tangent-space normal kinds (5, 7, 8) and the vector kinds (4 to 9).
bool isTangentNormalKind(std::int32_t kind);
bool isVectorKind(std::int32_t kind);

// The status byte of a texel.
enum TexelStatus : std::uint8_t {
    TexelUnset = 0,    // no sample found a covering triangle
    TexelComplete = 1, // every output map received a value
    TexelPartial = 3,  // some output maps received a value (bit 1 marks it)
    TexelNoValue = 4,  // covered, but no output map received a value
};

// The source point a sub-sample takes its values from.
struct ChosenSourceHit {
    std::uint32_t primitive = 0;
    std::uint8_t hit = 0;
    std::uint8_t backFacing = 0;
    std::uint8_t closestPoint = 0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d normal = Eigen::Vector3d::Zero(); // unit geometric normal
    std::array<double, 2> weights{};
    double distance = 0.0;
};

// One sub-sample: where it lies on the target and which source point it takes.
struct TexelHit {
    std::uint32_t targetTriangle = 0;
    std::uint32_t baseTriangle = kNoBaseTriangle;
    // In the seam pass: the sample was taken from the mirrored neighbour.
    bool fromExtension = false;
    // Weights of corners 0 and 1 of the target triangle (corner 2 gets 1 - b0 - b1).
    double b0 = 0.0;
    double b1 = 0.0;
    // Extrapolated weights in the base triangle; 0 when not computed.
    double e0 = 0.0;
    double e1 = 0.0;
    double signedDistance = 0.0;
    double minimumDistance = DBL_MAX;
    double maximumDistance = -DBL_MAX;
    std::uint64_t texelIndex = 0;
    // The target's interpolated normal at (targetTriangle, b0, b1), once the source search
    // has computed it, so that the shading does not compute it again.
    bool targetNormalKnown = false;
    Eigen::Vector3d targetNormal = Eigen::Vector3d::Zero();
    ChosenSourceHit source;
    bool composite = false;
    std::array<double, 4> compositeColour{};
    bool wrongFacing = false;
};

// Where a source UV set places the sample, and the source UV area one sub-sample covers.
struct ShadingUv {
    std::array<double, 2> uv{};
    std::uint8_t valid = 0;
    double footprint = 0.0;
    // Where the last numbered texture read here landed, with its layout number and the
    // coordinates and footprint it was found for: the maps of one source mostly share their
    // layout, so each sub-sample takes the level of detail, the wrap and the corner texels
    // once rather than once per map.
    mutable std::uint64_t footprintLayout = 0;
    mutable std::array<double, 2> footprintUv{};
    mutable double footprintArea = 0.0;
    mutable TexelFootprint texelFootprint{};
};

// What the samplers read of one sub-sample.
struct ShadingPoint {
    std::uint64_t sourcePrimitive = 0;
    std::uint64_t materialId = 0; // low 24 bits of the source triangle's material id
    double w0 = 0.0;
    double w1 = 0.0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    double signedDistance = 0.0;
    std::uint64_t targetTriangle = 0;
    double b0 = 0.0;
    double b1 = 0.0;
    double e0 = 0.0;
    double e1 = 0.0;
    std::uint8_t closestPoint = 0;
    std::uint8_t skipNormal = 0;
    std::uint8_t wrongFacing = 0;
    std::uint32_t baseTriangle = kNoBaseTriangle;
    std::array<ShadingUv, kMaxShadingUvSets> uvSets{};
    // The target's interpolated normal at (targetTriangle, b0, b1), when known.
    bool targetNormalKnown = false;
    Eigen::Vector3d targetNormal = Eigen::Vector3d::Zero();
};

// The casters and the occlusion set-up the shading reads.
struct BakeShader {
    std::shared_ptr<raytrace::RayCaster> source;
    std::shared_ptr<raytrace::RayCaster> target;
    std::shared_ptr<AoSetup> ao; // present when a map of kind 10 exists
};

// How one output map is sampled.
struct BakeSlotSampler {
    // Keys of `textures`: the channel's image (its pixels) and the channel's index in
    // `sources`, which is the source material id of that channel.
    using TextureKey = std::pair<const std::uint8_t*, std::uint64_t>;

    std::int32_t colourSet = -1;
    const MaterialChannelList* sources = nullptr;
    std::array<double, 4> defaultValue{};
    std::map<TextureKey, std::shared_ptr<ShaderTexture>> textures;
    std::int32_t kind = BakeValue;
    // The first channel the samples are placed at. Every sampler is built from a BakeSlot,
    // whose channel field starts at 0.
    std::int32_t channelInfo = 0;
    std::int32_t pairedSampler = -1;
    // Per material id, the prepared texture of that material's channel or null: the lookup
    // of `textures` done once (buildTextureTable) instead of once per sample.
    std::vector<const ShaderTexture*> textureTable;

    // The channel of the material id, or null when the sampler has no list or the id is
    // past it.
    const MaterialChannel* channelOf(std::uint64_t materialId) const
    {
        return sources != nullptr && materialId < sources->size() ? sources->at(std::size_t(materialId)) : nullptr;
    }
    // The prepared texture of the material id's channel, or null.
    const ShaderTexture* textureOf(std::uint64_t materialId) const
    {
        return materialId < textureTable.size() ? textureTable[std::size_t(materialId)] : nullptr;
    }
};

// Fills the sampler's textureTable from its sources and textures.
void buildTextureTable(BakeSlotSampler& sampler);

// The state of the texel passes of one bake; filled by its owner and only read while the
// passes run.
class TexelBaker {
public:
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t sampleCount = 1;
    std::shared_ptr<raytrace::RayCaster> sourceCaster;
    std::shared_ptr<raytrace::RayCaster> targetCaster;
    // The target UV layout as 3D points (u, v, z).
    std::shared_ptr<raytrace::RayCaster> uvCaster;
    // Three per triangle: the target UV triangles, then the seam extension triangles.
    std::vector<std::uint32_t> uvIndices;
    // Three per UV vertex (u, v, z); z is 0 on target triangles, at most 0 on extensions.
    std::vector<double> uvCoordinates;
    // Per extension triangle: the target triangle it continues (-1 none), and the target
    // triangle of the chart it borders.
    std::vector<std::int32_t> extensionOwner;
    std::vector<std::int32_t> extensionBase;
    std::uint64_t uvTriangleCount = 0;
    // Per corner 3t + i: the corner across the edge from corner i to corner i + 1 mod 3,
    // 0xFFFFFFFF on a border.
    std::vector<std::uint32_t> cornerAdjacency;
    // One bit per texel (W x row + column); empty: every texel is baked.
    std::vector<std::uint32_t> coverageMask;
    // Per target triangle: 3D area / UV area.
    std::vector<double> footprintRatio;
    // Per source UV set, per source triangle: UV area / 3D area.
    std::vector<std::vector<double>> sourceUvAreaRatios;
    bool targetRemeshed = false;
    bool blendAlphaLayers = false;
    double cageDistance = 0.0;
    double rayOffset = 0.0;
    double searchFloor = 0.0;
    bool closestPointFallback = false;
    // One per output map, in map order.
    std::vector<qvnmat::Image> outputs;
    // Sampler j belongs to output j; samplers without an output follow.
    std::vector<BakeSlotSampler> samplers;
    std::int32_t colourMap = -1;
    std::int32_t opacityMap = -1;
    double skipNormalsRoughness = -1.0;
    BakeShader shader;
    // One byte per texel: the TexelStatus of every texel.
    qvnmat::Image* statusImage = nullptr;

    // The sampler at index i, or null when there is none.
    const BakeSlotSampler* samplerAt(std::int32_t i) const
    {
        return i >= 0 && std::size_t(i) < samplers.size() ? &samplers[std::size_t(i)] : nullptr;
    }
};

} // namespace qvn
