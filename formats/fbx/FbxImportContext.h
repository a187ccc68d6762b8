#pragma once

// The records one FBX import shares between its driver, the node walk and the mesh and
// material conversions.

#include "asset/Asset.h"
#include "formats/fbx/sdk/FbxScene.h"
#include "material/AttributeSlot.h"
#include "material/TextureImage.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvnmat {
class IMaterial;
}

namespace qvnx {

// What loading the file tells about it.
struct FbxImportContext {
    std::string applicationName;
    std::string applicationVersion;
    std::int32_t fileMajor = 0;
    std::int32_t fileMinor = 0;
    std::int32_t fileRevision = 0;
    std::vector<const qvnfbx::AnimLayer*> animationLayers;
};

// A texture of a material waiting for the UV set of the mesh that uses it.
struct FbxPendingTexture {
    std::int64_t materialIndex = -1;
    std::string fileName;
    std::string uvSetName;
    qvnmat::AttributeSlot slot = qvnmat::AttributeSlot::BaseColor;
    std::shared_ptr<qvnmat::TextureImage> image;
    std::array<double, 3> scaling{1, 1, 1};
    std::array<double, 3> translation{0, 0, 0};
};

// The plain values of a 3ds Max material, whatever its textures: a mesh without UV sets gets a
// texture-less copy of the material with these values.
struct FbxMaterialFallback {
    std::map<qvnmat::AttributeSlot, qvnmat::MaterialValue> slotValues;
};

// The state of one walk over the node tree.
struct FbxSceneWalk {
    qvnfbx::Scene* scene = nullptr;
    FbxImportContext* context = nullptr;
    Asset* asset = nullptr;
    std::map<const qvnfbx::Material*, std::int32_t> materialIndices;
    // Decoded images by resolved file; the normal-map flipped forms are kept apart.
    std::map<std::string, std::shared_ptr<qvnmat::TextureImage>> textureCache;
    std::map<std::string, std::shared_ptr<qvnmat::TextureImage>> flippedTextureCache;
    std::map<const qvnmat::IMaterial*, FbxMaterialFallback> fallbacks;
    // Material group index to the index of its texture-less copy.
    std::map<std::int32_t, std::int32_t> fallbackCopies;
    std::map<std::int64_t, std::int32_t> nodeIds;
    std::string folder;
    bool sawSkin = false;
    bool sawBlendShape = false;
    std::vector<FbxPendingTexture> pendingTextures;
};

// Conversions the node walk calls.
void convertMaterial(const qvnfbx::Material& material, FbxSceneWalk& walk);
void convertMesh(const qvnfbx::Node& fbxNode, const qvnfbx::Mesh& fbxMesh, Node& node,
                 const std::vector<const qvnfbx::Material*>& materials, FbxSceneWalk& walk);

} // namespace qvnx
