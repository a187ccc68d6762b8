#include "core/NotBuilt.h"
#include "core/ProcessUtils.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMaterials.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/GLTFMaterial.h"

namespace qvnx::gltf {

namespace {

// The one kind of material the stand-in writes: no textures, no value beyond a base colour,
// Metallic 1 and Roughness 1 (Opacity 1, Unlit 0 and DoubleSided 0 write nothing either),
// opaque, cutoff 0.5.
bool isPlainMaterial(const qvnmat::GLTFMaterial& material)
{
    if (!material.textures.empty() || !material.namedTextures.empty())
        return false;
    if (material.alphaMode != qvnmat::OPAQUE || material.alphaCutoff != 0.5)
        return false;
    for (const auto& [slot, value] : material.values) {
        const double first = value.components[0];
        switch (slot) {
        case qvnmat::BaseColor:
            break;
        case qvnmat::Metallic:
        case qvnmat::Roughness:
        case qvnmat::Opacity:
            if (first != 1.0)
                return false;
            break;
        case qvnmat::Unlit:
        case qvnmat::DoubleSided:
            if (first != 0.0)
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// Stand-in until the material writer exists: plain materials are written with their base
// colour and name; anything else fails the export.
bool writeMaterial(picojson::object& root, const std::shared_ptr<qvnmat::GLTFMaterial>& material, std::int32_t,
                   const TextureExportContext&, bool forceUnlit, bool, MaterialExtensionFlags&)
{
    if (forceUnlit || (material && !isPlainMaterial(*material))) {
        qvn::reportNotBuilt("glTF material writer");
        return false;
    }
    double color[4] = {1.0, 1.0, 1.0, 1.0};
    const qvnmat::MaterialValue* baseColor = material ? material->getValue(qvnmat::BaseColor) : nullptr;
    if (baseColor) {
        for (int k = 0; k < 3; ++k)
            color[k] = baseColor->components[static_cast<std::size_t>(k)];
    } else {
        parseDefaultBaseColor(color);
    }
    color[3] = 1.0;
    picojson::object pbr;
    pbr["baseColorFactor"] = jsonNumberArray({color[0], color[1], color[2], color[3]});
    picojson::object object;
    object["pbrMetallicRoughness"] = picojson::value(std::move(pbr));
    if (material && !material->name.empty())
        object["name"] = picojson::value(material->name);
    picojson::value& materials = root["materials"];
    if (!materials.is<picojson::array>())
        materials = picojson::value(picojson::array());
    materials.get<picojson::array>().emplace_back(std::move(object));
    return true;
}

} // namespace qvnx::gltf
