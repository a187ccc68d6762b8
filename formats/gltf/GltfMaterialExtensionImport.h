#pragma once

#include <vector>

namespace tinygltf {
struct Material;
struct TextureInfo;
class Value;
} // namespace tinygltf

namespace qvnmat {
class GLTFMaterial;
}

namespace qvnx::image {
class TextureImportContext;
}

namespace qvnx::gltf {

// The readers of the KHR material extensions, each on one glTF material into the material
// being built. A reader does anything only when its extension is present and an object.
// Numbers: JSON integers and reals; anything else counts as 0. Texture references count
// only JSON integers as "index" and "texCoord". No reader fails or clamps.
void readSpecularGlossinessExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                                     image::TextureImportContext& context);
void readClearcoatExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                            image::TextureImportContext& context);
void readTransmissionExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                               image::TextureImportContext& context);
void readSheenExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                        image::TextureImportContext& context);
void readSpecularExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                           image::TextureImportContext& context);
void readVolumeExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                         image::TextureImportContext& context);
void readIorExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material);
void readIridescenceExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material,
                              image::TextureImportContext& context);
void readEmissiveStrengthExtension(const tinygltf::Material& source, qvnmat::GLTFMaterial& material);

// A texture reference inside an extension: "index" and "texCoord" only when JSON integers
// (else -1 and 0), its "extensions" and "extras" when objects. No object: index -1.
tinygltf::TextureInfo readTextureInfo(const tinygltf::Value& value);
// One double per array element (integers converted, anything else 0); no array: empty.
std::vector<double> readNumberArray(const tinygltf::Value& value);

// The texture pairs that may share one image: the first reference (or null), the second
// (or null). The same index gives both slots from one texture through the material's pair
// setter; otherwise each is set alone, the second from the channel its pixel type allows.
void setClearcoatTextures(const tinygltf::Value* clearcoat, const tinygltf::Value* roughness,
                          qvnmat::GLTFMaterial& material, image::TextureImportContext& context);
void setIridescenceTextures(const tinygltf::Value* iridescence, const tinygltf::Value* thickness,
                            qvnmat::GLTFMaterial& material, image::TextureImportContext& context);
void setSheenTextures(const tinygltf::Value* color, const tinygltf::Value* roughness, qvnmat::GLTFMaterial& material,
                      image::TextureImportContext& context);
void setSpecularTextures(const tinygltf::Value* color, const tinygltf::Value* specular, qvnmat::GLTFMaterial& material,
                         image::TextureImportContext& context);

} // namespace qvnx::gltf
