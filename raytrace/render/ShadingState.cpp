// The shading state of a view, the material channel accessors and the environment
// lookups.

#include "raytrace/render/ShadingState.h"

#include "image/GammaTable.h"
#include "raytrace/render/ShadingVectors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvn {
namespace {

using shading::clamp01;
using shading::dot;
using shading::unit;

Vec3 toVec3(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

// Approximates sRGB with a plain 2.2 power and leaves alpha alone. faceTexel uses it only when it
// cannot take the byte path, which decodes through the gamma table instead.
void decodeSrgb(Rgba& value)
{
    for (std::size_t c = 0; c < 3; ++c)
        value[c] = std::pow(value[c], 2.2);
}

// A neighbour across one edge of a face and how the wrapped tap maps into it.
struct FaceEdge {
    // Index in the order cubeFaceCoordinates assigns: 0 and 1 for the x axis (already mirrored), 2
    // and 3 for y, 4 and 5 for z, the positive side first except that z = 0 goes to 5.
    std::uint8_t face;
    // Selects the case in readCubeTap's switch: 0 keeps the wrapped coordinates, 2 turns them by
    // half a turn, 1 and 3 swap the axes with one of them reversed.
    std::uint8_t code;
};
// Per face: below, above, left, right.
constexpr std::array<std::array<FaceEdge, 4>, 6> kFaceEdges{{
    {{{3, 1}, {2, 3}, {4, 0}, {5, 0}}},
    {{{3, 3}, {2, 1}, {5, 0}, {4, 0}}},
    {{{4, 0}, {5, 2}, {1, 3}, {0, 1}}},
    {{{5, 2}, {4, 0}, {1, 1}, {0, 3}}},
    {{{3, 0}, {2, 0}, {1, 0}, {0, 0}}},
    {{{3, 2}, {2, 2}, {0, 0}, {1, 0}}},
}};
// Indexes the inner arrays of kFaceEdges, so the order here and the order of the four entries in
// each row must change together.
enum : std::size_t { kBelow, kAbove, kLeft, kRight };

// Texel (x, y) of a face inside its bounds, its colour decoded from sRGB when asked. 8-bit
// faces are read straight from their bytes and decoded through the gamma table.
Rgba faceTexel(const qvnmat::Image& image, std::uint64_t x, std::uint64_t y, bool srgb)
{
    // A count of 0 stands for every other pixel type and sends the read through getPixelXY.
    const int channels = image.pixelType == qvnmat::RGB8 ? 3 : image.pixelType == qvnmat::RGBA8 ? 4 : 0;
    const std::vector<float>& table = qvnx::image::gammaDecodeTable;
    // The table is indexed by a byte, so decoding on the fast path needs all 256 entries; with any
    // other size the slower path decodes by power.
    if (channels == 0 || !image.data || (srgb && table.size() != 256)) {
        Rgba texel = image.getPixelXY(x, y);
        if (srgb)
            decodeSrgb(texel);
        return texel;
    }
    // With rowOrder 0 the rows are counted from the far end of the buffer: at height 4, y = 0
    // reads stored row 3.
    const std::uint64_t row = image.rowOrder == 0 ? image.height - 1 - y : y;
    // Rows are taken as tightly packed, without padding. Nothing checks x and y here, so callers
    // must pass coordinates inside the face.
    const std::uint8_t* p = image.data.get() + std::size_t(channels) * (row * image.width + x);
    // Alpha is only scaled from bytes to [0, 1], even when the colour is decoded; three-channel
    // faces count as opaque.
    Rgba texel{0.0, 0.0, 0.0, channels == 4 ? p[3] / 255.0 : 1.0};
    for (std::size_t c = 0; c < 3; ++c)
        texel[c] = srgb ? double(table[p[c]]) : p[c] / 255.0;
    return texel;
}

// The texel of a tap that may lie one texel outside the face; false for a corner tap.
bool readCubeTap(const std::array<const qvnmat::Image*, 6>& faces, std::size_t face, std::int64_t x, std::int64_t y,
                 bool srgb, Rgba& texel)
{
    const qvnmat::Image& image = *faces[face];
    const auto w = std::int64_t(image.width), h = std::int64_t(image.height);
    const bool outX = x < 0 || x >= w;
    const bool outY = y < 0 || y >= h;
    // Three faces meet at a cube corner, so no fourth texel exists for this tap. The caller leaves
    // its weight out and rescales the others.
    if (outX && outY)
        return false;
    if (!outX && !outY) {
        texel = faceTexel(image, std::uint64_t(x), std::uint64_t(y), srgb);
        return true;
    }
    // After the corner test exactly one coordinate is outside, so testing outY first is enough to
    // pick the edge.
    const FaceEdge edge = kFaceEdges[face][outY ? (y < 0 ? kBelow : kAbove) : (x < 0 ? kLeft : kRight)];
    // Wraps to the opposite border of the same face, which the edge code then maps onto the
    // neighbour. On 4 x 4 faces the tap (2, -1) of face 0 becomes (2, 3); code 1 turns that into
    // texel (3, 1) of face 3.
    if (outX)
        x = x < 0 ? w - 1 : 0;
    else
        y = y < 0 ? h - 1 : 0;
    std::int64_t nx = x, ny = y;
    // The mapping works with this face's own width and height, so it lands on the adjoining texel
    // only if the faces are square and of equal size.
    switch (edge.code) {
    case 1:
        nx = y;
        ny = w - 1 - x;
        break;
    case 2:
        nx = w - 1 - x;
        ny = h - 1 - y;
        break;
    case 3:
        nx = h - 1 - y;
        ny = x;
        break;
    default: break;
    }
    const qvnmat::Image& neighbour = *faces[edge.face];
    // An empty neighbour contributes opaque black at its full weight; unlike a corner tap it is
    // not dropped from the sum.
    if (neighbour.width == 0 || neighbour.height == 0) {
        texel = {0.0, 0.0, 0.0, 1.0};
        return true;
    }
    texel = neighbour.getPixelXY(std::uint64_t(std::max<std::int64_t>(nx, 0)),
                                 std::uint64_t(std::max<std::int64_t>(ny, 0)));
    return true;
}

// Bilinear lookup that continues over face borders, so no seam shows where a tap falls on the
// adjacent face. Both sampleCubeFace overloads end here, and each of the six pointers must be
// valid.
Rgba sampleFaces(const std::array<const qvnmat::Image*, 6>& faces, const Vec3& direction, bool srgb)
{
    const CubeFaceCoordinates at = cubeFaceCoordinates(direction);
    const qvnmat::Image& image = *faces[at.face];
    if (image.width == 0 || image.height == 0)
        return {0.0, 0.0, 0.0, 0.0};
    // The half texel puts sample positions on texel centres: at width 4, s = 0.5 gives 1.5, an
    // even mix of columns 1 and 2. With s in [0, 1] the taps run from -1 to the width, which is
    // the one-texel overshoot readCubeTap can handle.
    const double tx = double(image.width) * at.s - 0.5;
    const double ty = double(image.height) * at.t - 0.5;
    const double fx0 = std::floor(tx), fy0 = std::floor(ty);
    const double fx = tx - fx0, fy = ty - fy0;
    const auto x0 = std::int64_t(fx0), y0 = std::int64_t(fy0);
    // Ordered so that bit 0 of the index steps in x and bit 1 in y; the tap offsets in the loop
    // depend on this.
    const std::array<double, 4> weights{(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    Rgba sum{0.0, 0.0, 0.0, 0.0};
    double dropped = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
        Rgba texel{};
        if (weights[k] == 0.0)
            continue;
        if (!readCubeTap(faces, at.face, x0 + std::int64_t(k & 1), y0 + std::int64_t(k >> 1), srgb, texel)) {
            dropped += weights[k];
            continue;
        }
        for (std::size_t c = 0; c < 4; ++c)
            sum[c] += weights[k] * texel[c];
    }
    // Spreads the weight of a missing corner tap over the rest. Exactly at a corner each tap
    // weighs 0.25, so the sum of the remaining three is divided by 0.75; without this, cube
    // corners would darken.
    if (dropped > 0.0 && dropped < 1.0)
        for (double& c : sum)
            c /= 1.0 - dropped;
    // Divides the colour by a partial alpha, which itself becomes 1: (0.2, 0.2, 0.2, 0.5) turns
    // into (0.4, 0.4, 0.4, 1). An alpha of 0 is left as it is, which avoids a division by zero.
    const double a = sum[3];
    if (a > 0.0 && a < 1.0)
        for (double& c : sum)
            c /= a;
    return sum;
}

// Brings both face containers to one form without copying images. The pointers are good only while
// the array passed in lives.
std::array<const qvnmat::Image*, 6> facePointers(const std::array<qvnmat::Image, 6>& faces)
{
    return {&faces[0], &faces[1], &faces[2], &faces[3], &faces[4], &faces[5]};
}

} // namespace

// Picks the face by the largest component and divides the other two by it, so the direction need
// not have unit length. For (-2, 1, 0) the mirrored x is 2: face 0, s = 0.5 and t = (1 / 2 + 1) /
// 2 = 0.75.
CubeFaceCoordinates cubeFaceCoordinates(const Vec3& direction)
{
    // The cube is looked up with x mirrored.
    const double x = -direction[0], y = direction[1], z = direction[2];
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    CubeFaceCoordinates out;
    double sc = 0.0, tc = 0.0, ma = 0.0;
    // The strict comparisons settle ties: x must beat both others, y wins over an equal x, and z
    // wins over an equal y. Each direction therefore has one definite face.
    if (ax > ay && ax > az) {
        out.face = x >= 0.0 ? 0 : 1;
        sc = x >= 0.0 ? -z : z;
        tc = y;
        ma = ax;
    } else if (ay > az) {
        out.face = y >= 0.0 ? 2 : 3;
        sc = x;
        tc = y >= 0.0 ? -z : z;
        ma = ay;
    } else {
        out.face = z > 0.0 ? 4 : 5;
        sc = z > 0.0 ? x : -x;
        tc = y;
        ma = az;
    }
    // Only the zero vector fails this test; it gets the centre of face 5 instead of 0 / 0.
    if (ma > 0.0) {
        out.s = (sc / ma + 1.0) / 2.0;
        out.t = (tc / ma + 1.0) / 2.0;
    } else {
        out.s = out.t = 0.5;
    }
    return out;
}

// A level past the end yields transparent black rather than an out-of-range access.
Rgba sampleCubeFace(const std::vector<CubeLevel>& levels, const Vec3& direction, std::size_t levelIndex, bool srgb)
{
    if (levelIndex >= levels.size())
        return {0.0, 0.0, 0.0, 0.0};
    return sampleFaces(facePointers(levels[levelIndex].faces), direction, srgb);
}

Rgba sampleCubeFace(const std::array<qvnmat::Image, 6>& faces, const Vec3& direction, bool srgb)
{
    return sampleFaces(facePointers(faces), direction, srgb);
}

Rgba sampleCubeLevels(const std::vector<CubeLevel>& levels, const Vec3& direction, double level, bool srgb)
{
    if (levels.empty())
        return {0.0, 0.0, 0.0, 0.0};
    const double last = double(levels.size() - 1);
    level = std::clamp(level, 0.0, last);
    const double nearest = std::round(level);
    const double offset = std::abs(level - nearest);
    const Rgba a = sampleCubeFace(levels, direction, std::size_t(nearest), srgb);
    // So close to a whole level the second lookup would not change the result visibly, so its cost
    // is saved.
    if (offset < 0.001)
        return a;
    // The partner lies on the side of the nearest level where the requested one is. It cannot drop
    // below 0, because a level under its nearest implies that the nearest is at least 1.
    const double other = std::min(level > nearest ? nearest + 1.0 : nearest - 1.0, last);
    const Rgba b = sampleCubeFace(levels, direction, std::size_t(other), srgb);
    Rgba out{};
    for (std::size_t c = 0; c < 4; ++c)
        out[c] = (1.0 - offset) * a[c] + offset * b[c];
    return out;
}

// Turns nine polynomial terms per colour channel into the coefficients environmentIrradiance
// evaluates. Input 1 for XX, YY and ZZ and 0 elsewhere gives l[0] = 1.12838 * 0.88623, about 1,
// and the rest about 0, hence an irradiance of 1 in every direction.
std::array<std::array<double, 3>, 9> irradianceCoefficients(const std::array<std::array<double, 3>, 9>& p)
{
    // The order of the input terms. The output order differs: constant, y, z, x, xy, yz, 3zz - 1,
    // xz, xx - yy.
    enum { X, Y, Z, XX, YY, ZZ, YZ, ZX, XY };
    const double pi = std::numbers::pi;
    // These are the normalisation constants of the real spherical harmonics up to the second band,
    // each times pi.
    const double c0 = std::sqrt(1.0 / (4.0 * pi)) * pi;
    const double c1 = std::sqrt(3.0 / (4.0 * pi)) * pi;
    const double c2 = std::sqrt(15.0 / (4.0 * pi)) * pi;
    const double c20 = std::sqrt(5.0 / (16.0 * pi)) * pi;
    const double c22 = std::sqrt(15.0 / (16.0 * pi)) * pi;
    std::array<std::array<double, 3>, 9> l{};
    for (std::size_t c = 0; c < 3; ++c) {
        l[0][c] = (0.376127 * p[XX][c] + 0.376127 * p[YY][c] + 0.376126 * p[ZZ][c]) * c0;
        // The two minus signs cancel, here and in the terms for x, yz and xz, so the coefficient
        // has the sign of its input.
        l[1][c] = -0.977204 * p[Y][c] * -c1;
        l[2][c] = 0.977204 * p[Z][c] * c1;
        l[3][c] = -0.977204 * p[X][c] * -c1;
        l[4][c] = 1.16538 * p[XY][c] * c2;
        l[5][c] = -1.16538 * p[YZ][c] * -c2;
        l[6][c] = (1.34567 * p[ZZ][c] - 0.672834 * p[XX][c] - 0.672834 * p[YY][c]) * c20;
        l[7][c] = -1.16538 * p[ZX][c] * -c2;
        l[8][c] = (1.16538 * p[XX][c] - 1.16538 * p[YY][c]) * c22;
    }
    return l;
}

// Must run before the state is used for shading. It keeps pointers to the caster and the material
// table, so both have to outlive the state.
void setupShadingState(ShadingState& state, const raytrace::RayCaster& caster,
                       const qvnx::RenderMaterialTable& materials, const RenderCamera& camera)
{
    state.caster = &caster;
    state.materials = &materials;
    state.camera = camera;
    const EnvironmentMap& environment = camera.environment;
    state.specularLevels.clear();
    if (environment.levelCount > 0) {
        // The cap also limits specularLevels.size(), by which environmentSpecular scales roughness
        // to a level.
        const std::size_t count = std::min<std::size_t>(environment.levelCount, kMaxEnvironmentLevels);
        state.specularLevels.assign(environment.levels.begin(), environment.levels.begin() + std::ptrdiff_t(count));
        state.irradiance = irradianceCoefficients(environment.irradiance);
        // Just one irradiance source is active after setup, the coefficients or the default faces;
        // environmentLoaded tells environmentIrradiance which. Resetting the other keeps nothing
        // from an earlier view when a state is set up again.
        state.defaultIrradiance = nullptr;
        state.environmentLoaded = true;
    } else {
        fillDefaultEnvironment(state.specularLevels);
        state.defaultIrradiance = &defaultIrradianceFaces();
        state.irradiance = {};
        state.environmentLoaded = false;
    }
    fillSheenEnvironment(state.sheenEnvironment);
    state.brdfLookup = &brdfLookupImage();
    state.shadowDirections = drawShadowDirections();
}

// ---- Channels --------------------------------------------------------------------------

const qvnx::RenderSlotEntry* ShadingState::channelRecord(std::size_t channel, const SurfacePoint& point) const
{
    // A null result covers a missing table, an unknown channel, and a material index that is
    // negative or past the channel's list. The accessors then return their fallback.
    if (!materials || channel >= qvnx::kRenderSlotListCount)
        return nullptr;
    const qvnx::RecordVector168& list = materials->slotEntries[channel];
    if (point.materialIndex < 0 || std::size_t(point.materialIndex) >= list.size())
        return nullptr;
    return list.at(std::size_t(point.materialIndex));
}

bool ShadingState::sampleChannelTexture(std::size_t channel, const SurfacePoint& point, Rgba& texel) const
{
    const qvnx::RenderSlotEntry* record = channelRecord(channel, point);
    // Without an image, or when the hit lacks the UV set the record asks for, the channel has no
    // texel and its constant stands alone.
    if (!record || !record->image.data || !point.hasUvSet(record->uvSet))
        return false;
    const std::array<double, 2>& uv = point.uv[std::size_t(record->uvSet)];
    texel = record->image.sampleBilinear(uv[0], uv[1]);
    return true;
}

// The channel's constant times its texel, followed by an optional cutoff. On false the value is
// untouched, which is what lets callers preset it with a fallback.
bool ShadingState::evalChannel(std::size_t channel, const SurfacePoint& point, Rgba& value, bool srgb) const
{
    const qvnx::RenderSlotEntry* record = channelRecord(channel, point);
    if (!record)
        return false;
    value = record->value.components;
    Rgba texel{};
    if (sampleChannelTexture(channel, point, texel)) {
        // Only the texel is decoded; the constant is multiplied in as stored and so counts as
        // linear.
        if (srgb)
            decodeSrgb(texel);
        for (std::size_t c = 0; c < 4; ++c)
            value[c] *= texel[c];
    }
    // alphaState names the component to turn into 0 or 1, and anything outside 0 to 3 or a
    // negative cutoff switches the test off. With component 3 and cutoff 0.5, 0.49 becomes 0 and
    // 0.5 becomes 1. The test comes after the texture so that it sees the product.
    const std::int32_t k = record->alphaState;
    const double cutoff = record->alphaCutoff;
    if (k >= 0 && k <= 3 && cutoff >= 0.0)
        value[std::size_t(k)] = cutoff > value[std::size_t(k)] ? 0.0 : 1.0;
    return true;
}

namespace {

// The first component of a channel, or fallback when the list is empty.
double channelScalar(const ShadingState& state, std::size_t channel, const SurfacePoint& point, double fallback)
{
    Rgba value{fallback, fallback, fallback, fallback};
    state.evalChannel(channel, point, value, false);
    return value[0];
}

// The fallback fills all three components, so a missing channel gives a grey of that value.
Vec3 channelColour(const ShadingState& state, std::size_t channel, const SurfacePoint& point, double fallback,
                   bool srgb)
{
    Rgba value{fallback, fallback, fallback, fallback};
    state.evalChannel(channel, point, value, srgb);
    return {value[0], value[1], value[2]};
}

} // namespace

// Constant, texture and vertex colour set 0 multiplied together. Without a base colour record the
// vertex colour stands alone, since multiplying by the zero start value would make it black; with
// neither, the result is transparent black.
Rgba ShadingState::baseColour(const SurfacePoint& point) const
{
    Rgba colour{0.0, 0.0, 0.0, 0.0};
    const bool listed = evalChannel(kChannelBaseColour, point, colour, true);
    if (caster && caster->maxColourSets > 0) {
        std::array<double, 4> vertex{};
        if (caster->interpolatedColour(0, point.primitive, point.barycentric[0], point.barycentric[1], vertex)) {
            for (std::size_t c = 0; c < 4; ++c)
                colour[c] = listed ? colour[c] * vertex[c] : vertex[c];
        }
    }
    // An opaque material marks its value's alpha with -1: alpha is ignored.
    const qvnx::RenderSlotEntry* record = channelRecord(kChannelBaseColour, point);
    // Tests the stored constant, not the product, because a texel or vertex alpha would have
    // changed the marker. It runs last so that it overrides those alphas too.
    if (record && record->value[3] == -1.0)
        colour[3] = 1.0;
    return colour;
}

bool ShadingState::isUnlit(const SurfacePoint& point) const
{
    const qvnx::RenderSlotEntry* record = channelRecord(kChannelBaseColour, point);
    return record && record->unlit;
}

Rgba ShadingState::emissive(const SurfacePoint& point) const
{
    // No upper clamp, so emission above 1 is passed on; a missing channel emits nothing.
    Rgba value{0.0, 0.0, 0.0, 0.0};
    evalChannel(kChannelEmissive, point, value, true);
    return value;
}

double ShadingState::opacity(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelOpacity, point, 1.0));
}
double ShadingState::metallic(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelMetallic, point, 0.0));
}
double ShadingState::roughness(const SurfacePoint& point) const
{
    // A material without a roughness record shades fairly rough at 0.8, while a stored 0 stays 0.
    return clamp01(channelScalar(*this, kChannelRoughness, point, 0.8));
}
double ShadingState::occlusion(const SurfacePoint& point) const
{
    // Returned unclamped, unlike the neighbouring factors; 1 means unoccluded when the channel is
    // missing.
    return channelScalar(*this, kChannelOcclusion, point, 1.0);
}
double ShadingState::clearcoatFactor(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelClearcoat, point, 0.0));
}
double ShadingState::clearcoatRoughness(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelClearcoatRoughness, point, 0.0));
}

