#include "core/Files.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

namespace qvnfbx {

qvn::Result readTree(std::span<const std::uint8_t> bytes, Element& root, TreeReadResult& info,
                     const ReadOptions& options)
{
    if (hasBinaryHeader(bytes)) {
        info.encoding = Encoding::Binary;
        return readBinaryTree(bytes, root, info.version, options);
    }
    if (looksLikeAsciiFbx(bytes)) {
        info.encoding = Encoding::Ascii;
        return readAsciiTree(bytes, root, info.version, options);
    }
    root = Element{};
    return qvn::Result::failure(kNotFbxText);
}

qvn::Result readTreeFile(const std::string& path, Element& root, TreeReadResult& info, const ReadOptions& options)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) {
        root = Element{};
        return qvn::Result::failure(error);
    }
    return readTree(bytes, root, info, options);
}

} // namespace qvnfbx
