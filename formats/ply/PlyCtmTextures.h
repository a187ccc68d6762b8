#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvnmat {
class IMaterial;
class Texture;
class TextureInstance;
} // namespace qvnmat

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
struct SDefaultMaterial_2;
} // namespace settings

// The one base-colour texture that the PLY and CTM files carry, and the shared warning of
// the single-mesh writers about texture transforms.

// The folder of a file path as the texture lookups of the readers use it: the path without
// its last component, followed by "/" when that is not empty.
std::string textureFolderOf(const std::string& path);

// The texture of an image file named relative to folder: as written or, when that is no
// file, with its backslashes taken as folder separators (resolveBackslashPath). Empty for an
// empty name, an image that cannot be read or, with restrictToSubfolders, a file outside the
// folder.
std::shared_ptr<qvnmat::Texture> importNamedTexture(const std::string& name, const std::string& folder,
                                                    const Asset& asset);

// Puts the texture on the BaseColor slot of the last material group's glTF material, with
// UV set 0 and the identity transform. Nothing when the asset has no group.
void setBaseColorTexture(Asset& asset, std::shared_ptr<qvnmat::Texture> texture);

// Writes the texture of the instance into the folder as the entry and the format's default
// material ask: named for the material and its index as a base-colour texture, encoded as
// "textureFormat.default" says (PNG for "auto" when the image has alpha, else JPEG), at
// most "maxTexResolution.default" pixels on its longer side. The written file's name
// (without folder), or empty when nothing was written.
std::string writeBaseColorTexture(const std::shared_ptr<qvnmat::IMaterial>& material, std::uint64_t materialIndex,
                                  const qvnmat::TextureInstance& instance, const std::string& folder,
                                  const settings::SExport& entry, const settings::SDefaultMaterial_2& defaults);

// "The input asset contains texture transformations. These will be ignored and may result
// in incorrect UV mapping." on the warning stream.
void warnIgnoredTextureTransform();

} // namespace qvnx
