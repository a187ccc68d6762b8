#include "formats/fbx/sdk/FbxObjectName.h"

namespace qvnfbx {

ObjectName splitObjectName(std::string_view joined)
{
    const std::size_t at = joined.find(kBinaryNameSeparator);
    if (at == std::string_view::npos)
        return {std::string(joined), {}};
    return {std::string(joined.substr(0, at)), std::string(joined.substr(at + kBinaryNameSeparator.size()))};
}

std::string joinObjectName(std::string_view name, std::string_view className)
{
    std::string joined(name);
    joined += kBinaryNameSeparator;
    joined += className;
    return joined;
}

std::string asciiObjectName(std::string_view joined)
{
    const std::size_t at = joined.find(kBinaryNameSeparator);
    if (at == std::string_view::npos)
        return std::string(joined);
    std::string ascii(joined.substr(at + kBinaryNameSeparator.size()));
    ascii += kAsciiNameSeparator;
    ascii += joined.substr(0, at);
    return ascii;
}

std::string binaryObjectName(std::string_view ascii)
{
    const std::size_t at = ascii.find(kAsciiNameSeparator);
    if (at == std::string_view::npos)
        return std::string(ascii);
    return joinObjectName(ascii.substr(at + kAsciiNameSeparator.size()), ascii.substr(0, at));
}

} // namespace qvnfbx
