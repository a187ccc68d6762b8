#include "core/Files.h"
#include "formats/fbx/sdk/FbxGuard.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

namespace qvnfbx {

std::string unsupportedVersionText(std::uint32_t version)
{
    return "unsupported FBX version " + std::to_string(version) + ": FBX 6.0 to 7.7 files are read";
}

qvn::Result readTree(std::span<const std::uint8_t> bytes, Element& root, TreeReadResult& info,
                     const ReadOptions& options)
{
    const qvn::Result read = guarded([&] {
        if (hasBinaryHeader(bytes)) {
            info.encoding = Encoding::Binary;
            return readBinaryTree(bytes, root, info.version, options);
        }
        if (looksLikeAsciiFbx(bytes)) {
            info.encoding = Encoding::Ascii;
            return readAsciiTree(bytes, root, info.version, options);
        }
        return qvn::Result::failure(kNotFbxText);
    });
    if (!read.ok())
        root = Element{};
    return read;
}

qvn::Result readTreeFile(const std::string& path, Element& root, TreeReadResult& info, const ReadOptions& options)
{
    std::vector<std::uint8_t> bytes;
    const qvn::Result loaded = guarded([&] {
        std::string error;
        return readWholeFile(path, bytes, error) ? qvn::Result() : qvn::Result::failure(error);
    });
    if (!loaded.ok()) {
        root = Element{};
        return loaded;
    }
    return readTree(bytes, root, info, options);
}

} // namespace qvnfbx
