/*
 * Turns an asset path written in a layer into the path of an existing file or of an entry inside a
 * package. A path that names its package is split, and the package is resolved first, relative to
 * the layer. A plain relative path in a layer that itself came from a package is looked up inside
 * that package, and other paths go to the file system. Failure is reported as an empty string
 * throughout.
 */
#include "formats/usd/lib/Resolver.h"

#include "formats/usd/lib/LayerStack.h"
#include "formats/usd/lib/ZipReader.h"

#include <filesystem>
#include <sys/stat.h>

namespace qvnusd {
namespace {

// The package-relative path of an entry when the package is a regular file holding it.
std::string resolveInPackage(const std::string& package, const std::string& packaged)
{
    if (!isRegularFile(package))
        return {};
    // Entries are looked up by normalized name, so "a/../b.png" finds "b.png".
    const std::string entry = std::filesystem::path(packaged).lexically_normal().generic_string();
    ZipReader reader;
    if (!reader.open(package).ok() || !reader.find(entry))
        return {};
    return joinPackageRelativePath(package, entry);
}

} // namespace

bool splitPackageRelativePath(const std::string& path, std::string& package, std::string& packaged)
{
    const std::size_t open = path.find('[');
    // Asks for a non-empty package name, at least one character between the brackets and a closing
    // bracket at the end.
    if (open == std::string::npos || open == 0 || path.size() < open + 3 || path.back() != ']')
        return false;
    package = path.substr(0, open);
    // In "a.usdz[b.png]" open is 6 and the size 13, so 5 characters from position 7 give "b.png".
    // In a nested path the inner brackets stay in packaged.
    packaged = path.substr(open + 1, path.size() - open - 2);
    return true;
}

std::string joinPackageRelativePath(const std::string& package, const std::string& packaged)
{
    return package + "[" + packaged + "]";
}

bool isRegularFile(const std::string& path)
{
    struct stat facts {};
    return !path.empty() && ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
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
    // An absolute path skips this branch, so it leaves the package and is looked up on disk.
    if (written.front() != '/' && splitPackageRelativePath(anchor.resolvedPath(), anchorPackage, anchorEntry)) {
        const std::filesystem::path folder = std::filesystem::path(anchorEntry).parent_path();
        // In the entry "sub/scene.usda" the path "../tex/a.png" becomes "sub/../tex/a.png", which
        // resolveInPackage() normalizes to "tex/a.png". A miss does not fall back to the disk.
        return resolveInPackage(anchorPackage, (folder / written).generic_string());
    }
    const std::string resolved = resolveLayerAssetPath(anchor, written);
    return isRegularFile(resolved) ? resolved : std::string();
}

} // namespace qvnusd
