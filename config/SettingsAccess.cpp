#include "config/SettingsAccess.h"

#include "config/ConfigDocuments.h"
#include "settings/RootSettings.h"

namespace qvnx::settings {

SettingsAccess::SettingsAccess() : notBuilt_(qvn::makeNotBuiltService<qvnx::ISettingsAccess>()) {}

int SettingsAccess::infoLevel()
{
    return systemSettings().streams.infoLevel.value;
}

bool SettingsAccess::flagParameter(int slot)
{
    return notBuilt_->flagParameter(slot);
}

std::int32_t SettingsAccess::intParameter(int slot)
{
    return notBuilt_->intParameter(slot);
}

std::string SettingsAccess::stringParameter(int slot)
{
    return notBuilt_->stringParameter(slot);
}

std::string SettingsAccess::configMetadata()
{
    return notBuilt_->configMetadata();
}

double SettingsAccess::modelScalingFactor()
{
    return processorSettings()._3dEdit.modelEdit.scalingFactor.value;
}

double SettingsAccess::normalsHardAngleDeg()
{
    return processorSettings()._3dEdit.meshNormals.hardAngleThreshold.value;
}

bool SettingsAccess::normalsAngleWeighted()
{
    return processorSettings()._3dEdit.meshNormals.computationMethod.value == ENormalComputationMethod::kAngle;
}

qvn::Result SettingsAccess::readConfigFiles(const std::vector<std::string>& names, std::vector<std::string>& texts)
{
    return qvnx::settings::readConfigFiles(names, texts);
}

void SettingsAccess::writeProcessorConfig(std::ostream& out)
{
    notBuilt_->writeProcessorConfig(out);
}

} // namespace qvnx::settings
