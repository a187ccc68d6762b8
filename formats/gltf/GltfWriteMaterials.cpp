#include "formats/gltf/GltfWriteMaterials.h"

#include "formats/DefaultBaseColor.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMaterialExtensions.h"
#include "formats/gltf/GltfWriteMaterialShared.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/GLTFMaterial.h"

#include <cmath>

namespace qvnx::gltf {

using qvnmat::AttributeSlot;
using qvnmat::ExportTextureType;

namespace {

picojson::value colorFactor(const qvnmat::MaterialValue& value, double alpha)
{
    return jsonNumberArray({value[0], value[1], value[2], alpha});
}

// Sets key to the reference of the type when the collection recorded one.
void setTextureReference(picojson::object& target, const char* key, const TextureExportContext& context,
                         std::int32_t materialIndex, ExportTextureType type, const qvnmat::SlotMaterial& material,
                         AttributeSlot chosen, AttributeSlot fallback = qvnmat::SlotEnd)
{
    picojson::object reference;
    if (makeTextureReference(reference, context, materialIndex, type, material, chosen, fallback))
        target[key] = picojson::value(std::move(reference));
}

// The index of the occlusion-roughness-metallic texture, else of the given type.
ExportTextureType packedOr(const TextureExportContext& context, std::int32_t materialIndex, ExportTextureType type)
{
    return findTextureIndex(context, materialIndex, qvnmat::ExportOcclusionRoughnessMetallic) >= 0
               ? qvnmat::ExportOcclusionRoughnessMetallic
               : type;
}

// Runs the extension writers in their fixed order and ORs their results into the flags; true
// when the specular-glossiness extension was written (its "diffuseFactor" then carries the
// opacity).
bool writeExtensions(picojson::object& object, const qvnmat::SlotMaterial& material, std::int32_t materialIndex,
                     const TextureExportContext& context, MaterialExtensionFlags& flags)
{
    const bool specularGlossiness = writeSpecularGlossinessExtension(object, material, materialIndex, context);
    flags.pbrSpecularGlossiness |= specularGlossiness;
    flags.clearcoat |= writeClearcoatExtension(object, material, materialIndex, context);
    if (writeTransmissionExtension(object, material, materialIndex, context)) {
        flags.transmission = true;
        flags.volume |= writeVolumeExtension(object, material, materialIndex, context);
    }
    flags.sheen |= writeSheenExtension(object, material, materialIndex, context);
    flags.specular |= writeSpecularExtension(object, material, materialIndex, context);
    flags.ior |= writeIorExtension(object, material, materialIndex, context);
    flags.iridescence |= writeIridescenceExtension(object, material, materialIndex, context);
    flags.emissiveStrength |= writeEmissiveStrengthExtension(object, material, materialIndex, context);
    return specularGlossiness;
}

void writeSlotMaterial(picojson::array& materials, const qvnmat::SlotMaterial& material, std::int32_t materialIndex,
                       const TextureExportContext& context, bool forceUnlit, bool pbrExtensions,
                       MaterialExtensionFlags& flags)
{
    picojson::object pbr;
    picojson::object object;
    const bool unlit = forceUnlit || material.isUnlit();
    bool specularGlossiness = false;
    if (unlit) {
        pbr["metallicFactor"] = jsonNumber(0.0);
        pbr["roughnessFactor"] = jsonNumber(1.0);
    } else {
        for (const auto& [slot, key] :
             {std::pair{qvnmat::Metallic, "metallicFactor"}, std::pair{qvnmat::Roughness, "roughnessFactor"}}) {
            const qvnmat::MaterialValue* value = material.getValue(slot);
            if (value && (*value)[0] != 1.0)
                pbr[key] = jsonNumber((*value)[0]);
        }
        setTextureReference(pbr, "metallicRoughnessTexture", context, materialIndex,
                            packedOr(context, materialIndex, qvnmat::ExportMetallicRoughness), material,
                            qvnmat::Metallic, qvnmat::Roughness);
        if (pbrExtensions)
            specularGlossiness = writeExtensions(object, material, materialIndex, context, flags);
    }

    const qvnmat::MaterialValue* opacityValue = material.getValue(qvnmat::Opacity);
    const double opacity = opacityValue ? (*opacityValue)[0] : 1.0;
    if (const qvnmat::MaterialValue* baseColor = material.getValue(qvnmat::BaseColor)) {
        pbr["baseColorFactor"] = colorFactor(*baseColor, opacity);
    } else if (opacity < 1.0) {
        if (!specularGlossiness)
            pbr["baseColorFactor"] = jsonNumberArray({1.0, 1.0, 1.0, opacity});
    } else if (!material.usesMetallicRoughness() && !material.usesSpecularGlossiness()) {
        double color[4];
        parseDefaultBaseColor(color);
        pbr["baseColorFactor"] = jsonNumberArray({color[0], color[1], color[2], 1.0});
    }
    setTextureReference(pbr, "baseColorTexture", context, materialIndex, qvnmat::ExportBaseColor, material,
                        qvnmat::BaseColor, qvnmat::Opacity);
    object["pbrMetallicRoughness"] = picojson::value(std::move(pbr));

    if (const qvnmat::MaterialValue* emissive = material.getValue(qvnmat::Emissive))
        object["emissiveFactor"] = jsonNumberArray({(*emissive)[0], (*emissive)[1], (*emissive)[2]});
    else if (material.getTexture(qvnmat::Emissive))
        object["emissiveFactor"] = jsonNumberArray({1.0, 1.0, 1.0});
    setTextureReference(object, "emissiveTexture", context, materialIndex, qvnmat::ExportEmissive, material,
                        qvnmat::Emissive);

    const bool objectSpace = material.getTexture(qvnmat::OSNormal) != nullptr;
    const AttributeSlot normalSlot = objectSpace ? qvnmat::OSNormal : qvnmat::TSNormal;
    picojson::object normal;
    if (makeTextureReference(normal, context, materialIndex, qvnmat::ExportNormal, material, normalSlot)) {
        if (objectSpace) {
            picojson::object extras;
            extras["objectSpaceNormals"] = picojson::value(true);
            normal["extras"] = picojson::value(std::move(extras));
        }
        const double scale = material.getNormalScale(normalSlot);
        if (scale != 1.0)
            normal["scale"] = jsonNumber(scale);
        object["normalTexture"] = picojson::value(std::move(normal));
    }

    if (material.getTextureInstance(qvnmat::Occlusion))
        setTextureReference(object, "occlusionTexture", context, materialIndex,
                            packedOr(context, materialIndex, qvnmat::ExportOcclusion), material, qvnmat::Occlusion);

    if (unlit) {
        picojson::object extensions;
        extensions["KHR_materials_unlit"] = picojson::value(picojson::object());
        object["extensions"] = picojson::value(std::move(extensions));
    }
    if (material.isDoubleSided())
        object["doubleSided"] = picojson::value(true);
    if (material.alphaMode == qvnmat::MASK)
        object["alphaMode"] = picojson::value("MASK");
    else if (material.alphaMode == qvnmat::BLEND)
        object["alphaMode"] = picojson::value("BLEND");
    if (material.alphaCutoff != 0.5)
        object["alphaCutoff"] = jsonNumber(material.alphaCutoff);
    if (!material.name.empty())
        object["name"] = picojson::value(material.name);
    materials.emplace_back(std::move(object));
}

} // namespace

void writeMaterial(picojson::object& root, const std::shared_ptr<qvnmat::GLTFMaterial>& material,
                   std::int32_t materialIndex, const TextureExportContext& context, bool forceUnlit, bool pbrExtensions,
                   MaterialExtensionFlags& flags)
{
    // The skeleton always holds the array; a member of another type raises the library's
    // type-mismatch error before anything is appended.
    picojson::value& member = root["materials"];
    if (member.is<picojson::null>())
        member = picojson::value(picojson::array());
    picojson::array& materials = member.get<picojson::array>();
    static const qvnmat::GLTFMaterial kEmpty;
    writeSlotMaterial(materials, material ? *material : kEmpty, materialIndex, context, forceUnlit, pbrExtensions,
                      flags);
}

} // namespace qvnx::gltf
