/*
 * Carries a single base-colour texture between image files and the glTF material of an asset, in
 * both directions. On import the folder comes from the path of the mesh file, the named image is
 * registered relative to it, and the result goes onto the last material group. On export a texture
 * instance passes through naming, the choice of encoding, the resolution limit and writing, and a
 * step that yields no image ends the chain with an empty file name.
 */
#include "formats/ply/PlyCtmTextures.h"

#include "asset/Asset.h"
#include "core/Files.h"
#include "core/Log.h"
#include "image/ImageSizes.h"
#include "image/texturefiles/TextureImportContext.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureNaming.h"
#include "settings/ExportEntrySettings.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

namespace qvnx {

// Only '/' separates folders here: "scans/a.ply" gives "scans/", while "a.ply" gives an empty
// string.
std::string textureFolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash) + "/";
}

std::shared_ptr<qvnmat::Texture> importNamedTexture(const std::string& name, const std::string& folder,
                                                    const Asset& asset)
{
    if (name.empty())
        return nullptr;
    image::TextureImportContext context(folder);
    std::string material;
    // The name of the last group's first material goes along with the registration. It stays empty
    // when there is no group or no material.
    if (!asset.materialGroups.empty() && asset.materialGroups.back())
        if (const auto active = asset.materialGroups.back()->getMaterials(); !active.empty() && active.front())
            material = active.front()->getName();
    return image::registerImportedTexture(resolveBackslashPath(folder, name), context, false, material);
}

void setBaseColorTexture(Asset& asset, std::shared_ptr<qvnmat::Texture> texture)
{
    // A null texture leaves the slot as it was, so a failed import can be passed straight in.
    if (!texture || asset.materialGroups.empty())
        return;
    auto material = qvnmat::getGLTFMaterial(asset.materialGroups.back());
    if (material)
        material->setTexture(qvnmat::BaseColor, std::move(texture), 0, qvnmat::TextureTransform{});
}

std::string writeBaseColorTexture(const std::shared_ptr<qvnmat::IMaterial>& material, std::uint64_t materialIndex,
                                  const qvnmat::TextureInstance& instance, const std::string& folder,
                                  const settings::SExport& entry, const settings::SDefaultMaterial_2& defaults)
{
    const auto& texture = instance.texture;
    const std::int32_t maxSide = defaults.maxTexResolution.default_.value;
    // A limit of zero or less means that nothing is written. The test also keeps a negative value
    // from becoming a huge limit in the unsigned cast below.
    if (!texture || !texture->image || maxSide <= 0)
        return {};

    const image::TextureCopyPolicy policy = image::toTextureCopyPolicy(entry.reencodeTextures.value);
    const bool keepName = entry.preserveTextureFilenames.value;
    qvnmat::TextureNamingRequest naming;
    naming.material = material;
    naming.materialIndex = materialIndex;
    naming.texture = texture.get();
    naming.textureType = qvnmat::ExportBaseColor;
    naming.keepImageName = keepName;
    const std::string baseName = qvnmat::getTextureBaseName(naming);

    // JPEG cannot hold alpha, hence PNG for images that have it. The image is tested before its
    // resolution is limited.
    const image::ImageEncoding fallback =
        texture->image->hasAlpha(true) ? image::ImageEncoding::kPng : image::ImageEncoding::kJpeg;
    const image::ImageEncoding encoding = image::toImageEncodingSimple(defaults.textureFormat.default_.value, fallback);
    const image::TextureExportOptions options(policy, keepName, defaults.textureCompression.jpeg, nullptr, nullptr);

    const auto limited = image::limitTextureResolution(texture, static_cast<std::uint64_t>(maxSide));
    if (!limited || !limited->image)
        return {};
    image::TextureWriteReport report;
    image::TextureTarget target{encoding, qvnmat::ExportBaseColor, baseName};
    if (!image::writeTextureFile(folder, limited->image, target, options, &report))
        return {};
    return report.fileName;
}

void warnIgnoredTextureTransform()
{
    warningStream(2) << "The input asset contains texture transformations. These will be ignored and may result in "
                        "incorrect UV mapping."
                     << std::endl;
}

} // namespace qvnx