double ShadingState::transmission(const SurfacePoint& point, bool& present) const
{
    // The fallback of -1 separates a missing channel from a stored 0: both return 0, but only the
    // stored one sets present. A value of 1.4 returns 1.
    const double value = channelScalar(*this, kChannelTransmission, point, -1.0);
    present = value >= 0.0;
    return value <= 0.0 ? 0.0 : std::min(1.0, value);
}

double ShadingState::thickness(const SurfacePoint& point) const
{
    // Thickness is stored in the object's units, so the scale of the hit's instance brings it to
    // scene size: 0.5 at scale 2 gives 1. It stays 1 if there is no caster or the instance index
    // is out of range.
    double scale = 1.0;
    if (caster) {
        const raytrace::TriangleLocation location = caster->locateTriangle(point.primitive);
        if (location.instance < caster->instanceTransforms.size())
            scale = caster->instanceTransforms[location.instance].scale;
    }
    return std::max(0.0, channelScalar(*this, kChannelThickness, point, 0.0) * scale);
}

double ShadingState::attenuationDistance(const SurfacePoint& point) const
{
    // 0 is also the answer for a missing channel, so a caller cannot tell it from a stored 0.
    return channelScalar(*this, kChannelAttenuationDistance, point, 0.0);
}
Vec3 ShadingState::attenuationColour(const SurfacePoint& point) const
{
    // Kept linear as the table stores it: the colour is not sRGB-decoded.
    return channelColour(*this, kChannelAttenuationColour, point, 0.0, false);
}
Vec3 ShadingState::sheenColour(const SurfacePoint& point) const
{
    return channelColour(*this, kChannelSheenColour, point, 0.0, true);
}
double ShadingState::sheenRoughness(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelSheenRoughness, point, 0.0));
}
double ShadingState::specularFactor(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelSpecular, point, 1.0));
}
Vec3 ShadingState::specularColour(const SurfacePoint& point) const
{
    return channelColour(*this, kChannelSpecularColour, point, 1.0, true);
}
double ShadingState::ior(const SurfacePoint& point) const
{
    // The fallback of 1.5 is glTF's default index of refraction; only negative values are cut.
    return std::max(0.0, channelScalar(*this, kChannelIor, point, 1.5));
}
double ShadingState::iridescenceFactor(const SurfacePoint& point) const
{
    return clamp01(channelScalar(*this, kChannelIridescence, point, 0.0));
}
double ShadingState::iridescenceIor(const SurfacePoint& point) const
{
    return std::max(0.0, channelScalar(*this, kChannelIridescenceIor, point, 1.3));
}
double ShadingState::iridescenceThicknessSample(const SurfacePoint& point) const
{
    // Reads the bare texel without the record's constant, because the range comes separately from
    // the minimum and maximum accessors. -1 tells the caller that there is no texture to place a
    // thickness within that range.
    Rgba texel{};
    return sampleChannelTexture(kChannelIridescenceThickness, point, texel) ? texel[0] : -1.0;
}
double ShadingState::iridescenceThicknessMinimum(const SurfacePoint& point) const
{
    return channelScalar(*this, kChannelIridescenceThicknessMinimum, point, 100.0);
}
double ShadingState::iridescenceThicknessMaximum(const SurfacePoint& point) const
{
    return channelScalar(*this, kChannelIridescenceThicknessMaximum, point, 400.0);
}

