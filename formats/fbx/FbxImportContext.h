#pragma once

// The records one FBX import shares between its driver, the node walk and the mesh, material,
// skin and animation conversions.

#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "formats/fbx/sdk/FbxScene.h"
#include "material/AttributeSlot.h"
#include "material/TextureImage.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnmat {
class IMaterial;
}

namespace qvnx {

// The sampled tracks of one animated node in one animation stack; a track is null when that
// part of the transform is not animated.
struct FbxChannelRecord {
    const qvnfbx::Node* node = nullptr;
    // The asset node, -1 until the node walk meets the node.
    std::int32_t nodeId = -1;
    std::shared_ptr<BufferDataT<float>> translations; // VEC3
    std::shared_ptr<BufferDataT<float>> scales;       // VEC3
    std::shared_ptr<BufferDataT<float>> rotations;    // VEC4, quaternions x, y, z, w
};

// One animation stack: its key-frame range (-1 until a curve sets it), the sample times in
// seconds and the channels of its animated nodes.
struct FbxStackRecord {
    std::string name;
    std::int64_t startFrame = -1;
    std::int64_t endFrame = -1;
    std::shared_ptr<BufferDataT<float>> times;
    std::vector<FbxChannelRecord> channels;
};

// What loading the file and reading its animation stacks tell about it.
struct FbxImportContext {
    std::string applicationName;
    std::string applicationVersion;
    std::int32_t fileMajor = 0;
    std::int32_t fileMinor = 0;
    std::int32_t fileRevision = 0;
    // The layers of every stack, in stack and layer order.
    std::vector<const qvnfbx::AnimLayer*> animationLayers;
    std::vector<FbxStackRecord> stacks;
    // Per node, the stacks and their channel indices that animate it.
    std::map<const qvnfbx::Node*, std::map<std::size_t, std::set<std::size_t>>> nodeChannels;
    // Set where the conversion drops part of the file with an error line: the import reads on,
    // so that every such loss is named, and then fails.
    bool lostData = false;
};

// The joints and weights of one control point: four slots in descending weight order.
struct FbxInfluence {
    std::array<std::int32_t, 4> joints{0, 0, 0, 0};
    std::array<double, 4> weights{0, 0, 0, 0};
};

// The skin of one skinned mesh. Joints of the influences are positions in linkIds (the
// accepted clusters), which the skin connection turns into positions of the skin's joints.
struct FbxSkinRecord {
    bool valid = false;
    std::vector<const qvnfbx::Skin*> skins;
    std::string name;
    std::vector<qvnfbx::Matrix> inverseBindMatrices;
    std::vector<std::int64_t> linkIds;
    std::int64_t skeletonRoot = -1;
    // The node that shows the skinned mesh: an unweighted control point follows it.
    const qvnfbx::Node* meshNode = nullptr;
    std::shared_ptr<Mesh> mesh;
    std::vector<FbxInfluence> influences;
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
    // "Rotation" in degrees; the third component turns the texture in its plane.
    std::array<double, 3> rotation{0, 0, 0};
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
    // Skin index of the asset to the record of its mesh.
    std::map<std::int32_t, FbxSkinRecord> skins;
    // Per file mesh, the nodes of the walk that have yet to convert it; the last one may
    // release the file mesh's arrays as it converts them.
    std::map<const qvnfbx::Mesh*, int> pendingMeshUsers;
    std::string folder;
    bool sawSkin = false;
    bool sawBlendShape = false;
    std::vector<FbxPendingTexture> pendingTextures;
    // The file textures whose image the material conversion asked for (read or told as lost).
    std::set<const qvnfbx::Texture*> readTextures;
};

// Skins and animation.
// True when one of the layers animates the node's property ("Lcl Translation" …).
bool isPropertyAnimated(const qvnfbx::Node& node, const std::string& property,
                        const std::vector<const qvnfbx::AnimLayer*>& layers);
// Reads the first usable skin deformer of the mesh; false when the mesh has none. The bind
// matrix becomes the mesh's transform at binding time.
bool readSkin(FbxSkinRecord& record, const qvnfbx::Node& fbxNode, const qvnfbx::Mesh& fbxMesh,
              qvnfbx::Matrix& bindMatrix);
// Gives the node a skin (a new one unless it has one) with the record's name and inverse
// bind matrices.
void attachSkin(const FbxSkinRecord& record, Node& node, FbxSceneWalk& walk);
// Once every node has its id: the joints and skeleton node of every skin and the joints of
// its mesh.
void connectSkins(FbxSceneWalk& walk);
// Samples every animation stack at every frame of its key range.
void readAnimationStacks(qvnfbx::Scene& scene, FbxImportContext& context);
// The asset's animations from the sampled stacks, after the node walk.
void buildAnimations(const FbxImportContext& context, Asset& asset);

// Conversions the node walk calls.
void convertMaterial(const qvnfbx::Material& material, FbxSceneWalk& walk);
void convertMesh(const qvnfbx::Node& fbxNode, const qvnfbx::Mesh& fbxMesh, Node& node,
                 const std::vector<const qvnfbx::Material*>& materials, FbxSceneWalk& walk);

} // namespace qvnx
