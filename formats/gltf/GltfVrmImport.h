#pragma once

#include "material/VRMMaterial.h"

#include <rapidjson/fwd.h>

#include <vector>

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// Reads the VRM 0.x extension object vrm of the pre-check's document into the asset's VRM
// data and appends the VRM material property records to properties.
void readVrmExtension(const rapidjson::Document& document, const rapidjson::Value& vrm, Asset& asset,
                      std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& properties);

} // namespace qvnx::gltf