// Gives the base and the clearcoat normal of a hit. Pass a view vector pointing from the surface
// to the viewer to have both turned to that side, or null to keep their own orientation.
ShadingNormals ShadingState::shadingNormal(const SurfacePoint& point, const Vec3* view, bool withNormalMap) const
{
    ShadingNormals out;
    if (caster)
        out.normal = toVec3(caster->interpolatedNormal(point.primitive, point.barycentric[0], point.barycentric[1]));
    // The coat starts from the interpolated normal, so without its own texture it stays smooth and
    // does not pick up the base normal map.
    out.clearcoat = out.normal;
    if (withNormalMap) {
        // A copy is needed because the first mapped call overwrites out.normal, while the second
        // still builds its frame on the unperturbed normal.
        const Vec3 geometric = out.normal;
        // The tangent frame is interpolated only when a tangent-space texel needs it.
        bool haveFrame = false;
        Vec3 tangent{0.0, 0.0, 0.0}, bitangent{0.0, 0.0, 0.0};
        // A normal texel in [0, 1] per component, taken to [-1, 1] and scaled in x and y.
        const auto mapped = [&](std::size_t channel, bool objectSpace, Vec3& normal) {
            Rgba texel{};
            if (!sampleChannelTexture(channel, point, texel))
                return;
            // The texel (0.5, 0.5, 1) becomes (0, 0, 1), which leaves the geometric normal as it
            // was.
            Vec3 n{2.0 * texel[0] - 1.0, 2.0 * texel[1] - 1.0, 2.0 * texel[2] - 1.0};
            // Needs no null check: the texture lookup above succeeded only because this record
            // exists.
            const double scale = channelRecord(channel, point)->normalScale;
            if (scale != 1.0) {
                n[0] *= scale;
                n[1] *= scale;
            }
            // An object-space texel holds the whole direction, so no tangent frame is involved.
            if (objectSpace) {
                normal = unit(n);
                return;
            }
            if (!haveFrame && caster) {
                const double w0 = point.barycentric[0], w1 = point.barycentric[1];
                tangent = toVec3(caster->interpolatedTangent(point.primitive, w0, w1));
                bitangent = toVec3(caster->interpolatedBitangent(point.primitive, w0, w1));
                haveFrame = true;
            }
            Vec3 world{};
            for (std::size_t i = 0; i < 3; ++i)
                world[i] = n[0] * tangent[i] + n[1] * bitangent[i] + n[2] * geometric[i];
            normal = unit(world);
        };
        // The table's object-space flag applies to the base normal map only; the clearcoat map is
        // read in tangent space in either case. Both calls share one tangent frame.
        mapped(kChannelNormal, materials && materials->objectSpaceNormals != 0, out.normal);
        mapped(kChannelClearcoatNormal, false, out.clearcoat);
    }
    if (view) {
        // Each normal is tested by itself, since two different maps can put them on different
        // sides of the view plane.
        for (Vec3* n : {&out.normal, &out.clearcoat})
            if (dot(*n, *view) < 0.0)
                *n = {-(*n)[0], -(*n)[1], -(*n)[2]};
    }
    return out;
}

