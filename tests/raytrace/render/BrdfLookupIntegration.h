#pragma once

// The generator of the renderer's built-in lookup image: per texel (N.V along a row,
// roughness down the rows, texel centres) the split-sum scale and bias of the GGX lobe
// with the height-correlated visibility, and the directional albedo of the Charlie sheen
// lobe, by numerical integration over a Hammersley point set.

#include "raytrace/render/ShadingModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace rendertest {

inline constexpr std::uint32_t kLookupSamples = 256;

inline double radicalInverse(std::uint32_t bits)
{
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return double(bits) * 2.3283064365386963e-10;
}

// Scale and bias of the split sum: the GGX lobe of alpha = roughness^2 sampled by its
// distribution, weighted by the visibility the shading uses.
inline std::array<double, 2> integrateSplitSum(double nDotV, double roughness)
{
    const double pi = std::numbers::pi;
    const double alpha = roughness * roughness;
    const double a2 = alpha * alpha;
    const double vx = std::sqrt(1.0 - nDotV * nDotV), vz = nDotV;
    double scale = 0.0, bias = 0.0;
    for (std::uint32_t i = 0; i < kLookupSamples; ++i) {
        const double xi1 = (double(i) + 0.5) / double(kLookupSamples);
        const double xi2 = radicalInverse(i);
        const double phi = 2.0 * pi * xi1;
        const double cosTheta = std::sqrt((1.0 - xi2) / (1.0 + (a2 - 1.0) * xi2));
        const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
        const double hx = sinTheta * std::cos(phi), hz = cosTheta;
        const double vDotH = vx * hx + vz * hz;
        const double lz = 2.0 * vDotH * hz - vz;
        if (lz <= 0.0 || vDotH <= 0.0)
            continue;
        const double nDotL = lz;
        const double denominator =
            nDotV * std::sqrt(nDotL * nDotL * (1.0 - a2) + a2) + nDotL * std::sqrt(nDotV * nDotV * (1.0 - a2) + a2);
        const double visibility = denominator > 0.0 ? 0.5 / denominator : 0.0;
        // pdf of L is D * N.H / (4 V.H): the distribution cancels.
        const double weight = 4.0 * visibility * nDotL * vDotH / hz;
        const double fc = std::pow(1.0 - vDotH, 5.0);
        scale += (1.0 - fc) * weight;
        bias += fc * weight;
    }
    return {scale / kLookupSamples, bias / kLookupSamples};
}

// Directional albedo of the sheen lobe (white sheen colour), uniform over the hemisphere.
inline double integrateSheenAlbedo(double nDotV, double sheenRoughness)
{
    const double pi = std::numbers::pi;
    const double vx = std::sqrt(1.0 - nDotV * nDotV), vz = nDotV;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < kLookupSamples; ++i) {
        const double cosTheta = (double(i) + 0.5) / double(kLookupSamples);
        const double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
        const double phi = 2.0 * pi * radicalInverse(i);
        const double lx = sinTheta * std::cos(phi), ly = sinTheta * std::sin(phi), lz = cosTheta;
        const double hx = lx + vx, hy = ly;
        double hz = lz + vz;
        const double length = std::sqrt(hx * hx + hy * hy + hz * hz);
        if (length <= 0.0)
            continue;
        hz /= length;
        const qvn::Vec3 lobe = qvn::sheenCharlie({1.0, 1.0, 1.0}, sheenRoughness, lz, nDotV, hz);
        sum += lobe[0];
    }
    // Uniform hemisphere: pdf 1 / (2 pi).
    return std::clamp(sum * 2.0 * pi / kLookupSamples, 0.0, 1.0);
}

inline std::uint8_t lookupByte(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The RGB bytes of texel (column, row) of the lookup image of the given size.
inline std::array<std::uint8_t, 3> lookupTexel(std::size_t column, std::size_t row, std::size_t size)
{
    const double nDotV = (double(column) + 0.5) / double(size);
    const double roughness = (double(row) + 0.5) / double(size);
    const std::array<double, 2> ab = integrateSplitSum(nDotV, roughness);
    return {lookupByte(ab[0]), lookupByte(ab[1]), lookupByte(integrateSheenAlbedo(nDotV, roughness))};
}

} // namespace rendertest
