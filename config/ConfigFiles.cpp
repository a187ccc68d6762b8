#include "config/ConfigFiles.h"

#include "config/ConfigDocuments.h"
#include "config/EffectiveConfig.h"
#include "core/OutputFile.h"
#include "settings/ParameterDocumentation.h"

#include <fstream>
#include <functional>
#include <stdexcept>

namespace qvnx {

namespace {

// Opens the file for writing (truncating it) and lets write fill it. A file that cannot be
// opened is a failure result; a stream that fails while it is written or closed throws.
qvn::Result writeTextFile(const std::string& path, const char* what, const std::function<void(std::ostream&)>& write)
{
    qvn::OutputFile file(path);
    std::ofstream out;
    if (file.open())
        out.open(file.writePath(), std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return qvn::Result::failure("Failed to open file \"" + path + "\" for writing " + what + ".");
    write(out);
    out.close();
    if (out.fail() || !file.commit())
        throw std::runtime_error("Failed to write file \"" + path + "\" for writing " + what + ".");
    return {};
}

} // namespace

qvn::Result loadConfigFileList(const std::string& list, std::vector<std::string>& texts)
{
    std::vector<std::string> names;
    parameters::splitCommaList(list, names);
    return settings::readConfigFiles(names, texts);
}

qvn::Result writeConfigFile(const std::string& path)
{
    return writeTextFile(path, "config", [](std::ostream& out) { settings::writeProcessorConfig(out); });
}

qvn::Result writeConfigMetadataFile(const std::string& path)
{
    return writeTextFile(path, "config metadata", [](std::ostream& out) { out << parameters::writeConfigMetadata(); });
}

} // namespace qvnx
