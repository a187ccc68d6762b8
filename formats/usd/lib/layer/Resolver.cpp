#include "formats/usd/lib/layer/Resolver.h"

#include "core/Files.h"
#include "formats/usd/lib/layer/ZipReader.h"

#include <filesystem>

namespace qvnusd {
namespace {

// The package-relative path of an entry when the package is a regular file holding it.
std::string resolveInPackage(const std::string& package, const std::string& packaged)
{
    if (!isRegularFile(package))
        return {};
    const std::string entry = std::filesystem::path(packaged).lexically_normal().generic_string();
    ZipReader reader;
    if (!reader.open(package).ok() || !reader.find(entry))
        return {};
    return joinPackageRelativePath(package, entry);
}

} // namespace

std::string_view withoutFileFormatArguments(std::string_view assetPath)
{
    const std::size_t arguments = assetPath.find(":SDF_FORMAT_ARGS:");
    return arguments == std::string_view::npos ? assetPath : assetPath.substr(0, arguments);
}

std::string resolveLayerAssetPath(const Layer& anchor, std::string_view assetPath)
{
    const std::string written(withoutFileFormatArguments(assetPath));
    if (written.empty() || written.front() == '/')
        return resolveBackslashPath("", written);
    std::string folder;
    if (!anchor.resolvedPath().empty()) {
        folder = std::filesystem::path(anchor.resolvedPath()).parent_path().string();
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
    }
    return folder + resolveBackslashPath(folder, written);
}

std::string resolveAssetPath(const Layer& anchor, std::string_view assetPath)
{
    const std::string written(withoutFileFormatArguments(assetPath));
    if (written.empty())
        return {};
    std::string package;
    std::string packaged;
    if (splitPackageRelativePath(written, package, packaged)) {
        const std::string resolvedPackage = resolveLayerAssetPath(anchor, package);
        return resolveInPackage(resolvedPackage, packaged);
    }
    std::string anchorPackage;
    std::string anchorEntry;
    if (written.front() != '/' && splitPackageRelativePath(anchor.resolvedPath(), anchorPackage, anchorEntry)) {
        const std::filesystem::path folder = std::filesystem::path(anchorEntry).parent_path();
        return resolveInPackage(anchorPackage, (folder / written).generic_string());
    }
    const std::string resolved = resolveLayerAssetPath(anchor, written);
    return isRegularFile(resolved) ? resolved : std::string();
}

} // namespace qvnusd
