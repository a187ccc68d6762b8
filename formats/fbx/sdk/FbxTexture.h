#pragma once

// Textures of materials: file textures with their file names, UV set and transform and the
// embedded content of their Video; layered textures with their layers, blend modes and
// alphas.

#include "formats/fbx/sdk/FbxMatrix.h"
#include "formats/fbx/sdk/FbxPropertyTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvnfbx {

// Blend modes of a layered texture's layers that the readers meet.
inline constexpr int kBlendModulate = 2;
inline constexpr int kBlendNormal = 5;
inline constexpr int kBlendHardmix = 21;

class Texture {
public:
    enum class Kind { File, Layered };
    virtual ~Texture() = default;

    std::int64_t id = 0;
    std::string name;
    Kind kind() const { return kind_; }

    // Properties beyond the standard ones (the parameters of a 3ds Max map), written after
    // them and kept as read (3ds Max keeps the colour of a solid-colour layer, a texture
    // without a file, in "3dsMax|params|solidcolor"), and the textures connected to this one:
    // to a property of it, or as a plain object connection when the property is empty.
    PropertyTable properties;
    struct Source {
        std::string property;
        Texture* texture = nullptr;
    };
    std::vector<Source> sources;

protected:
    explicit Texture(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
};

class FileTexture : public Texture {
public:
    FileTexture() : Texture(Kind::File) {}

    std::string fileName;          // "FileName"
    std::string relativeFileName;  // "RelativeFilename"
    std::string uvSet = "default"; // "UVSet"
    Vector3 scaling{1, 1, 1};      // "Scaling"
    Vector3 translation;           // "Translation"
    Vector3 rotation;              // "Rotation"
    // The bytes of the connected Video's "Content"; empty when none is embedded. Textures that
    // share a Video have the same media id (the Video's id; 0 without one).
    std::vector<std::uint8_t> content;
    std::int64_t mediaId = 0;
    bool hasContent() const { return !content.empty(); }
};

class LayeredTexture : public Texture {
public:
    LayeredTexture() : Texture(Kind::Layered) {}

    struct TextureLayer {
        Texture* texture = nullptr;
        int blendMode = kBlendNormal;
        double alpha = 1;
    };
    std::vector<TextureLayer> layers;
};

} // namespace qvnfbx
