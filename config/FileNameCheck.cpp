#include "config/FileNameCheck.h"

#include "core/Log.h"

#include <string>

namespace qvnx::settings {

using qvnio::json::Value;

namespace {

const std::string* stringMember(const Value& object, const char* key)
{
    const auto* members = object.get_ptr<const Value::object_t*>();
    if (!members)
        return nullptr;
    const auto found = members->find(key);
    return found == members->end() ? nullptr : found->second.get_ptr<const Value::string_t*>();
}

// The file extension of an export entry: the key of its one "format" member.
std::string formatExtension(const Value& entry)
{
    const auto* members = entry.get_ptr<const Value::object_t*>();
    if (!members)
        return {};
    const auto format = members->find("format");
    if (format == members->end())
        return {};
    const auto* formats = format->second.get_ptr<const Value::object_t*>();
    return formats && formats->size() == 1 ? formats->begin()->first : std::string();
}

int reportIfTooLong(const std::string* name, const std::string& extension, const std::string& location)
{
    if (!name || fitsFileSystemNames(*name, extension))
        return 0;
    errorStream(1) << "At '" << location << "': a path component of the name"
                   << (extension.empty() ? "" : " with its extension \"." + extension + "\"") << " is longer than "
                   << kMaxPathComponentBytes << " bytes, which no file system accepts." << std::endl;
    return 1;
}

} // namespace

bool fitsFileSystemNames(std::string_view name, std::string_view extension)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find('/', start);
        const bool last = end == std::string_view::npos;
        std::size_t length = (last ? name.size() : end) - start;
        if (last && !extension.empty())
            length += 1 + extension.size();
        if (length > kMaxPathComponentBytes)
            return false;
        if (last)
            return true;
        start = end + 1;
    }
}

int reportUnwritableFileNames(const Value& document)
{
    const auto* root = document.get_ptr<const Value::object_t*>();
    if (!root)
        return 0;
    const auto exports = root->find("export");
    if (exports == root->end())
        return 0;
    const auto* entries = exports->second.get_ptr<const Value::array_t*>();
    if (!entries)
        return 0;
    int errors = 0;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const Value& entry = (*entries)[i];
        const std::string where = "/export/" + std::to_string(i) + "/";
        errors += reportIfTooLong(stringMember(entry, "fileName"), formatExtension(entry), where + "fileName");
        errors += reportIfTooLong(stringMember(entry, "textureMapFilePrefix"), "", where + "textureMapFilePrefix");
    }
    return errors;
}

} // namespace qvnx::settings
