#pragma once

namespace tinygltf {
class Model;
}

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// Appends the document's cameras to the asset; never fails.
void loadCameras(Asset& asset, const tinygltf::Model& document);
// Appends the lights of the root "KHR_lights_punctual" extension to the asset; never fails.
void loadLights(Asset& asset, const tinygltf::Model& document);

} // namespace qvnx::gltf