// ---- Environment -------------------------------------------------------------------------

Vec3 ShadingState::environmentIrradiance(const Vec3& d) const
{
    // Without a loaded environment the irradiance comes from the default cube faces instead of
    // coefficients.
    if (!environmentLoaded) {
        if (!defaultIrradiance)
            return {0.0, 0.0, 0.0};
        const Rgba texel = sampleCubeFace(*defaultIrradiance, d, true);
        return {texel[0], texel[1], texel[2]};
    }
    const auto& l = irradiance;
    // x is mirrored as in cubeFaceCoordinates, so diffuse and specular light come from the same
    // side. The direction is not normalised here and must have unit length, or the linear and
    // quadratic terms scale wrongly.
    const double x = -d[0], y = d[1], z = d[2];
    Vec3 out{};
    for (std::size_t c = 0; c < 3; ++c)
        out[c] = l[0][c] + l[1][c] * y + l[2][c] * z + l[3][c] * x + l[4][c] * x * y + l[5][c] * y * z +
                 l[6][c] * (3.0 * z * z - 1.0) + l[7][c] * x * z + l[8][c] * (x * x - y * y);
    return out;
}

Rgba ShadingState::environmentSpecular(const Vec3& direction, double roughness) const
{
    // A loaded environment spreads its levels over the square root of roughness, the default one
    // linearly. With 8 loaded levels, roughness 0.25 and a generation scale of 1, r is 0.5 and the
    // level 4; sampleCubeLevels clamps what goes past the last.
    const double r = environmentLoaded ? std::sqrt(roughness) : roughness;
    const double level = double(specularLevels.size()) * r * camera.environment.lodGenerationScale;
    return sampleCubeLevels(specularLevels, direction, level, true);
}

