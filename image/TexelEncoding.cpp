#include "image/TexelEncoding.h"

#include <algorithm>
#include <cmath>

namespace qvnx::image {
namespace {

// Limits x to [lo, hi]; a NaN counts as 0 (inside every range used here).
double saturate(double x, double lo, double hi)
{
    if (std::isnan(x))
        return 0.0;
    return std::min(std::max(x, lo), hi);
}

double signOf(double t) { return t >= 0.0 ? 1.0 : -1.0; }

std::array<double, 3> normalised(double x, double y, double z)
{
    const double lengthSquared = x * x + y * y + z * z;
    if (lengthSquared > 0.0) {
        const double length = std::sqrt(lengthSquared);
        return {x / length, y / length, z / length};
    }
    return {x, y, z};
}

// Plain hemi-octahedral projection of a vector with z >= 0, each component in [-1, 1].
std::array<double, 2> hemiOctahedralProject(const std::array<double, 3>& n)
{
    const double sum = std::fabs(n[0]) + std::fabs(n[1]) + n[2];
    const double px = n[0] / sum;
    const double py = n[1] / sum;
    return {saturate(px + py, -1.0, 1.0), saturate(px - py, -1.0, 1.0)};
}

// The two-component layouts: which projection writes them and how finely they are stored.
struct TwoComponentLayout {
    bool packed;       // two values packed into three samples, else one value per sample
    int precisionBits; // bits of the pair (the argument of hemiOctahedralEncodePrecise)
    double scale;      // M: a component c is stored as nearest(c * M + M)
    bool octahedral;   // encoding 2 writes and reads this layout octahedrally
};

constexpr TwoComponentLayout kLayout8Two{false, 16, 127.0, false};
constexpr TwoComponentLayout kLayout8Three{true, 24, 2047.0, false};
constexpr TwoComponentLayout kLayout16Two{false, 32, 32767.0, true};
constexpr TwoComponentLayout kLayout16Three{true, 48, 8388607.0, false};

const TwoComponentLayout* twoComponentLayout(int channels, bool sixteenBit)
{
    if (channels == 2)
        return sixteenBit ? &kLayout16Two : &kLayout8Two;
    if (channels == 3)
        return sixteenBit ? &kLayout16Three : &kLayout8Three;
    return nullptr;
}

std::array<double, 2> projectTwoComponent(const std::array<double, 4>& values, const TwoComponentLayout& layout,
                                          int encoding)
{
    const auto finite = [](double x) { return std::isfinite(x) ? x : 0.0; };
    const std::array<double, 3> n{finite(values[0]), finite(values[1]), finite(values[2])};
    if (encoding == 3)
        return hemiOctahedralProject(n);
    if (layout.octahedral)
        return octahedralEncode(n);
    return hemiOctahedralEncodePrecise(n, layout.precisionBits);
}

std::array<double, 4> decodeTwoComponent(double u, double v, const TwoComponentLayout& layout, int encoding)
{
    const std::array<double, 3> n =
        (encoding == 2 && layout.octahedral) ? octahedralNormalDecode(u, v) : hemiOctahedralDecode(u, v);
    return {n[0], n[1], n[2], 1.0};
}

std::uint32_t quantiseComponent(double c, double scale)
{
    return static_cast<std::uint32_t>(std::round(saturate(c, -1.0, 1.0) * scale + scale));
}

int effectiveEncoding(int encoding) { return (encoding >= 0 && encoding <= 3) ? encoding : 0; }

// Encodings 2 and 3 of one texel: the pair as quantised integers, then stored per layout.
template <class Sample>
void encodeTwoComponent(const std::array<double, 4>& values, Sample* texel, const TwoComponentLayout& layout,
                        int encoding)
{
    const std::array<double, 2> pair = projectTwoComponent(values, layout, encoding);
    const std::uint32_t u = quantiseComponent(pair[0], layout.scale);
    const std::uint32_t v = quantiseComponent(pair[1], layout.scale);
    if (!layout.packed) {
        texel[0] = static_cast<Sample>(u);
        texel[1] = static_cast<Sample>(v);
        return;
    }
    constexpr int half = static_cast<int>(sizeof(Sample)) * 4; // 4 bits for bytes, 8 for 16-bit words
    constexpr std::uint32_t sampleMask = (1u << (2 * half)) - 1u;
    constexpr std::uint32_t halfMask = (1u << half) - 1u;
    texel[0] = static_cast<Sample>(u >> half);
    texel[1] = static_cast<Sample>(((u & halfMask) << half) | (v >> (2 * half)));
    texel[2] = static_cast<Sample>(v & sampleMask);
}

template <class Sample>
std::array<double, 4> decodeTwoComponentTexel(const Sample* texel, const TwoComponentLayout& layout, int encoding)
{
    std::uint32_t u = 0;
    std::uint32_t v = 0;
    if (!layout.packed) {
        u = texel[0];
        v = texel[1];
    } else {
        constexpr int half = static_cast<int>(sizeof(Sample)) * 4;
        constexpr std::uint32_t halfMask = (1u << half) - 1u;
        u = (static_cast<std::uint32_t>(texel[0]) << half) | (static_cast<std::uint32_t>(texel[1]) >> half);
        v = ((static_cast<std::uint32_t>(texel[1]) & halfMask) << (2 * half)) | texel[2];
    }
    const double m = layout.scale;
    return decodeTwoComponent((static_cast<double>(u) - m) / m, (static_cast<double>(v) - m) / m, layout, encoding);
}

// Encoding 1 stores min(channels, 3) components; a fourth channel is set to the maximum.
template <class Sample>
void encodeSigned(const std::array<double, 4>& values, Sample* texel, int channels, double maximum)
{
    const double scale = (maximum + 1.0) / 2.0 / maximum; // 128/255 or 32768/65535
    const int components = std::min(channels, 3);
    for (int k = 0; k < components; ++k)
        texel[k] = static_cast<Sample>(std::trunc((saturate(values[k], -1.0, 1.0) * scale + 0.5) * maximum));
    if (channels == 4)
        texel[3] = static_cast<Sample>(maximum);
}

template <class Sample>
std::array<double, 4> decodeSigned(const Sample* texel, int channels, double maximum)
{
    const double zero = std::floor(maximum / 2.0); // 127 or 32767
    const double unit = zero + 1.0;                // 128 or 32768
    std::array<double, 4> out{0.0, 0.0, 0.0, 1.0};
    const int components = std::min(channels, 3);
    for (int k = 0; k < components; ++k)
        out[k] = (static_cast<double>(texel[k]) - zero) / unit;
    return out;
}

template <class Sample>
void encodeTexel(const std::array<double, 4>& values, Sample* texel, int channels, int encoding, double maximum)
{
    if (channels < 1 || channels > 4)
        return;
    switch (effectiveEncoding(encoding)) {
    case 0:
        for (int c = 0; c < channels; ++c)
            texel[c] = static_cast<Sample>(std::trunc(saturate(values[c], 0.0, 1.0) * maximum));
        return;
    case 1: encodeSigned(values, texel, channels, maximum); return;
    default:
        if (const TwoComponentLayout* layout = twoComponentLayout(channels, sizeof(Sample) == 2))
            encodeTwoComponent(values, texel, *layout, effectiveEncoding(encoding));
        return;
    }
}

template <class Sample>
std::array<double, 4> decodeTexel(const Sample* texel, int channels, int encoding, double maximum)
{
    std::array<double, 4> out{0.0, 0.0, 0.0, 1.0};
    if (channels < 1 || channels > 4)
        return out;
    switch (effectiveEncoding(encoding)) {
    case 0:
        for (int c = 0; c < channels; ++c)
            out[c] = static_cast<double>(texel[c]) / maximum;
        return out;
    case 1: return decodeSigned(texel, channels, maximum);
    default:
        if (const TwoComponentLayout* layout = twoComponentLayout(channels, sizeof(Sample) == 2))
            return decodeTwoComponentTexel(texel, *layout, effectiveEncoding(encoding));
        return {0.0, 0.0, 1.0, 1.0};
    }
}

} // namespace

double clampBetween(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

void wrapCoordinate(double& c, int mode)
{
    if (!std::isfinite(c)) {
        c = 0.0;
        return;
    }
    switch (mode) {
    case 0:
        c = c - std::floor(c);
        // c - floor(c) rounds up to 1 for tiny negative c; keep the half-open range.
        if (c >= 1.0)
            c = 0.0;
        return;
    case 1: c = std::min(std::max(c, 0.0), 1.0); return;
    case 2: c = 1.0 - std::fabs(2.0 * (c / 2.0 - std::floor(c / 2.0)) - 1.0); return;
    default: return;
    }
}

std::array<double, 3> octahedralNormalDecode(double u, double v)
{
    double x = u;
    double y = v;
    const double z = 1.0 - std::fabs(u) - std::fabs(v);
    if (z < 0.0) {
        x = (1.0 - std::fabs(v)) * signOf(u);
        y = (1.0 - std::fabs(u)) * signOf(v);
    }
    return normalised(x, y, z);
}

std::array<double, 3> hemiOctahedralDecode(double u, double v)
{
    const double x = (u + v) / 2.0;
    const double y = (u - v) / 2.0;
    const double z = 1.0 - std::fabs(x) - std::fabs(y);
    return normalised(x, y, z);
}

std::array<double, 2> hemiOctahedralEncodePrecise(const std::array<double, 3>& n, int bits)
{
    const std::array<double, 2> projected = hemiOctahedralProject(n);
    const double m = std::ldexp(1.0, bits / 2 - 1) - 1.0;
    const auto score = [&n](const std::array<double, 2>& s) {
        const std::array<double, 3> d = hemiOctahedralDecode(s[0], s[1]);
        return d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    };
    const std::array<double, 2> start{std::floor(projected[0] * m) / m, std::floor(projected[1] * m) / m};
    std::array<double, 2> best = start;
    double bestScore = score(start);
    const double steps[3][2] = {{0.0, 1.0}, {1.0, 0.0}, {1.0, 1.0}};
    for (const auto& step : steps) {
        const std::array<double, 2> candidate{start[0] + step[0] / m, start[1] + step[1] / m};
        const double candidateScore = score(candidate);
        if (candidateScore > bestScore) {
            best = candidate;
            bestScore = candidateScore;
        }
    }
    return best;
}

std::array<double, 2> octahedralEncode(const std::array<double, 3>& n)
{
    const double sum = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
    const double px = n[0] / sum;
    const double py = n[1] / sum;
    if (n[2] > 0.0)
        return {px, py};
    return {(1.0 - std::fabs(py)) * signOf(px), (1.0 - std::fabs(px)) * signOf(py)};
}

void encodeTexel8(const std::array<double, 4>& values, std::uint8_t* texel, int channels, int encoding)
{
    encodeTexel(values, texel, channels, encoding, 255.0);
}

void encodeTexel16(const std::array<double, 4>& values, std::uint16_t* texel, int channels, int encoding)
{
    encodeTexel(values, texel, channels, encoding, 65535.0);
}

std::array<double, 4> decodeTexel8(const std::uint8_t* texel, int channels, int encoding)
{
    return decodeTexel(texel, channels, encoding, 255.0);
}

std::array<double, 4> decodeTexel16(const std::uint16_t* texel, int channels, int encoding)
{
    return decodeTexel(texel, channels, encoding, 65535.0);
}

} // namespace qvnx::image
