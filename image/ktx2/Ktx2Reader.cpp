/*
 * Turns the bytes of a KTX 2.0 file into a Ktx2File, accepting just a single 2D image whose
 * payload is ETC1S under BasisLZ, or UASTC stored plain or as Zstandard. parseKtx2 works inward:
 * header fields, section ranges, descriptor, key/value entries, then the levels. What it keeps is
 * copied, so the input may go away after the call. After a refusal the Ktx2File holds whatever had
 * been read by then and must not be used.
 */
#include "image/ktx2/Ktx2File.h"
#include "image/ktx2/Ktx2Layout.h"

#include <algorithm>
#include <bit>
#include <string>

namespace qvnx::image::ktx2 {
namespace {

qvn::Result refuse(const std::string& reason) { return qvn::Result::failure("Invalid KTX2 file: " + reason); }

// True when [offset, offset + length) lies inside a buffer of size bytes.
bool rangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // The first test keeps the subtraction from wrapping. A sum could overflow, since the level
    // index gives 64-bit values: an offset of 2^64 - 1 with length 2 would add up to 1 and pass.
    return offset <= size && length <= size - offset;
}

std::uint32_t fullLevelCount(std::uint32_t width, std::uint32_t height)
{
    // Halving the longer side down to 1 takes as many levels as that side has bits: 256 x 64 gives
    // bit_width(256) = 9, for 256, 128 and so on to 1.
    return static_cast<std::uint32_t>(std::bit_width(std::max(width, height)));
}

// The caller must have checked that the section lies inside the buffer; entries are checked here
// against length alone. Entries read before a bad one stay in file.keyValues.
qvn::Result readKeyValues(const std::uint8_t* data, std::uint64_t offset, std::uint64_t length, Ktx2File& file)
{
    std::uint64_t at = 0;
    // Fewer than 4 bytes left over cannot hold a length and are ignored. Rounding up may carry at
    // past length, which also ends the loop.
    while (at + 4 <= length) {
        const std::uint32_t entryLength = layout::readU32(data + offset + at);
        at += 4;
        if (entryLength > length - at)
            return refuse("a key/value entry runs past its section");
        const std::uint8_t* entry = data + offset + at;
        const auto* nul = std::find(entry, entry + entryLength, std::uint8_t{0});
        // An entry of length 0 is refused here too, since find then returns the end at once.
        if (nul == entry + entryLength)
            return refuse("a key/value entry has no terminated key");
        Ktx2KeyValue keyValue;
        keyValue.key.assign(entry, nul);
        keyValue.value.assign(nul + 1, entry + entryLength);
        file.keyValues.push_back(std::move(keyValue));
        // Padding is counted from the start of the section: a first entry of 9 bytes ends at 4 + 9
        // = 13, so the next length is read at 16.
        at = layout::alignUp(at + entryLength, 4);
    }
    return {};
}

// The BasisLZ global data: a header, one image descriptor per level, then the codebooks and
// tables whose lengths the header gives. Every slice must lie inside its level.
qvn::Result checkBasisLzGlobalData(const Ktx2File& file)
{
    const std::vector<std::uint8_t>& sgd = file.sgd;
    const std::uint64_t images = file.levels.size();
    const std::uint64_t fixed = layout::kSgdHeaderBytes + images * layout::kSgdImageDescBytes;
    if (sgd.size() < fixed)
        return refuse("the BasisLZ global data is too short");
    const std::uint8_t* at = sgd.data();
    const std::uint64_t payload = std::uint64_t{layout::readU32(at + 4)} + layout::readU32(at + 8) +
                                  layout::readU32(at + 12) + layout::readU32(at + 16);
    if (fixed + payload != sgd.size())
        return refuse("the BasisLZ global data lengths do not add up");
    for (std::uint64_t i = 0; i < images; ++i) {
        const std::uint8_t* desc = at + layout::kSgdHeaderBytes + i * layout::kSgdImageDescBytes;
        const std::uint64_t levelBytes = file.levels[i].bytes.size();
        // Each descriptor holds two offset and length pairs, counted from the start of the level's
        // own bytes, not of the file.
        if (!rangeInside(layout::readU32(desc + 4), layout::readU32(desc + 8), levelBytes) ||
            !rangeInside(layout::readU32(desc + 12), layout::readU32(desc + 16), levelBytes))
            return refuse("a BasisLZ slice lies outside its level");
    }
    return {};
}

qvn::Result checkLevelLength(const Ktx2File& file, std::size_t index, bool uastc)
{
    const Ktx2Level& level = file.levels[index];
    const std::uint64_t stored = level.bytes.size();
    // Used for UASTC data: a 10 x 6 level is expected to take 3 * 2 * 16 = 96 bytes.
    const std::uint64_t expected =
        uastcLevelBytes(levelSide(file.pixelWidth, index), levelSide(file.pixelHeight, index));
    switch (file.supercompressionScheme) {
    case kSchemeBasisLz:
        if (level.uncompressedLength != 0)
            return refuse("a BasisLZ level records an uncompressed length");
        return {};
    case kSchemeNone:
        if (level.uncompressedLength != stored || (uastc && stored != expected))
            return refuse("a level's length does not match its size");
        return {};
    // parseKtx2 has refused schemes above kSchemeZstd by now. The declared size is compared here,
    // but nothing is inflated yet.
    default: // Zstandard
        if (level.uncompressedLength != expected)
            return refuse("a level's uncompressed length does not match its size");
        if (!zstdFrameDeclares(level.bytes, level.uncompressedLength))
            return refuse("a Zstandard level does not declare its uncompressed length");
        return {};
    }
}

} // namespace

