#pragma once

#include "core/SettingsAccess.h"

#include <memory>

namespace qvnx::settings {

// What the lower layers read of the settings, answered from the process-wide roots.
// `main` installs it (qvn::Service<qvnx::ISettingsAccess>::install). The flat parameter
// store, the settings documentation and the configuration writer are not built yet: those
// calls answer as the core's stand-in does.
class SettingsAccess : public qvnx::ISettingsAccess {
public:
    SettingsAccess();

    // The system setting "infoLevel" as stored (not clamped).
    int infoLevel() override;
    bool flagParameter(int slot) override;
    std::int32_t intParameter(int slot) override;
    std::string stringParameter(int slot) override;
    std::string configMetadata() override;
    // "scalingFactor" of the model edit.
    double modelScalingFactor() override;
    // "hardAngleThreshold" of the mesh normals.
    double normalsHardAngleDeg() override;
    // True when the normals' "computationMethod" is "angle".
    bool normalsAngleWeighted() override;
    qvn::Result readConfigFiles(const std::vector<std::string>& names, std::vector<std::string>& texts) override;
    void writeProcessorConfig(std::ostream& out) override;

private:
    std::shared_ptr<qvnx::ISettingsAccess> notBuilt_;
};

} // namespace qvnx::settings
