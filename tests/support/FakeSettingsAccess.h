#pragma once

#include "core/SettingsAccess.h"

#include <cstdint>
#include <map>
#include <string>

namespace qvntest {

// Settings access for tests and benchmarks that answers from its public fields.
class FakeSettingsAccess : public qvnx::ISettingsAccess {
public:
    int infoLevel() override { return infoLevelValue; }
    bool flagParameter(int slot) override
    {
        return slot == qvnx::parameters::kFlagDataConsistencyChecks && consistencyChecks;
    }
    std::int32_t intParameter(int slot) override
    {
        auto found = intParameters.find(slot);
        return found == intParameters.end() ? 0 : found->second;
    }
    std::string stringParameter(int slot) override
    {
        auto found = stringParameters.find(slot);
        return found == stringParameters.end() ? std::string() : found->second;
    }
    double modelScalingFactor() override { return scaling; }
    double normalsHardAngleDeg() override { return hardAngle; }
    bool normalsAngleWeighted() override { return angleWeighted; }

    int infoLevelValue = 3;
    bool consistencyChecks = false;
    double scaling = 1.0;
    double hardAngle = 60.0;
    bool angleWeighted = false;
    std::map<int, std::int32_t> intParameters;
    std::map<int, std::string> stringParameters;
};

} // namespace qvntest
