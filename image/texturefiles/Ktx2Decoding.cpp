/*
 * Reports KTX2 decoding as not built and returns false, leaving every output untouched.
 */
#include "image/texturefiles/ImageDecoding.h"

#include "core/NotBuilt.h"

namespace qvnx::image {

bool decodeKtx2Bytes(const std::uint8_t*, std::size_t, std::vector<std::uint8_t>&, int&, int&, int&)
{
    qvn::reportNotBuilt("KTX2 decoding");
    return false;
}

} // namespace qvnx::image
