#pragma once

#include "image/ktx2/Ktx2File.h"
#include "material/Image.h"

#include <cstdint>
#include <string>
#include <vector>

// KTX2 fixtures and checks for the KTX2 tests.
namespace qvntest {

// A small UASTC file built field by field: 8 x 8, one level of zero blocks, stored plainly
// (scheme 0) or in Zstandard (scheme 2), one key/value entry.
qvnx::image::ktx2::Ktx2File uastcFixture(std::uint32_t scheme);
// The same written out.
std::vector<std::uint8_t> uastcFixtureBytes(std::uint32_t scheme);

// A single-level file holding level `level` of a Basis file (for BasisLZ with that level's
// image descriptor only), so that each level can be decoded on its own.
qvnx::image::ktx2::Ktx2File levelAsFile(const qvnx::image::ktx2::Ktx2File& file, std::size_t level);

// Runs the installed basisu with "-validate" and with "-info" on the bytes; true when both
// succeed. log receives both outputs.
bool basisuAccepts(const std::vector<std::uint8_t>& bytes, std::string* log = nullptr);

// A width x height RGBA8 image of smooth gradients with a little noise.
qvnmat::Image smoothRgbaImage(std::uint64_t width, std::uint64_t height);

// True when this process has no child process left to reap.
bool noChildrenLeft();

// Peak signal-to-noise ratio of two byte arrays of the same length, in dB.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

} // namespace qvntest
