#include "core/SafeFileName.h"

#include <filesystem>

std::string safeFileNameComponent(const std::string& name)
{
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        if (c == '/' || c == '\\') {
            safe.push_back('_');
            continue;
        }
        if (c == '.' && safe.empty())
            continue;
        safe.push_back(c);
    }
    if (safe.empty())
        safe.push_back('_');
    return safe;
}

bool joinInsideFolder(const std::string& folder, const std::string& fileName, std::string& joined)
{
    joined.clear();
    const std::filesystem::path base(folder);
    const std::filesystem::path name(fileName);
    // One plain component: no root, no separators, not "." or "..".
    if (fileName.empty() || name.has_root_path() || name.has_parent_path() || fileName == "." || fileName == "..")
        return false;
    const std::filesystem::path full = base / name;
    if ((base / "x").lexically_normal().parent_path() != full.lexically_normal().parent_path())
        return false;
    joined = full.string();
    return true;
}
