#pragma once

#include "core/Services.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvnx {

// What the core runtime, the asset model and the material model read from the settings
// model and the configuration layer. Those layers sit above core and install the
// implementation; until then every call reports that the feature is not built.
class ISettingsAccess {
public:
    virtual ~ISettingsAccess() = default;

    // Raw system setting "infoLevel".
    virtual int infoLevel() = 0;
    // Entries of the flat parameter store's current profile, by slot.
    virtual bool flagParameter(int slot) = 0;
    virtual std::int32_t intParameter(int slot) = 0;
    virtual std::string stringParameter(int slot) = 0;
    // "modelEdit:scaling".
    virtual double modelScalingFactor() = 0;
    // "general:normalsHardAngleDeg".
    virtual double normalsHardAngleDeg() = 0;
    // True when the normal computation method is "angle".
    virtual bool normalsAngleWeighted() = 0;
};

// Slots of the flat parameter store that code outside the settings layer reads, through
// ISettingsAccess below settings/ and directly above it.
namespace parameters {
inline constexpr int kStringDefaultBaseColor = 21;     // "material:defaultBaseColor"
inline constexpr int kStringTextureMapFilePrefix = 22; // "export:textureMapFilePrefix"
inline constexpr int kStringTextureNamingScript = 46;  // "export:textureNamingScript"
inline constexpr int kFlagDataConsistencyChecks = 61;  // "general:dataConsistencyChecks"
inline constexpr int kIntNormalMapResolution = 42;     // "baking:normalMapResolution"
inline constexpr int kIntBaseColorMapResolution = 43;
inline constexpr int kIntEmissiveMapResolution = 44;
inline constexpr int kIntMetallicMapResolution = 45;
inline constexpr int kIntRoughnessMapResolution = 46;
inline constexpr int kIntOcclusionMapResolution = 47;
inline constexpr int kIntDisplacementMapResolution = 48;
inline constexpr int kIntClearcoatMapResolution = 49;
inline constexpr int kIntClearcoatRoughnessMapResolution = 50;
inline constexpr int kIntClearcoatNormalMapResolution = 51;
inline constexpr int kIntTransmissionMapResolution = 52;
inline constexpr int kIntSheenColorMapResolution = 53;
inline constexpr int kIntSheenRoughnessMapResolution = 54;
inline constexpr int kIntSpecularColorMapResolution = 55;
inline constexpr int kIntSpecularValueMapResolution = 56;
inline constexpr int kIntThicknessMapResolution = 57;
inline constexpr int kIntIridescenceMapResolution = 58;
inline constexpr int kIntIridescenceThicknessMapResolution = 59;
} // namespace parameters

// Shorthand for the installed settings access.
inline ISettingsAccess& settingsAccess() { return qvn::Service<ISettingsAccess>::get(); }

} // namespace qvnx

// The stand-in until the settings layer installs its access (core/NotBuiltSettingsAccess.cpp: it
// reports through the log, which reads its level through this access).
namespace qvn {
template <>
std::shared_ptr<qvnx::ISettingsAccess> makeNotBuiltService<qvnx::ISettingsAccess>();
}
