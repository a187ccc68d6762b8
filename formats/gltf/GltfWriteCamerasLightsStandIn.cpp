#include "asset/Asset.h"
#include "core/NotBuilt.h"
#include "formats/gltf/GltfWriteCamerasLights.h"

namespace qvnx::gltf {

// Stand-ins until the camera and light writer exists: an asset with lights or cameras fails
// the export.
bool writeLights(const Asset& asset, picojson::object&)
{
    if (asset.lights.empty())
        return true;
    qvn::reportNotBuilt("glTF camera and light export");
    return false;
}

bool writeCameras(const Asset& asset, picojson::object&)
{
    if (asset.cameras.empty())
        return true;
    qvn::reportNotBuilt("glTF camera and light export");
    return false;
}

} // namespace qvnx::gltf
