// The built-in specular chains. Their texels are generated once per process from a smooth
// sky-to-ground colour of the texel direction: level 0 of every face is evaluated, each
// further level averages 2 x 2 texels of the one above, and the 1 x 1 level holds the
// chain's fixed face colours.

#include "raytrace/EnvironmentMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvn {
namespace {

constexpr std::size_t kChainLevels = 8;
constexpr std::size_t kLevel0Size = 128;
constexpr std::size_t kFaceBlockBytes = 65535;
constexpr std::array<std::size_t, kChainLevels> kLevelOffsets{0, 49152, 61440, 64512, 65280, 65472, 65520, 65532};
constexpr std::size_t kFaceCount = 6;
constexpr std::size_t kTopFace = 2;
constexpr std::size_t kBottomFace = 3;

using Rgb = std::array<double, 3>;
using FaceColours = std::array<Rgb, kFaceCount>;

// The 1 x 1 level of the default chain, faces +X, -X, +Y, -Y, +Z, -Z.
constexpr FaceColours kDefaultFaceColours{
    {{192, 202, 197}, {193, 202, 198}, {242, 255, 254}, {148, 148, 134}, {192, 201, 198}, {194, 203, 198}}};
constexpr Rgb kSheenSkyColour{237, 252, 251};

double smoothStep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The vertical component of the unit direction through the centre of texel (column, row)
// of a face of edge n, row counted upward. The renderer's lookup puts the world's up
// direction along the rows of the four side faces and makes +Y and -Y the caps.
double texelElevation(std::size_t face, std::size_t column, std::size_t row, std::size_t n)
{
    const double sc = 2.0 * (double(column) + 0.5) / double(n) - 1.0;
    const double tc = 2.0 * (double(row) + 0.5) / double(n) - 1.0;
    const double y = face == kTopFace ? 1.0 : face == kBottomFace ? -1.0 : tc;
    return y / std::sqrt(1.0 + sc * sc + tc * tc);
}

// Weights of the sky and ground colours: the sky takes over above 30 degrees of elevation
// (so the +Y face is pure sky), the ground below -30 degrees, the horizon colour between.
double skyWeight(double elevation) { return smoothStep(0.0, 0.5, elevation); }
double groundWeight(double elevation) { return smoothStep(0.0, 0.5, -elevation); }

struct SkyModel {
    Rgb sky{};
    Rgb horizon{};
    Rgb ground{};

