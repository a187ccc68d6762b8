#include "app/Command.h"

#include "asset/Asset.h"

namespace qvnx {

void VRAXCommand::inputFiles(std::vector<std::string>&) const {}

void VRAXCommand::outputFiles(std::vector<std::string>&) const {}

qvn::Result VRAXCommand::configure(std::vector<std::string>&) { return {}; }

bool VRAXCommand::checkCompatibility(const Asset& topAsset, std::string& reason)
{
    for (const auto& mesh : topAsset.meshes) {
        if (mesh && mesh->primitiveKind != 0) {
            reason = "Only supports triangle meshes.";
            return false;
        }
    }
    return true;
}

bool VRAXCommand::skipMetrics() const { return false; }

bool AnyAssetCommand::checkCompatibility(const Asset&, std::string&) { return true; }

} // namespace qvnx
