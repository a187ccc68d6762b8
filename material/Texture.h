#pragma once

#include "material/TextureImage.h"

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>

namespace qvnmat {

// Sampler settings in the OpenGL numbers that glTF uses. Samplers order by their fields in
// declaration order (magFilter, minFilter, wrapS, wrapT, name).
struct TextureSampler {
    static constexpr std::int32_t kUnset = -1;
    static constexpr std::int32_t kNearest = 9728;
    static constexpr std::int32_t kLinear = 9729;
    static constexpr std::int32_t kRepeat = 10497;
    static constexpr std::int32_t kClampToEdge = 33071;
    static constexpr std::int32_t kMirroredRepeat = 33648;

    std::int32_t magFilter = kUnset;
    std::int32_t minFilter = kUnset; // 9728, 9729 or the mip-map filters 9984 to 9987
    std::int32_t wrapS = kRepeat;
    std::int32_t wrapT = kRepeat;
    std::string name;

    auto operator<=>(const TextureSampler&) const = default;
    bool operator==(const TextureSampler&) const = default;
};

// The image's wrap code of a glTF wrap number: 33071 clamp (1), 33648 mirror (2), anything
// else repeat (0).
int wrapCodeOf(std::int32_t glWrap);
// The image's filter code of a glTF filter number: 9728 nearest (0), 9729 linear (1),
// 9984 to 9987 the mip-map codes 2 to 5, anything else linear (1).
int filterCodeOf(std::int32_t glFilter);

// A lazily decoded image with its sampler. Held by shared pointer; several textures may
// share one image.
class Texture {
public:
    std::shared_ptr<TextureImage> image;
    TextureSampler sampler;
    std::string name;

    Texture() = default;
    // The image with the default sampler and an empty name.
    explicit Texture(std::shared_ptr<TextureImage> image);
    // A new decoded image of that size and type with zeroed pixels, the default sampler.
    Texture(std::uint64_t width, std::uint64_t height, PixelType type);
};

// Shared form of Texture(image).
std::shared_ptr<Texture> makeTextureFromImage(std::shared_ptr<TextureImage> image);
// A new decoded, zeroed image of that size and type (channel mask the type's own) in a new
// texture with the default sampler.
std::shared_ptr<Texture> makeTexture(std::uint64_t width, std::uint64_t height, PixelType type);

// The fields of the glTF texture-transform extension.
struct TextureTransform {
    std::array<double, 2> offset{0.0, 0.0};
    double rotation = 0.0; // radians
    std::array<double, 2> scale{1.0, 1.0};
    // -1: no override; 0 or more replaces the instance's UV set.
    std::int32_t texCoordOverride = -1;
};

// The use of one texture on a material slot: the texture, a transform and a UV set.
// Held by shared pointer; materials that were cloned share their instances, so a change
// made in place is seen by all of them.
class TextureInstance {
public:
    std::shared_ptr<Texture> texture;
    TextureTransform transform;
    std::int32_t texCoord = 0;

    TextureInstance() = default;
    TextureInstance(std::shared_ptr<Texture> texture, std::int32_t texCoord, const TextureTransform& transform);

    std::int32_t getTexCoord() const { return texCoord; }
    void setTexCoord(std::int32_t uvSet) { texCoord = uvSet; }
    void setTexCoordOverride(std::int32_t uvSet) { transform.texCoordOverride = uvSet; }
    void setTransform(std::int32_t uvSet, const TextureTransform& newTransform);

    // The transform's override when it is 0 or more, else the UV set.
    std::int32_t getEffectiveTexCoord() const;
    // The transform differs from the identity (a NaN counts as a difference).
    bool hasTransform() const;

    // A new instance with the same transform and UV set around a new texture that shares
    // the image and copies the sampler and the name.
    std::shared_ptr<TextureInstance> cloneWithTexture() const;

    // Writes the sampler's wrap and filter choices into the image's sampling fields;
    // nothing without a texture.
    void applySampler(Image& image) const;
    // Writes the transform into the image's UV matrix.
    void applyTransform(Image& image) const;
};

// Shared instance of a texture with UV set 0 and the identity transform.
std::shared_ptr<TextureInstance> makeTextureInstance(std::shared_ptr<Texture> texture);

} // namespace qvnmat
