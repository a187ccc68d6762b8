#include "formats/gltf/GltfWriteMaterialShared.h"

#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <cmath>
#include <memory>
#include <utility>

namespace qvnx::gltf {

using qvnmat::AttributeSlot;
using qvnmat::ExportTextureType;

std::int32_t findTextureIndex(const TextureExportContext& context, std::int32_t materialIndex, ExportTextureType type)
{
    const auto material = context.textureMap.find(materialIndex);
    if (material == context.textureMap.end())
        return -1;
    const auto found = material->second.find(type);
    return found == material->second.end() ? -1 : found->second;
}

void writeTextureTransform(picojson::object& reference, const qvnmat::TextureTransform& transform)
{
    // Exact comparisons: a part is written when it differs from the identity and can be
    // stored as a JSON number.
    const auto finite = [](double a, double b) { return std::isfinite(a) && std::isfinite(b); };
    picojson::object object;
    if ((transform.offset[0] != 0.0 || transform.offset[1] != 0.0) && finite(transform.offset[0], transform.offset[1]))
        object["offset"] = jsonNumberArray({transform.offset[0], transform.offset[1]});
    if (transform.rotation != 0.0 && std::isfinite(transform.rotation))
        object["rotation"] = jsonNumber(transform.rotation);
    if ((transform.scale[0] != 1.0 || transform.scale[1] != 1.0) && finite(transform.scale[0], transform.scale[1]))
        object["scale"] = jsonNumberArray({transform.scale[0], transform.scale[1]});
    if (transform.texCoordOverride != -1)
        object["texCoord"] = jsonNumber(transform.texCoordOverride);
    picojson::object extensions;
    extensions["KHR_texture_transform"] = picojson::value(std::move(object));
    reference["extensions"] = picojson::value(std::move(extensions));
}

bool makeTextureReference(picojson::object& reference, const TextureExportContext& context, std::int32_t materialIndex,
                          ExportTextureType type, const qvnmat::SlotMaterial& material, AttributeSlot chosen,
                          AttributeSlot fallback)
{
    const std::int32_t index = findTextureIndex(context, materialIndex, type);
    if (index < 0)
        return false;
    picojson::object out;
    out["index"] = jsonNumber(index);
    std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(chosen);
    if (!instance && fallback != qvnmat::SlotEnd)
        instance = material.getTextureInstance(fallback);
    if (instance) {
        if (instance->getTexCoord() != 0)
            out["texCoord"] = jsonNumber(instance->getTexCoord());
        if (instance->hasTransform())
            writeTextureTransform(out, instance->transform);
    }
    reference = std::move(out);
    return true;
}

void addMaterialExtension(picojson::object& materialObject, const std::string& name, const picojson::object& extension)
{
    const auto found = materialObject.find("extensions");
    if (found == materialObject.end()) {
        picojson::object extensions;
        extensions[name] = picojson::value(extension);
        materialObject["extensions"] = picojson::value(std::move(extensions));
        return;
    }
    // A member of another type raises the library's type-mismatch error.
    found->second.get<picojson::object>()[name] = picojson::value(extension);
}

} // namespace qvnx::gltf
