#include "formats/gltf/GltfTextureTransformImport.h"

#include "formats/gltf/TinyGltf.h"

#include <cstddef>
#include <limits>

namespace qvnx::gltf {

namespace {

double numberOf(const tinygltf::Value& value) { return value.IsNumber() ? value.GetNumberAsDouble() : 0.0; }

// Element i of a number array, 0 when it is missing or no number.
double arrayElement(const tinygltf::Value& value, int i)
{
    if (!value.IsArray() || static_cast<std::size_t>(i) >= value.ArrayLen())
        return 0.0;
    return numberOf(value.Get(i));
}

qvnmat::TextureTransform transformFrom(const tinygltf::ExtensionMap& extensions)
{
    qvnmat::TextureTransform transform;
    initTextureTransformInfo(transform);
    const auto found = extensions.find("KHR_texture_transform");
    if (found == extensions.end() || !found->second.IsObject())
        return transform;
    for (const auto& [name, value] : found->second.Get<tinygltf::Value::Object>()) {
        if (name == "offset") {
            transform.offset = {arrayElement(value, 0), arrayElement(value, 1)};
        } else if (name == "rotation") {
            transform.rotation = numberOf(value);
        } else if (name == "scale") {
            transform.scale = {arrayElement(value, 0), arrayElement(value, 1)};
        } else if (name == "texCoord") {
            transform.texCoordOverride = truncateToInt(numberOf(value), 0);
        }
    }
    return transform;
}

} // namespace

int truncateToInt(double value, int fallback)
{
    if (!(value > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          value < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        return fallback;
    return static_cast<int>(value);
}

void initTextureTransformInfo(qvnmat::TextureTransform& transform) { transform = qvnmat::TextureTransform{}; }

qvnmat::TextureTransform readTextureTransform(const tinygltf::TextureInfo& reference)
{
    return transformFrom(reference.extensions);
}

qvnmat::TextureTransform readTextureTransform(const tinygltf::NormalTextureInfo& reference)
{
    return transformFrom(reference.extensions);
}

qvnmat::TextureTransform readTextureTransform(const tinygltf::OcclusionTextureInfo& reference)
{
    return transformFrom(reference.extensions);
}

} // namespace qvnx::gltf
