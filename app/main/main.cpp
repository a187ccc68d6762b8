#include "app/Program.h"
#include "asset/MaterialEdits.h"
#include "config/SettingsAccess.h"
#include "core/Services.h"
#include "formats/gltf/GltfIoService.h"
#include "image/ImageServices.h"
#include "material/SlotMaterial.h"
#include "material/SpecularGlossiness.h"
#include "raytrace/RayCastServices.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The asset-wide passes reach the material model's edits through this service.
class MaterialEdits : public qvnx::IMaterialEdits {
public:
    void updateAlphaModeFromOpacity(qvnmat::SlotMaterial& material) override { material.updateAlphaModeFromOpacity(); }
    qvn::Result convertAllSpecularGlossiness(qvnmat::MaterialGroup& group, bool removeSourceSlots) override
    {
        return qvnmat::convertAllSpecularGlossiness(group, removeSourceSlots);
    }
};

} // namespace

// Installs every service implementation this build has, then runs the program.
int main(int argc, char** argv)
{
    qvnx::image::installImageServices();
    qvn::raytrace::installRayCastServices();
    qvnx::gltf::installGltfIo();
    qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvnx::settings::SettingsAccess>());
    qvn::Service<qvnx::IMaterialEdits>::install(std::make_shared<MaterialEdits>());
    return qvnx::runProgram(std::vector<std::string>(argv, argv + argc));
}
