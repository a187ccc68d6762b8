#include "config/SettingsAccess.h"

#include "config/ConfigDocuments.h"
#include "config/EffectiveConfig.h"
#include "settings/ParameterDocumentation.h"
#include "settings/ParameterStore.h"
#include "settings/RootSettings.h"

namespace qvnx::settings {

int SettingsAccess::infoLevel()
{
    return systemSettings().streams.infoLevel.value;
}

bool SettingsAccess::flagParameter(int slot)
{
    return parameters::flagParameter(slot).value;
}

std::int32_t SettingsAccess::intParameter(int slot)
{
    return parameters::intParameter(slot).value;
}

std::string SettingsAccess::stringParameter(int slot)
{
    return parameters::stringParameter(slot).value;
}

std::string SettingsAccess::configMetadata()
{
    return parameters::writeConfigMetadata();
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
    qvnx::settings::writeProcessorConfig(out);
}

} // namespace qvnx::settings