qvn::Result parseKtx2(const std::vector<std::uint8_t>& bytes, Ktx2File& file)
{
    return parseKtx2(bytes.data(), bytes.size(), file);
}

qvn::Result parseKtx2(const std::uint8_t* data, std::size_t length, Ktx2File& file)
{
    // Key/value entries are appended, so a reused Ktx2File would otherwise keep those of an
    // earlier parse.
    file = Ktx2File{};
    const std::uint64_t size = length;
    if (!data || size < layout::kLevelIndexOffset)
        return refuse("the file is shorter than its header");
    if (!std::equal(layout::kIdentifier.begin(), layout::kIdentifier.end(), data))
        return refuse("the identifier is not that of KTX 2.0");

    file.vkFormat = layout::readU32(data + 12);
    file.typeSize = layout::readU32(data + 16);
    file.pixelWidth = layout::readU32(data + 20);
    file.pixelHeight = layout::readU32(data + 24);
    file.pixelDepth = layout::readU32(data + 28);
    file.layerCount = layout::readU32(data + 32);
    file.faceCount = layout::readU32(data + 36);
    file.levelCount = layout::readU32(data + 40);
    file.supercompressionScheme = layout::readU32(data + 44);

    if (file.pixelWidth < 1 || file.pixelWidth > kMaxSide || file.pixelHeight < 1 || file.pixelHeight > kMaxSide)
        return refuse("the size is outside 1.." + std::to_string(kMaxSide));
    if (file.pixelDepth != 0 || file.layerCount != 0 || file.faceCount != 1)
        return refuse("only single 2D images are read");
    if (file.levelCount > kMaxLevelCount || file.levelCount > fullLevelCount(file.pixelWidth, file.pixelHeight))
        return refuse("the level count is out of range");
    if (file.vkFormat != 0 || file.typeSize != 1)
        return refuse("the payload is not Basis Universal");
    if (file.supercompressionScheme > kSchemeZstd)
        return refuse("the supercompression scheme is not supported");

    const std::uint32_t dfdOffset = layout::readU32(data + 48);
    const std::uint32_t dfdLength = layout::readU32(data + 52);
    const std::uint32_t kvdOffset = layout::readU32(data + 56);
    const std::uint32_t kvdLength = layout::readU32(data + 60);
    const std::uint64_t sgdOffset = layout::readU64(data + 64);
    const std::uint64_t sgdLength = layout::readU64(data + 72);

    // A level count of 0 still comes with one stored level. file.levelCount keeps the 0, so
    // levels.size() is the number to loop over.
    const std::uint32_t storedLevels = std::max<std::uint32_t>(file.levelCount, 1);
    if (!rangeInside(layout::kLevelIndexOffset, std::uint64_t{storedLevels} * layout::kLevelIndexEntryBytes, size))
        return refuse("the level index runs past the end of the file");
    // The order of the tests matters: the descriptor's leading total size may be read only once 4
    // bytes are known to be there.
    if (!rangeInside(dfdOffset, dfdLength, size) || dfdLength < 4 || layout::readU32(data + dfdOffset) != dfdLength)
        return refuse("the data format descriptor lies outside the file");
    if (!rangeInside(kvdOffset, kvdLength, size))
        return refuse("the key/value data lies outside the file");
    if (!rangeInside(sgdOffset, sgdLength, size))
        return refuse("the supercompression global data lies outside the file");

    file.dfd.assign(data + dfdOffset, data + dfdOffset + dfdLength);
    DfdSummary dfd;
    if (!readDfdSummary(file.dfd, dfd))
        return refuse("the data format descriptor is malformed");
    const bool etc1s = dfd.colorModel == kModelEtc1s && file.supercompressionScheme == kSchemeBasisLz;
    const bool uastc = dfd.colorModel == kModelUastc && file.supercompressionScheme != kSchemeBasisLz;
    if (!etc1s && !uastc)
        return refuse("the payload is not Basis Universal");
    // BasisLZ cannot be decoded without its global data, and the other schemes accepted here must
    // not carry any.
    if (etc1s != (sgdLength != 0))
        return refuse("the supercompression global data does not fit the scheme");

    if (qvn::Result keys = readKeyValues(data, kvdOffset, kvdLength, file); !keys.ok())
        return keys;
    file.sgd.assign(data + sgdOffset, data + sgdOffset + sgdLength);

    file.levels.resize(storedLevels);
    for (std::uint32_t i = 0; i < storedLevels; ++i) {
        const std::uint8_t* entry = data + layout::kLevelIndexOffset + std::uint64_t{i} * layout::kLevelIndexEntryBytes;
        const std::uint64_t offset = layout::readU64(entry);
        const std::uint64_t byteLength = layout::readU64(entry + 8);
        const std::uint64_t uncompressed = layout::readU64(entry + 16);
        if (byteLength == 0 || !rangeInside(offset, byteLength, size))
            return refuse("level " + std::to_string(i) + " lies outside the file");
        // Caps what a later inflate would allocate on the word of the file.
        if (uncompressed > kMaxLevelBytes)
            return refuse("level " + std::to_string(i) + " is too large");
        file.levels[i].bytes.assign(data + offset, data + offset + byteLength);
        file.levels[i].uncompressedLength = uncompressed;
        if (qvn::Result level = checkLevelLength(file, i, uastc); !level.ok())
            return level;
    }
    // Has to follow the loop, because slices are compared with the stored size of their levels.
    if (etc1s)
        return checkBasisLzGlobalData(file);
    return {};
}

std::uint32_t levelSide(std::uint32_t base, std::size_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined. Below that the floor of 1 holds: a side
    // of 5 gives 5, 2, 1, 1.
    if (level >= 32)
        return 1;
    return std::max<std::uint32_t>(base >> level, 1);
}

std::uint64_t uastcLevelBytes(std::uint32_t width, std::uint32_t height)
{
    // Sides round up to whole 4 x 4 blocks of 16 bytes, so 1 x 1 still takes 16. Widening first
    // keeps the + 3 from wrapping.
    return ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4) * 16;
}

} // namespace qvnx::image::ktx2
