#include "app/OutputPaths.h"

#include "core/Files.h"

#include <boost/filesystem/path.hpp>

namespace qvnx {

OutputPathParts splitOutputPath(const std::string& path)
{
    const boost::filesystem::path p(path);
    return {p.parent_path().string(), p.stem().string(), p.extension().string()};
}

bool ensureParentFolder(const std::string& path)
{
    const std::string folder = boost::filesystem::path(path).parent_path().string();
    return folder.empty() || ensureDirectory(folder);
}

} // namespace qvnx
