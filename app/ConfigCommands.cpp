#include "app/ConfigCommands.h"

#include "app/OutputPaths.h"
#include "config/ConfigFiles.h"
#include "core/Log.h"

namespace qvnx {

qvn::Result LoadConfigCommand::configure(std::vector<std::string>& configTexts)
{
    return loadConfigFileList(fileList_, configTexts);
}

qvn::Result SetSettingCommand::configure(std::vector<std::string>&) { return qvn::Result::failure("Not Implemented"); }

qvn::Result WriteConfigCommand::execute(qvn::Metrics&)
{
    infoStream(3) << "Writing config to file \"" << path_ << "\"." << std::endl;
    // A folder that cannot be created has written its error; opening the file then fails.
    ensureParentFolder(path_);
    return writeConfigFile(path_);
}

qvn::Result WriteConfigMetadataCommand::execute(qvn::Metrics&)
{
    infoStream(3) << "Writing config metadata to file \"" << path_ << "\"." << std::endl;
    ensureParentFolder(path_);
    return writeConfigMetadataFile(path_);
}

} // namespace qvnx
