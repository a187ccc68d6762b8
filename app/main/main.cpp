#include "app/ImportMaterialEdits.h"
#include "app/Program.h"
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
#include <string>
#include <vector>

// Installs every service implementation this build has, then runs the program.
int main(int argc, char** argv)
{
    qvnx::image::installImageServices();
    qvn::raytrace::installRayCastServices();
    qvnx::gltf::installGltfIo();
    qvnx::installFbxIo();
    qvnx::installUsdIo();
    qvn::installUvUnwrapServices();
    qvnx::ops::installPipelineServices();
    qvnx::installImportMaterialEdits();
    qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvnx::settings::SettingsAccess>());
    return qvnx::runProgram(std::vector<std::string>(argv, argv + argc));
}
