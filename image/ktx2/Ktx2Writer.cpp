/*
 * Lays a Ktx2File out as KTX 2.0 bytes: header and level index, data format descriptor, key/value
 * data, global data, then the levels. Offsets are known only once the earlier parts have been
 * appended, so writeKtx2 reserves header and index as zeros and fills in the offsets later. Header
 * fields are written as given, while section lengths come from the data itself.
 */
#include "image/ktx2/Ktx2File.h"
#include "image/ktx2/Ktx2Layout.h"

#include <numeric>

namespace qvnx::image::ktx2 {
namespace {

void padTo(std::vector<std::uint8_t>& out, std::uint64_t alignment)
{
    out.resize(layout::alignUp(out.size(), alignment), 0);
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    const std::size_t at = out.size();
    out.resize(at + 4);
    layout::writeU32(out.data() + at, value);
}

// Levels of a supercompressed file are packed; plain levels start at a multiple of 4 and of
// the texel block's byte size.
std::uint64_t levelAlignment(const Ktx2File& file)
{
    if (file.supercompressionScheme != kSchemeNone)
        return 1;
    DfdSummary dfd;
    // An unreadable descriptor or a zero block size counts as 1, since a zero would make the lcm
    // 0. A 16-byte block gives 16; the fallback gives 4.
    const std::uint64_t block = readDfdSummary(file.dfd, dfd) && dfd.bytesPlane0 != 0 ? dfd.bytesPlane0 : 1;
    return std::lcm(block, std::uint64_t{4});
}

} // namespace

std::vector<std::uint8_t> writeKtx2(const Ktx2File& file)
{
    const std::size_t levels = file.levels.size();
    std::vector<std::uint8_t> out(layout::kLevelIndexOffset + levels * layout::kLevelIndexEntryBytes, 0);
    std::copy(layout::kIdentifier.begin(), layout::kIdentifier.end(), out.begin());
    const std::uint32_t header[9] = {file.vkFormat,    file.typeSize,   file.pixelWidth,
                                     file.pixelHeight, file.pixelDepth, file.layerCount,
                                     file.faceCount,   file.levelCount, file.supercompressionScheme};
    for (int i = 0; i < 9; ++i)
        layout::writeU32(out.data() + 12 + 4 * i, header[i]);

    const std::uint64_t dfdOffset = out.size();
    out.insert(out.end(), file.dfd.begin(), file.dfd.end());
    // Taken before padding, because parseKtx2 wants it to equal the size the descriptor states.
    const std::uint64_t dfdLength = out.size() - dfdOffset;
    padTo(out, 4);

    std::uint64_t kvdOffset = out.size();
    for (const Ktx2KeyValue& entry : file.keyValues) {
        // Counts key, NUL and value but no padding: a 9-character key with a 5-byte value gives
        // 15, and the 4 + 15 = 19 bytes are padded to 20.
        appendU32(out, static_cast<std::uint32_t>(entry.key.size() + 1 + entry.value.size()));
        out.insert(out.end(), entry.key.begin(), entry.key.end());
        out.push_back(0);
        out.insert(out.end(), entry.value.begin(), entry.value.end());
        padTo(out, 4);
    }
    const std::uint64_t kvdLength = out.size() - kvdOffset;
    if (kvdLength == 0)
        kvdOffset = 0;

    std::uint64_t sgdOffset = 0;
    if (!file.sgd.empty()) {
        padTo(out, 8);
        sgdOffset = out.size();
        out.insert(out.end(), file.sgd.begin(), file.sgd.end());
    }

    layout::writeU32(out.data() + 48, static_cast<std::uint32_t>(dfdOffset));
    layout::writeU32(out.data() + 52, static_cast<std::uint32_t>(dfdLength));
    layout::writeU32(out.data() + 56, static_cast<std::uint32_t>(kvdOffset));
    layout::writeU32(out.data() + 60, static_cast<std::uint32_t>(kvdLength));
    layout::writeU64(out.data() + 64, sgdOffset);
    layout::writeU64(out.data() + 72, file.sgd.size());

    // Smallest level first, so that a reader streaming the file gets a usable image early.
    const std::uint64_t alignment = levelAlignment(file);
    // Testing before the decrement lets the unsigned index run from levels - 1 down to 0, and
    // skips an empty list.
    for (std::size_t i = levels; i-- > 0;) {
        padTo(out, alignment);
        const Ktx2Level& level = file.levels[i];
        // Fetched anew for each level, after the padding and before the insert, since either may
        // move the buffer. The entry's place follows the level number, not the order in the file.
        std::uint8_t* entry = out.data() + layout::kLevelIndexOffset + i * layout::kLevelIndexEntryBytes;
        layout::writeU64(entry, out.size());
        layout::writeU64(entry + 8, level.bytes.size());
        layout::writeU64(entry + 16, level.uncompressedLength);
        out.insert(out.end(), level.bytes.begin(), level.bytes.end());
    }
    return out;
}

} // namespace qvnx::image::ktx2
