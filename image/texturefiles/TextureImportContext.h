#pragma once

#include "material/Texture.h"
#include "material/TextureImage.h"
#include "material/TextureRegistry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvnx::image {

// The import context of one import, which is also its texture registry: each image file or
// embedded image becomes one shared TextureImage, and each (image, sampler) pair one shared
// Texture, so materials that use the same picture the same way hold the same objects and
// images are decoded once. An importer owns one for the duration of an import and uses it
// on one thread.
class TextureImportContext : public qvnmat::ITextureRegistry {
public:
    // An image that could not be decoded; index -1 for an image named by a file path.
    struct UndecodedImage {
        std::string uri;
        std::string name;
        std::string mediaType;
        int index = -1;
        bool operator==(const UndecodedImage&) const = default;
    };

    // One texture registered under a name.
    struct NamedTexture {
        std::string name;
        qvnmat::TextureSampler sampler;
        std::shared_ptr<qvnmat::Texture> texture;
    };

    using ImagePtr = std::shared_ptr<qvnmat::TextureImage>;
    using TexturePtr = std::shared_ptr<qvnmat::Texture>;

    // The folder of the input file; a separator is added when it is not empty and has none
    // at its end, so that relative image paths can be appended to it.
    explicit TextureImportContext(const std::string& baseDirectory);

    const std::string& getBaseDirectory() const { return baseDirectory_; }

    // Images by uri (or full path) and by the format's image index.
    // Sets the uri's image (replacing an earlier one); with index >= 0 also files it under the
    // index unless that index is taken.
    void registerImage(const ImagePtr& image, const std::string& uri, int index);
    ImagePtr findImageByUri(const std::string& uri) const;
    ImagePtr findImageByIndex(int index) const;
    void recordUndecodedImage(const std::string& uri, const std::string& name, const std::string& mediaType, int index);
    // Every image that could not be decoded, in the order of recording; the importer warns
    // about each after the import.
    const std::vector<UndecodedImage>& getUndecodedImages() const { return undecodedImages_; }

    // Textures. insert files the texture under its image (or imageKey when given) and
    // sampler, replacing an earlier one; under the index (>= 0) unless taken; and, with a
    // name, appends it to the image's named entries.
    void insert(const TexturePtr& texture, int index, const ImagePtr& imageKey,
                const std::optional<std::string>& name) override;
    TexturePtr findByIndex(int index) const;
    TexturePtr findDerived(const ImagePtr& image, const qvnmat::TextureSampler& sampler) override;
    // The first texture of the image's named entries with that name and an equal sampler.
    TexturePtr findByName(const ImagePtr& image, const std::string& name, const qvnmat::TextureSampler& sampler) const;

    // Images derived from a source by channel code.
    ImagePtr findDerivedImage(const ImagePtr& source, int code) override;
    void addDerivedImage(const ImagePtr& source, const ImagePtr& derived, int code) override;

private:
    // Fields in the order of the import context record. Maps keyed by a shared image order
    // by address and keep the image alive.
    std::string baseDirectory_;
    std::map<int, ImagePtr> imagesByIndex_;
    std::map<std::string, ImagePtr> imagesByUri_;
    std::vector<UndecodedImage> undecodedImages_;
    std::map<int, TexturePtr> texturesByIndex_;
    std::map<ImagePtr, std::map<qvnmat::TextureSampler, TexturePtr>> derivedTextures_;
    std::map<ImagePtr, std::map<int, ImagePtr>> derivedImages_;
    std::map<ImagePtr, std::vector<NamedTexture>> namedTextures_;

public:
    // Filled and read by the texture packers of the material conversions and the USD
    // importer: the texture packed from a pair of textures, and the image made of a list of
    // a source image's channels.
    std::map<std::pair<TexturePtr, TexturePtr>, TexturePtr> packedTextures;
    std::map<ImagePtr, std::map<std::vector<int>, ImagePtr>> channelImages;
};

// The shared texture of an image file named relative to the registry's base directory, with
// the default sampler: decoded once per full path. Empty (and one undecoded-image entry) when
// the file cannot be decoded or, with the system setting restrictToSubfolders, lies outside
// the base directory. A file that is missing or cannot be decoded is named in a warning with
// the material that uses it (qvnmat::warnSkippedTexture).
std::shared_ptr<qvnmat::Texture> registerImportedTexture(const std::string& relativePath,
                                                         TextureImportContext& registry, bool dropOpaqueAlpha,
                                                         const std::string& material);

} // namespace qvnx::image
