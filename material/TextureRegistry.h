#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qvnmat {

class Texture;
class TextureImage;
struct TextureSampler;

// The importer's table of shared textures and derived images, as the material model uses
// it: one texture per image and sampler, one derived image per source image and channel
// code. The image processing library implements it (one registry per import). Images are
// keys by identity.
class ITextureRegistry {
public:
    virtual ~ITextureRegistry() = default;

    // The texture registered for exactly this image and sampler, or empty.
    virtual std::shared_ptr<Texture> findDerived(const std::shared_ptr<TextureImage>& image,
                                                 const TextureSampler& sampler) = 0;
    // Registers the texture under its image (or imageKey when given) and its sampler,
    // replacing an earlier one with the same key; an index of 0 or more also files it under
    // that index.
    virtual void insert(const std::shared_ptr<Texture>& texture, int index,
                        const std::shared_ptr<TextureImage>& imageKey, const std::optional<std::string>& name) = 0;
    // The derived image recorded for the source and channel code, or empty.
    virtual std::shared_ptr<TextureImage> findDerivedImage(const std::shared_ptr<TextureImage>& source, int code) = 0;
    // Records the derived image, replacing an earlier one for the same source and code.
    virtual void addDerivedImage(const std::shared_ptr<TextureImage>& source,
                                 const std::shared_ptr<TextureImage>& derived, int code) = 0;
};

} // namespace qvnmat