// Looks up the table with nDotV along the columns and roughness along the rows.
Rgba ShadingState::brdfSample(double nDotV, double roughness) const
{
    if (!brdfLookup)
        return {0.0, 0.0, 0.0, 0.0};
    const qvnmat::Image& image = *brdfLookup;
    // The direct path assumes three bytes per pixel and rows stored in lookup order; any other
    // layout goes through the general sampler.
    if (image.pixelType != qvnmat::RGB8 || image.rowOrder == 0 || !image.data || image.width < 2 || image.height < 2)
        return image.sampleBilinear(nDotV, roughness);
    // The clamped RGB8 lookup is read once or twice per hit: bilinear on its bytes.
    const auto w = std::int64_t(image.width), h = std::int64_t(image.height);
    // Clamping the inputs and then the taps holds the border texels: at width 4, nDotV = 1 gives
    // 3.5, and columns 3 and 4 both read column 3.
    const double x = double(w) * std::clamp(nDotV, 0.0, 1.0) - 0.5;
    const double y = double(h) * std::clamp(roughness, 0.0, 1.0) - 0.5;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const double fx = x - fx0, fy = y - fy0;
    const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(fx0), 0, w - 1);
    const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t(fx0) + 1, 0, w - 1);
    const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(fy0), 0, h - 1);
    const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t(fy0) + 1, 0, h - 1);
    const std::uint8_t* bytes = image.data.get();
    const auto at = [&](std::int64_t column, std::int64_t row, std::size_t c) {
        return double(bytes[std::size_t(3 * (row * w + column)) + c]);
    };
    Rgba out{0.0, 0.0, 0.0, 1.0};
    for (std::size_t c = 0; c < 3; ++c)
        out[c] = (((1.0 - fx) * at(x0, y0, c) + fx * at(x1, y0, c)) * (1.0 - fy) +
                  ((1.0 - fx) * at(x0, y1, c) + fx * at(x1, y1, c)) * fy) /
                 255.0;
    return out;
}

} // namespace qvn
