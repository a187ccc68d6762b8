#include "core/NotBuilt.h"
#include "image/texturefiles/TextureEncoders.h"

namespace qvnx::image {

// Stand-in until the KTX2 encoder with Basis Universal compression is built. Its failure
// makes the texture writer fall back to PNG with its own warning.
bool encodeKtx2ToMemory(std::vector<std::uint8_t>& out, const qvnmat::Image&, ImageEncoding, int,
                        const TextureExportOptions&)
{
    out.clear();
    qvn::reportNotBuilt("KTX2 encoding");
    return false;
}

} // namespace qvnx::image
