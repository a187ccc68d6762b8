#pragma once

#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The KTX2 container as this program reads and writes it: the header fields, the data format
// descriptor, the key/value entries, the supercompression global data and the level images.
// Only Basis Universal payloads are read (ETC1S in BasisLZ, UASTC plain or in Zstandard).
namespace qvnx::image::ktx2 {

inline constexpr std::uint32_t kSchemeNone = 0;
inline constexpr std::uint32_t kSchemeBasisLz = 1;
inline constexpr std::uint32_t kSchemeZstd = 2;

inline constexpr std::uint8_t kModelEtc1s = 163;
inline constexpr std::uint8_t kModelUastc = 166;
inline constexpr std::uint8_t kTransferLinear = 1;
inline constexpr std::uint8_t kTransferSrgb = 2;

// Channel ids of the two colour models' samples.
inline constexpr std::uint8_t kEtc1sRgb = 0;
inline constexpr std::uint8_t kEtc1sRrr = 3;
inline constexpr std::uint8_t kEtc1sGgg = 4;
inline constexpr std::uint8_t kEtc1sAaa = 15;
inline constexpr std::uint8_t kUastcRgb = 0;
inline constexpr std::uint8_t kUastcRgba = 3;
inline constexpr std::uint8_t kUastcRrr = 4;
inline constexpr std::uint8_t kUastcRrrg = 5;

// Limits of what the reader accepts: the file comes from outside.
inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint32_t kMaxLevelCount = 15;
inline constexpr std::uint64_t kMaxLevelBytes = std::uint64_t{1} << 30;

// One mip level: its bytes as stored (supercompressed or not) and the length they inflate to
// (0 for BasisLZ, the stored length when not supercompressed).
struct Ktx2Level {
    std::vector<std::uint8_t> bytes;
    std::uint64_t uncompressedLength = 0;
};

// A key and its value bytes (the value as stored, without any terminating NUL added).
struct Ktx2KeyValue {
    std::string key;
    std::vector<std::uint8_t> value;
};

struct Ktx2File {
    std::uint32_t vkFormat = 0;
    std::uint32_t typeSize = 1;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    std::uint32_t pixelDepth = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t faceCount = 1;
    // As in the header: 0 means one stored level whose mips the loader makes.
    std::uint32_t levelCount = 0;
    std::uint32_t supercompressionScheme = kSchemeNone;
    // The whole data format descriptor, its total-size field included.
    std::vector<std::uint8_t> dfd;
    std::vector<Ktx2KeyValue> keyValues;
    std::vector<std::uint8_t> sgd;
    // Level 0 (the largest) first, whatever order the file stores them in.
    std::vector<Ktx2Level> levels;
};

// What the reader takes from the first (basic) descriptor block of a DFD.
struct DfdSummary {
    std::uint8_t colorModel = 0;
    std::uint8_t colorPrimaries = 0;
    std::uint8_t transferFunction = 0;
    std::uint8_t flags = 0;
    std::uint8_t bytesPlane0 = 0;
    std::vector<std::uint8_t> channelIds; // one per sample
};

// Reads the basic descriptor block; false when the bytes do not hold a well-formed one.
bool readDfdSummary(const std::vector<std::uint8_t>& dfd, DfdSummary& summary);

// Sets the transfer function and the samples' channel ids of the basic block. False (the DFD
// unchanged) when the block is malformed or its sample count differs from the ids given.
bool setDfdTransferAndChannels(std::vector<std::uint8_t>& dfd, std::uint8_t transfer,
                               const std::vector<std::uint8_t>& channelIds);

// Zeroes the basic block's bytes-per-plane fields, as a supercompressed file records them.
bool clearDfdBytesPlanes(std::vector<std::uint8_t>& dfd);

// Width or height of a level: the base size halved per level, at least 1.
std::uint32_t levelSide(std::uint32_t base, std::size_t level);
// Bytes of a UASTC level of that size: one 16-byte block per 4 x 4 texels.
std::uint64_t uastcLevelBytes(std::uint32_t width, std::uint32_t height);

// Reads a KTX2 file. Every offset and length is checked against the file before it is used,
// sizes and counts against the limits above, and only Basis payloads are accepted: vkFormat 0
// with model 163 and BasisLZ, or model 166 without supercompression or with Zstandard (whose
// frames must declare the recorded uncompressed length). Failure: code 4 with the reason.
qvn::Result parseKtx2(const std::uint8_t* data, std::size_t length, Ktx2File& file);
qvn::Result parseKtx2(const std::vector<std::uint8_t>& bytes, Ktx2File& file);

// The file's bytes: header, level index, DFD, key/value data (entries in the given order,
// each padded to 4 bytes), SGD at an 8-byte boundary, and the levels smallest first (packed
// when supercompressed, else each at a multiple of 4 and of the DFD's block size).
std::vector<std::uint8_t> writeKtx2(const Ktx2File& file);

// Zstandard: compresses level bytes at the given level (false when the library fails), and
// inflates a Zstandard level of a parsed file to exactly its recorded length.
bool compressZstd(const std::vector<std::uint8_t>& raw, int level, std::vector<std::uint8_t>& out);
qvn::Result inflateZstdLevel(const Ktx2Level& level, std::vector<std::uint8_t>& out);
// True when the bytes are one Zstandard frame that declares exactly this content size.
bool zstdFrameDeclares(const std::vector<std::uint8_t>& bytes, std::uint64_t contentSize);

} // namespace qvnx::image::ktx2
