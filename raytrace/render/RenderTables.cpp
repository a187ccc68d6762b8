// The built-in tables of the renderer.

#include "raytrace/render/RenderTables.h"

#include "image/texturefiles/StbDecoding.h"
#include "raytrace/EnvironmentMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

// Generated at build time from raytrace/render/tables/brdf-lookup.png.
extern const unsigned char qvnBrdfLookupPngBytes[];
extern const std::size_t qvnBrdfLookupPngSize;

namespace qvn {

const std::array<std::array<std::uint8_t, 3>, 6> kDefaultIrradianceCentres{
    {{190, 200, 195}, {192, 202, 198}, {243, 255, 254}, {149, 149, 135}, {191, 201, 198}, {196, 206, 201}}};

std::span<const std::uint8_t> brdfLookupPng() { return {qvnBrdfLookupPngBytes, qvnBrdfLookupPngSize}; }

namespace {

qvnmat::Image decodeBrdfLookup()
{
    qvnx::image::stb::ImageInfo info;
    const std::span<const std::uint8_t> png = brdfLookupPng();
    std::uint8_t* pixels = qvnx::image::stb::loadFromMemory(png.data(), png.size(), info, 3);
    if (!pixels || info.width != int(kBrdfLookupSize) || info.height != int(kBrdfLookupSize)) {
        std::free(pixels);
        // The bytes are part of the program: this only fails when the build embedded a bad file.
        throw std::logic_error("The built-in lookup image cannot be decoded.");
    }
    qvnmat::Image image;
    image.width = image.height = kBrdfLookupSize;
    image.pixelType = qvnmat::RGB8;
    image.rowOrder = 1;
    image.wrapS = image.wrapT = 1;
    image.colorSpace = 0;
    image.adoptPixels(pixels);
    return image;
}

// The default chain's 64 x 64 level is the sky-to-ground function averaged from the
// 128 x 128 level; each face channel is scaled so that its texel (32, 32) becomes the
// face's fixed colour exactly.
std::array<qvnmat::Image, 6> makeDefaultIrradianceFaces()
{
    std::vector<CubeLevel> chain;
    fillDefaultEnvironment(chain);
    std::array<qvnmat::Image, 6> faces;
    constexpr std::size_t n = kIrradianceFaceSize;
    constexpr std::size_t centre = n / 2;
    for (std::size_t f = 0; f < 6; ++f) {
        const qvnmat::Image& source = chain.at(1).faces[f];
        qvnmat::Image& face = faces[f];
        face.width = face.height = n;
        face.pixelType = qvnmat::RGB8;
        face.rowOrder = 1;
        face.wrapS = face.wrapT = 1;
        if (source.width != n || !face.allocatePixels())
            throw std::logic_error("The default irradiance faces cannot be generated.");
        const std::array<double, 4> mid = source.getPixelXY(centre, centre);
        std::array<double, 3> factor{};
        for (std::size_t c = 0; c < 3; ++c)
            factor[c] = mid[c] > 0.0 ? double(kDefaultIrradianceCentres[f][c]) / (255.0 * mid[c]) : 0.0;
        std::uint8_t* out = face.data.get();
        for (std::size_t y = 0; y < n; ++y)
            for (std::size_t x = 0; x < n; ++x) {
                const std::array<double, 4> texel = source.getPixelXY(x, y);
                for (std::size_t c = 0; c < 3; ++c) {
                    const double value = texel[c] * 255.0 * factor[c];
                    out[3 * (y * n + x) + c] = std::uint8_t(std::clamp(std::lround(value), 0L, 255L));
                }
            }
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * (centre * n + centre) + c] = kDefaultIrradianceCentres[f][c];
    }
    return faces;
}

} // namespace

const qvnmat::Image& brdfLookupImage()
{
    static const qvnmat::Image image = decodeBrdfLookup();
    return image;
}

const std::array<qvnmat::Image, 6>& defaultIrradianceFaces()
{
    static const std::array<qvnmat::Image, 6> faces = makeDefaultIrradianceFaces();
    return faces;
}

std::vector<ShadowDirectionSet> drawShadowDirections()
{
    std::mt19937 twister(5489u);
    // One 32-bit draw per number: the standard distributions differ between libraries.
    const auto uniform = [&twister] { return double(twister()) / 4294967296.0; };
    const double a = std::sin(0.00872665);
    std::vector<ShadowDirectionSet> sets(kShadowDirectionSets);
    for (ShadowDirectionSet& set : sets)
        for (Vec3& direction : set) {
            const double b = uniform();
            const double c = uniform();
            double e = 0.0, f = 0.0;
            bool inside = false;
            for (int attempt = 0; attempt < 1000 && !inside; ++attempt) {
                e = 2.0 * a * uniform() - a;
                f = 2.0 * a * uniform() - a;
                inside = (e / a) * (e / a) + (f / a) * (f / a) < 1.0;
            }
            if (!inside) {
                e = 2.0 * a * b - a;
                f = 2.0 * a * c - a;
            }
            direction = {e, std::sqrt(1.0 - e * e - f * f), f};
        }
    return sets;
}

} // namespace qvn
