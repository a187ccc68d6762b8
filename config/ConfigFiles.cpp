#include "config/ConfigFiles.h"

#include "config/ConfigDocuments.h"
#include "config/EffectiveConfig.h"
#include "settings/ParameterDocumentation.h"

#include <fstream>
#include <functional>
#include <stdexcept>

namespace qvnx {

namespace {

// Opens the file for writing (truncating it) and lets write fill it. A file that cannot be
// opened is a failure result; a stream that fails while it is written or closed throws.
qvn::Result writeTextFile(const std::string& path, const char* what,
                          const std::function<void(std::ostream&)>& write)
{
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return qvn::Result::failure("Failed to open file \"" + path + "\" for writing " + what + ".");
    write(out);
    out.close();
    if (out.fail())
        throw std::runtime_error("Failed to write file \"" + path + "\" for writing " + what + ".");
    return {};
}

} // namespace

std::vector<std::string> splitConfigFileList(const std::string& list)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            names.push_back(list.substr(start));
            return names;
        }
        names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
}

qvn::Result loadConfigFileList(const std::string& list, std::vector<std::string>& texts)
{
    return settings::readConfigFiles(splitConfigFileList(list), texts);
}

qvn::Result writeConfigFile(const std::string& path)
{
    return writeTextFile(path, "config", [](std::ostream& out) { settings::writeProcessorConfig(out); });
}

qvn::Result writeConfigMetadataFile(const std::string& path)
{
    return writeTextFile(path, "config metadata",
                         [](std::ostream& out) { out << parameters::writeConfigMetadata(); });
}

} // namespace qvnx
