#pragma once

// Image-based lighting of the preview renderer: irradiance coefficients for the diffuse
// term and a chain of prefiltered cube maps for the specular term, read from ".env" files
// or taken from the built-in chains.

#include "material/Image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn {

// One specular level: six faces in the order +X, -X, +Y, -Y, +Z, -Z. A default face is the
// default image record (0 x 0 RGBA float, row order 1, no pixels).
struct CubeLevel {
    std::array<qvnmat::Image, 6> faces;
};

inline constexpr std::size_t kMaxEnvironmentLevels = 16;

struct EnvironmentMap {
    // RGB coefficients in the order x, y, z, xx, yy, zz, yz, zx, xy.
    std::array<std::array<double, 3>, 9> irradiance{};
    // Specular levels in use; 0 when no environment is loaded.
    std::uint64_t levelCount = 0;
    // Scale between roughness and level, read by the renderer.
    double lodGenerationScale = 1.0;
    // Level 0 is the sharpest.
    std::array<CubeLevel, kMaxEnvironmentLevels> levels;

    // Frees the decoded faces of every level (they return to default faces) and sets
    // levelCount to 0, so that no level in use is left without pixels.
    void releaseFaces();
};

// Reads a ".env" file: an 8-byte signature, a JSON manifest ended by a 0 byte, then the
// encoded face images. True on success. Every refusal writes one error line and returns
// false with levelCount 0 and no decoded face kept; a type error inside the manifest is
// reported as "Error parsing manifest: " with the JSON library's text, never thrown.
bool loadEnvFile(EnvironmentMap& environment, const std::string& path);

// The built-in chains: the list becomes 8 levels of RGB8 faces (128 x 128 down to 1 x 1,
// row order 0, clamped), pointing into tables generated once per process and never freed.
// The default chain lights a scene without environment file; the sheen chain serves the
// sheen lobe.
void fillDefaultEnvironment(std::vector<CubeLevel>& levels);
void fillSheenEnvironment(std::vector<CubeLevel>& levels);

} // namespace qvn
