#include "image/texturefiles/TextureImportContext.h"

#include "core/Files.h"
#include "core/ReadLosses.h"
#include "material/SkippedTexture.h"
#include "settings/RootSettings.h"

#include <filesystem>
#include <system_error>

namespace qvnx::image {

TextureImportContext::TextureImportContext(const std::string& baseDirectory) : baseDirectory_(baseDirectory)
{
    if (!baseDirectory_.empty() && baseDirectory_.back() != '/')
        baseDirectory_ += '/';
}

void TextureImportContext::registerImage(const ImagePtr& image, const std::string& uri, int index)
{
    imagesByUri_[uri] = image;
    if (index >= 0)
        imagesByIndex_.emplace(index, image);
}

TextureImportContext::ImagePtr TextureImportContext::findImageByUri(const std::string& uri) const
{
    const auto found = imagesByUri_.find(uri);
    return found == imagesByUri_.end() ? nullptr : found->second;
}

TextureImportContext::ImagePtr TextureImportContext::findImageByIndex(int index) const
{
    const auto found = imagesByIndex_.find(index);
    return found == imagesByIndex_.end() ? nullptr : found->second;
}

void TextureImportContext::recordUndecodedImage(const std::string& uri, const std::string& name,
                                                const std::string& mediaType, int index)
{
    undecodedImages_.push_back(UndecodedImage{uri, name, mediaType, index});
}

void TextureImportContext::insert(const TexturePtr& texture, int index, const ImagePtr& imageKey,
                                  const std::optional<std::string>& name)
{
    if (!texture)
        return;
    const ImagePtr& image = imageKey ? imageKey : texture->image;
    derivedTextures_[image][texture->sampler] = texture;
    if (index >= 0)
        texturesByIndex_.emplace(index, texture);
    if (name)
        namedTextures_[image].push_back(NamedTexture{*name, texture->sampler, texture});
}

TextureImportContext::TexturePtr TextureImportContext::findByIndex(int index) const
{
    const auto found = texturesByIndex_.find(index);
    return found == texturesByIndex_.end() ? nullptr : found->second;
}

TextureImportContext::TexturePtr TextureImportContext::findDerived(const ImagePtr& image,
                                                                   const qvnmat::TextureSampler& sampler)
{
    const auto found = derivedTextures_.find(image);
    if (found == derivedTextures_.end())
        return nullptr;
    const auto texture = found->second.find(sampler);
    return texture == found->second.end() ? nullptr : texture->second;
}

TextureImportContext::TexturePtr TextureImportContext::findByName(const ImagePtr& image, const std::string& name,
                                                                  const qvnmat::TextureSampler& sampler) const
{
    const auto found = namedTextures_.find(image);
    if (found == namedTextures_.end())
        return nullptr;
    for (const NamedTexture& entry : found->second) {
        if (entry.name == name && entry.sampler == sampler)
            return entry.texture;
    }
    return nullptr;
}

TextureImportContext::ImagePtr TextureImportContext::findDerivedImage(const ImagePtr& source, int code)
{
    const auto found = derivedImages_.find(source);
    if (found == derivedImages_.end())
        return nullptr;
    const auto image = found->second.find(code);
    return image == found->second.end() ? nullptr : image->second;
}

void TextureImportContext::addDerivedImage(const ImagePtr& source, const ImagePtr& derived, int code)
{
    derivedImages_[source][code] = derived;
}

std::shared_ptr<qvnmat::Texture> registerImportedTexture(const std::string& relativePath,
                                                         TextureImportContext& registry, bool dropOpaqueAlpha,
                                                         const std::string& material)
{
    if (relativePath.empty())
        return nullptr;
    // A name with a root directory is used as it stands; any other is relative to the base.
    const std::string fullPath = std::filesystem::path(relativePath).has_root_directory()
                                     ? relativePath
                                     : registry.getBaseDirectory() + relativePath;

    TextureImportContext::ImagePtr image = registry.findImageByUri(fullPath);
    if (!image) {
        if (qvnx::settings::systemSettings().restrictToSubfolders.value) {
            // The containment test resolves the path as it will be opened: a relative full
            // path against the working folder, not against the base a second time.
            std::error_code error;
            const std::filesystem::path absolute = std::filesystem::absolute(fullPath, error);
            const std::string& base = registry.getBaseDirectory();
            if (error || !isPathInsideBase(base.empty() ? std::string(".") : base, absolute.string())) {
                // The refusal is named by the check (or the path cannot be resolved); the import
                // has lost a texture its file names.
                if (error)
                    qvn::lossStream() << "Cannot load '" << fullPath << "'" << std::endl;
                else
                    qvn::countLoss();
                registry.recordUndecodedImage(fullPath, "", "", -1);
                return nullptr;
            }
        }
        auto decoded = std::make_shared<qvnmat::TextureImage>(fullPath, dropOpaqueAlpha);
        // The check decodes the file, and names a missing or undecodable one with its material.
        if (!qvnmat::checkTextureFile(*decoded, material)) {
            registry.recordUndecodedImage(fullPath, "", "", -1);
            return nullptr;
        }
        registry.registerImage(decoded, fullPath, -1);
        image = std::move(decoded);
    }

    const qvnmat::TextureSampler defaultSampler;
    if (auto texture = registry.findDerived(image, defaultSampler))
        return texture;
    auto texture = qvnmat::makeTextureFromImage(image);
    registry.insert(texture, -1, nullptr, std::nullopt);
    return texture;
}

} // namespace qvnx::image
