#pragma once

#include <map>
#include <string>

// Built during static initialisation; read only at run time.

namespace qvnx {

// 3ds Max Physical material properties by material attribute slot, for the FBX exporter:
// value properties, colour properties and map properties.
extern const std::map<int, std::string> physicalMaterialValueProperties;
extern const std::map<int, std::string> physicalMaterialColorProperties;
extern const std::map<int, std::string> physicalMaterialMapProperties;
// For the slot of each map property, the slot whose map the exporter uses.
extern const std::map<int, int> physicalMaterialMapSlots;

} // namespace qvnx
