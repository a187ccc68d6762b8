#include "formats/usd/UsdNetworkShared.h"

#include "core/Log.h"
#include "formats/usd/UsdMaterialExport.h"
#include "formats/usd/UsdMaterialNetworks.h"
#include "formats/usd/lib/layer/Value.h"
#include "formats/usd/lib/schema/Shade.h"
#include "formats/usd/lib/stage/Attribute.h"
#include "material/SlotMaterial.h"

#include <ostream>

namespace qvnx {

bool checkUsdNetworkRequest(const UsdNetworkRequest& request, std::string_view network)
{
    if (request.material && request.stage && request.usdSettings && request.textures && request.materialPrim)
        return true;
    qvn::logError(1) << "USD export: the " << network << " network was asked for without a material, stage, "
                     << "settings or texture context." << std::endl;
    return false;
}

int usdProfileNumber(const settings::SUsdExport& usdSettings) { return static_cast<int>(usdSettings.usdProfile.value); }

UsdPrimvarReaders defineUsdPrimvarReaders(qvnusd::Stage& stage, const std::string& networkPath,
                                          const qvnmat::SlotMaterial& material)
{
    UsdPrimvarReaders readers;
    for (const std::int64_t uvSet : material.getUsedTexCoords()) {
        if (uvSet < 0)
            continue;
        const std::string name = uvSetPrimvarName(static_cast<std::uint64_t>(uvSet));
        const qvnusd::Prim reader = qvnusd::defineShader(stage, qvnusd::Path(networkPath + "/" + name));
        qvnusd::setShaderId(reader, "UsdPrimvarReader_float2");
        qvnusd::createShadeInput(reader, "varname", "token").set(qvnusd::Value(qvnusd::Token(name)));
        readers[uvSet] = reader;
    }
    return readers;
}

qvnusd::Prim slotReader(const UsdPrimvarReaders& readers, const qvnmat::SlotMaterial& material,
                        qvnmat::AttributeSlot slot)
{
    const auto reader = readers.find(getSlotUvSet(material, slot));
    return reader == readers.end() ? qvnusd::Prim() : reader->second;
}

bool opacityPackedWithBaseColor(const qvnmat::SlotMaterial& material, const UsdTextureExportContext& textures)
{
    const std::shared_ptr<qvnmat::Texture> opacity = material.getTexture(qvnmat::Opacity);
    return opacity && textures.packedBaseColorOpacity.count(opacity) != 0;
}

void recordWrittenTextureFiles(const UsdTextureFileTable& files, std::set<std::string>& writtenTextureFiles)
{
    for (const auto& [type, fileName] : files)
        writtenTextureFiles.insert(fileName);
}

void setFloatInput(const qvnusd::Prim& shader, std::string_view name, double value)
{
    qvnusd::createShadeInput(shader, name, "float").set(qvnusd::Value(static_cast<float>(value)));
}

void setColor3Input(const qvnusd::Prim& shader, std::string_view name, const qvnmat::MaterialValue& value)
{
    const qvnusd::Float3 color{
        {static_cast<float>(value[0]), static_cast<float>(value[1]), static_cast<float>(value[2])}};
    qvnusd::createShadeInput(shader, name, "color3f").set(qvnusd::Value(color));
}

void setBoolInput(const qvnusd::Prim& shader, std::string_view name, bool value)
{
    qvnusd::createShadeInput(shader, name, "bool").set(qvnusd::Value(value));
}

void connectSurfaceOutput(const qvnusd::Prim& material, const qvnusd::Prim& shader, std::string_view renderContext)
{
    qvnusd::connectToOutput(qvnusd::createMaterialSurfaceOutput(material, renderContext), shader, "surface");
}

} // namespace qvnx
