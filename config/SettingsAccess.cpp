/*
 * Answers each query with a fresh read of one stored value and keeps no copy here, so a changed
 * setting shows in the next call.
 */
#include "config/SettingsAccess.h"

#include "settings/ParameterStore.h"
#include "settings/RootSettings.h"

namespace qvnx::settings {

int SettingsAccess::infoLevel() { return systemSettings().streams.infoLevel.value; }

bool SettingsAccess::flagParameter(int slot) { return parameters::flagParameter(slot).value; }

std::int32_t SettingsAccess::intParameter(int slot) { return parameters::intParameter(slot).value; }

// The caller gets its own string, which later changes to the parameter do not touch.
std::string SettingsAccess::stringParameter(int slot) { return parameters::stringParameter(slot).value; }

double SettingsAccess::modelScalingFactor() { return processorSettings()._3dEdit.modelEdit.scalingFactor.value; }

double SettingsAccess::normalsHardAngleDeg()
{
    return processorSettings()._3dEdit.meshNormals.hardAngleThreshold.value;
}

bool SettingsAccess::normalsAngleWeighted()
{
    // Every computation method other than kAngle gives false.
    return processorSettings()._3dEdit.meshNormals.computationMethod.value == ENormalComputationMethod::kAngle;
}

} // namespace qvnx::settings
