/*
 * Supplies the placeholder for the settings interface, whose methods log an error instead of
 * reading a setting. Requests for numbers and texts throw, while the two yes/no requests return.
 */
#include "core/SettingsAccess.h"

#include "core/NotBuilt.h"

namespace {

// Answers every request with "… is not built yet." until the settings layer installs
// the real implementation.
class NotBuiltSettingsAccess : public qvnx::ISettingsAccess {
public:
    int infoLevel() override { qvn::throwNotBuilt("The system settings"); }
    // The caller carries on with false, which it cannot tell from a stored false; only the log
    // line shows the difference.
    bool flagParameter(int) override
    {
        qvn::reportNotBuilt("The flat parameter store");
        return false;
    }
    std::int32_t intParameter(int) override { qvn::throwNotBuilt("The flat parameter store"); }
    std::string stringParameter(int) override { qvn::throwNotBuilt("The flat parameter store"); }
    double modelScalingFactor() override { qvn::throwNotBuilt("The processing settings"); }
    double normalsHardAngleDeg() override { qvn::throwNotBuilt("The processing settings"); }
    bool normalsAngleWeighted() override
    {
        qvn::reportNotBuilt("The processing settings");
        return false;
    }
};

} // namespace

namespace qvn {
// Each call creates a new object; it holds no state.
template <>
std::shared_ptr<qvnx::ISettingsAccess> makeNotBuiltService<qvnx::ISettingsAccess>()
{
    return std::make_shared<NotBuiltSettingsAccess>();
}
} // namespace qvn
