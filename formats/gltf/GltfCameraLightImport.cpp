#include "formats/gltf/GltfCameraLightImport.h"

#include "core/NotBuilt.h"
#include "formats/gltf/TinyGltf.h"

namespace qvnx::gltf {

// Camera and light import is not built yet: documents that carry cameras or punctual lights
// fail loudly; the others need nothing from these steps.
void loadCameras(Asset&, const tinygltf::Model& document)
{
    if (!document.cameras.empty())
        qvn::throwNotBuilt("camera and light import");
}

void loadLights(Asset&, const tinygltf::Model& document)
{
    if (document.extensions.count("KHR_lights_punctual") != 0)
        qvn::throwNotBuilt("camera and light import");
}

} // namespace qvnx::gltf
