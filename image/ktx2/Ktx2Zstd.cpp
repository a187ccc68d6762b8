/*
 * Compresses data to a Zstandard frame and inflates KTX2 levels that consist of one.
 * zstdFrameDeclares checks the declared size before inflateZstdLevel allocates, and a failed
 * compression or inflation leaves its output empty.
 */
#include "image/ktx2/Ktx2File.h"

#include <zstd.h>

namespace qvnx::image::ktx2 {

bool compressZstd(const std::vector<std::uint8_t>& raw, int level, std::vector<std::uint8_t>& out)
{
    // The bound is the worst case, so compression does not run out of room; the buffer is cut to
    // the written size afterwards.
    out.resize(ZSTD_compressBound(raw.size()));
    const std::size_t written = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    if (ZSTD_isError(written)) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

bool zstdFrameDeclares(const std::vector<std::uint8_t>& bytes, std::uint64_t contentSize)
{
    const unsigned long long declared = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    // The two sentinels are huge 64-bit numbers, which an equal contentSize would otherwise let
    // through.
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR || declared != contentSize)
        return false;
    // The frame must take up the whole level: no trailing bytes, no further frames.
    return ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()) == bytes.size();
}

qvn::Result inflateZstdLevel(const Ktx2Level& level, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (level.uncompressedLength > kMaxLevelBytes || !zstdFrameDeclares(level.bytes, level.uncompressedLength))
        return qvn::Result::failure("Invalid KTX2 file: a Zstandard level does not declare its uncompressed length");
    out.resize(level.uncompressedLength);
    const std::size_t inflated = ZSTD_decompress(out.data(), out.size(), level.bytes.data(), level.bytes.size());
    // A frame that inflates to fewer bytes than declared is refused too.
    if (ZSTD_isError(inflated) || inflated != out.size()) {
        out.clear();
        return qvn::Result::failure("Invalid KTX2 file: a Zstandard level does not inflate");
    }
    return {};
}

} // namespace qvnx::image::ktx2
