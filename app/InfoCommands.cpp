#include "app/InfoCommands.h"

#include "app/AssetInfo.h"
#include "app/AssetStack.h"
#include "app/OutputPaths.h"
#include "core/Log.h"
#include "core/OutputFile.h"

#include <fstream>

namespace qvnx {

qvn::Result WriteInfoCommand::execute(qvn::Metrics&)
{
    if (assetStack.empty())
        return qvn::Result::failure("Unable to write mesh info: no mesh available!");
    infoStream(3) << "Writing info to file \"" << path_ << "\"." << std::endl;
    // A folder that cannot be made reports itself; the open below then fails.
    ensureParentFolder(path_);
    qvn::OutputFile file(path_);
    bool written = false;
    if (file.open()) {
        std::ofstream out(file.writePath(), std::ios::trunc);
        if (out.is_open()) {
            collectAssetInfo(*assetStack.back(), out);
            out.close();
            written = !out.fail();
        }
    }
    // A report that cannot be written is a failed command, never a silent success.
    if (!written || !file.commit())
        return qvn::Result::failure("Cannot write info to file \"" + path_ + "\".");
    return {};
}

qvn::Result PrintInfoCommand::execute(qvn::Metrics&)
{
    if (assetStack.empty())
        return qvn::Result::failure("Unable to print mesh info: no mesh available!");
    // Everything goes to one info stream at level 3, so a lower verbosity prints nothing.
    if (qvn::getVerbosity() < 3)
        return {};
    std::ostream& out = infoStream(3);
    out << "//ASSET INFO BEGIN" << std::endl;
    collectAssetInfo(*assetStack.back(), out);
    out << "//ASSET INFO END" << std::endl;
    return {};
}

} // namespace qvnx
