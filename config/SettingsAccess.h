#pragma once

#include "core/SettingsAccess.h"

namespace qvnx::settings {

// What the lower layers read of the settings, answered from the process-wide roots and the
// flat parameter store. `main` installs it
// (qvn::Service<qvnx::ISettingsAccess>::install) after buildDefaultProfile().
class SettingsAccess : public qvnx::ISettingsAccess {
public:
    // The system setting "infoLevel" as stored (not clamped).
    int infoLevel() override;
    // The `value` of the flat parameter at that slot of the current profile.
    bool flagParameter(int slot) override;
    std::int32_t intParameter(int slot) override;
    std::string stringParameter(int slot) override;
    // "scalingFactor" of the model edit.
    double modelScalingFactor() override;
    // "hardAngleThreshold" of the mesh normals.
    double normalsHardAngleDeg() override;
    // True when the normals' "computationMethod" is "angle".
    bool normalsAngleWeighted() override;
};

} // namespace qvnx::settings
