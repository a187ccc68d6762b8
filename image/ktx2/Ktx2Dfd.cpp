#include "image/ktx2/Ktx2File.h"
#include "image/ktx2/Ktx2Layout.h"

#include <algorithm>

// The basic descriptor block of a data format descriptor: total size, then vendor and type,
// version and block size, colour model, primaries, transfer, flags, texel block dimensions,
// bytes per plane, and 16 bytes per sample.
namespace qvnx::image::ktx2 {

bool readDfdSummary(const std::vector<std::uint8_t>& dfd, DfdSummary& summary)
{
    const std::uint64_t size = dfd.size();
    if (size < 4 + layout::kDfdBasicHeaderBytes || layout::readU32(dfd.data()) != size)
        return false;
    const std::uint8_t* block = dfd.data() + 4;
    const std::uint32_t vendorAndType = layout::readU32(block);
    const std::uint32_t blockSize = layout::readU32(block + 4) >> 16;
    if (vendorAndType != 0 || blockSize < layout::kDfdBasicHeaderBytes || blockSize > size - 4 ||
        (blockSize - layout::kDfdBasicHeaderBytes) % layout::kDfdSampleBytes != 0)
        return false;
    summary.colorModel = block[8];
    summary.colorPrimaries = block[9];
    summary.transferFunction = block[10];
    summary.flags = block[11];
    summary.bytesPlane0 = block[16];
    summary.channelIds.clear();
    for (std::uint32_t at = layout::kDfdBasicHeaderBytes; at < blockSize; at += layout::kDfdSampleBytes)
        summary.channelIds.push_back(block[at + 3] & 0x0F);
    return true;
}

bool setDfdTransferAndChannels(std::vector<std::uint8_t>& dfd, std::uint8_t transfer,
                               const std::vector<std::uint8_t>& channelIds)
{
    DfdSummary summary;
    if (!readDfdSummary(dfd, summary) || summary.channelIds.size() != channelIds.size())
        return false;
    std::uint8_t* block = dfd.data() + 4;
    block[10] = transfer;
    for (std::size_t i = 0; i < channelIds.size(); ++i) {
        std::uint8_t& channelType = block[layout::kDfdBasicHeaderBytes + i * layout::kDfdSampleBytes + 3];
        channelType = static_cast<std::uint8_t>((channelType & 0xF0) | (channelIds[i] & 0x0F));
    }
    return true;
}

bool clearDfdBytesPlanes(std::vector<std::uint8_t>& dfd)
{
    DfdSummary summary;
    if (!readDfdSummary(dfd, summary))
        return false;
    std::fill(dfd.begin() + 4 + 16, dfd.begin() + 4 + layout::kDfdBasicHeaderBytes, std::uint8_t{0});
    return true;
}

} // namespace qvnx::image::ktx2