    Rgb colour(double elevation) const
    {
        const double s = skyWeight(elevation), g = groundWeight(elevation);
        Rgb c{};
        for (std::size_t i = 0; i < 3; ++i)
            c[i] = horizon[i] + (sky[i] - horizon[i]) * s + (ground[i] - horizon[i]) * g;
        return c;
    }
};

// The default model: sky and ground are the cap colours; the horizon colour is solved so
// that a side face averages to the mean of the four side colours of the 1 x 1 level.
SkyModel defaultSkyModel()
{
    double skyMean = 0.0, groundMean = 0.0;
    for (std::size_t row = 0; row < kLevel0Size; ++row)
        for (std::size_t column = 0; column < kLevel0Size; ++column) {
            const double e = texelElevation(0, column, row, kLevel0Size);
            skyMean += skyWeight(e);
            groundMean += groundWeight(e);
        }
    skyMean /= double(kLevel0Size * kLevel0Size);
    groundMean /= double(kLevel0Size * kLevel0Size);

    SkyModel model;
    model.sky = kDefaultFaceColours[kTopFace];
    model.ground = kDefaultFaceColours[kBottomFace];
    for (std::size_t i = 0; i < 3; ++i) {
        double sideMean = 0.0;
        for (std::size_t face : {0, 1, 4, 5})
            sideMean += kDefaultFaceColours[face][i] / 4.0;
        model.horizon[i] =
            (sideMean - skyMean * model.sky[i] - groundMean * model.ground[i]) / (1.0 - skyMean - groundMean);
    }
    return model;
}

std::uint8_t toByte(double value) { return std::uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

// One face block: level 0 from the model (memory row 0 is the top row, row order 0), then
// the 2 x 2 averages level by level.
void fillFaceBlock(std::uint8_t* block, std::size_t face, const SkyModel& model)
{
    for (std::size_t row = 0; row < kLevel0Size; ++row)
        for (std::size_t column = 0; column < kLevel0Size; ++column) {
            const Rgb c = model.colour(texelElevation(face, column, row, kLevel0Size));
            std::uint8_t* texel = block + 3 * ((kLevel0Size - 1 - row) * kLevel0Size + column);
            for (std::size_t i = 0; i < 3; ++i)
                texel[i] = toByte(c[i]);
        }
    for (std::size_t level = 1; level < kChainLevels; ++level) {
        const std::size_t n = kLevel0Size >> level;
        const std::uint8_t* above = block + kLevelOffsets[level - 1];
        std::uint8_t* out = block + kLevelOffsets[level];
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x)
                for (std::size_t i = 0; i < 3; ++i) {
                    const auto at = [&](std::size_t ax, std::size_t ay) { return above[3 * (ay * 2 * n + ax) + i]; };
                    const unsigned sum =
                        at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                    out[3 * (y * n + x) + i] = std::uint8_t((sum + 2) / 4);
                }
    }
}

void setLastLevel(std::uint8_t* block, const Rgb& colour)
{
    for (std::size_t i = 0; i < 3; ++i)
        block[kLevelOffsets[kChainLevels - 1] + i] = toByte(colour[i]);
}

// The six face blocks of one chain, back to back; generated on first use and kept for the
// whole process.
using ChainBlocks = std::vector<std::uint8_t>;

ChainBlocks& defaultChainBlocks()
{
    static ChainBlocks blocks = [] {
        ChainBlocks b(kFaceCount * kFaceBlockBytes);
        const SkyModel model = defaultSkyModel();
        for (std::size_t face = 0; face < kFaceCount; ++face) {
            fillFaceBlock(b.data() + face * kFaceBlockBytes, face, model);
            setLastLevel(b.data() + face * kFaceBlockBytes, kDefaultFaceColours[face]);
        }
        return b;
    }();
    return blocks;
}

ChainBlocks& sheenChainBlocks()
{
    static ChainBlocks blocks = [] {
        ChainBlocks b(kFaceCount * kFaceBlockBytes);
        SkyModel model = defaultSkyModel();
        model.sky = kSheenSkyColour;
        for (std::size_t face = 0; face < kFaceCount; ++face)
            fillFaceBlock(b.data() + face * kFaceBlockBytes, face, model);
        setLastLevel(b.data() + kTopFace * kFaceBlockBytes, kSheenSkyColour);
        return b;
    }();
    return blocks;
}

void pointAtChain(std::vector<CubeLevel>& levels, ChainBlocks& blocks)
{
    levels.resize(kChainLevels);
    for (std::size_t level = 0; level < kChainLevels; ++level)
        for (std::size_t face = 0; face < kFaceCount; ++face) {
            qvnmat::Image& image = levels[level].faces[face];
            image = qvnmat::Image{};
            image.width = image.height = kLevel0Size >> level;
            image.pixelType = qvnmat::RGB8;
            image.rowOrder = 0;
            image.wrapS = image.wrapT = 1;
            // The tables live for the whole process: the faces share them without owning.
            image.data = std::shared_ptr<std::uint8_t>(blocks.data() + face * kFaceBlockBytes + kLevelOffsets[level],
                                                       [](std::uint8_t*) {});
        }
}

} // namespace

void fillDefaultEnvironment(std::vector<CubeLevel>& levels) { pointAtChain(levels, defaultChainBlocks()); }

void fillSheenEnvironment(std::vector<CubeLevel>& levels) { pointAtChain(levels, sheenChainBlocks()); }

} // namespace qvn
