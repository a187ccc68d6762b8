#include "app/ImportCommand.h"

#include "app/AssetStack.h"
#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"

#include <memory>

namespace qvnx {

namespace {

constexpr const char* kDefaultStdinMimeType = "model/gltf-binary";

// A name starting with "-" reads standard input; "-:" followed by a media type names the
// stream's format.
qvn::Result importStdin(const std::string& fileName, Asset& asset, qvn::Metrics& metrics)
{
    std::string mimeType = kDefaultStdinMimeType;
    if (fileName.size() > 2 && fileName[1] == ':')
        mimeType = fileName.substr(2);
    else
        infoStream(3) << "Defaulting to \"" << kDefaultStdinMimeType << "\" stdin format." << std::endl;
    infoStream(3) << "Loading glTF binary asset from stdin." << std::endl;

    IFileFormat* format = findFormatByMimeType(mimeType);
    if (!format || !format->canReadStdin)
        return qvn::Result::failure("Reading from stdin not supported for mimetype \"" + mimeType + "\"");
    return format->importStdin(asset, metrics);
}

qvn::Result importNamedFile(const std::string& fileName, Asset& asset, qvn::Metrics& metrics)
{
    infoStream(3) << "Loading asset from file \"" << fileName << "\"." << std::endl;
    IFileFormat* format = findFormatByFileName(fileName);
    if (!format)
        return qvn::Result::failure("File format not supported for file with filename \"" + fileName +
                                    "\", unable to read file.");
    if (!format->canRead)
        return qvn::Result::failure("File format " + format->name + " not supported for import (filename \"" +
                                    fileName + "\"), unable to read file.");
    return format->importFile(fileName, asset, metrics);
}

} // namespace

qvn::Result LoadFileCommand::execute(qvn::Metrics& metrics)
{
    if (fileName_.empty())
        return qvn::Result::failure("Empty filename given for import.");
    initFileFormats();
    const auto asset = std::make_shared<Asset>();
    const qvn::Result imported = fileName_.front() == '-' ? importStdin(fileName_, *asset, metrics)
                                                          : importNamedFile(fileName_, *asset, metrics);
    if (!imported.ok())
        return imported;
    assetStack.push_back(asset);
    return {};
}

} // namespace qvnx
