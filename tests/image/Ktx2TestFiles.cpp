/*
 * Builds small KTX2 files in memory and offers the checks that tests run on encoded results. A
 * fixture is filled in as a Ktx2File structure and turned into bytes by writeKtx2, and
 * basisuAccepts puts such bytes in a temporary folder for the external basisu program to judge.
 * The test image comes from a fixed formula and a fixed noise seed, so repeated runs see the same
 * pixels.
 */
#include "Ktx2TestFiles.h"

#include "TestImageFiles.h"
#include "core/TempFolder.h"
#include "image/ktx2/BasisuRunner.h"
#include "image/texturefiles/TextureWriter.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace qvntest {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Least significant byte first, whatever the byte order of the host: 44 becomes 2C 00 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

qvnx::image::ktx2::Ktx2File uastcFixture(std::uint32_t scheme)
{
    using namespace qvnx::image::ktx2;
    Ktx2File file;
    file.pixelWidth = 8;
    file.pixelHeight = 8;
    file.levelCount = 1;
    file.supercompressionScheme = scheme;
    // Total size, then the basic block: vendor and type 0, version 2 with a 40-byte block,
    // model UASTC, BT.709 primaries, sRGB transfer, 4 x 4 blocks of 16 bytes, one RGBA sample.
    put32(file.dfd, 44);
    put32(file.dfd, 0);
    // Version in the low half, block size in the high half. The 40 bytes are two words, 16 bytes
    // of model data, 8 bytes of sample header and two range words; the total of 44 adds the size
    // word itself.
    put32(file.dfd, 2u | (40u << 16));
    // Block dimensions are stored less one, so 3, 3 means 4 x 4 texels.
    file.dfd.insert(file.dfd.end(), {kModelUastc, 1, kTransferSrgb, 0, 3, 3, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0});
    // The bit length is also stored less one: 127 stands for the 128 bits of a 16-byte block.
    file.dfd.insert(file.dfd.end(), {0, 0, 127, kUastcRgba, 0, 0, 0, 0});
    put32(file.dfd, 0);
    put32(file.dfd, 0xFFFFFFFFu);
    file.keyValues = {{"KTXwriter", {'t', 'e', 's', 't'}}};
    Ktx2Level level;
    const std::vector<std::uint8_t> raw(uastcLevelBytes(8, 8), 0);
    // The length before compression is recorded for both ways of storing the level, so it is taken
    // from raw and not from level.bytes.
    level.uncompressedLength = raw.size();
    if (scheme == kSchemeZstd) {
        if (!compressZstd(raw, 3, level.bytes))
            throw std::runtime_error("zstd failed");
    } else {
        level.bytes = raw;
    }
    file.levels.push_back(level);
    return file;
}

std::vector<std::uint8_t> uastcFixtureBytes(std::uint32_t scheme)
{
    return qvnx::image::ktx2::writeKtx2(uastcFixture(scheme));
}

qvnx::image::ktx2::Ktx2File levelAsFile(const qvnx::image::ktx2::Ktx2File& file, std::size_t level)
{
    using namespace qvnx::image::ktx2;
    Ktx2File single = file;
    single.pixelWidth = levelSide(file.pixelWidth, level);
    single.pixelHeight = levelSide(file.pixelHeight, level);
    single.levelCount = 1;
    // at() throws std::out_of_range for a level the file does not have, before the offsets below
    // are computed from it.
    single.levels = {file.levels.at(level)};
    if (file.supercompressionScheme == kSchemeBasisLz) {
        // Header (20 bytes), the one image descriptor (20 bytes), then the shared codebooks.
        const std::size_t descs = 20 + 20 * file.levels.size();
        // Descriptors sit one per level from byte 20 on. With three levels the codebooks start at
        // byte 80, and level 1 owns bytes 40 to 59.
        single.sgd.assign(file.sgd.begin(), file.sgd.begin() + 20);
        single.sgd.insert(single.sgd.end(), file.sgd.begin() + 20 + 20 * level, file.sgd.begin() + 40 + 20 * level);
        single.sgd.insert(single.sgd.end(), file.sgd.begin() + descs, file.sgd.end());
    }
    return single;
}

bool basisuAccepts(const std::vector<std::uint8_t>& bytes, std::string* log)
{
    const auto folder = qvnio::utils::TempFolder::create();
    if (!folder || !qvnx::image::writeBytesToFile(folder->filePath("in.ktx2"), bytes.data(), bytes.size()))
        return false;
    const qvnx::image::BasisuRunner runner;
    // Both commands run even when the first fails, so that the log holds the two outputs. If the
    // folder or the file cannot be made, the function has already returned false and log is
    // untouched.
    std::string validateLog;
    std::string infoLog;
    const bool valid = runner.run({"-validate", "-file", "in.ktx2"}, *folder, 0, &validateLog).ok();
    const bool info = runner.run({"-info", "-file", "in.ktx2"}, *folder, 0, &infoLog).ok();
    if (log)
        *log = validateLog + infoLog;
    return valid && info;
}

qvnmat::Image smoothRgbaImage(std::uint64_t width, std::uint64_t height)
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t noise = 12345;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / static_cast<double>(width);
            const double v = static_cast<double>(y) / static_cast<double>(height);
            const double values[4] = {40 + 170 * u, 30 + 190 * v, 128 + 90 * std::sin(6.0 * (u + v)),
                                      255 - 100 * u * v};
            for (const double value : values) {
                // The generator steps once per channel, not per pixel. The first step gives top
                // bits 0, so jitter is -3.5 and the first red value is lround(36.5) = 37.
                noise = noise * 1664525u + 1013904223u;
                const double jitter = static_cast<double>(noise >> 29) - 3.5; // -3.5 .. 3.5
                // Alpha starts at 255, where positive jitter would leave the byte range without
                // the clamp.
                bytes.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(value + jitter, 0.0, 255.0))));
            }
        }
    }
    return makeImage(width, height, qvnmat::RGBA8, bytes);
}

bool noChildrenLeft()
{
    errno = 0;
    // With WNOHANG, waitpid gives 0 for a child still running and a pid for one that had exited;
    // both count as children left. In the second case the call has also reaped that child, so a
    // repeated call can give another answer.
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double squared = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squared += d * d;
    }
    const double mse = squared / static_cast<double>(a.size());
    // Identical arrays would divide by zero, so they get a fixed 99 dB. A difference of 1 in every
    // byte gives a mean square of 1 and about 48.1 dB.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace qvntest
