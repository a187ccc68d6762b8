/*
 * Takes extensions from raw text or from a parsed path; for "a.b/c" the first gives "b/c", the
 * second an empty string.
 */
#include "core/FileNames.h"

#include <boost/filesystem/path.hpp>

namespace qvn {

std::string fileExtension(const std::string& text)
{
    const std::size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

std::string pathExtension(const std::string& path)
{
    const std::string extension = boost::filesystem::path(path).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

} // namespace qvn
