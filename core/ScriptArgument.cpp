#include "core/ScriptArgument.h"

#include "core/Files.h"
#include "core/Log.h"

#include <cstdint>
#include <vector>

namespace qvn {

std::string readScriptArgument(const std::string& text)
{
    if (text.empty() || text[0] != '@')
        return text;
    const std::string fileName = text.substr(1);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(fileName, bytes, error)) {
        errorStream(1) << "Could not read script file '" << fileName << "': " << error << std::endl;
        return {};
    }
    return std::string(bytes.begin(), bytes.end());
}

} // namespace qvn
