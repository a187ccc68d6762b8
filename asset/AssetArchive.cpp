#include "asset/AssetArchive.h"

#include "asset/AssetArchiveRecords.h"

// The element buffers are saved and loaded through their base class, so their pointer
// serializers are registered here for both archive kinds (the load side in
// AssetArchiveLoad.cpp finds them by their export keys).
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::int8_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::uint8_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::int16_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::uint16_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<std::uint32_t>)
BOOST_CLASS_EXPORT_IMPLEMENT(qvnx::BufferDataT<float>)

namespace qvnx {

qvn::Result writeAssetArchive(std::ostream& out, const Asset& asset, const std::optional<std::string>& pathFolder)
{
    // The reader bounds the nesting of node records by the same depth: nothing is written
    // that it could not read back. The bound is the deepest tree any import gives (a USD
    // file's), so that whatever imports can be cached.
    std::string tooDeep;
    if (!nodeTreeWithinDepthLimit(asset.rootNode, tooDeep, qvn::limits::kMaxWrappedNodeDepth))
        return qvn::Result::failure("Writing the QVNCache archive failed: " + tooDeep);
    try {
        boost::archive::binary_oarchive ar(out);
        qvnmat::registerMaterialKinds(ar);
        if (pathFolder)
            qvnmat::storeImagePathsRelativeTo(ar, *pathFolder);
        ar << asset;
    } catch (const std::exception& error) {
        return qvn::Result::failure(std::string("Writing the QVNCache archive failed: ") + error.what());
    }
    out.flush();
    if (!out)
        return qvn::Result::failure("Writing the QVNCache archive failed: the output stream reported an error.");
    return {};
}

} // namespace qvnx
