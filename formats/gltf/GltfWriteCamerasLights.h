#pragma once

// The "cameras" array and the root "KHR_lights_punctual" lights of the glTF writer.

#include "formats/gltf/GltfWriteJson.h"

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// Each writes nothing for an asset without lights (cameras). False after an error line.
bool writeLights(const Asset& asset, picojson::object& root);
bool writeCameras(const Asset& asset, picojson::object& root);

} // namespace qvnx::gltf
