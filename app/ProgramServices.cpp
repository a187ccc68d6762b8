#include "app/ProgramServices.h"

#include "app/ImportMaterialEdits.h"
#include "config/SettingsAccess.h"
#include "core/Services.h"
#include "formats/fbx/FbxIoService.h"
#include "formats/gltf/GltfIoService.h"
#include "formats/usd/UsdIoService.h"
#include "image/ImageServices.h"
#include "pipeline/PipelineServices.h"
#include "raytrace/RayCastServices.h"
#include "uv/UvServices.h"

#include <memory>

namespace qvnx {

void installProgramServices()
{
    image::installImageServices();
    qvn::raytrace::installRayCastServices();
    gltf::installGltfIo();
    installFbxIo();
    installUsdIo();
    qvn::installUvUnwrapServices();
    ops::installPipelineServices();
    installImportMaterialEdits();
    qvn::Service<ISettingsAccess>::install(std::make_shared<settings::SettingsAccess>());
}

} // namespace qvnx
